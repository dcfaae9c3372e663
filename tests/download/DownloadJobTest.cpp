// The download job end to end: NZB import, the real pool and workers
// against newsd servers, the extraction queue and its thread, the job
// queues, all driven by the manual dispatcher; with the faults a download
// meets (parts elsewhere or nowhere, a dropped connection, a stop).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <memory>

#include "articles/TestArticles.h"
#include "cache/ArticleCache.h"
#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Dispatcher.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "demoset/PostSet.h"
#include "download/Job_DownloadArticles.h"
#include "extract/ExtractQueue.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NZB.h"
#include "jobs/JobQueue.h"
#include "jobs/JobQueueFile.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReleaser.h"
#include "jobs/Job_PostMessage.h"
#include "newsd/NewsServer.h"
#include "servers/UsenetServer.h"
#include "support/KeptParts.h"
#include "support/ScopedRarUnpacker.h"
#include "support/TestSupport.h"
#include "transport/NNTPParsers.h"

using namespace qor;
using qor::newsd::Fault;
using qor::newsd::NewsServer;
using qor::test::listDir;
using qor::test::pumpUntil;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// kPiece is also the par2 block size that withPar2Set passes with -s. Piece boundaries and block
// boundaries therefore line up, and one lost article costs one recovery block.
constexpr int64_t kPiece = 3000;  // file bytes per article: small, so the tests stay quick

// Holds a posted set as the tests need it: the source files to compare downloads against, the
// entries the NZB was built from, and each article's full text. A test can take one of those
// texts, change it and post it again.
struct Set {
    std::vector<postset::PostFile> files;
    std::vector<postset::FileEntry> entries;
    std::map<std::pair<std::string, int>, std::string> articles;  // (file, part) -> text
};

// Wires up the real download path: three local newsd servers in one server pool, an extraction
// queue, a job releaser, and the active and finished job queues. All of it runs on a
// ManualDispatcher and a ManualClock, so work happens only while a test pumps the dispatcher.
class DownloadJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setAutoAdvance(true);
        home.ensureDataFolder();
        pool = std::make_unique<TUsenetServers>(dispatcher, clock, random);
        // Each server carries the test group. The pool defines them as search servers with XPAT,
        // at most 4 connections and a 3 s timeout, named news1 to news3. makeJob always builds
        // jobs for news1.
        for (int i = 0; i < 3; ++i) {
            servers[i].addGroup("alt.binaries.test");
            servers[i].start();
            TServerDef d;
            d.host = "127.0.0.1";
            d.port = servers[i].port();
            d.maxConnections = 4;
            d.timeoutOverrideMs = 3000;
            d.isSearchServer = true;
            d.xpatSupported = true;
            pool->applyDef(pool->addServer("news" + std::to_string(i + 1)), d);
        }
        pool->setActive(true);
        extractQueue = std::make_unique<TExtractQueue>(dispatcher, clock);
        extractQueue->setActive(true);
        releaser.addPool(*pool);
        releaser.addExtractQueue(*extractQueue);
        finished = std::make_unique<TFinishedJobQueue>(home, releaser, registry);
        queue = std::make_unique<TJobQueue>(home, settings, releaser, registry);
        // Ended jobs move to the finished queue. Each end state a job reaches is recorded in
        // ended, keyed by the job's address, and run() waits on that map.
        queue->onAddToFinished = [this](TJobQueue&, std::unique_ptr<TBaseJob> j) { finished->addJob(std::move(j)); };
        queue->onJobStatusChanged = [this](TJobQueue&, TBaseJob& j, size_t) {
            if (isEndState(j.state())) ended[&j] = j.state();
        };
        queue->setActive(true);
        // Files are written to out, a job may use 3 connections, and incomplete files are still
        // extracted under an added extension. decodeOnArrival takes onArrival, which is true
        // unless DownloadJobModes sets it.
        settings.attDestPath = out.path();
        settings.maxConnectionsPerArticleJob = 3;
        settings.extractIncomplete = true;
        settings.addIncompleteExt = true;
        settings.decodeOnArrival = onArrival;
    }
    // The queues go first. The dispatcher is then pumped until no worker, request or extraction is
    // left and the releaser has nothing pending. Only after that are the extract queue and the
    // pool destroyed, so no running work still refers to them.
    void TearDown() override {
        queue.reset();
        finished.reset();
        EXPECT_TRUE(pumpUntil(dispatcher, [&] { return idle() && releaser.pendingCount() == 0; }));
        extractQueue.reset();
        pool.reset();
        dispatcher.runPending();
    }

    // Idle means that no server has a worker, the pool has no busy or waiting request, and the
    // extract queue has neither a running thread nor waiting work.
    bool idle() {
        for (size_t i = 0; i < pool->serverCount(); ++i)
            if (pool->server(i).workerCount() > 0) return false;
        return pool->busyCount() == 0 && pool->waitingCount() == 0 && !extractQueue->threadRunning() &&
               extractQueue->waitingCount() == 0;
    }

    // Posts the files; where(file, part) names the servers (0..2) that get
    // each article, none for a missing one.
    Set post(std::vector<postset::PostFile> files,
             const std::function<std::vector<int>(const std::string&, int)>& where = {},
             const std::string& head = {}) {
        Set s;
        s.files = std::move(files);
        postset::PostOptions o;
        o.articleBytes = kPiece;
        o.idTag = "t" + std::to_string(++sets_);
        // The sink keeps each article's text and adds the article to the servers that where()
        // names. Without a where(), it goes to the first server only. An empty answer posts the
        // article nowhere.
        s.entries = postset::postFiles(s.files, o, [&](const postset::Article& a) {
            s.articles[{a.fileName, a.part}] = a.text;
            for (int i : where ? where(a.fileName, a.part) : std::vector<int>{0})
                servers[i].addArticle("alt.binaries.test", a.text);
        });
        const std::string nzbPath = data.file("set" + std::to_string(sets_) + ".nzb");
        std::string nzb = postset::nzbText(s.entries, o);
        // The head markup goes right after the '>' of the opening nzb tag, so the import reads it
        // as the NZB's head, for example its password.
        if (!head.empty()) nzb.insert(nzb.find('>', nzb.find("<nzb")) + 1, "<head>" + head + "</head>");
        writeFile(nzbPath, nzb);
        // The import stores the NZB under the name it answers, and makeJob opens that name, so
        // post must run before makeJob.
        const TNZBImportResult r = importNZBFile(nzbPath, nzbList, manager);
        nzbName = r.name;
        nzbPassword = r.password;
        return s;
    }

    // A seeded file exists only as a stream of the given size, so a large file costs no memory to
    // post.
    static postset::PostFile file(const std::string& name, int64_t size, uint64_t seed) {
        postset::PostFile f;
        f.name = name;
        f.size = size;
        f.seed = seed;
        return f;
    }

    // The files written into src with a par2 set over them ("set.par2", one
    // piece a slice): every file of src, ready to post. Empty when par2 failed.
    static std::vector<postset::PostFile> withPar2Set(const std::string& par2, const TempDir& src,
                                                      const std::vector<std::pair<std::string, std::string>>& contents) {
        // Runs par2 create, quiet, with block size kPiece and 4 recovery blocks. The par2 files
        // land in src beside the data files, so filesIn posts both together, sorted by name.
        std::vector<std::string> args{par2, "c", "-q", "-q", "-s" + std::to_string(kPiece), "-c4", src.file("set.par2")};
        for (const auto& [name, bytes] : contents) {
            writeFile(src.file(name), bytes);
            args.push_back(src.file(name));
        }
        if (qor::test::runProgram(args).exitCode != 0) {
            ADD_FAILURE() << "par2 c failed in " << src.path();
            return {};
        }
        return postset::filesIn(src.path());
    }

    // One single-article file per (subject, article text) on the first
    // server, listed in an NZB file of their own.
    void postRaw(const std::vector<std::pair<std::string, std::string>>& articles) {
        // Each article gets a fresh id, raw<set>.<n>@x, and only Subject and Message-ID headers,
        // so its body can be anything, yEnc or not. The NZB is built by hand and gives each file
        // one segment with the body's size.
        std::string nzb = "<nzb>";
        int n = 0;
        for (const auto& [subject, text] : articles) {
            const std::string id = "raw" + std::to_string(++sets_) + "." + std::to_string(++n) + "@x";
            servers[0].addArticle("alt.binaries.test", "Subject: " + subject + "\nMessage-ID: <" + id + ">\n\n" + text);
            nzb += "<file subject=\"" + postset::xmlEscape(subject) +
                   "\"><groups><group>alt.binaries.test</group></groups><segments><segment number=\"1\" bytes=\"" +
                   std::to_string(text.size()) + "\">" + id + "</segment></segments></file>";
        }
        const std::string nzbPath = data.file("raw" + std::to_string(sets_) + ".nzb");
        writeFile(nzbPath, nzb + "</nzb>");
        nzbName = importNZBFile(nzbPath, nzbList, manager).name;
    }

    // The job is built from the download list of the NZB imported last. The database is released
    // as soon as the list is taken. Every file state change is recorded in states, keyed by file
    // id.
    std::unique_ptr<TJob_DownloadArticles> makeJob(std::vector<std::string> excludeMasks = {}) {
        TNZBHeaders* db = manager.openNZB(nzbName, true);
        auto list = nzbDownloadList(*db);
        manager.release(db);
        auto job = TJob_DownloadArticles::create(*list, settings, home, pool.get(), &manager, extractQueue.get(),
                                                 "news1", TSourceKind::Nzb, nzbName, {}, std::move(excludeMasks));
        job->onFileState = [this](TJob_DownloadArticles&, int32_t fid, TDownloadFileState s) { states[fid] = s; };
        return job;
    }

    // Adds and runs the job until it ended; answers its end state.
    TJobState run(TJob_DownloadArticles* job, std::unique_ptr<TBaseJob> owned = nullptr) {
        if (owned) {
            EXPECT_TRUE(queue->addJob(owned, true, true));
        }
        EXPECT_TRUE(pumpUntil(dispatcher, [&] {
            maxInFlight = std::max(maxInFlight, job->activeRequests());
            return ended.count(job) > 0;
        }));
        return ended[job];
    }

    // Totals the ARTICLE commands of all three servers, which is how the tests count fetches.
    int64_t articleCommands() const {
        int64_t n = 0;
        for (const NewsServer& s : servers) n += s.commandCount("ARTICLE");
        return n;
    }

    // Reads a posted file's bytes whole from its source. An unknown name gives an empty string.
    std::string expected(const Set& s, const std::string& name) const {
        for (const auto& f : s.files)
            if (f.name == name) return f.read(0, f.length());
        return {};
    }

    ManualDispatcher dispatcher;
    ManualClock clock;
    SeededRandom random{7};
    NewsServer servers[3];
    TempDir data;
    TempDir out;
    THomePath home{data.file("home")};
    TSettings settings;
    TMessageHeaderManager manager{&home};
    TNZBList nzbList;
    std::string nzbName;
    std::string nzbPassword;  // of the last NZB file imported
    std::unique_ptr<TUsenetServers> pool;
    std::unique_ptr<TExtractQueue> extractQueue;
    // The stored kinds: the queues read them back.
    TJobRegistry registry = [] {
        TJobRegistry r;
        TJob_PostMessage::registerKind(r);
        TJob_DownloadArticles::registerKind(r);
        return r;
    }();
    TJobReleaser releaser{dispatcher};
    std::unique_ptr<TFinishedJobQueue> finished;
    std::unique_ptr<TJobQueue> queue;
    std::map<const TBaseJob*, TJobState> ended;
    std::map<int32_t, TDownloadFileState> states;
    // Only a new fixture resets this value, so it covers every run() of one test.
    int32_t maxInFlight = 0;
    // Counts posted sets and raw articles. Each set gets its own idTag, NZB file name and
    // message-ids from it.
    int sets_ = 0;
    // DownloadJobModes::SetUp sets this before the base SetUp copies it into the settings.
    bool onArrival = true;
};

// The same downloads with articles decoded as they arrive, and with every
// article kept in the cache and decoded from there.
class DownloadJobModes : public DownloadJobTest, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter must be stored before the base SetUp runs, because that SetUp copies onArrival
    // into settings.decodeOnArrival.
    void SetUp() override {
        onArrival = GetParam();
        DownloadJobTest::SetUp();
    }

    // Answers the ids of the articles currently stored in the cache folder.
    std::set<std::string> cached() const { return qor::test::cachedArticleIds(home.cacheFolder()); }
};

// Runs every DownloadJobModes test twice: named OnArrival for true and ArticlesKept for false.
INSTANTIATE_TEST_SUITE_P(Both, DownloadJobModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnArrival" : "ArticlesKept";
                         });

}  // namespace

// 3*kPiece - 100 bytes give three articles, the last one 2900 bytes long. The info fields show the
// server, the subject with its part count cut off, and the counts. Exactly three ARTICLE commands
// show that no part was fetched twice and no other server was asked.
TEST_P(DownloadJobModes, OneFileOfThreePartsFromItsOwnServer) {
    const Set s = post({file("data.bin", 3 * kPiece - 100, 1)});
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    EXPECT_EQ(job->info1, "news1");
    EXPECT_EQ(job->info3, "\"data.bin\" yEnc ");
    EXPECT_EQ(job->info4.rfind("1 articles - 3 parts - ", 0), 0u) << job->info4;
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Finished);
    EXPECT_LE(maxInFlight, 3);
    EXPECT_EQ(readFile(out.file(nzbName + "/data.bin")), expected(s, "data.bin"));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.begin()->second, TDownloadFileState::Extracted);
    EXPECT_EQ(job->progressText(), "1/1 articles processed");
    ASSERT_EQ(job->extractedFiles().size(), 1u);
    EXPECT_EQ(job->extractedFiles()[0].status, TExtractStatus::Complete);
    EXPECT_EQ(job->fileCount(), 1);
    EXPECT_EQ(articleCommands(), 3);
    // The articles were the job's alone: deleted after the extraction.
    for (const std::string& bucket : listDir(home.cacheFolder()))
        EXPECT_TRUE(listDir(home.cacheFolder() + "/" + bucket).empty()) << bucket;
    // The file's state reached the database.
    TNZBHeaders* db = manager.openNZB(nzbName, true);
    TMH_Display d;
    ASSERT_TRUE(db->getDisplay(states.begin()->first, d));
    EXPECT_EQ(d.state, 3);
    manager.release(db);
}

// Six files give 35 articles: 15000 bytes make 5 parts, and 15001 to 15005 bytes make 6. With 2 of
// the server's 4 connections allowed, the requests in flight reach 2 but never more. Pipelining
// comes only when a job may use every connection, as the next test shows.
TEST_P(DownloadJobModes, ManyFilesStayWithinTheConnectionLimit) {
    std::vector<postset::PostFile> files;
    for (int i = 0; i < 6; ++i) files.push_back(file("f" + std::to_string(i) + ".bin", 5 * kPiece + i, 10 + i));
    const Set s = post(files);
    settings.maxConnectionsPerArticleJob = 2;
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Finished);
    EXPECT_LE(maxInFlight, 2);
    EXPECT_GE(maxInFlight, 2);
    for (const auto& f : files) EXPECT_EQ(readFile(out.file(nzbName + "/" + f.name)), expected(s, f.name)) << f.name;
    EXPECT_EQ(job->filesDone(), 6);
    EXPECT_EQ(job->bytesFetched(), job->bytesToFetch());
}

// A limit of 4 equals the server's maxConnections, so requests may go beyond 4 but stay within two
// per connection. parts adds up the ceiling of each size over kPiece: 5 + 5*6 = 35 articles, each
// asked for once.
TEST_P(DownloadJobModes, AJobThatMayUseEveryConnectionFillsTheirPipelines) {
    // Four connections asking two articles each: eight requests out.
    std::vector<postset::PostFile> files;
    for (int i = 0; i < 6; ++i) files.push_back(file("p" + std::to_string(i) + ".bin", 5 * kPiece + i, 20 + i));
    const Set s = post(files);
    settings.maxConnectionsPerArticleJob = 4;
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Finished);
    EXPECT_GT(maxInFlight, 4);
    EXPECT_LE(maxInFlight, 8);
    for (const auto& f : files) EXPECT_EQ(readFile(out.file(nzbName + "/" + f.name)), expected(s, f.name)) << f.name;
    int64_t parts = 0;
    for (int i = 0; i < 6; ++i) parts += (5 * kPiece + i + kPiece - 1) / kPiece;
    EXPECT_EQ(articleCommands(), parts) << "every article asked for once";
    EXPECT_EQ(job->filesDone(), 6);
}

// With the setting left as it is, the job asks the other servers by message-id in their order:
// news2 lacks the article and news3 has it, so each gets exactly one ARTICLE. A part found
// elsewhere leaves no message.
TEST_P(DownloadJobModes, APartMissingHereIsFetchedByMessageIdElsewhere) {
    // Part 2 is only on the third server: the second is asked first.
    const Set s = post({file("x.bin", 3 * kPiece, 2)}, [](const std::string&, int part) {
        return part == 2 ? std::vector<int>{2} : std::vector<int>{0};
    });
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Finished);
    EXPECT_EQ(servers[1].commandCount("ARTICLE"), 1);
    EXPECT_EQ(servers[2].commandCount("ARTICLE"), 1);
    EXPECT_EQ(readFile(out.file(nzbName + "/x.bin")), expected(s, "x.bin"));
    EXPECT_TRUE(job->messages.empty());
}

// The real part 2 goes to news2 only. The over-long copy goes to news1 under the same message-id:
// about 40000 lines of some 42 bytes, near 1.7 MB against the 3000 bytes posted. The job refuses
// it as damaged, logs one message and no error, and takes the part from news2.
TEST_P(DownloadJobModes, APartRefusedAsDamagedHereIsFetchedElsewhere) {
    // The own server's part 2 never ends (here: it is far longer than the
    // NZB says); the second server has it as posted.
    const Set s = post({file("long.bin", 3 * kPiece, 10)}, [](const std::string&, int part) {
        return part == 2 ? std::vector<int>{1} : std::vector<int>{0};
    });
    std::string endless = s.articles.at({"long.bin", 2});
    for (int i = 0; i < 40000; ++i) endless += "=ybegin line=128 size=3000 name=more" + std::to_string(i) + "\n";
    servers[0].addArticle("alt.binaries.test", endless);
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Finished);
    EXPECT_EQ(readFile(out.file(nzbName + "/long.bin")), expected(s, "long.bin"));
    EXPECT_EQ(servers[1].commandCount("ARTICLE"), 1);
    ASSERT_EQ(job->messages.size(), 1u);
    EXPECT_NE(job->messages[0].find(" refused as damaged: over "), std::string::npos) << job->messages[0];
    EXPECT_TRUE(job->errors.empty());
    // Nothing of the refused article stays in the cache, not even a temporary.
    EXPECT_TRUE(qor::test::workingFiles(home.cacheFolder()).empty());
    for (const std::string& bucket : listDir(home.cacheFolder()))
        for (const std::string& name : listDir(home.cacheFolder() + "/" + bucket))
            EXPECT_LT(readFile(home.cacheFolder() + "/" + bucket + "/" + name).size(), endless.size() / 2) << name;
}

// In each case the part or parts are posted nowhere, the job ends in Error, and the missing part
// is named. Without extractIncomplete the file is given up and nothing is written. With it, the
// file is written at full size as .incomplete. When every part is missing, the file is given up
// anyway.
TEST_P(DownloadJobModes, APartMissingEverywhere) {
    const struct {
        const char* what;
        bool extractIncomplete;
        std::vector<int> missing;
    } cases[] = {
        {"given up", false, {2}},
        {"extracted without it", true, {2}},
        {"all parts missing", true, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // states is cleared for each case, so the size check sees only this case's file. Each case
        // posts a new set with an NZB of its own.
        states.clear();
        settings.extractIncomplete = c.extractIncomplete;
        const Set s = post({file("m.bin", 3 * kPiece, 3)}, [&](const std::string&, int part) {
            return std::count(c.missing.begin(), c.missing.end(), part) ? std::vector<int>{} : std::vector<int>{0};
        });
        auto owned = makeJob();
        TJob_DownloadArticles* job = owned.get();
        EXPECT_EQ(run(job, std::move(owned)), TJobState::Error) << "the job says not every file came through";
        ASSERT_EQ(states.size(), 1u);
        const std::vector<std::string> errors = job->errors;
        EXPECT_NE(std::find(errors.begin(), errors.end(), "1 of 1 file is incomplete"), errors.end());
        const std::vector<std::string> messages = job->messages;
        EXPECT_NE(std::find(messages.begin(), messages.end(), "   Part 2 missing"), messages.end());
        const std::string folder = out.file(nzbName);
        if (!c.extractIncomplete) {
            EXPECT_EQ(states.begin()->second, TDownloadFileState::GivenUp);
            EXPECT_TRUE(listDir(folder).empty());
        } else if (c.missing.size() == 3) {
            EXPECT_EQ(states.begin()->second, TDownloadFileState::GivenUp);
            EXPECT_NE(std::find(messages.begin(), messages.end(), "   All parts missing"), messages.end());
            EXPECT_TRUE(listDir(folder).empty());
        } else {
            EXPECT_EQ(states.begin()->second, TDownloadFileState::Extracted);
            ASSERT_EQ(job->extractedFiles().size(), 1u);
            EXPECT_EQ(job->extractedFiles()[0].status, TExtractStatus::Incomplete);
            EXPECT_EQ(listDir(folder), std::vector<std::string>{"m.bin.incomplete"});
            const std::string got = readFile(folder + "/m.bin.incomplete");
            const std::string want = expected(s, "m.bin");
            ASSERT_EQ(got.size(), want.size());
            // Only the first and third pieces are compared; the range of the missing second part
            // is not checked.
            EXPECT_EQ(got.substr(0, kPiece), want.substr(0, kPiece));
            EXPECT_EQ(got.substr(2 * kPiece), want.substr(2 * kPiece));
        }
        EXPECT_EQ(job->progressText(), "1/1 articles processed - 1 incomplete");
    }
}

// Each case posts one single-article file through postRaw. A removal notice, binary junk and a
// yEnc header claiming an impossible size all end Damaged with no file found. An exclude mask that
// matches the name ends Skipped. Every case ends the job in Error, writes no file, counts nothing
// complete and is named in the job's errors.
TEST_P(DownloadJobModes, AFileThatWritesNothingIsNotDone) {
    // Every file of the list ends complete, incomplete, damaged or skipped,
    // with the reason; none of these counts as done, and the job says so.
    const std::string yenc = qor::test::yencSingle("good.bin", qor::test::randomBytes(2000, 5));
    std::string hugeSize = yenc;
    // Replaces "size=2000", which is 9 characters, with a size no real file has, and leaves the
    // rest of the yEnc article intact.
    hugeSize.replace(hugeSize.find("size=2000"), 9, "size=99999999999999999");
    const struct {
        const char* what;
        std::string subject, text;
        std::vector<std::string> exclude;
        TExtractStatus status;
        const char* why;
        const char* error;
    } cases[] = {
        {"a removal notice", "gone.rar (1/1)", "This article has been removed at the request of its owner.\n", {},
         TExtractStatus::Damaged, "no file found in its articles", "1 of 1 file is damaged"},
        {"garbage after 220", "junk.rar (1/1)", std::string("\x01\x02 \x7f\xfe\xff binary junk\n"), {},
         TExtractStatus::Damaged, "no file found in its articles", "1 of 1 file is damaged"},
        {"a size that cannot be real", "huge.bin (1/1)", hugeSize, {}, TExtractStatus::Damaged,
         "no file found in its articles", "1 of 1 file is damaged"},
        {"the exclude list", "good.bin (1/1)", yenc, {"*.bin"}, TExtractStatus::Skipped,
         "skipped by the exclude list", "1 of 1 file was skipped by the attachment filter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        postRaw({{c.subject, c.text}});
        auto owned = makeJob(c.exclude);
        TJob_DownloadArticles* job = owned.get();
        EXPECT_EQ(run(job, std::move(owned)), TJobState::Error);
        ASSERT_EQ(job->extractedFiles().size(), 1u);
        const TExtractedFile& f = job->extractedFiles()[0];
        EXPECT_TRUE(f.path.empty());
        EXPECT_EQ(f.status, c.status);
        ASSERT_EQ(f.problems.size(), 1u);
        EXPECT_NE(f.problems[0].find(c.why), std::string::npos) << f.problems[0];
        EXPECT_FALSE(f.name.empty());
        const TDownloadSummary sum = job->summary();
        EXPECT_EQ(sum.total, 1);
        EXPECT_EQ(sum.complete, 0);
        EXPECT_NE(std::find(job->errors.begin(), job->errors.end(), c.error), job->errors.end());
        EXPECT_EQ(job->fileCount(), 0) << "no file was written";
        EXPECT_TRUE(listDir(out.file(nzbName)).empty());

        // The entry outlives the run: it is in the job's working file.
        const std::string path = data.file("jobs.dat");
        writeJobFile(path, {job});
        std::vector<std::unique_ptr<TBaseJob>> jobs;
        TJobContext context;
        context.home = &home;
        ASSERT_TRUE(readJobFile(path, registry, context, jobs).complete());
        auto* back = dynamic_cast<TJob_DownloadArticles*>(jobs.at(0).get());
        ASSERT_TRUE(back);
        ASSERT_EQ(back->extractedFiles().size(), 1u);
        EXPECT_EQ(back->extractedFiles()[0].status, c.status);
        EXPECT_EQ(back->extractedFiles()[0].name, f.name);
        EXPECT_EQ(back->extractedFiles()[0].problems, f.problems);
        EXPECT_EQ(back->summary().complete, 0);
    }
}

// The download list is built by hand, with no header manager (nullptr) and a newsgroup source. Its
// 5e9-byte size and 2.5e9-byte parts are only claims: the server holds 6000 real bytes, and the
// job finishes on them. 5e9 bytes show as 4.7 GB, since 5e9 / 2^30 is about 4.66.
TEST_P(DownloadJobModes, SizesAndArticleNumbersBeyond32Bits) {
    // A 5 GB file and article numbers near 2^40 go through the stored list
    // and the job: no field is too narrow for them.
    TDownloadList list;
    list.newsgroups = {"alt.binaries.test"};
    TDLFileInfo& f = list.addNew();
    f.fileId = 1;
    f.subject = std::string("big.bin \x1f");
    f.size = 5'000'000'000LL;
    f.parts.setCount(2);
    const std::string data = qor::test::randomBytes(2 * kPiece, 9);
    for (int part = 1; part <= 2; ++part) {
        // 2^40 + part lies far beyond 32 bits. addArticle stores the article under that number,
        // and the job has to ask for that number unchanged.
        const int64_t number = (int64_t(1) << 40) + part;
        YEncEncodeOptions o;
        o.crlf = false;
        const std::string piece = data.substr(size_t(part - 1) * kPiece, kPiece);
        servers[0].addArticle("alt.binaries.test",
                              "Subject: big.bin (" + std::to_string(part) + "/2)\n\n" +
                                  yencArticle("big.bin", data.size(), part, 2, (part - 1) * kPiece + 1, piece,
                                              crc32(data.data(), data.size()), o),
                              number);
        TDLPartInfo& p = f.parts.item(size_t(part - 1)).add();
        p.groupIndex = 0;
        p.articleNumber = number;
        p.bytes = 2'500'000'000LL;
    }
    auto owned = TJob_DownloadArticles::create(list, settings, home, pool.get(), nullptr, extractQueue.get(), "news1",
                                               TSourceKind::NewsgroupHeaders, "alt.binaries.test", {}, {});
    TJob_DownloadArticles* job = owned.get();
    EXPECT_NE(job->info4.find("4.7 GB"), std::string::npos) << job->info4;
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Finished);
    EXPECT_EQ(job->bytesToFetch(), 5'000'000'000LL);
    ASSERT_EQ(job->extractedFiles().size(), 1u);
    EXPECT_EQ(job->extractedFiles()[0].status, TExtractStatus::Complete);
    EXPECT_EQ(readFile(job->extractedFiles()[0].path), data);
    EXPECT_EQ(servers[0].commandCount("ARTICLE"), 2);
}

// The fault drops a connection in the middle of an ARTICLE reply. The job retries on a new
// connection, so the server sees at least two connections, and the file still decodes whole.
TEST_P(DownloadJobModes, AServerDroppingMidArticleIsRetried) {
    const Set s = post({file("drop.bin", 4 * kPiece, 4)});
    servers[0].addFault(Fault::closeAfter("ARTICLE", 1500, 2));
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Finished);
    EXPECT_EQ(readFile(out.file(nzbName + "/drop.bin")), expected(s, "drop.bin"));
    EXPECT_GE(servers[0].connectionCount(), 2);
}

// Four files of three articles each over one connection, so articles arrive one at a time.
TEST_P(DownloadJobModes, AStoppedJobResumesWithoutFetchingStoredArticlesAgain) {
    std::vector<postset::PostFile> files;
    for (int i = 0; i < 4; ++i) files.push_back(file("r" + std::to_string(i) + ".bin", 3 * kPiece, 20 + i));
    const Set s = post(files);
    settings.maxConnectionsPerArticleJob = 1;
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    // Stopped once the first file is written and a few more articles are in
    // (their extraction held back, so that they are still in the cache). The
    // extraction stops in the same main-thread turn that reports the first
    // file, before the thread could be handed the next one.
    bool holdBack = true;
    job->onFileState = [&](TJob_DownloadArticles&, int32_t fid, TDownloadFileState st) {
        states[fid] = st;
        if (holdBack && st == TDownloadFileState::Extracted) extractQueue->setActive(false);
    };
    std::unique_ptr<TBaseJob> base = std::move(owned);
    ASSERT_TRUE(queue->addJob(base, true, true));
    // Waits for the first extracted file and for at least 8 ARTICLE commands, that is, articles
    // beyond the first file's three.
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return !states.empty() && articleCommands() >= 8; }));
    queue->cancelJob(queue->indexOf(*job));
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return idle(); }));
    EXPECT_EQ(job->state(), TJobState::Canceled);
    // What the restart takes as it is: stored articles, or parts decoded on
    // arrival that the remember file records.
    EXPECT_EQ(qor::test::arrivedPartIds(home.jobsFolder()).empty(), !GetParam());
    EXPECT_EQ(cached().empty(), GetParam()) << "clean articles are not stored when decoded on arrival";
    const std::set<std::string> kept = qor::test::keptPartIds(home.cacheFolder(), home.jobsFolder());
    EXPECT_GE(kept.size(), 1u);
    const int doneBefore = job->rememberList().doneCount();
    EXPECT_GE(doneBefore, 1);
    // The commands logged so far, so that only later ones count as fetches of the restart.
    const size_t logged = servers[0].commandLog().size();

    ended.clear();
    holdBack = false;
    extractQueue->setActive(true);
    queue->activateJob(queue->indexOf(*job));
    EXPECT_EQ(run(job), TJobState::Finished);
    const std::vector<std::string> log = servers[0].commandLog();
    int asked = 0;
    for (size_t i = logged; i < log.size(); ++i) {
        if (log[i].rfind("ARTICLE <", 0) != 0) continue;
        ++asked;
        // substr(9, size - 10) strips "ARTICLE <" (9 characters) and the closing '>', leaving the
        // message-id.
        const std::string id = log[i].substr(9, log[i].size() - 10);
        EXPECT_EQ(kept.count(id), 0u) << "fetched again: " << id;
        EXPECT_EQ(id.find(".f1p"), std::string::npos) << "the finished file is skipped: " << id;
    }
    // Of the 12 articles, the 3 of each done file and every kept part are not fetched again.
    // Example: one file done and 2 parts kept leave 12 - 3 - 2 = 7 fetches.
    EXPECT_EQ(asked, 12 - 3 * doneBefore - static_cast<int>(kept.size()));
    for (const auto& f : files) EXPECT_EQ(readFile(out.file(nzbName + "/" + f.name)), expected(s, f.name)) << f.name;
    // Exactly four outputs remain: no .incomplete or working file is left.
    EXPECT_EQ(listDir(out.file(nzbName)).size(), 4u) << "no working output left behind";
}

// An article that is not a clean yEnc piece of its file is stored and
// decoded from there: the outcome is the one the stored articles give.
TEST_P(DownloadJobModes, ADamagedOrForeignArticleFallsBackToItsStoredArticle) {
    // other is a whole single-part yEnc article of a different file. Its body replaces part 2's
    // body in the second case.
    const std::string other = qor::test::yencSingle("other.bin", qor::test::randomBytes(kPiece, 3));
    const struct {
        const char* what;
        std::function<std::string(std::string)> change;  // of part 2's article
        TExtractStatus status;
        const char* problem;
    } cases[] = {
        {"a data byte changed",
         [](std::string a) {
             // Skips the =ypart line and goes 7 characters into the first data line, stepping past
             // any escape so that the byte changed is a plain one. Swapping it between 'q' and 'r'
             // leaves valid yEnc whose CRC no longer matches.
             size_t at = a.find('\n', a.find("=ypart")) + 8;
             while (a[at] == '=' || a[at - 1] == '=') ++at;  // a plain data byte, no escape
             a[at] = a[at] == 'q' ? 'r' : 'q';
             return a;
         },
         TExtractStatus::Damaged, "piece 2 (bytes 3001-6000): CRC mismatch"},
        {"a piece of another file", [&](std::string a) { return a.substr(0, a.find("\n\n") + 2) + other.substr(other.find("=ybegin")); },
         TExtractStatus::Incomplete, "pieces missing"},
        {"text instead of yEnc", [](std::string a) { return a.substr(0, a.find("\n\n") + 2) + "Removed.\n"; },
         TExtractStatus::Incomplete, "pieces missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The real part 2 goes to news2 only, and the altered copy to news1. With
        // downloadFromOtherServers off, the job has to take the altered one.
        Set s = post({file("data.bin", 3 * kPiece, 40)}, [](const std::string&, int part) {
            return part == 2 ? std::vector<int>{1} : std::vector<int>{0};
        });
        servers[0].addArticle("alt.binaries.test", c.change(s.articles.at({"data.bin", 2})));
        settings.downloadFromOtherServers = false;
        auto owned = makeJob();
        TJob_DownloadArticles* job = owned.get();
        // Extraction is paused until the file's work is queued, so the cache can be looked at.
        // Decoded on arrival, only the one article the decoder refused is stored; in kept mode all
        // three are.
        extractQueue->setActive(false);
        std::unique_ptr<TBaseJob> base = std::move(owned);
        ASSERT_TRUE(queue->addJob(base, true, true));
        ASSERT_TRUE(pumpUntil(dispatcher, [&] { return extractQueue->countForJob(job) == 1; }));
        EXPECT_EQ(cached().size(), GetParam() ? 1u : 3u) << "only what the decoder could not take is stored";
        extractQueue->setActive(true);
        // A CRC mismatch gives Damaged. A foreign piece or plain text counts as a missing piece
        // and gives Incomplete. In every case the good first and third pieces are in place and
        // every stored article is deleted. The outputs are then unlinked so the next case starts
        // clean.
        EXPECT_EQ(run(job), TJobState::Error);
        // The other file's piece, whole, is written beside it.
        TExtractedFile f;
        for (const TExtractedFile& e : job->extractedFiles()) {
            if (extractFileName(e.path) == "data.bin.incomplete") f = e;
            else EXPECT_EQ(extractFileName(e.path), "other.bin");
        }
        EXPECT_EQ(f.status, c.status);
        ASSERT_FALSE(f.path.empty());
        const std::string got = readFile(f.path);
        const std::string want = expected(s, "data.bin");
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got.substr(0, kPiece), want.substr(0, kPiece));
        EXPECT_EQ(got.substr(2 * kPiece), want.substr(2 * kPiece));
        bool named = false;
        for (const std::string& p : f.problems) named = named || p.find(c.problem) != std::string::npos;
        EXPECT_TRUE(named) << (f.problems.empty() ? "no problems" : f.problems[0]);
        EXPECT_TRUE(cached().empty());
        for (const TExtractedFile& e : job->extractedFiles()) ::unlink(e.path.c_str());
        EXPECT_TRUE(listDir(out.file(nzbName)).empty()) << "no working output left behind";
    }
}

// A file whose every part came decoded on arrival before a stop is placed
// from its working output when the job starts again, with nothing fetched;
// a working output that is gone has its parts fetched again.
TEST_F(DownloadJobTest, ARestartTakesThePartsInTheWorkingOutputOrFetchesThemAgain) {
    // With extraction paused, the stopped job leaves one working output whose name starts with
    // .qor-arrival-, and three arrived parts recorded. If the output is kept, the restart places
    // it with no ARTICLE command. If it was removed, all three parts are fetched again. Both end
    // with only w.bin.
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "working output removed" : "working output kept");
        const Set s = post({file("w.bin", 3 * kPiece - 7, 50)});
        auto owned = makeJob();
        TJob_DownloadArticles* job = owned.get();
        extractQueue->setActive(false);
        std::unique_ptr<TBaseJob> base = std::move(owned);
        ASSERT_TRUE(queue->addJob(base, true, true));
        ASSERT_TRUE(pumpUntil(dispatcher, [&] { return extractQueue->countForJob(job) == 1; }));
        queue->cancelJob(queue->indexOf(*job));
        ASSERT_TRUE(pumpUntil(dispatcher, [&] { return idle(); }));
        extractQueue->setActive(true);
        EXPECT_EQ(qor::test::arrivedPartIds(home.jobsFolder(), job->workingFiles().listFileName,
                                            job->workingFiles().rememberFileName)
                      .size(),
                  3u)
            << "recorded at the stop";
        const std::vector<std::string> outputs = listDir(out.file(nzbName));
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0].rfind(".qor-arrival-", 0), 0u) << outputs[0];
        if (removed) ::unlink(out.file(nzbName + "/" + outputs[0]).c_str());

        const int64_t before = articleCommands();
        ended.clear();
        queue->activateJob(queue->indexOf(*job));
        EXPECT_EQ(run(job), TJobState::Finished);
        EXPECT_EQ(articleCommands() - before, removed ? 3 : 0);
        EXPECT_EQ(readFile(out.file(nzbName + "/w.bin")), expected(s, "w.bin"));
        EXPECT_EQ(listDir(out.file(nzbName)), std::vector<std::string>{"w.bin"});
    }
}

// An empty remember file is no error: the job looks at every file again, reports exactly one
// message and still finishes.
TEST_P(DownloadJobModes, ACutOffProgressFileStartsOverInsteadOfFailing) {
    const Set s = post({file("cut.bin", 2 * kPiece, 12)});
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    writeFile(home.jobsFolder() + "/" + job->workingFiles().rememberFileName, "");  // what a power failure can leave
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Finished);
    EXPECT_EQ(readFile(out.file(nzbName + "/cut.bin")), expected(s, "cut.bin"));
    EXPECT_EQ(job->messages, std::vector<std::string>{"The job's progress file was damaged: every file is looked at again"});
}

// Two jobs for the same NZB share its articles. Extraction is paused until both have their file
// queued, so neither job may delete articles the other still needs. Once both finish, the cache
// holds no files.
TEST_P(DownloadJobModes, ArticlesAnotherJobStillNeedsAreKept) {
    const Set s = post({file("shared.bin", 3 * kPiece, 5)});
    extractQueue->setActive(false);
    auto a = makeJob();
    auto b = makeJob();
    // The second job extracts into a folder of its own, so both outputs can be compared.
    b->extraction.destFolder = out.file("second");
    TJob_DownloadArticles* ja = a.get();
    TJob_DownloadArticles* jb = b.get();
    std::unique_ptr<TBaseJob> ba = std::move(a), bb = std::move(b);
    ASSERT_TRUE(queue->addJob(ba, true, true));
    ASSERT_TRUE(queue->addJob(bb, true, true));
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return extractQueue->countForJob(ja) + extractQueue->countForJob(jb) == 2; }));
    extractQueue->setActive(true);
    EXPECT_EQ(run(ja), TJobState::Finished);
    EXPECT_EQ(run(jb), TJobState::Finished);
    EXPECT_EQ(readFile(out.file(nzbName + "/shared.bin")), expected(s, "shared.bin"));
    EXPECT_EQ(readFile(out.file("second/shared.bin")), expected(s, "shared.bin"));
    EXPECT_EQ(extractQueue->articleCache()->fileCount(), 0u);
}

// Part 2 exists only as a repost under another message-id on news1. With XPAT search on and other
// servers off, one XPAT command on news1 finds it.
TEST_P(DownloadJobModes, XpatFindsAPartUnderAnotherMessageId) {
    settings.searchWithXPAT = true;
    settings.downloadFromOtherServers = false;
    const Set s = post({file("xp.bin", 3 * kPiece, 6)}, [](const std::string&, int part) {
        return part == 2 ? std::vector<int>{} : std::vector<int>{0};
    });
    // The part is there, posted again under another message-id.
    std::string again = s.articles.at({"xp.bin", 2});
    const size_t at = again.find("Message-ID: <");
    // 13 is the length of "Message-ID: <", so "repost." goes in at the start of the id.
    again.insert(at + 13, "repost.");
    servers[0].addArticle("alt.binaries.test", again);
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Finished);
    EXPECT_EQ(servers[0].commandCount("XPAT"), 1);
    EXPECT_EQ(readFile(out.file(nzbName + "/xp.bin")), expected(s, "xp.bin"));
}

// No article is on any server. The job sends no XPAT command and gives up no file: it ends in
// Error, with the file counted as not finished and nothing marked done.
TEST_P(DownloadJobModes, AnXpatSearchWithoutGroupsWaitsAndTheFileStaysUnfinished) {
    settings.searchWithXPAT = true;
    settings.downloadFromOtherServers = false;
    post({file("none.bin", 2 * kPiece, 7)}, [](const std::string&, int) { return std::vector<int>{}; });
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Error);
    EXPECT_EQ(servers[0].commandCount("XPAT"), 0);
    EXPECT_TRUE(states.empty()) << "not given up";
    EXPECT_EQ(job->rememberList().doneCount(), 0);
    const std::vector<std::string> errors = job->errors;
    EXPECT_NE(std::find(errors.begin(), errors.end(), "1 of 1 file not finished"), errors.end());
}

// Every ARTICLE to the job's own server is refused with 502. The job ends in Error, and its first
// error names the article and its part.
TEST_P(DownloadJobModes, ARefusalOfTheOwnServerEndsTheJob) {
    post({file("refused.bin", 2 * kPiece, 8)});
    servers[0].addFault(Fault::reply("ARTICLE", 502, "Access denied", -1));
    auto owned = makeJob();
    TJob_DownloadArticles* job = owned.get();
    EXPECT_EQ(run(job, std::move(owned)), TJobState::Error);
    ASSERT_FALSE(job->errors.empty());
    EXPECT_EQ(job->errors[0].rfind("Article \"refused.bin\" yEnc  - Part ", 0), 0u) << job->errors[0];
}

// setup on a running job throws EQorError. The deactivated job, with include masks, XPAT search
// and a message set, is then written to the queue file and read back with home, pool and extract
// queue in the context. Server, source, extraction settings, connection limit and remember list
// all come back.
TEST_F(DownloadJobTest, TheRecordAndWorkingFilesSurviveTheQueueFile) {
    post({file("keep.bin", 2 * kPiece, 9)});
    auto job = makeJob();
    EXPECT_THROW(
        {
            job->setState(TJobState::Running);
            job->setup(TDownloadList());
        },
        EQorError);
    job->setState(TJobState::Deactivated);
    job->extraction.includeMasks = {"*.bin"};
    job->searchWithXPAT = true;
    job->messages = {"m"};
    const std::string path = data.file("jobs.dat");
    writeJobFile(path, {job.get()});
    std::vector<std::unique_ptr<TBaseJob>> jobs;
    TJobContext context;
    context.home = &home;
    context.servers = pool.get();
    context.extractQueue = extractQueue.get();
    const TJobFileReport report = readJobFile(path, registry, context, jobs);
    ASSERT_TRUE(report.complete()) << (report.messages.empty() ? "" : report.messages[0]);
    ASSERT_EQ(jobs.size(), 1u);
    auto* back = dynamic_cast<TJob_DownloadArticles*>(jobs[0].get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serverName(), "news1");
    EXPECT_EQ(back->sourceKind, TSourceKind::Nzb);
    EXPECT_EQ(back->sourceName, nzbName);
    EXPECT_EQ(back->extraction.destFolder, job->extraction.destFolder);
    EXPECT_EQ(back->extraction.includeMasks, std::vector<std::string>{"*.bin"});
    EXPECT_TRUE(back->searchWithXPAT);
    EXPECT_EQ(back->maxConnections(), 3);
    EXPECT_EQ(back->workingFiles().rememberFileName, job->workingFiles().rememberFileName);
    EXPECT_EQ(back->rememberList().count(), 1u);
    EXPECT_TRUE(back->matches("other", 2, back->rememberList().item(0).fileId, nzbName)) << "NZB jobs: any server";
    EXPECT_FALSE(back->matches("news1", 0, back->rememberList().item(0).fileId, nzbName));

    // Removing the job removes its working files.
    const std::vector<std::string> names{job->workingFiles().listFileName, job->workingFiles().rememberFileName, job->workingFiles().extractedFileName};
    // beforeRemove deletes the job's list, remember and extracted files from the jobs folder.
    back->beforeRemove();
    for (const std::string& n : names) EXPECT_FALSE(fileExists(home.jobsFolder() + "/" + n)) << n;

    // A record naming a working file outside the jobs folder is refused.
    job->workingFiles().listFileName = "../../etc/passwd";
    writeJobFile(path, {job.get()});
    jobs.clear();
    EXPECT_FALSE(readJobFile(path, registry, context, jobs).complete());
    EXPECT_TRUE(jobs.empty());
}

// Post-processing runs on a thread of the job's own: a stop while the par2
// program repairs stops the program and ends the job, and nothing the thread
// left queued reaches the job afterwards.
TEST_F(DownloadJobTest, AStopDuringARepairStopsTheRepairProgram) {
    // The test is skipped when no par2 program is found on the PATH.
    const std::string par2 = qor::test::programOnPath("par2");
    if (par2.empty()) GTEST_SKIP() << "the par2 program is not installed";
    TempDir src;
    const std::string content = postset::seededBytes(11, 0, 4 * kPiece);
    // Four pieces of one file, plus the par2 files. Part 2 of a.bin is posted nowhere, so a repair
    // is needed.
    const std::vector<postset::PostFile> files = withPar2Set(par2, src, {{"a.bin", content}});
    ASSERT_FALSE(files.empty());
    post(files, [](const std::string& name, int part) {
        return name == "a.bin" && part == 2 ? std::vector<int>{} : std::vector<int>{0};
    });
    // A repair program that says it started and then takes its time.
    const std::string slow = data.file("slow-par2");
    // The script prints one progress line in par2's form and then sleeps for a minute, so the job
    // sees the repair begin and only a stop can end it early.
    writeFile(slow, "#!/bin/sh\necho 'Repairing: 1.0%'\nexec sleep 60\n");
    ::chmod(slow.c_str(), 0700);

    auto made = makeJob();
    TJob_DownloadArticles* job = made.get();
    ASSERT_TRUE(job->postProcess) << "on by default for NZB files";
    job->par2Program = slow;
    std::unique_ptr<TBaseJob> owned = std::move(made);
    ASSERT_TRUE(queue->addJob(owned, true, true));
    // Waits until the job's progress shows the Repairing line and progressValue reads 1.
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return job->progressText().find("Repairing") != std::string::npos &&
                                                   job->progressValue() == 1; }));
    EXPECT_EQ(job->state(), TJobState::Processing);
    EXPECT_EQ(job->volumesFetched(), 1) << "the one-block volume, for the one article lost";
    EXPECT_EQ(job->volumesHeld(), 2) << "of 2 and 1 blocks";
    // cancel has to end the script long before its 60 s sleep runs out, and 20 s is the margin.
    // The job is Canceled at once and still Canceled after the pending dispatcher work runs, and
    // no post-processing result is set.
    const auto start = std::chrono::steady_clock::now();
    job->cancel();
    EXPECT_EQ(job->state(), TJobState::Canceled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(job->postProcessResult().has_value());
    dispatcher.runPending();
    EXPECT_EQ(job->state(), TJobState::Canceled);
    // Named plainly for the check, the broken file gets its mark back with the stop.
    EXPECT_TRUE(fileExists(out.file(nzbName + "/a.bin.incomplete")));
    EXPECT_FALSE(fileExists(out.file(nzbName + "/a.bin")));
}

// A job read back after a stop takes the earlier run's word for what it got
// done: the repaired set is not verified or repaired again while its files
// are unchanged, the RAR set whose unpack did not end whole is unpacked
// again, and the NZB file's password comes from the job, the NZB file being
// gone by then.
TEST_F(DownloadJobTest, ARestartedJobGoesOnWhereItsPostProcessingStopped) {
    const std::string par2 = qor::test::programOnPath("par2");
    if (par2.empty()) GTEST_SKIP() << "the par2 program is not installed";
    TempDir src;
    const std::string content = postset::seededBytes(12, 0, 4 * kPiece);
    const std::vector<postset::PostFile> files = withPar2Set(par2, src, {{"data.rar", content}});
    ASSERT_FALSE(files.empty());
    // Part 3 of data.rar is lost, which needs one repair block. The NZB head carries a password,
    // which the import answers.
    post(files, [](const std::string& name, int part) {
        return name == "data.rar" && part == 3 ? std::vector<int>{} : std::vector<int>{0};
    }, "<meta type=\"password\">open sesame</meta>");
    EXPECT_EQ(nzbPassword, "open sesame");

    std::vector<std::string> unpacks;
    // While this object lives, unpacking goes through the function. It records the archive and the
    // password; the first call fails as a cut-off unpack, and every later call succeeds.
    const qor::test::ScopedRarUnpacker unpacker([&](const std::string& archive, const std::string&,
                                                const std::string& password, const TVolumeWait&) {
        unpacks.push_back(extractFileName(archive) + " with " + password);
        TUnpackOutcome u;
        u.ok = unpacks.size() > 1;  // the first run is cut off
        u.files = 1;
        if (!u.ok) u.problem = "stopped";
        return u;
    });

    auto made = makeJob();
    TJob_DownloadArticles* job = made.get();
    job->setPassword(nzbPassword);
    job->par2Program = par2;
    // The first run repairs the file, but the cut-off unpack makes post-processing fail, and the
    // job ends in Error.
    EXPECT_EQ(run(job, std::move(made)), TJobState::Error);
    ASSERT_TRUE(job->postProcessResult().has_value());
    EXPECT_EQ(job->postProcessResult()->line(), "failed: data.rar: not every member was unpacked (stopped)");
    EXPECT_EQ(job->volumesFetched(), 1);
    const std::string folder = out.file(nzbName);
    EXPECT_EQ(readFile(folder + "/data.rar"), content) << "repaired";
    // Deleting every NZB file shows that the restarted job takes its password from its own record.
    for (const std::string& n : listDir(data.path()))
        if (n.size() > 4 && n.substr(n.size() - 4) == ".nzb") removeFile(data.file(n));

    // Read back from the queue file, as a new start of the program does.
    const std::string path = data.file("jobs.dat");
    writeJobFile(path, {job});
    std::vector<std::unique_ptr<TBaseJob>> jobs;
    TJobContext context;
    context.home = &home;
    context.settings = &settings;
    context.servers = pool.get();
    context.headerManager = &manager;
    context.extractQueue = extractQueue.get();
    ASSERT_TRUE(readJobFile(path, registry, context, jobs).complete());
    ASSERT_EQ(jobs.size(), 1u);
    auto* back = dynamic_cast<TJob_DownloadArticles*>(jobs[0].get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->password(), "open sesame");
    back->setState(TJobState::Deactivated);  // as a stop leaves it
    const std::string marker = data.file("par2-ran");
    const std::string noRepair = data.file("no-par2");
    // This par2 only leaves a marker and fails. If the restart ran a verify or a repair, the
    // marker would exist.
    writeFile(noRepair, "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n");
    ::chmod(noRepair.c_str(), 0700);
    back->par2Program = noRepair;
    const int64_t asked = articleCommands();
    ended.clear();
    // The restart fetches nothing, accepts the earlier check because the files are unchanged, and
    // only unpacks again, this time with success. Both unpacks used the NZB's password.
    EXPECT_EQ(run(back, std::move(jobs[0])), TJobState::Finished);
    ASSERT_TRUE(back->postProcessResult().has_value());
    EXPECT_EQ(back->postProcessResult()->line(), "repaired (1 block), unpacked");
    EXPECT_FALSE(fileExists(marker)) << "no second repair";
    EXPECT_EQ(articleCommands(), asked) << "nothing fetched again";
    EXPECT_EQ(unpacks, (std::vector<std::string>{"data.rar with open sesame", "data.rar with open sesame"}));
    const std::vector<std::string>& m = back->messages;
    EXPECT_NE(std::find(m.begin(), m.end(), "set.par2: whole when checked before, unchanged since"), m.end());
}

// A RAR set starts unpacking once its first volume is whole and waits for
// each later one as it comes. When every set then checks whole, that unpack
// is the set's; a volume that came broken stops it, and the set is unpacked
// again after its repair.
TEST_F(DownloadJobTest, ARarSetUnpacksWhileItsLaterVolumesStillDownload) {
    const std::string par2 = qor::test::programOnPath("par2");
    if (par2.empty()) GTEST_SKIP() << "the par2 program is not installed";
    TempDir src;
    std::vector<std::pair<std::string, std::string>> volumes;
    for (int v = 1; v <= 3; ++v)
        volumes.emplace_back("data.part" + std::to_string(v) + ".rar", postset::seededBytes(30 + v, 0, 2 * kPiece));
    // Three RAR volumes of two blocks each, with par2 files over them.
    const std::vector<postset::PostFile> files = withPar2Set(par2, src, volumes);
    ASSERT_FALSE(files.empty());

    struct Call {
        std::string archive;
        bool whileDownloading;           // given a wait for the volumes to come
        std::vector<std::string> waits;  // volume: what the wait said
    };
    std::vector<Call> calls;
    std::atomic<int> waiting{0};
    // Asks for the volumes after the first one in turn, as the library does.
    const qor::test::ScopedRarUnpacker unpacker([&](const std::string& archive, const std::string& dest,
                                                const std::string&, const TVolumeWait& waitForVolume) {
        // Records whether a wait function was given, and for volumes 2 and 3 what the wait found,
        // or a plain existence check when there is no wait. It stops at the first volume that did
        // not come. waiting counts the volumes asked for, and the stop case polls it.
        Call c{extractFileName(archive), static_cast<bool>(waitForVolume), {}};
        TUnpackOutcome u;
        u.ok = true;
        for (int v = 2; v <= 3 && u.ok; ++v) {
            const std::string volume = dest + "/data.part" + std::to_string(v) + ".rar";
            ++waiting;
            const bool there = waitForVolume ? waitForVolume(volume) : fileExists(volume);
            c.waits.push_back(extractFileName(volume) + (there ? " came" : " did not come"));
            u.ok = there;
        }
        u.files = u.ok ? 1 : 0;
        calls.push_back(c);
        return u;
    });

    struct Case {
        const char* what;
        int lostPartOfVolume2;  // 0: none
        std::vector<std::vector<std::string>> waits;  // per call of the unpacker, the first one while downloading
        const char* line;
    } cases[] = {
        {"intact: the early unpack is the set's", 0, {{"data.part2.rar came", "data.part3.rar came"}}, "unpacked"},
        {"the second volume broken: unpacked again after the repair",
         2,
         {{"data.part2.rar did not come"}, {"data.part2.rar came", "data.part3.rar came"}},
         "repaired (1 block), unpacked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        ended.clear();
        // Each case posts the set again. Part lostPartOfVolume2 of volume 2 goes nowhere, and 0
        // matches no part.
        post(files, [&](const std::string& name, int part) {
            return name == "data.part2.rar" && part == c.lostPartOfVolume2 ? std::vector<int>{} : std::vector<int>{0};
        });
        auto made = makeJob();
        TJob_DownloadArticles* job = made.get();
        job->par2Program = par2;
        // When intact, the one unpack started during the download is kept as the set's. With
        // volume 2 broken, the early unpack's wait says the volume did not come; after the repair,
        // one more unpack, given no wait, reads every volume.
        EXPECT_EQ(run(job, std::move(made)), TJobState::Finished);
        ASSERT_TRUE(job->postProcessResult().has_value());
        EXPECT_EQ(job->postProcessResult()->line(), c.line);
        ASSERT_EQ(calls.size(), c.waits.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].archive, "data.part1.rar");
            EXPECT_EQ(calls[i].whileDownloading, i == 0) << "call " << i;
            EXPECT_EQ(calls[i].waits, c.waits[i]) << "call " << i;
        }
    }

    // A stop while the unpack waits for a volume ends it with the job.
    calls.clear();
    waiting = 0;
    post(files);
    auto made = makeJob();
    TJob_DownloadArticles* job = made.get();
    // Once data.part1.rar has been extracted, the extract queue is paused, so no later volume
    // arrives and the unpack stays waiting for volume 2.
    job->onFileState = [&](TJob_DownloadArticles& j, int32_t, TDownloadFileState) {
        for (const TExtractedFile& f : j.extractedFiles())
            if (extractFileName(f.path) == "data.part1.rar") extractQueue->setActive(false);  // nothing more comes
    };
    std::unique_ptr<TBaseJob> owned = std::move(made);
    ASSERT_TRUE(queue->addJob(owned, true, true));
    // waiting > 0 means the unpacker is inside the wait. cancel has to end that wait, so exactly
    // one call returns and is recorded.
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return waiting > 0; }));
    job->cancel();
    EXPECT_EQ(job->state(), TJobState::Canceled);
    ASSERT_EQ(calls.size(), 1u) << "the unpack ended with the stop";
    EXPECT_TRUE(calls[0].whileDownloading);
    // Extraction is switched back on for TearDown, which waits until the extract queue is empty.
    extractQueue->setActive(true);
}
