/*
 * Runs queued calls on the thread that built the dispatcher. One mutex and one condition variable
 * serve posters, callSync waiters, waitForWork and the runner. A callSync item carries a shared
 * SyncState whose flags change only under that mutex: close or abandonment sets refused, and
 * runOne sets running before the call and done after it. EventLoopDispatcher adds a timer list
 * under its own mutex, and loops over runPending, due timers and waitForWork until quit or close.
 */
#include "common/Dispatcher.h"

#include <algorithm>

namespace qor {

struct SyncState {
    bool done = false;
    bool refused = false;  // closed or abandoned: must not run
    bool running = false;
};

ManualDispatcher::ManualDispatcher() : mainThread_(std::this_thread::get_id()) {}

ManualDispatcher::~ManualDispatcher() { close(); }

void ManualDispatcher::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back({std::move(fn), nullptr});
    }
    cv_.notify_all();
}

bool ManualDispatcher::callSync(std::function<void()> fn, const CancelSignal* abandon) {
    // On the main thread fn runs at once, because queueing it would wait for the very thread that
    // has to run it.
    if (isMainThread()) {
        if (isClosed()) return false;
        fn();
        return true;
    }
    if (abandon && abandon->isSet()) return false;
    auto state = std::make_shared<SyncState>();
    int token = 0;
    if (abandon)
        token = abandon->addWaker([this] {
            std::lock_guard lock(mutex_);
            cv_.notify_all();
        });
    bool done;
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            done = false;
        } else {
            queue_.push_back({std::move(fn), state});
            cv_.notify_all();
            // Once the main thread has begun the call, wait for its end: fn may
            // use the caller's stack.
            cv_.wait(lock, [&] {
                // Abandonment counts only until the call has started; once it is running, the
                // caller waits for done.
                return state->done || state->refused || (!state->running && abandon && abandon->isSet());
            });
            // Marking the item refused makes runOne discard it when it later reaches the front of
            // the queue.
            if (!state->done && !state->refused) state->refused = true;  // abandoned: never run it
            done = state->done;
        }
    }
    if (abandon) abandon->removeWaker(token);
    return done;
}

void ManualDispatcher::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        // Queued synchronous calls are marked refused so that their waiters wake with false. A
        // call already running is out of the queue and still ends with done.
        for (Item& item : queue_)
            if (item.sync) item.sync->refused = true;
        queue_.clear();
    }
    cv_.notify_all();
}

bool ManualDispatcher::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool ManualDispatcher::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

bool ManualDispatcher::runOne() {
    Item item;
    {
        std::lock_guard lock(mutex_);
        for (;;) {
            if (queue_.empty()) return false;
            item = std::move(queue_.front());
            queue_.pop_front();
            // Refused sync items are dropped here, and the loop goes on to the next item.
            if (!item.sync) break;
            if (!item.sync->refused) {
                item.sync->running = true;
                break;
            }
        }
    }
    // Release the waiting thread even when the call throws.
    struct Release {
        ManualDispatcher* d;
        std::shared_ptr<SyncState> s;
        ~Release() {
            if (!s) return;
            {
                std::lock_guard lock(d->mutex_);
                s->done = true;
            }
            d->cv_.notify_all();
        }
    } release{this, item.sync};
    // fn runs without the lock held, so it may post or queue further calls.
    item.fn();
    return true;
}

size_t ManualDispatcher::runPending() {
    size_t n = 0;
    while (runOne()) ++n;
    return n;
}

size_t ManualDispatcher::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool ManualDispatcher::waitForWork(Millis limit) {
    std::unique_lock lock(mutex_);
    const bool got = cv_.wait_for(lock, limit, [&] { return !queue_.empty() || closed_ || woken_; });
    woken_ = false;
    // A wake or close with nothing queued answers false; woken_ is consumed either way.
    return got && !queue_.empty();
}

bool ManualDispatcher::waitAndRun(Millis limit) {
    if (!waitForWork(limit)) return false;
    return runPending() > 0;
}

void ManualDispatcher::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

void EventLoopDispatcher::postDelayed(Millis d, std::function<void()> fn) {
    {
        std::lock_guard lock(timerMutex_);
        timers_.push_back({clock_.now() + d, timerSeq_++, std::move(fn)});
    }
    wake();
}

void EventLoopDispatcher::run() {
    while (!quit_.load() && !isClosed()) {
        if (runPending() > 0 && afterCalls_) afterCalls_();
        std::vector<std::function<void()>> due;
        Millis wait(200);
        {
            std::lock_guard lock(timerMutex_);
            const SteadyTime now = clock_.now();
            // Ties on due are broken by seq, so timers with the same deadline run in the order
            // they were posted.
            std::stable_sort(timers_.begin(), timers_.end(),
                             [](const Timer& a, const Timer& b) { return a.due < b.due || (a.due == b.due && a.seq < b.seq); });
            // Due timers are moved out under the lock but run after it is released, so a timer may
            // call postDelayed without deadlocking on timerMutex_.
            while (!timers_.empty() && timers_.front().due <= now) {
                due.push_back(std::move(timers_.front().fn));
                timers_.erase(timers_.begin());
            }
            if (!timers_.empty())
                wait = std::min(wait, std::chrono::duration_cast<Millis>(timers_.front().due - now) + Millis(1));
        }
        for (auto& fn : due) fn();
        // Timers may have queued new work, so the loop goes round again without waiting.
        if (!due.empty() || quit_.load()) continue;
        waitForWork(wait);
    }
}

void EventLoopDispatcher::quit() {
    quit_.store(true);
    wake();
}

bool EventLoopDispatcher::quitRequested() const { return quit_.load(); }

}  // namespace qor
