// From the window alone, against INN2 and against newsd: a posted file's
// headers are fetched into the group's list, the file is selected and
// downloaded, lands on disk whole and shows as processed in the list.
#include <chrono>
#include <unistd.h>

#include "common/BufferedReadFile.h"
#include "demoset/PostSet.h"
#include "download/Job_DownloadArticles.h"
#include "newsd/NewsServer.h"
#include "support/InnConnection.h"
#include "ui/FrameNGArticles.h"
#include "ui/LVMessageHeaders.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;

namespace {

class ArticleEndToEnd : public UiFixture {
protected:
    // Posts the file through post, then does what a user does in the window.
    void run(const std::string& group, int port, const std::function<void(const std::string&)>& post) {
        tag = "art" + std::to_string(::getpid()) + "t" +
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
        file.name = tag + ".bin";
        file.size = 50000;
        file.seed = 20;
        postset::PostOptions o;
        o.groups = {group};
        o.articleBytes = 12000;
        o.idTag = tag;
        o.subjectPrefix = "[1/1] - ";
        // A server may refuse old articles after accepting the post.
        o.date = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                     .count();
        postset::postFiles({file}, o, [&](const postset::Article& a) { post(a.text); });
        lastId = tag + ".f1p5@" + o.idDomain;
        if (ready && !ready()) return;

        defineServers({"srv"}, port, true);
        openWindow();
        window->selectServer("srv");
        TFrame_NGArticles& frame = window->ngArticlesFrame();
        TLVMessageHeaders& list = frame.list();
        // The first entry fetches the group's headers; the list follows when the job ends.
        frame.autoDownloadAction()->setChecked(true);
        frame.selectGroup("srv", group);
        ASSERT_EQ(engine->jobQueue().count(), 1u);
        ASSERT_TRUE(waitFor([&] { return engine->jobQueue().count() == 0; }, 120000)) << "the header job ends";
        frame.setSearchText(QString::fromStdString(tag), true);
        ASSERT_TRUE(waitFor([&] { return !list.busy() && list.count() == 1; }, 30000)) << list.count();
        EXPECT_EQ(list.cellText(0, 2).toStdString(), file.name);
        EXPECT_EQ(list.cellText(0, 3), "5");

        list.selectRows({0});
        frame.download(TFrame_Articles::ModeNow);
        ASSERT_EQ(engine->jobQueue().count(), 1u);
        EXPECT_TRUE(window->isDownloading(frame, list.fidAt(0)));
        const auto* job = dynamic_cast<const TJob_DownloadArticles*>(&engine->jobQueue().item(0));
        ASSERT_NE(job, nullptr);
        const std::string folder = job->extraction.destFolder;
        ASSERT_TRUE(waitFor([&] { return engine->jobQueue().count() == 0; }, 120000)) << "the download ends";

        EXPECT_EQ(qor::test::readFile(folder + "/" + file.name), file.read(0, file.size));
        const QModelIndex row = list.headersModel().index(0, 0);
        EXPECT_EQ(list.headersModel().data(row, TMessageHeadersModel::kCategoryRole).toInt(), kCatProcessedFiles);
        EXPECT_FALSE(window->isDownloading(frame, list.fidAt(0)));
    }

    std::string tag, lastId;
    postset::PostFile file;
    std::function<bool()> ready;
};

TEST_F(ArticleEndToEnd, WithNewsd) {
    newsd::NewsServer news;
    news.addGroup("alt.binaries.test");
    news.start();
    run("alt.binaries.test", news.port(), [&](const std::string& text) { news.addArticle("alt.binaries.test", text); });
}

TEST_F(ArticleEndToEnd, WithInn) {
    TNNTPConnection conn;
    if (const std::string why = qor::test::connectToInn(conn, qor::test::innAddress()); !why.empty())
        GTEST_SKIP() << why;
    bool skipped = false;
    ready = [&] {
        // INN files posts when it gets to them (its watchdog pauses it while the machine is loaded).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!conn.headById(lastId)) {
            if (std::chrono::steady_clock::now() > deadline) {
                skipped = true;
                return false;
            }
            ::usleep(200000);
        }
        conn.disconnect();
        return true;
    };
    run("qor.test", conn.port, [&](const std::string& text) {
        TBufferedReadFile in;
        in.openMemory(text, "article");
        conn.post(in);
    });
    if (skipped) GTEST_SKIP() << "INN2 did not file the posts within a minute";
}

}  // namespace
