// The engine's part in the newsgroup catalogue: the group-list job it runs
// outside the queue, the count a group-headers job brings back, and the
// clean-up of header databases and searches by the categories.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/Categories.h"
#include "catalogue/Job_GetGroupList.h"
#include "common/Dispatcher.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "jobs/Job_GetGroupHeaders.h"
#include "newsd/NewsServer.h"
#include "shell/Engine.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::pumpUntil;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Starts newsd with two groups and four articles in alt.binaries.test. It then starts an engine
// over a fresh data folder in which news1 is a one-connection server.
class EngineCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setAutoAdvance(true);
        news.addGroup("alt.binaries.test");
        news.addGroup("Alt.Other");
        for (int i = 0; i < 4; ++i) news.addArticle("alt.binaries.test", "Subject: s\r\nFrom: a@b\r\n\r\nbody\r\n");
        news.start();
        TServerDefs defs;
        TServerDef& d = defs.add("news1");
        d.host = "127.0.0.1";
        d.port = news.port();
        d.maxConnections = 1;
        home.ensureDataFolder();
        defs.saveToFile(home.serversFile());
        e = std::make_unique<TEngine>(home, dispatcher, TEngineOptions{}, clock, random);
        e->loadFiles();
        e->start();
    }
    void TearDown() override {
        e->shutdown();
        e.reset();
    }
    // The engine is idle when the pool has no busy or waiting work, server 0 has no workers and
    // the releaser has nothing pending. Only one server is defined, so index 0 is news1.
    bool idle() {
        return e->pool().busyCount() == 0 && e->pool().waitingCount() == 0 && e->pool().server(0).workerCount() == 0 &&
               e->releaser().pendingCount() == 0;
    }

    ManualDispatcher dispatcher;
    ManualClock clock;
    SeededRandom random{5};
    newsd::NewsServer news;
    TempDir data;
    THomePath home{data.file("home")};
    std::unique_ptr<TEngine> e;
};

TEST_F(EngineCatalogueTest, RunsTheGroupListJobOutsideTheQueueAndFreesIt) {
    std::vector<TJobState> states;
    e->onJobStatusChanged = [&](TBaseJob& j) {
        if (j.kind() == TJobKind::GroupList) states.push_back(j.state());
    };
    // A server that is not defined is refused.
    EXPECT_THROW(e->downloadGroupList("nosuch"), EQorError);
    // The name is matched without regard to case, and the job carries the stored spelling.
    TJob_GetGroupList& job = e->downloadGroupList("NEWS1");
    EXPECT_EQ(job.serverName(), "news1");
    EXPECT_EQ(e->groupListJob("news1"), &job);
    // A second request while a job for the same server runs is refused.
    EXPECT_THROW(e->downloadGroupList("news1"), EQorError);
    // The job runs outside the queue, so the queue stays empty.
    EXPECT_EQ(e->jobQueue().count(), 0u);
    // groupListJob returns null once the job has ended and been freed.
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return e->groupListJob("news1") == nullptr && idle(); }));
    EXPECT_EQ(states, (std::vector<TJobState>{TJobState::Activated, TJobState::Running, TJobState::Finished}));
    // The list holds lowercase names with each group's article count, one per CRLF line: Alt.Other
    // becomes alt.other=0.
    EXPECT_EQ(readFile(home.newsgroupListFile("news1")), "alt.binaries.test=4\r\nalt.other=0\r\n");
}

TEST_F(EngineCatalogueTest, AGroupHeadersJobBringsTheGroupsCountIntoTheList) {
    std::vector<std::string> changed;
    e->onGroupCountChanged = [&](const std::string& s, const std::string& g, int64_t n) {
        changed.push_back(s + " " + g + " " + std::to_string(n));
    };
    auto fetch = [&] {
        auto job = std::make_unique<TJob_GetGroupHeaders>(e->pool(), e->headerManager(), e->home(), dispatcher, "news1",
                                                          "alt.binaries.test", clock);
        int64_t seen = -1;
        job->onGroupInfo = [&](TJob_GetGroupHeaders&, int64_t n) { seen = n; };  // the creator's own handler stays
        std::unique_ptr<TBaseJob> base = std::move(job);
        ASSERT_TRUE(e->jobQueue().addJob(base, true, true));
        ASSERT_TRUE(pumpUntil(dispatcher, [&] { return e->jobQueue().count() == 0 && idle(); }));
        EXPECT_EQ(seen, 4);
    };
    // No list yet: one group alone would pose as the server's list.
    fetch();
    EXPECT_FALSE(fileExists(home.newsgroupListFile("news1")));
    EXPECT_TRUE(changed.empty());

    // alt.binaries.test is listed with 0. The fetch must replace only its count with 4 and keep
    // the other lines and their order.
    writeFile(home.newsgroupListFile("news1"), "alt.a=1\r\nalt.binaries.test=0\r\nalt.z=2\r\n");
    fetch();
    EXPECT_EQ(readFile(home.newsgroupListFile("news1")), "alt.a=1\r\nalt.binaries.test=4\r\nalt.z=2\r\n");
    EXPECT_EQ(changed, std::vector<std::string>{"news1 alt.binaries.test 4"});
    // A group name that contains '=' is refused.
    EXPECT_FALSE(e->updateGroupCount("news1", "bad=name", 1));
}

TEST_F(EngineCatalogueTest, CleanUpPrunesDatabasesAndSearchesByTheCategories) {
    const struct {
        std::string path;  // under the server's folder
        bool goes;
    } entries[] = {
        {"Newsgroups/alt.fav/FID.DAT", false},
        {"Newsgroups/ALT.FAV2/FID.DAT", false},
        {"Newsgroups/alt.dropped/FID.DAT", true},
        {"Newsgroups/alt.emptyfav/", true},
        {"XPAT/Films/alt.fav/FID.DAT", false},
        {"XPAT/Films/alt.gone/FID.DAT", true},
        {"XPAT/Removed/alt.fav/FID.DAT", true},
        // A category's search is a database of its own (its parts folder
        // stays), and a group named like that folder has its search under "~".
        {"XPAT/Music/POSTS/0000.DAT", false},
        {"XPAT/Music/alt.fav/FID.DAT", false},
        {"XPAT/Films/~POSTS/FID.DAT", false},
        {"XPAT/Films/~gone/FID.DAT", true},
    };
    const std::string server = home.serverFolder("news1");
    auto build = [&] {
        for (const auto& x : entries) {
            const std::string p = server + "/" + x.path;
            // A trailing slash makes an empty folder; any other path makes a file with its parent
            // folders.
            if (x.path.back() == '/') {
                ensureDir(p);
            } else {
                ensureDir(extractFileDir(p));
                writeFile(p, "x");
            }
        }
    };
    // Without a categories file, or with a damaged one, nothing is judged.
    for (const char* favourites : {"", "[Films]\r\nnot a line\r\n"}) {
        build();
        if (*favourites) writeFile(home.favouritesFile("news1"), favourites);
        const TCleanUpReport r = e->cleanUp(true);
        EXPECT_TRUE(r.failed.empty());
        for (const auto& x : entries) EXPECT_TRUE(fileExists(server + "/" + x.path)) << x.path;
    }
    TCategoryList c;
    // Films holds alt.fav, alt.fav2, alt.emptyfav and a group named POSTS, and Music holds
    // alt.fav. ALT.FAV2 stays, so group names match without regard to case.
    for (const char* g : {"alt.fav", "alt.fav2", "alt.emptyfav", "POSTS"}) c.getOrAddCategory("Films").addGroup(g);
    c.getOrAddCategory("Music").addGroup("alt.fav");
    c.saveToFile(home.favouritesFile("news1"));
    const TCleanUpReport r = e->cleanUp(true);
    EXPECT_TRUE(r.failed.empty());
    // alt.emptyfav is a favourite, yet its empty folder goes. alt.dropped is no favourite, and the
    // category Removed no longer exists.
    for (const auto& x : entries) EXPECT_EQ(fileExists(server + "/" + x.path), !x.goes) << x.path;
}

}  // namespace
