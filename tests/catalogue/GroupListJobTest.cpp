// The group-list job end to end: newsd (a large list, a dropped
// connection, a refusal) and INN2 with its real active file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/Job_GetGroupList.h"
#include "common/Dispatcher.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "newsd/NewsServer.h"
#include "servers/UsenetServer.h"
#include "support/InnConnection.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace qor::test;
using qor::newsd::Fault;

namespace {

// Six zero-padded digits make text order equal number order, so groupName(1) sorts first.
std::string groupName(int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "alt.binaries.g%06d", i);
    return buf;
}

class GroupListJobTest : public ::testing::Test {
protected:
    // The clock moves on by itself while pumping, so timeouts and retries can fire.
    void SetUp() override { clock.setAutoAdvance(true); }
    // The job was built on *pool, so it is cancelled and freed first, once the pool holds no
    // request of it; the pool goes only when idle with no workers, and pending callbacks are run
    // last.
    void TearDown() override {
        if (job) {
            job->cancel();
            EXPECT_TRUE(pumpUntil(dispatcher, [&] { return !pool->jobHasRequests(job.get()); }));
            job.reset();
        }
        if (pool) {
            EXPECT_TRUE(pumpUntil(dispatcher, [&] { return pool->busyCount() == 0 && pool->server(0).workerCount() == 0; }));
            pool.reset();
        }
        dispatcher.runPending();
    }

    void startPool(const std::string& host, int port) {
        pool = std::make_unique<TUsenetServers>(dispatcher, clock, random);
        TServerDef d;
        d.host = host;
        d.port = port;
        // One connection, so only one LIST is in flight at a time.
        d.maxConnections = 1;
        d.timeoutOverrideMs = 10000;
        d.timeoutRetries = 3;
        pool->applyDef(pool->addServer("news1"), d);
        pool->setActive(true);
    }
    void startNewsd() {
        news.start();
        startPool("127.0.0.1", news.port());
    }
    // Every state and progress text is recorded from activation onward.
    TJob_GetGroupList& run() {
        job = std::make_unique<TJob_GetGroupList>(*pool, home, "news1");
        job->onStatusChanged = [this](TBaseJob& j) { states.push_back(j.state()); };
        job->onProgressChanged = [this](TBaseJob& j) { progress.push_back(j.progressText()); };
        job->activate();
        job->start();
        return *job;
    }
    // Waits up to two minutes for an end state and for the pool to drop the job's requests.
    bool ended() {
        return pumpUntil(dispatcher, [&] { return isEndState(job->state()) && !pool->jobHasRequests(job.get()); },
                         std::chrono::seconds(120));
    }
    std::string listFile() const { return home.newsgroupListFile("news1"); }

    ManualDispatcher dispatcher;
    ManualClock clock;
    SeededRandom random{3};
    newsd::NewsServer news;
    TempDir data;
    THomePath home{data.path()};
    std::unique_ptr<TUsenetServers> pool;
    std::unique_ptr<TJob_GetGroupList> job;
    std::vector<TJobState> states;
    std::vector<std::string> progress;
};

TEST_F(GroupListJobTest, FetchesALargeListIntoTheFile) {
    constexpr int kGroups = 150000;
    // Groups go in highest first, yet the saved file loads without resorting and starts at
    // g000001.
    for (int i = kGroups; i > 0; --i) news.addGroup(groupName(i));
    news.addGroup("Alt.Mixed.Case");
    for (int i = 0; i < 3; ++i) news.addArticle("Alt.Mixed.Case", "Subject: s\r\nFrom: a@b\r\n\r\nbody\r\n");
    for (const char* hostile : {"bad=group", "bad[group]", "bad*group", "bad?group"}) news.addGroup(hostile);
    startNewsd();
    TJob_GetGroupList& j = run();
    EXPECT_EQ(j.title(), "Download newsgroup list");
    EXPECT_EQ(j.priority(), 0);
    EXPECT_EQ(j.state(), TJobState::Running);
    ASSERT_TRUE(ended());
    EXPECT_EQ(states, (std::vector<TJobState>{TJobState::Activated, TJobState::Running, TJobState::Finished}));
    EXPECT_EQ(j.progressText(), "");
    EXPECT_GT(progress.size(), 300u);  // after every batch of lines
    // The four names holding '=', '[', ']', '*' or '?' are dropped, not stored.
    EXPECT_EQ(j.linesDropped(), 4);

    TNewsgroupList l;
    const TNewsgroupLoad load = l.loadFromFile(listFile());
    ASSERT_TRUE(load.result.ok());
    EXPECT_FALSE(load.resorted);
    EXPECT_EQ(l.count(), static_cast<size_t>(kGroups + 1));
    EXPECT_EQ(l.countOf("alt.mixed.case"), 3);
    // The name is stored lowercase with its three articles and sorts last, after "alt.binaries.".
    EXPECT_EQ(l.names(l.count() - 1), "alt.mixed.case");
    EXPECT_TRUE(l.contains(groupName(1)));
    EXPECT_TRUE(l.contains(groupName(kGroups)));
    EXPECT_FALSE(l.contains("bad=group"));
    // 27 characters: "alt.binaries.g000001=0", CRLF, then the start of the next line.
    EXPECT_EQ(readFile(listFile()).substr(0, 27), "alt.binaries.g000001=0\r\nalt");
}

TEST_F(GroupListJobTest, ADroppedConnectionStartsTheListOverAndEndsWhole) {
    for (int i = 1; i <= 20000; ++i) news.addGroup(groupName(i));
    news.addFault(Fault::closeAfter("LIST", 300000));
    startNewsd();
    TJob_GetGroupList& j = run();
    ASSERT_TRUE(ended());
    EXPECT_EQ(j.state(), TJobState::Finished) << (j.errors.empty() ? "" : j.errors[0]);
    // After the drop the list is asked for once more and the file ends with each group exactly
    // once.
    EXPECT_EQ(news.commandCount("LIST"), 2);
    TNewsgroupList l;
    l.loadFromFile(listFile());
    EXPECT_EQ(l.count(), 20000u);
}

TEST_F(GroupListJobTest, ARefusalEndsInErrorAndLeavesTheOldFile) {
    news.addGroup("alt.new");
    news.addFault(Fault::reply("LIST", 502, "Access denied"));
    TNewsgroupList old;
    old.setCount("alt.old", 5);
    old.saveToFile(listFile());
    const std::string before = readFile(listFile());
    startNewsd();
    TJob_GetGroupList& j = run();
    ASSERT_TRUE(ended());
    EXPECT_EQ(j.state(), TJobState::Error);
    ASSERT_FALSE(j.errors.empty());
    EXPECT_NE(j.errors.back().find("502"), std::string::npos) << j.errors.back();
    // Nothing is saved, so the old file stays byte for byte.
    EXPECT_FALSE(j.saved());
    EXPECT_EQ(readFile(listFile()), before);
}

TEST_F(GroupListJobTest, CancelKeepsWhatArrivedWithoutLosingTheRestOfTheOldList) {
    for (int i = 1; i <= 5000; ++i) news.addGroup(groupName(i));
    news.addFault(Fault::trickle("LIST", 16000, 50));
    startNewsd();
    struct Case {
        bool oldFile;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        removeFile(listFile());
        if (c.oldFile) {
            TNewsgroupList old;
            old.setCounts({{"zz.old.group", 5}, {groupName(1), 999}});
            old.saveToFile(listFile());
        }
        TJob_GetGroupList& j = run();
        // The cancel comes from the progress handler once 400 groups have arrived.
        j.onProgressChanged = [&](TBaseJob& b) {
            if (static_cast<TJob_GetGroupList&>(b).groupCount() >= 400) b.cancel();
        };
        ASSERT_TRUE(ended());
        EXPECT_EQ(j.state(), TJobState::Canceled);
        TNewsgroupList l;
        l.loadFromFile(listFile());
        // With an old file, its groups absent from the new part (zz.old.group) stay, so at least
        // one more.
        EXPECT_GE(l.count(), 400u + (c.oldFile ? 1 : 0));
        EXPECT_LT(l.count(), 5000u);
        // The new count 0 overrides the old 999.
        EXPECT_EQ(l.countOf(groupName(1)), 0);  // the new count
        EXPECT_EQ(l.contains("zz.old.group"), c.oldFile);
        job.reset();
        news.addFault(Fault::trickle("LIST", 16000, 50));
    }
}

TEST_F(GroupListJobTest, CancelBeforeAnyGroupLeavesTheOldFileUntouched) {
    news.addGroup("alt.new");
    news.addFault(Fault::delay("LIST", 3000));
    TNewsgroupList old;
    old.setCount("alt.old", 5);
    old.saveToFile(listFile());
    const std::string before = readFile(listFile());
    startNewsd();
    TJob_GetGroupList& j = run();
    // Cancels after LIST was sent but while its reply is still delayed.
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return news.commandCount("LIST") > 0; }));
    j.cancel();
    // The state turns Canceled at once, before the pool has let go.
    EXPECT_EQ(j.state(), TJobState::Canceled);
    ASSERT_TRUE(ended());
    EXPECT_EQ(readFile(listFile()), before);
}

TEST_F(GroupListJobTest, SameJobTestAndStates) {
    startNewsd();
    TJob_GetGroupList a(*pool, home, "News1"), b(*pool, home, "news1"), c(*pool, home, "news2");
    // Server names compare ignoring case.
    EXPECT_TRUE(a.isSameAs(b));
    EXPECT_FALSE(a.isSameAs(c));
    a.deactivate();
    EXPECT_EQ(a.state(), TJobState::Deactivated);
    a.activate();
    EXPECT_EQ(a.state(), TJobState::Activated);
    a.cancel();  // not running: nothing
    EXPECT_EQ(a.state(), TJobState::Activated);
    a.deactivate();
    EXPECT_EQ(a.state(), TJobState::Deactivated);
    // A LIST line of name, high, low and flags is ignored unless the job runs.
    a.addListLines({"alt.x 10 1 y"});  // not running: ignored
    EXPECT_EQ(a.groupCount(), 0);
}

// Skips when INN cannot be reached; names must match INN's list in order, with each count between
// INN's before and after values.
TEST_F(GroupListJobTest, ListsTheGroupsOfINN2) {
    const std::string addr = innAddress();
    // INN's own LIST, before and after the job: other tests post to the
    // shared server meanwhile, so a group's count may grow in between.
    auto innList = [&](TNewsgroupList& out) -> std::string {
        TNNTPConnection direct;
        const std::string why = connectToInn(direct, addr);
        if (!why.empty()) return why;
        std::vector<TNewsgroupEntry> entries;
        direct.onListLine = [&](std::string_view line) {
            TNewsgroupEntry e;
            if (groupFromListLine(line, e)) entries.push_back(e);
        };
        direct.listGroups();
        direct.disconnect();
        out.setCounts(entries);
        return {};
    };
    TNewsgroupList before, after;
    if (const std::string why = innList(before); !why.empty()) GTEST_SKIP() << why;
    const size_t colon = addr.rfind(':');
    // The address is "host:port", split at its last colon.
    startPool(addr.substr(0, colon), parseInt32Or(addr.substr(colon + 1), 0));
    TJob_GetGroupList& j = run();
    ASSERT_TRUE(ended());
    ASSERT_EQ(j.state(), TJobState::Finished) << (j.errors.empty() ? "" : j.errors[0]);
    ASSERT_EQ(innList(after), "");
    TNewsgroupList l;
    l.loadFromFile(listFile());
    ASSERT_EQ(l.count(), before.count());
    for (size_t i = 0; i < l.count(); ++i) {
        EXPECT_EQ(l.names(i), before.names(i));
        EXPECT_GE(l.counts(i), before.counts(i)) << l.names(i);
        EXPECT_LE(l.counts(i), after.countOf(l.names(i))) << l.names(i);
    }
    EXPECT_TRUE(l.contains("qor.test"));
    EXPECT_TRUE(l.contains("qor.test.binaries"));
}

}  // namespace
