// The XPAT search job against newsd (hits, hostile search texts, several
// groups, a group that refuses XPAT, "400", a dropped reply, a re-run) and
// against INN2 (a posted group: exactly the expected subjects).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/StrTools.h"
#include "headers/MessageHeaderManager.h"
#include "headers/XPATHeaders.h"
#include "jobs/Job_SearchXPAT.h"
#include "jobs/NetJobs.h"
#include "support/InnConnection.h"
#include "transport/NNTPConnection.h"
#include "transport/NNTPParsers.h"

using namespace qor;
using qor::newsd::Fault;
using qor::test::pumpUntil;

namespace {

// A database's files as "subject|parts found/total".
std::multiset<std::string> filesOf(TMessageHeaders& db) {
    // A multiset keeps two files with equal subject and counts as two entries, so a test sees
    // duplicates; each entry reads like "hit one|1/1": the stored subject, then parts found over
    // parts expected.
    std::multiset<std::string> out;
    db.forEachFile([&](const TMH_Files::TItem& f) {
        // partsFound is looked up by file id in the database, while totalParts is the count the
        // file item itself carries, so a file holding one of two parts gives "1/2".
        out.insert(db.subjectText(f.subjectIndex) + "|" + std::to_string(db.partsFound(f.fid)) + "/" +
                   std::to_string(f.totalParts));
        // Returning true carries the walk on to the next file; the test further down returns false
        // to stop at the first one.
        return true;
    });
    return out;
}

class SearchXPATJobTest : public qor::test::NetJobsTest {
protected:
    void SetUp() override {
        // The extra groups are added before the base fixture's own SetUp, so they already exist
        // when it runs.
        news.addGroup("alt.other");
        news.addGroup("alt.third");
        NetJobsTest::SetUp();
    }
    void TearDown() override {
        // Every test must end with the job's database released, and closeAll must also come back
        // empty.
        EXPECT_EQ(manager.openCount(), 0u) << "the job hands its database back";
        EXPECT_TRUE(manager.closeAll().empty());
        NetJobsTest::TearDown();
    }

    void post(const std::string& group, const std::string& subject) {
        // The article is raw text with CRLF line ends: the two headers, a blank line, then a
        // one-line body.
        news.addArticle(group, "Subject: " + subject + "\r\nFrom: p <p@x>\r\n\r\nbody\r\n");
    }
    // Only the search text is set, so the job runs with default parameters (contains, ignoring
    // case, as XPATParamsTest checks); the server is always "news1" and the sub-name always "sub".
    std::unique_ptr<TJob_SearchXPAT> newJob(const std::string& text, std::vector<std::string> groups = {"alt.test"},
                                            const std::string& name = "cat") {
        TXPATParams p;
        p.searchText = text;
        return std::make_unique<TJob_SearchXPAT>(*pool, manager, "news1", name, "sub", std::move(groups), p);
    }
    // Runs the job outside the queues, so the test sees every progress step.
    void run(TJob_SearchXPAT& job) {
        // The job is activated and started directly rather than added to a queue; the dispatcher
        // is pumped until onFinished fires, then pumpIdle lets any work still queued drain before
        // the checks. Any onFinished set earlier on the job is replaced.
        bool ended = false;
        job.onFinished = [&](TJob_SearchXPAT&) { ended = true; };
        job.activate();
        job.start();
        EXPECT_TRUE(pumpUntil(dispatcher, [&] { return ended; }));
        EXPECT_TRUE(pumpIdle());
    }
    std::multiset<std::string> held(const std::string& name = "cat") {
        // The database is opened for the same server, name and sub-name the job used; a null
        // result means none exists and reads as no files. It must be released again or TearDown's
        // open count fails.
        TXPATHeaders* db = manager.openXPAT("news1", name, true, "sub");
        if (!db) return {};
        auto files = filesOf(*db);
        manager.release(db);
        return files;
    }
    std::vector<std::string> xpatCommands() {
        std::vector<std::string> out;
        // rfind with position 0 only tests whether the logged command starts with "XPAT".
        for (const std::string& c : news.commandLog())
            if (c.rfind("XPAT", 0) == 0) out.push_back(c);
        return out;
    }

    // The jobs and held() share this manager, so a test sees exactly what a job filed.
    TMessageHeaderManager manager{&home};
};

TEST_F(SearchXPATJobTest, FilesExactlyTheMatchingSubjects) {
    post("alt.test", "Big File (1/2)");
    post("alt.test", "big  file (2/2)");  // two blanks: the server's "?" lets it through, the exact test not
    post("alt.test", "BIG FILE (2/2)");
    post("alt.test", "bigfile");
    post("alt.test", "something else");
    // Of the five subjects, "Big File (1/2)" and "BIG FILE (2/2)" are the hits; "bigfile" fails
    // the server pattern because '?' needs a character between the words, and "something else"
    // fails it outright.
    auto job = newJob("big file");
    run(*job);
    EXPECT_EQ(job->state(), TJobState::Finished) << (job->errors.empty() ? "" : job->errors.back());
    // Two hits but one file: both posts carry the same subject apart from the part counter and
    // join into one file with 2 of 2 parts.
    EXPECT_EQ(job->hits(), 2);
    // Ignoring case turns each letter into a two-letter class and the blank into '?', and a
    // contains search wraps the whole in stars.
    EXPECT_EQ(job->serverPattern(), "*[bB][iI][gG]?[fF][iI][lL][eE]*");
    EXPECT_EQ(xpatCommands(), (std::vector<std::string>{"XPAT subject 1- *[bB][iI][gG]?[fF][iI][lL][eE]*"}));
    // Each portion is filed from its last line up: the file keeps the subject of the later post.
    EXPECT_EQ(held(), (std::multiset<std::string>{"BIG FILE \x1f|2/2"}));
    EXPECT_EQ(job->info1, "news1");
    // info2 joins search name and sub-name with a backslash, and info3 is the search text in
    // double quotes.
    EXPECT_EQ(job->info2, "cat\\sub");
    EXPECT_EQ(job->info3, "\"big file\"");
    EXPECT_TRUE(job->incompleteGroups().empty());
}

TEST_F(SearchXPATJobTest, HostileSearchTextsFindThemselves) {
    const std::vector<std::string> subjects = {"back\\slash post", "the [x] file", "comma,separated",
                                               "!bang at the start", "star*in it", "tab\there"};
    for (const std::string& s : subjects) post("alt.test", s);
    // The decoy holds the same words with the special characters left out, so a pattern that let
    // those characters act as syntax could pick it up as well.
    post("alt.test", "decoy back slash x file comma separated bang star in");
    const struct {
        std::string text;
        bool startsWith;
        std::string found;
    } cases[] = {
        {"back\\slash", false, "back\\slash post"},
        {"[x]", false, "the [x] file"},
        {"a,s", false, "comma,separated"},
        {"!bang", true, "!bang at the start"},
        {"star*it", false, "star*in it"},
        {"\\", false, "back\\slash post"},
    };
    for (const auto& c : cases) {
        // newJob sets only the search text, so each case copies the job's params, sets the match
        // mode and builds the job again under the same names.
        auto job = newJob(c.text);
        TXPATParams p = job->params();
        p.matchMode = c.startsWith ? TXPATMatchMode::StartsWith : TXPATMatchMode::Contains;
        job = std::make_unique<TJob_SearchXPAT>(*pool, manager, "news1", "cat", "sub",
                                                std::vector<std::string>{"alt.test"}, p);
        run(*job);
        EXPECT_EQ(job->state(), TJobState::Finished) << c.text;
        // held() must show exactly one file each time, so the previous case's file has to be gone
        // after the next run.
        EXPECT_EQ(held(), (std::multiset<std::string>{c.found + "|1/1"})) << c.text;
    }
}

TEST_F(SearchXPATJobTest, NoHitsLeavesAnEmptyDatabase) {
    post("alt.test", "nothing to see");
    auto job = newJob("absent");
    run(*job);
    EXPECT_EQ(job->state(), TJobState::Finished);
    EXPECT_EQ(job->hits(), 0);
    // held() returns empty both when no database exists and when it holds no file; this check does
    // not tell the two apart.
    EXPECT_TRUE(held().empty());
}

TEST_F(SearchXPATJobTest, PartsFromSeveralGroupsMakeOneFileAndProgressFollowsTheGroups) {
    post("alt.test", "x (1/2)");
    post("alt.other", "x (2/2)");
    post("alt.third", "unrelated");
    auto job = newJob("x", {"alt.test", "alt.other", "alt.third"});
    std::vector<int> progress;
    // The callback runs on every progress change; repeats are folded below, so only the distinct
    // steps are compared.
    job->onProgressChanged = [&](TBaseJob& j) { progress.push_back(j.progressValue()); };
    run(*job);
    EXPECT_EQ(job->state(), TJobState::Finished);
    EXPECT_EQ(job->hits(), 2);
    std::vector<int> steps;
    for (int v : progress)
        if (steps.empty() || steps.back() != v) steps.push_back(v);
    // With three groups each finished group adds a third: 100/3 rounds to 33 and 200/3 to 67; the
    // final 0 follows the 100 at the end.
    EXPECT_EQ(steps, (std::vector<int>{0, 33, 67, 100, 0})) << "lines, three groups done, the end";
    TXPATHeaders* db = manager.openXPAT("news1", "cat", true, "sub");
    ASSERT_TRUE(db);
    EXPECT_EQ(filesOf(*db), (std::multiset<std::string>{"x \x1f|2/2"}));
    std::vector<std::string> groups;
    db->getNewsgroups(groups);
    // Only groups that gave a part are listed, in search order; alt.third had no hit.
    EXPECT_EQ(groups, (std::vector<std::string>{"alt.test", "alt.other"}));
    int32_t fid = 0;
    db->forEachFile([&](const TMH_Files::TItem& f) {
        fid = f.fid;
        return false;
    });
    const auto parts = db->getParts(fid);
    ASSERT_EQ(parts.size(), 2u);
    // The two parts of the one file point at different newsgroup entries, one for each group.
    EXPECT_NE(parts[0].newsgroupIndex, parts[1].newsgroupIndex);
    manager.release(db);
}

TEST_F(SearchXPATJobTest, ARawUnitSeparatorNeverPassesForTheMarker) {
    post("alt.test", "evil\x1f name (1/2)");
    auto job = newJob("evil");
    run(*job);
    // The raw byte in the subject comes back as a blank, giving two blanks after "evil", so the
    // only \x1f left is the one standing where "(1/2)" was.
    EXPECT_EQ(held(), (std::multiset<std::string>{"evil  name \x1f|1/2"}));
}

TEST_F(SearchXPATJobTest, ARunEmptiesTheDatabaseFirstAndATwinIsRefused) {
    post("alt.test", "first kind");
    post("alt.test", "second kind");
    auto one = newJob("first");
    run(*one);
    EXPECT_EQ(held(), (std::multiset<std::string>{"first kind|1/1"}));
    auto two = newJob("second");
    run(*two);
    // The second run's single file replaces the first run's, so the database is emptied before
    // filing.
    EXPECT_EQ(held(), (std::multiset<std::string>{"second kind|1/1"}));

    // The queue takes one search per server, search name and sub-name.
    news.addFault(Fault::delay("XPAT", 300));
    // The delay on XPAT keeps this first "kind" search busy while the next two are added.
    ASSERT_TRUE(add(newJob("kind")));
    // Refused although every name differs only in letter case, so the queue compares server, name
    // and sub-name without regard to case; group and params play no part.
    EXPECT_FALSE(add(std::make_unique<TJob_SearchXPAT>(*pool, manager, "NEWS1", "CAT", "Sub",
                                                       std::vector<std::string>{"alt.other"}, TXPATParams())));
    // A different search name counts as a different search and is taken.
    EXPECT_TRUE(add(newJob("kind", {"alt.test"}, "another")));
    EXPECT_TRUE(pumpUntil(dispatcher, [&] { return queue->count() == 0; }));
    EXPECT_TRUE(pumpIdle());
    // The "kind" search under "cat" finds both posts, replacing the single file of the second run.
    EXPECT_EQ(held(), (std::multiset<std::string>{"first kind|1/1", "second kind|1/1"}));
}

TEST_F(SearchXPATJobTest, AGroupRefusingXpatEndsTheSearchKeepingEarlierHits) {
    post("alt.test", "hit one");
    post("alt.other", "hit two");
    post("alt.third", "hit three");
    // alt.other answers XPAT with a refusal, whose code the error text must carry.
    news.refuseXpat("alt.other");
    auto job = newJob("hit", {"alt.test", "alt.other", "alt.third"});
    run(*job);
    EXPECT_EQ(job->state(), TJobState::Error);
    ASSERT_FALSE(job->errors.empty());
    EXPECT_NE(job->errors.back().find("503"), std::string::npos) << job->errors.back();
    // The hit from alt.test, filed before the refusal, stays in the database.
    EXPECT_EQ(held(), (std::multiset<std::string>{"hit one|1/1"}));
    // Two commands: one for alt.test and one for the refused alt.other.
    EXPECT_EQ(xpatCommands().size(), 2u) << "the third group is not asked";
}

TEST_F(SearchXPATJobTest, Four00IsRetriedAndWhenItStaysTheSearchFails) {
    post("alt.test", "hit one");
    post("alt.other", "hit two");
    {
        // A single 400 fault: the job asks again and still finishes with both hits.
        news.addFault(Fault::reply("XPAT", 400, "Service temporarily unavailable"));
        auto job = newJob("hit", {"alt.test", "alt.other"});
        run(*job);
        EXPECT_EQ(job->state(), TJobState::Finished) << (job->errors.empty() ? "" : job->errors.back());
        EXPECT_EQ(job->hits(), 2);
        EXPECT_EQ(held(), (std::multiset<std::string>{"hit one|1/1", "hit two|1/1"}));
    }
    // "400" from the second group on, every time: the retries run out.
    auto job = newJob("hit", {"alt.test", "alt.other"});
    // Progress 50 means the first of the two groups is done, so the lasting fault only meets
    // alt.other.
    job->onProgressChanged = [&](TBaseJob& j) {
        if (j.progressValue() == 50) news.addFault(Fault::reply("XPAT", 400, "Service temporarily unavailable", -1));
    };
    run(*job);
    EXPECT_EQ(job->state(), TJobState::Error);
    ASSERT_FALSE(job->errors.empty());
    EXPECT_NE(job->errors.back().find("400"), std::string::npos) << job->errors.back();
    EXPECT_EQ(held(), (std::multiset<std::string>{"hit one|1/1"}));
    // The lasting fault is removed before the fixture's TearDown runs.
    news.clearFaults();
}

TEST_F(SearchXPATJobTest, ADroppedReplyKeepsWhatCameAndSaysTheGroupIsIncomplete) {
    for (int n = 1; n <= 200; ++n) post("alt.test", "hit number " + std::to_string(n));
    post("alt.other", "hit in other");
    // The connection is closed partway through the XPAT reply, so alt.test's long answer is cut
    // off.
    news.addFault(Fault::closeAfter("XPAT", 2000));
    auto job = newJob("hit", {"alt.test", "alt.other"});
    run(*job);
    // A cut reply is not an error: the job finishes, names the group as incomplete and adds one
    // message.
    EXPECT_EQ(job->state(), TJobState::Finished);
    EXPECT_EQ(job->incompleteGroups(), (std::vector<std::string>{"alt.test"}));
    ASSERT_EQ(job->messages.size(), 1u);
    EXPECT_NE(job->messages[0].find("XPAT-search in alt.test incomplete"), std::string::npos) << job->messages[0];
    const auto files = held();
    // Between 11 and 200 files in all: some of alt.test's 200 hits arrived but not all of them,
    // plus the one from alt.other.
    EXPECT_GT(files.size(), 10u);
    EXPECT_LT(files.size(), 201u);
    EXPECT_EQ(files.count("hit in other|1/1"), 1u) << "the next group is still searched";
    // hits() equals the number of files here because every subject differs, one file per hit.
    EXPECT_EQ(static_cast<int64_t>(files.size()), job->hits());
}

TEST_F(SearchXPATJobTest, CancelHandsTheDatabaseBack) {
    post("alt.test", "hit");
    // The stall holds the XPAT reply back, so the job stays mid-search with its database open.
    news.addFault(Fault::stall("XPAT", 0));
    auto job = newJob("hit");
    job->activate();
    job->start();
    // One busy entry in the pool shows the job holds a connection for its search.
    EXPECT_TRUE(pumpUntil(dispatcher, [&] { return pool->busyCount() == 1; }));
    EXPECT_NE(job->database(), nullptr);
    // cancel hands the database back at once: the checks follow without pumping the dispatcher.
    job->cancel();
    EXPECT_EQ(job->state(), TJobState::Canceled);
    EXPECT_EQ(job->database(), nullptr);
    EXPECT_EQ(manager.openCount(), 0u);
    EXPECT_TRUE(pumpIdle());
}

TEST_F(SearchXPATJobTest, NoGroupsFinishesAtOnce) {
    // An empty group list: the job finishes without sending any XPAT.
    auto job = newJob("x", {});
    run(*job);
    EXPECT_EQ(job->state(), TJobState::Finished);
    EXPECT_TRUE(xpatCommands().empty());
}

}  // namespace

// Against INN2: articles posted to the test group with texts a wildmat would
// read as syntax are found exactly, and nothing else is.
TEST(SearchXPATInn, FindsExactlyThePostedSubjects) {
    TNNTPConnection conn;
    // Without a reachable INN2 server the test is skipped with the reason connectToInn returned.
    if (const std::string why = qor::test::connectToInn(conn, qor::test::innAddress()); !why.empty())
        GTEST_SKIP() << why;
    const std::string group = "qor.test";
    // The tag from process id and clock makes these subjects unique, so posts left in the shared
    // group by earlier runs never match.
    const std::string tag = "xp" + std::to_string(::getpid()) + "t" +
                            std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    // "alpha x set (1/2)" shares the words of the [x] posts without the brackets, so it must stay
    // out when "[x]" is searched.
    const std::vector<std::string> subjects = {
        tag + " Alpha [x] set (1/2)", tag + " alpha [x] set (2/2)", tag + " beta,comma",  tag + " gamma back\\slash",
        tag + " alpha x set (1/2)",   tag + " delta mkv",           tag + " delta avi", tag + " epsilon",
    };
    int k = 0;
    for (const std::string& s : subjects) {
        // Each article gets a Message-ID built from tag and counter, so no two posts collide.
        const std::string article = "From: Qor Tests <tests@qor.test>\nNewsgroups: " + group + "\nSubject: " + s +
                                    "\nMessage-ID: <" + tag + "." + std::to_string(++k) + "@qor.test>\n\nline\n";
        TBufferedReadFile file;
        file.openMemory(article, "article");
        conn.post(file);
    }

    // The jobs run on their own dispatcher, clock and server pool pointed at the INN2 host and
    // port found by the connection above.
    ManualDispatcher dispatcher;
    ManualClock clock;
    clock.setAutoAdvance(true);
    SeededRandom random{5};
    qor::test::TempDir data;
    THomePath home{data.path()};
    TUsenetServers pool(dispatcher, clock, random);
    TServerDef d;
    d.host = conn.host;
    d.port = conn.port;
    pool.applyDef(pool.addServer("inn"), d);
    pool.setActive(true);
    TMessageHeaderManager manager(&home);
    auto search = [&](const std::string& text, TXPATPhraseMode mode = TXPATPhraseMode::None,
                      std::vector<std::string> phrases = {}) {
        TXPATParams p;
        // The tag is put in front of every search text, so only this run's posts can match.
        p.searchText = tag + " " + text;
        p.phraseMode = mode;
        p.phrases = std::move(phrases);
        // Every search uses the same name with no sub-name, so each run empties and refills the
        // same database.
        TJob_SearchXPAT job(pool, manager, "inn", "inn search", "", {group}, p);
        bool ended = false;
        job.onFinished = [&](TJob_SearchXPAT&) { ended = true; };
        job.activate();
        job.start();
        EXPECT_TRUE(pumpUntil(dispatcher, [&] { return ended; }));
        EXPECT_EQ(job.state(), TJobState::Finished) << (job.errors.empty() ? "" : job.errors.back());
        TXPATHeaders* db = manager.openXPAT("inn", "inn search", true);
        // Which post's spelling a file keeps depends on the order of filing.
        std::multiset<std::string> files;
        if (db) {
            for (const std::string& f : filesOf(*db)) files.insert(toLowerAscii(f));
            manager.release(db);
        }
        return files;
    };
    // Both [x] posts form one file with two parts; the bracketless "alpha x set" is not part of
    // it.
    EXPECT_EQ(search("alpha [x]"), (std::multiset<std::string>{tag + " alpha [x] set \x1f|2/2"}));
    EXPECT_EQ(search("beta,comma"), (std::multiset<std::string>{tag + " beta,comma|1/1"}));
    EXPECT_EQ(search("GAMMA back\\slash"), (std::multiset<std::string>{tag + " gamma back\\slash|1/1"}));
    // NoneOf with "avi" leaves out "delta avi" and keeps "delta mkv".
    EXPECT_EQ(search("delta", TXPATPhraseMode::NoneOf, {"avi"}), (std::multiset<std::string>{tag + " delta mkv|1/1"}));
    EXPECT_EQ(search("alpha", TXPATPhraseMode::Any, {"[x]"}),
              (std::multiset<std::string>{tag + " alpha [x] set \x1f|2/2"}));
    EXPECT_TRUE(search("zeta").empty());
    // Wait until the pool has no busy connection and the server no worker before deactivating it.
    EXPECT_TRUE(pumpUntil(dispatcher, [&] { return pool.busyCount() == 0 && pool.server(0).workerCount() == 0; }));
    pool.setActive(false);
    EXPECT_TRUE(manager.closeAll().empty());
}
