#pragma once
// The one way worker threads reach the main thread. post() queues a call;
// callSync() blocks the caller until the main thread has run it and answers
// false, without running it, once the dispatcher is closed, so shutdown can
// never deadlock on a worker waiting for the main thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Clock.h"

namespace qor {

struct SyncState;

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Queues fn for the main thread; dropped once the dispatcher is closed.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn on the main thread and waits for it. From the main thread
    // itself fn runs at once. When abandon is set while the call waits, the
    // caller is released with false and fn never runs: a pool shutting down
    // frees its workers this way without running the main loop.
    virtual bool callSync(std::function<void()> fn, const CancelSignal* abandon = nullptr) = 0;
    // Refuses further calls and releases every thread waiting in callSync.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
    virtual bool isMainThread() const = 0;
};

// A queue of calls run by whoever owns the main thread: tests run them when
// they choose (every race becomes reproducible), qor-cli runs them in a loop.
class ManualDispatcher : public Dispatcher {
public:
    // The constructing thread is the main thread.
    ManualDispatcher();
    ~ManualDispatcher() override;

    void post(std::function<void()> fn) override;
    bool callSync(std::function<void()> fn, const CancelSignal* abandon = nullptr) override;
    void close() override;
    bool isClosed() const override;
    bool isMainThread() const override;

    // Runs queued calls, including those they queue, until none is left.
    // Answers how many ran.
    size_t runPending();
    // Runs the oldest queued call, if any.
    bool runOne();
    size_t pendingCount() const;
    // Blocks until a call is queued or the limit passes; true when one is.
    bool waitForWork(Millis limit);
    // Waits for a call and runs everything queued; true when something ran.
    bool waitAndRun(Millis limit);
    // Wakes a waitForWork without queueing anything.
    void wake();

private:
    struct Item {
        std::function<void()> fn;
        std::shared_ptr<SyncState> sync;
    };
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    bool closed_ = false;
    bool woken_ = false;
};

// An event loop on the main thread for the command-line front end: runs
// posted calls and timers until quit().
class EventLoopDispatcher : public ManualDispatcher {
public:
    explicit EventLoopDispatcher(Clock& clock = systemClock()) : clock_(clock) {}

    // Runs fn on the main thread once d has passed.
    void postDelayed(Millis d, std::function<void()> fn);
    // Runs until quit() is called (from any thread) or the dispatcher closes.
    void run();
    void quit();
    bool quitRequested() const;
    // Runs on the main thread after each batch of queued calls: where an
    // end condition is checked at once instead of at the next timer.
    void setAfterCalls(std::function<void()> fn) { afterCalls_ = std::move(fn); }

private:
    struct Timer {
        SteadyTime due;
        uint64_t seq;
        std::function<void()> fn;
    };
    Clock& clock_;
    std::mutex timerMutex_;
    std::vector<Timer> timers_;
    uint64_t timerSeq_ = 0;
    std::atomic<bool> quit_{false};
    std::function<void()> afterCalls_;
};

}  // namespace qor
