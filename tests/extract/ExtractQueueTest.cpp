// The extraction queue with a real extraction thread and the manual
// dispatcher: the test decides when the main thread runs, so every hand-
// over happens at a point the test chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "articles/TestArticles.h"
#include "cache/ArticleCache.h"
#include "common/Dispatcher.h"
#include "common/FileTools.h"
#include "common/WorkOwner.h"
#include "extract/ExtractQueue.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace std::chrono_literals;
using qor::test::Attachment;
using qor::test::listDir;
using qor::test::pumpUntil;
using qor::test::randomBytes;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::uuArticle;
using qor::test::workingFiles;
using qor::test::writeFile;
using qor::test::yencSingle;

namespace {

// Whoever hands the queue work: only an identity to it.
struct TOwner : TWorkOwner {};

// What came back of one request.
struct Outcome {
    bool finished = false;
    bool failed = false;
    std::vector<std::string> errors;
    std::vector<std::string> files;
    std::vector<std::string> headers;
    std::vector<std::string> body;
    int progressCalls = 0;
};

class ExtractQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue.onRequestCountChanged = [this](TExtractQueue&, int n) { counts.push_back(n); };
        queue.onAttReady = [this](TExtractQueue&, const std::string& f) {
            ready.push_back(extractFileName(f));
            if (onReady) onReady(f);
        };
    }
    void TearDown() override {
        queue.shutdown();
        EXPECT_FALSE(queue.threadRunning());
        EXPECT_TRUE(workingFiles(out.path()).empty());
    }

    std::string article(const std::string& name, const std::string& text) {
        const std::string path = src.file(name);
        writeFile(path, text);
        return path;
    }
    // A request of the job over the files; its outcome goes to slot `name`.
    ExtractRequestPtr request(const TWorkOwner* job, std::vector<std::string> files, const std::string& name) {
        auto r = std::make_unique<TExtractRequest>();
        r->job = const_cast<TWorkOwner*>(job);
        r->files = std::move(files);
        r->options.destFolder = out.path();
        order.push_back(name);
        Outcome* o = &outcomes[name];
        r->onProgress = [o](TExtractRequest&, int) { ++o->progressCalls; };
        r->onFinished = [this, o, name](TExtractRequest& q) {
            o->finished = true;
            o->failed = q.failed;
            o->errors = q.errors;
            o->files = q.extractedFiles;
            o->headers = q.headers;
            o->body = q.bodyLines;
            finishedOrder.push_back(name);
        };
        return r;
    }
    bool idle() { return !queue.threadRunning() && queue.waitingCount() == 0; }
    bool pumpIdle() { return pumpUntil(dispatcher, [&] { return idle(); }); }
    // Waits (without running anything) until the thread waits for the main thread.
    bool threadWaits() {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (dispatcher.pendingCount() == 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            dispatcher.waitForWork(5ms);
        }
        return true;
    }

    ManualDispatcher dispatcher;
    ManualClock clock;
    TempDir src;
    TempDir out;
    TExtractQueue queue{dispatcher, clock};
    std::vector<int> counts;
    std::vector<std::string> ready;
    std::function<void(const std::string&)> onReady;
    std::map<std::string, Outcome> outcomes;
    std::vector<std::string> order;
    std::vector<std::string> finishedOrder;
    TOwner jobA, jobB;
};

TEST_F(ExtractQueueTest, RequestsWaitUntilTheQueueIsOnThenOneThreadTakesThemInOrder) {
    const std::string a = randomBytes(5000, 1), b = randomBytes(70, 2), c = randomBytes(1, 3);
    queue.add(request(&jobA, {article("a.nws", uuArticle("a", "", {"first"}, {{"a.bin", a}}))}, "a"));
    queue.add(request(&jobB, {article("b.nws", uuArticle("b", "", {}, {{"b.bin", b}}))}, "b"));
    queue.add(request(&jobA, {article("c.nws", uuArticle("c", "", {}, {{"c.bin", c}}))}, "c"));
    EXPECT_FALSE(queue.threadRunning());
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.countForJob(&jobA), 2);
    EXPECT_TRUE(queue.hasJob(&jobB));
    dispatcher.runPending();
    EXPECT_TRUE(finishedOrder.empty());

    queue.setActive(true);
    EXPECT_TRUE(queue.threadRunning());
    EXPECT_EQ(queue.requestCount(), 3);  // two wait, one is current
    ASSERT_TRUE(pumpIdle());
    EXPECT_EQ(finishedOrder, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ready, (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    EXPECT_EQ(readFile(out.file("a.bin")), a);
    EXPECT_EQ(readFile(out.file("b.bin")), b);
    EXPECT_EQ(readFile(out.file("c.bin")), c);
    EXPECT_EQ(counts.back(), 0);
    EXPECT_FALSE(queue.hasJob(&jobA));
    // A single article also gives its header and text.
    const Outcome& first = outcomes["a"];
    EXPECT_NE(std::find(first.headers.begin(), first.headers.end(), "Subject: a"), first.headers.end());
    EXPECT_EQ(first.body, (std::vector<std::string>{"first", "", "<<a.bin>>"}));

    // The next request starts a new thread.
    queue.add(request(&jobB, {article("d.nws", uuArticle("d", "", {}, {{"d.bin", "d"}}))}, "d"));
    EXPECT_TRUE(queue.threadRunning());
    ASSERT_TRUE(pumpIdle());
    EXPECT_TRUE(outcomes["d"].finished);
}

TEST_F(ExtractQueueTest, AnEmptyArticleListFinishesWithoutErrorOrFiles) {
    queue.setActive(true);
    queue.add(request(&jobA, {"", ""}, "empty"));
    ASSERT_TRUE(pumpIdle());
    const Outcome& o = outcomes["empty"];
    EXPECT_TRUE(o.finished);
    EXPECT_FALSE(o.failed);
    EXPECT_TRUE(o.files.empty());
    EXPECT_TRUE(listDir(out.path()).empty());
}

TEST_F(ExtractQueueTest, AFailedExtractionMarksOnlyItsRequest) {
    queue.add(request(&jobA, {src.file("gone.nws")}, "bad"));
    queue.add(request(&jobB, {article("ok.nws", uuArticle("ok", "", {}, {{"ok.bin", "fine"}}))}, "ok"));
    queue.setActive(true);
    ASSERT_TRUE(pumpIdle());
    EXPECT_TRUE(outcomes["bad"].failed);
    ASSERT_EQ(outcomes["bad"].errors.size(), 1u);
    EXPECT_NE(outcomes["bad"].errors[0].find("gone.nws"), std::string::npos) << outcomes["bad"].errors[0];
    EXPECT_FALSE(outcomes["ok"].failed);
    EXPECT_EQ(readFile(out.file("ok.bin")), "fine");
}

TEST_F(ExtractQueueTest, CancellingAJobWhileItsRequestWaits) {
    auto alive = std::make_shared<int>(0);
    auto r = request(&jobA, {article("a.nws", uuArticle("a", "", {}, {{"a.bin", "a"}}))}, "a");
    r->onProgress = [alive](TExtractRequest&, int) {};  // dies with the request
    queue.add(std::move(r));
    queue.add(request(&jobB, {article("b.nws", uuArticle("b", "", {}, {{"b.bin", "b"}}))}, "b"));
    ASSERT_EQ(alive.use_count(), 2);
    queue.cancelJob(&jobA);
    EXPECT_EQ(alive.use_count(), 1);  // freed at once
    EXPECT_EQ(counts.back(), 1);
    EXPECT_FALSE(queue.hasJob(&jobA));
    queue.setActive(true);
    ASSERT_TRUE(pumpIdle());
    EXPECT_FALSE(outcomes["a"].finished);
    EXPECT_TRUE(outcomes["b"].finished);
    EXPECT_FALSE(fileExists(out.file("a.bin")));
}

// The job is cancelled while the thread hands over its first file: the
// extraction stops there, the job never hears of the request, the thread
// ends, and the next job's request gets a thread of its own.
TEST_F(ExtractQueueTest, CancellingAJobWhileItsRequestRuns) {
    queue.add(request(&jobA,
                      {article("two.nws", uuArticle("two", "", {}, {{"one.bin", randomBytes(3000, 4)},
                                                                    {"two.bin", randomBytes(3000, 5)}}))},
                      "a"));
    queue.add(request(&jobB, {article("b.nws", uuArticle("b", "", {}, {{"b.bin", "b"}}))}, "b"));
    bool wasRunningA = false;
    onReady = [&](const std::string& f) {
        if (extractFileName(f) != "one.bin") return;
        wasRunningA = queue.hasJob(&jobA);
        queue.cancelJob(&jobA);
        EXPECT_FALSE(queue.hasJob(&jobA));
        EXPECT_TRUE(queue.holdsJob(&jobA));  // its hand-back is still to come
        EXPECT_EQ(queue.requestCount(), 1);  // only b's
    };
    queue.setActive(true);
    ASSERT_TRUE(pumpIdle());
    EXPECT_TRUE(wasRunningA);
    EXPECT_FALSE(outcomes["a"].finished);
    EXPECT_FALSE(fileExists(out.file("two.bin")));
    EXPECT_TRUE(fileExists(out.file("one.bin")));  // written before the cancel
    EXPECT_TRUE(outcomes["b"].finished);
    EXPECT_FALSE(queue.holdsJob(&jobA));
}

// Progress reaches the job at most every 200 ms of the queue's clock: the
// clock moves once, while the first file is handed over, so exactly one of
// the later progress events is delivered.
TEST_F(ExtractQueueTest, ProgressIsDeliveredAtMostEvery200Milliseconds) {
    std::string text = uuArticle("mixed", "", {}, {{"first.bin", randomBytes(2000, 6)}});
    // Two yEnc files after it: their placing reports progress twice.
    const auto bodyOf = [](const std::string& a) { return a.substr(a.find("\n\n") + 2); };
    text += "\n" + bodyOf(yencSingle("y1.bin", randomBytes(900, 7)));
    text += bodyOf(yencSingle("y2.bin", randomBytes(900, 8)));
    queue.add(request(&jobA, {article("mixed.nws", text)}, "a"));
    onReady = [&](const std::string& f) {
        if (extractFileName(f) == "first.bin") clock.advance(300ms);
    };
    queue.setActive(true);
    ASSERT_TRUE(pumpIdle());
    EXPECT_EQ(outcomes["a"].progressCalls, 1);
    EXPECT_EQ(ready, (std::vector<std::string>{"first.bin", "y1.bin", "y2.bin"}));
}

// Shutdown while the thread waits for the main thread to take its first
// file: the wait is abandoned, the extraction ends there, nothing is
// reported and no working file stays.
TEST_F(ExtractQueueTest, ShutdownWithAnExtractionRunning) {
    auto alive = std::make_shared<int>(0);
    auto r = request(&jobA,
                     {article("two.nws", uuArticle("two", "", {}, {{"one.bin", randomBytes(3000, 4)},
                                                                   {"two.bin", randomBytes(3000, 5)}}))},
                     "a");
    r->onProgress = [alive](TExtractRequest&, int) {};
    queue.add(std::move(r));
    queue.add(request(&jobB, {article("b.nws", uuArticle("b", "", {}, {{"b.bin", "b"}}))}, "b"));
    queue.setActive(true);
    ASSERT_TRUE(threadWaits());
    queue.shutdown();
    EXPECT_FALSE(queue.threadRunning());
    EXPECT_EQ(queue.waitingCount(), 0u);
    EXPECT_EQ(alive.use_count(), 1);
    dispatcher.runPending();
    EXPECT_TRUE(finishedOrder.empty());
    EXPECT_FALSE(fileExists(out.file("two.bin")));
    EXPECT_FALSE(fileExists(out.file("b.bin")));
    // A closed queue takes nothing more.
    queue.add(request(&jobB, {article("c.nws", uuArticle("c", "", {}, {{"c.bin", "c"}}))}, "c"));
    EXPECT_FALSE(queue.threadRunning());
}

// Shutdown in the middle of decoding a large attachment, with no call to
// the main thread pending: the decoder sees the flag between blocks.
TEST_F(ExtractQueueTest, ShutdownWhileDecoding) {
    queue.add(request(&jobA, {article("big.nws", uuArticle("big", "", {}, {{"big.bin", randomBytes(6 << 20, 9)}}))},
                      "a"));
    queue.setActive(true);
    // The decoder's working file appears once decoding is under way.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (workingFiles(out.path()).empty() && !fileExists(out.file("big.bin")) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    queue.shutdown();
    EXPECT_FALSE(queue.threadRunning());
    dispatcher.runPending();
    EXPECT_FALSE(outcomes["a"].finished);
}

// Article files that another job still uses stay when a request deletes
// its articles; the last user's extraction deletes them.
TEST_F(ExtractQueueTest, DeletedArticlesStayWhileAnotherJobUsesThem) {
    const std::string shared = article("shared.nws", uuArticle("s", "", {}, {{"s.bin", "shared"}}));
    const std::string own = article("own.nws", uuArticle("o", "", {}, {{"o.bin", "own"}}));
    TArticleCache& refs = *queue.articleCache();
    refs.acquire(shared, &jobA);
    refs.acquire(own, &jobA);
    refs.acquire(shared, &jobB);
    auto first = request(&jobA, {shared, "", own}, "a");
    first->deleteArticles = true;
    queue.add(std::move(first));
    queue.setActive(true);
    ASSERT_TRUE(pumpIdle());
    EXPECT_TRUE(fileExists(shared));
    EXPECT_FALSE(fileExists(own));
    EXPECT_EQ(refs.uses(shared), 1u);

    // A failed extraction deletes nothing.
    auto failing = request(&jobB, {shared, src.file("gone.nws")}, "fail");
    failing->deleteArticles = true;
    queue.add(std::move(failing));
    ASSERT_TRUE(pumpIdle());
    EXPECT_TRUE(outcomes["fail"].failed);
    EXPECT_TRUE(fileExists(shared));

    auto last = request(&jobB, {shared}, "b");
    last->deleteArticles = true;
    queue.add(std::move(last));
    ASSERT_TRUE(pumpIdle());
    EXPECT_TRUE(outcomes["b"].finished);
    EXPECT_FALSE(fileExists(shared));
    EXPECT_EQ(refs.fileCount(), 0u);
}

}  // namespace
