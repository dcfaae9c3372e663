// The group-headers job against newsd: what each mode fetches, what an odd
// GROUP answer may not do to the database, faults, and cancel in every stage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/StrTools.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NGHeaders.h"
#include "jobs/Job_GetGroupHeaders.h"
#include "jobs/NetJobs.h"
#include "support/InnConnection.h"
#include "transport/NNTPConnection.h"

using namespace qor;
using qor::newsd::Fault;
using qor::test::listDir;
using qor::test::pumpUntil;

namespace {

using Range = std::pair<int64_t, int64_t>;

// Builds a tab-separated overview line for article n: number, subject "post n (1/1)", sender,
// date, id `<an@x>`, empty references, 100 bytes and 2 lines. For n = 7 the id is `<a7@x>`; these
// fields match the articles `serve` posts.
std::string overviewLine(int64_t n) {
    return std::to_string(n) + "\tpost " + std::to_string(n) + " (1/1)\tp <p@x>\tMon, 1 Jan 2024 00:00:00 GMT\t<a" +
           std::to_string(n) + "@x>\t\t100\t2";
}

class GroupHeadersJobTest : public qor::test::NetJobsTest {
protected:
    // Every job made by `newJob` gets packages of 100 articles and up to 3 connections, unless a
    // test changes `settings` before calling `newJob`.
    void SetUp() override {
        NetJobsTest::SetUp();
        settings.headersPackageSize = 100;
        settings.maxConnectionsPerHeadersJob = 3;
    }
    void TearDown() override {
        // Teardown checks that `closeAll` returns nothing and that no package file is left on disk
        // by any test.
        EXPECT_TRUE(manager.closeAll().empty());
        EXPECT_TRUE(packageFiles().empty());
        NetJobsTest::TearDown();
    }

    // Posts real articles numbered first..last into alt.test on newsd, each with the fields
    // `overviewLine` uses.
    void serve(int64_t first, int64_t last) {
        for (int64_t n = first; n <= last; ++n)
            news.addArticle("alt.test",
                            "Subject: post " + std::to_string(n) + " (1/1)\r\nFrom: p <p@x>\r\nMessage-ID: <a" +
                                std::to_string(n) + "@x>\r\nDate: Mon, 1 Jan 2024 00:00:00 GMT\r\n\r\nbody\r\n",
                            n);
    }
    // The database holds one file per article of [first, last].
    void hold(int64_t first, int64_t last) {
        // Each overview line becomes one file because every subject is "(1/1)". The data is
        // flushed before the handle is released.
        TNGHeaders* db = manager.openNG("news1", "alt.test", false);
        for (int64_t n = first; n <= last; ++n) db->addOverviewLine(overviewLine(n));
        db->flush();
        manager.release(db);
    }
    struct Held {
        int64_t files = 0;
        int64_t low = 0;
        int64_t high = 0;
    };
    // Opens the database for news1/alt.test and reads its file count and its lowest and highest
    // article numbers.
    Held held() {
        TNGHeaders* db = manager.openNG("news1", "alt.test", false);
        Held h;
        h.files = db->fileCount();
        db->getMinMax(h.low, h.high);
        manager.release(db);
        return h;
    }
    std::unique_ptr<TJob_GetGroupHeaders> newJob(TGroupHeadersMode mode) {
        auto job = std::make_unique<TJob_GetGroupHeaders>(*pool, manager, home, dispatcher, "news1", "alt.test", clock);
        job->mode = mode;
        // Settings are applied when the job is made, so a change to `settings` before `newJob`
        // reaches that job, as the package-size test does.
        job->applySettings(settings);
        return job;
    }
    struct Outcome {
        TJobState state = TJobState::Deactivated;
        std::vector<std::string> errors;
        int64_t toFetch = 0;
        int64_t filed = 0;
        int64_t removed = 0;
    };
    // Runs the job to its end.
    Outcome run(std::unique_ptr<TJob_GetGroupHeaders> job) {
        // The results and the end flag live in shared pointers captured by value, so the callback
        // stored in the job never points into `run`'s frame. The results are copied from the job
        // inside the callback because the queue may free the job after it ends.
        auto outcome = std::make_shared<Outcome>();
        auto ended = std::make_shared<bool>(false);
        TJob_GetGroupHeaders* raw = job.get();
        job->onFinished = [outcome, ended, raw](TJob_GetGroupHeaders&) {
            *ended = true;
            outcome->toFetch = raw->toFetch();
            outcome->filed = raw->linesFiled();
            outcome->removed = raw->filesRemoved();
            outcome->state = raw->state();
            outcome->errors = raw->errors;
        };
        EXPECT_TRUE(add(std::move(job)));
        EXPECT_TRUE(pumpUntil(dispatcher, [&] { return *ended; }));
        // After the end is reported, pumping to idle lets the queue finish releasing the job
        // before the database is read.
        EXPECT_TRUE(pumpIdle());
        return *outcome;
    }
    // The XOVER ranges asked for, merged into the stretches they cover.
    std::vector<Range> fetched() {
        // Reads "XOVER a-b" lines from the command log, sorts them, and merges touching or
        // overlapping stretches. Each single request must span at most 100 articles. For example,
        // 151-250, 51-150 and 1-50 sort and merge into {1, 250}, since 51 is at most 50 + 1.
        std::vector<Range> ranges;
        for (const std::string& line : news.commandLog()) {
            if (line.rfind("XOVER ", 0) != 0) continue;
            const std::string r = line.substr(6);
            const size_t dash = r.find('-');
            ranges.emplace_back(std::stoll(r.substr(0, dash)), std::stoll(r.substr(dash + 1)));
        }
        std::sort(ranges.begin(), ranges.end());
        std::vector<Range> merged;
        for (const Range& r : ranges) {
            EXPECT_LE(r.second - r.first + 1, 100) << r.first << "-" << r.second;
            if (!merged.empty() && r.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        return merged;
    }
    std::vector<std::string> packageFiles() {
        std::vector<std::string> all;
        // Package files are looked for two directory levels below `Headers` in the cache folder.
        const std::string root = home.cacheFolder() + "/Headers";
        for (const std::string& s : listDir(root))
            for (const std::string& g : listDir(root + "/" + s))
                for (const std::string& f : listDir(root + "/" + s + "/" + g)) all.push_back(f);
        return all;
    }
    // Formats a GROUP answer as "count first last"; for example, (250, 1, 250) gives "250 1 250".
    static std::string groupRange(int64_t count, int64_t first, int64_t last) {
        return std::to_string(count) + " " + std::to_string(first) + " " + std::to_string(last);
    }

    // One manager serves the jobs and the checks, so the jobs' writes can be read back through it.
    TMessageHeaderManager manager{&home};
};

// The server's range is what GROUP claims; the articles need not exist for
// the choice to show in the XOVER commands.
struct ModeCase {
    const char* name;
    TGroupHeadersMode mode;
    Range held;  // {0, 0}: nothing
    Range server;
    std::vector<Range> fetched;
    int64_t toFetch;
    int64_t filesAfter;  // once pruned
    Range minMaxAfter;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class GroupHeadersModeTest : public GroupHeadersJobTest, public ::testing::WithParamInterface<ModeCase> {};

// No article is served, so only the XOVER commands show what was chosen, and only the held lines
// and pruning show in the database.
TEST_P(GroupHeadersModeTest, FetchesWhatTheDatabaseLacks) {
    const ModeCase& c = GetParam();
    if (c.held.first > 0) hold(c.held.first, c.held.second);
    // The count passed is the span of the server's range; for example, {500, 2500} claims 2001
    // articles.
    news.claimGroupRange("alt.test", groupRange(c.server.second - c.server.first + 1, c.server.first, c.server.second));
    const Outcome o = run(newJob(c.mode));
    EXPECT_EQ(o.state, TJobState::Finished) << (o.errors.empty() ? "" : o.errors.back());
    EXPECT_EQ(fetched(), c.fetched);
    // For example, in MoreNewerThenOlder the 10 articles above the held range (9991-10000) plus
    // 2990 below it (2010-4999) make up the 3000 fetched.
    EXPECT_EQ(o.toFetch, c.toFetch);
    const Held h = held();
    EXPECT_EQ(h.files, c.filesAfter);
    EXPECT_EQ(Range(h.low, h.high), c.minMaxAfter);
}

// New fetches only above the newest held (2000-2500 is 501 articles). More on an empty database
// takes the newest 3000. AllAfterTheServersFirstRose prunes 100-149 below the server's new first,
// keeping 150-200 (51 files), and fetches 201-300. Reset empties the database, then fetches 1-120;
// with no articles served, 0 files remain.
INSTANTIATE_TEST_SUITE_P(
    Modes, GroupHeadersModeTest,
    ::testing::Values(
        ModeCase{"NewAboveTheNewest", TGroupHeadersMode::New, {1000, 1999}, {500, 2500}, {{2000, 2500}}, 501, 1000,
                 {1000, 1999}},
        ModeCase{"NewWithNothingNewer", TGroupHeadersMode::New, {100, 300}, {1, 300}, {}, 0, 201, {100, 300}},
        ModeCase{"MoreOnAnEmptyDatabase", TGroupHeadersMode::More, {0, 0}, {1, 10000}, {{7001, 10000}}, 3000, 0, {0, 0}},
        ModeCase{"MoreNewerThenOlder", TGroupHeadersMode::More, {5000, 9990}, {1, 10000}, {{2010, 4999}, {9991, 10000}},
                 3000, 4991, {5000, 9990}},
        ModeCase{"AllAboveAndBelow", TGroupHeadersMode::AllRemaining, {100, 200}, {50, 300}, {{50, 99}, {201, 300}}, 150,
                 101, {100, 200}},
        ModeCase{"AllAfterTheServersFirstRose", TGroupHeadersMode::AllRemaining, {100, 200}, {150, 300}, {{201, 300}},
                 100, 51, {150, 200}},
        ModeCase{"ResetEmptiesFirst", TGroupHeadersMode::Reset, {1, 50}, {1, 120}, {{1, 120}}, 120, 0, {0, 0}}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(GroupHeadersJobTest, PackagesGoOutInListOrderAndASmallPackageSizeIsRaised) {
    settings.headersPackageSize = 50;  // used as 100
    // 250 articles at 100 per package make three requests.
    news.claimGroupRange("alt.test", groupRange(250, 1, 250));
    // With one connection, the commands reach the server in the job's list order, so the log shows
    // that order.
    settings.maxConnectionsPerHeadersJob = 1;
    run(newJob(TGroupHeadersMode::Reset));  // descending from the newest
    std::vector<std::string> xover;
    for (const std::string& line : news.commandLog())
        if (line.rfind("XOVER ", 0) == 0) xover.push_back(line.substr(6));
    EXPECT_EQ(xover, (std::vector<std::string>{"151-250", "51-150", "1-50"}));
}

// The handler gets a proposal equal to the held range and widens it to 150-400. Held 100-149 is
// pruned, leaving 151 files, and only 301-400 is fetched, since 150-300 is already held.
TEST_F(GroupHeadersJobTest, ARangeTheHandlerChoosesIsPrunedToAndFetched) {
    hold(100, 300);
    news.claimGroupRange("alt.test", groupRange(1000, 1, 1000));
    auto job = newJob(TGroupHeadersMode::Range);
    TGroupHeadersRange asked;
    job->onRange = [&](TJob_GetGroupHeaders&, TGroupHeadersRange& q) {
        asked = q;
        q.rangeLow = 150;
        q.rangeHigh = 400;
    };
    const Outcome o = run(std::move(job));
    EXPECT_EQ(o.state, TJobState::Finished);
    EXPECT_EQ(asked.heldLow, 100);
    EXPECT_EQ(asked.heldHigh, 300);
    EXPECT_EQ(asked.rangeLow, 100);  // the proposal: what is held
    EXPECT_EQ(fetched(), (std::vector<Range>{{301, 400}}));
    EXPECT_EQ(held().files, 151);  // 150..300 kept
    EXPECT_EQ(held().low, 150);

    news.claimGroupRange("alt.test", groupRange(1000, 1, 1000));
    auto inverted = newJob(TGroupHeadersMode::Range);
    // A low bound above the high bound makes the job finish without pruning or fetching.
    inverted->onRange = [](TJob_GetGroupHeaders&, TGroupHeadersRange& q) { q.rangeLow = q.rangeHigh + 1; };
    EXPECT_EQ(run(std::move(inverted)).state, TJobState::Finished);
    EXPECT_EQ(held().files, 151) << "neither pruned nor fetched";
}

// One odd answer must not cost the user the headers collected.
struct OddCase {
    const char* name;
    TGroupHeadersMode mode;
    Range server;
    int64_t count;
    TJobState state;
    int64_t filesAfter;
    const char* says;
};

void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

class GroupHeadersOddAnswerTest : public GroupHeadersJobTest, public ::testing::WithParamInterface<OddCase> {};

// With 101 files held (100-200), no odd GROUP answer may lead to a XOVER. The files stay unless
// Reset, which empties the database by design, is the mode.
TEST_P(GroupHeadersOddAnswerTest, KeepsTheDatabase) {
    const OddCase& c = GetParam();
    hold(100, 200);
    news.claimGroupRange("alt.test", groupRange(c.count, c.server.first, c.server.second));
    const Outcome o = run(newJob(c.mode));
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(held().files, c.filesAfter);
    // An empty `says` skips the message check.
    if (*c.says) {
        ASSERT_FALSE(o.errors.empty());
        EXPECT_NE(o.errors.back().find(c.says), std::string::npos) << o.errors.back();
    }
    EXPECT_EQ(news.commandCount("XOVER"), 0);
}

// The cases are: zero articles; a first above the last; a server range (500-600) sharing no
// article with the held 100-200; and More with a server range (1-10) wholly below the held range.
// The explicit Reset with an empty server ends Finished with no files.
INSTANTIATE_TEST_SUITE_P(
    Answers, GroupHeadersOddAnswerTest,
    ::testing::Values(
        OddCase{"NoArticles", TGroupHeadersMode::New, {0, 0}, 0, TJobState::Error, 101, "holds no articles"},
        OddCase{"InvertedRange", TGroupHeadersMode::AllRemaining, {300, 200}, 5, TJobState::Error, 101,
                "holds no articles"},
        OddCase{"ARangeSharingNothing", TGroupHeadersMode::New, {500, 600}, 101, TJobState::Error, 101, "share none"},
        OddCase{"MoreSharingNothing", TGroupHeadersMode::More, {1, 10}, 10, TJobState::Error, 101, "share none"},
        OddCase{"TheExplicitReset", TGroupHeadersMode::Reset, {0, 0}, 0, TJobState::Finished, 0, ""}),
    [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

// First run: all 350 articles are filed from an empty database. Second run: New sees only 351-420.
// Those 70 articles fit in one package of 100, hence exactly one more XOVER.
TEST_F(GroupHeadersJobTest, EveryHeaderIsFiledOnceAndNewFetchesOnlyWhatCameSince) {
    serve(1, 350);
    Outcome o = run(newJob(TGroupHeadersMode::AllRemaining));
    ASSERT_EQ(o.state, TJobState::Finished) << (o.errors.empty() ? "" : o.errors.back());
    EXPECT_EQ(o.filed, 350);
    EXPECT_EQ(held().files, 350);
    EXPECT_EQ(held().high, 350);

    serve(351, 420);
    const int64_t before = news.commandCount("XOVER");
    o = run(newJob(TGroupHeadersMode::New));
    EXPECT_EQ(o.state, TJobState::Finished);
    EXPECT_EQ(news.commandCount("XOVER") - before, 1);
    EXPECT_EQ(o.filed, 70);
    EXPECT_EQ(held().files, 420);
}

// Replies wait for the filing in memory (the fetching waits for room) or,
// with no room allowed, in package files: filed alike either way, upward
// and downward (newest first), and nothing stays behind.
TEST_F(GroupHeadersJobTest, RepliesHeldInMemoryOrOnDiskAreFiledAlike) {
    int64_t total = 0;
    // Three bounds: 0 keeps replies only in package files, 250 holds some in memory, and the
    // default holds more. Each round adds 350 articles, so after round k the group holds 350 k.
    for (const int64_t bound : {int64_t{0}, int64_t{250}, TJob_GetGroupHeaders::kDefaultLinesHeldInMemory}) {
        SCOPED_TRACE(bound);
        serve(total + 1, total + 350);
        total += 350;
        auto job = newJob(TGroupHeadersMode::AllRemaining);
        job->linesHeldInMemory = bound;
        Outcome o = run(std::move(job));
        ASSERT_EQ(o.state, TJobState::Finished) << (o.errors.empty() ? "" : o.errors.back());
        EXPECT_EQ(o.filed, 350);
        EXPECT_EQ(held().files, total);
        EXPECT_EQ(held().high, total);

        // Reset refiles every article from newest to oldest, so the first file in the database is
        // the newest article. That is checked by `lowestArticle == total`.
        job = newJob(TGroupHeadersMode::Reset);
        job->linesHeldInMemory = bound;
        o = run(std::move(job));
        ASSERT_EQ(o.state, TJobState::Finished);
        EXPECT_EQ(o.filed, total);
        const Held h = held();
        EXPECT_EQ(Range(h.low, h.high), Range(1, total));
        EXPECT_EQ(h.files, total);
        TNGHeaders* db = manager.openNG("news1", "alt.test", false);
        TMH_Files::TItem first;
        ASSERT_TRUE(db->nextFile(0, first));
        EXPECT_EQ(first.lowestArticle, total);  // the first filed
        manager.release(db);
        EXPECT_TRUE(packageFiles().empty());
    }
}

TEST_F(GroupHeadersJobTest, LinesOutsideThePackageAreNotFiled) {
    serve(1, 50);
    // The extra line numbered 999999 comes with every XOVER answer but lies outside every
    // requested range, so it is never filed and the highest held stays 50.
    news.addRawOverviewLine("alt.test", overviewLine(999999));  // sent with every XOVER
    const Outcome o = run(newJob(TGroupHeadersMode::AllRemaining));
    EXPECT_EQ(o.state, TJobState::Finished);
    EXPECT_EQ(held().files, 50);
    EXPECT_EQ(held().high, 50);
}

struct FaultCase {
    const char* name;
    Fault fault;
    TJobState state;
    const char* says;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class GroupHeadersFaultTest : public GroupHeadersJobTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GroupHeadersFaultTest, EndsAsTheFaultDeserves) {
    const FaultCase& c = GetParam();
    // 250 articles make three packages, so a fault on XOVER hits one request among several.
    serve(1, 250);
    news.addFault(c.fault);
    const Outcome o = run(newJob(TGroupHeadersMode::AllRemaining));
    EXPECT_EQ(o.state, c.state);
    if (*c.says) {
        std::string all;
        for (const std::string& e : o.errors) all += e + "\n";
        EXPECT_NE(all.find(c.says), std::string::npos) << all;
        // After an error, the lines filed before it stay, so the count may be anything up to 250.
        EXPECT_LE(held().files, 250);  // what was filed before stays, readable
    } else {
        EXPECT_EQ(held().files, 250);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GroupHeadersFaultTest,
    ::testing::Values(FaultCase{"FailedGroup", Fault::reply("GROUP", 411, "No such group"), TJobState::Error,
                                "No such group"},
                      FaultCase{"FailedXover", Fault::reply("XOVER", 503, "Overview broken"), TJobState::Error,
                                "Overview broken"},
                      FaultCase{"DroppedConnectionIsRetried", Fault::closeAfter("XOVER", 200), TJobState::Finished, ""},
                      FaultCase{"StalledConnectionIsRetried", Fault::stall("XOVER", 100), TJobState::Finished, ""}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Cancel while the GROUP is out, while fetching, while filing: no package
// file stays, the database is whole, and the next run goes on from there.
enum class Stage { Group, Fetching, Filing };

class GroupHeadersCancelTest : public GroupHeadersJobTest, public ::testing::WithParamInterface<Stage> {};

// Each stage gets its own delay, and the wait stops once that stage is seen. After the cancel, no
// package file may remain, and a clean second run must file exactly the articles the first run did
// not.
TEST_P(GroupHeadersCancelTest, LosesNothingFiled) {
    const Stage stage = GetParam();
    serve(1, 600);
    if (stage == Stage::Group) news.addFault(Fault::delay("GROUP", 500));
    if (stage == Stage::Fetching) news.addFault(Fault::delay("XOVER", 500, 100));
    auto job = newJob(TGroupHeadersMode::AllRemaining);
    TJob_GetGroupHeaders* raw = job.get();
    bool ended = false;
    job->onFinished = [&](TJob_GetGroupHeaders&) { ended = true; };
    ASSERT_TRUE(add(std::move(job)));
    ASSERT_TRUE(pumpUntil(dispatcher, [&] {
        // Once the job has ended, the queue may have freed it, so `raw` must not be read after
        // that point.
        if (ended) return true;  // the queue may have freed the job
        switch (stage) {
            case Stage::Group: return raw->isRunning();
            case Stage::Fetching: return raw->outstanding() > 0;
            case Stage::Filing: return raw->linesReceived() > 0;
        }
        return true;
    }));
    // The job may have ended before its stage was seen; it is cancelled only if still alive.
    if (!ended) raw->cancel();
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return ended; }));
    EXPECT_TRUE(packageFiles().empty());
    news.clearFaults();
    const Held partial = held();
    const Outcome o = run(newJob(TGroupHeadersMode::AllRemaining));
    EXPECT_EQ(o.state, TJobState::Finished);
    // For example, if the cancelled run filed 200 of the 600, the next run files the remaining
    // 400.
    EXPECT_EQ(o.filed, 600 - partial.files);
    EXPECT_EQ(held().files, 600);
}

INSTANTIATE_TEST_SUITE_P(Stages, GroupHeadersCancelTest,
                         ::testing::Values(Stage::Group, Stage::Fetching, Stage::Filing),
                         [](const ::testing::TestParamInfo<Stage>& info) {
                             // Gives each stage a readable test name.
                             switch (info.param) {
                                 case Stage::Group: return std::string("WhileTheGroupIsAsked");
                                 case Stage::Fetching: return std::string("WhileFetching");
                                 case Stage::Filing: return std::string("WhileFiling");
                             }
                             return std::string();
                         });

// Cancel while pruning: whatever part of the removal happened is flushed,
// and the next run finishes it.
TEST_F(GroupHeadersJobTest, CancelWhilePruningLeavesAWholeDatabase) {
    // 600 articles are on the server and 5000 files are held, so articles 601-5000 lie above the
    // server's last and must be pruned.
    serve(1, 600);
    hold(1, 5000);
    auto job = newJob(TGroupHeadersMode::AllRemaining);
    bool ended = false;
    job->onFinished = [&](TJob_GetGroupHeaders&) { ended = true; };
    job->onGroupInfo = [&](TJob_GetGroupHeaders& j, int64_t) {
        // Runs before the pruning starts; the cancel comes once it runs.
        dispatcher.post([&j, &ended] {
            if (!ended) j.cancel();
        });
    };
    ASSERT_TRUE(add(std::move(job)));
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return ended; }));  // the queue may free the job from here on
    const Held partial = held();
    // A cancelled prune leaves between 600 and 5000 files; the next run must bring the count to
    // exactly 600 with 600 as the highest.
    EXPECT_GE(partial.files, 600);
    EXPECT_LE(partial.files, 5000);
    const Outcome o = run(newJob(TGroupHeadersMode::AllRemaining));
    EXPECT_EQ(o.state, TJobState::Finished);
    EXPECT_EQ(held().files, 600);
    EXPECT_EQ(held().high, 600);
}

TEST_F(GroupHeadersJobTest, ASecondJobForTheGroupIsRefused) {
    // The delayed GROUP keeps the first job in the queue while the twin is offered.
    news.addFault(Fault::delay("GROUP", 300));
    auto first = newJob(TGroupHeadersMode::New);
    ASSERT_TRUE(add(std::move(first)));
    // Same server and group in other case, so the queue sees the same work and refuses the twin.
    auto twin = std::make_unique<TJob_GetGroupHeaders>(*pool, manager, home, dispatcher, "NEWS1", "ALT.test", clock);
    EXPECT_FALSE(add(std::move(twin)));
    EXPECT_TRUE(pumpUntil(dispatcher, [&] { return queue->count() == 0; }));
    EXPECT_TRUE(pumpIdle());
}

}  // namespace

// Against INN2: a few hundred posted articles arrive in the database once
// each, and "new" after more posts fetches only those.
TEST(GroupHeadersInn, EveryPostIsFiledOnceAndNewFetchesOnlyTheLaterOnes) {
    TNNTPConnection conn;
    // Without a reachable INN server, the test is skipped with the reason `connectToInn` returns.
    if (const std::string why = qor::test::connectToInn(conn, qor::test::innAddress()); !why.empty())
        GTEST_SKIP() << why;
    const std::string group = "qor.test";
    // The tag combines the process id and the current time, so this run's subjects are told apart
    // from other posts in the group.
    const std::string tag = "gh" + std::to_string(::getpid()) + "t" +
                            std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    auto post = [&](int from, int to) {
        for (int k = from; k <= to; ++k) {
            const std::string article = "From: Qor Tests <tests@qor.test>\nNewsgroups: " + group + "\nSubject: " +
                                        tag + " post " + std::to_string(k) + " (1/1)\nMessage-ID: <" + tag + "." +
                                        std::to_string(k) + "@qor.test>\n\nline\n";
            TBufferedReadFile file;
            file.openMemory(article, "article");  // reads the text in place
            conn.post(file);
        }
    };
    post(1, 300);

    // Own dispatcher, clock and pool, with the clock advancing on its own. The job is driven
    // directly, without a job queue.
    ManualDispatcher dispatcher;
    ManualClock clock;
    clock.setAutoAdvance(true);
    SeededRandom random{3};
    qor::test::TempDir data;
    THomePath home{data.path()};
    TUsenetServers pool(dispatcher, clock, random);
    TServerDef d;
    d.host = conn.host;
    d.port = conn.port;
    d.maxConnections = 3;
    pool.applyDef(pool.addServer("inn"), d);
    pool.setActive(true);
    TMessageHeaderManager manager(&home);
    auto runJob = [&](TGroupHeadersMode mode) {
        // The job lives on `runJob`'s stack, so it is activated and started by hand and its
        // results are read before it goes out of scope.
        TJob_GetGroupHeaders job(pool, manager, home, dispatcher, "inn", group, clock);
        job.mode = mode;
        job.packageSize = 100;
        job.setMaxConnections(3);
        bool ended = false;
        job.onFinished = [&](TJob_GetGroupHeaders&) { ended = true; };
        job.activate();
        job.start();
        EXPECT_TRUE(pumpUntil(dispatcher, [&] { return ended; }));
        EXPECT_EQ(job.state(), TJobState::Finished) << (job.errors.empty() ? "" : job.errors.back());
        return std::make_pair(job.toFetch(), job.linesFiled());
    };
    // Our posts among whatever else the group holds: each filed once.
    auto ours = [&] {
        TNGHeaders* db = manager.openNG("inn", group, true);
        std::map<std::string, int> count;
        db->forEachFile([&](const TMH_Files::TItem& f) {
            const std::string s = db->subjectText(f.subjectIndex);
            if (s.rfind(tag, 0) == 0) count[s] += db->partsFound(f.fid);
            return true;
        });
        manager.release(db);
        return count;
    };
    runJob(TGroupHeadersMode::AllRemaining);
    auto filed = ours();
    EXPECT_EQ(filed.size(), 300u);
    // Each of the 300 posts was filed exactly once.
    for (const auto& [subject, parts] : filed) EXPECT_EQ(parts, 1) << subject;

    post(301, 340);
    const auto [toFetch, lines] = runJob(TGroupHeadersMode::New);
    // Other posts may reach the group between runs, so at least the 40 new ones are fetched, but
    // far fewer than the 300 already held.
    EXPECT_GE(toFetch, 40);
    EXPECT_LT(toFetch, 300) << "only what came since";
    EXPECT_GE(lines, 40);
    filed = ours();
    EXPECT_EQ(filed.size(), 340u);
    // Waits until no connection is busy and the server's workers are gone before deactivating the
    // pool and closing the databases.
    EXPECT_TRUE(pumpUntil(dispatcher, [&] { return pool.busyCount() == 0 && pool.server(0).workerCount() == 0; }));
    pool.setActive(false);
    EXPECT_TRUE(manager.closeAll().empty());
}
