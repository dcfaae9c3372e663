// An NZB file opened in the window downloads from a real news server to
// the end, every file listed as done.
#include <QSignalSpy>

#include "demoset/PostSet.h"
#include "download/Job_DownloadArticles.h"
#include "newsd/NewsServer.h"
#include "ui/FormJob.h"
#include "ui/FrameJobs.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::readFile;
using qor::test::writeFile;

namespace {

// Each test gets its own news server holding one group, started before the test body posts
// articles into it.
class DownloadTest : public UiFixture {
protected:
    void SetUp() override {
        news.addGroup("alt.binaries.test");
        news.start();
    }
    newsd::NewsServer news;
};

TEST_F(DownloadTest, AnNzbFileDownloadsThroughTheWindow) {
    std::vector<postset::PostFile> files;
    // Three files of 20000, 27000 and 34000 bytes, each above the 6000-byte articleBytes, with
    // seeds 70 to 72 so their contents can be regenerated for the comparison at the end.
    for (int i = 0; i < 3; ++i) {
        postset::PostFile f;
        f.name = "part" + std::to_string(i) + ".bin";
        f.size = 20000 + i * 7000;
        f.seed = 70 + static_cast<uint64_t>(i);
        files.push_back(f);
    }
    postset::PostOptions o;
    o.articleBytes = 6000;
    o.idTag = "ui";
    const auto entries =
        postset::postFiles(files, o, [&](const postset::Article& a) { news.addArticle("alt.binaries.test", a.text); });
    const std::string nzb = data.file("three files.nzb");
    writeFile(nzb, postset::nzbText(entries, o));
    defineServers({"local"}, news.port());
    openWindow();

    QSignalSpy opened(window.get(), &TFormMainQor46::nzbOpened);
    window->openNzbFile(QString::fromStdString(nzb));
    ASSERT_TRUE(opened.wait(20000));
    // The second signal argument reports whether the open worked; when it did not, the third is
    // printed as the reason.
    ASSERT_TRUE(opened.at(0).at(1).toBool()) << opened.at(0).at(2).toString().toStdString();
    ASSERT_TRUE(waitFor([&] { return engine->finishedQueue().count() == 1; }, 60000)) << "the job ends";
    EXPECT_EQ(window->jobsFrame().list().rowCount(), 0);
    TLVJobs& finished = window->finishedFrame().list();
    ASSERT_EQ(finished.rowCount(), 1);
    // State 6 is the one TFormJob::statusName calls Finished.
    EXPECT_EQ(finished.rowStatus(0), 6);
    EXPECT_EQ(finished.row(0).info2, "three files");
    EXPECT_EQ(finished.row(0).fileCount, 3);

    const auto* job = dynamic_cast<const TJob_DownloadArticles*>(&engine->finishedQueue().item(0));
    ASSERT_TRUE(job);
    ASSERT_EQ(job->extractedFiles().size(), 3u);
    for (const TExtractedFile& f : job->extractedFiles()) {
        EXPECT_EQ(f.status, TExtractStatus::Complete) << f.path;
        // For "part1.bin" the digit sits five characters from the end, giving index 1; a name not
        // ending in 'n' yields 9, which the next check rejects.
        const size_t i = static_cast<size_t>(f.path.back() == 'n' ? f.path[f.path.size() - 5] - '0' : 9);
        ASSERT_LT(i, files.size()) << f.path;
        EXPECT_EQ(readFile(f.path), postset::seededBytes(files[i].seed, 0, files[i].size)) << f.path;
    }

    // Its window lists every file.
    finished.selectRow(0);
    // The Info command acts on the finished row selected just above.
    window->finishedFrame().action("Info about selected job...")->trigger();
    EXPECT_EQ(window->jobWindow().fileNames().size(), 3);
    EXPECT_EQ(window->jobWindow().statusText(), "Finished");
    EXPECT_EQ(window->jobWindow().tabs()->currentIndex(), 0) << "Files";
}

}  // namespace
