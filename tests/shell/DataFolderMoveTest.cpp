// Moving the data folder: the targets that are refused, the copy with its
// take-back on a failure halfway (the old folder stays whole and in use),
// and the engine switched over in the middle of a download, which then
// finishes from the moved cache without fetching its articles again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Dispatcher.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "demoset/PostSet.h"
#include "download/Job_DownloadArticles.h"
#include "headers/NZB.h"
#include "jobs/Job_PostMessage.h"
#include "newsd/NewsServer.h"
#include "shell/DataFolderMove.h"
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

// A data folder with a bit of everything the program keeps.
void fillDataFolder(const std::string& home) {
    // The server, cache and jobs folders are nested, so the copy has to walk down several levels.
    ensureDir(home + "/Servers/news1/Newsgroups/alt.test");
    ensureDir(home + "/Cache/07");
    ensureDir(home + "/Jobs");
    writeFile(home + "/options.dat", "[Options]\r\nMaxRunningArticleJobs=4\r\n");
    writeFile(home + "/servers.dat", "[news1]\r\nHost=example\r\n");
    ::chmod((home + "/servers.dat").c_str(), 0600);
    writeFile(home + "/links.dat", "Search\thttps://example.org/\r\n");
    // A large cache article whose full content is compared after the copy.
    writeFile(home + "/Cache/07/abc@x.nws", std::string(300000, 'a'));
    writeFile(home + "/Servers/news1/Newsgroups/alt.test/FID.DAT", "fid");
    writeFile(home + "/Servers/news1/Favourites.dat", "fav");
    ::symlink("/nowhere", (home + "/Jobs/link").c_str());
    // Not the program's: stays where it is.
    writeFile(home + "/notes.txt", "mine");
}

// lstat does not follow the link, so this returns true for a dangling link too.
bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

TEST(DataFolderMove, RefusedTargets) {
    TempDir d;
    const std::string home = d.file("home");
    fillDataFolder(home);
    ensureDir(d.file("busy"));
    // A file named Cache in the target clashes with an entry of the data folder, so this target is
    // refused.
    writeFile(d.file("busy/Cache"), "");
    ensureDir(d.file("other"));
    ::symlink(home.c_str(), d.file("alias").c_str());
    struct Case {
        std::string target, problem;
    } cases[] = {
        {"", "The new folder must be a full path: "},
        {"relative/home", "The new folder must be a full path: relative/home"},
        {"/", "The root folder cannot be the Qor folder"},
        {home, "This is the current Qor folder: " + home},
        {home + "/", "This is the current Qor folder: " + home + "/"},
        {d.file("alias"), "This is the current Qor folder: " + d.file("alias")},
        {home + "/Sub", "The new folder lies inside the current Qor folder: " + home + "/Sub"},
        {d.file("alias/deeper/Sub"), "The new folder lies inside the current Qor folder: " + d.file("alias/deeper/Sub")},
        {d.file("busy"), "Destination already exists: " + d.file("busy/Cache")},
        {d.file("other"), ""},
        {d.file("home2"), ""},
        {d.file("new/deeper/home"), ""},
    };
    // An empty problem means the target is accepted. The accepted targets are an existing empty
    // folder, a new sibling, and a path several missing levels deep.
    for (const Case& c : cases) EXPECT_EQ(dataFolderMoveProblem(home, c.target), c.problem) << c.target;
    // A refused target changes nothing.
    EXPECT_THROW(copyDataFolder(home, d.file("busy")), EQorError);
    EXPECT_EQ(listDir(d.file("busy")), std::vector<std::string>{"Cache"});
}

TEST(DataFolderMove, CopiesEveryEntryThenTheOldOnesGo) {
    TempDir d;
    const std::string home = d.file("home"), target = d.file("new/place");
    fillDataFolder(home);
    std::vector<std::string> seen;
    // The callback receives the path of each entry relative to the data folder, in the order the
    // entries are copied.
    copyDataFolder(home, target, [&](const std::string& e) { seen.push_back(e); });
    // notes.txt is not one of the program's entries, so it is not copied.
    EXPECT_EQ(listDir(target), (std::vector<std::string>{"Cache", "Jobs", "Servers", "links.dat", "options.dat",
                                                         "servers.dat"}));
    EXPECT_EQ(readFile(target + "/Cache/07/abc@x.nws"), std::string(300000, 'a'));
    EXPECT_EQ(readFile(target + "/Servers/news1/Newsgroups/alt.test/FID.DAT"), "fid");
    EXPECT_EQ(readFile(target + "/Servers/news1/Favourites.dat"), "fav");
    EXPECT_TRUE(isLink(target + "/Jobs/link")) << "a link is copied as a link, never followed";
    struct stat st {};
    ASSERT_EQ(::stat((target + "/servers.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the passwords stay private";
    // Jobs is the first entry reported, before the servers and the cache.
    EXPECT_EQ(seen.front(), "Jobs");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Cache/07/abc@x.nws"), seen.end());
    // The original is untouched until the caller switched over.
    EXPECT_EQ(readFile(home + "/options.dat"), "[Options]\r\nMaxRunningArticleJobs=4\r\n");

    // An empty returned list means that every entry of the program was removed.
    EXPECT_TRUE(removeDataFolderEntries(home).empty());
    EXPECT_EQ(listDir(home), std::vector<std::string>{"notes.txt"}) << "what is not the program's stays";
    ::unlink((home + "/notes.txt").c_str());
    // Once notes.txt is gone the folder is empty, and a second call removes the folder itself.
    EXPECT_TRUE(removeDataFolderEntries(home).empty());
    EXPECT_FALSE(fileExists(home)) << "an empty old folder goes";
}

TEST(DataFolderMove, AFailureHalfwayTakesBackTheCopy) {
    TempDir d;
    const std::string home = d.file("home");
    fillDataFolder(home);
    // The failure comes in the middle of the cache, after the jobs and the
    // servers were copied; the target's parents were made by the copy.
    const std::string target = d.file("made/for/it");
    try {
        copyDataFolder(home, target, [](const std::string& e) {
            // The callback throws when the copy reaches the large cache article, as a full disk
            // would, after jobs and servers were already copied.
            if (e == "Cache/07/abc@x.nws") throw EFileError("Cannot write", e, ENOSPC);
        });
        FAIL() << "the copy should fail";
    } catch (const EQorError& e) {
        // The error names the entry where the copy stopped.
        EXPECT_NE(std::string(e.what()).find("abc@x.nws"), std::string::npos) << e.what();
    }
    // The copy created made, made/for and made/for/it, so all three are removed, not just the
    // target.
    EXPECT_FALSE(fileExists(d.file("made"))) << "folders made for the copy go again";
    // The source stays whole, notes.txt included.
    EXPECT_EQ(readFile(home + "/Cache/07/abc@x.nws"), std::string(300000, 'a'));
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"Cache", "Jobs", "Servers", "links.dat", "notes.txt",
                                                       "options.dat", "servers.dat"}));

    // An existing target keeps what it held before.
    ensureDir(d.file("existing"));
    writeFile(d.file("existing/keep.txt"), "k");
    // An abort thrown by the callback comes out as EAbort. The existing folder keeps only its own
    // file, and nothing copied before the abort stays.
    EXPECT_THROW(copyDataFolder(home, d.file("existing"),
                                [](const std::string& e) {
                                    if (e == "Servers/news1/Favourites.dat") throw EAbort();
                                }),
                 EAbort);
    EXPECT_EQ(listDir(d.file("existing")), std::vector<std::string>{"keep.txt"});
}

TEST(DataFolderMove, AnUnreadableFileStopsTheCopy) {
    // Running as root, mode 0 would not stop the read, so the test would have nothing to check.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; the failure above stands in for this one";
    TempDir d;
    const std::string home = d.file("home");
    fillDataFolder(home);
    ::chmod((home + "/Servers/news1/Favourites.dat").c_str(), 0);
    // The read failure stops the copy, and the new folder, which the copy created, is gone again.
    EXPECT_THROW(copyDataFolder(home, d.file("new")), EQorError);
    EXPECT_FALSE(fileExists(d.file("new")));
    ::chmod((home + "/Servers/news1/Favourites.dat").c_str(), 0600);
}

namespace {

// Adds to the engine fixture a helper that drives one move to its end through the manual
// dispatcher.
class EngineMoveFixture : public qor::test::EngineFixture {
protected:
    // Starts the move and runs the main thread's calls until it ended.
    TDataFolderMoveResult moveAndWait(TEngine& e, const std::string& target,
                                      std::vector<TDataFolderMoveProgress>* seen = nullptr) {
        // done is filled by the completion callback, which runs only when pumpUntil passes pending
        // calls to the main thread. movingDataFolder stays true from the call until then.
        std::optional<TDataFolderMoveResult> done;
        e.moveDataFolder(
            target,
            [seen](const TDataFolderMoveProgress& p) {
                if (seen) seen->push_back(p);
            },
            [&](const TDataFolderMoveResult& r) { done = r; });
        EXPECT_TRUE(e.movingDataFolder());
        EXPECT_TRUE(pumpUntil(dispatcher, [&] { return done.has_value(); }));
        EXPECT_FALSE(e.movingDataFolder());
        // If the pump timed out, a default result is returned, so the caller's checks fail instead
        // of reading an empty optional.
        return done.value_or(TDataFolderMoveResult{});
    }
};

// With articles decoded as they arrive, and with every article kept.
class EngineMoveTest : public EngineMoveFixture, public ::testing::WithParamInterface<bool> {};
// Fixture for the move tests that need no parameter.
class EngineMoveThread : public EngineMoveFixture {};

INSTANTIATE_TEST_SUITE_P(Both, EngineMoveTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    // The two runs are named after decodeOnArrival: true gives OnArrival, false gives
    // ArticlesKept.
    return info.param ? "OnArrival" : "ArticlesKept";
});

}  // namespace

TEST_P(EngineMoveTest, AStoppedDownloadFinishesInTheNewFolder) {
    defineServer();
    constexpr int64_t kPiece = 3000;
    std::vector<postset::PostFile> files;
    // Four files of three 3000-byte articles each, 12 articles in all. Each file has its own seed,
    // so the contents differ.
    for (int i = 0; i < 4; ++i) {
        postset::PostFile f;
        f.name = "m" + std::to_string(i) + ".bin";
        f.size = 3 * kPiece;
        f.seed = 70 + static_cast<uint64_t>(i);
        files.push_back(f);
    }
    postset::PostOptions o;
    o.articleBytes = kPiece;
    o.idTag = "mv";
    const auto entries =
        postset::postFiles(files, o, [&](const postset::Article& a) { news.addArticle("alt.binaries.test", a.text); });
    writeFile(data.file("set.nzb"), postset::nzbText(entries, o));

    auto e = engine();
    e->settings().attDestPath = out.path();
    // With one connection the articles arrive one at a time.
    e->settings().maxConnectionsPerArticleJob = 1;
    e->settings().decodeOnArrival = GetParam();
    e->start();
    TNZBList nzbList;
    const TNZBImportResult imported = importNZBFile(data.file("set.nzb"), nzbList, e->headerManager());
    nzbList.saveToFile(home.nzbListFile());
    TNZBHeaders* db = e->headerManager().openNZB(imported.name, true);
    auto list = nzbDownloadList(*db);
    auto owned = TJob_DownloadArticles::create(*list, e->settings(), e->home(), &e->pool(), &e->headerManager(),
                                               &e->extractQueue(), "news1", TSourceKind::Nzb, imported.name, {}, {});
    bool written = false;
    // When the first file is extracted, the extract queue is held. Later articles then stay in the
    // cache or in the job's working files instead of being written out.
    owned->onFileState = [&](TJob_DownloadArticles&, int32_t, TDownloadFileState st) {
        if (st == TDownloadFileState::Extracted && !written) {
            written = true;
            e->extractQueue().setActive(false);
        }
    };
    std::unique_ptr<TBaseJob> base = std::move(owned);
    ASSERT_TRUE(e->jobQueue().addJob(base, true, true));
    // Waits for the first extraction and for at least 8 of the 12 ARTICLE commands, so some parts
    // are kept while the job is unfinished.
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return written && news.commandCount("ARTICLE") >= 8; }));

    const std::string target = data.file("moved/home");
    // Refused while the job runs or a database is open: nothing is copied.
    EXPECT_THROW(e->moveDataFolder(target, {}, {}), EQorError);
    // Cancelling stops the job, and reactivating the extract queue lets pending work drain until
    // the engine is idle.
    e->cancelAllRunningJobs();
    e->extractQueue().setActive(true);
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return idle(*e); }));
    EXPECT_THROW(e->moveDataFolder(target, {}, {}), EQorError) << "the NZB database is open";
    EXPECT_FALSE(fileExists(target));
    // Releasing the database removes the last reason for the refusal.
    e->headerManager().release(db);

    // The ids of articles already kept under the old folder. None of these may be fetched again
    // after the move.
    const std::set<std::string> cached = qor::test::keptPartIds(home.cacheFolder(), home.jobsFolder());
    ASSERT_FALSE(cached.empty());
    // Server commands logged after this point are the ones the resumed job sends.
    const size_t logged = news.commandLog().size();

    const TDataFolderMoveResult moved = moveAndWait(*e, target);
    EXPECT_TRUE(moved.moved) << moved.error;
    EXPECT_TRUE(moved.leftOver.empty());
    EXPECT_EQ(e->home().path(), target);
    // The move removed the old folder entirely, which matches leftOver being empty.
    EXPECT_FALSE(fileExists(home.path())) << "the old folder is gone";
    EXPECT_TRUE(fileExists(target + "/jobs.dat"));
    EXPECT_TRUE(fileExists(target + "/servers.dat"));
    // The one job in the queue now has its home at the target.
    ASSERT_EQ(e->jobQueue().count(), 1u);
    auto* again = dynamic_cast<TJob_DownloadArticles*>(&e->jobQueue().item(0));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->home().path(), target);

    // resumeAll lifts the hold that cancelAllRunningJobs left. The job is then activated and
    // pumped until it reaches an end state.
    e->resumeAll();
    bool finished = false;
    e->onJobStatusChanged = [&](TBaseJob& j) { finished = finished || (&j == again && isEndState(j.state())); };
    e->jobQueue().activateJob(0);
    ASSERT_TRUE(pumpUntil(dispatcher, [&] { return finished && idle(*e); }));
    EXPECT_EQ(again->state(), TJobState::Finished);
    const std::vector<std::string> log = news.commandLog();
    // Each command has the form ARTICLE <id>. substr from 9 to one before the end strips the
    // command and the angle brackets: ARTICLE <a@b> has 13 characters and gives substr(9, 3) =
    // a@b.
    for (size_t i = logged; i < log.size(); ++i) {
        if (log[i].rfind("ARTICLE <", 0) != 0) continue;
        const std::string id = log[i].substr(9, log[i].size() - 10);
        EXPECT_EQ(cached.count(id), 0u) << "fetched again: " << id;
    }
    for (const auto& f : files)
        EXPECT_EQ(readFile(out.file(imported.name + "/" + f.name)), f.read(0, f.length())) << f.name;
    EXPECT_FALSE(fileExists(home.path())) << "nothing is written into the old place";
    e->shutdown();
    // finished.dat appears at shutdown in the new folder.
    EXPECT_TRUE(fileExists(target + "/finished.dat"));
}

TEST_F(EngineMoveThread, TheCopyRunsOnAThreadAndReportsItsBytes) {
    defineServer();
    ensureDir(home.cacheFolder() + "/01");
    // Three cache files of 1500000 bytes each, 4500000 together. This is the lower bound checked
    // for bytesTotal.
    for (int i = 0; i < 3; ++i)
        writeFile(home.cacheFolder() + "/01/a" + std::to_string(i) + ".nws", std::string(1500000, 'x'));
    auto e = engine();
    e->start();
    const std::thread::id mainThread = std::this_thread::get_id();
    std::set<std::thread::id> copiedOn;
    // The hook runs for each entry on the thread that does the copy, so the set collects the
    // threads that copied.
    e->onDataFolderCopyEntry = [&](const std::string&) { copiedOn.insert(std::this_thread::get_id()); };
    std::vector<TDataFolderMoveProgress> seen;
    const std::string target = data.file("elsewhere");
    const TDataFolderMoveResult r = moveAndWait(*e, target, &seen);
    ASSERT_TRUE(r.moved) << r.error;
    // Every entry was copied on one thread, and that thread is not the main one.
    ASSERT_EQ(copiedOn.size(), 1u);
    EXPECT_NE(*copiedOn.begin(), mainThread);
    ASSERT_FALSE(seen.empty());
    const int64_t total = seen.back().bytesTotal;
    EXPECT_GE(total, 4500000);
    // bytesDone never goes down from one report to the next.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
    // The last report says that the engine has switched to the new folder.
    EXPECT_TRUE(seen.back().switched);
    EXPECT_EQ(seen.back().bytesDone, total) << "every byte counted";
    EXPECT_EQ(e->home().path(), target);
    EXPECT_FALSE(fileExists(home.path()));
    EXPECT_EQ(readFile(target + "/Cache/01/a2.nws"), std::string(1500000, 'x'));
}

// A cancel, a failing disk and a change of the queue while the copy runs:
// each leaves the old folder in use and whole, and the copy gone.
TEST_F(EngineMoveThread, AMoveStoppedHalfwayLeavesTheOldFolderInUse) {
    defineServer();
    ensureDir(home.cacheFolder() + "/01");
    writeFile(home.cacheFolder() + "/01/x.nws", "article");
    ensureDir(home.path() + "/Servers/news1");
    writeFile(home.path() + "/Servers/news1/Favourites.dat", "fav");
    auto e = engine();
    e->start();
    struct Case {
        const char* what;
        std::function<void(TEngine&)> atTheCache;  // runs on the main thread, the copy held at "Cache"
        bool cancelled;
        std::string error;
    } cases[] = {
        {"cancel", [](TEngine& en) { en.cancelDataFolderMove(); }, true, ""},
        {"disk full", nullptr, false, "No space left on device"},
        {"a job added meanwhile",
         [](TEngine& en) {
             auto post = std::make_unique<TJob_PostMessage>(&en.pool(), "news1", "alt.test", "subject", "");
             post->setServerName("news1");
             std::unique_ptr<TBaseJob> job = std::move(post);
             ASSERT_TRUE(en.jobQueue().addJob(job, false, false));
         },
         false, "The jobs changed while the Qor folder was copied; it stays where it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = listDir(home.path());
        const std::string target = data.file("to/" + std::string(c.what));
        // The hook holds the copy thread at the Cache entry and spins until the main thread sets
        // phase to 2. If the case has no action, the hook then throws a disk-full error.
        std::atomic<int> phase{0};  // 1: the copy waits at "Cache"; 2: it goes on
        e->onDataFolderCopyEntry = [&](const std::string& entry) {
            if (entry != "Cache") return;
            phase = 1;
            while (phase.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!c.atTheCache) throw EFileError("Cannot write", entry, ENOSPC);
        };
        std::optional<TDataFolderMoveResult> done;
        e->moveDataFolder(target, {}, [&](const TDataFolderMoveResult& r) { done = r; });
        // Favourites is copied before Cache, so by now part of the target exists.
        ASSERT_TRUE(pumpUntil(dispatcher, [&] { return phase.load() == 1; }));
        EXPECT_EQ(readFile(target + "/Servers/news1/Favourites.dat"), "fav") << "the copy is halfway";
        // The action runs while the copy is held, so the engine sees the cancel or the new job
        // before the copy can finish.
        if (c.atTheCache) c.atTheCache(*e);
        phase = 2;
        ASSERT_TRUE(pumpUntil(dispatcher, [&] { return done.has_value(); }));
        EXPECT_FALSE(done->moved);
        EXPECT_EQ(done->cancelled, c.cancelled);
        // An empty expected error matches any message, because find of an empty string returns 0.
        EXPECT_NE(done->error.find(c.error), std::string::npos) << done->error;
        EXPECT_EQ(e->home().path(), home.path());
        EXPECT_FALSE(fileExists(data.file("to"))) << "the copy and the folders made for it are gone";
        EXPECT_EQ(readFile(home.cacheFolder() + "/01/x.nws"), "article");
        // For the case that adds a job, only the cache file is checked. The listing of the old
        // folder is compared for the other two cases.
        if (std::string(c.what) != "a job added meanwhile") {
            EXPECT_EQ(listDir(home.path()), before);
        }
    }
    EXPECT_EQ(e->jobQueue().count(), 1u) << "the job added meanwhile stays";
}

TEST_F(EngineMoveThread, AShutdownDuringTheCopyTakesItBack) {
    defineServer();
    auto e = engine();
    e->start();
    std::atomic<bool> held{false};
    e->onDataFolderCopyEntry = [&](const std::string& entry) {
        if (entry == "servers.dat") held = true;
    };
    bool ended = false;
    const std::string target = data.file("never");
    e->moveDataFolder(target, {}, [&](const TDataFolderMoveResult&) { ended = true; });
    // Shutdown follows right after the move starts. The calls it queued are run, and the
    // completion callback must not be among them.
    e->shutdown();
    dispatcher.runPending();
    EXPECT_FALSE(ended) << "the engine let go of the move";
    // No target is left behind, and the old servers.dat is still in place.
    EXPECT_FALSE(fileExists(target));
    EXPECT_TRUE(fileExists(home.serversFile()));
}
