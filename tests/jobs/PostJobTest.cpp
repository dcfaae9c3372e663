// The post job: posting through the pool to newsd, failures and a second
// attempt, and its record in the queue file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "articles/EmlExtractor.h"
#include "common/BufferedReadFile.h"
#include "common/FileTools.h"
#include "jobs/JobQueueFile.h"
#include "jobs/JobRegistry.h"
#include "jobs/Job_PostMessage.h"
#include "jobs/NetJobs.h"

using namespace qor;
using namespace qor::test;
using qor::newsd::Fault;

namespace {

// Encodes a list the way the expected record holds it: a little-endian 32-bit count, then each
// entry through str. For example, strs({}) is just le32(0) and strs({"m"}) is le32(1) followed by
// str("m").
std::string strs(const std::vector<std::string>& l) {
    std::string r = le32(static_cast<uint32_t>(l.size()));
    for (const std::string& s : l) r += str(s);
    return r;
}
// Copies the double's 8 bytes in host order, so the expected record carries each date as its raw
// bytes rather than as text.
std::string dbl(double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}

// Adds post-job helpers on top of the networked fixture, so every test here runs against newsd
// through the real pool.
class PostJobTest : public NetJobsTest {
protected:
    // Builds a job bound to the fixture's pool and clock, with info4 taken from attachmentsInfo
    // for the attachment count, and a two-line body sent to alt.test.
    std::unique_ptr<TJob_PostMessage> newJob(const std::vector<std::string>& attachments = {}) {
        auto job = std::make_unique<TJob_PostMessage>(pool.get(), "news1", "alt.test", "my post",
                                                      TJob_PostMessage::attachmentsInfo(attachments.size()), clock);
        job->setServerName("news1");
        job->setMessage({.senderName = "Poster",
                         .senderAddress = "poster@example.invalid",
                         .newsgroups = {"alt.test"},
                         .subject = "my post",
                         .body = {"first line", "second line"},
                         .attachments = attachments,
                         .newsreader = "Trevasso"});
        job->onStatusChanged = nullptr;
        return job;
    }
    // Keeps the raw pointer before ownership moves into the queue. It stays usable while either
    // queue holds the job, since onAddToFinished moves it on to the finished queue and TearDown
    // frees the queues.
    TJob_PostMessage* post(std::unique_ptr<TJob_PostMessage> job) {
        TJob_PostMessage* raw = job.get();
        std::unique_ptr<TBaseJob> base = std::move(job);
        EXPECT_TRUE(queue->addJob(base, true, true));
        return raw;
    }
    // Pumps until the job reaches an end state and the pool and extract queue are idle. Waiting
    // for idle too lets workers let go of the job before the test checks it; it returns false if
    // pumpUntil gives up.
    bool ended(TJob_PostMessage* job) {
        return pumpUntil(dispatcher, [&] { return isEndState(job->state()) && idle(); });
    }
};

// Posts 100000 seeded random bytes as one attachment, then checks the headers, the progress texts
// and a decode of what newsd received.
TEST_F(PostJobTest, PostsTheComposedArticle) {
    const std::string data = randomBytes(100000, 31);
    writeFile(out.file("data.bin"), data);
    TJob_PostMessage* job = post(newJob({out.file("data.bin")}));
    EXPECT_EQ(job->title(), "Post article");
    EXPECT_EQ(job->priority(), 3);
    EXPECT_EQ(job->info4, "1 attachment(s)");
    std::vector<std::string> progress;
    // Installed before any pumping, so it collects the progress texts reported while the
    // dispatcher runs the job.
    queue->onJobProgressChanged = [&](TJobQueue&, TBaseJob& j, size_t) { progress.push_back(j.progressText()); };
    ASSERT_TRUE(ended(job));
    EXPECT_EQ(job->state(), TJobState::Finished);
    EXPECT_TRUE(job->errors.empty());
    EXPECT_GT(job->postDate, 0);
    EXPECT_EQ(job->progressText(), "Message posted");
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Coding data.bin"), progress.end());
    EXPECT_FALSE(job->postedMessageId.empty());
    ASSERT_EQ(finished->count(), 1u);  // a posted article stays in the finished queue
    EXPECT_EQ(queue->count(), 0u);

    const std::vector<std::string> posted = news.posted();
    ASSERT_EQ(posted.size(), 1u);
    // Each header must end in CRLF, the body must follow the blank line, and the attachment must
    // open with a uuencode begin line of mode 664.
    for (const char* h : {"From: \"Poster\" <poster@example.invalid>\r\n", "Newsgroups: alt.test\r\n",
                          "Subject: my post\r\n", "X-Newsreader: Trevasso\r\n", "\r\n\r\nfirst line\r\nsecond line\r\n",
                          "\r\nbegin 664 data.bin\r\n"})
        EXPECT_NE(posted[0].find(h), std::string::npos) << h;
    // What was posted decodes to the same bytes.
    writeFile(out.file("posted.nws"), posted[0]);
    // Decodes the posted article back into out/decoded to prove the attachment round-trips byte
    // for byte.
    TEmlExtractor x;
    x.files = {out.file("posted.nws")};
    x.options.destFolder = out.file("decoded");
    x.extract();
    EXPECT_EQ(readFile(out.file("decoded/data.bin")), data);
}

// newsd answers 441 to the "." that ends the article, so the post is refused only after it was
// sent.
TEST_F(PostJobTest, ARefusedPostWaitsAndIsSentWholeAgain) {
    news.addFault(Fault::reply(".", 441, "Posting failed"));
    TJob_PostMessage* job = post(newJob());
    ASSERT_TRUE(ended(job));
    EXPECT_EQ(job->state(), TJobState::Error);
    EXPECT_EQ(job->errors, (std::vector<std::string>{"Server news1 responds: 441 Posting failed"}));
    ASSERT_EQ(queue->count(), 1u);  // waits in the current queue, and in its file
    EXPECT_EQ(finished->count(), 0u);
    std::vector<std::unique_ptr<TBaseJob>> stored;
    // The Error state must also reach the jobs file, so a restart would still find the job
    // waiting.
    const TJobFileReport r = readJobFile(home.jobsFile(), registry, TJobContext{}, stored);
    EXPECT_TRUE(r.complete());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->state(), TJobState::Error);

    // Reactivating the job posts again, and this attempt succeeds, so the fault takes effect once
    // only.
    queue->activateJob(0);
    ASSERT_TRUE(ended(job));
    EXPECT_EQ(job->state(), TJobState::Finished);
    EXPECT_TRUE(job->errors.empty());
    const std::vector<std::string> posted = news.posted();
    ASSERT_EQ(posted.size(), 2u);
    // The second attempt differs only in its date.
    auto withoutDate = [](std::string a) {
        const size_t d = a.find("Date: ");
        return a.erase(d, a.find("\r\n", d) - d);
    };
    EXPECT_EQ(withoutDate(posted[0]), withoutDate(posted[1]));
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_EQ(finished->count(), 1u);
}

TEST_F(PostJobTest, AMissingAttachmentFailsThePost) {
    TJob_PostMessage* job = post(newJob({out.file("missing.bin")}));
    ASSERT_TRUE(ended(job));
    EXPECT_EQ(job->state(), TJobState::Error);
    ASSERT_EQ(job->errors.size(), 1u);
    EXPECT_NE(job->errors[0].find("missing.bin"), std::string::npos) << job->errors[0];
    EXPECT_TRUE(news.posted().empty());
}

// newsd stalls on POST, so the job is cancelled while its post is still in flight.
TEST_F(PostJobTest, CancelledWhilePostingItWaitsToBeStartedAgain) {
    news.addFault(Fault::stall("POST", 0, -1));
    TJob_PostMessage* job = post(newJob());
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return news.commandCount("POST") > 0; }));
    // The state turns Canceled at once, before any further pumping.
    queue->cancelJob(0);
    EXPECT_EQ(job->state(), TJobState::Canceled);
    // After the pool drains, the job is still in the current queue and newsd has stored no
    // article.
    ASSERT_TRUE(pumpIdle());
    EXPECT_EQ(queue->count(), 1u);
    EXPECT_TRUE(news.posted().empty());
}

// onFileCountChanged fires on every change with the new count: 2 after setting two, 3 after adding
// one, 0 after clearing.
TEST(PostJob, ChangingTheAttachmentsSetsTheFileCount) {
    TJob_PostMessage job(nullptr);
    std::vector<int32_t> counts;
    job.onFileCountChanged = [&](TBaseJob& j) { counts.push_back(j.fileCount()); };
    job.setAttachments({"/a", "/b"});
    job.addAttachment("/c");
    job.setAttachments({});
    EXPECT_EQ(counts, (std::vector<int32_t>{2, 3, 0}));
    EXPECT_EQ(TJob_PostMessage::attachmentsInfo(0), "");
    EXPECT_EQ(TJob_PostMessage::attachmentsInfo(2), "2 attachment(s)");
    // Without a pool it cannot start, and says why.
    job.activate();
    job.start();
    EXPECT_EQ(job.state(), TJobState::Error);
}

// The record in the queue file, byte for byte, and a job that survives a
// restart with every text, list and both dates; one saved while running
// comes back deactivated. Kind 2 is known to every program that reads
// queue files.
TEST(PostJob, RecordInTheQueueFile) {
    TJobRegistry registry;
    TJob_PostMessage::registerKind(registry);
    TempDir dir;
    // The clock is fixed, so createdAt at construction equals localNow exactly. It is then
    // overwritten with 45000.75 to show the stored value is written and read back, not recomputed.
    ManualClock clock(45000.25);
    TJob_PostMessage job(nullptr, "news1", "alt.test,alt.test.2", "Subj", "1 attachment(s)", clock);
    EXPECT_EQ(job.createdAt, clock.localNow());
    job.setServerName("news1");
    job.setMessage({.senderName = "Name",
                    .senderAddress = "a@b.c",
                    .newsgroups = {"alt.test", "alt.test.2"},
                    .references = {"ref1@x"},
                    .subject = "Subj",
                    .body = {"line 1", "", "line 3"},
                    .attachments = {"/home/u/file.bin"},
                    .newsreader = "Trevasso"});
    job.postDate = 45001.5;
    job.createdAt = 45000.75;
    job.messages = {"m"};
    // Saved as Running, so the read-back can show that running jobs return Deactivated.
    job.setState(TJobState::Running);
    const std::string path = dir.file("jobs.dat");
    writeJobFile(path, {&job});

    // Layout: kind 2, a second 32-bit 2, four info texts, an empty text, the messages list, an
    // empty list, then the server name, the message fields in order, postDate, and finally
    // createdAt.
    const std::string expected = le32(2) + le32(2) + str("news1") + str("alt.test,alt.test.2") + str("Subj") +
                                 str("1 attachment(s)") + str("") + strs({"m"}) + strs({}) + str("news1") +
                                 str("Name") + str("a@b.c") + strs({"alt.test", "alt.test.2"}) + strs({"ref1@x"}) +
                                 str("Subj") + strs({"line 1", "", "line 3"}) + strs({"/home/u/file.bin"}) +
                                 str("Trevasso") + dbl(45001.5) + dbl(45000.75);
    EXPECT_EQ(readFile(path), expected);

    // The registry must know kind 2 under the name "post", or readJobFile could not rebuild the
    // job.
    ASSERT_NE(registry.find(2), nullptr);
    EXPECT_EQ(registry.find(2)->name, "post");
    std::vector<std::unique_ptr<TBaseJob>> read;
    const TJobFileReport r = readJobFile(path, registry, TJobContext{}, read);
    ASSERT_TRUE(r.complete()) << (r.messages.empty() ? "" : r.messages[0]);
    ASSERT_EQ(read.size(), 1u);
    // The read-back must be a TJob_PostMessage, not just some TBaseJob.
    auto* p = dynamic_cast<TJob_PostMessage*>(read[0].get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->state(), TJobState::Deactivated);
    EXPECT_STREQ(jobStateText(p->state()), "Deactivated");
    EXPECT_EQ(p->info2, "alt.test,alt.test.2");
    EXPECT_EQ(p->serverName(), "news1");
    EXPECT_EQ(p->message(), job.message());
    EXPECT_EQ(p->fileCount(), 1);
    EXPECT_EQ(p->postDate, 45001.5);
    EXPECT_EQ(p->createdAt, 45000.75);
    EXPECT_EQ(p->messages, job.messages);

    // Cut anywhere, the record is damage, never a crash or a half job.
    for (size_t cut = 4; cut < expected.size(); cut += 7) {
        writeFile(path, expected.substr(0, cut));
        std::vector<std::unique_ptr<TBaseJob>> none;
        const TJobFileReport damaged = readJobFile(path, registry, TJobContext{}, none);
        EXPECT_TRUE(damaged.damaged) << cut;
        EXPECT_TRUE(none.empty());
    }
}

}  // namespace
