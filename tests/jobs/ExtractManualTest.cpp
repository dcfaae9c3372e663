// The manual extraction job in the job queue, with the real extraction
// queue and thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "articles/TestArticles.h"
#include "common/Dispatcher.h"
#include "common/FileTools.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "extract/ExtractQueue.h"
#include "jobs/JobQueue.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReleaser.h"
#include "jobs/Job_ExtractManual.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::pumpUntil;
using qor::test::randomBytes;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::uuArticle;
using qor::test::uuLines;
using qor::test::workingFiles;
using qor::test::writeFile;

namespace {

class ExtractManualTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The releaser must know the extraction queue so it can hold back freeing jobs whose
        // requests are still in the extraction thread.
        releaser.addExtractQueue(extractQueue);
        // Jobs that leave the current queue are handed over to the finished queue, where the tests
        // find them again.
        queue.onAddToFinished = [this](TJobQueue&, std::unique_ptr<TBaseJob> j) { finished.addJob(std::move(j)); };
        queue.setActive(true);
        extractQueue.setActive(true);
    }
    // Every test must leave no working files in the output folder, whether it finished, failed or
    // was canceled.
    void TearDown() override { EXPECT_TRUE(workingFiles(out.path()).empty()); }

    // Returns a raw pointer taken before ownership moves into the queue. The queue keeps the job
    // alive, so the pointer stays valid for the rest of the test.
    TJob_ExtractManual* add(std::vector<std::string> files, bool activate = true) {
        auto job = std::make_unique<TJob_ExtractManual>(extractQueue, std::move(files), out.path());
        TJob_ExtractManual* raw = job.get();
        // Records each end state, so tests can wait for it and see how many runs ended.
        raw->onFinished = [this](TJob_ExtractManual& j) { ends.push_back(j.state()); };
        std::unique_ptr<TBaseJob> base = std::move(job);
        // With activate true the job is also started right away, so it is already Processing when
        // add returns.
        EXPECT_TRUE(queue.addJob(base, activate, activate));
        return raw;
    }
    std::string article(const std::string& name, const std::string& text) {
        writeFile(src.file(name), text);
        return src.file(name);
    }
    // A job can end before the thread has wound down, so tests wait until the thread has stopped
    // and no request is waiting.
    bool idle() { return !extractQueue.threadRunning() && extractQueue.waitingCount() == 0; }

    ManualDispatcher dispatcher;
    TempDir data, src, out;
    THomePath home{data.path()};
    TSettings settings;
    TExtractQueue extractQueue{dispatcher};
    TJobRegistry registry;
    TJobReleaser releaser{dispatcher};
    TFinishedJobQueue finished{home, releaser, registry};
    TJobQueue queue{home, settings, releaser, registry};
    std::vector<TJobState> ends;
};

// A uuencoded file running over three articles is decoded as one; the
// files stay where they are.
TEST_F(ExtractManualTest, DecodesTheFilesAsOneStreamInTheOrderGiven) {
    const std::string data = randomBytes(20000, 11);
    const std::vector<std::string> lines = uuLines("movie.avi", data);
    std::vector<std::string> parts(3);
    // Splits the lines into three consecutive groups of nearly equal size; for example, with 9
    // lines, indices 0-2, 3-5 and 6-8 go to parts 0, 1 and 2.
    for (size_t i = 0; i < lines.size(); ++i) parts[i * 3 / lines.size()] += lines[i] + "\n";
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(article("p" + std::to_string(i) + ".nws",
                                "Subject: movie (" + std::to_string(i + 1) + "/3)\n\n" + parts[i]));
    TJob_ExtractManual* job = add(files);
    EXPECT_EQ(job->info1, "Files: 3");
    EXPECT_EQ(job->info2, out.path());
    EXPECT_EQ(job->title(), "Extract from files");
    EXPECT_EQ(job->state(), TJobState::Processing);
    // Runs the queued main-thread work until the job has ended and the extraction thread is idle.
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return !ends.empty() && idle(); }));
    EXPECT_EQ(ends, (std::vector<TJobState>{TJobState::Finished}));
    ASSERT_EQ(finished.count(), 1u);  // a manual extraction stays in the finished queue
    EXPECT_EQ(&finished.item(0), job);
    EXPECT_EQ(job->extractedFiles, (std::vector<std::string>{out.file("movie.avi")}));
    EXPECT_EQ(job->fileCount(), 1);
    EXPECT_EQ(readFile(out.file("movie.avi")), data);
    for (const std::string& f : files) EXPECT_TRUE(fileExists(f));
}

// Without empty entries the set counts as complete: only a yEnc file whose
// pieces do not cover it is marked.
TEST_F(ExtractManualTest, AMissingPieceMarksOnlyTheYEncFile) {
    const std::string data = randomBytes(3000, 12);
    const uint32_t crc = crc32(data.data(), data.size());
    YEncEncodeOptions o;
    o.crlf = false;
    // Parts 1 and 3 of a three-part yEnc file are given, and bytes 1001-2000 are missing, so its
    // output gets the ".incomplete" suffix.
    const std::string p1 = article("y1.nws", yencArticle("y.bin", 3000, 1, 3, 1, data.substr(0, 1000), crc, o));
    const std::string p3 = article("y3.nws", yencArticle("y.bin", 3000, 3, 3, 2001, data.substr(2000), crc, o));
    const std::string uu = article("u.nws", uuArticle("u", "", {}, {{"u.bin", "whole"}}));
    TJob_ExtractManual* job = add({uu, p1, p3});
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return !ends.empty() && idle(); }));
    EXPECT_EQ(job->state(), TJobState::Finished);
    EXPECT_EQ(job->extractedFiles, (std::vector<std::string>{out.file("u.bin"), out.file("y.bin.incomplete")}));
}

TEST_F(ExtractManualTest, AFailedJobStaysAndCanRunAgain) {
    // The file does not exist yet, so the first run fails.
    TJob_ExtractManual* job = add({src.file("later.nws")});
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return !ends.empty() && idle(); }));
    EXPECT_EQ(job->state(), TJobState::Error);
    ASSERT_EQ(job->errors.size(), 1u);
    ASSERT_EQ(queue.count(), 1u);  // waits in the current queue
    EXPECT_EQ(finished.count(), 0u);

    article("later.nws", uuArticle("l", "", {}, {{"l.bin", "now"}}));
    // Activating the job again starts it once more, now that the file exists, and it ends Finished
    // with its errors cleared.
    queue.activateJob(0);
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return ends.size() == 2 && idle(); }));
    EXPECT_EQ(job->state(), TJobState::Finished);
    EXPECT_TRUE(job->errors.empty());
    EXPECT_EQ(readFile(out.file("l.bin")), "now");
    EXPECT_EQ(finished.count(), 1u);
}

TEST_F(ExtractManualTest, StoppingTheJobWhileItsRequestWaitsRemovesTheRequest) {
    // With the extraction queue inactive, the job's request stays waiting instead of going to the
    // thread.
    extractQueue.setActive(false);
    TJob_ExtractManual* job = add({article("a.nws", uuArticle("a", "", {}, {{"a.bin", "a"}}))});
    EXPECT_EQ(extractQueue.waitingCount(), 1u);
    queue.stopAll();
    EXPECT_EQ(job->state(), TJobState::Canceled);
    EXPECT_EQ(ends, (std::vector<TJobState>{TJobState::Canceled}));
    EXPECT_EQ(extractQueue.waitingCount(), 0u);
    EXPECT_EQ(queue.count(), 1u);  // stays, can be started again
    extractQueue.setActive(true);
    // Runs any queued work after reactivation, to show that the canceled request is gone and
    // nothing gets extracted.
    dispatcher.runPending();
    EXPECT_FALSE(fileExists(out.file("a.bin")));
}

TEST(ExtractManual, FilesInfoHasThousandsSeparators) {
    EXPECT_EQ(TJob_ExtractManual::filesInfo(0), "Files: 0");
    EXPECT_EQ(TJob_ExtractManual::filesInfo(1234), "Files: 1,234");
}

}  // namespace

namespace {

// A job only as an identity and a life: the releaser frees it.
class TIdJob : public TBaseJob {
public:
    // The flag turns true on construction and false on destruction, so the test can see exactly
    // when the releaser frees the job.
    explicit TIdJob(bool* alive) : TBaseJob(TJobKind::Other), alive_(alive) { *alive_ = true; }
    ~TIdJob() override { *alive_ = false; }

protected:
    void startWork() override {}

private:
    bool* alive_;
};

}  // namespace

// A released job whose request is in the extraction thread is freed only
// after the request came back, and never inside the queue's call.
TEST_F(ExtractManualTest, TheReleaserWaitsForTheExtractionOfAJob) {
    bool alive = false;
    auto job = std::make_unique<TIdJob>(&alive);
    bool finished = false;
    auto r = std::make_unique<TExtractRequest>();
    r->job = job.get();
    r->files = {article("two.nws", uuArticle("two", "", {}, {{"one.bin", "1"}, {"two.bin", "2"}}))};
    r->options.destFolder = out.path();
    r->onFinished = [&](TExtractRequest&) { finished = true; };
    extractQueue.add(std::move(r));
    // Waits, running nothing, until the thread waits for the main thread (at the first file).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits without running any posted work until the thread posts something, which keeps the
    // thread blocked on the main thread while the job is released. It gives up after 30 seconds.
    while (dispatcher.pendingCount() == 0 && std::chrono::steady_clock::now() < end)
        dispatcher.waitForWork(std::chrono::milliseconds(5));
    ASSERT_GT(dispatcher.pendingCount(), 0u);
    releaser.withdraw(*job);
    releaser.release(std::move(job));
    // Release must not free the job inside its own call while the request is still in the thread.
    EXPECT_TRUE(alive);
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return !alive; }));
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return idle(); }));
    // A withdrawn request's onFinished is never called, even though the request comes back from
    // the thread.
    EXPECT_FALSE(finished);
    EXPECT_EQ(releaser.pendingCount(), 0u);
}
