/*
 * Runs functions on the thread that constructed the dispatcher by queuing them as Qt events. post
 * queues a call and returns at once. callSync blocks a worker until the call has run, or until
 * close refused it, or until the abandon signal fired before it started. Each waiting caller adds
 * a Waiter to waiters_ under mutex_. The queued event marks that Waiter running, and a guard's
 * destructor marks it done and wakes cv_. close sets closed_ and refuses every Waiter that is not
 * yet running, so those callers return false and their events skip the call.
 */
#include "ui/QtDispatcher.h"

namespace qor::ui {

TQtDispatcher::TQtDispatcher() : mainThread_(std::this_thread::get_id()) {}

TQtDispatcher::~TQtDispatcher() { close(); }

void TQtDispatcher::post(std::function<void()> fn) {
    if (isClosed()) return;
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            // Checked again inside the event, because close may come after the call was queued and
            // before the loop runs it.
            if (!isClosed()) fn();
        },
        Qt::QueuedConnection);
}

bool TQtDispatcher::callSync(std::function<void()> fn, const CancelSignal* abandon) {
    // On the main thread the call runs directly, since waiting here for a queued event would block
    // the very loop that must run it.
    if (isMainThread()) {
        if (isClosed()) return false;
        fn();
        return true;
    }
    if (abandon && abandon->isSet()) return false;
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        waiters_.insert(waiter);
    }
    int token = 0;
    if (abandon)
        token = abandon->addWaker([this] {
            std::lock_guard lock(mutex_);
            cv_.notify_all();
        });
    // fn stays on this thread's stack: the event touches it only while this
    // call waits (refused calls never start).
    QMetaObject::invokeMethod(
        this,
        [this, waiter, f = &fn] {
            {
                std::lock_guard lock(mutex_);
                // Refused means the caller has already returned, so fn, which lives on the
                // caller's stack, may be gone and must not be touched.
                if (waiter->refused) return;
                waiter->running = true;
            }
            // Its destructor runs when the call returns, setting done and waking the waiting
            // caller.
            struct Release {
                TQtDispatcher* d;
                Waiter* w;
                ~Release() {
                    std::lock_guard lock(d->mutex_);
                    w->done = true;
                    d->cv_.notify_all();
                }
            } release{this, waiter.get()};
            (*f)();
        },
        Qt::QueuedConnection);
    bool done;
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] {
            // Abandoning counts only while the call has not started; once running, the caller must
            // wait for done because the event still uses fn through a pointer.
            return waiter->done || waiter->refused || (!waiter->running && abandon && abandon->isSet());
        });
        // Marked refused under the lock, so an event that has not started yet will skip the call
        // once it does run.
        if (!waiter->done) waiter->refused = true;
        done = waiter->done;
        waiters_.erase(waiter);
    }
    if (abandon) abandon->removeWaker(token);
    return done;
}

void TQtDispatcher::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        // Calls already running are left to finish; their callers still get true once done.
        for (const auto& w : waiters_)
            if (!w->running) w->refused = true;
    }
    cv_.notify_all();
}

bool TQtDispatcher::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool TQtDispatcher::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

}  // namespace qor::ui
