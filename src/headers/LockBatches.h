#pragma once
// What the threads that work through a database in batches share: the
// pause between two holds of its lock, and the error text they report.

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "common/Dispatcher.h"

namespace qor {

// The lock is not fair: released and taken again at once, it stays with
// the working thread while a woken waiter is still being scheduled, and a
// reader could wait for the whole run. A yield is not always enough for
// the waiter to get in; a short sleep is, and against batches of several
// ms its cost is small.
inline void letWaitersIn() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

inline std::string threadErrorText(const std::exception& e) {
    const char* what = e.what();
    return what && *what ? std::string(what) : std::string("Unknown error");
}

// Runs a thread's work; an exception becomes its failure and error text.
template <class Work>
void runRecordingFailure(bool& failed, std::string& errorText, Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        failed = true;
        errorText = threadErrorText(e);
    } catch (...) {
        failed = true;
        errorText = "Unknown error";
    }
}

// The thread's onEnd, on the main thread, unless its owner let go of it
// meanwhile (then the thread object may be gone).
template <class Thread>
void postThreadEnd(Dispatcher& dispatcher, Thread& thread, const std::shared_ptr<std::atomic<bool>>& detached) {
    dispatcher.post([&thread, detached] {
        if (detached->load() || !thread.onEnd) return;
        thread.onEnd(thread);
    });
}

}  // namespace qor
