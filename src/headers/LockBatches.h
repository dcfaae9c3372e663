#pragma once
// What the threads that work through a database in batches share: the
// pause between two holds of its lock, and the error text they report.

#include <chrono>
#include <exception>
#include <string>
#include <thread>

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

}  // namespace qor
