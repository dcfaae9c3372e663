/*
 * Runs requests on a worker std::thread: run has process extract the current request with the
 * shared TEmlExtractor and copy the results into it, and handBack passes it to the main thread
 * synchronously and receives the next, until none comes. cancel_ stops one extraction; abandon_
 * also makes every synchronous call fail, so shutdown never waits for the main thread.
 */
#include "extract/ExtractThread.h"

#include <unistd.h>

#include "cache/ArticleCache.h"
#include "common/Errors.h"

namespace qor {

namespace {
constexpr Millis kProgressInterval(200);
}

TExtractThread::TExtractThread(Dispatcher& dispatcher, Clock& clock, std::shared_ptr<TArticleCache> cache,
                               ExtractRequestPtr first, Handlers handlers)
    : dispatcher_(dispatcher),
      clock_(clock),
      cache_(std::move(cache)),
      handlers_(std::move(handlers)),
      request_(std::move(first)) {}

TExtractThread::~TExtractThread() {
    shutdown();
    join();
}

void TExtractThread::start() { thread_ = std::thread([this] { run(); }); }

void TExtractThread::join() {
    if (thread_.joinable()) thread_.join();
}

void TExtractThread::cancelCurrent() {
    if (request_) request_->detach();
    cancel_.set();
}

void TExtractThread::shutdown() {
    terminated_ = true;
    abandon_.set();
    cancelCurrent();
}

void TExtractThread::syncCall(const std::function<void()>& fn) {
    // A refused call becomes EAbort, which process records as a cancelled, failed request.
    if (!dispatcher_.callSync(fn, &abandon_)) throw EAbort();
}

void TExtractThread::checkCancel() const {
    if (cancel_.isSet() || abandon_.isSet()) throw EAbort();
}

void TExtractThread::run() {
    threadFailed_ = false;
    threadError_.clear();
    try {
        lastProgress_ = clock_.now();
        while (request_) {
            process(*request_);
            // False when the call was abandoned: the request stays in request_ and is freed with
            // this object.
            if (!handBack()) break;
        }
    } catch (const std::exception& e) {
        threadFailed_ = true;
        threadError_ = *e.what() ? e.what() : "Unknown error";
    } catch (...) {
        threadFailed_ = true;
        threadError_ = "Unknown error";
    }
    ended_ = true;
    // The notice may run after this object is gone; alive_ dies with it, so the expired weak
    // pointer skips onEnded.
    std::weak_ptr<int> alive = alive_;
    dispatcher_.post([alive, this] {
        if (alive.lock() && handlers_.onEnded) handlers_.onEnded(*this);
    });
}

void TExtractThread::process(TExtractRequest& r) {
    TEmlExtractor& x = extractor_;
    // Copied, not moved: r.files is read again below to delete the articles.
    x.files = r.files;
    x.arrived = r.arrived;
    x.options = r.options;
    x.cancel = &cancel_;
    x.onFileExtracted = [this](const std::string& path) {
        if (handlers_.onFileReady) syncCall([&] { handlers_.onFileReady(*this, path); });
        checkCancel();
    };
    x.onProgress = [this, &r](int /*phase*/, int percent) {
        const SteadyTime now = clock_.now();
        // Example: with events 50 ms apart, progress goes out at 250 ms, 500 ms and so on, while
        // checkCancel runs on every event.
        if (now - lastProgress_ > kProgressInterval) {
            // The handler is read on the main thread, where a cancel clears it.
            syncCall([&] {
                if (r.onProgress) r.onProgress(r, percent);
            });
            lastProgress_ = now;
        }
        checkCancel();
    };
    try {
        checkCancel();
        x.extract();
    } catch (const EAbort&) {
        r.failed = true;
        r.errors.emplace_back("Request canceled");
    } catch (const std::exception& e) {
        r.failed = true;
        r.errors.emplace_back(*e.what() ? e.what() : "Unknown error");
    } catch (...) {
        r.failed = true;
        r.errors.emplace_back("Unknown error");
    }
    // What was written before a failure is reported too: those files exist.
    r.headers = std::move(x.headers);
    r.bodyLines = std::move(x.bodyLines);
    r.extractedFiles = std::move(x.extractedFiles);
    r.results = std::move(x.results);
    r.notes = std::move(x.notes);
    r.unsaved = std::move(x.unsaved);
    r.verifiedCrcs = std::move(x.verifiedCrcs);
    // onProgress captures r by reference, so both callbacks are cleared before r can be freed.
    x.onFileExtracted = nullptr;
    x.onProgress = nullptr;
    // Only after success; through the cache, with the owner, files another job still uses stay.
    if (r.deleteArticles && !r.failed) {
        for (const std::string& f : r.files) {
            if (f.empty()) continue;
            if (cache_)
                cache_->releaseAndDelete(f, r.owner);
            else
                ::unlink(f.c_str());
        }
    }
}

bool TExtractThread::handBack() {
    return dispatcher_.callSync(
        [this] {
            // On the main thread: request_ is empty while the handler runs, so request() answers
            // null then.
            ExtractRequestPtr finished = std::move(request_);
            ExtractRequestPtr next;
            // Whatever the handler does, the thread gets its next request.
            struct Assign {
                TExtractThread& t;
                ExtractRequestPtr& next;
                ~Assign() {
                    t.request_ = std::move(next);
                    // A new request starts with a cleared cancel signal, so an earlier cancel does
                    // not stop it.
                    if (t.request_) t.cancel_.reset();
                }
            } assign{*this, next};
            if (handlers_.onRequestDone)
                handlers_.onRequestDone(*this, std::move(finished), terminated_, next);
        },
        &abandon_);
}

}  // namespace qor
