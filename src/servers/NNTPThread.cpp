/*
 * Runs one worker thread that performs requests over a single NNTP connection. run alternates
 * performRequest and handBack; handBack asks the main thread, through the dispatcher, for the next
 * request, and the loop ends when none is given or the call fails. Reports reach the handlers
 * either through syncCall, which throws EAbort when the dispatcher call fails, or through posted
 * tasks that first check the alive_ token. cancel and shutdown set flags and signals that
 * checkCancel, pause and the connection's wait hook read. Requests whose article commands go out
 * ahead sit in ahead_, topped up whenever the connection reports an article sent.
 */
#include "servers/NNTPThread.h"

#include "cache/ArticleCache.h"
#include "common/Errors.h"
#include "servers/RequestContext.h"
#include "transport/NNTPConnection.h"

namespace qor {

TNNTPThread::TNNTPThread(Dispatcher& dispatcher, Clock& clock, Random& random, const TServerDef& def,
                         RequestPtr first, Handlers handlers, std::shared_ptr<TArticleCache> cache)
    : dispatcher_(dispatcher),
      clock_(clock),
      random_(random),
      def_(def),
      handlers_(std::move(handlers)),
      cache_(std::move(cache)),
      request_(std::move(first)),
      connection_(std::make_unique<TNNTPConnection>()) {
    connection_->onStatus = [this](std::string_view text) { reportStatus(std::string(text)); };
    connection_->onTraffic = [this](int64_t received, int64_t sent) {
        bytesReceived_ += received;
        bytesSent_ += sent;
    };
    // Lets a blocking wait on the connection end early once cancel or shutdown has been asked for.
    connection_->onWaiting = [this](bool& abort) { abort = cancelRequested_ || abandon_.isSet(); };
    connection_->onWarning = [this](std::string_view text) { reportWarning(std::string(text)); };
    connection_->tlsAdvice = "--tls";
    connection_->setPipelineDepth(def_.pipelineDepth);
    // Each article sent frees a pipeline slot, so the queue of requests ahead is topped up from
    // here.
    connection_->onArticleSent = [this] { fillPipeline(); };
}

// shutdown sets abandon_, which every dispatcher call here receives, before the thread is joined.
TNNTPThread::~TNNTPThread() {
    shutdown();
    join();
}

void TNNTPThread::start() { thread_ = std::thread([this] { run(); }); }

void TNNTPThread::join() {
    if (thread_.joinable()) thread_.join();
}

// The exchange means only the first cancel is logged. The signal and the notify wake a pause in
// progress and a paused checkCancel.
void TNNTPThread::cancel() {
    if (request_) request_->detach();
    if (!cancelRequested_.exchange(true)) log("-- Cancel requested");
    cancelSignal_.set();
    pauseCv_.notify_all();
}

void TNNTPThread::shutdown() {
    terminated_ = true;
    abandon_.set();
    cancel();
}

void TNNTPThread::setPaused(bool paused) {
    {
        std::lock_guard lock(pauseMutex_);
        paused_ = paused;
    }
    pauseCv_.notify_all();
}

// exchange hands over the bytes counted since the last take and restarts the counters; peekTraffic
// reads them without resetting.
void TNNTPThread::takeTraffic(double& received, double& sent) {
    received = static_cast<double>(bytesReceived_.exchange(0));
    sent = static_cast<double>(bytesSent_.exchange(0));
}

void TNNTPThread::peekTraffic(double& received, double& sent) const {
    received = static_cast<double>(bytesReceived_.load());
    sent = static_cast<double>(bytesSent_.load());
}

std::string TNNTPThread::claimedFile() const { return cache_->claimedBy(this); }

void TNNTPThread::syncCall(const std::function<void()>& fn) {
    if (!dispatcher_.callSync(fn, &abandon_)) throw EAbort();
}

void TNNTPThread::reportStatus(const std::string& text) {
    // Every request reports its connection's state; a round trip to the
    // main thread per article would bound the download by its wake-ups.
    if (!handlers_.onConnectInfo || (statusReported_ && lastStatus_ == text)) return;
    syncCall([&] { handlers_.onConnectInfo(*this, text); });
    lastStatus_ = text;
    statusReported_ = true;
}

void TNNTPThread::reportWarning(const std::string& text) {
    if (handlers_.onWarning) syncCall([&] { handlers_.onWarning(*this, text); });
}

void TNNTPThread::reportAction(const std::string& text1, const std::string& text2) {
    if (!handlers_.onTrafficInfo) return;
    // Shown, not waited for: the worker goes on with its article.
    std::weak_ptr<int> alive = alive_;
    dispatcher_.post([alive, this, text1, text2] {
        if (alive.lock()) handlers_.onTrafficInfo(*this, text1, text2);
    });
}

void TNNTPThread::reportProgress(const std::string& text, int percent) {
    if (handlers_.onTrafficProgress) syncCall([&] { handlers_.onTrafficProgress(*this, text, percent); });
}

// Two workers of any servers never write the same article file.
bool TNNTPThread::claimFile(const std::string& path) { return cache_->claim(path, this); }

void TNNTPThread::releaseClaim() { cache_->unclaim(this); }

// A paused worker blocks here until it is resumed, canceled or abandoned. Any cancel or abandon
// then ends the request with EAbort.
void TNNTPThread::checkCancel() {
    if (paused_) {
        std::unique_lock lock(pauseMutex_);
        pauseCv_.wait(lock, [&] { return !paused_ || cancelRequested_ || abandon_.isSet(); });
    }
    if (cancelRequested_ || abandon_.isSet()) throw EAbort();
}

bool TNNTPThread::pause(Millis d) { return clock_.sleepFor(d, &cancelSignal_); }

void TNNTPThread::log(const std::string& line) { connection_->log(line); }

std::vector<std::string> TNNTPThread::logLines() const { return connection_->logLines(); }

void TNNTPThread::disconnect() { connection_->disconnect(); }

RequestPtr TNNTPThread::popAhead() {
    if (ahead_.empty()) return nullptr;
    RequestPtr next = std::move(ahead_.front().request);
    ahead_.pop_front();
    return next;
}

std::vector<RequestPtr> TNNTPThread::takeAllAhead() {
    std::vector<RequestPtr> all;
    while (RequestPtr r = popAhead()) all.push_back(std::move(r));
    return all;
}

void TNNTPThread::fillPipeline() {
    TNNTPConnection& c = *connection_;
    // One slot of the depth is left out of room, so a depth of 1 leaves none and nothing is sent
    // ahead. Example: a depth of 4 gives a room of 3.
    const size_t room = static_cast<size_t>(c.pipelineDepth() - 1);
    if (room == 0 || terminated_ || cancelRequested_ || abandon_.isSet()) return;
    // In the order they will be performed, since replies come in the order asked.
    auto sendAll = [&] {
        // An entry counts as sent only while its sentOn matches the connection's current epoch, so
        // a new epoch makes every entry be sent again.
        const uint64_t epoch = c.aheadEpoch();
        for (Ahead& a : ahead_) {
            if (a.sentOn == epoch) continue;
            if (c.aheadCount() >= room) return false;
            try {
                c.sendArticleAhead(a.messageId);
            } catch (const EBadCommandLine&) {
                return false;  // performed in its turn, where the refusal is its failure
            }
            a.sentOn = epoch;
        }
        return true;
    };
    // More requests are asked for only when every queued one has been sent and room remains, and
    // the new ones are sent right away. Example: a room of 3 with one entry queued asks
    // onTakeAhead for 2.
    if (!sendAll() || ahead_.size() >= room || !handlers_.onTakeAhead) return;
    syncCall([&] { takeAhead(); });
    sendAll();
}

// Runs on the main thread, through syncCall or handBack. Each taken request is queued with the
// article id it will fetch.
void TNNTPThread::takeAhead() {
    const size_t room = static_cast<size_t>(connection_->pipelineDepth() - 1);
    if (room <= ahead_.size() || !handlers_.onTakeAhead || terminated_) return;
    std::vector<RequestPtr> taken;
    handlers_.onTakeAhead(*this, room - ahead_.size(), taken);
    for (RequestPtr& r : taken) {
        std::string id = r->pipelinedArticle();
        ahead_.push_back({std::move(r), std::move(id), 0});
    }
}

void TNNTPThread::run() {
    threadFailed_ = false;
    threadError_.clear();
    try {
        // The loop ends when no request is set or handBack returns false. An exception that
        // escapes performRequest's own handling is kept in threadError_ and stops the loop.
        while (request_) {
            performRequest();
            if (!handBack()) break;
        }
    } catch (const std::exception& e) {
        threadFailed_ = true;
        threadError_ = e.what();
        log("** Thread-Error: " + threadError_);
    } catch (...) {
        threadFailed_ = true;
        threadError_ = "Unknown error";
        log("** Thread-Error: Unknown error");
    }
    // The connection is dropped first, then onEnded is posted, guarded by alive_ as in
    // reportAction.
    disconnect();
    ended_ = true;
    std::weak_ptr<int> alive = alive_;
    dispatcher_.post([alive, this] {
        if (alive.lock() && handlers_.onEnded) handlers_.onEnded(*this);
    });
}

void TNNTPThread::performRequest() {
    TRequest& r = *request_;
    auto fail = [&](const std::string& text, bool timedOut) {
        r.failed = true;
        r.timedOut = timedOut;
        r.errors.push_back(text);
        log("** Request-Error: " + text);
    };
    try {
        // Each request gets its own context. Compression is asked for only when both the request
        // and the server definition want it.
        TRequestContext context(*this, *connection_, def_, clock_, random_);
        context.wantCompression = r.wantsCompression() && def_.compress;
        r.perform(context);
    } catch (const ENNTPError& e) {
        fail("Server " + def_.name + " responds: " + e.what(), false);
    } catch (const EAbort&) {
        fail("Request canceled", false);
    } catch (const ETimeoutError& e) {
        fail(e.what(), true);
    } catch (const std::exception& e) {
        fail(e.what(), false);
    } catch (...) {
        fail("Unknown error", false);
    }
    // Drops any article file claim the request still holds, whether it succeeded or failed.
    releaseClaim();
    if (r.failed) {
        // The next request starts on a fresh connection.
        pause(Millis(1000));
        disconnect();
    }
}

bool TNNTPThread::handBack() {
    return dispatcher_.callSync(
        [this] {
            // Runs on the main thread. The finished request goes to onRequestDone together with
            // terminated_, and next receives the request to perform.
            RequestPtr finished = std::move(request_);
            RequestPtr next;
            // Whatever the handler does, the worker gets its next request.
            struct Assign {
                TNNTPThread& w;
                RequestPtr& next;
                // Installing next from a destructor sets it even if onRequestDone throws. Cancel
                // state is cleared only when there is a next request, so a canceled worker with
                // nothing left keeps its flag.
                ~Assign() {
                    w.request_ = std::move(next);
                    if (w.request_) {
                        w.cancelRequested_ = false;
                        w.cancelSignal_.reset();
                    }
                }
            } assign{*this, next};
            if (handlers_.onRequestDone)
                handlers_.onRequestDone(*this, std::move(finished), terminated_, next);
            // The next request's followers are taken in the same call, so
            // sending their commands needs no second wait for the main thread.
            if (next) takeAhead();
        },
        &abandon_);
}

}  // namespace qor
