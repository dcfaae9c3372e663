#pragma once
// What a request sees of the worker that carries it out: the connection,
// the server's definition, the reports to the main thread, and the one
// loop that connects, runs a step and decides after a failure whether the
// step is tried again. Lives for one request on the worker's thread.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Errors.h"
#include "servers/ServerDefs.h"
#include "servers/ServerRequest.h"

namespace qor {

class TNNTPConnection;
class TNNTPThread;

// What becomes of a step that failed. Connecting is always retried by the
// standard rule first; when that gives up, the step's rule has its say.
enum class RetryRule {
    // Time-outs, closed connections, socket errors and "400" replies are
    // tried again after a pause, up to the server's retry limit; the rest
    // fail the request.
    Standard,
    // A search keeps what it found when the connection closes or times out
    // (the step ends quietly); "400" pauses longer and repeats.
    Search,
    // The step is never sent twice (a post that may have arrived).
    Once,
};

class TRequestContext {
public:
    TRequestContext(TNNTPThread& worker, TNNTPConnection& connection, const TServerDef& server, Clock& clock,
                    Random& random);
    TRequestContext(const TRequestContext&) = delete;
    TRequestContext& operator=(const TRequestContext&) = delete;

    TNNTPThread& worker;  // reports, cancel checks, claims
    TNNTPConnection& connection;
    const TServerDef& server;
    Clock& clock;
    // Connecting asks for compression (the request wants it, the server
    // definition allows it).
    bool wantCompression = false;

    // Runs step(connection) on a connected connection, again after each
    // failure the rule retries. True when the step ran to its end, false
    // when the rule ended it quietly; a failure the rule gives up on is
    // thrown. The connection's line and progress handlers a step sets are
    // cleared on every way out of it, so steps do not nest.
    template <class Step>
    bool withRetries(Step&& step, RetryRule rule = RetryRule::Standard);

    // Hands the lines collected so far to the request's onLines on the main
    // thread; with no handler they move to keep, or are dropped without it.
    void deliverLines(TLinesRequest& request, std::vector<std::string>* keep = nullptr);

    // The article file, or empty when the server does not have the article
    // or it was refused as damaged (a line in request's Errors says so).
    // With an arrival target, a clean yEnc piece goes into its file instead
    // (arrival->clean; empty answer) and only other articles are stored.
    std::string fetchArticle(TRequest& request, const std::string& status, const std::string& detail,
                             const std::string& cacheFolder, const std::string& fileGroup, std::string messageId,
                             const std::string& group, int64_t number, int64_t size,
                             TArticleArrival* arrival = nullptr);

private:
    // Decodes the article fetchInto brings into the arrival's file; stores
    // it (answering its path) unless it came through clean.
    template <class Fetch>
    // askAgain: the piece failed after its bytes began to go out, and the
    // article must be fetched again to be stored.
    std::string arriveArticle(TArticleArrival& arrival, const std::string& path, Fetch&& fetchInto, bool& askAgain);
    struct StepHandlers {
        TRequestContext& context;
        ~StepHandlers() { context.clearStepHandlers(); }
    };
    void clearStepHandlers();
    // Connects unless connected to the server as defined, retrying under
    // the standard rule.
    void connect();
    // After a failed step: true to run it again (having paused), false to
    // end quietly; giving up rethrows the failure.
    bool again(RetryRule rule, const std::exception_ptr& failure);
    // The standard rule: true to give up, else it has paused.
    bool giveUpAfter(const std::exception_ptr& failure);
    // The search rule: give up (rethrow), end quietly (false) or repeat (true).
    bool searchAgain(const std::exception_ptr& failure);
    // False when the retries are spent; else reports, pauses and answers true.
    bool retryPause(const std::string& reason, int extraMillis);

    Random& random_;
    int retries_ = 0;  // in this request: the limit counts them, the pause grows with them
};

template <class Step>
bool TRequestContext::withRetries(Step&& step, RetryRule rule) {
    for (;;) {
        try {
            StepHandlers clearOnExit{*this};
            connect();
            step(connection);
            return true;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception&) {
            if (!again(rule, std::current_exception())) return false;
        }
    }
}

// Progress reports at most five times a second: true when the last one is
// too recent, else it counts now as the last.
bool throttled(SteadyTime& last, SteadyTime now);

}  // namespace qor
