// A RAR set with its par2 index, made by rar and par2 at test time and
// served by newsd, opened as an NZB file in the window: the job verifies
// the set, unpacks it into the download folder and says so.
#if QOR_HAVE_UNPACKER
#include <QSignalSpy>

#include <filesystem>

#include "common/FileTools.h"
#include "demoset/PostSet.h"
#include "download/Job_DownloadArticles.h"
#include "newsd/NewsServer.h"
#include "support/RarFixture.h"
#include "ui/FormJob.h"
#include "ui/FrameJobs.h"
#include "unpacker/PostProcessUnpacker.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::listDir;
using qor::test::readFile;
using qor::test::writeFile;

namespace {

class PostProcessWindowTest : public UiFixture {
protected:
    void SetUp() override {
        // The test is skipped before the news server starts when par2 or rar is missing.
        if (qor::test::programOnPath("par2").empty()) GTEST_SKIP() << "the par2 program is not installed";
        QOR_SKIP_WITHOUT_RAR();
        news.addGroup("alt.binaries.test");
        news.start();
        // What the program does at start-up.
        useQorpakForPostProcessing();
    }
    newsd::NewsServer news;
};

TEST_F(PostProcessWindowTest, AnNzbDownloadFromTheWindowEndsUnpacked) {
    // The same 20000 bytes serve as the par2 block size and as the article size of the posting.
    constexpr int64_t kArticle = 20000;
    const std::string content = qor::test::noiseBytes(70000, 8);
    qor::test::TempDir tree, src;
    qor::test::makeTree(tree.path(), {{"movie.mkv", content}});
    // -m0 stores without compression and -v30k splits into 30 KB volumes, so 70000 bytes of noise
    // need at least three volumes.
    qor::test::makeRar(src.file("data.rar"), tree.path(), {"-m0", "-v30k"});
    const std::vector<std::string> rars = listDir(src.path());
    ASSERT_GE(rars.size(), 3u) << "a set of volumes";
    // Creates the par2 index over every volume, quietly, with four recovery blocks.
    std::vector<std::string> args{qor::test::programOnPath("par2"), "c", "-q", "-q", "-s" + std::to_string(kArticle),
                                  "-c4", src.file("set.par2")};
    for (const std::string& n : rars) args.push_back(src.file(n));
    const auto made = qor::test::runProgram(args);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const std::vector<postset::PostFile> files = postset::filesIn(src.path());
    postset::PostOptions o;
    o.articleBytes = kArticle;
    o.idTag = "ppui";
    // Each generated article goes to the local news server as it is made. The returned entries
    // describe the posting for the NZB text.
    const auto entries =
        postset::postFiles(files, o, [&](const postset::Article& a) { news.addArticle("alt.binaries.test", a.text); });
    const std::string nzb = data.file("holiday.nzb");
    writeFile(nzb, postset::nzbText(entries, o));
    defineServers({"local"}, news.port());
    openWindow();
    ASSERT_TRUE(engine->settings().postProcess) << "on by default";

    // The spy catches nzbOpened. Argument 1 is success and argument 2 the message shown on
    // failure.
    QSignalSpy opened(window.get(), &TFormMainQor46::nzbOpened);
    window->openNzbFile(QString::fromStdString(nzb));
    ASSERT_TRUE(opened.wait(20000));
    ASSERT_TRUE(opened.at(0).at(1).toBool()) << opened.at(0).at(2).toString().toStdString();
    // Download and post-processing both run before the job reaches the finished queue, so the wait
    // allows up to two minutes.
    ASSERT_TRUE(waitFor([&] { return engine->finishedQueue().count() == 1; }, 120000)) << "the job ends";

    const auto* job = dynamic_cast<const TJob_DownloadArticles*>(&engine->finishedQueue().item(0));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state(), TJobState::Finished);
    ASSERT_TRUE(job->postProcessResult().has_value());
    EXPECT_EQ(job->postProcessResult()->line(), "unpacked");
    ASSERT_FALSE(job->extractedFiles().empty());
    const std::string folder = std::filesystem::path(job->extractedFiles().front().path).parent_path().string();
    // rfind with position 0 is a prefix check, so it proves the folder lies inside the download
    // folder.
    EXPECT_EQ(folder.rfind(downloads.path(), 0), 0u) << folder;
    EXPECT_EQ(readFile(folder + "/movie.mkv"), content) << "unpacked into the download folder";
    EXPECT_TRUE(fileExists(folder + "/data.part1.rar")) << "removing the set is off by default";

    // The finished list and the job's window say what became of the set.
    TLVJobs& finished = window->finishedFrame().list();
    ASSERT_EQ(finished.rowCount(), 1);
    EXPECT_EQ(finished.row(0).progressText, "unpacked");
    finished.selectRow(0);
    // The job window is opened through the finished frame's menu action, found by its text.
    window->finishedFrame().action("Info about selected job...")->trigger();
    EXPECT_EQ(window->jobWindow().statusText(), "Finished");
    EXPECT_TRUE(window->jobWindow().messagesText().contains("Post-processing: unpacked"))
        << window->jobWindow().messagesText().toStdString();
    // Its files: the volumes it downloaded, and what post-processing unpacked from them.
    const QStringList listed = window->jobWindow().fileNames();
    // The job window lists the unpacked file with an "(unpacked)" suffix next to the volumes that
    // were downloaded.
    EXPECT_TRUE(listed.contains(QString::fromStdString(folder + "/movie.mkv  (unpacked)"))) << listed.join('\n').toStdString();
    EXPECT_TRUE(listed.contains(QString::fromStdString(folder + "/data.part1.rar"))) << listed.join('\n').toStdString();
}

}  // namespace
#endif
