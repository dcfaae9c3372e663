#include "jobs/JobReleaser.h"

#include "common/Dispatcher.h"
#include "extract/ExtractQueue.h"
#include "jobs/BaseJob.h"
#include "servers/UsenetServer.h"

namespace qor {
namespace {

// One released job and the holders that still hold some of its work.
struct Pending {
    Pending(std::unique_ptr<TBaseJob> j, size_t n, std::shared_ptr<size_t> c)
        : job(std::move(j)), holdersLeft(n), counter(std::move(c)) {
        ++*counter;
    }
    ~Pending() { --*counter; }
    std::unique_ptr<TBaseJob> job;
    size_t holdersLeft;
    std::shared_ptr<size_t> counter;
};

}  // namespace

TJobReleaser::TJobReleaser(Dispatcher& dispatcher)
    : dispatcher_(dispatcher), pending_(std::make_shared<size_t>(0)) {}

// Jobs still held stay with the callbacks of their holders and are freed
// with them.
TJobReleaser::~TJobReleaser() = default;

void TJobReleaser::addHolder(Withdraw withdraw, WhenReleased whenReleased) {
    holders_.push_back(Holder{std::move(withdraw), std::move(whenReleased)});
}

void TJobReleaser::addPool(TUsenetServers& pool) {
    addHolder([&pool](const TBaseJob* job) { pool.cancelJob(job); },
              [&pool](const TBaseJob* job, std::function<void()> fn) { pool.whenJobReleased(job, std::move(fn)); });
}

void TJobReleaser::addExtractQueue(TExtractQueue& queue) {
    addHolder([&queue](const TBaseJob* job) { queue.cancelJob(job); },
              [&queue](const TBaseJob* job, std::function<void()> fn) { queue.whenJobReleased(job, std::move(fn)); });
}

void TJobReleaser::withdraw(const TBaseJob& job) {
    for (const Holder& h : holders_)
        if (h.withdraw) h.withdraw(&job);
}

void TJobReleaser::release(std::unique_ptr<TBaseJob> job) {
    if (!job) return;
    job->onStatusChanged = nullptr;
    job->onProgressChanged = nullptr;
    job->onFileCountChanged = nullptr;
    const TBaseJob* raw = job.get();
    auto entry = std::make_shared<Pending>(std::move(job), holders_.size() + 1, pending_);
    Dispatcher* dispatcher = &dispatcher_;
    // The last holder to let go queues the free for the main loop; a closed
    // dispatcher drops the call, which frees the job there and then.
    auto letGo = [entry, dispatcher]() mutable {
        if (--entry->holdersLeft == 0) dispatcher->post([entry] { entry->job.reset(); });
    };
    for (const Holder& h : holders_) h.whenReleased(raw, letGo);
    letGo();  // the releaser's own share: nothing is freed inside this call
}

}  // namespace qor
