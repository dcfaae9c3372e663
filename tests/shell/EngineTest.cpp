// The engine owner: start-up in order, the global commands, the status
// counters, shutdown in the middle of a download (nothing lost, the next
// run resumes) and the clean-up at exit with its guards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cache/ArticleCache.h"
#include "common/Dispatcher.h"
#include "common/FileTools.h"
#include "demoset/PostSet.h"
#include "download/Job_DownloadArticles.h"
#include "headers/NZB.h"
#include "jobs/JobQueueFile.h"
#include "jobs/Job_PostMessage.h"
#include "newsd/NewsServer.h"
#include "shell/Engine.h"
#include "shell/EngineFixture.h"
#include "support/KeptParts.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::newsd::NewsServer;
using qor::test::listDir;
using qor::test::pumpUntil;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Bytes per article in the download test; each file is three of these.
constexpr int64_t kPiece = 3000;

// A job that runs until it is told to end.
class THoldJob : public TBaseJob {
public:
    // The server is stored in the job's first info field, which serverName returns.
    explicit THoldJob(std::string server) : TBaseJob(TJobKind::Other, std::move(server), "", "hold") {}
    std::string serverName() const override { return info1; }

protected:
    // The job goes straight to Running and never ends by itself, so it counts as running until it
    // is cancelled.
    void startWork() override { setState(TJobState::Running); }
};

class EngineTest : public qor::test::EngineFixture {};

// With articles decoded as they arrive, and with every article kept.
class EngineModes : public EngineTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Both, EngineModes, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "OnArrival" : "ArticlesKept";
});

}  // namespace

TEST_F(EngineTest, AFirstStartCreatesTheSettingsAndServerFiles) {
    auto e = engine(TEngineOptions{true, true, false});
    // Before start, the servers file is reported as missing.
    EXPECT_EQ(e->serversLoad().status, LoadStatus::Missing);
    e->start();
    // start writes both files when they are missing.
    EXPECT_TRUE(fileExists(home.optionsFile()));
    EXPECT_TRUE(fileExists(home.serversFile()));
    // A damaged file is never written over, whatever the option says.
    e.reset();
    // A servers file that cannot be parsed is reported as Unreadable, and it comes through start
    // and shutdown unchanged byte for byte.
    writeFile(home.serversFile(), "[bad\r\nnot a line\r\n");
    e = engine(TEngineOptions{true, true, false});
    EXPECT_EQ(e->serversLoad().status, LoadStatus::Unreadable);
    e->start();
    e->shutdown();
    EXPECT_EQ(readFile(home.serversFile()), "[bad\r\nnot a line\r\n");
}

TEST_F(EngineTest, StartUpStopsEveryJobAndRemovesThoseOfVanishedServers) {
    defineServer("news1");
    // Stored jobs the program knows: post jobs bound to a server.
    auto e = engine();
    e->start(false);
    // Two post jobs for news1 and one for gone, a server that was never defined.
    for (const char* server : {"news1", "news1", "gone"}) {
        auto job = std::make_unique<TJob_PostMessage>(&e->pool(), server, "alt.test", "subject", "");
        job->setServerName(server);
        std::unique_ptr<TBaseJob> base = std::move(job);
        ASSERT_TRUE(e->jobQueue().addJob(base, true, false));
    }
    // Left behind by a run that ended while a job ran.
    e->jobQueue().item(0).setState(TJobState::Running);
    e->jobQueue().flush();
    e.reset();

    e = engine();
    // On the next start the job of gone is dropped. The other two come back Deactivated, the one
    // stored as Running included.
    const TEngineStartReport r = e->start();
    EXPECT_TRUE(r.queuesWhole);
    EXPECT_EQ(r.removedJobs, 1u) << "the job of the server that is gone";
    ASSERT_EQ(e->jobQueue().count(), 2u);
    for (size_t i = 0; i < e->jobQueue().count(); ++i)
        EXPECT_EQ(e->jobQueue().item(i).state(), TJobState::Deactivated) << "nothing runs by itself after a restart";
    EXPECT_TRUE(e->jobQueue().active());
    EXPECT_TRUE(e->pool().active());
    EXPECT_TRUE(e->extractQueue().active());
    EXPECT_TRUE(e->pool().findServer("news1"));

    // With servers.dat damaged every job would look orphaned: none goes.
    e->shutdown();
    e.reset();
    // One line more makes servers.dat unreadable, and start then removes no job.
    writeFile(home.serversFile(), readFile(home.serversFile()) + "garbage line\r\n");
    e = engine();
    EXPECT_EQ(e->start().removedJobs, 0u);
    EXPECT_EQ(e->jobQueue().count(), 2u);
}

TEST_F(EngineTest, GlobalCommandsAndStatusCounters) {
    defineServer("news1");
    auto e = engine(TEngineOptions{false, false, false});
    std::vector<TEngineStatus> seen;
    e->onStatusChanged = [&](const TEngineStatus& s) { seen.push_back(s); };
    e->start();
    auto job = std::make_unique<THoldJob>("news1");
    TBaseJob* raw = job.get();
    std::unique_ptr<TBaseJob> base = std::move(job);
    // The hold job starts at once when it is added and reports Running.
    ASSERT_TRUE(e->jobQueue().addJob(base, true, true));
    EXPECT_EQ(raw->state(), TJobState::Running);
    ASSERT_FALSE(seen.empty());
    // The status callback has already seen the running count.
    EXPECT_EQ(seen.back().runningJobs, 1);
    EXPECT_EQ(e->status().runningJobs, 1);

    // suspendAll stops both the queue and the pool, and the status callback reports the
    // suspension.
    e->suspendAll();
    EXPECT_TRUE(e->suspended());
    EXPECT_FALSE(e->jobQueue().active());
    EXPECT_FALSE(e->pool().active());
    EXPECT_TRUE(e->pool().suspended());
    EXPECT_TRUE(seen.back().suspended);
    e->toggleSuspend();
    EXPECT_FALSE(e->suspended());
    EXPECT_TRUE(e->jobQueue().active());
    EXPECT_TRUE(e->pool().active());
    EXPECT_FALSE(e->pool().suspended());

    // Cancelling leaves the engine suspended, with the queue inactive and the pool active.
    // resumeAll ends that state.
    e->cancelAllRunningJobs();
    EXPECT_EQ(raw->state(), TJobState::Canceled);
    EXPECT_FALSE(e->jobQueue().active()) << "the queue waits for the user";
    EXPECT_TRUE(e->pool().active());
    EXPECT_TRUE(e->suspended());
    EXPECT_EQ(e->status().runningJobs, 0);
    e->resumeAll();
    EXPECT_FALSE(e->suspended());
}

TEST_P(EngineModes, ShutdownInTheMiddleOfADownloadLosesNothingAndTheNextRunResumes) {
    defineServer("news1");
    std::vector<postset::PostFile> files;
    // Four files of three articles each, posted to newsd and listed in an NZB file.
    for (int i = 0; i < 4; ++i) {
        postset::PostFile f;
        f.name = "s" + std::to_string(i) + ".bin";
        f.size = 3 * kPiece;
        f.seed = 40 + static_cast<uint64_t>(i);
        files.push_back(f);
    }
    postset::PostOptions o;
    o.articleBytes = kPiece;
    o.idTag = "eng";
    const auto entries =
        postset::postFiles(files, o, [&](const postset::Article& a) { news.addArticle("alt.binaries.test", a.text); });
    writeFile(data.file("set.nzb"), postset::nzbText(entries, o));

    auto e = engine();
    e->settings().attDestPath = out.path();
    e->settings().maxConnectionsPerArticleJob = 1;
    e->settings().decodeOnArrival = GetParam();
    e->start();
    TNZBList nzbList;
    const TNZBImportResult imported = importNZBFile(data.file("set.nzb"), nzbList, e->headerManager());
    nzbList.saveToFile(home.nzbListFile());
    TNZBHeaders* db = e->headerManager().openNZB(imported.name, true);
    auto list = nzbDownloadList(*db);
    e->headerManager().release(db);
    auto owned = TJob_DownloadArticles::create(*list, e->settings(), home, &e->pool(), &e->headerManager(),
                                               &e->extractQueue(), "news1", TSourceKind::Nzb, imported.name, {}, {});
    TJob_DownloadArticles* job = owned.get();
    // The password must survive the shutdown and come back with the stored job.
    job->setPassword("kept");
    // Held once the first file is written, so that more parts wait in the
    // cache or in their working output when the program ends.
    bool written = false;
    job->onFileState = [&](TJob_DownloadArticles&, int32_t, TDownloadFileState st) {
        if (st == TDownloadFileState::Extracted && !written) {
            written = true;
            e->extractQueue().setActive(false);
        }
    };
    std::unique_ptr<TBaseJob> base = std::move(owned);
    ASSERT_TRUE(e->jobQueue().addJob(base, true, true));
    // Waits for the first extraction and at least 8 of the 12 ARTICLE commands, then shuts down in
    // the middle of the download.
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return written && news.commandCount("ARTICLE") >= 8; }));
    e->shutdown();
    e.reset();

    // Ids of the parts kept in the cache or in the jobs folder. The next run must fetch none of
    // them.
    const std::set<std::string> cached = qor::test::keptPartIds(home.cacheFolder(), home.jobsFolder());
    EXPECT_FALSE(cached.empty());
    std::vector<std::unique_ptr<TBaseJob>> stored;
    TJobRegistry registry;
    TJob_DownloadArticles::registerKind(registry);
    TJobContext context;
    context.home = &home;
    // Reads the jobs file directly, with only the download kind registered, to see what was
    // stored.
    ASSERT_TRUE(readJobFile(home.jobsFile(), registry, context, stored).complete());
    ASSERT_EQ(stored.size(), 1u) << "the job is kept for the next run";
    // A Canceled state is accepted; any other end state is not.
    EXPECT_FALSE(isEndState(stored[0]->state()) && stored[0]->state() != TJobState::Canceled);
    const size_t logged = news.commandLog().size();

    e = engine();
    e->settings().decodeOnArrival = GetParam();
    e->start();
    ASSERT_EQ(e->jobQueue().count(), 1u);
    auto* again = dynamic_cast<TJob_DownloadArticles*>(&e->jobQueue().item(0));
    ASSERT_TRUE(again);
    // A clean-up between the runs keeps every working file of the job, post-processing's too.
    const std::string stateFile = home.jobsFolder() + "/" + again->workingFiles().stateFileName();
    ASSERT_TRUE(fileExists(stateFile));
    // cleanUp(true) really removes entries. cleanUp(false), used in a later test, only reports.
    const TCleanUpReport cleaned = e->cleanUp(true);
    EXPECT_TRUE(cleaned.allowed);
    EXPECT_TRUE(fileExists(stateFile));
    EXPECT_EQ(again->password(), "kept");
    bool finished = false;
    e->onJobStatusChanged = [&](TBaseJob& j) { finished = finished || (&j == again && isEndState(j.state())); };
    e->jobQueue().activateJob(0);
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return finished && idle(*e); }));
    EXPECT_EQ(again->state(), TJobState::Finished);
    const std::vector<std::string> log = news.commandLog();
    for (size_t i = logged; i < log.size(); ++i) {
        if (log[i].rfind("ARTICLE <", 0) != 0) continue;
        // Strips ARTICLE < and the closing bracket; for example ARTICLE <a@b> gives a@b.
        const std::string id = log[i].substr(9, log[i].size() - 10);
        EXPECT_EQ(cached.count(id), 0u) << "fetched again: " << id;
    }
    for (const auto& f : files)
        EXPECT_EQ(readFile(out.file(imported.name + "/" + f.name)), f.read(0, f.length())) << f.name;
    e->shutdown();
}

TEST_F(EngineTest, CleanUpRemovesWhatNothingNeedsAndNothingElse) {
    defineServer("news1");
    // A folder outside the data folder, reached only through links. Its content must survive the
    // clean-up.
    const std::string outside = out.file("outside");
    ensureDir(outside);
    writeFile(outside + "/keep.txt", "mine");
    // The data folder as a few runs left it.
    const struct {
        std::string path;  // under the data folder; a trailing "/" makes a folder
        bool goes;
    } entries[] = {
        {"Jobs/ARTorphan.tmp", true},
        {"Jobs/.hidden", false},
        {"Cache/12/stale.nws", true},
        {"Cache/12/half.nws.tmp-Abc123", true},
        {"Servers/news1/Newsgroups/alt.x/FID.DAT", false},
        {"Servers/gone/Newsgroups/alt.x/FID.DAT", true},
        {"NZB/listed/FID.DAT", false},
        {"NZB/unlisted/FID.DAT", true},
        {"NZB/empty/", true},
        {"Servers/gone2/Downloads/file.bin", false},  // the download folder lies in it
        // Hostile names are names like any other: nothing reads them as options or paths.
        {"Jobs/-rf", true},
        {"Jobs/ART\nline.tmp", true},
        {"Servers/..gone/x", true},
        {"Servers/na me\n/x", true},
        {"NZB/-unlisted/FID.DAT", true},
    };
    // A trailing slash makes an empty folder; any other path makes a file with its parent folders.
    for (const auto& x : entries) {
        const std::string p = home.path() + "/" + x.path;
        if (x.path.back() == '/')
            ensureDir(p);
        else {
            ensureDir(extractFileDir(p));
            writeFile(p, "x");
        }
    }
    // Only listed appears in the NZB list, so the unlisted folder and the empty folder count as
    // left over.
    writeFile(home.nzbListFile(), "[listed]\r\nFile=/nzb/listed.nzb\r\nSize=1\r\n");
    // Links: a server folder and the jobs folder's file leading outside.
    ASSERT_EQ(::symlink(outside.c_str(), (home.serversFolder() + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (home.jobsFolder() + "/ARTlink.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (home.nzbFolder() + "/linked").c_str()), 0);
    ensureDir(home.cacheFolder());
    ASSERT_EQ(::symlink(outside.c_str(), (home.cacheFolder() + "/34").c_str()), 0);

    auto e = engine();
    // The download destination lies under the folder of a server that no longer exists, so that
    // folder's content must stay.
    e->settings().attDestPath = home.serversFolder() + "/gone2/Downloads";
    e->start(false);
    // cleanUp(false) reports without removing anything.
    const TCleanUpReport dry = e->cleanUp(false);
    EXPECT_TRUE(dry.allowed);
    for (const auto& x : entries) EXPECT_TRUE(fileExists(home.path() + "/" + x.path)) << "dry run: " << x.path;
    const TCleanUpReport r = e->cleanUp(true);
    EXPECT_TRUE(r.failed.empty());
    // Each entry exists afterwards exactly when it is not marked to go.
    for (const auto& x : entries) EXPECT_EQ(fileExists(home.path() + "/" + x.path), !x.goes) << x.path;
    EXPECT_EQ(readFile(outside + "/keep.txt"), "mine");
    struct stat st {};
    EXPECT_EQ(::lstat((home.serversFolder() + "/linked").c_str(), &st), 0) << "a link is not followed nor removed";
    EXPECT_EQ(::lstat((home.jobsFolder() + "/ARTlink.tmp").c_str(), &st), 0);
    EXPECT_EQ(::lstat((home.nzbFolder() + "/linked").c_str(), &st), 0);
    EXPECT_EQ(listDir(outside), std::vector<std::string>{"keep.txt"});
    e->shutdown();
}

TEST_F(EngineTest, CleanUpTouchesNothingWhenAFileOfTheDataFolderWasNotReadWhole) {
    defineServer("news1");
    // Entries that a full clean-up removes, as the previous test shows.
    const std::vector<std::string> kept = {"Jobs/ARTorphan.tmp", "Servers/gone/x.dat", "NZB/unlisted/FID.DAT"};
    for (const std::string& k : kept) {
        ensureDir(extractFileDir(home.path() + "/" + k));
        writeFile(home.path() + "/" + k, "x");
    }
    const struct {
        const char* what;
        std::string file, text;
    } damages[] = {
        {"servers.dat", home.serversFile(), "[news1]\r\nHost=h\r\ngarbage\r\n"},
        {"jobs.dat", home.jobsFile(), std::string("\x02\x00\x00\x00\x07", 5)},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        // The current content is saved, so that each case starts from the same state.
        const std::string before = fileExists(d.file) ? readFile(d.file) : "";
        writeFile(d.file, d.text);
        auto e = engine();
        e->start(false);
        const TCleanUpReport r = e->cleanUp(true);
        // The clean-up is not allowed, and every entry is kept.
        EXPECT_FALSE(r.allowed);
        for (const std::string& k : kept) EXPECT_TRUE(fileExists(home.path() + "/" + k)) << k;
        e->shutdown();
        e.reset();
        if (before.empty())
            removeFile(d.file);
        else
            writeFile(d.file, before);
        // Any .bad copy of the damaged file is removed too, so the next case starts clean.
        removeFile(d.file + ".bad");
    }
}

TEST_F(EngineTest, AnEditedServerListIsSavedPushedIntoThePoolAndTakesTheJobsOfDeletedServersAlong) {
    defineServer("news1");
    defineServer("news2");
    auto e = engine();
    e->start(false);
    // news2 gets two jobs, and both go with it.
    for (const char* server : {"news1", "news2", "news2"}) {
        auto job = std::make_unique<TJob_PostMessage>(&e->pool(), server, "alt.test", "subject", "");
        job->setServerName(server);
        std::unique_ptr<TBaseJob> base = std::move(job);
        ASSERT_TRUE(e->jobQueue().addJob(base, true, false));
    }

    TServerDefs edited;
    edited.assign(e->serverDefs());
    edited.remove("news2");
    edited.item(0).maxConnections = 7;
    edited.add("news3").host = "news3.example.net";
    // replaceServerDefs returns the number of jobs it removed, here the two of news2.
    EXPECT_EQ(e->replaceServerDefs(edited), 2u);
    EXPECT_EQ(e->jobQueue().count(), 1u);
    EXPECT_EQ(e->serverDefs().getNames(), (std::vector<std::string>{"news1", "news3"}));
    ASSERT_TRUE(e->pool().findServer("news3"));
    // The changed connection count reaches the pool's server for news1.
    EXPECT_EQ(e->pool().findServer("news1")->def().maxConnections, 7);
    TServerDefs stored;
    stored.loadFromFile(home.serversFile());
    EXPECT_EQ(stored.getNames(), (std::vector<std::string>{"news1", "news3"}));
    EXPECT_EQ(stored.item(0).maxConnections, 7);

    // A file that cannot be written is reported; the list is in use anyway.
    edited.remove("news3");
    ::unlink(home.serversFile().c_str());
    // servers.dat is replaced by a folder that is not empty, so saving the list fails.
    ASSERT_EQ(::mkdir(home.serversFile().c_str(), 0700), 0);
    writeFile(home.serversFile() + "/in the way", "x");
    // The save failure throws, yet the edited list is already in use.
    EXPECT_THROW(e->replaceServerDefs(edited), std::exception);
    EXPECT_EQ(e->serverDefs().getNames(), std::vector<std::string>{"news1"});
}
