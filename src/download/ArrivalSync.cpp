/*
 * Runs a thread that takes the records the main thread queues, waits a short pause so more can
 * gather, and syncs each file once per batch. It then posts the synced records back through the
 * dispatcher. The state lives in a shared block held by the thread and by each posted callback, so
 * a callback that runs after stop() finds owner cleared and does nothing. flush does the same work
 * on the caller's thread once any batch in flight has come back. The destructor calls stop() so
 * the thread ends before the members go away.
 */
#include "download/ArrivalSync.h"

#include <algorithm>
#include <chrono>

#include "articles/YEncArrival.h"
#include "common/Dispatcher.h"

namespace qor {

namespace {
// Pieces collect this long between syncs: one sync per file covers many
// pieces, and the remember list is not rewritten for every article.
constexpr auto kBatchPause = std::chrono::milliseconds(250);
}  // namespace

// What the thread and the main thread share; handed-back batches find the
// sync gone once stop() cleared owner.
struct TArrivalSync::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<TArrivalRecord> pending;
    std::vector<TArrivalRecord> ready;  // synced, not handed back yet
    bool stopping = false;
    bool busy = false;  // a batch is out of pending but not handed back
    TArrivalSync* owner = nullptr;  // main thread only
};

TArrivalSync::TArrivalSync(Dispatcher& dispatcher, std::function<void(std::vector<TArrivalRecord>)> onSynced)
    : dispatcher_(dispatcher), onSynced_(std::move(onSynced)), shared_(std::make_shared<Shared>()) {
    // Set before the thread starts, so the first posted delivery can reach this object.
    shared_->owner = this;
    thread_ = std::thread([this] { run(); });
}

TArrivalSync::~TArrivalSync() { stop(); }

void TArrivalSync::add(TArrivalRecord record) {
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->pending.push_back(std::move(record));
    }
    shared_->wake.notify_all();
}

void TArrivalSync::forget(int32_t fileId) {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    // Only records still waiting are removed; a batch the thread has already taken is synced and
    // handed back anyway.
    std::erase_if(shared_->pending, [&](const TArrivalRecord& r) { return r.fileId == fileId; });
}

std::vector<TArrivalRecord> TArrivalSync::syncAll(std::vector<TArrivalRecord> batch) {
    std::vector<TArrivalFile*> done, failed;
    std::vector<TArrivalRecord> synced;
    for (TArrivalRecord& r : batch) {
        TArrivalFile* f = r.file.get();
        // Once a file's sync fails, every later record of it in the batch is dropped too, not
        // retried.
        if (std::find(failed.begin(), failed.end(), f) != failed.end()) continue;
        // Three records of one file cost one sync() call, and all three are returned.
        if (std::find(done.begin(), done.end(), f) == done.end()) {
            if (!f->sync()) {
                failed.push_back(f);
                continue;
            }
            done.push_back(f);
        }
        synced.push_back(std::move(r));
    }
    return synced;
}

void TArrivalSync::run() {
    const std::shared_ptr<Shared> s = shared_;
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [&] { return s->stopping || !s->pending.empty(); });
        if (s->stopping) return;
        // Records added during the pause join this batch; only stopping ends the pause early.
        s->wake.wait_for(lock, kBatchPause, [&] { return s->stopping; });
        if (s->stopping) return;
        std::vector<TArrivalRecord> batch = std::move(s->pending);
        // Leaves the moved-from vector in a known empty state before new records are added.
        s->pending.clear();
        // While busy, flush waits, so a batch in flight lands in ready before flush takes the
        // rest.
        s->busy = true;
        lock.unlock();
        std::vector<TArrivalRecord> synced = syncAll(std::move(batch));
        lock.lock();
        for (TArrivalRecord& r : synced) s->ready.push_back(std::move(r));
        s->busy = false;
        s->wake.notify_all();
        lock.unlock();
        // The callback holds the shared block, not this object, and uses the owner only while
        // stop() has not cleared it.
        dispatcher_.post([s] {
            if (s->owner) s->owner->deliver();
        });
        lock.lock();
    }
}

void TArrivalSync::deliver() {
    std::vector<TArrivalRecord> ready;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        ready = std::move(shared_->ready);
        shared_->ready.clear();
    }
    // The callback runs without the lock held, so it may call add or forget.
    if (!ready.empty()) onSynced_(std::move(ready));
}

void TArrivalSync::flush() {
    std::vector<TArrivalRecord> batch;
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        // A delivery posted later finds ready empty and does nothing.
        shared_->wake.wait(lock, [&] { return !shared_->busy; });
        batch = std::move(shared_->pending);
        shared_->pending.clear();
    }
    std::vector<TArrivalRecord> synced = syncAll(std::move(batch));
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        for (TArrivalRecord& r : synced) shared_->ready.push_back(std::move(r));
    }
    deliver();
}

void TArrivalSync::stop() {
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        // Any delivery already posted now does nothing, so records still in ready are dropped.
        shared_->owner = nullptr;
    }
    shared_->wake.notify_all();
    // If the thread is inside syncAll, join waits for that batch to finish syncing.
    if (thread_.joinable()) thread_.join();
}

}  // namespace qor
