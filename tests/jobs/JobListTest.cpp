/*
 * Checks TJobList, an owning ordered list of jobs, against a plain vector model. A seeded random
 * run of inserts, takes, moves and marks is compared for positions, indices, walk order, per-job
 * marks, the first marked job for each bit mask and the priority insertion point. Further tests
 * check three more things: per-job flags, keys and marks follow a moved job; lookups of a foreign
 * job or a bad index throw EQorError; and jobs the list still holds are destroyed with it.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/Errors.h"
#include "jobs/JobList.h"
#include "TestJobs.h"

using namespace qor;
using qor::test::TTestJob;

namespace {

// Builds a job of kind Other with a forced priority, so a test decides exactly where
// priorityPosition places it.
std::unique_ptr<TTestJob> makeJob(int32_t priority) {
    auto j = std::make_unique<TTestJob>(TJobKind::Other);
    j->setPriorityForTest(priority);
    return j;
}

// Checks the list against a plain vector after every step of a seeded
// random run of inserts, removals, moves and marks.
TEST(JobListTest, AgreesWithAPlainVector) {
    // A fixed seed makes every run take the same sequence of operations, so a failing step can be
    // reproduced.
    std::mt19937 rnd(12345);
    TJobList list;
    std::vector<TBaseJob*> model;
    std::vector<int> marks;  // by position in model
    for (int step = 0; step < 4000; ++step) {
        const int op = static_cast<int>(rnd() % 10);
        // Ops 0..3 insert, about 40% of steps. A step on an empty model always inserts, since
        // take, move and mark need an existing index.
        if (op < 4 || model.empty()) {
            // The index runs 0..size inclusive, so appending at the end is exercised as well as
            // inserting in the middle.
            const size_t at = rnd() % (model.size() + 1);
            // Priorities stay in 0..3, so the probe values -1 and 4 used below fall outside every
            // job's priority.
            auto j = makeJob(static_cast<int32_t>(rnd() % 4));
            model.insert(model.begin() + static_cast<long>(at), j.get());
            // A new job starts unmarked; the model shows that as -1.
            marks.insert(marks.begin() + static_cast<long>(at), -1);
            list.insert(at, std::move(j));
        } else if (op < 6) {
            const size_t at = rnd() % model.size();
            // take hands ownership back to the caller. The taken job must be the one the model has
            // at that index, and the list must no longer find it.
            std::unique_ptr<TBaseJob> taken = list.take(at);
            ASSERT_EQ(taken.get(), model[at]);
            EXPECT_FALSE(list.contains(*taken));
            model.erase(model.begin() + static_cast<long>(at));
            marks.erase(marks.begin() + static_cast<long>(at));
        } else if (op < 7) {
            // from and to may be equal. The model mirrors move as an erase followed by an insert,
            // so to is the final index of the moved job. For example, with size 5, from 1 and to
            // 3, the job ends at index 3 and the jobs that were at 2 and 3 shift down by one.
            const size_t from = rnd() % model.size(), to = rnd() % model.size();
            list.move(from, to);
            TBaseJob* j = model[from];
            const int m = marks[from];
            model.erase(model.begin() + static_cast<long>(from));
            marks.erase(marks.begin() + static_cast<long>(from));
            model.insert(model.begin() + static_cast<long>(to), j);
            marks.insert(marks.begin() + static_cast<long>(to), m);
        } else {
            const size_t at = rnd() % model.size();
            // Mark -1 clears the mark, and 0..3 pick the bit that the masks below test.
            const int m = static_cast<int>(rnd() % 5) - 1;  // -1..3
            list.setMark(*model[at], m);
            marks[at] = m;
        }
        // The size is compared after every step. The full check runs only on every 50th step and
        // on each of the last 100 steps, which keeps the run short.
        ASSERT_EQ(list.size(), model.size());
        if (step % 50 != 0 && step < 3900) continue;
        // Positions, indices, order of a walk.
        const TBaseJob* walk = list.first();
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(&list.at(i), model[i]);
            ASSERT_EQ(list.indexOf(*model[i]), i);
            // The walk by next must visit the jobs in the same order as indexed access.
            ASSERT_EQ(walk, model[i]);
            ASSERT_EQ(list.mark(*model[i]), marks[i]);
            walk = list.next(*walk);
        }
        // next of the last job yields nullptr, which ends a walk.
        ASSERT_EQ(walk, nullptr);
        // First marked for every mask.
        for (unsigned mask = 0; mask < 16; ++mask) {
            TBaseJob* expected = nullptr;
            for (size_t i = 0; i < model.size() && !expected; ++i)
                if (marks[i] >= 0 && (mask & (1u << marks[i]))) expected = model[i];
            ASSERT_EQ(list.firstMarked(mask), expected) << mask;
        }
        // Priority position: after the last job (from the end) whose
        // priority is not greater.
        for (int32_t p = -1; p <= 4; ++p) {
            // If no job has a priority at or below p, the position is 0, the front. E.g.
            // priorities 0,2,2,3 and p=2 give 3, just after the last 2; p=-1 gives 0 and p=4 gives
            // 4.
            size_t expected = 0;
            for (size_t i = model.size(); i-- > 0;)
                if (model[i]->priority() <= p) {
                    expected = i + 1;
                    break;
                }
            ASSERT_EQ(list.priorityPosition(p), expected) << p;
        }
    }
}

TEST(JobListTest, BookkeepingTravelsWithTheJob) {
    TJobList list;
    for (int i = 0; i < 5; ++i) list.insert(i, makeJob(0));
    TBaseJob& third = list.at(2);
    // Flags, key and mark are bookkeeping the list keeps per job, and move must carry them to the
    // job's new index.
    list.flags(third) = 9;
    list.key(third) = "key";
    list.setMark(third, 1);
    list.move(2, 4);
    EXPECT_EQ(&list.at(4), &third);
    EXPECT_EQ(list.flags(third), 9);
    EXPECT_EQ(list.key(third), "key");
    // Mark 1 is bit 1, so mask 2u finds the moved job.
    EXPECT_EQ(list.firstMarked(2u), &third);
}

TEST(JobListTest, ForeignJobsAndBadIndices) {
    TJobList a, b;
    a.insert(0, makeJob(0));
    TBaseJob& j = a.at(0);
    EXPECT_TRUE(a.contains(j));
    EXPECT_FALSE(b.contains(j));
    // indexOf on a job the list does not hold throws instead of returning a sentinel index.
    EXPECT_THROW(b.indexOf(j), EQorError);
    EXPECT_THROW(a.at(1), EQorError);
    auto again = a.take(0);
    b.insert(7, std::move(again));  // past the end appends
    EXPECT_EQ(b.indexOf(j), 0u);
    EXPECT_TRUE(a.empty());
    // first() on an emptied list is nullptr.
    EXPECT_EQ(a.first(), nullptr);
}

TEST(JobListTest, FreesWhatItStillHolds) {
    // Counts live TTestJob instances, so the test sees whether destroying the list destroys the
    // jobs it still holds.
    const int before = TTestJob::alive();
    {
        TJobList list;
        for (int i = 0; i < 1000; ++i) list.insert(list.size(), makeJob(i % 3));
        EXPECT_EQ(TTestJob::alive(), before + 1000);
    }
    EXPECT_EQ(TTestJob::alive(), before);
}

}  // namespace
