#pragma once
// The server pool: one TUsenetServer per configured server, each with a
// waiting list of requests in priority order and up to MaxConnections
// workers. Everything here runs on the main thread; workers reach it only
// through synchronous dispatcher calls.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/ArticleCache.h"
#include "common/Clock.h"
#include "common/Dispatcher.h"
#include "common/ReleaseWaiters.h"
#include "servers/NNTPThread.h"
#include "servers/ServerDefs.h"
#include "servers/ServerRequest.h"

namespace qor {

class TUsenetServers;

struct TTrafficFigures {
    double totalReceived = 0;
    double totalSent = 0;
    double receiveRate = 0;  // bytes per second since the last poll
    double sendRate = 0;
};

class TUsenetServer {
public:
    TUsenetServer(TUsenetServers& owner, const std::string& name);
    ~TUsenetServer();

    const TServerDef& def() const { return def_; }
    const std::string& name() const { return def_.name; }
    bool active() const { return active_; }
    bool suspended() const { return suspended_; }
    void setActive(bool active);
    void setSuspended(bool suspended);

    size_t waitingCount() const { return waiting_.size(); }
    int busy() const { return busy_; }
    size_t workerCount() const { return workers_.size(); }
    const TNNTPThread& worker(size_t i) const { return *workers_.at(i); }

private:
    friend class TUsenetServers;
    void addRequest(RequestPtr request);
    void dispatch();
    void startWorker();
    void requestDone(TNNTPThread& worker, RequestPtr finished, bool terminated, RequestPtr& next);
    // Hands a worker waiting requests to ask for ahead, from the front of
    // the list, while more wait than new workers could start with.
    void takeAhead(TNNTPThread& worker, size_t count, std::vector<RequestPtr>& taken);
    // A worker that stops gives back the requests it took ahead: they wait
    // again before the others of their priority; detached ones are freed.
    void requeueAhead(TNNTPThread& worker);
    void workerEnded(TNNTPThread& worker);
    int indexOf(const TNNTPThread& worker) const;
    void collectTraffic(TNNTPThread& worker);
    void terminateWorkers();

    TUsenetServers& owner_;
    TServerDef def_;
    bool active_ = false;
    bool suspended_ = false;
    std::vector<std::unique_ptr<TNNTPThread>> workers_;
    std::vector<RequestPtr> waiting_;
    int busy_ = 0;
    int reserved_ = 0;
    double intervalReceived_ = 0, intervalSent_ = 0;
    double totalReceived_ = 0, totalSent_ = 0;
};

class TUsenetServers {
public:
    TUsenetServers(Dispatcher& dispatcher, Clock& clock = systemClock(), Random& random = systemRandom());
    // Stops every worker; none waits on the main loop any more.
    ~TUsenetServers();

    TUsenetServer* findServer(const std::string& name);
    TUsenetServer& serverByName(const std::string& name);
    TUsenetServer& addServer(const std::string& name);
    // A changed definition: copied in, the server's workers end after their request.
    void applyDef(TUsenetServer& server, const TServerDef& def);
    std::vector<std::string> getServerNames(bool onlySearchServers, bool onlyXpatServers) const;
    bool supportsXPAT(const std::string& name);
    size_t serverCount() const { return servers_.size(); }
    TUsenetServer& server(size_t i) { return *servers_.at(i); }

    // Takes the request; throws EQorError "Server %s does not exist" (and
    // leaves the request with the caller) for an unknown name.
    void addRequest(const std::string& serverName, RequestPtr& request);
    // Withdraws the job's waiting requests and cancels its running ones.
    void cancelJob(const TWorkOwner* job);
    // Withdraws the job's waiting download-part requests of one file;
    // answers how many went (their handlers never run).
    size_t cancelDownloadFile(const TWorkOwner* job, int32_t fileIndex);
    size_t waitingCount() const;
    int busyCount() const;
    // Whether the pool still holds a request of this job (waiting, or in a
    // worker: its hand-back is still to come, also after a cancel).
    bool jobHasRequests(const TWorkOwner* job) const;
    // Runs fn (on the main thread) once the pool holds no request of the job
    // any more: at once when it holds none. Lets a queue free a cancelled job
    // only after every request it owned has come back.
    void whenJobReleased(const TWorkOwner* job, std::function<void()> fn);

    bool active() const { return active_; }
    void setActive(bool active);
    bool suspended() const { return suspended_; }
    void setSuspended(bool suspended);

    TTrafficFigures pollTraffic();
    TTrafficFigures serverTraffic(const std::string& name);

    // Stops all workers (after cancelling their requests) and waits for them.
    void shutdown();

    // The size limit of an article whose size is not listed; one with a
    // listed size may be three times that and 1 MiB more. Past it the
    // article is refused as damaged.
    static constexpr int64_t kDefaultMaxArticleBytes = int64_t{128} << 20;
    void setMaxArticleBytes(int64_t bytes);
    int64_t maxArticleBytes() const { return maxArticleBytes_; }
    // Where the workers store articles and claim the files they write; one
    // of the pool's own until the owner of the engine gives the shared one.
    // Set before the first request.
    void setArticleCache(std::shared_ptr<TArticleCache> cache) { cache_ = std::move(cache); }
    const std::shared_ptr<TArticleCache>& articleCache() const { return cache_; }

    std::function<void(const std::string&)> onServerAdded;
    std::function<void()> onRequestCountChanged;
    std::function<void(const std::string&, int)> onThreadAdded;
    std::function<void(const std::string&, int, bool, const std::string&)> onThreadRemoved;
    std::function<void(const std::string&, int, const std::string&)> onThreadConnectInfo;
    // server, worker, text: for the user to see on every connect it applies to
    std::function<void(const std::string&, int, const std::string&)> onThreadWarning;
    std::function<void(const std::string&, int, const std::string&, const std::string&)> onThreadTrafficInfo;
    std::function<void(const std::string&, int, const std::string&, int)> onThreadTrafficProgress;

private:
    friend class TUsenetServer;
    void requestCountChanged() {
        if (onRequestCountChanged) onRequestCountChanged();
    }
    double secondsSince(double lastPoll) const;
    void checkReleased(const TRequest* alsoHeld = nullptr);

    Dispatcher& dispatcher_;
    Clock& clock_;
    Random& random_;
    std::vector<std::unique_ptr<TUsenetServer>> servers_;
    double lastPoll_;
    bool active_ = false;
    bool suspended_ = false;
    bool shuttingDown_ = false;
    int64_t maxArticleBytes_ = kDefaultMaxArticleBytes;
    std::shared_ptr<TArticleCache> cache_ = std::make_shared<TArticleCache>();
    TReleaseWaiters<TWorkOwner> pendingRelease_;
};

}  // namespace qor
