/*
 * Shared steps for the requests a worker performs on its connection. connect brings the connection
 * in line with the server settings and opens it, and again decides after a failure whether an
 * attempt is repeated under a retry rule. giveUpAfter and searchAgain classify failures and pause
 * through retryPause, whose count in retries_ stretches the pauses up to the server's
 * timeoutRetries. deliverLines hands collected lines to the main thread, and clearStepHandlers
 * drops the connection callbacks that refer to a request's locals.
 */
#include "servers/RequestContext.h"

#include <algorithm>

#include "common/StrTools.h"
#include "servers/NNTPThread.h"
#include "transport/NNTPConnection.h"

namespace qor {

namespace {

constexpr int kRetryBaseMillis = 10000;
constexpr int kRetryRandomMillis = 5000;
constexpr int kRetryMaxMillis = 300000;  // growing pauses stop here
constexpr int kServerRefusalExtraMillis = 5000;
constexpr int kSearchPauseMillis = 15000;

}  // namespace

// Returns true within 200 ms of the last time it returned false; otherwise it moves last to now.
bool throttled(SteadyTime& last, SteadyTime now) {
    if (now - last < Millis(200)) return true;
    last = now;
    return false;
}

TRequestContext::TRequestContext(TNNTPThread& worker, TNNTPConnection& connection, const TServerDef& server,
                                 Clock& clock, Random& random)
    : worker(worker), connection(connection), server(server), clock(clock), random_(random) {}

void TRequestContext::clearStepHandlers() {
    TNNTPConnection& c = connection;
    c.onListLine = nullptr;
    c.onHeadLine = nullptr;
    c.onArticleProgress = nullptr;
    c.onXOverLine = nullptr;
    c.onXPatLine = nullptr;
    c.onPostProgress = nullptr;
}

// Settings are copied only when disconnected. A failed attempt goes through giveUpAfter, which
// either pauses before the loop tries again or asks for a rethrow.
void TRequestContext::connect() {
    TNNTPConnection& c = connection;
    const TServerDef& d = server;
    const int timeoutMs = static_cast<int>(std::min<int64_t>(d.timeoutMillis(), INT32_MAX));
    if (c.useTLS != d.secure || !iequals(c.host, d.host) || c.port != d.port || c.timeout != timeoutMs ||
        !iequals(c.userName, d.userName) || !iequals(c.password, d.password))
        c.disconnect();
    worker.reportStatus("");
    worker.checkCancel();
    if (!c.connected()) {
        c.useTLS = d.secure;
        c.host = d.host;
        c.port = d.port;
        c.timeout = timeoutMs;
        c.userName = d.userName;
        c.password = d.password;
        c.tls.allowUntrusted = d.allowUntrusted;
        c.tls.pinSha256 = d.pinSHA256;
    }
    for (;;) {
        worker.checkCancel();
        try {
            if (!c.connected()) c.connect();
            // Asked once per connection; a refusal leaves it plain.
            if (wantCompression) c.askForCompression();
            return;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& e) {
            if (giveUpAfter(std::current_exception())) throw;
            worker.log(std::string("-- ") + e.what());
        }
    }
}

// True means repeat the attempt. An EPipelineError is repeated before the rule is consulted and
// without counting a retry. Standard rethrows when giveUpAfter gives up, Search returns false to
// end quietly after a closed connection or timeout, and Once rethrows every other failure.
bool TRequestContext::again(RetryRule rule, const std::exception_ptr& failure) {
    // The connection that broke under pipelining asks one article at a
    // time from now on, so this happens once; it is no fault of the request.
    try {
        std::rethrow_exception(failure);
    } catch (const EPipelineError& e) {
        worker.log(std::string("-- ") + e.what() + "; asked again");
        connection.disconnect();
        return true;
    } catch (...) {
    }
    switch (rule) {
        case RetryRule::Standard:
            if (giveUpAfter(failure)) std::rethrow_exception(failure);
            return true;
        case RetryRule::Search:
            return searchAgain(failure);
        case RetryRule::Once:
            break;
    }
    std::rethrow_exception(failure);
}

// Worked example for a server refusal: the base is 10000 plus the random part plus 5000. With a
// random 1000, the second retry waits 32000 ms.
bool TRequestContext::retryPause(const std::string& reason, int extraMillis) {
    if (retries_ >= server.timeoutRetries) return false;
    ++retries_;
    const std::string text =
        "retry " + std::to_string(retries_) + " of " + std::to_string(server.timeoutRetries) + ": " + reason;
    worker.log("-- " + text);
    try {
        worker.reportStatus(text);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
    }
    if (server.retryPauseOverrideMs > 0) {
        worker.pause(Millis(server.retryPauseOverrideMs));
    } else {
        // A server that fails every time is asked ever less often, up to a cap.
        const int64_t base =
            kRetryBaseMillis + static_cast<int64_t>(random_.below(kRetryRandomMillis)) + extraMillis;
        const int64_t grown = base << std::min(retries_ - 1, 5);
        worker.pause(Millis(std::min<int64_t>(grown, kRetryMaxMillis)));
    }
    worker.checkCancel();
    return true;
}

// True means rethrow. The connection is dropped in every case, and only closed connections,
// timeouts, socket errors and 400 replies are retried while retries remain.
bool TRequestContext::giveUpAfter(const std::exception_ptr& failure) {
    connection.disconnect();
    try {
        std::rethrow_exception(failure);
    } catch (const EConnectionClosedGracefully& e) {
        return !retryPause(e.what(), 0);
    } catch (const ETimeoutError& e) {
        return !retryPause(e.what(), 0);
    } catch (const ETlsError&) {
        return true;  // a refused certificate stays refused, a TLS port stays one
    } catch (const ELineTooLongError&) {
        return true;
    } catch (const ESocketError& e) {
        return !retryPause(e.what(), 0);
    } catch (const ENNTPError& e) {
        if (e.code() != 400) return true;
        return !retryPause(e.what(), kServerRefusalExtraMillis);
    } catch (...) {
        return true;
    }
}

// True means repeat, and false ends the search with what it has. A 400 reply past its retries, any
// other NNTP reply and exceptions of other types leave by exception.
bool TRequestContext::searchAgain(const std::exception_ptr& failure) {
    connection.disconnect();
    try {
        std::rethrow_exception(failure);
    } catch (const EConnectionClosedGracefully&) {
        return false;
    } catch (const ETimeoutError&) {
        return false;
    } catch (const ENNTPError& e) {
        if (e.code() != 400 || !retryPause(e.what(), kSearchPauseMillis - kRetryBaseMillis)) throw;
        return true;
    }
}

// Without onLines, the batch moves into keep when given, or is dropped. lines is cleared either
// way while the worker waits in syncCall.
void TRequestContext::deliverLines(TLinesRequest& r, std::vector<std::string>* keep) {
    worker.syncCall([&] {
        if (r.onLines) {
            r.onLines(r);
        } else if (keep) {
            for (std::string& line : r.lines) keep->push_back(std::move(line));
        }
        r.lines.clear();
    });
}

}  // namespace qor
