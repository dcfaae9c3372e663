/*
 * Runs the Usenet server pool end to end against an in-process NewsServer that can inject faults,
 * with a manual dispatcher, a manual clock and seeded randomness standing in for the main loop,
 * time and chance. The PoolTest fixture fills one group with twelve articles and starts the
 * server. It creates a pool whose thread-added and connect-info callbacks count workers and
 * collect status lines. Tests build requests with fetch(), hand them over with add(), and run the
 * pool's main-thread work only inside pumpUntil. Each test waits for its handlers and for idle(),
 * then compares cache files with the server's text in LF form. Later tests cover one TNNTPThread
 * on its own, leak checks under load, pipelining, and each request kind in RequestKindsTest.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "cache/ArticleCache.h"
#include "common/BufferedReadFile.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "common/WorkOwner.h"
#include "config/HomePath.h"
#include "newsd/NewsServer.h"
#include "servers/NNTPThread.h"
#include "servers/RequestContext.h"
#include "servers/UsenetServer.h"
#include "support/TestSupport.h"
#include "transport/NNTPConnection.h"

using namespace qor;
using namespace std::chrono_literals;
using qor::newsd::Fault;
using qor::newsd::NewsServer;

namespace {

// Distinct job identities; the pool only compares them.
struct TOwner : TWorkOwner {};
// Two separate owner objects whose addresses alone serve as the job identities kJobA and kJobB.
TOwner jobTagA, jobTagB;
TWorkOwner* const kJobA = &jobTagA;
TWorkOwner* const kJobB = &jobTagB;

// Drops each '\r' that is directly followed by '\n' and keeps every other character, including a
// lone or trailing '\r'; for example "a\r\nb\r" becomes "a\nb\r". The tests expect cache files to
// equal the server's article text in this LF form.
std::string lfText(const std::string& crlf) {
    std::string r;
    for (size_t i = 0; i < crlf.size(); ++i)
        if (!(crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n')) r += crlf[i];
    return r;
}

// Counts every entry readdir returns, "." and ".." included, so results are only compared with
// each other; a directory that cannot be opened counts as 0.
int countEntries(const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// The fixture owns the dispatcher, clock and randomness the pool runs on, the fixture's news
// server, a temporary cache folder, and the records the callbacks fill: done in completion order,
// results by message id, and statuses and threadsAdded from the pool.
class PoolTest : public ::testing::Test {
protected:
    // Auto-advance lets pauses the pool asks of the clock go by without holding the test; tests
    // that must catch a worker asleep turn it off again.
    void SetUp() override {
        clock.setAutoAdvance(true);
        news.addGroup("alt.test");
        // Article i (1..12) gets 50 + i body lines, 51 to 62, which makes every size different.
        // Each body then ends with a line that begins with dots, so the line handling between the
        // wire and the cache file is exercised.
        for (int i = 1; i <= 12; ++i) {
            std::string body;
            for (int k = 0; k < 50 + i; ++k) body += "line " + std::to_string(k) + " of article " + std::to_string(i) + "\r\n";
            body += "..starts with a dot\r\n";
            news.addArticle("alt.test", "Subject: test " + std::to_string(i) + "\r\nMessage-ID: <a" +
                                            std::to_string(i) + "@test>\r\nFrom: x@y\r\n\r\n" + body);
        }
        // definition() reads news.port(), so the server is started here, before any test adds a
        // server.
        news.start();
        pool = std::make_unique<TUsenetServers>(dispatcher, clock, random);
        // The callbacks capture the fixture by reference: threadsAdded counts worker starts, and
        // statuses keeps every connect-info text for later searches such as the retry lines.
        pool->onThreadAdded = [&](const std::string&, int) { ++threadsAdded; };
        pool->onThreadConnectInfo = [&](const std::string&, int, const std::string& s) { statuses.push_back(s); };
    }
    // Ends the pool and its workers first, while the dispatcher, the clock and the news server it
    // talks to still exist.
    void TearDown() override { pool.reset(); }

    // A port of 0 means the fixture's server; the 3000 ms timeout override applies to every server
    // the tests define through this.
    TServerDef definition(int maxConnections, int port = 0) {
        TServerDef d;
        d.host = "127.0.0.1";
        d.port = port ? port : news.port();
        d.maxConnections = maxConnections;
        d.timeoutOverrideMs = 3000;
        return d;
    }
    // Registers the name with the pool, then applies the definition, the same two steps tests take
    // by hand when they need a changed TServerDef.
    TUsenetServer& addServer(const std::string& name, int maxConnections, int port = 0) {
        TUsenetServer& s = pool->addServer(name);
        pool->applyDef(s, definition(maxConnections, port));
        return s;
    }
    // The request writes into the fixture's cache under group alt.test. Its onDone keeps the id in
    // done and copies the whole request into results, so a second completion for the same id
    // overwrites the first copy.
    std::unique_ptr<TRequest_GetMsg> fetch(const std::string& id, TWorkOwner* job = kJobA, int priority = 0) {
        auto r = std::make_unique<TRequest_GetMsg>();
        r->job = job;
        r->priority = priority;
        r->cacheFolder = cache.path();
        r->messageId = id;
        r->fileGroup = "alt.test";
        // The handler is given the base TRequest; the cast holds because only GetMsg requests
        // carry this handler.
        r->onDone = [this](TRequest& req) {
            auto& m = static_cast<TRequest_GetMsg&>(req);
            done.push_back(m.messageId);
            results[m.messageId] = m;
        };
        return r;
    }
    // addRequest takes the RequestPtr by reference; UnknownServerLeavesTheRequestWithTheCaller
    // shows that on an exception the pointer stays with the caller.
    void add(const std::string& server, std::unique_ptr<TRequest> r) {
        RequestPtr p = std::move(r);
        pool->addRequest(server, p);
    }
    // Drives the dispatcher until the predicate holds or the limit runs out, 30 s by default, and
    // returns whether the predicate held.
    bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
        return qor::test::pumpUntil(dispatcher, pred, limit);
    }
    // Idle means nothing busy, nothing waiting and no worker left on any server, so each test that
    // waits for it also checks that workers end.
    bool idle() { return pool->busyCount() == 0 && pool->waitingCount() == 0 && totalWorkers() == 0; }
    size_t totalWorkers() {
        size_t n = 0;
        for (size_t i = 0; i < pool->serverCount(); ++i) n += pool->server(i).workerCount();
        return n;
    }

    ManualDispatcher dispatcher;
    ManualClock clock;
    SeededRandom random{1};
    NewsServer news;
    qor::test::TempDir cache;
    std::unique_ptr<TUsenetServers> pool;
    std::vector<std::string> done;
    std::map<std::string, TRequest_GetMsg> results;
    std::vector<std::string> statuses;
    int threadsAdded = 0;
};

}  // namespace

// With four connections allowed, the first four of the ten requests start workers at once, before
// any pumping. The other six are taken by those workers as they finish, so there are still four
// threads and four connections at the end.
TEST_F(PoolTest, FetchesArticlesByteForByteAndEndsWorkers) {
    addServer("news1", 4);
    pool->setActive(true);
    for (int i = 1; i <= 10; ++i) add("news1", fetch("a" + std::to_string(i) + "@test"));
    EXPECT_EQ(threadsAdded, 4);  // ten requests, four connections
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 10 && idle(); }));
    EXPECT_EQ(threadsAdded, 4);  // finishing workers took the rest
    for (int i = 1; i <= 10; ++i) {
        const std::string id = "a" + std::to_string(i) + "@test";
        const TRequest_GetMsg& r = results[id];
        EXPECT_FALSE(r.failed) << (r.errors.empty() ? "" : r.errors.back());
        // The expected path comes from articleCacheFileName with server news1, group alt.test and
        // 0 in the third place, the same call later tests use to find files and their folders.
        ASSERT_EQ(r.fileName, articleCacheFileName(cache.path(), "news1", "alt.test", 0, id));
        EXPECT_EQ(qor::test::readFile(r.fileName), lfText(news.articleText(id)));
    }
    EXPECT_EQ(news.commandCount("ARTICLE"), 10);
    EXPECT_EQ(news.connectionCount(), 4);  // connections were reused
}

TEST_F(PoolTest, PriorityOrderWithinOneConnection) {
    addServer("news1", 1);
    // On one connection, a6 with priority 1 must come first and a1..a5, all at priority 2, follow
    // in the order they were added. A lower number therefore goes first, and equal priorities keep
    // their arrival order.
    for (int i = 1; i <= 5; ++i) add("news1", fetch("a" + std::to_string(i) + "@test", kJobA, 2));
    add("news1", fetch("a6@test", kJobA, 1));
    EXPECT_EQ(pool->waitingCount(), 6u);  // inactive: nothing starts
    EXPECT_EQ(threadsAdded, 0);
    pool->setActive(true);
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 6 && idle(); }));
    EXPECT_EQ(done, (std::vector<std::string>{"a6@test", "a1@test", "a2@test", "a3@test", "a4@test", "a5@test"}));
    EXPECT_EQ(threadsAdded, 1);
}

// No server of that name exists, so addRequest throws EQorError and r still holds the request.
TEST_F(PoolTest, UnknownServerLeavesTheRequestWithTheCaller) {
    RequestPtr r = fetch("a1@test");
    EXPECT_THROW(pool->addRequest("nowhere", r), EQorError);
    EXPECT_NE(r, nullptr);
}

// nothere@test gets the server's 430 reply. The request with an empty message id sends no ARTICLE
// at all, which is why the command count is 1 for two requests.
TEST_F(PoolTest, MissingArticleAndMissingSource) {
    addServer("news1", 2);
    pool->setActive(true);
    add("news1", fetch("nothere@test"));
    auto none = fetch("");
    add("news1", std::move(none));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 2 && idle(); }));
    // 430 is an answer, not a failure: no file, nothing left behind.
    EXPECT_FALSE(results["nothere@test"].failed);
    EXPECT_EQ(results["nothere@test"].fileName, "");
    EXPECT_FALSE(results[""].failed);
    EXPECT_EQ(results[""].fileName, "");
    EXPECT_EQ(news.commandCount("ARTICLE"), 1);
    // Neither request may leave anything in the cache folder that would hold the file, temporary
    // files included.
    const std::string bucket = extractFileDir(articleCacheFileName(cache.path(), "news1", "", 0, "nothere@test"));
    EXPECT_TRUE(qor::test::listDir(bucket).empty());
}

// The closeAfter fault cuts the first ARTICLE reply part way through. The retry sends a second
// ARTICLE, and the folder must then hold only the finished file, with no leftover from the cut
// try.
TEST_F(PoolTest, DropInTheMiddleOfAnArticleIsRetriedWithoutAHalfFile) {
    news.addFault(Fault::closeAfter("ARTICLE", 300));
    addServer("news1", 1);
    pool->setActive(true);
    add("news1", fetch("a5@test"));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 1 && idle(); }));
    const TRequest_GetMsg& r = results["a5@test"];
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(qor::test::readFile(r.fileName), lfText(news.articleText("a5@test")));
    EXPECT_EQ(qor::test::listDir(extractFileDir(r.fileName)), std::vector<std::string>{extractFileName(r.fileName)});
    EXPECT_EQ(news.commandCount("ARTICLE"), 2);
    bool sawRetry = false;
    // The status text shows the retry number and the limit, here 1 of 2 with the fixture's
    // definition, followed by the reason.
    for (const auto& s : statuses) sawRetry |= s == "retry 1 of 2: Connection closed";
    EXPECT_TRUE(sawRetry);
}

// The first connection is greeted with 400 and the retry opens a second connection that succeeds.
TEST_F(PoolTest, GreetingWith400IsRetriedAfterAPause) {
    news.addFault(Fault::greeting400());
    addServer("news1", 1);
    pool->setActive(true);
    add("news1", fetch("a1@test"));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 1 && idle(); }));
    EXPECT_FALSE(results["a1@test"].failed);
    EXPECT_EQ(news.connectionCount(), 2);
    // 10 s, a random 0..5 s and another 5 s for a refusal by the server.
    bool longPause = false;
    // With auto-advance the pause costs no time, yet requestedSleeps still lists it. Any one sleep
    // in [15000, 20000) ms is enough to pass.
    for (Millis d : clock.requestedSleeps()) longPause |= d >= 15000ms && d < 20000ms;
    EXPECT_TRUE(longPause);
}

// A second server requires a login; the definition sends the right user with the wrong password,
// so the login is refused.
TEST_F(PoolTest, RefusalsFailTheRequestWithTheServersLine) {
    qor::newsd::Options options;
    options.userName = "user";
    options.password = "right";
    NewsServer secured(options);
    secured.addGroup("alt.test");
    secured.start();
    TUsenetServer& s = pool->addServer("locked");
    TServerDef d = definition(1, secured.port());
    d.userName = "user";
    d.password = "wrong";
    pool->applyDef(s, d);
    pool->setActive(true);
    add("locked", fetch("a1@test"));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 1 && idle(); }));
    const TRequest_GetMsg& r = results["a1@test"];
    ASSERT_TRUE(r.failed);
    EXPECT_FALSE(r.timedOut);
    ASSERT_FALSE(r.errors.empty());
    // rfind with position 0 tests for a prefix: the last error must begin with the pool's "Server
    // locked responds: " followed by the server's 481 line.
    EXPECT_EQ(r.errors.back().rfind("Server locked responds: 481", 0), 0u) << r.errors.back();
}

TEST_F(PoolTest, StallTimesOutRetriesThenFails) {
    // Every try of the ARTICLE here ends in a timeout within the 200 ms override. With
    // timeoutRetries 2 that makes three tries before the request fails.
    news.addFault(Fault::stall("ARTICLE", 0, -1));
    TUsenetServer& s = pool->addServer("news1");
    TServerDef d = definition(1);
    d.timeoutOverrideMs = 200;
    d.timeoutRetries = 2;
    pool->applyDef(s, d);
    pool->setActive(true);
    add("news1", fetch("a1@test"));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 1 && idle(); }));
    const TRequest_GetMsg& r = results["a1@test"];
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.errors.back(), "Timeout while reading");
    EXPECT_EQ(news.commandCount("ARTICLE"), 3);  // the first try and two retries
    EXPECT_EQ(r.fileName, "");
}

// Three ways a try can fail, each repeated until the limit of two retries. reason is the text
// after "retry N of 2: " in the status lines, and error is the request's last error line.
TEST_F(PoolTest, EveryKindOfFailureStopsAtTheRetryLimit) {
    struct Case {
        const char* name;
        Fault fault;
        bool xpat;
        std::string reason;  // in the status texts
        std::string error;   // the request's last error line
    } cases[] = {
        {"closed in the middle of the article", Fault::closeAfter("ARTICLE", 300, -1), false, "Connection closed",
         "Connection closed"},
        {"400 at the greeting", Fault::reply("", 400, "Service temporarily unavailable", -1), false,
         "400 Service temporarily unavailable", "Server news1 responds: 400 Service temporarily unavailable"},
        {"400 to a search", Fault::reply("XPAT", 400, "Too busy", -1), true, "400 Too busy",
         "Server news1 responds: 400 Too busy"},
    };
    // Each case gets its own faulty server and its own pool. Connection counts and status lines
    // therefore start from zero for every case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewsServer faulty;
        faulty.addGroup("alt.test");
        faulty.addArticle("alt.test",
                          "Subject: one\r\nMessage-ID: <one@test>\r\n\r\n" + std::string(2000, 'x') + "\r\n");
        faulty.addFault(c.fault);
        faulty.start();
        // The case's pool uses the fixture's dispatcher, clock and randomness, so pumpUntil drives
        // it like the fixture's own pool.
        TUsenetServers limited(dispatcher, clock, random);
        std::vector<std::string> seen;
        limited.onThreadConnectInfo = [&](const std::string&, int, const std::string& s) { seen.push_back(s); };
        TServerDef d = definition(1, faulty.port());
        d.timeoutRetries = 2;
        limited.applyDef(limited.addServer("news1"), d);
        limited.setActive(true);
        RequestPtr r;
        if (c.xpat) {
            auto x = std::make_unique<TRequest_SearchXPAT>();
            x->group = "alt.test";
            x->pattern = "*";
            r = std::move(x);
        } else {
            r = fetch("one@test");
        }
        bool finished = false;
        bool failed = false;
        std::string error;
        r->onDone = [&](TRequest& q) {
            finished = true;
            failed = q.failed;
            error = q.errors.empty() ? "" : q.errors.back();
        };
        limited.addRequest("news1", r);
        // The wait checks only busyCount; workers still ending are left to shutdown() at the end
        // of the iteration.
        ASSERT_TRUE(pumpUntil([&] { return finished && limited.busyCount() == 0; }, 20s));
        EXPECT_TRUE(failed);
        EXPECT_EQ(error, c.error);
        std::vector<std::string> retries;
        for (const std::string& s : seen)
            if (s.rfind("retry ", 0) == 0) retries.push_back(s);
        EXPECT_EQ(retries, (std::vector<std::string>{"retry 1 of 2: " + c.reason, "retry 2 of 2: " + c.reason}));
        EXPECT_EQ(faulty.connectionCount(), 3);  // the first try and two retries
        // Ends the case's workers before faulty and limited go out of scope at the end of the loop
        // body.
        limited.shutdown();
    }
}

// Each case sets the pool's limit and the request's listed size, then fetches one article. The
// effective limit comes from the listing when one is given, shown in the error as 1051576 for a
// listing of 1000. The pool's limit still caps it, as the fourth case shows, and without a listing
// the pool's limit alone applies. A refused article counts as not failed and leaves exactly one
// error line and no file.
TEST_F(PoolTest, AnArticleFarOverItsListedSizeIsRefusedAsDamaged) {
    std::string huge;
    for (int i = 0; i < 30000; ++i) huge += "filler line " + std::to_string(i) + " of an article that goes on\r\n";
    news.addArticle("alt.test", "Subject: huge\r\nMessage-ID: <huge@test>\r\n\r\n" + huge);  // about 1.4 MB
    struct Case {
        const char* name;
        const char* id;
        int64_t listed;
        int64_t poolLimit;
        std::string error;  // empty: fetched
    } cases[] = {
        {"listed size", "huge@test", 1000, TUsenetServers::kDefaultMaxArticleBytes,
         "Article <huge@test> refused as damaged: over 1051576 bytes (its listing states 1000)"},
        {"no size: the pool's limit", "huge@test", 0, 65536,
         "Article <huge@test> refused as damaged: over 65536 bytes (no size listed)"},
        {"listed size within its limit", "huge@test", 600000, TUsenetServers::kDefaultMaxArticleBytes, ""},
        {"a listed size never lifts the pool's limit", "huge@test", 600000, 65536,
         "Article <huge@test> refused as damaged: over 65536 bytes (its listing states 600000)"},
        {"no size, within the pool's limit", "a3@test", 0, 65536, ""},
    };
    addServer("news1", 1);
    pool->setActive(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is changed on the same running pool between cases, so it takes effect for
        // requests added after the call.
        pool->setMaxArticleBytes(c.poolLimit);
        auto r = fetch(c.id);
        r->size = c.listed;
        done.clear();
        add("news1", std::move(r));
        ASSERT_TRUE(pumpUntil([&] { return done.size() == 1 && idle(); }));
        const TRequest_GetMsg& got = results[c.id];
        EXPECT_FALSE(got.failed);  // as if the server did not have it: others may be asked
        const std::string path = articleCacheFileName(cache.path(), "news1", "alt.test", 0, c.id);
        if (c.error.empty()) {
            EXPECT_EQ(got.fileName, path);
            EXPECT_TRUE(got.errors.empty());
            EXPECT_EQ(qor::test::readFile(path), lfText(news.articleText(c.id)));
            // The file is removed so that the next case asking for the same id is not answered
            // from the cache instead of the server.
            std::remove(path.c_str());
        } else {
            EXPECT_EQ(got.fileName, "");
            EXPECT_EQ(got.errors, std::vector<std::string>{c.error});
            EXPECT_TRUE(qor::test::listDir(extractFileDir(path)).empty());  // no file, no temporary
        }
    }
}

// The part lists two alternatives in order. gone@test is not on the server, so the part is taken
// from a3@test and stored under that id's file name.
TEST_F(PoolTest, DownloadPartFallsBackToTheNextAlternative) {
    addServer("news1", 1);
    pool->setActive(true);
    auto r = std::make_unique<TRequest_DownloadPart>();
    r->job = kJobA;
    r->cacheFolder = cache.path();
    r->fileGroup = "alt.test";
    r->groups = {"alt.test"};
    // resize creates two default alternatives; only their message ids are set.
    r->alternatives.resize(2);
    r->alternatives[0].messageId = "gone@test";
    r->alternatives[1].messageId = "a3@test";
    std::string file;
    r->onDone = [&](TRequest& q) { file = static_cast<TRequest_DownloadPart&>(q).fileName; done.push_back("part"); };
    add("news1", std::move(r));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 1 && idle(); }));
    EXPECT_EQ(extractFileName(file), "a3@test.nws");
}

// The trickle keeps the first fetch going long enough for the same id to arrive on news2 from a
// different job.
TEST_F(PoolTest, SameArticleFromTwoServersIsFetchedOnce) {
    news.addFault(Fault::trickle("ARTICLE", 200, 2, 1));  // the first fetch takes a while
    addServer("news1", 1);
    addServer("news2", 1);
    pool->setActive(true);
    add("news1", fetch("a7@test", kJobA));
    add("news2", fetch("a7@test", kJobB));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 2 && idle(); }));
    // One ARTICLE for both requests: the second uses the article the first fetch stores. results
    // holds a single entry for the id, filled by whichever completion came last.
    EXPECT_EQ(news.commandCount("ARTICLE"), 1);
    EXPECT_EQ(qor::test::readFile(results["a7@test"].fileName), lfText(news.articleText("a7@test")));
}

// An empty file already at the cache path does not count as cached: the article is fetched once
// and the file gets the full text.
TEST_F(PoolTest, EmptyArticleFileIsFetchedAgain) {
    const std::string path = articleCacheFileName(cache.path(), "news1", "alt.test", 0, "a2@test");
    qor::test::writeFile(path, "");
    addServer("news1", 1);
    pool->setActive(true);
    add("news1", fetch("a2@test"));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 1 && idle(); }));
    EXPECT_EQ(qor::test::readFile(path), lfText(news.articleText("a2@test")));
    EXPECT_EQ(news.commandCount("ARTICLE"), 1);
}

// a1 is held in the worker by the stall while a2 waits in the queue.
TEST_F(PoolTest, CancelJobWhileItsRequestRunsInAWorker) {
    news.addFault(Fault::stall("ARTICLE", 100, 1));
    addServer("news1", 1);
    pool->setActive(true);
    add("news1", fetch("a1@test", kJobA));
    add("news1", fetch("a2@test", kJobA));
    ASSERT_TRUE(pumpUntil([&] { return news.commandCount("ARTICLE") == 1; }));
    bool released = false;
    // Cancelling withdraws a2 from the queue at once, before any pumping. The running a1 is only
    // let go once its worker stops.
    pool->cancelJob(kJobA);
    // The release callback is registered after the cancel and still fires once the worker has
    // given up a1, before idle() holds.
    pool->whenJobReleased(kJobA, [&] { released = true; });
    EXPECT_EQ(pool->waitingCount(), 0u);  // the waiting one is withdrawn at once
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    EXPECT_TRUE(released);
    EXPECT_TRUE(done.empty());  // no handler of the job ran
    EXPECT_FALSE(pool->jobHasRequests(kJobA));
    const std::string bucket = extractFileDir(articleCacheFileName(cache.path(), "news1", "", 0, "a1@test"));
    EXPECT_TRUE(qor::test::listDir(bucket).empty());  // no half article, no temp file
}

// Without auto-advance, the pause after the 400 greeting blocks on the clock, and sleepers() == 1
// shows the worker is in that pause.
TEST_F(PoolTest, CancelJobInARetryPause) {
    clock.setAutoAdvance(false);
    news.addFault(Fault::greeting400());
    addServer("news1", 1);
    pool->setActive(true);
    add("news1", fetch("a1@test", kJobA));
    // The cancel arrives during the pause, so the worker gives up without a second connection.
    ASSERT_TRUE(pumpUntil([&] { return clock.sleepers() == 1; }));
    pool->cancelJob(kJobA);
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(news.connectionCount(), 1);  // it did not try again
}

// Job A's a1 is stalled on news1. Job B asks news2 for the same id and must wait for A's claim,
// which appears as a sleeper on the manual clock.
TEST_F(PoolTest, CancelJobWhileWaitingForAClaim) {
    clock.setAutoAdvance(false);
    news.addFault(Fault::stall("ARTICLE", 100, 1));
    addServer("news1", 1);
    addServer("news2", 1);
    pool->setActive(true);
    add("news1", fetch("a1@test", kJobA));
    ASSERT_TRUE(pumpUntil([&] { return news.commandCount("ARTICLE") == 1; }));
    add("news2", fetch("a1@test", kJobB));
    ASSERT_TRUE(pumpUntil([&] { return clock.sleepers() == 1; }));  // job B waits for the claim
    pool->cancelJob(kJobB);
    // server(1) is news2 in the order of addition. Its worker ends after B is cancelled even
    // though A's claim is still held.
    ASSERT_TRUE(pumpUntil([&] { return pool->server(1).workerCount() == 0; }));
    EXPECT_FALSE(pool->jobHasRequests(kJobB));
    pool->cancelJob(kJobA);
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(news.commandCount("ARTICLE"), 1);
}

// The trickle would finish a8 well within the pumping below if transfers were not held.
TEST_F(PoolTest, SuspendHoldsTransfersUntilResumed) {
    news.addFault(Fault::trickle("ARTICLE", 100, 5, -1));
    addServer("news1", 2);
    pool->setActive(true);
    add("news1", fetch("a8@test"));
    ASSERT_TRUE(pumpUntil([&] { return news.commandCount("ARTICLE") == 1; }));
    pool->setSuspended(true);
    // Without the pause the trickle would be over long before this.
    pumpUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(done.empty());
    add("news1", fetch("a9@test"));  // a new worker starts paused too
    // The return value of these timed waits is ignored on purpose: they only let real time pass
    // while the dispatcher runs.
    pumpUntil([] { return false; }, 300ms);
    EXPECT_TRUE(done.empty());
    pool->setSuspended(false);
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 2 && idle(); }));
    EXPECT_EQ(qor::test::readFile(results["a8@test"].fileName), lfText(news.articleText("a8@test")));
}

// Three workers are blocked in stalled reads and three requests still wait when the pool is
// destroyed.
TEST_F(PoolTest, ShutdownWithBusyWorkersNeitherHangsNorLeaks) {
    news.addFault(Fault::stall("ARTICLE", 0, -1));
    addServer("news1", 3);
    pool->setActive(true);
    for (int i = 1; i <= 6; ++i) add("news1", fetch("a" + std::to_string(i) + "@test"));
    ASSERT_TRUE(pumpUntil([&] { return news.commandCount("ARTICLE") == 3; }));
    pool.reset();  // workers blocked in reads and in calls to the main thread
    EXPECT_TRUE(done.empty());
    // The dispatcher may still hold calls queued by workers that no longer exist; running them
    // must not reach the fixture's handlers.
    dispatcher.runPending();  // stale notices of ended workers are harmless
}

namespace {

// Shows an action, then ends without any server.
struct TActionOnly : TRequest {
    // Reports one action through the worker and returns, so the request ends without using any
    // server.
    void perform(TRequestContext& context) override { context.worker.reportAction("Showing", "an action"); }
};

}  // namespace

// The action per article is posted, not waited for: it reaches the main
// thread before the hand-back, and is dropped once its worker is gone.
TEST(WorkerActions, ArePostedInOrderAndSkippedOnceTheWorkerIsGone) {
    // A lone TNNTPThread with a default TServerDef shares an article cache with no pool around it;
    // its handlers record what reaches the main thread.
    ManualDispatcher dispatcher;
    ManualClock clock;
    SeededRandom random{1};
    auto cache = std::make_shared<TArticleCache>();
    std::vector<std::string> seen;
    // Waits, without running anything, until the worker has queued both calls.
    auto queuedBoth = [&] {
        // Polls pendingCount every millisecond for up to 30000 tries without running anything. It
        // returns whether both the action and the hand-back got queued.
        for (int i = 0; i < 30000 && dispatcher.pendingCount() < 2; ++i) std::this_thread::sleep_for(1ms);
        return dispatcher.pendingCount() >= 2;
    };
    TNNTPThread::Handlers h;
    h.onTrafficInfo = [&](TNNTPThread&, const std::string& a, const std::string& b) { seen.push_back(a + ": " + b); };
    // Any completion, successful or not, adds "done" after the action text.
    h.onRequestDone = [&](TNNTPThread&, RequestPtr, bool, RequestPtr&) { seen.push_back("done"); };
    {
        TNNTPThread worker(dispatcher, clock, random, TServerDef{}, std::make_unique<TActionOnly>(), h, cache);
        worker.start();
        // The worker reaches its hand-back without the main thread running anything.
        ASSERT_TRUE(queuedBoth()) << dispatcher.pendingCount();
        // The queue runs before join(): the hand-back waits for the main thread, so joining first
        // would wait on a worker that is itself waiting.
        dispatcher.runPending();
        worker.join();
        EXPECT_EQ(seen, (std::vector<std::string>{"Showing: an action", "done"}));
    }
    seen.clear();
    {
        TNNTPThread worker(dispatcher, clock, random, TServerDef{}, std::make_unique<TActionOnly>(), h, cache);
        worker.start();
        ASSERT_TRUE(queuedBoth()) << dispatcher.pendingCount();
        // The action is still queued; after the worker is destroyed, running it must not reach the
        // handlers.
        worker.shutdown();  // releases the hand-back unrun
        worker.join();
    }
    dispatcher.runPending();  // the action of a worker that is gone
    EXPECT_TRUE(seen.empty());
}

// The first request's handler throws and the second request uses the fixture's handler. Only one
// worker may be started for both.
TEST_F(PoolTest, FailingHandlerStillFreesTheRequestAndKeepsTheWorker) {
    addServer("news1", 1);
    pool->setActive(true);
    auto r = fetch("a1@test");
    r->onDone = [](TRequest&) { throw std::runtime_error("handler failed"); };
    add("news1", std::move(r));
    add("news1", fetch("a2@test"));
    // The handler's failure reaches whoever runs the main loop.
    int failures = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The loop is written out instead of pumpUntil so that it can catch the handler's exception
    // each time it leaves waitAndRun.
    while (!(done.size() == 1 && idle()) && std::chrono::steady_clock::now() < end) {
        try {
            dispatcher.waitAndRun(5ms);
        } catch (const std::runtime_error&) {
            ++failures;
        }
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(done, std::vector<std::string>{"a2@test"});
    EXPECT_EQ(threadsAdded, 1);
}

// After one article, the clock jumps 90 minutes, that is 5400 s.
TEST_F(PoolTest, TrafficIsCountedAndRatesUseElapsedSeconds) {
    addServer("news1", 1);
    pool->setActive(true);
    add("news1", fetch("a4@test"));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 1 && idle(); }));
    clock.advance(std::chrono::minutes(90));
    const TTrafficFigures t = pool->pollTraffic();
    EXPECT_GT(t.totalReceived, 1000);
    EXPECT_GT(t.totalSent, 10);
    // The first poll reports the bytes received divided by the 5400 seconds elapsed on the clock.
    EXPECT_DOUBLE_EQ(t.receiveRate, t.totalReceived / 5400.0);
    const TTrafficFigures again = pool->pollTraffic();
    EXPECT_EQ(again.totalReceived, t.totalReceived);
    // The second poll has no new bytes, so the totals stay the same and the rate drops to 0.
    EXPECT_EQ(again.receiveRate, 0);
}

// Two thousand small articles, each body numbered from i * 31 + k so that no two articles are
// alike, are fetched over eight connections.
TEST_F(PoolTest, ManyArticlesOverEightConnectionsLeaveNothingBehind) {
    NewsServer big;
    big.addGroup("alt.load");
    std::vector<std::string> ids;
    for (int i = 0; i < 2000; ++i) {
        std::string body;
        for (int k = 0; k < 20; ++k) body += "payload " + std::to_string(i * 31 + k) + "\r\n";
        const std::string id = "load" + std::to_string(i) + "@test";
        big.addArticle("alt.load", "Subject: load\r\nMessage-ID: <" + id + ">\r\n\r\n" + body);
        ids.push_back(id);
    }
    // Descriptors and threads are counted before the server starts and again after it stops. The
    // server's own sockets and threads are thus in neither count, and any difference belongs to
    // the pool.
    const int fdsBefore = countEntries("/proc/self/fd");
    const int threadsBefore = countEntries("/proc/self/task");
    big.start();
    {
        TUsenetServers loadPool(dispatcher, clock, random);
        TUsenetServer& s = loadPool.addServer("big");
        TServerDef d = definition(8, big.port());
        loadPool.applyDef(s, d);
        loadPool.setActive(true);
        int started = 0;
        // Set before any request is added, so every one of the eight worker starts is counted.
        loadPool.onThreadAdded = [&](const std::string&, int) { ++started; };
        std::vector<std::string> files(ids.size());
        size_t finished = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            auto r = fetch(ids[i]);
            // i is captured by value, so each handler writes its own slot in files.
            r->onDone = [&, i](TRequest& q) {
                EXPECT_FALSE(q.failed);
                files[i] = static_cast<TRequest_GetMsg&>(q).fileName;
                ++finished;
            };
            RequestPtr p = std::move(r);
            loadPool.addRequest("big", p);
        }
        // The scope ends after the wait, so loadPool and its workers are gone before the final
        // counts.
        ASSERT_TRUE(pumpUntil([&] { return finished == ids.size() && loadPool.busyCount() == 0 && s.workerCount() == 0; }, 120s));
        EXPECT_EQ(started, 8);
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(qor::test::readFile(files[i]), lfText(big.articleText(ids[i]))) << ids[i];
    }
    big.stop();
    EXPECT_EQ(countEntries("/proc/self/fd"), fdsBefore);
    EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore);
}

// A server with a delay per reply, as over a real link, and articles a1..aN.
std::unique_ptr<NewsServer> slowServer(int latencyMs, int articles) {
    // latencyMs delays each of the server's replies by that many milliseconds. Article i's body is
    // "body i" followed by a line that starts with dots.
    newsd::Options o;
    o.latencyMs = latencyMs;
    auto s = std::make_unique<NewsServer>(o);
    s->addGroup("alt.test");
    for (int i = 1; i <= articles; ++i)
        s->addArticle("alt.test", "Subject: s\r\nMessage-ID: <a" + std::to_string(i) + "@test>\r\n\r\nbody " +
                                      std::to_string(i) + "\r\n..dot\r\n");
    s->start();
    return s;
}

// Each depth gets a fresh slow server and a new pool server named slow1 to slow3. The pool keeps
// the earlier servers, which idle() still checks.
TEST_F(PoolTest, PipelinedRequestsArriveWholeInOrderAtEveryDepth) {
    for (int depth : {1, 2, 3}) {
        SCOPED_TRACE(depth);
        auto slow = slowServer(30, 8);
        done.clear();
        results.clear();
        TServerDef d = definition(1, slow->port());
        // The depth is how many commands the worker may send ahead on its one connection.
        d.pipelineDepth = depth;
        TUsenetServer& s = pool->addServer("slow" + std::to_string(depth));
        pool->applyDef(s, d);
        pool->setActive(true);
        qor::test::TempDir ownCache;  // nothing of the run before is taken from the cache
        for (int i = 1; i <= 8; ++i) {
            auto r = fetch("a" + std::to_string(i) + "@test");
            r->cacheFolder = ownCache.path();
            add(s.name(), std::move(r));
        }
        ASSERT_TRUE(pumpUntil([&] { return done.size() == 8 && idle(); }));
        std::vector<std::string> inOrder;
        for (int i = 1; i <= 8; ++i) {
            const std::string id = "a" + std::to_string(i) + "@test";
            inOrder.push_back(id);
            const TRequest_GetMsg& r = results[id];
            EXPECT_FALSE(r.failed) << (r.errors.empty() ? "" : r.errors.back());
            EXPECT_EQ(qor::test::readFile(r.fileName), lfText(slow->articleText(id)));
        }
        EXPECT_EQ(done, inOrder);
        // Exactly eight ARTICLE commands at every depth: no request was sent twice.
        EXPECT_EQ(slow->commandCount("ARTICLE"), 8) << "nothing asked twice";
        EXPECT_EQ(slow->connectionCount(), 1);
        // Each reply waits 30 ms, so a command sent ahead is there before
        // the reply before it has gone out.
        if (depth == 1) {
            // earlyCommandCount counts commands that arrived before the reply to the previous one
            // had gone out. None can arrive at depth 1, and at least one must at depth 2 or 3.
            EXPECT_EQ(slow->earlyCommandCount(), 0);
        } else {
            EXPECT_GE(slow->earlyCommandCount(), 1);
        }
    }
}

TEST_F(PoolTest, AServerAnsweringOutOfOrderIsAskedAgainAtOnceOneAtATime) {
    // The server answers the ARTICLE after next before the one asked. The worker must notice this
    // from the reply and never store one article's bytes under another's id.
    news.addFault(Fault::answerNextFirst("ARTICLE"));
    addServer("news1", 1);
    pool->setActive(true);
    for (int i = 1; i <= 6; ++i) add("news1", fetch("a" + std::to_string(i) + "@test"));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 6 && idle(); }));
    for (int i = 1; i <= 6; ++i) {
        const std::string id = "a" + std::to_string(i) + "@test";
        const TRequest_GetMsg& r = results[id];
        EXPECT_FALSE(r.failed) << (r.errors.empty() ? "" : r.errors.back());
        EXPECT_EQ(qor::test::readFile(r.fileName), lfText(news.articleText(id))) << "never another article's bytes";
    }
    // A second connection replaces the one that answered out of order, and no status line mentions
    // a retry.
    EXPECT_EQ(news.connectionCount(), 2);
    for (const auto& text : statuses) EXPECT_EQ(text.find("retry"), std::string::npos) << "no retry pause: " << text;
}

TEST_F(PoolTest, AnErrorUnderPipeliningFailsOnlyItsRequest) {
    // Only a1 gets the 503; a2 to a4 must still arrive whole, one request's error failing nothing
    // else.
    news.addFault(Fault::reply("ARTICLE", 503, "Overloaded"));
    addServer("news1", 1);
    pool->setActive(true);
    for (int i = 1; i <= 4; ++i) add("news1", fetch("a" + std::to_string(i) + "@test"));
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 4 && idle(); }));
    EXPECT_TRUE(results["a1@test"].failed);
    for (int i = 2; i <= 4; ++i) {
        const std::string id = "a" + std::to_string(i) + "@test";
        EXPECT_FALSE(results[id].failed) << id;
        EXPECT_EQ(qor::test::readFile(results[id].fileName), lfText(news.articleText(id)));
    }
}

// Jobs A and B queue four requests each on one connection with depth 4, so some of A's requests
// are already sent when A is cancelled.
TEST_F(PoolTest, CancellingAJobDropsItsRequestsAheadAndServesTheOthers) {
    auto slow = slowServer(30, 8);
    TServerDef d = definition(1, slow->port());
    d.pipelineDepth = 4;
    TUsenetServer& s = pool->addServer("slow");
    pool->applyDef(s, d);
    pool->setActive(true);
    for (int i = 1; i <= 4; ++i) add("slow", fetch("a" + std::to_string(i) + "@test", kJobA));
    for (int i = 5; i <= 8; ++i) add("slow", fetch("a" + std::to_string(i) + "@test", kJobB));
    // The cancel comes once the first request, a1, has completed.
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 1; }));
    bool released = false;
    pool->cancelJob(kJobA);
    pool->whenJobReleased(kJobA, [&] { released = true; });
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    EXPECT_TRUE(released);
    EXPECT_FALSE(pool->jobHasRequests(kJobA));
    // String order suffices for one-digit ids: "a2@test" < "a5@test" because '2' < '5'. The check
    // thus rejects a2 to a4 and accepts a5 to a8.
    for (const std::string& id : done) {
        if (id == "a1@test") continue;
        EXPECT_GE(id, "a5@test") << "no handler of the cancelled job ran after the cancel";
    }
    for (int i = 5; i <= 8; ++i) {
        const std::string id = "a" + std::to_string(i) + "@test";
        ASSERT_EQ(results.count(id), 1u) << id;
        EXPECT_FALSE(results[id].failed);
        EXPECT_EQ(qor::test::readFile(results[id].fileName), lfText(slow->articleText(id)));
    }
}

namespace {

// Every request kind against newsd, one worker.
class RequestKindsTest : public PoolTest {
protected:
    // Runs one request on the given server and returns its final state. The handler moves the
    // completed request into the local result, and EXPECT rather than ASSERT is used because the
    // function returns a value.
    template <class R>
    R run(std::unique_ptr<R> r, const std::string& server = "news1") {
        R result;
        bool finished = false;
        r->job = kJobA;
        // The cast holds because R is the type that was handed in.
        r->onDone = [&](TRequest& q) {
            result = std::move(static_cast<R&>(q));
            finished = true;
        };
        add(server, std::move(r));
        EXPECT_TRUE(pumpUntil([&] { return finished && idle(); }));
        return result;
    }
    // Every test of this fixture starts with news1 at one connection and an active pool.
    void SetUp() override {
        PoolTest::SetUp();
        addServer("news1", 1);
        pool->setActive(true);
    }
};

}  // namespace

// The group list hands its lines to onLines; the one group line begins with the group name and a
// space.
TEST_F(RequestKindsTest, GroupListInfoAndHeaders) {
    auto list = std::make_unique<TRequest_GetGroupList>();
    std::vector<std::string> delivered;
    list->onLines = [&](TLinesRequest& r) { delivered.insert(delivered.end(), r.lines.begin(), r.lines.end()); };
    const auto listed = run(std::move(list));
    EXPECT_FALSE(listed.failed);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].rfind("alt.test ", 0), 0u);

    auto info = std::make_unique<TRequest_GetGroupInfo>();
    info->group = "alt.test";
    const auto g = run(std::move(info));
    // Group info gives the twelve articles as count 12, first 1 and last 12.
    EXPECT_EQ(g.count, 12);
    EXPECT_EQ(g.first, 1);
    EXPECT_EQ(g.last, 12);

    auto head = std::make_unique<TRequest_GetMsgHeaders>();
    head->messageId = "a3@test";
    const auto h = run(std::move(head));
    ASSERT_FALSE(h.headerLines.empty());
    // The first header line is the Subject, because every fixture article starts with it; the same
    // holds when the article is asked for by group and number 4.
    EXPECT_EQ(h.headerLines[0], "Subject: test 3");
    auto byNumber = std::make_unique<TRequest_GetMsgHeaders>();
    byNumber->group = "alt.test";
    byNumber->articleNumber = 4;
    EXPECT_EQ(run(std::move(byNumber)).headerLines.at(0), "Subject: test 4");
}

// Range 2 to 11 gives ten lines, all taken by onLines. With a handler present, allLines stays
// empty while allLineCount still counts 10.
TEST_F(RequestKindsTest, GroupHeadersWithAndWithoutALinesHandler) {
    auto streamed = std::make_unique<TRequest_GetGroupHeaders>();
    streamed->group = "alt.test";
    streamed->first = 2;
    streamed->last = 11;
    size_t seen = 0;
    streamed->onLines = [&](TLinesRequest& r) { seen += r.lines.size(); };
    const auto a = run(std::move(streamed));
    EXPECT_EQ(seen, 10u);
    EXPECT_EQ(a.allLineCount, 10);
    EXPECT_TRUE(a.allLines.empty());  // taken as they came

    auto whole = std::make_unique<TRequest_GetGroupHeaders>();
    whole->group = "alt.test";
    whole->first = 1;
    whole->last = 12;
    const auto b = run(std::move(whole));
    ASSERT_EQ(b.allLines.size(), 12u);  // nobody took them: the whole package is kept
    // Overview lines are tab-separated and begin with the article number and the subject, here "1"
    // and "test 1".
    EXPECT_EQ(b.allLines[0].rfind("1\ttest 1\t", 0), 0u);
}

// Each case reapplies a definition to the running news1 and records COMPRESS commands from the
// count before the case.
TEST_F(RequestKindsTest, HeaderRequestsCompressTheirConnectionWhenTheServerDefinitionAllows) {
    struct Case {
        bool compress;
        int64_t compressCommands;
    } cases[] = {{true, 1}, {false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compress ? "compress on" : "compress off");
        TServerDef d = definition(1);
        d.compress = c.compress;
        // serverByName returns the server added in SetUp, so the new definition replaces the one
        // it had.
        pool->applyDef(pool->serverByName("news1"), d);
        const int64_t compressBefore = news.commandCount("COMPRESS");

        // An article alone never asks.
        EXPECT_FALSE(run(fetch("a1@test")).failed);
        EXPECT_EQ(news.commandCount("COMPRESS"), compressBefore);

        // Headers and then an article on the one connection: asked once, and
        // the article comes whole over the compressed connection.
        auto headers = std::make_unique<TRequest_GetGroupHeaders>();
        headers->group = "alt.test";
        headers->first = 1;
        headers->last = 12;
        TRequest_GetGroupHeaders got;
        headers->job = kJobA;
        // The headers request gets its own handler instead of run(), so the article can be queued
        // behind it on the same connection before any pumping.
        headers->onDone = [&](TRequest& q) { got = std::move(static_cast<TRequest_GetGroupHeaders&>(q)); };
        add("news1", std::move(headers));
        add("news1", fetch("a7@test"));
        ASSERT_TRUE(pumpUntil([&] { return results.count("a7@test") && idle(); }));
        EXPECT_FALSE(got.failed);
        ASSERT_EQ(got.allLines.size(), 12u);
        EXPECT_EQ(got.allLines[6].rfind("7\ttest 7\t", 0), 0u);
        EXPECT_EQ(news.commandCount("COMPRESS"), compressBefore + c.compressCommands);
        const TRequest_GetMsg& article = results["a7@test"];
        EXPECT_FALSE(article.failed);
        EXPECT_EQ(qor::test::readFile(article.fileName), lfText(news.articleText("a7@test")));
        // Twelve overview lines give at least 12 * 40 = 480 inflated bytes. wireBytes counts what
        // crossed the connection and falls below inflatedBytes only with compression on.
        EXPECT_GT(got.inflatedBytes, 12 * 40);
        if (c.compress)
            EXPECT_LT(got.wireBytes, got.inflatedBytes);
        else
            EXPECT_EQ(got.wireBytes, got.inflatedBytes);
        done.clear();
        results.clear();
    }
}

// The garble fault damages the XOVER reply, and the retry on a fresh connection must deliver clean
// lines.
TEST_F(RequestKindsTest, DamagedCompressedDataIsRetriedOnAFreshConnection) {
    news.addFault(Fault::garble("XOVER", 100));
    auto headers = std::make_unique<TRequest_GetGroupHeaders>();
    headers->group = "alt.test";
    headers->first = 1;
    headers->last = 12;
    const int64_t connectionsBefore = news.connectionCount();
    const auto got = run(std::move(headers));
    EXPECT_FALSE(got.failed) << (got.errors.empty() ? "" : got.errors[0]);
    EXPECT_EQ(got.allLines.size(), 12u) << "the lines of the damaged try are not kept twice";
    // Two new connections and two COMPRESS commands: the damaged try and the retry each start
    // their own compressed connection. The damaged try's lines are not added to the result.
    EXPECT_EQ(news.connectionCount() - connectionsBefore, 2);
    EXPECT_EQ(news.commandCount("COMPRESS"), 2);

    // With no retries left the request fails with the reason.
    TServerDef d = definition(1);
    // With timeoutRetries 0 the second damaged reply has no retry left.
    d.timeoutRetries = 0;
    pool->applyDef(pool->serverByName("news1"), d);
    news.addFault(Fault::garble("XOVER", 100));
    auto again = std::make_unique<TRequest_GetGroupHeaders>();
    again->group = "alt.test";
    again->first = 1;
    again->last = 12;
    const auto failed = run(std::move(again));
    EXPECT_TRUE(failed.failed);
    ASSERT_FALSE(failed.errors.empty());
    EXPECT_NE(failed.errors[0].find("The server's compressed data is damaged"), std::string::npos) << failed.errors[0];
}

// Against INN2 (scripts/services/inn.sh), which offers COMPRESS DEFLATE.
TEST_F(RequestKindsTest, InnGivesTheSameHeadersCompressedAndPlain) {
    // innAddress gives "host:port"; the port is taken after the last colon, 0 if it does not
    // parse.
    const std::string addr = qor::test::innAddress();
    const size_t colon = addr.rfind(':');
    // The test is skipped when no address is set, and again below when the server does not answer.
    if (addr.empty() || colon == std::string::npos) GTEST_SKIP() << "INN2 is not running (scripts/services/inn.sh start)";
    const int port = parseInt32Or(addr.substr(colon + 1), 0);
    {
        // Some articles of our own, so the range is never empty.
        TNNTPConnection poster;
        poster.host = "127.0.0.1";
        poster.port = port;
        poster.timeout = 10000;
        try {
            poster.connect();
        } catch (const std::exception& e) {
            GTEST_SKIP() << "INN2 at " << addr << " does not answer: " << e.what();
        }
        // The tag mixes the process id with the system clock, so the message ids of this run
        // differ from those of earlier runs on the same server.
        const std::string tag = "c" + std::to_string(::getpid()) + "t" +
                                std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
        for (int k = 1; k <= 5; ++k) {
            // Subjects use the yEnc part form "(k/5)". These articles use plain LF line ends and
            // are read from memory by the poster.
            const std::string article = "From: Qor Tests <tests@qor.test>\nNewsgroups: qor.test\nSubject: " + tag +
                                        " - \"file.bin\" yEnc (" + std::to_string(k) + "/5)\nMessage-ID: <" + tag +
                                        "." + std::to_string(k) + "@qor.test>\n\nbody " + std::to_string(k) + "\n";
            TBufferedReadFile file;
            file.openMemory(article, "article");
            poster.post(file);
        }
        poster.disconnect();
    }
    std::vector<std::string> lines[2];
    int64_t wire[2] = {0, 0}, inflated[2] = {0, 0};
    int64_t first = 0, last = 0;  // one range for both
    for (int compress = 0; compress < 2; ++compress) {
        const std::string name = compress ? "inn-z" : "inn-plain";
        TServerDef d = definition(1, port);
        d.compress = compress == 1;
        d.timeoutOverrideMs = 10000;
        pool->applyDef(pool->addServer(name), d);
        if (!compress) {
            auto info = std::make_unique<TRequest_GetGroupInfo>();
            info->group = "qor.test";
            const auto g = run(std::move(info), name);
            ASSERT_FALSE(g.failed);
            last = g.last;
            // The range is set on the plain pass and reused for the compressed one, at most 200
            // articles. For example, first 1 and last 1000 give 801 to 1000.
            first = std::max<int64_t>(g.first, g.last - 199);
        }
        auto headers = std::make_unique<TRequest_GetGroupHeaders>();
        headers->group = "qor.test";
        headers->first = first;
        headers->last = last;
        const auto got = run(std::move(headers), name);
        ASSERT_FALSE(got.failed) << (got.errors.empty() ? "" : got.errors[0]);
        lines[compress] = got.allLines;
        wire[compress] = got.wireBytes;
        inflated[compress] = got.inflatedBytes;
    }
    ASSERT_GE(lines[0].size(), 5u);
    // Both passes must give the same lines: plain traffic has equal wire and inflated counts, and
    // compressed traffic must take less than half the bytes on the wire.
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(wire[0], inflated[0]);
    EXPECT_EQ(inflated[1], inflated[0]);
    // wire * 2 < inflated means the compressed pass used under half the bytes of the text it
    // carried.
    EXPECT_LT(wire[1] * 2, inflated[1]) << "INN2 compressed the overview";
}

// "test?1*" matches "test 1", "test 10", "test 11" and "test 12": '?' takes the space and '*'
// takes the rest, which may be empty.
TEST_F(RequestKindsTest, XpatSearchAndATimeoutThatEndsIt) {
    auto x = std::make_unique<TRequest_SearchXPAT>();
    x->group = "alt.test";
    x->pattern = "test?1*";
    std::vector<std::string> hits;
    x->onLines = [&](TLinesRequest& r) { hits.insert(hits.end(), r.lines.begin(), r.lines.end()); };
    const auto found = run(std::move(x));
    EXPECT_FALSE(found.failed);
    EXPECT_EQ(found.lineCount, 4);  // test 1, 10, 11, 12
    EXPECT_EQ(hits.size(), 4u);

    // A search that times out ends without error with what it had.
    news.addFault(Fault::stall("XPAT", 60, 1));
    // The 300 ms timeout makes the stalled XPAT end before all twelve lines have arrived.
    TServerDef d = definition(1);
    d.timeoutOverrideMs = 300;
    // server(0) is news1, the only server of this fixture.
    pool->applyDef(pool->server(0), d);
    auto slow = std::make_unique<TRequest_SearchXPAT>();
    slow->group = "alt.test";
    slow->pattern = "*";
    std::vector<std::string> partial;
    slow->onLines = [&](TLinesRequest& r) { partial.insert(partial.end(), r.lines.begin(), r.lines.end()); };
    const auto cut = run(std::move(slow));
    EXPECT_FALSE(cut.failed);
    EXPECT_GE(partial.size(), 1u);
    EXPECT_LT(partial.size(), 12u);
    // The cut search counts only the lines it delivered, between 1 and 11.
    EXPECT_EQ(static_cast<size_t>(cut.lineCount), partial.size());
}

// Two articles share the subject "movie.rar (2/3) yEnc" and differ only in the From line.
TEST_F(RequestKindsTest, SearchPartFindsTheMissingPieceByItsSubject) {
    news.addArticle("alt.test",
                    "Subject: movie.rar (2/3) yEnc\r\nFrom: poster <p@x>\r\nMessage-ID: <part2@x>\r\n\r\ndata\r\n");
    news.addArticle("alt.test",
                    "Subject: movie.rar (2/3) yEnc\r\nFrom: other <o@x>\r\nMessage-ID: <fake2@x>\r\n\r\nfake\r\n");
    auto s = std::make_unique<TRequest_SearchPart>();
    s->cacheFolder = cache.path();
    // The subject holds '\x1f' where the posted subject has "(2/3)"; partNumber and partCount give
    // those figures.
    s->subject = std::string("movie.rar ") + '\x1f' + " yEnc";
    s->partCount = 3;
    s->partNumber = 2;
    // The sender picks the real part over the other one. alt.nothere comes first in groups, and
    // the part must still be found in alt.test.
    s->sender = "poster <p@x>";
    s->groups = {"alt.nothere", "alt.test"};
    const auto r = run(std::move(s));
    EXPECT_FALSE(r.failed) << (r.errors.empty() ? "" : r.errors.back());
    EXPECT_EQ(extractFileName(r.fileName), "part2@x.nws");
}

// The 100-byte attachment is written into the cache folder and the message is composed from it and
// its fields.
TEST_F(RequestKindsTest, PostComposesAndReportsTheServersId) {
    qor::test::writeFile(cache.file("att.bin"), std::string(100, '\x7f'));
    auto p = std::make_unique<TRequest_PostMessage>();
    p->message = {.senderName = "Joe",
                  .senderAddress = "joe@example.com",
                  .newsgroups = {"alt.test"},
                  .subject = "hello\r\nInjected: 1",
                  .body = {"first", ".", "last"},
                  .attachments = {cache.file("att.bin")}};
    int progress = 0;
    p->onPostProgress = [&](TRequest_PostMessage&, int, int, const std::string&) { ++progress; };
    const auto r = run(std::move(p));
    ASSERT_FALSE(r.failed) << (r.errors.empty() ? "" : r.errors.back());
    EXPECT_EQ(r.messageId.front(), '<');
    EXPECT_GT(r.postDate, 0);
    EXPECT_GE(progress, 1);
    ASSERT_EQ(news.posted().size(), 1u);
    const std::string posted = news.posted()[0];
    EXPECT_NE(posted.find("From: \"Joe\" <joe@example.com>\r\n"), std::string::npos);
    // The line break inside the subject arrives as two spaces, so "Injected: 1" never becomes a
    // header line of its own.
    EXPECT_NE(posted.find("Subject: hello  Injected: 1\r\n"), std::string::npos);
    // The body lines arrive in order with CRLF ends, the lone "." among them. A blank line and the
    // attachment's "begin 664 att.bin" line follow the body.
    EXPECT_NE(posted.find("\r\n\r\nfirst\r\n.\r\nlast\r\n\r\nbegin 664 att.bin\r\n"), std::string::npos);
}
