#pragma once
// Frees jobs that left their queue, but only once nothing still holds work
// of theirs: a request a worker is still carrying out (the pool), an
// extraction still running. Every holder is asked; the job is freed when
// the last one has handed everything back, and always on a later turn of
// the main loop, never inside a call into the job itself (a job that ends
// and is refused by the finished queue is still inside its own setState).

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace qor {

class Dispatcher;
class TBaseJob;
class TExtractQueue;
class TUsenetServers;

class TJobReleaser {
public:
    // Withdraws the job's work from the holder: no handler of the job may
    // run afterwards.
    using Withdraw = std::function<void(const TBaseJob*)>;
    // Runs the callback once the holder holds nothing of the job (at once
    // when it holds nothing now).
    using WhenReleased = std::function<void(const TBaseJob*, std::function<void()>)>;

    explicit TJobReleaser(Dispatcher& dispatcher);
    ~TJobReleaser();
    TJobReleaser(const TJobReleaser&) = delete;
    TJobReleaser& operator=(const TJobReleaser&) = delete;

    void addHolder(Withdraw withdraw, WhenReleased whenReleased);
    // The server pool as a holder (cancelJob, whenJobReleased).
    void addPool(TUsenetServers& pool);
    // The extraction queue as a holder: a job that leaves its queue is freed
    // only after its extraction came back. The queue must outlive the job
    // queues that use the releaser.
    void addExtractQueue(TExtractQueue& queue);

    // Withdraws the job's work from every holder.
    void withdraw(const TBaseJob& job);
    // Takes the job and frees it once every holder has released it. Its
    // notifications are disconnected at once.
    void release(std::unique_ptr<TBaseJob> job);
    // Jobs taken but not freed yet.
    size_t pendingCount() const { return *pending_; }

private:
    struct Holder {
        Withdraw withdraw;
        WhenReleased whenReleased;
    };
    Dispatcher& dispatcher_;
    std::vector<Holder> holders_;
    // Shared with the callbacks still out, which may outlive the releaser.
    std::shared_ptr<size_t> pending_;
};

}  // namespace qor
