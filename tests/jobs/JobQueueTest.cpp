/*
 * Tests TJobQueue and TFinishedJobQueue with scripted TTestJob jobs and a manual dispatcher. It
 * covers where jobs stand by priority, refusal of twins with the same key, starts within the
 * per-kind running limits read from TSettings, where ended jobs go, user commands, the finished
 * queue's auto-removal rule, and the reading and writing of queue files. The fixture builds a
 * finished queue and a current queue that forwards ended jobs to it. It records inserts, removals,
 * status changes, blinks and failures as strings so tests compare whole event lists. Removed jobs
 * are freed on a later dispatcher turn, so tests call runPending before counting live jobs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestJobs.h"
#include "common/BufferedReadFile.h"
#include "common/Dispatcher.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "jobs/JobQueue.h"
#include "jobs/JobReleaser.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace std::chrono_literals;
using qor::test::TempDir;
using qor::test::TTestJob;
using Mode = TTestJob::StartMode;

namespace {

class JobQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test kinds must be registered before any queue file is read, since reading creates
        // jobs through the registry.
        qor::test::registerTestKinds(registry);
        // Article jobs may run three at a time and header jobs one; tests change these settings to
        // suit them.
        settings.maxRunningArticleJobs = 3;
        settings.maxRunningHeaderJobs = 1;
        makeQueues();
    }

    // Also called after a simulated restart, so every hook is wired here. The finished queue is
    // built first because the current queue's onAddToFinished hands jobs to it.
    void makeQueues() {
        finished = std::make_unique<TFinishedJobQueue>(home, releaser, registry);
        queue = std::make_unique<TJobQueue>(home, settings, releaser, registry);
        queue->onAddToFinished = [this](TJobQueue&, std::unique_ptr<TBaseJob> j) { finished->addJob(std::move(j)); };
        queue->onBlinkInactive = [this](TJobQueue&) { ++blinks; };
        // Each event records the job's subject (info3) and its index at the moment of the event.
        queue->onJobInserted = [this](TSimpleJobQueue&, TBaseJob& j, size_t i) {
            events.push_back("insert " + j.info3 + " " + std::to_string(i));
        };
        queue->onJobRemoved = [this](TSimpleJobQueue&, TBaseJob& j, size_t i) {
            events.push_back("remove " + j.info3 + " " + std::to_string(i));
        };
        queue->onJobStatusChanged = [this](TJobQueue&, TBaseJob& j, size_t i) {
            // The last number is the job's TJobState value.
            events.push_back("status " + j.info3 + " " + std::to_string(i) + " " +
                             std::to_string(static_cast<int>(j.state())));
        };
        // Both queues report failures to the same list.
        queue->onFailure = finished->onFailure = [this](TSimpleJobQueue&, const std::string& m) {
            failures.push_back(m);
        };
    }

    std::unique_ptr<TTestJob> job(TJobKind kind, const std::string& subject, int32_t stored = 0,
                                  const std::string& server = "news1") {
        // stored is the kind number written for the job in a queue file; 0 keeps it out of the
        // file, as the file tests show.
        return std::make_unique<TTestJob>(kind, server, subject, stored);
    }
    // Adds a job and answers it (it stays owned by the queue).
    TTestJob* add(std::unique_ptr<TTestJob> j, bool activate = true, bool start = false) {
        TTestJob* raw = j.get();
        std::unique_ptr<TBaseJob> b = std::move(j);
        // addJob takes the pointer by reference and empties it when it accepts the job. The raw
        // pointer stays usable because the queue now owns the job.
        EXPECT_TRUE(queue->addJob(b, activate, start));
        return raw;
    }
    TTestJob* add(TJobKind kind, const std::string& subject, bool activate = true) {
        return add(job(kind, subject), activate);
    }
    TTestJob& at(size_t i) { return static_cast<TTestJob&>(queue->item(i)); }
    std::string subjects(const TSimpleJobQueue& q) {
        std::string s;
        // Subjects are joined by single spaces in queue order, so one string compares the whole
        // order.
        for (size_t i = 0; i < q.count(); ++i) s += (s.empty() ? "" : " ") + q.item(i).info3;
        return s;
    }
    std::string states(const TSimpleJobQueue& q) {
        std::string s;
        // Each state becomes one digit of its enum value. In these tests 0 is Deactivated, 1
        // Activated, 2 Running, 3 Processing, 4 Canceled, 5 Error and 6 Finished, as the
        // assertions show.
        for (size_t i = 0; i < q.count(); ++i) s += static_cast<char>('0' + static_cast<int>(q.item(i).state()));
        return s;
    }
    // Kind numbers of the records in a queue file, read with the test kinds.
    std::vector<std::string> fileSubjects(const std::string& path) {
        std::vector<std::unique_ptr<TBaseJob>> jobs;
        TJobContext ctx;
        // readJobFile fills jobs through the registry. An incomplete read fails the expectation,
        // but the subjects read so far are still returned.
        const TJobFileReport r = readJobFile(path, registry, ctx, jobs);
        EXPECT_TRUE(r.complete());
        std::vector<std::string> s;
        for (auto& j : jobs) s.push_back(j->info3);
        return s;
    }

    TempDir dir;
    THomePath home{dir.path()};
    TSettings settings;
    ManualDispatcher dispatcher;
    TJobReleaser releaser{dispatcher};
    TJobRegistry registry;
    std::vector<std::string> events;
    std::vector<std::string> failures;
    int blinks = 0;
    std::unique_ptr<TFinishedJobQueue> finished;
    std::unique_ptr<TJobQueue> queue;
};

// ---------------------------------------------------------------- order and twins

TEST_F(JobQueueTest, JobsStandAtTheirPriorityPositionInTheOrderAdded) {
    add(TJobKind::DownloadArticles, "d1", false);      // 3
    add(TJobKind::GetMsg, "m1", false);                // 2
    add(TJobKind::PostMessage, "p1", false);           // 3
    add(TJobKind::GroupList, "l1", false);             // 0
    add(TJobKind::SearchXPAT, "x1", false);            // 2
    add(TJobKind::ExtractManual, "e1", false);         // 1
    add(TJobKind::GroupList, "l2", false);             // 0
    // Lower priority values stand first, and a new job goes after every job of equal or lower
    // value, so equal values keep the order added: l1 before l2, m1 before x1.
    EXPECT_EQ(subjects(*queue), "l1 l2 e1 m1 x1 d1 p1");
    // Indices are where each job landed when inserted. For example, e1 with priority 1 goes after
    // l1 only, so at index 1; l2 then goes after l1 and before e1, also at 1.
    EXPECT_EQ(events, (std::vector<std::string>{"insert d1 0", "insert m1 0", "insert p1 2", "insert l1 0",
                                                "insert x1 2", "insert e1 1", "insert l2 1"}));
}

TEST_F(JobQueueTest, ATwinOfARunningOrWaitingJobIsRefused) {
    queue->setActive(true);
    auto first = job(TJobKind::GetMsg, "first");
    // The key names the work, so a second job with the same key is a twin of the first.
    first->key = "news1 <a1@test>";
    TTestJob* a = add(std::move(first), false);
    // Waiting: refused, and left with the caller.
    std::unique_ptr<TBaseJob> twin = job(TJobKind::GetMsg, "twin");
    static_cast<TTestJob&>(*twin).key = "news1 <a1@test>";
    // While the first job waits, the twin is refused. addJob returns false and leaves the twin
    // with the caller, still Deactivated.
    EXPECT_FALSE(queue->addJob(twin, true, false));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->state(), TJobState::Deactivated);
    // Other work is taken.
    auto other = job(TJobKind::GetMsg, "other");
    other->key = "news1 <a2@test>";
    add(std::move(other), false);
    // Running: still refused.
    queue->activateJob(queue->indexOf(*a));
    ASSERT_EQ(a->state(), TJobState::Running);
    EXPECT_FALSE(queue->addJob(twin, false, false));
    // Once it has ended and left, the same work may be queued again.
    a->end(TJobState::Finished);
    // The first job finished and left, since GetMsg jobs do not stay, so the twin is taken and the
    // caller's pointer is emptied.
    EXPECT_TRUE(queue->addJob(twin, false, false));
    EXPECT_EQ(twin, nullptr);
    // twin stands after other because both are GetMsg jobs of the same priority.
    EXPECT_EQ(subjects(*queue), "other twin");
}

TEST_F(JobQueueTest, ATwinThatHasEndedItselfIsTaken) {
    auto first = job(TJobKind::PostMessage, "first");
    first->key = "k";
    add(std::move(first), false);
    auto ended = job(TJobKind::GetMsg, "ended");
    ended->key = "k";
    // A twin that has already ended is taken even though the waiting job with key k is still
    // queued.
    ended->setState(TJobState::Finished);
    std::unique_ptr<TBaseJob> b = std::move(ended);
    EXPECT_TRUE(queue->insertJob(b));
}

// ---------------------------------------------------------------- scheduling

TEST_F(JobQueueTest, FiveDownloadJobsWithALimitOfThree) {
    queue->setActive(true);
    std::vector<TTestJob*> d;
    for (int i = 0; i < 5; ++i) d.push_back(add(TJobKind::DownloadArticles, "d" + std::to_string(i)));
    // Three start (state 2) and the other two wait Activated (state 1).
    EXPECT_EQ(states(*queue), "22211");
    EXPECT_EQ(queue->runningCount(TRunLimit::ArticleJobs), 3u);
    // State 3 does not count: the next one starts.
    d[0]->setState(TJobState::Processing);
    // Processing does not count against the limit, so d3 starts and d4 still waits.
    EXPECT_EQ(states(*queue), "32221");
    // Ending makes room too; a finished download job leaves for the finished queue.
    d[1]->end(TJobState::Finished);
    EXPECT_EQ(subjects(*queue), "d0 d2 d3 d4");
    // d1 left for the finished queue, and d4 took its place.
    EXPECT_EQ(states(*queue), "3222");
    // A cancelled one waits in the current queue, and its place is taken by no one.
    d[2]->cancel();
    EXPECT_EQ(states(*queue), "3422");
    // Only d3 and d4 count as running now. No activated job is left to fill the freed place.
    EXPECT_EQ(queue->runningCount(TRunLimit::ArticleJobs), 2u);
}

TEST_F(JobQueueTest, StartsFollowQueueOrderAcrossKindsAndLimits) {
    settings.maxRunningArticleJobs = 1;
    settings.maxRunningHeaderJobs = 1;
    std::vector<std::string> started;
    auto make = [&](TJobKind kind, const std::string& name) {
        auto j = job(kind, name);
        j->onStart = [&started](TTestJob& t) { started.push_back(t.info3); };
        return add(std::move(j));
    };
    TTestJob* a = make(TJobKind::DownloadArticles, "A");
    TTestJob* h1 = make(TJobKind::GroupHeaders, "H1");
    make(TJobKind::GroupHeaders, "H2");
    make(TJobKind::GetMsg, "G");
    make(TJobKind::DownloadArticles, "B");
    make(TJobKind::PostMessage, "P");
    EXPECT_TRUE(started.empty());  // the queue is not active yet
    // Each add that asks to activate on an inactive queue blinks once instead of starting the job.
    EXPECT_EQ(blinks, 6);
    queue->setActive(true);
    // G stands first and the others keep the order they were added.
    EXPECT_EQ(subjects(*queue), "G A H1 H2 B P");
    // One pass in queue order. G starts without using either slot. A takes the single article slot
    // and H1 the single header slot, P starts as a post job, and H2 and B wait.
    EXPECT_EQ(started, (std::vector<std::string>{"G", "A", "H1", "P"}));
    a->end(TJobState::Finished);
    h1->setState(TJobState::Processing);
    // Ending A frees the article slot for B. Moving H1 to Processing frees the header slot for H2,
    // since Processing does not count.
    EXPECT_EQ(started, (std::vector<std::string>{"G", "A", "H1", "P", "B", "H2"}));
}

TEST_F(JobQueueTest, LimitsComeFromTheSettingsAtEveryPass) {
    queue->setActive(true);
    settings.maxRunningArticleJobs = 1;
    for (int i = 0; i < 4; ++i) add(TJobKind::DownloadArticles, "d" + std::to_string(i));
    // Only one slot existed while the jobs were added. The limit is read again at each pass, so
    // raising it and calling applySettings starts two more.
    EXPECT_EQ(states(*queue), "2111");
    settings.maxRunningArticleJobs = 3;
    queue->applySettings();
    EXPECT_EQ(states(*queue), "2221");
    // applySettings pushes no connection count into any job.
    for (size_t i = 0; i < queue->count(); ++i) EXPECT_EQ(at(i).appliedConnections, 0);
}

TEST_F(JobQueueTest, InactiveQueueStartsNothingAndBlinks) {
    TTestJob* j = add(TJobKind::GetMsg, "m");
    // Adding an activated job to an inactive queue blinks and leaves it Activated.
    EXPECT_EQ(blinks, 1);
    EXPECT_EQ(j->state(), TJobState::Activated);
    // startJob on an inactive queue blinks too and does not start the job.
    queue->startJob(0);
    EXPECT_EQ(blinks, 2);
    EXPECT_EQ(j->state(), TJobState::Activated);
    add(TJobKind::GetMsg, "n", false);  // not asked to activate: no blink
    EXPECT_EQ(blinks, 2);
    queue->activateJob(1);
    // activateJob on an inactive queue blinks as well.
    EXPECT_EQ(blinks, 3);
    queue->setActive(true);
    // Activating the queue starts both jobs, which have no limit here.
    EXPECT_EQ(states(*queue), "22");
}

TEST_F(JobQueueTest, StartAtOnceGoesPastTheLimit) {
    settings.maxRunningArticleJobs = 1;
    queue->setActive(true);
    add(TJobKind::DownloadArticles, "d0");
    add(TJobKind::DownloadArticles, "d1");
    // start=true goes past the limit of one, so now runs while d1 waits.
    add(job(TJobKind::DownloadArticles, "now"), true, true);
    EXPECT_EQ(states(*queue), "212");
    // Deactivated jobs wait whatever the room.
    add(TJobKind::GetMsg, "idle", false);
    // The deactivated GetMsg goes in front because of its lower priority value, and it stays
    // Deactivated even though a free place exists.
    EXPECT_EQ(queue->item(0).info3, "idle");
    EXPECT_EQ(queue->item(0).state(), TJobState::Deactivated);
}

TEST_F(JobQueueTest, AJobThatDoesNotLeaveActivatedIsTriedOncePerPass) {
    queue->setActive(true);
    auto stuck = job(TJobKind::GetMsg, "stuck");
    // In Stay mode the job's start leaves it Activated instead of Running.
    stuck->startMode = Mode::Stay;
    TTestJob* s = add(std::move(stuck));
    EXPECT_EQ(s->startCalls, 1);
    add(TJobKind::GetMsg, "next");
    // The pass started by adding next tries stuck again, once.
    EXPECT_EQ(s->startCalls, 2);  // the next pass tries again
    // stuck stands first and is still Activated; next runs.
    EXPECT_EQ(states(*queue), "12");
}

TEST_F(JobQueueTest, AJobThatFailsToStartEndsInErrorAndTheNextStarts) {
    settings.maxRunningArticleJobs = 1;
    queue->setActive(true);
    auto bad = job(TJobKind::DownloadArticles, "bad");
    // In Throw mode the job's start throws. The queue ends the job in Error, keeps the thrown
    // message in its errors and goes on to start good in the freed slot.
    bad->startMode = Mode::Throw;
    add(std::move(bad));
    add(TJobKind::DownloadArticles, "good");
    EXPECT_EQ(states(*queue), "52");
    EXPECT_EQ(at(0).errors, std::vector<std::string>{"Server news9 does not exist"});
}

TEST_F(JobQueueTest, JobsThatEndAtOnceDoNotStopThePass) {
    queue->setActive(true);
    for (int i = 0; i < 5; ++i) {
        auto j = job(TJobKind::GetMsg, "f" + std::to_string(i));
        j->startMode = Mode::Finish;
        add(std::move(j), false);
    }
    add(TJobKind::GetMsg, "last", false);
    // The jobs are activated directly and then run in a single schedule pass. Each job that
    // finishes during its start leaves, and the pass goes on to the next.
    for (size_t i = 0; i < queue->count(); ++i) queue->item(i).activate();
    queue->schedule();
    EXPECT_EQ(subjects(*queue), "last");
    EXPECT_EQ(subjects(*finished), "");  // download-message jobs do not stay there
    // Frees the jobs that left during the pass.
    dispatcher.runPending();
}

// ---------------------------------------------------------------- ends of jobs

TEST_F(JobQueueTest, WhereEndedJobsGo) {
    struct Case {
        // end is a TJobState value: 4 Canceled, 5 Error, 6 Finished. staysCurrent and keptFinished
        // say where the job must be afterwards.
        TJobKind kind;
        int end;
        bool staysCurrent;
        bool keptFinished;
    };
    const Case cases[] = {
        {TJobKind::PostMessage, 6, false, true},        // posted: kept whatever the flags
        {TJobKind::PostMessage, 5, true, false},        // failed: can be started again
        {TJobKind::PostMessage, 4, true, false},
        {TJobKind::DownloadArticles, 5, true, false},
        {TJobKind::DownloadArticles, 6, false, false},  // no files: not worth keeping
        {TJobKind::ExtractManual, 6, false, true},
        {TJobKind::ExtractManual, 4, true, false},
        {TJobKind::GroupHeaders, 6, false, false},
        {TJobKind::GroupHeaders, 5, false, true},       // an error is kept
        {TJobKind::GetMsg, 4, false, false},
        {TJobKind::SearchXPAT, 5, false, true},
    };
    queue->setActive(true);
    finished->setAutoRemoveFiles1(true);
    finished->setAutoRemoveFiles2(true);
    for (const Case& c : cases) {
        // Names the failing case by kind title and end state.
        SCOPED_TRACE(std::string(jobKindTitle(c.kind)) + " " + std::to_string(c.end));
        const int alive = TTestJob::alive();
        TTestJob* j = add(c.kind, "j");
        // The queue is active, so each job runs before its scripted end.
        ASSERT_EQ(j->state(), TJobState::Running);
        j->end(static_cast<TJobState>(c.end));
        EXPECT_EQ(queue->count(), c.staysCurrent ? 1u : 0u);
        EXPECT_EQ(finished->count(), c.keptFinished ? 1u : 0u);
        // A job that goes to neither queue gets one before-remove call. It stays alive until the
        // next dispatcher turn, so it is never freed inside its own end call.
        if (!c.staysCurrent && !c.keptFinished) {
            EXPECT_EQ(j->beforeRemoveCalls, 1);
            EXPECT_EQ(TTestJob::alive(), alive + 1);
            dispatcher.runPending();  // freed on the next turn, not inside its own call
            EXPECT_EQ(TTestJob::alive(), alive);
        }
        while (queue->count()) queue->remove(0);
        while (finished->count()) finished->remove(0);
        // Frees the jobs removed by the clean-up so each case starts with an empty count.
        dispatcher.runPending();
    }
}

TEST_F(JobQueueTest, AFailedPostJobCanBeActivatedAgain) {
    queue->setActive(true);
    TTestJob* p = add(TJobKind::PostMessage, "post");
    // failWith ends the post job in Error with that message, and the job stays in the current
    // queue.
    p->failWith("Server news1 responds: 441 posting failed");
    EXPECT_EQ(states(*queue), "5");
    EXPECT_EQ(queue->count(), 1u);
    // Activating the job again clears its errors and, on the active queue, starts it a second
    // time.
    queue->activateJob(0);
    EXPECT_EQ(states(*queue), "2");
    EXPECT_TRUE(p->errors.empty());
    EXPECT_EQ(p->startCalls, 2);
}

TEST_F(JobQueueTest, WithoutAFinishedHandlerEndedJobsStay) {
    // Without onAddToFinished a finished job has nowhere to go, so it stays in the current queue
    // as state 6.
    queue->onAddToFinished = nullptr;
    queue->setActive(true);
    add(TJobKind::GetMsg, "m")->end(TJobState::Finished);
    EXPECT_EQ(states(*queue), "6");
}

TEST_F(JobQueueTest, NotificationsCarryTheIndex) {
    queue->setActive(true);
    std::vector<std::string> seen;
    queue->onJobProgressChanged = [&](TJobQueue&, TBaseJob& j, size_t i) {
        seen.push_back("progress " + j.info3 + " " + std::to_string(i) + " " + j.progressText());
    };
    queue->onJobFileCountChanged = [&](TJobQueue&, TBaseJob& j, size_t i) {
        seen.push_back("files " + j.info3 + " " + std::to_string(i) + " " + std::to_string(j.fileCount()));
    };
    add(TJobKind::DownloadArticles, "d");
    TTestJob* m = add(TJobKind::GetMsg, "m");
    // m stands at index 0, before the DownloadArticles job, so its notifications carry 0 and d's
    // carry 1.
    m->setProgress("Part 1/2", 50);
    m->setFileCount(2);
    at(1).setProgress("Article 1/1", 10);
    EXPECT_EQ(seen, (std::vector<std::string>{"progress m 0 Part 1/2", "files m 0 2", "progress d 1 Article 1/1"}));
    events.clear();
    m->end(TJobState::Finished);
    // The status change is reported while the job is still at its index, then its removal.
    EXPECT_EQ(events, (std::vector<std::string>{"status m 0 6", "remove m 0"}));
}

// ---------------------------------------------------------------- commands

TEST_F(JobQueueTest, RemoveIsRefusedWhileTheJobRuns) {
    queue->setActive(true);
    TTestJob* r = add(TJobKind::GetMsg, "r");
    // A Running job cannot be removed and gets no before-remove call. Processing is refused the
    // same way.
    EXPECT_FALSE(queue->remove(0));
    EXPECT_EQ(r->beforeRemoveCalls, 0);
    r->setState(TJobState::Processing);
    EXPECT_FALSE(queue->remove(0));
    // On an inactive queue the new job waits Activated, and a waiting job may be removed.
    queue->setActive(false);
    add(TJobKind::GetMsg, "w");
    const int alive = TTestJob::alive();
    TTestJob* w = &at(1);
    EXPECT_TRUE(queue->remove(1));
    EXPECT_EQ(w->beforeRemoveCalls, 1);
    // The removed job is not freed within remove.
    EXPECT_EQ(TTestJob::alive(), alive);  // freed on the next turn of the loop
    dispatcher.runPending();
    EXPECT_EQ(TTestJob::alive(), alive - 1);
}

TEST_F(JobQueueTest, MovesOnlyBetweenJobsOfEqualPriority) {
    add(TJobKind::GetMsg, "m1", false);
    add(TJobKind::GetMsg, "m2", false);
    add(TJobKind::DownloadArticles, "d1", false);
    add(TJobKind::PostMessage, "p1", false);
    add(TJobKind::DownloadArticles, "d2", false);
    events.clear();
    queue->move(1, 2);  // priority 2 onto 3: nothing
    queue->move(0, 7);  // outside: nothing
    EXPECT_EQ(subjects(*queue), "m1 m2 d1 p1 d2");
    // d2 at index 4 moves onto d1's place at 2, since both have priority 3. Then m1 and m2 swap.
    queue->move(4, 2);
    queue->move(0, 1);
    EXPECT_EQ(subjects(*queue), "m2 m1 d2 d1 p1");
    // A moved job keeps its place in the scheduling order.
    settings.maxRunningArticleJobs = 1;
    for (size_t i = 0; i < queue->count(); ++i) queue->item(i).activate();
    queue->setActive(true);
    // With one article slot, d2 now stands before d1 and takes it. m2 and m1 run, d1 waits, and p1
    // runs as a post job.
    EXPECT_EQ(states(*queue), "22212");
}

TEST_F(JobQueueTest, StopAllCancelsAndDeactivatesWithoutStartingOthers) {
    settings.maxRunningArticleJobs = 2;
    queue->setActive(true);
    for (int i = 0; i < 5; ++i) add(TJobKind::DownloadArticles, "d" + std::to_string(i));
    add(TJobKind::GetMsg, "m");
    // m stands first and runs, d0 and d1 use the two slots, and d2..d4 wait.
    EXPECT_EQ(states(*queue), "222111");
    queue->stopAll();
    // The cancelled message job left; no activated job was started and cancelled.
    EXPECT_EQ(subjects(*queue), "d0 d1 d2 d3 d4");
    // Running downloads become Canceled (4) and waiting ones Deactivated (0).
    EXPECT_EQ(states(*queue), "44000");
    // The waiting jobs were never started, so no start was cancelled right away.
    for (size_t i = 2; i < queue->count(); ++i) EXPECT_EQ(at(i).startCalls, 0);
}

TEST_F(JobQueueTest, CancelAllRunningCancelsOnlyWhatRan) {
    settings.maxRunningArticleJobs = 2;
    queue->setActive(true);
    for (int i = 0; i < 4; ++i) add(TJobKind::DownloadArticles, "d" + std::to_string(i));
    queue->cancelAllRunning();
    // The two that ran are cancelled; the waiting two start afterwards.
    EXPECT_EQ(states(*queue), "4422");
    // d2 was started exactly once, after the cancel made room.
    EXPECT_EQ(at(2).startCalls, 1);
}

TEST_F(JobQueueTest, JobsOfADeletedServerGoUnlessTheyRun) {
    queue->setActive(true);
    settings.maxRunningHeaderJobs = 1;
    add(job(TJobKind::GroupHeaders, "h-news2-running", 0, "news2"));
    add(job(TJobKind::GroupHeaders, "h-news2-waiting", 0, "news2"));
    // Server names compare without regard to case: NEWS2 matches news2, and NEWS1 below keeps the
    // news1 post job.
    add(job(TJobKind::DownloadArticles, "d-news2", 1, "NEWS2"), false);
    add(job(TJobKind::PostMessage, "p-news1", 2, "news1"), false);
    add(job(TJobKind::ExtractManual, "extract", 0, ""), false);
    add(job(TJobKind::Other, "other", 0, "news2"), false);
    // Order is other, extract, the running header job, the waiting header job, the download and
    // the post job.
    ASSERT_EQ(states(*queue), "002100");
    // Only the waiting header job and the download for the missing server go. The running job, the
    // Other job, the server-less extract and the post job stay.
    EXPECT_EQ(queue->removeJobsOfMissingServers(std::vector<std::string>{"NEWS1"}), 2u);
    EXPECT_EQ(subjects(*queue), "other extract h-news2-running p-news1");
    // The removal saved the file, which holds only the stored post job.
    EXPECT_EQ(fileSubjects(home.jobsFile()), std::vector<std::string>{"p-news1"});
}

TEST_F(JobQueueTest, RemoveHeaderAndXpatJobs) {
    auto header = [&](const std::string& name, const std::string& server, const std::string& group) {
        auto j = job(TJobKind::GroupHeaders, name, 0, server);
        j->group = group;
        return add(std::move(j), false);
    };
    auto xpat = [&](const std::string& name, const std::string& group, const std::string& text) {
        auto j = job(TJobKind::SearchXPAT, name);
        j->group = group;
        j->search = text;
        return add(std::move(j), false);
    };
    TTestJob* h1 = header("h1", "news1", "alt.test");
    header("h2", "news1", "alt.test");
    header("h3", "news1", "alt.other");
    h1->setState(TJobState::Running);
    // Server and group also compare without regard to case. h1 runs and is skipped, so h2, the
    // first that does not run, is removed.
    EXPECT_TRUE(queue->removeHeaderJob("NEWS1", "ALT.TEST"));  // the first that does not run
    EXPECT_EQ(subjects(*queue), "h1 h3");
    EXPECT_FALSE(queue->removeHeaderJob("news1", "alt.test"));
    xpat("x1", "alt.test", "linux");
    TTestJob* x2 = xpat("x2", "alt.test", "linux");
    x2->setState(TJobState::Running);
    EXPECT_TRUE(queue->removeXpatJob("news1", "alt.test", "LINUX"));  // the last one: running, so cancelled
    // x2 was cancelled and has left; x1 waits in front of the header jobs.
    EXPECT_EQ(subjects(*queue), "x1 h1 h3");
    EXPECT_TRUE(queue->removeXpatJob("news1", "alt.test", "linux"));
    EXPECT_EQ(subjects(*queue), "h1 h3");
    // No matching search job is left.
    EXPECT_FALSE(queue->removeXpatJob("news1", "alt.test", "linux"));
}

TEST_F(JobQueueTest, CountsFollowEveryChange) {
    settings.maxRunningArticleJobs = 1;
    queue->setActive(true);
    TTestJob* d0 = add(TJobKind::DownloadArticles, "d0");
    add(TJobKind::DownloadArticles, "d1");
    add(TJobKind::PostMessage, "p");
    size_t running = 0, waiting = 0;
    queue->countJobs(running, waiting);
    // Post jobs are not limited, so two jobs run with the article limit at one.
    EXPECT_EQ(running, 2u);  // d0 and the post job, which has no limit
    EXPECT_EQ(waiting, 1u);
    EXPECT_TRUE(queue->anyRunning());
    d0->setState(TJobState::Processing);
    queue->countJobs(running, waiting);
    // Processing counts as running, and d1 took the freed slot.
    EXPECT_EQ(running, 3u);
    EXPECT_EQ(waiting, 0u);
    queue->cancelAllRunning();
    queue->countJobs(running, waiting);
    EXPECT_EQ(running, 0u);
    EXPECT_EQ(waiting, 3u);  // cancelled download and post jobs wait
    EXPECT_FALSE(queue->anyRunning());
}

TEST_F(JobQueueTest, FindMatchingAsksEveryJob) {
    auto j = job(TJobKind::DownloadArticles, "d");
    j->number = 42;
    j->group = "alt.test";
    add(std::move(j), false);
    // The second call differs only in the number and finds nothing.
    EXPECT_TRUE(queue->findMatching("news1", 7, 42, "alt.test"));
    EXPECT_FALSE(queue->findMatching("news1", 7, 43, "alt.test"));
}

// ---------------------------------------------------------------- finished queue

TEST_F(JobQueueTest, AutoRemovalRule) {
    struct Case {
        // state is a TJobState value. par, files1 and files2 are the three auto-removal flags, and
        // goes says whether the rule removes the job.
        TJobKind kind;
        int state;
        std::vector<std::string> files;
        bool par, files1, files2;
        bool goes;
    };
    const std::vector<std::string> one{"/dl/a.bin"};
    const std::vector<std::string> two{"/dl/a.bin", "/dl/b.bin"};
    const std::vector<std::string> rarSet{"/dl/x.part01.rar", "/dl/x.part02.rar"};
    const std::vector<std::string> parOne{"/dl/x.par.incomplete"};
    // The cases lay out the rule. Error jobs and finished extract and post jobs always stay, while
    // header, get-message, Other and file-less download jobs always go. A finished download with
    // files goes only when its flag fits: one plain file with files1, two with files2. A rar set
    // or a .par file also needs the PAR flag, and a single .zip stays with files1.
    const Case cases[] = {
        {TJobKind::DownloadArticles, 5, {}, true, true, true, false},  // errors always stay
        {TJobKind::ExtractManual, 6, {}, true, true, true, false},
        {TJobKind::PostMessage, 6, {}, true, true, true, false},
        {TJobKind::GroupHeaders, 6, {}, false, false, false, true},
        {TJobKind::GetMsg, 4, {}, false, false, false, true},
        {TJobKind::Other, 6, {}, false, false, false, true},
        {TJobKind::DownloadArticles, 6, {}, false, false, false, true},  // no files
        {TJobKind::DownloadArticles, 6, rarSet, false, false, true, false},
        {TJobKind::DownloadArticles, 6, rarSet, true, false, true, true},
        {TJobKind::DownloadArticles, 6, parOne, false, true, false, false},
        {TJobKind::DownloadArticles, 6, parOne, true, true, false, true},
        {TJobKind::DownloadArticles, 6, {"/dl/x.zip"}, false, true, false, false},
        {TJobKind::DownloadArticles, 6, one, false, true, false, true},
        {TJobKind::DownloadArticles, 6, one, false, false, true, false},
        {TJobKind::DownloadArticles, 6, two, false, false, true, true},
        {TJobKind::DownloadArticles, 6, two, false, true, false, false},
        {TJobKind::DownloadArticles, 4, two, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(jobKindTitle(c.kind)) + " state " + std::to_string(c.state) + " files " +
                     std::to_string(c.files.size()) + " flags " + std::to_string(c.par) + std::to_string(c.files1) +
                     std::to_string(c.files2));
        // A fresh queue per case. autoRemoves is checked directly, then through addJob.
        TFinishedJobQueue q(home, releaser, registry);
        q.setAutoRemovePAR(c.par);
        q.setAutoRemoveFiles1(c.files1);
        q.setAutoRemoveFiles2(c.files2);
        auto j = job(c.kind, "j");
        j->files = c.files;
        j->setState(static_cast<TJobState>(c.state));
        EXPECT_EQ(q.autoRemoves(*j), c.goes);
        // The same through adding, and through a sweep of a queue that took it.
        TTestJob* raw = j.get();
        q.addJob(std::move(j));
        EXPECT_EQ(q.count(), c.goes ? 0u : 1u);
        if (c.goes) {
            // A job removed on adding gets its before-remove call like any other removal.
            EXPECT_EQ(raw->beforeRemoveCalls, 1);
        }
        TFinishedJobQueue keep(home, releaser, registry);
        auto k = job(c.kind, "k");
        k->files = c.files;
        k->setState(static_cast<TJobState>(c.state));
        std::unique_ptr<TBaseJob> b = std::move(k);
        keep.insert(0, std::move(b));  // past the rule
        // Turning on a flag sweeps the queue, so a job inserted past the rule goes once a flag
        // that removes it is set.
        if (c.par) keep.setAutoRemovePAR(true);
        if (c.files1) keep.setAutoRemoveFiles1(true);
        if (c.files2) keep.setAutoRemoveFiles2(true);
        if (c.par || c.files1 || c.files2) {
            EXPECT_EQ(keep.count(), c.goes ? 0u : 1u);
        }
        // Frees the jobs the case removed before the next case counts anything.
        dispatcher.runPending();
    }
}

TEST_F(JobQueueTest, FinishedQueueAppendsAndDisconnects) {
    queue->setActive(true);
    TTestJob* g = add(TJobKind::GroupHeaders, "g");
    TTestJob* p = add(TJobKind::PostMessage, "p");
    p->end(TJobState::Finished);
    g->end(TJobState::Error);
    // The finished queue appends in the order the jobs ended, p before g.
    EXPECT_EQ(subjects(*finished), "p g");
    // The job's status hook is cleared when it reaches the finished queue, so later changes reach
    // no queue.
    EXPECT_FALSE(p->onStatusChanged);
    events.clear();
    p->setState(TJobState::Deactivated);  // reaches no queue any more
    EXPECT_TRUE(events.empty());
}

// ---------------------------------------------------------------- files

TEST_F(JobQueueTest, StoredJobsSurviveARestartInQueueOrder) {
    queue->setActive(true);
    settings.maxRunningArticleJobs = 1;
    auto d1 = job(TJobKind::DownloadArticles, "d1", 1);
    d1->number = 7;
    d1->list = {"alt.a", "alt.b"};
    d1->date = 45000.25;
    add(std::move(d1));
    // m stands first as a GetMsg job, and the other four keep the order added.
    add(job(TJobKind::GetMsg, "m", 0), false);  // not kept across runs
    add(job(TJobKind::PostMessage, "p1", 2), false);
    add(job(TJobKind::DownloadArticles, "d2", 1));
    TTestJob* p2 = add(job(TJobKind::PostMessage, "p2", 2));
    p2->setProgress("Posting message", 50);
    ASSERT_EQ(subjects(*queue), "m d1 p1 d2 p2");
    // d1 runs in the single article slot, d2 waits, and p2 runs.
    ASSERT_EQ(states(*queue), "02012");
    queue->save();
    EXPECT_EQ(fileSubjects(home.jobsFile()), (std::vector<std::string>{"d1", "p1", "d2", "p2"}));

    // Simulated restart: both queues go, pending frees run and new queues are built over the same
    // files.
    queue.reset();
    finished.reset();
    dispatcher.runPending();
    makeQueues();
    // Loading reads through the registry the fixture registered.
    const TJobFileReport r = queue->load(TJobContext{});
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(r.jobsRead, 4u);
    EXPECT_EQ(subjects(*queue), "d1 p1 d2 p2");
    // Jobs that ran come back deactivated; an activated one stays so.
    EXPECT_EQ(states(*queue), "0010");
    // Progress text, number, list and date all travel through the file.
    EXPECT_EQ(at(3).progressText(), "Posting message");
    EXPECT_EQ(at(0).number, 7);
    EXPECT_EQ(at(0).list, (std::vector<std::string>{"alt.a", "alt.b"}));
    EXPECT_EQ(at(0).date, 45000.25);
    EXPECT_EQ(at(0).kind(), TJobKind::DownloadArticles);
    EXPECT_EQ(at(1).kind(), TJobKind::PostMessage);
    EXPECT_STREQ(jobStateText(at(1).state()), "Deactivated");
    // A complete read leaves no bad copy.
    EXPECT_TRUE(fileExists(home.jobsFile() + ".bad") == false);
}

TEST_F(JobQueueTest, APostJobSavedWhileRunningComesBackDeactivated) {
    queue->setActive(true);
    add(job(TJobKind::PostMessage, "p", 2));
    ASSERT_EQ(states(*queue), "2");
    queue->save();
    // A second queue reads the same file, as it would after a restart.
    TJobQueue other(home, settings, releaser, registry);
    other.load(TJobContext{});
    ASSERT_EQ(other.count(), 1u);
    EXPECT_EQ(other.item(0).state(), TJobState::Deactivated);
    EXPECT_STREQ(jobStateText(other.item(0).state()), "Deactivated");
}

TEST_F(JobQueueTest, EveryChangeOfAStoredJobIsSaved) {
    const std::string path = home.jobsFile();
    add(job(TJobKind::GetMsg, "m", 0), false);
    // The stored job writes the file, and the file then lists only it.
    EXPECT_FALSE(fileExists(path));  // only stored jobs write the file
    add(job(TJobKind::PostMessage, "p1", 2), false);
    EXPECT_EQ(fileSubjects(path), std::vector<std::string>{"p1"});
    add(job(TJobKind::PostMessage, "p2", 2), false);
    // p2 moves in front of p1, and the file is rewritten in the new order; m stays at index 0.
    queue->move(1, 2);
    EXPECT_EQ(fileSubjects(path), (std::vector<std::string>{"p2", "p1"}));
    // Index 2 is p1 after the move.
    queue->remove(2);
    EXPECT_EQ(fileSubjects(path), std::vector<std::string>{"p2"});
    queue->setActive(true);
    // Index 1 is p2, which starts at once on the active queue.
    queue->activateJob(1);
    // The Error state and its message are written as soon as they change.
    at(1).failWith("refused");
    std::vector<std::unique_ptr<TBaseJob>> jobs;
    readJobFile(path, registry, TJobContext{}, jobs);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->state(), TJobState::Error);
    EXPECT_EQ(jobs[0]->errors, std::vector<std::string>{"refused"});
    // extract takes the job out without freeing it, and the file is rewritten with no records.
    std::unique_ptr<TBaseJob> taken = queue->extract(1);
    EXPECT_TRUE(fileSubjects(path).empty());
    EXPECT_EQ(qor::test::readFile(path), "");
}

TEST_F(JobQueueTest, AFailedSaveReachesTheCallerButNeverUnwindsThroughAJob) {
    ::mkdir(home.jobsFile().c_str(), 0700);  // the file cannot be replaced
    std::unique_ptr<TBaseJob> p = job(TJobKind::PostMessage, "p", 2);
    // A failed save throws to the caller of addJob after the job was already taken.
    EXPECT_THROW(queue->addJob(p, true, false), EFileError);
    ASSERT_EQ(queue->count(), 1u);  // the job was taken all the same
    EXPECT_EQ(at(0).state(), TJobState::Activated);
    // The queue remembers that its latest state is not on disk.
    EXPECT_TRUE(queue->unsaved());
    // From inside a job's call the failure goes to onFailure; the job ends
    // and moves on all the same.
    queue->setActive(true);
    const size_t before = failures.size();
    // Inside the job's own end call the save failure goes to onFailure instead of being thrown,
    // and the job still moves to the finished queue.
    at(0).end(TJobState::Finished);
    EXPECT_GT(failures.size(), before);
    EXPECT_EQ(subjects(*finished), "p");
    EXPECT_EQ(queue->count(), 0u);
}

TEST_F(JobQueueTest, WriteBehindSavesOncePerIntervalAndOnFlush) {
    ManualClock clock;
    // Saves are posted to the dispatcher and written at most once per 1000 ms of the manual clock.
    queue->setWriteBehind(dispatcher, clock, 1000ms);
    const std::string path = home.jobsFile();
    for (int i = 0; i < 100; ++i) add(job(TJobKind::PostMessage, "p" + std::to_string(i), 2), false);
    EXPECT_FALSE(fileExists(path));  // nothing written inside the burst
    dispatcher.runPending();
    // The burst of 100 adds leads to one posted save.
    EXPECT_EQ(fileSubjects(path).size(), 100u);
    queue->remove(0);
    dispatcher.runPending();
    EXPECT_EQ(fileSubjects(path).size(), 100u);  // too soon after the last save
    // saveIfDue returns false before the interval has passed and true once it saves.
    EXPECT_FALSE(queue->saveIfDue());
    clock.advance(1000ms);
    EXPECT_TRUE(queue->saveIfDue());
    EXPECT_EQ(fileSubjects(path).size(), 99u);
    queue->remove(0);
    // flush writes at once, whatever the interval.
    queue->flush();
    EXPECT_EQ(fileSubjects(path).size(), 98u);
    queue->remove(0);
    queue.reset();  // the last change is written when the queue goes
    EXPECT_EQ(fileSubjects(path).size(), 97u);
    dispatcher.runPending();  // a posted save finds the queue gone
}

// The whole record offsets of a sample file and the file itself.
struct Sample {
    std::string bytes;
    std::vector<size_t> ends;  // where each record ends
};

Sample writeSample(const TempDir& dir, const std::vector<std::unique_ptr<TTestJob>>& jobs) {
    Sample s;
    // Writes the first n jobs for each n and records the file size each time, which gives the
    // offset where each record ends. The last write leaves the whole file in place.
    for (size_t n = 1; n <= jobs.size(); ++n) {
        std::vector<const TBaseJob*> first;
        for (size_t i = 0; i < n; ++i) first.push_back(jobs[i].get());
        writeJobFile(dir.file("sample.dat"), first);
        s.ends.push_back(qor::test::readFile(dir.file("sample.dat")).size());
    }
    s.bytes = qor::test::readFile(dir.file("sample.dat"));
    return s;
}

std::vector<std::unique_ptr<TTestJob>> sampleJobs() {
    // Three jobs with messages, a list, errors, an Error state and a date, so the records differ
    // in content and size.
    std::vector<std::unique_ptr<TTestJob>> jobs;
    jobs.push_back(std::make_unique<TTestJob>(TJobKind::DownloadArticles, "news1", "first", 1));
    jobs.back()->messages = {"Article a", "   Part 2 missing"};
    jobs.back()->list = {"alt.binaries.test"};
    jobs.push_back(std::make_unique<TTestJob>(TJobKind::PostMessage, "news2", "second", 2));
    jobs.back()->errors = {"Server news2 responds: 441"};
    jobs.back()->setState(TJobState::Error);
    jobs.push_back(std::make_unique<TTestJob>(TJobKind::DownloadArticles, "news1", "third", 1));
    jobs.back()->date = 45123.5;
    return jobs;
}

TEST_F(JobQueueTest, AQueueFileCutAtEveryByteKeepsEveryWholeRecord) {
    const Sample sample = writeSample(dir, sampleJobs());
    const std::vector<std::string> all{"first", "second", "third"};
    // Every prefix of the file is tried, from empty to whole.
    for (size_t cut = 0; cut <= sample.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string cutBytes = sample.bytes.substr(0, cut);
        TBufferedReadFile in;
        in.openMemory(cutBytes, "jobs.dat");
        std::vector<std::unique_ptr<TBaseJob>> jobs;
        const TJobFileReport r = readJobRecords(in, "jobs.dat", registry, TJobContext{}, jobs);
        size_t whole = 0;
        while (whole < sample.ends.size() && sample.ends[whole] <= cut) ++whole;
        ASSERT_EQ(jobs.size(), whole);
        for (size_t i = 0; i < whole; ++i) EXPECT_EQ(jobs[i]->info3, all[i]);
        // A cut exactly at a record end, or an empty file, is complete; any other cut is damage.
        const bool atBoundary = cut == 0 || (whole > 0 && sample.ends[whole - 1] == cut);
        EXPECT_EQ(r.complete(), atBoundary);
        if (!atBoundary) {
            EXPECT_TRUE(r.damaged);
            // stoppedAt is the end of the last whole record, and bytesLeft counts the partial
            // bytes after it.
            EXPECT_EQ(static_cast<size_t>(r.stoppedAt), whole ? sample.ends[whole - 1] : 0);
            EXPECT_EQ(static_cast<size_t>(r.bytesLeft), cut - r.stoppedAt);
            EXPECT_EQ(r.messages.size(), 1u);
        }
    }
}

// The queue keeps a damaged file beside the original, which stays as the
// user left it until the next save.
TEST_F(JobQueueTest, ACutFileIsKeptAsABadCopy) {
    const Sample sample = writeSample(dir, sampleJobs());
    // The cuts fall early in the file, just after the first record, a few bytes past the second
    // and one byte short of the end.
    for (size_t cut : {size_t{2}, sample.ends[0] + 1, sample.ends[1] + 9, sample.bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        TempDir data;
        THomePath h(data.path());
        const std::string cutBytes = sample.bytes.substr(0, cut);
        qor::test::writeFile(h.jobsFile(), cutBytes);
        TJobQueue q(h, settings, releaser, registry);
        const TJobFileReport r = q.load(TJobContext{});
        EXPECT_FALSE(r.complete());
        EXPECT_EQ(r.badCopy, h.jobsFile() + ".bad");
        EXPECT_EQ(r.messages.back(), "The file was kept as " + r.badCopy);
        EXPECT_EQ(qor::test::readFile(r.badCopy), cutBytes);
        // The original stays as it was; only a later save replaces it.
        EXPECT_EQ(qor::test::readFile(h.jobsFile()), cutBytes);
        // Read whole again: no copy.
        qor::test::writeFile(h.jobsFile(), sample.bytes);
        removeFile(r.badCopy);
        TJobQueue again(h, settings, releaser, registry);
        // A whole file reads completely, and no new bad copy is made.
        EXPECT_TRUE(again.load(TJobContext{}).complete());
        EXPECT_EQ(again.count(), 3u);
        EXPECT_FALSE(fileExists(r.badCopy));
    }
}

TEST_F(JobQueueTest, AnUnknownKindEndsReadingAndTheFileIsKept) {
    auto jobs = sampleJobs();
    jobs[1]->stored = 5;  // written as a kind the registry does not know
    const Sample sample = writeSample(dir, jobs);
    qor::test::writeFile(home.jobsFile(), sample.bytes);
    const TJobFileReport r = queue->load(TJobContext{});
    EXPECT_EQ(subjects(*queue), "first");
    ASSERT_TRUE(r.unknownKind.has_value());
    EXPECT_EQ(*r.unknownKind, 5);
    // An unknown kind is not damage: reading stops before that record and keeps the first job.
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(static_cast<size_t>(r.stoppedAt), sample.ends[0]);
    EXPECT_EQ(static_cast<size_t>(r.bytesLeft), sample.bytes.size() - sample.ends[0]);
    ASSERT_GE(r.messages.size(), 2u);
    EXPECT_NE(r.messages[0].find("kind 5"), std::string::npos) << r.messages[0];
    // The whole file is copied to .bad, including the records that were not read.
    EXPECT_EQ(qor::test::readFile(home.jobsFile() + ".bad"), sample.bytes);
    // The next save writes what the queue holds; the copy keeps the rest.
    queue->save();
    EXPECT_EQ(fileSubjects(home.jobsFile()), std::vector<std::string>{"first"});
    EXPECT_EQ(qor::test::readFile(home.jobsFile() + ".bad"), sample.bytes);
}

TEST_F(JobQueueTest, AJobThatCannotBeSetUpIsDroppedAndTheRestIsRead) {
    auto jobs = sampleJobs();
    // This info4 makes the first job fail its set-up on load, as the message check below shows.
    jobs[0]->info4 = "no working files";
    const Sample sample = writeSample(dir, jobs);
    qor::test::writeFile(home.jobsFile(), sample.bytes);
    const TJobFileReport r = queue->load(TJobContext{});
    EXPECT_EQ(subjects(*queue), "second third");
    // Only the job that failed set-up is dropped; reading goes on with the rest.
    EXPECT_EQ(r.jobsDropped, 1u);
    EXPECT_FALSE(r.complete());
    EXPECT_NE(r.messages[0].find("working files are gone"), std::string::npos) << r.messages[0];
    EXPECT_TRUE(fileExists(home.jobsFile() + ".bad"));
}

TEST_F(JobQueueTest, DamageInsideARecordStopsReadingThere) {
    const Sample sample = writeSample(dir, sampleJobs());
    struct Case {
        const char* name;
        size_t offset;  // within the second record
        std::string bytes;
    };
    // Each case overwrites four bytes inside the second record with a value the reader must
    // reject.
    const Case cases[] = {
        {"state 9", 4, std::string("\x09\0\0\0", 4)},
        {"string longer than the file", 8, std::string("\xff\xff\xff\x7f", 4)},
        {"list of two billion strings", 8 + 4 + 5 + 4 + 4 + 4 + 4 + 4, std::string("\x00\x00\x00\x7f", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = sample.bytes;
        // The bytes are overwritten in place, so the file size does not change.
        bytes.replace(sample.ends[0] + c.offset, c.bytes.size(), c.bytes);
        TempDir data;
        THomePath h(data.path());
        qor::test::writeFile(h.jobsFile(), bytes);
        TJobQueue q(h, settings, releaser, registry);
        const TJobFileReport r = q.load(TJobContext{});
        // Only the first record is read; reading stops where the second begins.
        EXPECT_EQ(q.count(), 1u);
        EXPECT_TRUE(r.damaged);
        EXPECT_EQ(static_cast<size_t>(r.stoppedAt), sample.ends[0]);
    }
}

TEST_F(JobQueueTest, MissingAndUnreadableFiles) {
    // With no file the status is Missing, and the read still counts as complete.
    TJobFileReport r = queue->load(TJobContext{});
    EXPECT_EQ(r.status, LoadStatus::Missing);
    EXPECT_TRUE(r.complete());
    qor::test::writeFile(home.jobsFile(), "");
    r = queue->load(TJobContext{});
    // An empty file reads as Ok with no jobs.
    EXPECT_EQ(r.status, LoadStatus::Ok);
    EXPECT_TRUE(r.complete());
    // An empty home path gives no file name.
    THomePath none("");
    TJobQueue q(none, settings, releaser, registry);
    EXPECT_EQ(q.fileName(), "");
    EXPECT_EQ(q.load(TJobContext{}).status, LoadStatus::Missing);
    q.save();  // no data folder: nothing to write, no error
}

TEST_F(JobQueueTest, TheFinishedQueueAppliesItsRuleWhenLoading) {
    std::vector<std::unique_ptr<TTestJob>> jobs;
    // A finished download without files fails the rule, while the finished post job stays.
    jobs.push_back(std::make_unique<TTestJob>(TJobKind::DownloadArticles, "news1", "no files", 1));
    jobs.back()->setState(TJobState::Finished);
    jobs.push_back(std::make_unique<TTestJob>(TJobKind::PostMessage, "news1", "posted", 2));
    jobs.back()->setState(TJobState::Finished);
    std::vector<const TBaseJob*> list;
    for (auto& j : jobs) list.push_back(j.get());
    writeJobFile(home.finishedFile(), list);
    const int before = TTestJob::alive();
    const TJobFileReport r = finished->load(TJobContext{});
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(subjects(*finished), "posted");
    dispatcher.runPending();
    // Only the kept job is still alive once the dropped one is freed on the next turn.
    EXPECT_EQ(TTestJob::alive(), before + 1);
    // Loading wrote nothing: the file still holds both.
    EXPECT_EQ(fileSubjects(home.finishedFile()), (std::vector<std::string>{"no files", "posted"}));
}

// A kind the registry was told about is read back with the context the
// queue was given; the queues know no concrete job class.
TEST(JobRegistryTest, QueuesReadTheKindsTheRegistryNamesWithTheirContext) {
    TJobRegistry registry;
    // The factory builds the job from the context. Putting the home path in group lets the test
    // see which context the queue passed.
    registry.add(1000, "test", [](const TJobContext& c) {
        auto j = std::make_unique<TTestJob>(TJobKind::Other, "", "", 1000);
        j->group = c.home ? c.home->path() : "";
        return j;
    });
    ASSERT_NE(registry.find(1000), nullptr);
    EXPECT_EQ(registry.find(1000)->name, "test");
    TempDir dir;
    THomePath home(dir.path());
    TTestJob written(TJobKind::Other, "news1", "kept", 1000);
    writeJobFile(home.jobsFile(), {&written});
    ManualDispatcher dispatcher;
    TJobReleaser releaser(dispatcher);
    TSettings settings;
    TJobQueue queue(home, settings, releaser, registry);
    TJobContext context;
    context.home = &home;
    EXPECT_TRUE(queue.load(context).complete());
    ASSERT_EQ(queue.count(), 1u);
    EXPECT_EQ(queue.item(0).info3, "kept");
    EXPECT_EQ(static_cast<TTestJob&>(queue.item(0)).group, dir.path());

    // A registry that does not know the kind reads nothing of it, and says so.
    TJobRegistry empty;
    TJobQueue blind(home, settings, releaser, empty);
    // Without the kind in its registry, this queue reads no job and reports the read as
    // incomplete.
    EXPECT_FALSE(blind.load(context, false).complete());
    EXPECT_EQ(blind.count(), 0u);
}

TEST(JobRegistryTest, RefusesKindsWithoutNumberOrFactory) {
    TJobRegistry r;
    // Kind number 0 and a null factory are both refused with EQorError.
    EXPECT_THROW(r.add(0, "zero", [](const TJobContext&) { return std::unique_ptr<TBaseJob>(); }), EQorError);
    EXPECT_THROW(r.add(3, "none", nullptr), EQorError);
    r.add(3, "first", [](const TJobContext&) { return std::make_unique<TTestJob>(TJobKind::Other); });
    // Adding the same number again replaces the earlier entry, so only one kind is listed.
    r.add(3, "second", [](const TJobContext&) { return std::make_unique<TTestJob>(TJobKind::Other); });
    EXPECT_EQ(r.find(3)->name, "second");
    EXPECT_EQ(r.kinds(), std::vector<int32_t>{3});
    r.remove(3);
    EXPECT_EQ(r.find(3), nullptr);
}

}  // namespace
