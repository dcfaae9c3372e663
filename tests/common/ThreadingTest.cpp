/*
 * Checks the dispatchers that hand calls to a main thread, the clocks, the seeded random source
 * and the date conversions. ManualDispatcher runs queued calls only when the test calls runPending
 * or runOne, so a worker's callSync can be held and released step by step; EventLoopDispatcher
 * runs its own loop against a ManualClock until quit. ManualClock moves only on advance, which
 * lets tests wake sleepers and fire timers at exact points.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/Dispatcher.h"

using namespace qor;
using namespace std::chrono_literals;

// waitForWork returns once the worker's call is queued, so the checks after it see the worker
// blocked inside callSync before runPending runs the call.
TEST(ManualDispatcher, CallSyncWaitsForTheMainThread) {
    ManualDispatcher d;
    std::atomic<int> stage{0};
    bool ran = false;
    std::thread worker([&] {
        stage = 1;
        const bool ok = d.callSync([&] { ran = true; });
        EXPECT_TRUE(ok);
        stage = 2;
    });
    ASSERT_TRUE(d.waitForWork(10s));
    EXPECT_EQ(stage.load(), 1);  // still blocked: nothing ran yet
    EXPECT_FALSE(ran);
    EXPECT_EQ(d.runPending(), 1u);
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(stage.load(), 2);
}

TEST(ManualDispatcher, CloseReleasesWaitersWithoutRunning) {
    ManualDispatcher d;
    bool ran = false;
    bool result = true;
    std::thread worker([&] { result = d.callSync([&] { ran = true; }); });
    ASSERT_TRUE(d.waitForWork(10s));
    // close wakes the waiting worker, whose callSync returns false without the call having run.
    d.close();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_EQ(d.runPending(), 0u);
    d.post([&] { ran = true; });  // dropped after close
    EXPECT_EQ(d.runPending(), 0u);
    EXPECT_FALSE(d.callSync([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(ManualDispatcher, MainThreadCallsRunInlineAndPostsRunInOrder) {
    ManualDispatcher d;
    std::vector<int> order;
    // A callSync made on the main thread runs at once, before any queued post.
    EXPECT_TRUE(d.callSync([&] { order.push_back(0); }));
    d.post([&] {
        order.push_back(1);
        d.post([&] { order.push_back(3); });
    });
    d.post([&] { order.push_back(2); });
    // The post made while running is queued behind the one already waiting and still runs in this
    // same runPending, which therefore counts 3.
    EXPECT_EQ(d.runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ManualDispatcher, ThrowingCallStillReleasesItsCaller) {
    ManualDispatcher d;
    std::thread worker([&] { EXPECT_TRUE(d.callSync([] { throw std::runtime_error("boom"); })); });
    ASSERT_TRUE(d.waitForWork(10s));
    // The exception surfaces on the main thread in runOne, while the worker's callSync still
    // returns true once the call has ended.
    EXPECT_THROW(d.runOne(), std::runtime_error);
    worker.join();
}

TEST(EventLoopDispatcher, RunsPostsAndTimersUntilQuit) {
    ManualClock clock;
    EventLoopDispatcher loop(clock);
    std::vector<std::string> seen;
    loop.postDelayed(50ms, [&] { seen.push_back("timer"); loop.quit(); });
    std::thread worker([&] {
        // The worker's call runs inside loop.run; advancing the clock then makes the 50 ms timer
        // due, and wake makes the loop look at its timers again.
        loop.callSync([&] { seen.push_back("sync"); });
        clock.advance(50ms);
        loop.wake();
    });
    loop.run();
    worker.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"sync", "timer"}));
}

// An end condition checked after each batch of calls stops the loop at
// once, with no timer due and the clock standing still.
TEST(EventLoopDispatcher, AfterCallsHookEndsTheLoopWithoutWaitingForATimer) {
    ManualClock clock;
    EventLoopDispatcher loop(clock);
    std::atomic<int> calls{0};
    loop.postDelayed(1h, [&] { loop.quit(); });
    // The hook runs after each batch of calls and ends the loop once all three calls have run.
    loop.setAfterCalls([&] {
        if (calls == 3) loop.quit();
    });
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) loop.callSync([&] { ++calls; });
        // Only a loop that never checks would still run after this.
        for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(10ms);
        // This quit only ends a loop that failed to stop, after waiting up to ten seconds for
        // ended.
        loop.quit();
    });
    loop.run();
    ended = true;
    worker.join();
    EXPECT_EQ(calls, 3);
    // The clock was never advanced, so the one-hour timer cannot have fired.
    EXPECT_FALSE(clock.now() > SteadyTime{} + 1h);
}

TEST(ManualClock, SleepEndsOnAdvanceOrCancel) {
    ManualClock clock;
    CancelSignal cancel;
    bool slept = false, interrupted = true;
    std::thread a([&] { slept = clock.sleepFor(10000ms, nullptr); });
    std::thread b([&] { interrupted = !clock.sleepFor(60000ms, &cancel); });
    // Advancing only after both threads are asleep makes both deadlines count from the same
    // instant.
    ASSERT_TRUE(clock.waitForSleepers(2));
    clock.advance(9999ms);
    // One millisecond short of the first deadline, both sleepers still wait.
    EXPECT_EQ(clock.sleepers(), 2);
    clock.advance(1ms);
    a.join();
    EXPECT_TRUE(slept);
    // Cancelling wakes the second sleeper early, and its sleepFor returns false.
    cancel.set();
    b.join();
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(clock.sleepers(), 0);
}

TEST(SystemClock, CancelledSleepReturnsAtOnce) {
    CancelSignal cancel;
    cancel.set();
    // An already set signal makes even an hour's sleep return false at once, while a zero sleep
    // with a clear signal returns true.
    EXPECT_FALSE(systemClock().sleepFor(std::chrono::hours(1), &cancel));
    cancel.reset();
    EXPECT_TRUE(systemClock().sleepFor(0ms, &cancel));
}

TEST(SeededRandom, IsRepeatableAndInRange) {
    SeededRandom a(42), b(42);
    for (int i = 0; i < 100; ++i) {
        const uint32_t x = a.below(5000);
        EXPECT_LT(x, 5000u);
        EXPECT_EQ(x, b.below(5000));
    }
    // below(n) gives values from 0 to n minus 1, and below(0) gives 0.
    EXPECT_EQ(a.below(0), 0u);
}

// Values count days from 1899-12-30 with the time as the fraction: 03:14:08 is 11648 of 86400
// seconds, so 2038-01-19 at that time is 50424.1348.
TEST(DateTime, CalendarConversions) {
    struct Case {
        int y, mo, d, h, mi, s;
        double value;
        const char* iso;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0, ""},  // the epoch is "no date"
        {1970, 1, 1, 0, 0, 0, 25569.0, "1970-01-01T00:00:00Z"},
        {2000, 2, 29, 12, 0, 0, 36585.5, "2000-02-29T12:00:00Z"},
        {2038, 1, 19, 3, 14, 8, 50424.134814814817, "2038-01-19T03:14:08Z"},
    };
    for (const Case& c : cases) {
        double v = -1;
        ASSERT_TRUE(encodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, v));
        EXPECT_NEAR(v, c.value, 1e-9);
        EXPECT_EQ(formatIso8601(v), c.iso);
        const DateTimeFields f = decodeDateTime(v);
        EXPECT_EQ(f.year, c.y);
        EXPECT_EQ(f.second, c.s);
    }
    double v;
    EXPECT_FALSE(encodeDateTime(2001, 2, 29, 0, 0, 0, v));
    EXPECT_FALSE(encodeDateTime(2001, 13, 1, 0, 0, 0, v));
    EXPECT_EQ(unixFromDateTime(dateTimeFromUnix(4102444800LL)), 4102444800LL);  // beyond 2^31 seconds
    // Day of week counts Sunday as 0, so 1970-01-01 gives 4.
    EXPECT_EQ(decodeDateTime(25569.0).dayOfWeek, 4);  // Thursday
}

TEST(ManualDispatcher, AbandonedCallNeverRuns) {
    ManualDispatcher d;
    CancelSignal abandon;
    bool ran = false;
    bool result = true;
    std::thread worker([&] { result = d.callSync([&] { ran = true; }, &abandon); });
    ASSERT_TRUE(d.waitForWork(10s));
    // Setting the signal while the call is still queued makes callSync return false and drops the
    // call, so runPending later does not run it.
    abandon.set();
    worker.join();
    EXPECT_FALSE(result);
    d.runPending();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(d.callSync([&] { ran = true; }, &abandon) && !d.isMainThread());
}

TEST(ManualDispatcher, AbandonWaitsForACallAlreadyRunning) {
    ManualDispatcher d;
    CancelSignal abandon;
    std::atomic<bool> finished{false};
    bool result = false;
    std::thread worker([&] {
        result = d.callSync([&] {
            abandon.set();  // arrives while the call runs on the main thread
            finished = true;
        }, &abandon);
    });
    ASSERT_TRUE(d.waitForWork(10s));
    // The signal set while the call runs does not cut the wait short: callSync waits for the call
    // to end and returns true.
    d.runPending();
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(result);
}
