#pragma once
// The program's one extraction queue: requests wait first in first out,
// and at most one extraction thread works through them. Everything here
// runs on the main thread; the thread reaches it only through synchronous
// dispatcher calls, and a finished request is reported and freed inside
// such a call. A request whose job was cancelled (while it waited or ran)
// is freed without its job hearing of it.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cache/ArticleCache.h"
#include "common/Clock.h"
#include "common/Dispatcher.h"
#include "common/ReleaseWaiters.h"
#include "extract/ExtractRequest.h"
#include "extract/ExtractThread.h"

namespace qor {

class TWorkOwner;

class TExtractQueue {
public:
    // cache: the article cache whose files the jobs use and the requests
    // delete (one of its own when none is given).
    explicit TExtractQueue(Dispatcher& dispatcher, Clock& clock = systemClock(),
                           std::shared_ptr<TArticleCache> cache = nullptr);
    // Stops the thread (its extraction ends at the next check) and frees
    // every request without reporting it.
    ~TExtractQueue();
    TExtractQueue(const TExtractQueue&) = delete;
    TExtractQueue& operator=(const TExtractQueue&) = delete;

    // False after construction: requests wait until the queue is switched on.
    bool active() const { return active_; }
    void setActive(bool active);

    // Takes the request; a thread starts when none runs.
    void add(ExtractRequestPtr request);
    // Waiting requests of the job are detached and freed; a current one is
    // detached and its extraction stopped, and the thread ends after it.
    void cancelJob(const TWorkOwner* job);
    bool hasJob(const TWorkOwner* job) const;
    int countForJob(const TWorkOwner* job) const;
    // Waiting requests, plus one for a current request that still has a job.
    int requestCount() const;
    size_t waitingCount() const { return pending_.size(); }
    bool threadRunning() const { return thread_ != nullptr; }

    // Whether a request the job made is still here (waiting, or in the
    // thread, also after a cancel: its hand-back is still to come).
    bool holdsJob(const TWorkOwner* job) const;
    // Runs fn once the queue holds nothing of the job (at once when it holds
    // nothing now).
    void whenJobReleased(const TWorkOwner* job, std::function<void()> fn);
    // Stops the thread and waits for it; requests are freed unreported.
    void shutdown();

    const std::shared_ptr<TArticleCache>& articleCache() const { return cache_; }
    // The main thread's dispatcher, for jobs with threads of their own.
    Dispatcher& dispatcher() const { return dispatcher_; }

    std::function<void(TExtractQueue&, const std::string&)> onAttReady;  // a file was written
    std::function<void(TExtractQueue&, const std::string&)> onError;     // the thread itself failed
    std::function<void(TExtractQueue&, int)> onRequestCountChanged;

private:
    void startThread();
    void requestDone(TExtractThread& thread, ExtractRequestPtr finished, bool terminated, ExtractRequestPtr& next);
    void threadEnded(TExtractThread& thread);
    void countChanged();
    void checkReleased(const TExtractRequest* alsoHeld = nullptr);

    Dispatcher& dispatcher_;
    Clock& clock_;
    std::shared_ptr<TArticleCache> cache_;
    bool active_ = false;
    bool shuttingDown_ = false;
    std::deque<ExtractRequestPtr> pending_;
    std::unique_ptr<TExtractThread> thread_;
    TReleaseWaiters<TWorkOwner> pendingRelease_;
};

}  // namespace qor
