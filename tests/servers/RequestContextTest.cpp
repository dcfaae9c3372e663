/*
 * Checks that TRequestContext::withRetries retries a failing step, ends it quietly, or gives up,
 * as its RetryRule and the server's retry limit decide, and that the pauses between attempts grow.
 * TScriptedRequest throws one scripted exception per attempt and returns normally once the script
 * runs out. Each attempt also installs every connection callback, so a handler that outlives its
 * attempt can be seen. RetryRulesTest::run builds a one-connection pool against a local NewsServer
 * and queues one request. It pumps the manual dispatcher until the request is done and the pool
 * idle, then returns the retry status texts, the sleeps the clock was asked for and the new server
 * connections.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "newsd/NewsServer.h"
#include "servers/RequestContext.h"
#include "servers/UsenetServer.h"
#include "support/TestSupport.h"
#include "transport/NNTPConnection.h"

using namespace qor;
using namespace std::chrono_literals;
using qor::newsd::NewsServer;

namespace {

// A request kind of the test's own: one step whose attempts fail as the
// script says, then succeed.
class TScriptedRequest : public TRequest {
public:
    RetryRule rule = RetryRule::Standard;
    // Exceptions for successive attempts, one per attempt; an attempt whose index is past the end
    // returns normally.
    std::vector<std::exception_ptr> script;

    int attempts = 0;
    bool finished = false;      // what withRetries answered
    bool handlersLeft = false;  // a step found a handler of an earlier one

    // Handlers are looked for before each attempt and again after withRetries returns or throws,
    // so any callback left from one attempt into the next, or past the end, sets handlersLeft.
    void perform(TRequestContext& ctx) override {
        try {
            finished = ctx.withRetries(
                [&](TNNTPConnection& c) {
                    // Runs before this attempt installs its own callbacks, so whatever is found
                    // here was left by an earlier attempt.
                    noteLeftHandlers(c);
                    // Post-increment: the first call sees 0 and throws script[0], while attempts
                    // counts every call, including the one that succeeds.
                    const size_t attempt = static_cast<size_t>(attempts++);
                    c.onListLine = [](std::string_view) {};
                    c.onHeadLine = [](std::string_view) {};
                    c.onArticleProgress = [](int64_t, int64_t) {};
                    c.onXOverLine = [](std::string_view, int64_t) {};
                    c.onXPatLine = [](std::string_view) {};
                    c.onPostProgress = [](int) {};
                    // With a script of three failures, attempts 0, 1 and 2 throw and attempt 3
                    // returns, leaving attempts at 4.
                    if (attempt < script.size()) std::rethrow_exception(script[attempt]);
                },
                rule);
        } catch (...) {
            // Looked at on the failure path too, then rethrown so the request still fails as
            // withRetries decided.
            noteLeftHandlers(ctx.connection);
            throw;
        }
        noteLeftHandlers(ctx.connection);
    }

private:
    // The |= keeps a single sighting true across all later checks.
    void noteLeftHandlers(const TNNTPConnection& c) {
        handlersLeft |= c.onListLine || c.onHeadLine || c.onArticleProgress || c.onXOverLine || c.onXPatLine ||
                        c.onPostProgress;
    }
};

// Wraps one exception object in an exception_ptr so the same failure can appear several times in a
// script.
template <class E, class... A>
std::exception_ptr failure(A&&... args) {
    return std::make_exception_ptr(E(std::forward<A>(args)...));
}

class RetryRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setAutoAdvance(true);
        news.start();
    }

    struct Outcome {
        TScriptedRequest request;
        std::vector<std::string> retries;  // the "retry ..." status texts
        std::vector<Millis> pauses;        // every sleep of the worker
        int connections = 0;
    };

    // Each call gets its own pool, so earlier runs cannot leak into the counts taken here.
    Outcome run(RetryRule rule, std::vector<std::exception_ptr> script, int retryLimit) {
        TUsenetServers pool(dispatcher, clock, random);
        Outcome out;
        pool.onThreadConnectInfo = [&](const std::string&, int, const std::string& s) {
            // rfind at position 0 is a prefix test: only status texts that begin with "retry " are
            // kept.
            if (s.rfind("retry ", 0) == 0) out.retries.push_back(s);
        };
        TServerDef d;
        d.host = "127.0.0.1";
        d.port = news.port();
        // With a single connection allowed, every connection the news server counts during the run
        // belongs to this request.
        d.maxConnections = 1;
        d.timeoutOverrideMs = 3000;
        // The retry limit under test becomes the N in "retry k of N".
        d.timeoutRetries = retryLimit;
        pool.applyDef(pool.addServer("news1"), d);
        pool.setActive(true);
        // Baselines taken before the request is queued, so the Outcome holds only this request's
        // sleeps and connections.
        const size_t sleepsBefore = clock.requestedSleeps().size();
        const int connectionsBefore = news.connectionCount();
        auto r = std::make_unique<TScriptedRequest>();
        r->rule = rule;
        r->script = std::move(script);
        bool finished = false;
        r->onDone = [&](TRequest& q) {
            // The finished request is moved into the Outcome so its counters stay readable after
            // the pool is gone.
            out.request = std::move(static_cast<TScriptedRequest&>(q));
            finished = true;
        };
        RequestPtr p = std::move(r);
        pool.addRequest("news1", p);
        // Waits both for the done callback and for the pool to go idle; a failed wait is reported
        // but the run still returns.
        EXPECT_TRUE(qor::test::pumpUntil(dispatcher, [&] { return finished && pool.busyCount() == 0; }));
        pool.shutdown();
        const std::vector<Millis> sleeps = clock.requestedSleeps();
        // Only the sleeps requested after the baseline count as pauses.
        out.pauses.assign(sleeps.begin() + static_cast<ptrdiff_t>(sleepsBefore), sleeps.end());
        out.connections = news.connectionCount() - connectionsBefore;
        return out;
    }

    ManualDispatcher dispatcher;
    ManualClock clock;
    SeededRandom random{1};
    NewsServer news;
};

}  // namespace

// Second case, traced: with a limit of 2, the first attempt's 400 gives "retry 1 of 2" and the
// reset gives "retry 2 of 2". The third attempt's time-out is past the limit, so the request fails
// timed out after 3 attempts, and the scripted close is never thrown.
TEST_F(RetryRulesTest, EachRuleRetriesEndsOrGivesUpAsItSays) {
    const auto timeout = failure<EReadTimeoutError>();
    const auto closed = failure<EConnectionClosedGracefully>();
    const auto reset = failure<ESocketError>("Connection reset by peer");
    const auto busy = failure<ENNTPError>(400, "400 Too busy");
    struct Case {
        const char* name;
        RetryRule rule;
        int limit;  // the server's retries
        std::vector<std::exception_ptr> script;
        int attempts;
        bool finished;      // the step ran to its end
        std::string error;  // empty: the request did not fail
        bool timedOut;
        std::vector<std::string> retries;
    } cases[] = {
        {"time-outs, closes and resets are tried again", RetryRule::Standard, 3, {timeout, closed, reset}, 4, true,
         "", false,
         {"retry 1 of 3: Timeout while reading", "retry 2 of 3: Connection closed",
          "retry 3 of 3: Connection reset by peer"}},
        {"the limit holds whatever the kinds", RetryRule::Standard, 2, {busy, reset, timeout, closed}, 3, false,
         "Timeout while reading", true, {"retry 1 of 2: 400 Too busy", "retry 2 of 2: Connection reset by peer"}},
        {"a refused certificate stays refused", RetryRule::Standard, 3, {failure<ETlsError>("certificate refused")},
         1, false, "certificate refused", false, {}},
        {"a refusal other than 400 fails at once", RetryRule::Standard, 3,
         {failure<ENNTPError>(502, "502 Access denied")}, 1, false, "Server news1 responds: 502 Access denied",
         false, {}},
        {"an over-long line is not retried", RetryRule::Standard, 3, {failure<ELineTooLongError>("line too long")},
         1, false, "line too long", false, {}},
        {"a failure of our own is not retried", RetryRule::Standard, 3, {failure<EQorError>("disk full")}, 1, false,
         "disk full", false, {}},
        {"a search ends quietly on a close", RetryRule::Search, 3, {closed}, 1, false, "", false, {}},
        {"a search ends quietly on a time-out", RetryRule::Search, 3, {timeout}, 1, false, "", false, {}},
        {"a search repeats after 400", RetryRule::Search, 3, {busy, busy}, 3, true, "", false,
         {"retry 1 of 3: 400 Too busy", "retry 2 of 3: 400 Too busy"}},
        {"a search gives up on 400 past the limit", RetryRule::Search, 1, {busy, busy}, 2, false,
         "Server news1 responds: 400 Too busy", false, {"retry 1 of 1: 400 Too busy"}},
        {"a search gives up on a reset", RetryRule::Search, 3, {reset}, 1, false, "Connection reset by peer", false,
         {}},
        {"a post is never sent twice", RetryRule::Once, 3, {timeout}, 1, false, "Timeout while reading", true, {}},
        {"a post that goes through", RetryRule::Once, 3, {}, 1, true, "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.rule, c.script, c.limit);
        const TScriptedRequest& r = o.request;
        EXPECT_EQ(r.attempts, c.attempts);
        EXPECT_EQ(o.connections, c.attempts);  // every attempt after a failure starts on a fresh connection
        EXPECT_EQ(r.finished, c.finished);
        EXPECT_EQ(r.failed, !c.error.empty());
        EXPECT_EQ(r.timedOut, c.timedOut);
        // Only the last error text is compared; an empty text stands for no error at all.
        EXPECT_EQ(r.errors.empty() ? "" : r.errors.back(), c.error);
        EXPECT_EQ(o.retries, c.retries);
        // Whatever the rule or the outcome, no callback may survive an attempt.
        EXPECT_FALSE(r.handlersLeft);
    }
}

// Ranges come from the case names: a time-out waits 10 s plus up to 5 s, doubling each time,
// giving 10–15, 20–30 and 40–60 s. A 400 refusal adds 5 s, giving 15–20 s.
TEST_F(RetryRulesTest, PausesGrowAndARefusalWaitsLonger) {
    const auto timeout = failure<EReadTimeoutError>();
    const auto busy = failure<ENNTPError>(400, "400 Too busy");
    struct Case {
        const char* name;
        RetryRule rule;
        std::vector<std::exception_ptr> script;
        std::vector<std::pair<int, int>> pauses;  // milliseconds, from (inclusive) to (exclusive)
    } cases[] = {
        {"time-outs: 10 s and a random 0..5 s, doubling", RetryRule::Standard, {timeout, timeout, timeout},
         {{10000, 15000}, {20000, 30000}, {40000, 60000}}},
        {"a refusal by the server: 5 s more", RetryRule::Standard, {busy}, {{15000, 20000}}},
        {"a search refused", RetryRule::Search, {busy, busy}, {{15000, 20000}, {30000, 40000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of 3 covers every scripted failure, so each run ends in success and yields one
        // pause per failure.
        const Outcome o = run(c.rule, c.script, 3);
        EXPECT_FALSE(o.request.failed);
        // One pause per failed attempt is required; ASSERT_EQ leaves the whole test on a mismatch
        // so the indexing below stays in range.
        ASSERT_EQ(o.pauses.size(), c.pauses.size());
        for (size_t i = 0; i < c.pauses.size(); ++i) {
            EXPECT_GE(o.pauses[i].count(), c.pauses[i].first) << i;
            EXPECT_LT(o.pauses[i].count(), c.pauses[i].second) << i;
        }
    }
}
