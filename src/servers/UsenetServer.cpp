/*
 * Runs the server pool: each TUsenetServer keeps its waiting requests sorted by priority and
 * starts NNTP worker threads up to its connection limit, while TUsenetServers routes requests by
 * server name, cancels jobs, sums traffic and shuts everything down. A request goes from
 * addRequest into waiting_, and dispatch hands it to a new worker through startWorker. When a
 * worker finishes one, requestDone gives it the next from its take-ahead list or from the front of
 * waiting_, or else ends it, and workerEnded then removes the worker and dispatches again. After
 * each hand-over the pool's release waiters are checked, because they depend on where every
 * request of a job sits.
 */
#include "servers/UsenetServer.h"

#include <algorithm>
#include <cmath>

#include "common/Errors.h"
#include "common/StrTools.h"

namespace qor {

TUsenetServer::TUsenetServer(TUsenetServers& owner, const std::string& name) : owner_(owner) { def_.name = name; }

TUsenetServer::~TUsenetServer() = default;

int TUsenetServer::indexOf(const TNNTPThread& worker) const {
    for (size_t i = 0; i < workers_.size(); ++i)
        if (workers_[i].get() == &worker) return static_cast<int>(i);
    return -1;
}

// The request goes after every waiting one with an equal or lower priority value, so lower values
// are served first and equal ones in arrival order: [1,1,3] plus a new 1 gives [1,1,new 1,3].
void TUsenetServer::addRequest(RequestPtr request) {
    auto pos = std::find_if(waiting_.begin(), waiting_.end(),
                            [&](const RequestPtr& r) { return r->priority > request->priority; });
    waiting_.insert(pos, std::move(request));
    owner_.requestCountChanged();
    dispatch();
}

// Requests that workers inside requestDone have reserved are not counted as waiting, so no new
// connection starts for them. With 5 waiting, 1 reserved, a limit of 4 and 2 workers, min(4, 2)
// starts two workers.
void TUsenetServer::dispatch() {
    if (!active_ || owner_.shuttingDown_) return;
    const int waiting = static_cast<int>(waiting_.size()) - reserved_;
    const int free = def_.maxConnections - static_cast<int>(workers_.size());
    for (int n = std::min(waiting, free); n > 0; --n) startWorker();
}

// waiting_ must not be empty; dispatch ensures this by starting at most waiting minus reserved
// workers. The handlers capture this, so a worker must not outlive its server. Each callback
// reports the worker by its current index in workers_, which shifts when an earlier worker is
// removed.
void TUsenetServer::startWorker() {
    RequestPtr first = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    TNNTPThread::Handlers h;
    h.onConnectInfo = [this](TNNTPThread& w, const std::string& text) {
        if (owner_.onThreadConnectInfo) owner_.onThreadConnectInfo(name(), indexOf(w), text);
    };
    h.onWarning = [this](TNNTPThread& w, const std::string& text) {
        if (owner_.onThreadWarning) owner_.onThreadWarning(name(), indexOf(w), text);
    };
    h.onTrafficInfo = [this](TNNTPThread& w, const std::string& a, const std::string& b) {
        if (owner_.onThreadTrafficInfo) owner_.onThreadTrafficInfo(name(), indexOf(w), a, b);
    };
    h.onTrafficProgress = [this](TNNTPThread& w, const std::string& text, int percent) {
        if (owner_.onThreadTrafficProgress) owner_.onThreadTrafficProgress(name(), indexOf(w), text, percent);
    };
    h.onRequestDone = [this](TNNTPThread& w, RequestPtr finished, bool terminated, RequestPtr& next) {
        requestDone(w, std::move(finished), terminated, next);
    };
    h.onTakeAhead = [this](TNNTPThread& w, size_t count, std::vector<RequestPtr>& taken) {
        takeAhead(w, count, taken);
    };
    h.onEnded = [this](TNNTPThread& w) { workerEnded(w); };
    workers_.push_back(std::make_unique<TNNTPThread>(owner_.dispatcher_, owner_.clock_, owner_.random_, def_,
                                                     std::move(first), std::move(h), owner_.cache_));
    TNNTPThread& worker = *workers_.back();
    worker.setMaxArticleBytes(owner_.maxArticleBytes_);
    if (owner_.onThreadAdded) owner_.onThreadAdded(name(), static_cast<int>(workers_.size()) - 1);
    ++busy_;
    owner_.requestCountChanged();
    // The pause state is set before start, so a worker created while the server is suspended
    // begins paused.
    worker.setPaused(suspended_);
    worker.start();
}

// The worker hands back its finished request and gets in next the request to run, or nothing,
// which stops it. Finally does the hand-over in its destructor, so the hand-over happens even when
// onDone throws. While onDone runs, reserved_ counts this worker as about to take a waiting
// request, so requests that onDone adds do not start an extra worker.
void TUsenetServer::requestDone(TNNTPThread& worker, RequestPtr finished, bool terminated, RequestPtr& next) {
    struct Finally {
        TUsenetServer& s;
        TNNTPThread& w;
        bool terminated;
        RequestPtr& next;
        ~Finally() {
            if (!terminated) --s.reserved_;
            if (s.active_ && !terminated && !s.owner_.shuttingDown_) {
                // A request taken ahead goes first: its article may be on its way.
                while (RequestPtr ahead = w.popAhead()) {
                    if (ahead->detached()) continue;  // its job let go; freed here
                    next = std::move(ahead);
                    // The request now sits in next, outside every list jobHasRequests looks at, so
                    // it is passed along to keep its job from counting as released.
                    s.owner_.checkReleased(next.get());
                    return;
                }
                if (!s.waiting_.empty()) {
                    next = std::move(s.waiting_.front());
                    s.waiting_.erase(s.waiting_.begin());
                    s.owner_.requestCountChanged();
                    s.owner_.checkReleased(next.get());  // next is held, though not yet in the worker
                    return;
                }
            }
            // With no next request the worker stops: its take-ahead requests go back to waiting_
            // and it leaves the busy count.
            s.requeueAhead(w);
            --s.busy_;
            w.terminate();
            s.owner_.requestCountChanged();
            s.owner_.checkReleased();
        }
    } finally{*this, worker, terminated, next};
    if (!terminated) ++reserved_;
    // The request is freed when this call ends, also when its handler throws.
    RequestPtr done = std::move(finished);
    if (done->onDone) done->onDone(*done);
}

// With 3 waiting, none reserved and 2 free slots, one request is taken, and then 2 ≤ 2 stops the
// loop. Taking also stops at a front request with no pipelined article.
void TUsenetServer::takeAhead(TNNTPThread& worker, size_t count, std::vector<RequestPtr>& taken) {
    if (!active_ || suspended_ || owner_.shuttingDown_ || worker.terminated()) return;
    const size_t before = taken.size();
    while (taken.size() - before < count && !waiting_.empty()) {
        // Requests a new worker would start with stay for it.
        const int free = def_.maxConnections - static_cast<int>(workers_.size());
        if (static_cast<int>(waiting_.size()) - reserved_ <= std::max(free, 0)) break;
        // Only from the front: the list's order is the order of service.
        if (waiting_.front()->pipelinedArticle().empty()) break;
        taken.push_back(std::move(waiting_.front()));
        waiting_.erase(waiting_.begin());
    }
    if (taken.size() != before) owner_.requestCountChanged();
}

void TUsenetServer::requeueAhead(TNNTPThread& worker) {
    std::vector<RequestPtr> back = worker.takeAllAhead();
    bool requeued = false;
    // Walking backwards and inserting each request before the first waiting one of equal or higher
    // value keeps the returned requests in their order, ahead of the others of their priority: [A,
    // B] at priority 2 become A, B, followed by the older priority-2 requests.
    for (auto it = back.rbegin(); it != back.rend(); ++it) {
        RequestPtr& r = *it;
        if (r->detached()) continue;
        auto pos = std::find_if(waiting_.begin(), waiting_.end(),
                                [&](const RequestPtr& w) { return w->priority >= r->priority; });
        waiting_.insert(pos, std::move(r));
        requeued = true;
    }
    back.clear();  // the detached ones
    if (requeued) owner_.requestCountChanged();
}

// The worker's traffic since it was last taken is added to both the interval counters and the
// total counters.
void TUsenetServer::collectTraffic(TNNTPThread& worker) {
    double r = 0, s = 0;
    worker.takeTraffic(r, s);
    intervalReceived_ += r;
    totalReceived_ += r;
    intervalSent_ += s;
    totalSent_ += s;
}

// A worker not in the list is ignored. Traffic is collected and the thread joined before the
// erase, and the failure state is copied out first because the erase destroys the worker.
void TUsenetServer::workerEnded(TNNTPThread& worker) {
    const int index = indexOf(worker);
    if (index < 0) return;
    collectTraffic(worker);
    worker.join();
    requeueAhead(worker);  // a thread that failed never handed them back
    const bool failed = worker.threadFailed();
    const std::string error = failed ? worker.threadError() : std::string();
    workers_.erase(workers_.begin() + index);  // frees the worker
    if (owner_.onThreadRemoved) owner_.onThreadRemoved(name(), index, failed, error);
    dispatch();
}

void TUsenetServer::terminateWorkers() {
    for (auto& w : workers_) w->terminate();
}

// Activating also lifts a suspension, even when the server is already active.
void TUsenetServer::setActive(bool active) {
    if (active) setSuspended(false);
    if (active == active_) return;
    active_ = active;
    dispatch();
}

// Only running workers are paused here; new ones take suspended_ in startWorker.
void TUsenetServer::setSuspended(bool suspended) {
    if (suspended == suspended_) return;
    suspended_ = suspended;
    for (auto it = workers_.rbegin(); it != workers_.rend(); ++it) (*it)->setPaused(suspended);
}

TUsenetServers::TUsenetServers(Dispatcher& dispatcher, Clock& clock, Random& random)
    : dispatcher_(dispatcher), clock_(clock), random_(random), lastPoll_(0) {
    lastPoll_ = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

TUsenetServers::~TUsenetServers() { shutdown(); }

TUsenetServer* TUsenetServers::findServer(const std::string& name) {
    for (auto& s : servers_)
        if (iequals(s->name(), name)) return s.get();
    return nullptr;
}

TUsenetServer& TUsenetServers::serverByName(const std::string& name) {
    TUsenetServer* s = findServer(name);
    if (!s) throw EQorError("Server " + name + " does not exist");
    return *s;
}

// A new server takes the pool's current suspended and active states. A name already present, in
// any case, returns that server with no change and no event.
TUsenetServer& TUsenetServers::addServer(const std::string& name) {
    if (TUsenetServer* s = findServer(name)) return *s;
    servers_.push_back(std::make_unique<TUsenetServer>(*this, name));
    TUsenetServer& s = *servers_.back();
    s.setSuspended(suspended_);
    s.setActive(active_);
    if (onServerAdded) onServerAdded(name);
    return s;
}

// The server keeps its own name whatever def holds, because findServer looks servers up by that
// name.
void TUsenetServers::applyDef(TUsenetServer& server, const TServerDef& def) {
    const std::string name = server.def_.name;
    server.def_.assign(def);
    server.def_.name = name;
    server.terminateWorkers();
    server.dispatch();
}

std::vector<std::string> TUsenetServers::getServerNames(bool onlySearchServers, bool onlyXpatServers) const {
    std::vector<std::string> names;
    for (const auto& s : servers_) {
        if (onlySearchServers && !s->def().isSearchServer) continue;
        if (onlyXpatServers && !s->def().xpatSupported) continue;
        names.push_back(s->name());
    }
    return names;
}

bool TUsenetServers::supportsXPAT(const std::string& name) {
    TUsenetServer* s = findServer(name);
    return s && s->def().xpatSupported;
}

// The owner falls back to the job, so jobHasRequests, which matches on owner, finds the request.
void TUsenetServers::addRequest(const std::string& serverName, RequestPtr& request) {
    TUsenetServer& s = serverByName(serverName);
    if (!request->owner) request->owner = request->job;
    s.addRequest(std::move(request));
}

// Waiting requests of the job are detached and dropped. A running one has its worker terminated
// and cancelled, and take-ahead ones are only detached, since their workers still hold them.
// Release waiters are checked last and may run at once for a job with nothing held.
void TUsenetServers::cancelJob(const TWorkOwner* job) {
    if (!job) return;
    for (auto& s : servers_) {
        // Detach before freeing: no handler of the job may run any more.
        std::erase_if(s->waiting_, [&](RequestPtr& r) {
            if (r->job != job && r->owner != job) return false;
            r->detach();
            return true;
        });
        for (auto& w : s->workers_) {
            TRequest* r = w->request();
            if (r && (r->job == job || r->owner == job)) {
                w->terminate();
                w->cancel();
            }
            // Their replies may be on the way; the worker drops them.
            for (size_t i = 0; i < w->aheadCount(); ++i)
                if (TRequest* a = w->aheadRequest(i); a->job == job || a->owner == job) a->detach();
        }
    }
    requestCountChanged();
    checkReleased();
}

// Only waiting requests go; a part already in a worker or taken ahead goes on.
size_t TUsenetServers::cancelDownloadFile(const TWorkOwner* job, int32_t fileIndex) {
    size_t dropped = 0;
    for (auto& s : servers_)
        dropped += std::erase_if(s->waiting_, [&](RequestPtr& r) {
            auto* part = dynamic_cast<TRequest_DownloadPart*>(r.get());
            if (!part || part->job != job || part->fileIndex != fileIndex) return false;
            r->detach();
            return true;
        });
    requestCountChanged();
    return dropped;
}

size_t TUsenetServers::waitingCount() const {
    size_t n = 0;
    for (const auto& s : servers_) n += s->waiting_.size();
    return n;
}

int TUsenetServers::busyCount() const {
    int n = 0;
    for (const auto& s : servers_) n += s->busy_;
    return n;
}

// Matches on owner only. A request still counts while a worker holds it, also after cancelJob,
// until requestDone takes it back.
bool TUsenetServers::jobHasRequests(const TWorkOwner* job) const {
    for (const auto& s : servers_) {
        for (const auto& r : s->waiting_)
            if (r->owner == job) return true;
        for (const auto& w : s->workers_) {
            if (const TRequest* r = w->request(); r && r->owner == job) return true;
            for (size_t i = 0; i < w->aheadCount(); ++i)
                if (w->aheadRequest(i)->owner == job) return true;
        }
    }
    return false;
}

void TUsenetServers::whenJobReleased(const TWorkOwner* job, std::function<void()> fn) {
    if (!jobHasRequests(job)) {
        fn();
        return;
    }
    pendingRelease_.add(job, std::move(fn));
}

// alsoHeld is a request that has left the lists but is not yet in a worker; its owner still counts
// as holding a request.
void TUsenetServers::checkReleased(const TRequest* alsoHeld) {
    pendingRelease_.check(
        [&](const TWorkOwner* job) { return jobHasRequests(job) || (alsoHeld && alsoHeld->owner == job); });
}

void TUsenetServers::setActive(bool active) {
    active_ = active;
    if (active) suspended_ = false;
    for (auto& s : servers_) s->setActive(active);
}

void TUsenetServers::setMaxArticleBytes(int64_t bytes) {
    maxArticleBytes_ = bytes;
    for (auto& s : servers_)
        for (auto& w : s->workers_) w->setMaxArticleBytes(bytes);
}

void TUsenetServers::setSuspended(bool suspended) {
    suspended_ = suspended;
    for (auto& s : servers_) s->setSuspended(suspended);
}

// A clock that moved back, or less than a second passed, gives 0, and the callers then leave the
// rates at 0.
double TUsenetServers::secondsSince(double lastPoll) const {
    const double now = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
    // Whole seconds of the time of day that passed; days and milliseconds drop.
    const double secs = std::floor(now - lastPoll);
    return secs <= 0 ? 0 : std::fmod(secs, 86400.0);
}

// Each worker's traffic is collected into its server first, so the totals include running
// connections. The interval counters are then zeroed and lastPoll_ is reset, so each rate covers
// the time since the previous poll.
TTrafficFigures TUsenetServers::pollTraffic() {
    TTrafficFigures t;
    double intervalReceived = 0, intervalSent = 0;
    for (auto& s : servers_) {
        for (auto& w : s->workers_) s->collectTraffic(*w);
        t.totalReceived += s->totalReceived_;
        t.totalSent += s->totalSent_;
        intervalReceived += s->intervalReceived_;
        intervalSent += s->intervalSent_;
        s->intervalReceived_ = s->intervalSent_ = 0;
    }
    const double elapsed = secondsSince(lastPoll_);
    if (elapsed > 0) {
        t.receiveRate = intervalReceived / elapsed;
        t.sendRate = intervalSent / elapsed;
    }
    lastPoll_ = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
    return t;
}

// Worker counters are read without being taken, and lastPoll_ and the interval counters stay as
// they are, so this call does not change what pollTraffic reports.
TTrafficFigures TUsenetServers::serverTraffic(const std::string& name) {
    TTrafficFigures t;
    TUsenetServer* s = findServer(name);
    if (!s) return t;
    double intervalReceived = s->intervalReceived_, intervalSent = s->intervalSent_;
    t.totalReceived = s->totalReceived_;
    t.totalSent = s->totalSent_;
    for (auto& w : s->workers_) {
        double r = 0, x = 0;
        w->peekTraffic(r, x);
        intervalReceived += r;
        intervalSent += x;
        t.totalReceived += r;
        t.totalSent += x;
    }
    const double elapsed = secondsSince(lastPoll_);
    if (elapsed > 0) {
        t.receiveRate = intervalReceived / elapsed;
        t.sendRate = intervalSent / elapsed;
    }
    return t;
}

// The flag makes repeated calls, such as the destructor's, return at once, and it stops dispatch,
// takeAhead and requestDone from handing out more requests. Every worker is told to stop before
// any is joined, so they all wind down together. Waiting requests are detached so their handlers
// never run.
void TUsenetServers::shutdown() {
    if (shuttingDown_) return;
    shuttingDown_ = true;
    for (auto& s : servers_) {
        for (auto& r : s->waiting_) r->detach();
        s->waiting_.clear();
        for (auto& w : s->workers_) {
            w->terminate();
            w->shutdown();
        }
    }
    for (auto& s : servers_) {
        for (auto& w : s->workers_) w->join();
        s->workers_.clear();
        s->busy_ = 0;
    }
    // Nothing is held any more: every deferred release may run now.
    pendingRelease_.releaseAll();
}

}  // namespace qor
