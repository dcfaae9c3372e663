#pragma once
// Time, interruptible sleeping and randomness come through these small
// interfaces so that tests can drive them without real waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

namespace qor {

using Millis = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// A flag that wakes every wait which watches it. Used for cancelling a
// request, shutting down a pool, stopping an extraction.
class CancelSignal {
public:
    void set();
    void reset();
    bool isSet() const { return flag_.load(std::memory_order_acquire); }
    // Waits up to d on the real clock; true when set.
    bool waitFor(Millis d) const;

    // Lets a wait on another condition be woken by set(). Answers a token
    // for removeWaker.
    int addWaker(std::function<void()> wake) const;
    void removeWaker(int token) const;

private:
    std::atomic<bool> flag_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    mutable std::vector<std::pair<int, std::function<void()>>> wakers_;
    mutable int nextToken_ = 1;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time for timeouts and throttling.
    virtual SteadyTime now() const = 0;
    // Wall-clock time as a date-time value (days since 1899-12-30, UTC).
    virtual double utcNow() const = 0;
    // Local time as a date-time value.
    virtual double localNow() const = 0;
    // Sleeps d; answers false at once when cancel is (or becomes) set.
    virtual bool sleepFor(Millis d, const CancelSignal* cancel) = 0;
};

class SystemClock : public Clock {
public:
    SteadyTime now() const override;
    double utcNow() const override;
    double localNow() const override;
    bool sleepFor(Millis d, const CancelSignal* cancel) override;
};

// The process-wide real clock.
Clock& systemClock();

// A clock that moves only when told. Sleepers block until advance() passes
// their deadline or their signal is set.
class ManualClock : public Clock {
public:
    explicit ManualClock(double utc = 46000.0);
    SteadyTime now() const override;
    double utcNow() const override;
    double localNow() const override;
    bool sleepFor(Millis d, const CancelSignal* cancel) override;

    void advance(Millis d);
    void setUtc(double utc);
    // Sleeps then pass at once, moving the clock on by their length: for
    // tests where the pauses exist but their length is not the subject.
    void setAutoAdvance(bool on);
    int sleepers() const;
    // Blocks the test until at least n threads sleep (real-time safety limit).
    bool waitForSleepers(int n, Millis limit = Millis(10000)) const;
    // Every duration asked of sleepFor so far.
    std::vector<Millis> requestedSleeps() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    SteadyTime now_;
    double utc_;
    int sleepers_ = 0;
    bool autoAdvance_ = false;
    std::vector<Millis> requested_;
};

class Random {
public:
    virtual ~Random() = default;
    // A value in [0, n); 0 when n is 0.
    virtual uint32_t below(uint32_t n) = 0;
};

class SeededRandom : public Random {
public:
    explicit SeededRandom(uint64_t seed) : engine_(seed) {}
    uint32_t below(uint32_t n) override;

private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

// The process-wide generator, seeded from the system.
Random& systemRandom();

}  // namespace qor
