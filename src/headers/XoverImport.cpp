#include "headers/XoverImport.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>

#include "common/Dispatcher.h"
#include "headers/LockBatches.h"
#include "headers/NGHeaders.h"

namespace qor {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One hold of the database lock files at most this many lines or lasts
// about this long, whichever comes first; readers wait at most one batch.
// The time decides: a pause between batches lasts milliseconds on a busy
// machine, so batches of a few thousand lines spent much of the filing's
// time pausing (bench_group_headers); per-line locking gains nothing.
constexpr size_t kFilingBatchLines = 100000;
constexpr auto kFilingBatchTime = std::chrono::milliseconds(20);
// The same for pruning: files removed per hold.
constexpr size_t kPruneBatchFiles = 500;
constexpr auto kPruneBatchTime = std::chrono::milliseconds(20);
// The time is read only every few steps: reading it costs more than a step.
constexpr size_t kTimeCheckEvery = 32;

constexpr int64_t kCursorAboveAll = int64_t{1} << 31;

}  // namespace

// --- filing ------------------------------------------------------------------

TAddXOVERThread::TAddXOVERThread(TNGHeaders& db, Dispatcher& dispatcher, std::vector<std::string> lines)
    : db_(db),
      dispatcher_(dispatcher),
      lines_(std::move(lines)),
      lineCount_(lines_.size()),
      batchLines_(kFilingBatchLines),
      batchTime_(kFilingBatchTime) {}

TAddXOVERThread::~TAddXOVERThread() { stop(); }

void TAddXOVERThread::start() { thread_ = std::thread([this] { run(); }); }

void TAddXOVERThread::stop() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

void TAddXOVERThread::run() {
    runRecordingFailure(failed_, errorText_, [&] {
        size_t i = 0;
        for (bool firstBatch = true; i < lines_.size() && !stop_.load(std::memory_order_relaxed); firstBatch = false) {
            if (!firstBatch) letWaitersIn();
            std::lock_guard<std::recursive_mutex> hold(db_.lock());
            const auto until = SteadyClock::now() + batchTime_;
            for (size_t n = 1; i < lines_.size(); ++n) {
                if (db_.addOverviewLine(lines_[i++])) ++linesFiled_;
                if (stop_.load(std::memory_order_relaxed) || n >= batchLines_) break;
                if (n % kTimeCheckEvery == 0 && SteadyClock::now() >= until) break;
            }
        }
    });
    // The lines are not needed any more; a big list frees its memory now.
    std::vector<std::string>().swap(lines_);
    postThreadEnd(dispatcher_, *this, detached_);
}

// --- pruning -----------------------------------------------------------------

TDeleteOutsideThread::TDeleteOutsideThread(TNGHeaders& db, Dispatcher& dispatcher, int64_t low, int64_t high,
                                           Clock& clock)
    : db_(db), dispatcher_(dispatcher), low_(low), high_(high), clock_(clock) {}

TDeleteOutsideThread::~TDeleteOutsideThread() { stop(); }

void TDeleteOutsideThread::start() { thread_ = std::thread([this] { run(); }); }

void TDeleteOutsideThread::stop() {
    detached_->store(true);
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void TDeleteOutsideThread::run() {
    const bool work = !stop_.load() && high_ >= low_;
    runRecordingFailure(failed_, errorText_, [&] {
        if (work) {
            SteadyTime lastReport = clock_.now();
            int64_t lowest = 0, highest = 0;
            db_.getMinMax(lowest, highest);
            auto outside = [this](int64_t n) { return n < low_ || n > high_; };
            int64_t cursor = kCursorAboveAll;
            bool walked = false;
            for (bool firstBatch = true; !walked && !stop_.load(std::memory_order_relaxed); firstBatch = false) {
                if (!firstBatch) letWaitersIn();
                std::lock_guard<std::recursive_mutex> hold(db_.lock());
                const auto until = SteadyClock::now() + kPruneBatchTime;
                for (size_t n = 1;; ++n) {
                    TMH_Files::TItem it;
                    if (!db_.previousFile(cursor, it)) {
                        walked = true;
                        break;
                    }
                    cursor = it.fid;
                    if (outside(it.lowestArticle) || outside(it.highestArticle)) {
                        db_.deleteFile(it.fid);
                        removed_.fetch_add(1, std::memory_order_relaxed);
                    }
                    const SteadyTime now = clock_.now();
                    if (now - lastReport >= std::chrono::seconds(1)) {
                        lastReport = now;
                        dispatcher_.post([this, detached = detached_, count = removed_.load()] {
                            if (detached->load() || !onProgress) return;
                            onProgress(*this, count);
                        });
                    }
                    if (stop_.load(std::memory_order_relaxed) || n == kPruneBatchFiles) break;
                    if (n % kTimeCheckEvery == 0 && SteadyClock::now() >= until) break;
                }
            }
            if (!stop_.load()) {
                // What is left lies in [low, high]; so does what the server still holds.
                if (lowest != 0 || highest != 0) {
                    if (highest < low_ || lowest > high_)
                        lowest = highest = 0;
                    else {
                        lowest = std::max(lowest, low_);
                        highest = std::min(highest, high_);
                    }
                }
                db_.setMinMax(lowest, highest);
            }
        }
        if (work) db_.flush();
    });
    postThreadEnd(dispatcher_, *this, detached_);
}

}  // namespace qor
