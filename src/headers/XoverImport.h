#pragma once
// The two worker threads of a group-headers job: one files packages of
// overview lines into the group's database, one removes the files whose
// articles the server no longer holds. Each holds the database's lock for a
// batch of steps at a time, never for its whole run, so list views reading
// the same database keep moving. Their ends (and the pruning progress)
// reach the main thread through the dispatcher; after stop() nothing more
// arrives from them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"

namespace qor {

class Dispatcher;
class TNGHeaders;

class TAddXOVERThread {
public:
    TAddXOVERThread(TNGHeaders& db, Dispatcher& dispatcher, std::vector<std::string> lines);
    TAddXOVERThread(const TAddXOVERThread&) = delete;
    TAddXOVERThread& operator=(const TAddXOVERThread&) = delete;
    // Stops and joins.
    ~TAddXOVERThread();

    // On the main thread, once, after the run ended (not after stop()).
    std::function<void(TAddXOVERThread&)> onEnd;

    void start();
    // Detaches onEnd, asks the run to stop after the current line and waits for it.
    void stop();
    // The same without waiting; stop() still waits.
    void requestStop() {
        detached_->store(true);
        stop_.store(true);
    }

    // How much one hold of the database lock files at most (measurements;
    // before start()). The defaults keep a reader's wait to a few ms.
    void setBatchLimits(size_t lines, Millis time) {
        batchLines_ = lines ? lines : 1;
        batchTime_ = time;
    }

    // After the end.
    bool failed() const { return failed_; }
    const std::string& errorText() const { return errorText_; }
    size_t lineCount() const { return lineCount_; }  // lines handed in
    size_t linesFiled() const { return linesFiled_; }  // lines that named an article

private:
    void run();

    TNGHeaders& db_;
    Dispatcher& dispatcher_;
    std::vector<std::string> lines_;
    size_t lineCount_ = 0;
    size_t linesFiled_ = 0;
    size_t batchLines_;
    Millis batchTime_;
    bool failed_ = false;
    std::string errorText_;
    std::atomic<bool> stop_{false};
    std::shared_ptr<std::atomic<bool>> detached_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

class TDeleteOutsideThread {
public:
    // Keeps the files whose articles all lie in [low, high].
    TDeleteOutsideThread(TNGHeaders& db, Dispatcher& dispatcher, int64_t low, int64_t high,
                         Clock& clock = systemClock());
    TDeleteOutsideThread(const TDeleteOutsideThread&) = delete;
    TDeleteOutsideThread& operator=(const TDeleteOutsideThread&) = delete;
    ~TDeleteOutsideThread();

    // On the main thread with the files removed so far, at most once a second.
    std::function<void(TDeleteOutsideThread&, int64_t removed)> onProgress;
    // On the main thread, once, after the run ended (not after stop()).
    std::function<void(TDeleteOutsideThread&)> onEnd;

    void start();
    // Detaches both handlers, asks the run to stop after the current file and
    // waits for it. The database is flushed also after a stop.
    void stop();

    bool failed() const { return failed_; }
    const std::string& errorText() const { return errorText_; }
    int64_t removed() const { return removed_; }

private:
    void run();

    TNGHeaders& db_;
    Dispatcher& dispatcher_;
    int64_t low_;
    int64_t high_;
    Clock& clock_;
    std::atomic<int64_t> removed_{0};
    bool failed_ = false;
    std::string errorText_;
    std::atomic<bool> stop_{false};
    std::shared_ptr<std::atomic<bool>> detached_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

}  // namespace qor
