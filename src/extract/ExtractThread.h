#pragma once
// The extraction thread: takes requests one after another from the queue,
// runs the EML extractor on each and hands each back. Everything it
// reports reaches the main thread through synchronous dispatcher calls;
// a request moves back to the main thread inside such a call.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "articles/EmlExtractor.h"
#include "common/Clock.h"
#include "common/Dispatcher.h"
#include "extract/ExtractRequest.h"

namespace qor {

class TArticleCache;

using ExtractRequestPtr = std::unique_ptr<TExtractRequest>;

class TExtractThread {
public:
    struct Handlers {
        // The finished request, whether the thread was told to end, and its
        // slot for the next request (main thread).
        std::function<void(TExtractThread&, ExtractRequestPtr, bool, ExtractRequestPtr&)> onRequestDone;
        // A file was written (main thread).
        std::function<void(TExtractThread&, const std::string&)> onFileReady;
        // The thread body has ended (main thread, posted).
        std::function<void(TExtractThread&)> onEnded;
    };

    // Progress is delivered at most every 200 ms of clock time. cache, when
    // given, decides which article files of a deleteArticles request go.
    TExtractThread(Dispatcher& dispatcher, Clock& clock, std::shared_ptr<TArticleCache> cache,
                   ExtractRequestPtr first, Handlers handlers);
    // Ends the thread (shutdown) and waits for it.
    ~TExtractThread();
    TExtractThread(const TExtractThread&) = delete;
    TExtractThread& operator=(const TExtractThread&) = delete;

    void start();
    // Main thread: the queue gives a terminated thread no further request.
    void terminate() { terminated_ = true; }
    bool terminated() const { return terminated_; }
    // Main thread: the current request is detached and its extraction
    // stops at the next check (between blocks, at every file and progress
    // event), ending with "Request canceled".
    void cancelCurrent();
    // Shutdown: cancel, never wait for the main thread again.
    void shutdown();
    void join();

    // The request being worked on; changes only on the main thread.
    TExtractRequest* request() const { return request_.get(); }
    bool threadFailed() const { return threadFailed_; }
    const std::string& threadError() const { return threadError_; }
    bool ended() const { return ended_; }

private:
    void run();
    void process(TExtractRequest& r);
    bool handBack();
    // A synchronous call to the main thread; EAbort when that is refused.
    void syncCall(const std::function<void()>& fn);
    void checkCancel() const;

    Dispatcher& dispatcher_;
    Clock& clock_;
    std::shared_ptr<TArticleCache> cache_;
    Handlers handlers_;
    ExtractRequestPtr request_;  // kept when it cannot be handed back (shutdown)
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    CancelSignal cancel_;   // the current request's extraction stops
    CancelSignal abandon_;  // shutdown: callSync returns at once
    TEmlExtractor extractor_;
    SteadyTime lastProgress_{};
    bool threadFailed_ = false;
    std::string threadError_;
    std::atomic<bool> ended_{false};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // guards the posted end notice
};

}  // namespace qor
