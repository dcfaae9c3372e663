// The fetch-article and fetch-headers jobs end to end: newsd, the pool,
// the extraction queue and the job queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cache/ArticleCache.h"
#include "common/FileTools.h"
#include "jobs/Job_GetMsg.h"
#include "jobs/Job_GetMsgHeaders.h"
#include "jobs/NetJobs.h"

using namespace qor;
using namespace qor::test;
using qor::newsd::Fault;

namespace {

class FetchJobsTest : public NetJobsTest {
protected:
    // Builds a fetch-article job for `id` in alt.test on `server` and adds it to the queue. It
    // returns a raw pointer because ownership moves into `add`. That pointer may be used only
    // while the queue still holds the job; once the job ends and is freed, tests must read the
    // fixture fields instead.
    TJob_GetMsg* getMsg(const std::string& id, const std::string& server = "news1") {
        auto job = std::make_unique<TJob_GetMsg>(*pool, home, *extractQueue, server, "alt.test", id, "");
        job->source.serverName = server;
        job->source.group = "alt.test";
        job->source.subject = id;
        job->source.messageId = id;
        // Extracted files go to the test's `out` folder, so the tests can find them by
        // `out.file(name)`.
        job->extraction.destFolder = out.path();
        TJob_GetMsg* raw = job.get();
        // The callback copies every result into fixture fields because the job is freed after it
        // ends. For example, after `done()` in the first test both queues are empty, so the job
        // object can no longer be read.
        raw->onFetched = [this](TJob_GetMsg& j) {
            ++fetchedCalls;
            // The state is taken inside the callback, so it is the end state the job reported:
            // Finished, Error or Canceled.
            state = j.state();
            articleFile = j.articleFile;
            headers = j.extractResult1;
            body = j.extractResult2;
            files = j.extractedFiles;
            errors = j.errors;
        };
        // `add` must accept each fetch here. The refused twin is tested separately with `addJob`.
        EXPECT_TRUE(add(std::move(job)));
        return raw;
    }
    // Same pattern as `getMsg` for a header-only fetch on news1. There is no extraction queue, and
    // only `headerLines` and `errors` are copied out.
    TJob_GetMsgHeaders* getHeaders(const std::string& id) {
        auto job = std::make_unique<TJob_GetMsgHeaders>(*pool, "news1", "alt.test", id, "");
        job->source.serverName = "news1";
        job->source.messageId = id;
        TJob_GetMsgHeaders* raw = job.get();
        raw->onFetched = [this](TJob_GetMsgHeaders& j) {
            ++fetchedCalls;
            state = j.state();
            headers = j.headerLines;
            errors = j.errors;
        };
        EXPECT_TRUE(add(std::move(job)));
        return raw;
    }
    // Pumps until the callback has run at least once, the fixture is idle and the releaser has
    // nothing pending, that is, until the job has ended and been let go. A test reusing the
    // fixture sets `fetchedCalls` back to 0 first; otherwise the earlier job's call would satisfy
    // the condition at once.
    bool done() { return pumpUntil(dispatcher, [&] { return fetchedCalls > 0 && idle() && releaser.pendingCount() == 0; }); }
    // Until the server got the command once more than before.
    bool asked(const char* command, int64_t before = 0) {
        // `before` is a count taken earlier, so only a new command satisfies the wait. For
        // example, in the header test the baseline taken after two HEAD-based jobs keeps those old
        // HEADs from counting.
        return pumpUntil(dispatcher, [&] { return news.commandCount(command) > before; });
    }

    // Counts calls to onFetched. Tests check it stays at 1 after a cancel, which shows the job
    // reports its end only once.
    int fetchedCalls = 0;
    // Starts as Deactivated, a state none of the tests expect from a callback, so an unchanged
    // value shows the callback never ran.
    TJobState state = TJobState::Deactivated;
    std::string articleFile;
    std::vector<std::string> headers, body, files, errors;
};

// Serves an article holding one text line and one 12345-byte attachment. It then checks the whole
// path: running state, cache use, decoding, and the job's release at the end.
TEST_F(FetchJobsTest, FetchesTheArticleAndDecodesIt) {
    const std::string pic = randomBytes(12345, 21);
    serve(uuArticle("a picture", "pic@test", {"hello"}, {{"pic.bin", pic}}));
    TJob_GetMsg* job = getMsg("pic@test");
    EXPECT_EQ(job->title(), "Download message");
    EXPECT_EQ(job->state(), TJobState::Running);
    const std::string cached = articleCacheFileName(home.cacheFolder(), "news1", "alt.test", 0, "pic@test");
    EXPECT_TRUE(extractQueue->articleCache()->inUse(cached));
    ASSERT_TRUE(done());
    EXPECT_EQ(fetchedCalls, 1);
    EXPECT_EQ(state, TJobState::Finished);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(articleFile, cached);
    EXPECT_TRUE(fileExists(cached));  // the article stays in the cache
    EXPECT_NE(std::find(headers.begin(), headers.end(), "Subject: a picture"), headers.end());
    // The body lines are the text line, a blank line, and a `<<pic.bin>>` marker standing where
    // the decoded attachment was.
    EXPECT_EQ(body, (std::vector<std::string>{"hello", "", "<<pic.bin>>"}));
    EXPECT_EQ(files, (std::vector<std::string>{out.file("pic.bin")}));
    EXPECT_EQ(readFile(out.file("pic.bin")), pic);
    // Ended, left both queues and freed: it no longer holds the article.
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_EQ(finished->count(), 0u);
    EXPECT_FALSE(extractQueue->articleCache()->inUse(cached));
}

// Nothing is served, so the server lacks the article. A missing article is not an error: the job
// finishes with no file, no errors and an empty output folder.
TEST_F(FetchJobsTest, AnArticleTheServerDoesNotHaveEndsFinishedWithoutAFile) {
    getMsg("gone@test");
    ASSERT_TRUE(done());
    EXPECT_EQ(state, TJobState::Finished);
    EXPECT_TRUE(articleFile.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(listDir(out.path()).empty());
}

TEST_F(FetchJobsTest, FailuresEndInError) {
    struct Case {
        const char* name;
        std::string server;
        bool refuse;
        std::string error;
    } cases[] = {
        {"refusal", "news1", true, "Server news1 responds: 502 Access denied"},
        {"unknown server", "news9", false, "Server news9 does not exist"},
    };
    serve(uuArticle("x", "x@test", {"x"}, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset so that `done()` waits for this case's job, not the previous one.
        fetchedCalls = 0;
        // Faults are cleared so the refusal added for the first case does not reach the second.
        news.clearFaults();
        if (c.refuse) news.addFault(Fault::reply("ARTICLE", 502, "Access denied"));
        // The second case names "news9", which is not in the pool, so the job fails before any
        // command is sent.
        getMsg("x@test", c.server);
        ASSERT_TRUE(done());
        EXPECT_EQ(state, TJobState::Error);
        EXPECT_EQ(errors, (std::vector<std::string>{c.error}));
        EXPECT_EQ(queue->count(), 0u);  // an ended fetch never waits
    }
}

// Viewing one part of a multi-part file writes only what is whole in it;
// a single-part file is written whatever it holds, marked when cut short.
TEST_F(FetchJobsTest, APartOfAMultiPartFileWritesNothingIncomplete) {
    // Encodes 9000 bytes and serves only the first half of the encoded lines as part 1 of 2, so
    // the file in the article is cut short.
    const std::vector<std::string> lines = uuLines("cut.bin", randomBytes(9000, 22));
    std::string first = "Subject: cut (1/2)\nMessage-ID: <cut@test>\n\n";
    for (size_t i = 0; i < lines.size() / 2; ++i) first += lines[i] + "\n";
    serve(first);
    struct Case {
        bool singlePart;
        std::vector<std::string> files;
    } cases[] = {{false, {}}, {true, {out.file("cut.bin.incomplete")}}};
    for (const Case& c : cases) {
        fetchedCalls = 0;
        TJob_GetMsg* job = getMsg("cut@test");
        // The part settings are set after `add` but before any pumping, so they are in place
        // before the job is driven further.
        job->singlePart = c.singlePart;
        job->partCount = c.singlePart ? 1 : 2;
        ASSERT_TRUE(done());
        EXPECT_EQ(state, TJobState::Finished);
        // A multi-part view writes no file. A single-part fetch writes the cut data under a name
        // ending in ".incomplete".
        EXPECT_EQ(files, c.files) << c.singlePart;
    }
}

TEST_F(FetchJobsTest, CancellingDuringTheDownload) {
    serve(uuArticle("big", "big@test", {}, {{"big.bin", randomBytes(200000, 23)}}));
    // The ARTICLE reply stalls, so the job is still downloading when the cancel comes.
    news.addFault(Fault::stall("ARTICLE", 5000, -1));
    TJob_GetMsg* job = getMsg("big@test");
    // Waits until the server has received ARTICLE, so the cancel falls in the middle of the
    // download rather than before it.
    ASSERT_TRUE(asked("ARTICLE"));
    queue->cancelJob(queue->indexOf(*job));
    // `cancelJob` reports the end through onFetched at once: the state is Canceled and the count
    // is 1 without any pumping.
    EXPECT_EQ(state, TJobState::Canceled);
    EXPECT_EQ(fetchedCalls, 1);
    ASSERT_TRUE(pumpIdle());  // the worker stopped, the job was freed
    EXPECT_EQ(fetchedCalls, 1);
    // Neither the partial article in the cache nor any extracted file stays behind.
    EXPECT_FALSE(fileExists(articleCacheFileName(home.cacheFolder(), "news1", "alt.test", 0, "big@test")));
    EXPECT_TRUE(listDir(out.path()).empty());
}

// The job is cancelled when the extraction hands over its first file: the
// second is never written, the job hears nothing more.
TEST_F(FetchJobsTest, CancellingDuringTheExtraction) {
    serve(uuArticle("two", "two@test", {}, {{"one.bin", randomBytes(5000, 24)}, {"two.bin", randomBytes(5000, 25)}}));
    TJob_GetMsg* job = getMsg("two@test");
    // The hook runs when the extraction hands over a file. The job is then in Processing, and
    // cancelling there stops the second file from being written.
    extractQueue->onAttReady = [&](TExtractQueue&, const std::string&) {
        EXPECT_EQ(job->state(), TJobState::Processing);
        queue->cancelJob(queue->indexOf(*job));
    };
    ASSERT_TRUE(done());
    EXPECT_EQ(state, TJobState::Canceled);
    EXPECT_EQ(fetchedCalls, 1);
    EXPECT_TRUE(fileExists(out.file("one.bin")));
    EXPECT_FALSE(fileExists(out.file("two.bin")));
}

// The queue goes (the program ends) while a fetch is being extracted: the
// job's work is withdrawn, it is freed after its request came back, and no
// thread is left.
TEST_F(FetchJobsTest, TheQueueGoesDuringTheExtraction) {
    serve(uuArticle("two", "two@test", {}, {{"one.bin", randomBytes(5000, 26)}, {"two.bin", randomBytes(5000, 27)}}));
    getMsg("two@test");
    // The hook may run again for the second file after the queue is gone; the null check makes the
    // teardown happen only once.
    extractQueue->onAttReady = [&](TExtractQueue&, const std::string&) {
        if (!queue) return;
        // Destroying both job queues here, as at program end, withdraws the job while its
        // extraction is still out.
        queue.reset();
        finished.reset();
        EXPECT_EQ(releaser.pendingCount(), 1u);  // held until the extraction came back
    };
    ASSERT_TRUE(pumpIdle());
    EXPECT_EQ(fetchedCalls, 0);  // it was withdrawn, never ended
    EXPECT_FALSE(fileExists(out.file("two.bin")));
    EXPECT_EQ(extractQueue->articleCache()->fileCount(), 0u);  // freed: it holds no article
}

// Shutdown of the extraction queue at any point of a running extraction
// ends its thread without deadlock and without leaving working files.
TEST_F(FetchJobsTest, ShuttingDownTheExtractionQueueWhileItRuns) {
    // A 3 MiB (3 << 20 bytes) attachment keeps the extraction running long enough to catch the job
    // in Processing.
    serve(uuArticle("big", "big@test", {}, {{"big.bin", randomBytes(3 << 20, 28)}}));
    TJob_GetMsg* job = getMsg("big@test");
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return job->state() == TJobState::Processing; }));
    // `shutdown` returns with the thread already stopped, so it can be checked on the next line
    // without pumping.
    extractQueue->shutdown();
    EXPECT_FALSE(extractQueue->threadRunning());
    // The job never reports an end: shutting down the extraction queue does not call onFetched.
    EXPECT_EQ(fetchedCalls, 0);
}

TEST_F(FetchJobsTest, TheSamePartTwiceIsOneJob) {
    serve(uuArticle("x", "x@test", {"x"}, {}));
    // The stalled ARTICLE keeps the first fetch running, so it is still in the queue when the twin
    // arrives.
    news.addFault(Fault::stall("ARTICLE", 0, -1));
    getMsg("x@test");
    auto twin = std::make_unique<TJob_GetMsg>(*pool, home, *extractQueue);
    // The server name differs only in case; its work key equals that of the running job, so
    // `addJob` refuses the twin.
    twin->source.serverName = "NEWS1";
    twin->source.group = "alt.test";
    twin->source.messageId = "x@test";
    std::unique_ptr<TBaseJob> t = std::move(twin);
    EXPECT_FALSE(queue->addJob(t, true, true));
    EXPECT_EQ(queue->count(), 1u);
    // Ends the stalled first fetch.
    queue->cancelAllRunning();
}

// Checks which source fields make two fetches the same work: server and group ignore case, the
// subject does not count, and every other listed field does.
TEST(FetchJobKeys, SameWorkAndMatches) {
    TMsgSource base;
    base.serverName = "news1";
    base.group = "alt.test";
    base.fileNumber = 7;
    base.partNumber = 2;
    base.messageId = "a@b";
    struct Case {
        const char* name;
        void (*change)(TMsgSource&);
        bool same;
    } cases[] = {
        {"server in other case", [](TMsgSource& s) { s.serverName = "NEWS1"; }, true},
        {"group in other case", [](TMsgSource& s) { s.group = "Alt.Test"; }, true},
        {"other server", [](TMsgSource& s) { s.serverName = "news2"; }, false},
        {"other source kind", [](TMsgSource& s) { s.sourceKind = TSourceKind::XpatResult; }, false},
        {"other file", [](TMsgSource& s) { s.fileNumber = 8; }, false},
        {"other part", [](TMsgSource& s) { s.partNumber = 3; }, false},
        {"other message-id", [](TMsgSource& s) { s.messageId = "c@d"; }, false},
        {"subject does not count", [](TMsgSource& s) { s.subject = "else"; }, true},
    };
    for (const Case& c : cases) {
        TMsgSource other = base;
        c.change(other);
        // Each case changes one field from `base` and compares work keys of the same kind ("msg").
        EXPECT_EQ(base.workKey("msg") == other.workKey("msg"), c.same) << c.name;
    }
    // With an article number, the number and the group to select count, not the id.
    TMsgSource numbered = base;
    numbered.articleNumber = 100;
    numbered.groupToSelect = "alt.test";
    TMsgSource otherId = numbered;
    otherId.messageId = "c@d";
    EXPECT_EQ(numbered.workKey("msg"), otherId.workKey("msg"));
    otherId.articleNumber = 101;
    EXPECT_NE(numbered.workKey("msg"), otherId.workKey("msg"));
    // Here the kind passed in differs ("msg" against "head") while the source is the same, and the
    // keys still differ.
    EXPECT_NE(base.workKey("msg"), base.workKey("head"));  // the two kinds never twin

    EXPECT_TRUE(base.matches("NEWS1", 0, 7, "ALT.TEST"));
    EXPECT_FALSE(base.matches("news2", 0, 7, "alt.test"));
    EXPECT_FALSE(base.matches("news1", 1, 7, "alt.test"));
    EXPECT_FALSE(base.matches("news1", 0, 8, "alt.test"));
    TMsgSource nzb = base;
    nzb.sourceKind = TSourceKind::Nzb;
    // An NZB source matches any server name and the second argument 2, as long as file number and
    // group agree.
    EXPECT_TRUE(nzb.matches("any server", 2, 7, "alt.test"));  // an NZB is not bound to a server
}

// A fetch answers the "already there" question while it has not ended, a
// header fetch only up to its network phase.
TEST_F(FetchJobsTest, MatchesOnlyWhileNotEnded) {
    TJob_GetMsg msg(*pool, home, *extractQueue);
    TJob_GetMsgHeaders head(*pool);
    for (TMsgSource* s : {&msg.source, &head.source}) {
        s->serverName = "news1";
        s->group = "alt.test";
        s->fileNumber = 5;
    }
    // One entry per state in enum order, indexed by the loop below. The article fetch matches in
    // the first four states and the header fetch only in the first three.
    const bool msgMatches[] = {true, true, true, true, false, false, false};
    const bool headMatches[] = {true, true, true, false, false, false, false};
    for (int st = 0; st < kJobStateCount; ++st) {
        msg.setState(static_cast<TJobState>(st));
        head.setState(static_cast<TJobState>(st));
        EXPECT_EQ(msg.matches("news1", 0, 5, "alt.test"), msgMatches[st]) << st;
        EXPECT_EQ(head.matches("news1", 0, 5, "alt.test"), headMatches[st]) << st;
    }
}

// Three header fetches in a row: one found, one not found (Finished with no lines), and one
// stalled on HEAD and then cancelled.
TEST_F(FetchJobsTest, FetchesTheHeaderLines) {
    serve(uuArticle("with header", "h@test", {"body"}, {}));
    TJob_GetMsgHeaders* job = getHeaders("h@test");
    EXPECT_EQ(job->title(), "Download message headers");
    ASSERT_TRUE(done());
    EXPECT_EQ(state, TJobState::Finished);
    EXPECT_NE(std::find(headers.begin(), headers.end(), "Subject: with header"), headers.end());
    EXPECT_NE(std::find(headers.begin(), headers.end(), "Message-ID: <h@test>"), headers.end());

    fetchedCalls = 0;
    getHeaders("nothere@test");
    ASSERT_TRUE(done());
    EXPECT_EQ(state, TJobState::Finished);
    EXPECT_TRUE(headers.empty());

    fetchedCalls = 0;
    news.addFault(Fault::stall("HEAD", 0, -1));
    // The HEAD count taken before this job lets `asked` ignore the two earlier HEAD commands.
    const int64_t heads = news.commandCount("HEAD");
    TJob_GetMsgHeaders* stalled = getHeaders("h@test");
    ASSERT_TRUE(asked("HEAD", heads));
    queue->cancelJob(queue->indexOf(*stalled));
    EXPECT_EQ(state, TJobState::Canceled);
    ASSERT_TRUE(pumpIdle());
    EXPECT_EQ(fetchedCalls, 1);
}

}  // namespace
