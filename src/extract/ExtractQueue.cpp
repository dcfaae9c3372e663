/*
 * Feeds extraction requests to one TExtractThread at a time: add queues a request and startThread
 * gives the first waiting one to a new thread. requestDone takes back each finished request and
 * passes on the next, and threadEnded drops the thread and starts another if work waits.
 * pendingRelease_ holds callbacks until no request of their job is held, rechecked by
 * checkReleased after each change.
 */
#include "extract/ExtractQueue.h"


namespace qor {

TExtractQueue::TExtractQueue(Dispatcher& dispatcher, Clock& clock, std::shared_ptr<TArticleCache> cache)
    : dispatcher_(dispatcher), clock_(clock), cache_(cache ? std::move(cache) : std::make_shared<TArticleCache>()) {}

TExtractQueue::~TExtractQueue() { shutdown(); }

void TExtractQueue::setActive(bool active) {
    // Switching off only blocks new threads; a running thread finishes its request and requestDone
    // then terminates it.
    if (active == active_) return;
    active_ = active;
    if (active_) startThread();
}

void TExtractQueue::add(ExtractRequestPtr request) {
    if (!request) return;
    // owner defaults to job, so the request still counts as held for its job after a cancel clears
    // job.
    if (!request->owner) request->owner = request->job;
    if (shuttingDown_) {
        request->detach();
        return;
    }
    pending_.push_back(std::move(request));
    countChanged();
    startThread();
}

void TExtractQueue::startThread() {
    if (!active_ || shuttingDown_ || thread_ || pending_.empty()) return;
    ExtractRequestPtr first = std::move(pending_.front());
    pending_.pop_front();
    TExtractThread::Handlers h;
    h.onRequestDone = [this](TExtractThread& t, ExtractRequestPtr finished, bool terminated, ExtractRequestPtr& next) {
        requestDone(t, std::move(finished), terminated, next);
    };
    h.onFileReady = [this](TExtractThread&, const std::string& path) {
        if (onAttReady) onAttReady(*this, path);
    };
    h.onEnded = [this](TExtractThread& t) { threadEnded(t); };
    thread_ = std::make_unique<TExtractThread>(dispatcher_, clock_, cache_, std::move(first), std::move(h));
    thread_->start();
}

void TExtractQueue::requestDone(TExtractThread& thread, ExtractRequestPtr finished, bool terminated,
                                ExtractRequestPtr& next) {
    // The thread gets its next request (or is told to end) also when the
    // job's handler fails.
    struct Feed {
        TExtractQueue& q;
        TExtractThread& t;
        bool terminated;
        ExtractRequestPtr& next;
        // Runs after onFinished even when it throws: the thread gets the next request only if the
        // queue is active, not shutting down, the thread was not told to end and is still the
        // current one; otherwise it is terminated and next stays empty.
        ~Feed() {
            if (q.active_ && !q.shuttingDown_ && !terminated && &t == q.thread_.get() && !q.pending_.empty()) {
                next = std::move(q.pending_.front());
                q.pending_.pop_front();
            } else {
                t.terminate();
            }
            q.checkReleased(next.get());  // next is held, though not yet in the thread
        }
    } feed{*this, thread, terminated, next};
    {
        // The finished request is freed when this block ends, before Feed takes the next one and
        // checks releases.
        ExtractRequestPtr done = std::move(finished);
        if (done->onFinished) done->onFinished(*done);
    }
    countChanged();
}

void TExtractQueue::threadEnded(TExtractThread& thread) {
    // A notice from a thread no longer current is ignored.
    if (&thread != thread_.get()) return;
    thread.join();
    const bool failed = thread.threadFailed();
    const std::string error = failed ? thread.threadError() : std::string();
    // Reset before onError and startThread, so a new thread can start for waiting requests.
    thread_.reset();
    checkReleased();
    if (failed && onError) onError(*this, error);
    startThread();
}

void TExtractQueue::cancelJob(const TWorkOwner* job) {
    if (!job) return;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if ((*it)->job != job) {
            ++it;
            continue;
        }
        (*it)->detach();
        it = pending_.erase(it);
    }
    if (thread_) {
        TExtractRequest* r = thread_->request();
        if (r && r->job == job) {
            // Terminating first means requestDone gives this thread no further request; the
            // detached request comes back failed without reaching the job.
            thread_->terminate();
            thread_->cancelCurrent();
        }
    }
    countChanged();
    // A cancelled current request still holds its owner until handed back, so waiters of the job
    // keep waiting.
    checkReleased();
}

bool TExtractQueue::hasJob(const TWorkOwner* job) const { return job && countForJob(job) > 0; }

int TExtractQueue::countForJob(const TWorkOwner* job) const {
    if (!job) return 0;
    int n = 0;
    for (const auto& r : pending_)
        if (r->job == job) ++n;
    if (thread_)
        if (const TExtractRequest* r = thread_->request(); r && r->job == job) ++n;
    return n;
}

int TExtractQueue::requestCount() const {
    int n = static_cast<int>(pending_.size());
    if (thread_)
        if (const TExtractRequest* r = thread_->request(); r && r->job) ++n;
    return n;
}

void TExtractQueue::countChanged() {
    if (onRequestCountChanged) onRequestCountChanged(*this, requestCount());
}

bool TExtractQueue::holdsJob(const TWorkOwner* job) const {
    for (const auto& r : pending_)
        if (r->owner == job) return true;
    if (thread_)
        if (const TExtractRequest* r = thread_->request(); r && r->owner == job) return true;
    return false;
}

void TExtractQueue::whenJobReleased(const TWorkOwner* job, std::function<void()> fn) {
    if (shuttingDown_ || !holdsJob(job)) {
        fn();
        return;
    }
    pendingRelease_.add(job, std::move(fn));
}

void TExtractQueue::checkReleased(const TExtractRequest* alsoHeld) {
    pendingRelease_.check(
        [&](const TWorkOwner* job) { return holdsJob(job) || (alsoHeld && alsoHeld->owner == job); });
}

void TExtractQueue::shutdown() {
    if (shuttingDown_) return;
    shuttingDown_ = true;
    for (auto& r : pending_) r->detach();
    pending_.clear();
    if (thread_) {
        thread_->shutdown();
        thread_->join();
        thread_.reset();  // with it any request it could not hand back
    }
    // Nothing is held any more: every deferred release may run now.
    pendingRelease_.releaseAll();
}

}  // namespace qor
