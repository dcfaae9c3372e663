#pragma once
// A worker: one thread with one NNTP connection to one server, performing
// requests one at a time. What it reports reaches the main thread through
// synchronous dispatcher calls, except the action shown per article, which
// is posted; ownership of a request moves back to the main thread inside
// such a call.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/Dispatcher.h"
#include "servers/ServerDefs.h"
#include "servers/ServerRequest.h"

namespace qor {

class TArticleCache;
class TNNTPConnection;
class TLog;

class TNNTPThread {
public:
    struct Handlers {
        std::function<void(TNNTPThread&, const std::string&)> onConnectInfo;
        // A warning the user should see, on every connect it applies to.
        std::function<void(TNNTPThread&, const std::string&)> onWarning;
        std::function<void(TNNTPThread&, const std::string&, const std::string&)> onTrafficInfo;
        std::function<void(TNNTPThread&, const std::string&, int)> onTrafficProgress;
        // The finished request, whether the worker is terminated, and its
        // slot for the next request.
        std::function<void(TNNTPThread&, RequestPtr, bool, RequestPtr&)> onRequestDone;
        // Up to count waiting requests whose articles this worker may ask
        // for ahead (TRequest::pipelinedArticle), appended to taken.
        std::function<void(TNNTPThread&, size_t count, std::vector<RequestPtr>& taken)> onTakeAhead;
        // The thread body has ended (runs on the main thread).
        std::function<void(TNNTPThread&)> onEnded;
    };

    // cache: where articles are stored, and who writes which of them.
    TNNTPThread(Dispatcher& dispatcher, Clock& clock, Random& random, const TServerDef& def, RequestPtr first,
                Handlers handlers, std::shared_ptr<TArticleCache> cache);
    ~TNNTPThread();
    TNNTPThread(const TNNTPThread&) = delete;
    TNNTPThread& operator=(const TNNTPThread&) = delete;

    void start();
    // Main thread: detaches the current request and asks the worker to stop it.
    void cancel();
    // Main thread: the pool gives a terminated worker no further request.
    void terminate() { terminated_ = true; }
    bool terminated() const { return terminated_; }
    // Pauses the worker between lines (suspend); a paused worker keeps its connection.
    void setPaused(bool paused);
    // The size limit of an article whose size is not listed (bytes, 0: none).
    void setMaxArticleBytes(int64_t bytes) { maxArticleBytes_ = bytes; }
    int64_t maxArticleBytes() const { return maxArticleBytes_; }
    // Shutdown: cancel, and release any wait for the main thread.
    void shutdown();
    void join();

    // The request being performed; changes only on the main thread.
    TRequest* request() const { return request_.get(); }
    // The requests taken to follow it, their articles perhaps asked for
    // already; the list changes only on the main thread.
    size_t aheadCount() const { return ahead_.size(); }
    TRequest* aheadRequest(size_t i) const { return ahead_.at(i).request.get(); }
    // Main thread, inside the worker's hand-back: the next of them, or all.
    RequestPtr popAhead();
    std::vector<RequestPtr> takeAllAhead();
    const std::string& serverName() const { return def_.name; }

    // Traffic since the pool last collected it.
    void takeTraffic(double& received, double& sent);
    void peekTraffic(double& received, double& sent) const;
    std::string claimedFile() const;

    bool threadFailed() const { return threadFailed_; }
    const std::string& threadError() const { return threadError_; }
    // Whether the thread body has ended (the end notification ran).
    bool ended() const { return ended_; }

    // Worker side: a synchronous call to the main thread; throws EAbort when
    // the pool is shutting down.
    void syncCall(const std::function<void()>& fn);
    void reportStatus(const std::string& text);
    void reportWarning(const std::string& text);
    void reportAction(const std::string& text1, const std::string& text2);
    void reportProgress(const std::string& text, int percent);
    bool claimFile(const std::string& path);
    void releaseClaim();
    // Raises EAbort("Request canceled") when cancel was asked for; waits
    // here while the worker is paused.
    void checkCancel();
    // Sleeps unless cancelled or shut down; false when interrupted.
    bool pause(Millis d);
    void log(const std::string& line);

    // The dialogue log of the connection (last 1000 lines, password masked).
    std::vector<std::string> logLines() const;

private:
    // Sends the ARTICLE commands of the requests ahead, taking more from
    // the pool while the connection's depth has room.
    void fillPipeline();
    // Main thread, inside a call the worker waits for: more requests ahead
    // while the connection's depth has room.
    void takeAhead();
    void run();
    void performRequest();
    bool handBack();
    void disconnect();

    Dispatcher& dispatcher_;
    Clock& clock_;
    Random& random_;
    TServerDef def_;
    Handlers handlers_;
    std::shared_ptr<TArticleCache> cache_;
    RequestPtr request_;
    struct Ahead {
        RequestPtr request;
        std::string messageId;
        uint64_t sentOn = 0;  // the connection (by its number) that has its command, 0: none
    };
    std::deque<Ahead> ahead_;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> cancelRequested_{false};
    CancelSignal cancelSignal_;    // set with cancelRequested_, wakes sleeps
    CancelSignal abandon_;         // shutdown: never wait for the main thread again
    std::atomic<bool> paused_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseCv_;
    std::atomic<int64_t> bytesReceived_{0};
    std::atomic<int64_t> bytesSent_{0};
    bool threadFailed_ = false;
    std::string threadError_;
    std::atomic<bool> ended_{false};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // guards the posted calls
    std::atomic<int64_t> maxArticleBytes_{0};
    std::string lastStatus_;  // worker side: the status the main thread has
    bool statusReported_ = false;
    std::unique_ptr<TNNTPConnection> connection_;
};

}  // namespace qor
