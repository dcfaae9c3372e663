/*
 * Provides the real clock on top of the steady and system clocks, a manual clock that moves only
 * when told, a cancel flag and a locked random generator. A cancel signal reaches waits on other
 * mutexes through wakers: ManualClock::sleepFor registers one for the length of its wait, and
 * set() calls each waker after raising the flag.
 */
#include "common/Clock.h"

#include <ctime>
#include <thread>

#include "common/DateTime.h"

namespace qor {

void CancelSignal::set() {
    // The wakers are copied under the lock and called after it is released, so a waker that takes
    // its own mutex, or a sleeper calling removeWaker, cannot deadlock on mutex_.
    std::vector<std::function<void()>> wake;
    {
        std::lock_guard lock(mutex_);
        flag_.store(true, std::memory_order_release);
        for (auto& w : wakers_) wake.push_back(w.second);
    }
    cv_.notify_all();
    for (auto& w : wake) w();
}

void CancelSignal::reset() {
    std::lock_guard lock(mutex_);
    // Nothing is woken; only later checks see the cleared flag.
    flag_.store(false, std::memory_order_release);
}

bool CancelSignal::waitFor(Millis d) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, d, [&] { return isSet(); });
}

int CancelSignal::addWaker(std::function<void()> wake) const {
    std::lock_guard lock(mutex_);
    const int token = nextToken_++;
    wakers_.emplace_back(token, std::move(wake));
    return token;
}

void CancelSignal::removeWaker(int token) const {
    std::lock_guard lock(mutex_);
    std::erase_if(wakers_, [&](const auto& w) { return w.first == token; });
}

SteadyTime SystemClock::now() const { return std::chrono::steady_clock::now(); }

double SystemClock::utcNow() const {
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    return dateTimeFromUnixMillis(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
}

double SystemClock::localNow() const {
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm local {};
    localtime_r(&secs, &local);
    // tm_gmtoff is the local offset in seconds at this instant; for example, 3600 adds 3,600,000
    // ms.
    return dateTimeFromUnixMillis(ms + static_cast<int64_t>(local.tm_gmtoff) * 1000);
}

bool SystemClock::sleepFor(Millis d, const CancelSignal* cancel) {
    if (!cancel) {
        std::this_thread::sleep_for(d);
        return true;
    }
    return !cancel->waitFor(d);
}

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

// Steady time starts an hour past its zero, so a default-constructed SteadyTime is already an hour
// old at the first now().
ManualClock::ManualClock(double utc) : now_(SteadyTime() + std::chrono::hours(1)), utc_(utc) {}

SteadyTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

double ManualClock::utcNow() const {
    std::lock_guard lock(mutex_);
    return utc_;
}

double ManualClock::localNow() const { return utcNow(); }

bool ManualClock::sleepFor(Millis d, const CancelSignal* cancel) {
    int token = 0;
    // The waker takes mutex_ before notifying, so set() cannot slip in between this sleeper's
    // check of the flag and its wait.
    if (cancel) token = cancel->addWaker([this] {
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    });
    bool slept;
    {
        std::unique_lock lock(mutex_);
        requested_.push_back(d);
        if (autoAdvance_ && !(cancel && cancel->isSet())) {
            now_ += d;
            utc_ += static_cast<double>(d.count()) / kMillisPerDay;
            cv_.notify_all();
        }
        // With auto-advance the clock has already moved by d, so the deadline has been reached.
        // Otherwise, a 500 ms sleep at T waits until advance() reaches T+500.
        const SteadyTime deadline = now_ + d * (autoAdvance_ ? 0 : 1);
        ++sleepers_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return now_ >= deadline || (cancel && cancel->isSet()); });
        --sleepers_;
        slept = !(cancel && cancel->isSet());
    }
    if (cancel) cancel->removeWaker(token);
    return slept;
}

void ManualClock::advance(Millis d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    utc_ += static_cast<double>(d.count()) / kMillisPerDay;
    cv_.notify_all();
}

void ManualClock::setAutoAdvance(bool on) {
    std::lock_guard lock(mutex_);
    autoAdvance_ = on;
    cv_.notify_all();
}

void ManualClock::setUtc(double utc) {
    std::lock_guard lock(mutex_);
    utc_ = utc;
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool ManualClock::waitForSleepers(int n, Millis limit) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return sleepers_ >= n; });
}

std::vector<Millis> ManualClock::requestedSleeps() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

uint32_t SeededRandom::below(uint32_t n) {
    if (n == 0) return 0;
    std::lock_guard lock(mutex_);
    // The lock serialises the shared engine, and the distribution makes every value in [0, n)
    // equally likely; below(6) answers 0 to 5.
    return static_cast<uint32_t>(std::uniform_int_distribution<uint64_t>(0, n - 1)(engine_));
}

Random& systemRandom() {
    static SeededRandom random(std::random_device{}());
    return random;
}

}  // namespace qor
