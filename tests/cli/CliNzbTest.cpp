// qor-cli nzb, download and run: NZB files from import to finished files,
// against newsd in this process (with faults, a second server, a kill in
// the middle) and against INN2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "articles/DownloadList.h"
#include "common/BufferedReadFile.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "demoset/PostSet.h"
#include "newsd/NewsServer.h"
#include "servers/ServerDefs.h"
#include "support/KeptParts.h"
#include "support/TestSupport.h"
#include "transport/NNTPConnection.h"

using namespace qor;
using qor::newsd::Fault;
using qor::newsd::NewsServer;
using qor::test::arrivedPartIds;
using qor::test::cachedArticleIds;
using qor::test::keptPartIds;
using qor::test::listDir;
using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;
using qor::test::writeFile;

// posix_spawn receives this process's environment as it stands.
extern char** environ;

namespace {

// Loads whatever servers.dat already holds, so the second call keeps the first server. ensureDir
// creates the data folder before saving, since the first call comes before anything else has made
// it.
void addServer(const std::string& data, const std::string& name, const std::string& host, int port) {
    TServerDefs defs;
    defs.loadFromFile(data + "/servers.dat");
    TServerDef& d = defs.add(name);
    d.host = host;
    d.port = port;
    d.maxConnections = 4;
    d.isSearchServer = true;
    ensureDir(data);
    defs.saveToFile(data + "/servers.dat");
}

// Describes a file by name, size and seed; its content is whatever f.read returns, which bytesOf
// uses as the expected result of a download.
postset::PostFile seeded(const std::string& name, int64_t size, uint64_t seed) {
    postset::PostFile f;
    f.name = name;
    f.size = size;
    f.seed = seed;
    return f;
}

struct Posted {
    std::vector<postset::PostFile> files;
    std::string nzb;
};

// Posts the files on the servers (where: server indexes per article,
// none for a missing one) and writes their NZB file.
Posted post(const std::string& nzbPath, std::vector<postset::PostFile> files, std::vector<NewsServer*> servers,
            const std::function<std::vector<int>(const std::string&, int)>& where = {}, int64_t piece = 20000) {
    Posted p;
    p.files = std::move(files);
    p.nzb = nzbPath;
    postset::PostOptions o;
    o.articleBytes = piece;
    const auto entries = postset::postFiles(p.files, o, [&](const postset::Article& a) {
        for (int i : where ? where(a.fileName, a.part) : std::vector<int>{0})
            servers[static_cast<size_t>(i)]->addArticle("alt.binaries.test", a.text);
    });
    // The NZB text is written from the entries that postFiles returns, once every article has been
    // posted.
    writeFile(nzbPath, postset::nzbText(entries, o));
    return p;
}

std::string bytesOf(const postset::PostFile& f) { return f.read(0, f.length()); }

// qor-cli in the background, its output into files.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, descriptors 1 and 2 are opened onto the given files, truncating them, so
        // each run's output can be read afterwards.
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> all{QOR_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // data() on a non-const string gives the char* that argv needs; the pointers stay valid
        // while all is alive, which covers the posix_spawn call.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // EXPECT rather than ASSERT, because an ASSERT cannot return from a constructor.
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills and reaps a child that is still running, so a test that stops early leaves no qor-cli
    // behind.
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // Returns the raw status for WIFEXITED and WEXITSTATUS, and sets pid_ to -1 so the destructor
    // does not kill again.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// Polls every 2 ms; false after 60 seconds, which the callers turn into a failed ASSERT.
bool waitFor(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}


class CliNzb : public ::testing::Test {
protected:
    void SetUp() override {
        // Both in-process servers carry the test group; they are entered in servers.dat as "one"
        // and "two", and finished files go to the downloads folder.
        for (NewsServer* s : {&news1, &news2}) {
            s->addGroup("alt.binaries.test");
            s->start();
        }
        addServer(data, "one", "127.0.0.1", news1.port());
        addServer(data, "two", "127.0.0.1", news2.port());
        ASSERT_EQ(runCli({"settings", "set", "AttDestPath", dir.file("downloads")}, data).exitCode, 0);
    }
    TempDir dir;
    // data is built from dir, so dir must be declared before it.
    std::string data = dir.file("data");
    NewsServer news1, news2;
};

// Stops and kills with articles decoded as they arrive, and with every
// article kept in the cache.
class CliNzbModes : public CliNzb, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        CliNzb::SetUp();
        // The parameter switches between decoding articles as they arrive and keeping every
        // article in the cache, and the same tests run in both modes.
        ASSERT_EQ(runCli({"settings", "set", "DecodeOnArrival", GetParam() ? "1" : "0"}, data).exitCode, 0);
    }
    std::string jobs() const { return THomePath(data).jobsFolder(); }
};

INSTANTIATE_TEST_SUITE_P(Both, CliNzbModes, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "OnArrival" : "ArticlesKept";
});

}  // namespace

TEST_F(CliNzb, AddListRunRemove) {
    const Posted p = post(dir.file("My Set [1of1].nzb"), {seeded("a.bin", 50000, 1), seeded("b.bin", 7000, 2)},
                          {&news1, &news2});
    auto r = runCli({"nzb", "add", p.nzb, "--server", "one"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The square brackets of the file name become parentheses in the imported name.
    EXPECT_NE(r.out.find("Imported NZB file \"My Set (1of1)\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Files:                      2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Parts:                      4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Files with parts missing:   0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Download job added for server one"), std::string::npos) << r.out;

    // Adding the same NZB file again is reported; nzb list still shows a single entry.
    r = runCli({"nzb", "add", p.nzb, "--server", "one"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("already imported as \"My Set (1of1)\""), std::string::npos) << r.out;
    r = runCli({"nzb", "list"}, data);
    EXPECT_EQ(splitLines(r.out).size(), 1u) << r.out;
    r = runCli({"jobs"}, data);
    EXPECT_NE(r.out.find("Download articles  Activated"), std::string::npos) << r.out;

    r = runCli({"run"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string folder = dir.file("downloads/My Set (1of1)");
    EXPECT_EQ(readFile(folder + "/a.bin"), bytesOf(p.files[0]));
    EXPECT_EQ(readFile(folder + "/b.bin"), bytesOf(p.files[1]));
    EXPECT_NE(r.out.find("complete 50000 " + folder + "/a.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Finished - 2/2 files complete"), std::string::npos) << r.err;
    // A second run with nothing queued still exits with code 0.
    EXPECT_EQ(runCli({"run"}, data).exitCode, 0) << "nothing left to run";

    EXPECT_EQ(runCli({"nzb", "remove", "nothing"}, data).exitCode, 1);
    // The name is looked up without regard to case; --delete-folder also removes the downloaded
    // files.
    r = runCli({"nzb", "remove", "my set (1of1)", "--delete-folder"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fileExists(folder));
    EXPECT_EQ(runCli({"nzb", "list"}, data).out, "");
    EXPECT_FALSE(fileExists(THomePath(data).nzbDbFolder("My Set (1of1)")));

    r = runCli({"nzb", "add", p.nzb, "--server", "one", "--now"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(folder + "/b.bin"), bytesOf(p.files[1])) << "--now: imported again and downloaded at once";

    EXPECT_EQ(runCli({"nzb", "add"}, data).exitCode, 2);
    // With two servers defined the command does not pick one, and the missing --server is a usage
    // error.
    EXPECT_EQ(runCli({"nzb", "add", p.nzb}, data).exitCode, 2) << "two servers: one must be chosen";
    writeFile(dir.file("empty.nzb"), "<nzb/>");
    r = runCli({"nzb", "add", dir.file("empty.nzb"), "--server", "one"}, data);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("lists nothing to download"), std::string::npos) << r.err;
    // The NZB file that lists nothing fails with code 1 and leaves no entry behind.
    EXPECT_EQ(runCli({"nzb", "list"}, data).out.find("empty"), std::string::npos) << "no entry for it";
}

TEST_F(CliNzb, DownloadFindsPartsElsewhereAndSaysWhatIsMissing) {
    // a.bin: part 2 only on the second server; b.bin: part 2 nowhere.
    const Posted p = post(dir.file("set.nzb"), {seeded("a.bin", 60000, 3), seeded("b.bin", 60000, 4)},
                          {&news1, &news2}, [](const std::string& name, int part) {
                              // Every part but part 2 goes to news1; part 2 of a.bin goes only to
                              // news2, and part 2 of b.bin is posted nowhere.
                              if (part != 2) return std::vector<int>{0};
                              return name == "a.bin" ? std::vector<int>{1} : std::vector<int>{};
                          });
    const std::string out = dir.file("out");
    const auto r = runCli({"download", p.nzb, "--server", "one", "-o", out}, data);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(readFile(out + "/a.bin"), bytesOf(p.files[0]));
    EXPECT_NE(r.out.find("complete 60000 " + out + "/a.bin\n"), std::string::npos) << r.out;
    // A file with parts missing is saved under a ".incomplete" name, never under its own.
    EXPECT_NE(r.out.find("incomplete 60000 " + out + "/b.bin.incomplete\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fileExists(out + "/b.bin"));
    EXPECT_NE(r.err.find("   Part 2 missing"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error - 1/2 files complete, 1 incomplete, 1 part from other servers"), std::string::npos)
        << r.err;
    // news2 gets exactly two ARTICLE commands, one for each part news1 lacked.
    EXPECT_EQ(news2.commandCount("ARTICLE"), 2);
}

TEST_F(CliNzb, EveryFileEndsWithItsStateAndOnlyCompleteFilesCountAsDone) {
    // setup.exe: the standard exclude list skips it; notice.rar: its
    // article is a removal notice; a.bin comes through whole.
    const Posted p = post(dir.file("mixed.nzb"), {seeded("a.bin", 30000, 5), seeded("setup.exe", 9000, 6)},
                          {&news1, &news2});
    // This article is posted only to news1, and its body holds no yEnc data.
    news1.addArticle("alt.binaries.test",
                     "Subject: \"notice.rar\" yEnc (1/1)\nMessage-ID: <notice@x>\n\nThis article was removed.\n");
    std::string nzb = readFile(p.nzb);
    // The extra file entry goes just before the closing tag, so the NZB file stays well-formed.
    nzb.insert(nzb.rfind("</nzb>"),
               "<file subject=\"&quot;notice.rar&quot; yEnc (1/1)\"><groups><group>alt.binaries.test</group></groups>"
               "<segments><segment number=\"1\" bytes=\"100\">notice@x</segment></segments></file>\n");
    writeFile(p.nzb, nzb);
    const std::string out = dir.file("out");
    const auto r = runCli({"download", p.nzb, "--server", "one", "-o", out}, data);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("complete 30000 " + out + "/a.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipped 0 - setup.exe (not saved (attachment filter): skipped by the exclude list)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("damaged 0 - \"notice.rar\" yEnc (no file found in its articles)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Error - 1/3 files complete, 1 damaged, 1 skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 3 files was skipped by the attachment filter"), std::string::npos) << r.err;
    // Only the complete file reaches the output folder.
    EXPECT_EQ(listDir(out), std::vector<std::string>{"a.bin"});
}

TEST_F(CliNzb, AFiveGigabyteFileGoesThroughImportRunAndTheStoredList) {
    // Three segments of 1.8 GB (none posted): the sizes must pass every
    // field they are stored in.
    std::string nzb = "<nzb><file subject=\"&quot;big.iso&quot; yEnc (1/3)\"><groups><group>alt.binaries.test</group>"
                      "</groups><segments>";
    for (int i = 1; i <= 3; ++i)
        nzb += "<segment number=\"" + std::to_string(i) + "\" bytes=\"1800000000\">big" + std::to_string(i) +
               "@x</segment>";
    writeFile(dir.file("big.nzb"), nzb + "</segments></file></nzb>");
    auto r = runCli({"nzb", "add", dir.file("big.nzb"), "--server", "one"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 3 times 1800000000 is 5.4e9 bytes, which prints as 5.0 GB.
    EXPECT_NE(r.out.find("  Volume:                     5.0 GB\n"), std::string::npos) << r.out;
    const std::string jobs = THomePath(data).jobsFolder();
    std::string listFile;
    // The stored list is the file in the jobs folder whose name starts with "ART".
    for (const std::string& n : listDir(jobs))
        if (n.rfind("ART", 0) == 0) listFile = jobs + "/" + n;
    ASSERT_FALSE(listFile.empty());
    TDownloadList stored;
    stored.loadFromFile(listFile);
    ASSERT_EQ(stored.count(), 1u);
    // 5.4e9 is beyond 32 bits, in the file's total and in each segment's size alike.
    EXPECT_EQ(stored.item(0).size, 5'400'000'000LL);
    EXPECT_EQ(stored.item(0).parts.item(2).item(0).bytes, 1'800'000'000LL);

    r = runCli({"run"}, data);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("incomplete 0 - \"big.iso\" yEnc (all parts missing)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Error - 0/1 files complete, 1 incomplete"), std::string::npos) << r.err;
    // With none of the segments posted, the run ends with all parts missing; the sizes themselves
    // must not be refused.
    EXPECT_EQ(r.err.find("does not fit"), std::string::npos) << r.err;
}

TEST_F(CliNzb, MessageIdsThatDifferOnlyAfterAQuestionMarkDownloadWhole) {
    // Ids as a common posting tool writes them: "name?1=0:N", "name?2=N:N".
    postset::PostOptions o;
    o.articleBytes = 20000;
    // Every message id starts with the same tag and differs only after the question mark.
    o.idTag = "set?";
    const std::vector<postset::PostFile> files{seeded("q.bin", 90000, 21)};
    const auto entries =
        postset::postFiles(files, o, [&](const postset::Article& a) { news1.addArticle("alt.binaries.test", a.text); });
    writeFile(dir.file("q.nzb"), postset::nzbText(entries, o));
    const std::string out = dir.file("out");
    const auto r = runCli({"download", dir.file("q.nzb"), "--server", "one", "-o", out}, data);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out + "/q.bin"), bytesOf(files[0]));
}

TEST_P(CliNzbModes, AKilledDownloadResumesWithoutFetchingStoredArticlesAgain) {
    std::vector<postset::PostFile> files;
    // Six files of 80000 bytes at 20000 bytes per article make 24 articles, so 12 ARTICLE commands
    // are about half of them.
    for (int i = 0; i < 6; ++i) files.push_back(seeded("k" + std::to_string(i) + ".bin", 80000, 10 + i));
    const Posted p = post(dir.file("kill.nzb"), files, {&news1, &news2});
    // A fault on news1's ARTICLE replies, cleared before the resumed run.
    news1.addFault(Fault::trickle("ARTICLE", 4096, 20, -1));
    const std::string out = dir.file("out");
    {
        Background bg({"--data", data, "download", p.nzb, "--server", "one", "-o", out}, dir.file("o1"),
                      dir.file("e1"));
        // Decoded on arrival, parts are recorded once on disk: some of them, at least, before the kill.
        ASSERT_TRUE(waitFor([&] {
            return news1.commandCount("ARTICLE") >= 12 && (!GetParam() || !arrivedPartIds(jobs()).empty());
        }));
        bg.signal(SIGKILL);
        bg.wait();
    }
    const std::string cache = THomePath(data).cacheFolder();
    // The cache stays empty only when articles are decoded on arrival.
    EXPECT_EQ(cachedArticleIds(cache).empty(), GetParam()) << "clean articles are not stored when decoded on arrival";
    const std::set<std::string> stored = keptPartIds(cache, jobs());
    // Commands logged from this index on belong to the resumed run.
    const size_t logged = news1.commandLog().size();
    EXPECT_FALSE(stored.empty());

    // What a decoder killed in the middle of a file leaves behind.
    writeFile(out + "/.qor-yenc-Ab3dE9", "half a file");
    writeFile(out + "/.qor-yenc-not-ours.txt", "kept");
    news1.clearFaults();
    const auto r = runCli({"run"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& f : files) EXPECT_EQ(readFile(out + "/" + f.name), bytesOf(f)) << f.name;
    // run removes the leftover that fits the decoder's temporary name pattern and keeps the
    // look-alike.
    EXPECT_FALSE(fileExists(out + "/.qor-yenc-Ab3dE9"));
    EXPECT_TRUE(fileExists(out + "/.qor-yenc-not-ours.txt"));
    for (const std::string& name : listDir(out)) {
        if (name != ".qor-yenc-not-ours.txt") {
            EXPECT_NE(name.rfind(".qor-", 0), 0u) << "left behind: " << name;
        }
    }
    const std::vector<std::string> log = news1.commandLog();
    for (size_t i = logged; i < log.size(); ++i) {
        if (log[i].rfind("ARTICLE <", 0) != 0) continue;
        // Strips "ARTICLE <" (9 characters) and the closing ">": for "ARTICLE <a@x>", of size 13,
        // substr(9, 3) gives "a@x".
        const std::string id = log[i].substr(9, log[i].size() - 10);
        EXPECT_EQ(stored.count(id), 0u) << "fetched again: " << id;
    }
}

TEST_P(CliNzbModes, CtrlCStopsCleanlyAndRunGoesOn) {
    std::vector<postset::PostFile> files;
    for (int i = 0; i < 4; ++i) files.push_back(seeded("c" + std::to_string(i) + ".bin", 80000, 30 + i));
    const Posted p = post(dir.file("stop.nzb"), files, {&news1, &news2});
    news1.addFault(Fault::trickle("ARTICLE", 8192, 3, -1));
    const std::string out = dir.file("out");
    {
        Background bg({"--data", data, "download", p.nzb, "--server", "one", "-o", out}, dir.file("o1"),
                      dir.file("e1"));
        ASSERT_TRUE(waitFor([&] { return news1.commandCount("ARTICLE") >= 5; }));
        // SIGINT must end the process normally with code 1, not kill it by the signal, and tell
        // the user how to resume.
        bg.signal(SIGINT);
        const int status = bg.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = readFile(dir.file("e1"));
        EXPECT_NE(err.find("Interrupted: \"qor-cli run\" resumes the download"), std::string::npos) << err;
    }
    auto jobs = runCli({"jobs"}, data);
    // The interrupted job stays queued as Canceled, and the following run finishes it and empties
    // the queue.
    EXPECT_NE(jobs.out.find("Download articles  Canceled"), std::string::npos) << jobs.out;
    news1.clearFaults();
    const auto r = runCli({"run"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& f : files) EXPECT_EQ(readFile(out + "/" + f.name), bytesOf(f)) << f.name;
    jobs = runCli({"jobs"}, data);
    EXPECT_NE(jobs.out.find("Current jobs (jobs.dat):\n  none"), std::string::npos) << jobs.out;
}

// A multi-part yEnc file posted to INN2, downloaded through its NZB file.
TEST(CliNzbInn, DownloadsAPostedMultiPartFile) {
    const std::string addr = qor::test::innAddress();
    const size_t colon = addr.rfind(':');
    // Skips unless the address has a host and a port separated by its last colon.
    if (addr.empty() || colon == std::string::npos)
        GTEST_SKIP() << "INN2 is not running: scripts/services/inn.sh start starts it (./scripts/test.sh does)";
    TempDir dir;
    const std::string data = dir.file("data");
    addServer(data, "inn", addr.substr(0, colon), parseInt32Or(addr.substr(colon + 1), 0));

    postset::PostOptions o;
    o.groups = {"qor.test.binaries"};
    o.articleBytes = 40000;
    // Ids tagged with the process id and the time stay unique across runs against a server that
    // keeps its articles.
    o.date = static_cast<int64_t>(std::time(nullptr));
    o.idTag = "nzb" + std::to_string(::getpid()) + "x" + std::to_string(o.date);
    const std::vector<postset::PostFile> files{seeded("inn.bin", 150000, 99)};
    TNNTPConnection conn;
    conn.host = addr.substr(0, colon);
    conn.port = parseInt32Or(addr.substr(colon + 1), 0);
    conn.timeout = 10000;
    try {
        conn.connect();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "INN2 at " << addr << " does not answer: " << e.what();
    }
    const auto entries = postset::postFiles(files, o, [&](const postset::Article& a) {
        // Each article is written to a file and posted through a buffered reader over that file.
        const std::string path = dir.file("article");
        writeFile(path, a.text);
        TBufferedReadFile in;
        in.open(path, 65536);
        conn.post(in);
    });
    conn.disconnect();
    writeFile(dir.file("inn.nzb"), postset::nzbText(entries, o));
    // 150000 bytes at 40000 per article make four segments.
    ASSERT_EQ(entries[0].segments.size(), 4u);

    const auto r = runCli({"download", dir.file("inn.nzb"), "--server", "inn", "-o", dir.file("out")}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Everything from the first "complete " to the end must be that one line, so nothing follows
    // it.
    EXPECT_EQ(r.out.substr(r.out.find("complete ")), "complete 150000 " + dir.file("out/inn.bin") + "\n");
    EXPECT_EQ(readFile(dir.file("out/inn.bin")), bytesOf(files[0]));
}
