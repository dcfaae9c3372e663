/*
 * Tests the background filing of XOVER overview lines (TAddXOVERThread) and the pruning of files
 * outside an article range (TDeleteOutsideThread) on a TNGHeaders in a temporary folder. Both
 * threads work under db.lock() and hand their progress and end callbacks to a ManualDispatcher, so
 * those run only when the test pumps it. The helpers fileLines and prune start a thread, pump
 * until its end arrives, then drain what is left. Other tests call stop() instead and check that
 * no callback arrives after it. Reopening after discard() shows what a run flushed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/Clock.h"
#include "common/Dispatcher.h"
#include "headers/NGHeaders.h"
#include "headers/XoverImport.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::pumpUntil;
using qor::test::TempDir;

namespace {

constexpr const char* kDate = "Tue, 05 Mar 2024 10:00:00 +0000";

// Fields are tab-separated in overview order: number, subject, from, date, message-id, an empty
// references field, bytes and a line count of 10. The message-id is built from the number, so each
// article has its own.
std::string overview(int64_t number, const std::string& subject, const std::string& from = "joe <joe@x>",
                     const std::string& date = kDate, int64_t bytes = 1000) {
    return std::to_string(number) + "\t" + subject + "\t" + from + "\t" + date + "\t<m" + std::to_string(number) +
           "@x>\t\t" + std::to_string(bytes) + "\t10";
}

// One single-part post per article: every line makes a file of its own.
std::vector<std::string> singlePosts(int64_t count, int64_t firstNumber = 1) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) lines.push_back(overview(firstNumber + i, "post " + std::to_string(i)));
    return lines;
}

std::vector<TMH_Files::TItem> allFiles(TMessageHeaders& db) {
    std::vector<TMH_Files::TItem> out;
    // The callback answers true each time and copies every record it is handed.
    db.forEachFile([&](const TMH_Files::TItem& it) {
        out.push_back(it);
        return true;
    });
    return out;
}

// Moves on by a fixed step at every reading, so the pruning's progress
// throttle sees time pass file by file without any real waiting.
class TickClock : public Clock {
public:
    explicit TickClock(Millis step) : step_(step) {}
    // Each reading advances a shared tick that starts at 1, so the first reading is one step in
    // and each later one a step further. The counter is atomic because now() is const and may be
    // read from the worker thread.
    SteadyTime now() const override { return SteadyTime(Millis(ticks_.fetch_add(1) * step_.count())); }
    double utcNow() const override { return 46000.0; }
    double localNow() const override { return 46000.0; }
    // Returns at once, so nothing waits in real time.
    bool sleepFor(Millis, const CancelSignal*) override { return true; }

private:
    Millis step_;
    mutable std::atomic<int64_t> ticks_{1};
};

struct FilingRun {
    int ends = 0;
    bool failed = false;
    std::string error;
    size_t filed = 0;
};

FilingRun fileLines(TNGHeaders& db, std::vector<std::string> lines) {
    ManualDispatcher dispatcher;
    TAddXOVERThread thread(db, dispatcher, std::move(lines));
    FilingRun r;
    // The run's result is copied here while the thread object still exists.
    thread.onEnd = [&](TAddXOVERThread& t) {
        ++r.ends;
        r.failed = t.failed();
        r.error = t.errorText();
        r.filed = t.linesFiled();
    };
    thread.start();
    EXPECT_TRUE(pumpUntil(dispatcher, [&] { return r.ends > 0; }));
    // Drains any work posted behind the end before the thread is destroyed on return.
    dispatcher.runPending();
    return r;
}

}  // namespace

TEST(XoverFiling, LinesAreFiledInOrder) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    const std::vector<std::string> lines = {
        overview(5'000'000'001, "movie.rar (1/2)"),
        "",                                          // names no article
        "garbage without tabs",
        overview(0, "number zero"),
        "12\tno id\tjoe\t" + std::string(kDate) + "\t\t\t5\t1",
        overview(5'000'000'002, "movie.rar (2/2)", "joe <joe@x>", "not a date", 2000),
        overview(7, "notes", "ann", "not a date"),
    };
    // Only the two movie parts and "notes" are filed. The empty line, the one without tabs,
    // article 0 and the line without a message-id are skipped without failing the run.
    const FilingRun r = fileLines(db, lines);
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.filed, 3u);

    const auto files = allFiles(db);
    // Both movie parts join into one file, so two files result, and the number above 2^32 is kept
    // in full.
    ASSERT_EQ(files.size(), 2u);
    TMH_Display d;
    ASSERT_TRUE(db.getDisplay(files[0].fid, d));
    // The part marker "(1/2)" is replaced by 0x1f.
    EXPECT_EQ(d.subject, "movie.rar \x1f");
    EXPECT_EQ(d.sender, "joe <joe@x>");
    EXPECT_GT(d.date, 45000);  // the later, unreadable date does not replace it
    EXPECT_EQ(files[0].lowestArticle, 5'000'000'001);
    EXPECT_EQ(files[0].highestArticle, 5'000'000'002);
    EXPECT_EQ(db.partsFound(files[0].fid), 2);

    ASSERT_TRUE(db.getDisplay(files[1].fid, d));
    EXPECT_EQ(d.subject, "notes");
    EXPECT_EQ(d.date, 0);  // an unreadable date is filed as 0

    int64_t lowest = 0, highest = 0;
    db.getMinMax(lowest, highest);
    // Lowest and highest cover every filed article, from 7 up to 5'000'000'002.
    EXPECT_EQ(lowest, 7);
    EXPECT_EQ(highest, 5'000'000'002);
}

TEST(XoverFiling, EmptyListEndsAtOnce) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    const FilingRun r = fileLines(db, {});
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.filed, 0u);
}

TEST(XoverFiling, DatabaseErrorEndsTheRunAsFailed) {
    TNGHeaders db;  // never opened: filing throws
    const FilingRun r = fileLines(db, {overview(1, "a"), overview(2, "b")});
    EXPECT_EQ(r.ends, 1);
    EXPECT_TRUE(r.failed);
    // The database's error text becomes the run's error, and no line counts as filed.
    EXPECT_EQ(r.error, "The header database is not open");
    EXPECT_EQ(r.filed, 0u);
}

TEST(XoverFiling, StopEndsEarlyAndNothingArrivesAfterIt) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    ManualDispatcher dispatcher;
    const int64_t count = 300'000;
    TAddXOVERThread thread(db, dispatcher, singlePosts(count));
    int ends = 0;
    thread.onEnd = [&](TAddXOVERThread&) { ++ends; };
    {
        // The run cannot get past its first line while the lock is held here.
        std::lock_guard<std::recursive_mutex> hold(db.lock());
        thread.start();
        thread.requestStop();
    }
    thread.stop();
    // After stop, at most one line got in, and the count matches the files in the database.
    EXPECT_LE(thread.linesFiled(), 1u);
    EXPECT_EQ(db.fileCount(), static_cast<int64_t>(thread.linesFiled()));
    dispatcher.runPending();
    // Callbacks posted by a stopped run must not reach onEnd.
    EXPECT_EQ(ends, 0);
}

TEST(XoverFiling, EndPostedBeforeTheThreadIsGoneIsDropped) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    ManualDispatcher dispatcher;
    int ends = 0;
    {
        TAddXOVERThread thread(db, dispatcher, singlePosts(3));
        thread.onEnd = [&](TAddXOVERThread&) { ++ends; };
        thread.start();
        // waitForWork returns once the end is posted, and the thread is then destroyed before the
        // dispatcher runs it.
        ASSERT_TRUE(dispatcher.waitForWork(std::chrono::seconds(30)));
    }
    EXPECT_EQ(dispatcher.runPending(), 1u);  // it ran and touched nothing
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(db.fileCount(), 3);
}

TEST(XoverFiling, OtherThreadsGetTheLockBetweenBatches) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    ManualDispatcher dispatcher;
    const int64_t count = 100'000;
    TAddXOVERThread thread(db, dispatcher, singlePosts(count));
    std::atomic<bool> ended{false};
    thread.onEnd = [&](TAddXOVERThread&) { ended = true; };

    // A reader takes the lock again and again while the filing runs and
    // notes how far the filing was each time.
    std::atomic<bool> sawMidRun{false};
    std::chrono::steady_clock::duration longest{};
    // The reader keeps taking the lock until all files are in. Seeing a count strictly between 0
    // and count shows the filer released the lock between batches. longest is written only by the
    // reader and read after join, which orders the accesses.
    std::thread reader([&] {
        for (;;) {
            const auto asked = std::chrono::steady_clock::now();
            std::lock_guard<std::recursive_mutex> hold(db.lock());
            longest = std::max(longest, std::chrono::steady_clock::now() - asked);
            const int64_t files = db.fileCount();
            if (files > 0 && files < count) sawMidRun = true;
            if (files == count) return;
        }
    });
    thread.start();
    EXPECT_TRUE(pumpUntil(dispatcher, [&] { return ended.load(); }));
    reader.join();
    EXPECT_TRUE(sawMidRun);
    EXPECT_FALSE(thread.failed());
    EXPECT_EQ(thread.linesFiled(), static_cast<size_t>(count));
    // The longest wait is only printed, not checked.
    std::printf("longest wait for the lock: %.2f ms\n",
                std::chrono::duration<double, std::milli>(longest).count());
}

// --- pruning -----------------------------------------------------------------

namespace {

struct PruneRun {
    int ends = 0;
    std::vector<int64_t> progress;
    bool failed = false;
    int64_t removed = 0;
};

PruneRun prune(TNGHeaders& db, int64_t low, int64_t high, Clock& clock) {
    ManualDispatcher dispatcher;
    TDeleteOutsideThread thread(db, dispatcher, low, high, clock);
    PruneRun r;
    // onProgress receives the running count of removed files.
    thread.onProgress = [&](TDeleteOutsideThread&, int64_t removed) { r.progress.push_back(removed); };
    thread.onEnd = [&](TDeleteOutsideThread& t) {
        ++r.ends;
        r.failed = t.failed();
        r.removed = t.removed();
    };
    thread.start();
    EXPECT_TRUE(pumpUntil(dispatcher, [&] { return r.ends > 0; }));
    dispatcher.runPending();
    return r;
}

// Files a post of two parts at articles a and b.
void postPair(TNGHeaders& db, const std::string& name, int64_t a, int64_t b) {
    ASSERT_TRUE(db.addOverviewLine(overview(a, name + " (1/2)")));
    ASSERT_TRUE(db.addOverviewLine(overview(b, name + " (2/2)")));
}

std::vector<std::string> subjects(TNGHeaders& db) {
    std::vector<std::string> out;
    for (const auto& it : allFiles(db)) out.push_back(db.subjectText(it.subjectIndex));
    return out;
}

}  // namespace

TEST(XoverPruning, FilesWithArticlesOutsideTheRangeAreRemoved) {
    TempDir dir;
    ManualClock clock;
    TNGHeaders db;
    db.open(dir.path());
    postPair(db, "below", 90, 150);
    postPair(db, "inside", 100, 200);
    postPair(db, "above", 150, 201);
    postPair(db, "around", 99, 201);
    postPair(db, "edge", 100, 100);
    ASSERT_TRUE(db.addOverviewLine(overview(300, "single")));

    // With the range [100, 200], a file goes when any of its articles lies outside it. "below"
    // (90), "above" (201), "around" (99 and 201) and "single" (300) are removed, 4 in all.
    // "inside" and "edge" (both parts at 100) stay.
    const PruneRun r = prune(db, 100, 200, clock);
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.removed, 4);
    EXPECT_EQ(subjects(db), (std::vector<std::string>{"inside \x1f", "edge \x1f"}));

    // The removals were flushed: a database dropped without writing keeps them.
    db.discard();
    db.open(dir.path());
    EXPECT_EQ(subjects(db), (std::vector<std::string>{"inside \x1f", "edge \x1f"}));
    int64_t lowest = 0, highest = 0;
    db.getMinMax(lowest, highest);
    EXPECT_EQ(lowest, 100);
    EXPECT_EQ(highest, 200);
}

// The new range is the overlap of the old one with [100, 200]: 150..250 becomes 150..200, and
// 200..300 keeps 200..200. No overlap, or 0..0, gives 0..0.
TEST(XoverPruning, MinMaxNarrowsToTheRange) {
    const struct {
        int64_t lowest, highest;  // before, pruning to [100, 200]
        int64_t newLowest, newHighest;
    } cases[] = {
        {50, 150, 100, 150},
        {300, 400, 0, 0},
        {10, 99, 0, 0},
        {0, 0, 0, 0},
        {120, 180, 120, 180},
        {150, 250, 150, 200},
        {50, 250, 100, 200},
        {200, 300, 200, 200},
    };
    ManualClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lowest << ".." << c.highest);
        TempDir dir;
        TNGHeaders db;
        db.open(dir.path());
        db.setMinMax(c.lowest, c.highest);
        prune(db, 100, 200, clock);
        db.discard();  // what was flushed
        db.open(dir.path());
        int64_t lowest = -1, highest = -1;
        db.getMinMax(lowest, highest);
        EXPECT_EQ(lowest, c.newLowest);
        EXPECT_EQ(highest, c.newHighest);
    }
}

TEST(XoverPruning, ProgressIsReportedAtMostOnceASecond) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    for (int64_t i = 1; i <= 10; ++i) ASSERT_TRUE(db.addOverviewLine(overview(i, "post " + std::to_string(i))));
    // 400 ms pass at every reading: the start, then each file.
    TickClock clock(Millis(400));
    // The start reading is the base; files 1 to 3 bring the clock 400, 800 and 1200 ms past it,
    // and only the third passes a second. The same pattern reports at 6 and 9, and file 10 is only
    // 400 ms past the last report.
    const PruneRun r = prune(db, 1000, 2000, clock);
    EXPECT_EQ(r.removed, 10);
    EXPECT_EQ(r.progress, (std::vector<int64_t>{3, 6, 9}));
    EXPECT_EQ(db.fileCount(), 0);
}

TEST(XoverPruning, EmptyRangeEndsAtOnce) {
    TempDir dir;
    ManualClock clock;
    TNGHeaders db;
    db.open(dir.path());
    postPair(db, "a", 10, 20);
    db.setMinMax(5, 25);
    // low above high is an empty range, so nothing is removed and min/max stay 5..25.
    const PruneRun r = prune(db, 200, 100, clock);
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(db.fileCount(), 1);
    int64_t lowest = 0, highest = 0;
    db.getMinMax(lowest, highest);
    EXPECT_EQ(lowest, 5);
    EXPECT_EQ(highest, 25);
}

TEST(XoverPruning, StopEndsEarlyFlushesAndNothingArrivesAfterIt) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    const int64_t count = 20'000;
    for (int64_t i = 1; i <= count; ++i) ASSERT_TRUE(db.addOverviewLine(overview(i, "post " + std::to_string(i))));
    // Min/max and all files are flushed first, so the reopened store shows what the run itself
    // wrote.
    db.setMinMax(1, count);
    db.flush();

    ManualDispatcher dispatcher;
    TickClock clock(Millis(600));  // a progress report every other file
    // The range lies above every article, so every file is out of range and the run would remove
    // them all if left alone.
    TDeleteOutsideThread thread(db, dispatcher, count + 1, count + 2, clock);
    int calls = 0;
    thread.onProgress = [&](TDeleteOutsideThread&, int64_t) { ++calls; };
    thread.onEnd = [&](TDeleteOutsideThread&) { ++calls; };
    thread.start();
    while (db.fileCount() == count) std::this_thread::yield();
    // The wait above ends at the first removal, so stop interrupts a run already under way.
    thread.stop();
    const int64_t removed = thread.removed();
    EXPECT_GT(removed, 0);
    EXPECT_LT(removed, count);
    EXPECT_FALSE(thread.failed());
    // Work was posted, but neither progress nor end reaches the handlers after stop.
    EXPECT_GT(dispatcher.runPending(), 0u);
    EXPECT_EQ(calls, 0);

    // Flushed after the stop; MINMAX is left as it was.
    db.discard();
    db.open(dir.path());
    // The removals made before the stop were flushed.
    EXPECT_EQ(db.fileCount(), count - removed);
    int64_t lowest = 0, highest = 0;
    db.getMinMax(lowest, highest);
    EXPECT_EQ(lowest, 1);
    EXPECT_EQ(highest, count);
}
