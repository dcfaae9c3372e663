// qor-cli download with post-processing: PAR 2.0 sets made by par2 and RAR
// sets made by rar at test time, posted on newsd in this process, some
// articles left out; what is fetched, repaired, unpacked and said.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <random>
#include <set>

#include "common/FileTools.h"
#include "config/HomePath.h"
#include "demoset/PostSet.h"
#include "newsd/NewsServer.h"
#include "par2/Par2Volumes.h"
#include "servers/ServerDefs.h"
#include "support/TestSupport.h"
#if QOR_HAVE_UNPACKER
#include "support/RarFixture.h"
#endif

using namespace qor;
using qor::newsd::NewsServer;
using qor::test::listDir;
using qor::test::readFile;
using qor::test::runCli;
using qor::test::runProgram;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Used both as par2's block size in makePar2 and as the article size in post; the two must stay
// equal for the counts of lost articles, blocks and recovery volumes that the tests expect.
constexpr int64_t kArticle = 20000;  // a par2 slice per article: one lost article is one block

// Returns n pseudo-random bytes that depend only on n and seed, so a test can write a file,
// download it and compare the result with its own copy; different seeds keep the files of one set
// apart.
std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // Each 32-bit draw of the generator is narrowed to its low byte.
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Substring test used on the CLI's standard output and error text.
bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::set<std::string> volumesIn(const std::string& folder) {
    std::set<std::string> v;
    for (const std::string& n : listDir(folder))
        if (parsePar2VolumeName(n)) v.insert(n);
    return v;
}

// Gives each test a temporary folder, a news server in this process with the group
// alt.binaries.test, and a src folder whose files post() sends; fresh() supplies the data and
// download folders for each download.
class CliPostProcess : public ::testing::Test {
protected:
    // The order matters: the server must be started before fresh(), which writes news.port() into
    // servers.dat. Every test of the fixture is skipped when par2 is missing, even one that makes
    // no set.
    void SetUp() override {
        if (test::programOnPath("par2").empty()) GTEST_SKIP() << "the par2 program is not installed";
        news.addGroup("alt.binaries.test");
        news.start();
        ensureDir(src);
        fresh();
    }

    // A data folder and a download folder of their own for the next download.
    void fresh() {
        // round names the folders data1, out1, data2, and so on, and the message-id tag, so a
        // second download in one test sees none of the first one's output or settings.
        ++round;
        data = dir.file("data" + std::to_string(round));
        out = dir.file("out" + std::to_string(round));
        // One server, named one, pointing at the in-process news server with four connections; the
        // CLI is run with data as its data folder and reads it from servers.dat there.
        TServerDefs defs;
        TServerDef& d = defs.add("one");
        d.host = "127.0.0.1";
        d.port = news.port();
        d.maxConnections = 4;
        // Only data is created here; out is left to the download itself, which is how the test of
        // a download that wrote nothing can see that out never appears.
        ensureDir(data);
        defs.saveToFile(data + "/servers.dat");
    }

    // Makes a PAR 2.0 set "set" of 16 recovery blocks over the named files of src.
    void makePar2(const std::vector<std::string>& names) {
        // par2 c writes set.par2 and volumes named set.volNN+M.par2 into src next to the data
        // files; -s sets the block size to kArticle, -c16 asks for 16 recovery blocks, and the two
        // -q options quieten par2.
        std::vector<std::string> args{test::programOnPath("par2"), "c", "-q", "-q", "-s" + std::to_string(kArticle), "-c16",
                                      src + "/set.par2"};
        // Only the files named are covered; a file written to src afterwards is posted but lies
        // outside the set.
        for (const std::string& n : names) args.push_back(src + "/" + n);
        const auto r = runProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // Posts every file of src (postedAs renames one on the way), leaving out
    // the articles lost says, and writes the NZB file with head inside <nzb>.
    std::string post(const std::function<bool(const std::string&, int)>& lost = {},
                     const std::map<std::string, std::string>& postedAs = {}, const std::string& head = {}) {
        // Every file in src is posted, par2's own files included, so the volumes reach the server
        // and the NZB just like the data files.
        std::vector<postset::PostFile> files;
        for (const std::string& n : listDir(src)) {
            postset::PostFile f;
            // postedAs is keyed by the name in src; files it does not name keep theirs.
            f.name = postedAs.count(n) ? postedAs.at(n) : n;
            f.path = src + "/" + n;
            files.push_back(f);
        }
        postset::PostOptions o;
        o.articleBytes = kArticle;
        // The server keeps the articles of every earlier round in the same test, so a distinct tag
        // per round keeps message-ids from clashing.
        o.idTag = "set" + std::to_string(round);  // each posting its own message-ids
        // An article that lost picks is only kept off the server: postFiles still returns its
        // entry, so the NZB lists it and the download finds it missing. Parts count from 1, as the
        // cases use them.
        const auto entries = postset::postFiles(files, o, [&](const postset::Article& a) {
            if (!lost || !lost(a.fileName, a.part)) news.addArticle("alt.binaries.test", a.text);
        });
        std::string nzb = postset::nzbText(entries, o);
        // Inserts the head element right after the '>' that closes the <nzb ...> opening tag, so
        // it becomes the first child of nzb.
        if (!head.empty()) nzb.insert(nzb.find('>', nzb.find("<nzb")) + 1, "<head>" + head + "</head>");
        // Written outside src so a later post() does not send the NZB along; each call overwrites
        // the previous one.
        const std::string path = dir.file("set.nzb");
        writeFile(path, nzb);
        return path;
    }

    test::RunResult download(const std::string& nzb, std::vector<std::string> more = {}) {
        // Extra arguments go after the output folder; the CLI runs with data as its data folder.
        std::vector<std::string> args{"download", nzb, "-o", out};
        args.insert(args.end(), more.begin(), more.end());
        return runCli(args, data);
    }

    TempDir dir;
    int round = 0;
    std::string data, out;
    // Declared after dir so that dir is constructed before this initializer calls dir.file.
    std::string src = dir.file("src");
    NewsServer news;
};

}  // namespace

// a.bin: 10 articles, b.bin: 8 (the last one short); 16 recovery blocks in
// volumes of 1, 2, 4, 8 and 1. A volume's one recovery block spans its first
// two articles, so losing one of those makes the volume useless.
TEST_F(CliPostProcess, FetchesOnlyTheRecoveryVolumesARepairNeeds) {
    // a fills exactly 10 articles; b is 7 articles plus 999 bytes, so its 8th article is the short
    // one, giving 18 data blocks in all.
    const std::string a = noise(10 * kArticle, 1), b = noise(7 * kArticle + 999, 2);
    writeFile(src + "/a.bin", a);
    writeFile(src + "/b.bin", b);
    makePar2({"a.bin", "b.bin"});
    // The names show how par2 splits the 16 blocks: one from block 0, two from 1, four from 3,
    // eight from 7 and one from 15.
    ASSERT_EQ(volumesIn(src), (std::set<std::string>{"set.vol00+1.par2", "set.vol01+2.par2", "set.vol03+4.par2",
                                                     "set.vol07+8.par2", "set.vol15+1.par2"}));
    // lost holds (file, part) pairs kept off the server. For three lost blocks the two smallest
    // volumes, 1 + 2 blocks, are expected; for all 8 of b, the single 8-block volume; when a
    // one-block volume comes damaged, the other one-block volume is tried next.
    struct Case {
        const char* what;
        std::set<std::pair<std::string, int>> lost;
        std::set<std::string> volumes;  // fetched whole
        std::set<std::string> damaged;  // fetched, but they came damaged: they keep their mark
        const char* outcome;
    } cases[] = {
        {"intact", {}, {}, {}, "verified"},
        {"one article", {{"a.bin", 3}}, {"set.vol00+1.par2"}, {}, "repaired (1 block)"},
        {"several, the short last one among them",
         {{"a.bin", 1}, {"b.bin", 4}, {"b.bin", 8}},
         {"set.vol00+1.par2", "set.vol01+2.par2"},
         {},
         "repaired (3 blocks)"},
        {"a whole file", {{"b.bin", 1}, {"b.bin", 2}, {"b.bin", 3}, {"b.bin", 4}, {"b.bin", 5}, {"b.bin", 6},
                          {"b.bin", 7}, {"b.bin", 8}},
         {"set.vol07+8.par2"}, {}, "repaired (8 blocks)"},
        {"the volume fetched came damaged: a second round",
         {{"a.bin", 3}, {"set.vol00+1.par2", 1}},
         {"set.vol15+1.par2"},
         {"set.vol00+1.par2"},
         "repaired (1 block)"},
        {"both one-block volumes damaged: the next smallest cover",
         {{"a.bin", 3}, {"set.vol00+1.par2", 2}, {"set.vol15+1.par2", 1}},
         {"set.vol01+2.par2"},
         {"set.vol00+1.par2", "set.vol15+1.par2"},
         "repaired (1 block)"},
    };
    // fresh() per case gives each case its own folders and message-ids on the same server.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const std::string nzb = post([&](const std::string& name, int part) { return c.lost.count({name, part}) > 0; });
        const auto r = download(nzb);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "Post-processing set: " + std::string(c.outcome) + "\n")) << r.out << r.err;
        // The volumes held back were never needed: they are no unfinished files.
        const size_t held = 5 - c.volumes.size() - c.damaged.size();
        EXPECT_TRUE(has(r.err, ", " + std::to_string(held) + " recovery volume" + (held == 1 ? "" : "s") +
                                   " not needed\n")) << r.err;
        EXPECT_FALSE(has(r.err, "not finished")) << r.err;
        EXPECT_TRUE(has(r.err, "Download set: Finished - ")) << r.err;
        EXPECT_EQ(readFile(out + "/a.bin"), a);
        EXPECT_EQ(readFile(out + "/b.bin"), b);
        // Only volumes fetched whole count; a damaged one still carries .incomplete and volumesIn
        // skips it.
        EXPECT_EQ(volumesIn(out), c.volumes);
        // The .incomplete suffix is cut off before the lookup in damaged, so
        // set.vol00+1.par2.incomplete matches set.vol00+1.par2.
        for (const std::string& n : listDir(out))
            EXPECT_TRUE(n == "a.bin" || n == "b.bin" || n == "set.par2" || c.volumes.count(n) ||
                        c.damaged.count(n.substr(0, n.rfind(".incomplete"))))
                << n;
        for (const std::string& n : c.damaged) EXPECT_TRUE(fileExists(out + "/" + n + ".incomplete")) << n;
    }
}

TEST_F(CliPostProcess, DamageBeyondRepairFailsClearlyAndLeavesEverything) {
    // 18 data blocks again: 10 in a and 8 full ones in b.
    const std::string a = noise(10 * kArticle, 3), b = noise(8 * kArticle, 4);
    writeFile(src + "/a.bin", a);
    writeFile(src + "/b.bin", b);
    makePar2({"a.bin", "b.bin"});
    // 17 of 18 data articles lost: 16 recovery blocks cannot make up for them.
    const std::string nzb = post([](const std::string& name, int part) {
        // a keeps only part 5 and b loses all 8: 9 + 8 = 17 lost blocks against 16 recovery
        // blocks.
        return (name == "a.bin" && part != 5) || name == "b.bin";
    });
    const auto r = download(nzb);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Post-processing set: failed: 17 blocks damaged or missing, 16 recovery blocks in the set\n"))
        << r.out;
    EXPECT_TRUE(has(r.err, "Post-processing failed: ")) << r.err;
    // Even all five volumes together could not cover the loss, so none is fetched.
    EXPECT_TRUE(has(r.err, "5 recovery volumes not fetched\n")) << r.err;
    EXPECT_FALSE(has(r.err, "not finished")) << r.err;
    EXPECT_EQ(volumesIn(out), std::set<std::string>{}) << "nothing fetched in vain";
    EXPECT_TRUE(fileExists(out + "/set.par2"));
    EXPECT_TRUE(fileExists(out + "/a.bin.incomplete")) << "what is broken keeps its mark";
    EXPECT_FALSE(fileExists(out + "/a.bin"));

    // 16 blocks lost: every volume is needed, and one of them comes damaged. No volume is left to
    // make up for it: a clear failure that names it, and nothing deleted.
    fresh();
    const std::string nzb2 = post([](const std::string& name, int part) {
        // All 10 blocks of a plus parts 1 to 6 of b make 16 lost blocks; losing part 1 of
        // set.vol00+1.par2 spoils its one block, leaving 15.
        return name == "a.bin" || (name == "b.bin" && part <= 6) || (name == "set.vol00+1.par2" && part == 1);
    });
    const auto r2 = download(nzb2);
    EXPECT_EQ(r2.exitCode, 1) << r2.out << r2.err;
    EXPECT_TRUE(has(r2.out, "Post-processing set: failed: 16 blocks damaged or missing, 15 recovery blocks in the set; "
                            "recovery volumes damaged or incomplete: set.vol00+1.par2\n"))
        << r2.out << r2.err;
    // The four other volumes came whole; the damaged one carries .incomplete and is not counted.
    EXPECT_EQ(volumesIn(out).size(), 4u) << "the damaged one keeps its mark";
    EXPECT_TRUE(fileExists(out + "/set.vol00+1.par2.incomplete"));
    EXPECT_TRUE(fileExists(out + "/b.bin.incomplete"));
    EXPECT_TRUE(fileExists(out + "/set.par2"));
}

// The set checks only its own files: one it does not cover that came
// incomplete keeps its mark and the download is no success.
TEST_F(CliPostProcess, AFileNoSetCoversThatCameIncompleteFailsTheDownload) {
    const std::string a = noise(3 * kArticle, 10);
    writeFile(src + "/a.bin", a);
    makePar2({"a.bin"});
    // Written after makePar2, so the set covers only a.bin while notes.txt is still posted with
    // the rest of src.
    writeFile(src + "/notes.txt", noise(2 * kArticle, 11));
    // written tells whether anything of notes.txt reached the disk: with one of its two articles
    // lost a .incomplete file remains, with both lost none is written.
    struct Case {
        const char* what;
        std::set<int> lost;
        bool written;
    } cases[] = {{"one article lost", {1}, true}, {"every article lost", {1, 2}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const auto r =
            download(post([&](const std::string& name, int part) { return name == "notes.txt" && c.lost.count(part); }));
        // The set verifies, yet the exit code is 1 because of the uncovered incomplete file.
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "Post-processing set: verified\n")) << r.out;
        EXPECT_TRUE(has(r.err, "1 file came incomplete and no par2 set made it whole: notes.txt")) << r.err;
        EXPECT_TRUE(has(r.err, "Download set: Error")) << r.err;
        EXPECT_EQ(readFile(out + "/a.bin"), a);
        EXPECT_FALSE(fileExists(out + "/notes.txt"));
        EXPECT_EQ(fileExists(out + "/notes.txt.incomplete"), c.written);
    }
}

TEST_F(CliPostProcess, ObfuscatedNamesGoBackToTheSetsNames) {
    // a is 3 articles plus 5 bytes, so its last article is short.
    const std::string a = noise(3 * kArticle + 5, 5), b = noise(2 * kArticle, 6);
    writeFile(src + "/a.bin", a);
    writeFile(src + "/b.bin", b);
    makePar2({"a.bin", "b.bin"});
    // Both files are posted under other names; set.par2 still records a.bin and b.bin, and the
    // download restores those names.
    const std::string nzb = post({}, {{"a.bin", "e81f2c9a0b.bin"}, {"b.bin", "77d0aa31"}});
    const auto r = download(nzb);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Post-processing set: verified\n")) << r.out;
    EXPECT_TRUE(has(r.err, "renamed e81f2c9a0b.bin back to a.bin")) << r.err;
    EXPECT_EQ(readFile(out + "/a.bin"), a);
    EXPECT_EQ(readFile(out + "/b.bin"), b);
    // No message is checked for b.bin; its content in out and the absence of its posted name show
    // the rename.
    EXPECT_FALSE(fileExists(out + "/77d0aa31"));
}

TEST_F(CliPostProcess, OffLeavesTheDownloadAsItCame) {
    const std::string a = noise(4 * kArticle, 7);
    writeFile(src + "/a.bin", a);
    makePar2({"a.bin"});
    // Part 2 of a.bin is lost, so without post-processing a.bin stays incomplete and the exit code
    // is 1.
    const std::string nzb = post([](const std::string& name, int part) { return name == "a.bin" && part == 2; });
    auto r = download(nzb, {"--no-postprocess"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "Post-processing")) << r.out;
    EXPECT_TRUE(fileExists(out + "/a.bin.incomplete"));
    // All five volumes are fetched: holding volumes back is part of post-processing.
    EXPECT_EQ(volumesIn(out).size(), 5u) << "recovery volumes are ordinary files then";

    // The setting does the same for every download.
    fresh();
    // Set with the new data folder; the first round's NZB still lists articles the server holds,
    // so it is downloaded again without posting.
    ASSERT_EQ(runCli({"settings", "set", "PostProcess", "0"}, data).exitCode, 0);
    r = download(nzb);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "Post-processing")) << r.out;
}

#if QOR_HAVE_UNPACKER
TEST_F(CliPostProcess, UnpacksWithThePasswordOfTheNzbFileAndRemovesWhenAsked) {
    QOR_SKIP_WITHOUT_RAR();
    // 70000 bytes stored (-m0) in 30k volumes with the password sesame; the lost filter and the
    // expected message rely on the volumes being named data.partN.rar.
    const std::string content = noise(70000, 8);
    TempDir tree;
    test::makeTree(tree.path(), {{"movie.mkv", content}});
    test::makeRar(src + "/data.rar", tree.path(), {"-m0", "-v30k", "-psesame"});
    std::vector<std::string> rars;
    // src holds only the RAR volumes at this point, so all of them go into the par2 set.
    for (const std::string& n : listDir(src)) rars.push_back(n);
    makePar2(rars);
    // Set in data1 only; the second download, after fresh(), runs without it.
    ASSERT_EQ(runCli({"settings", "set", "PostProcessRemoveFiles", "1"}, data).exitCode, 0);
    // One volume lost: repaired first, then unpacked.
    const std::string nzb = post([](const std::string& name, int part) { return name == "data.part2.rar" && part == 1; },
                                 {}, "<meta type=\"password\">sesame</meta>");
    const auto r = download(nzb);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Post-processing set: repaired (1 block), unpacked\n")) << r.out << r.err;
    EXPECT_EQ(readFile(out + "/movie.mkv"), content);
    EXPECT_EQ(listDir(out), std::vector<std::string>{"movie.mkv"}) << "par2 and RAR files removed";

    // Without the password: the job says one is needed and removes nothing.
    fresh();
    // Posted again with nothing lost and no head, so the NZB carries no password and the data
    // folder lacks the removal setting.
    const auto r2 = download(post());
    EXPECT_EQ(r2.exitCode, 1) << r2.out << r2.err;
    EXPECT_TRUE(has(r2.out, "Post-processing set: failed: data.part1.rar: a password is needed\n")) << r2.out;
    EXPECT_TRUE(fileExists(out + "/data.part1.rar"));
    EXPECT_TRUE(fileExists(out + "/set.par2"));
}

// A stored set (rar -m0, as binary posts mostly are) is copied out of its
// volumes as they come; one that came damaged is unpacked again after the repair.
TEST_F(CliPostProcess, AStoredSetIsUnpackedAsItComesAndAgainAfterARepair) {
    QOR_SKIP_WITHOUT_RAR();
    // movie spans more than one 30k volume; notes sits in a sub-folder, so folders inside the
    // archive must be recreated in out.
    const std::string movie = noise(100000, 12), notes = noise(3000, 13);
    TempDir tree;
    test::makeTree(tree.path(), {{"movie.mkv", movie}, {"extra/notes.txt", notes}});
    test::makeRar(src + "/data.rar", tree.path(), {"-m0", "-v30k"});
    std::vector<std::string> rars;
    for (const std::string& n : listDir(src)) rars.push_back(n);
    makePar2(rars);
    const struct {
        const char* what;
        int lostPart;  // of data.part2.rar, 0 for none
        const char* outcome;
    } cases[] = {{"intact", 0, "unpacked"}, {"one article lost", 1, "repaired (1 block), unpacked"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // Copied out so the lambda captures a plain int by value; parts start at 1, so 0 matches
        // no article.
        const int lost = c.lostPart;
        const auto r = download(post([lost](const std::string& name, int part) {
            return name == "data.part2.rar" && part == lost;
        }));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "Post-processing set: " + std::string(c.outcome) + "\n")) << r.out << r.err;
        EXPECT_EQ(readFile(out + "/movie.mkv"), movie);
        EXPECT_EQ(readFile(out + "/extra/notes.txt"), notes);
        // Checked in both cases, including the one unpacked again after the repair.
        EXPECT_TRUE(test::leftoverTempFiles(out).empty());
    }
}

TEST_F(CliPostProcess, AHostileMemberIsRefused) {
    QOR_SKIP_WITHOUT_RAR();
    TempDir tree;
    test::makeTree(tree.path(), {{"aa/evil.txt", "dotdot\n"}, {"good.txt", "good\n"}});
    test::makeRar(src + "/evil.rar", tree.path());
    // The stored member name is rewritten to ../evil.txt, which taken relative to out (dir/out1)
    // would land at dir/evil.txt, the path checked below.
    test::patchRar5Header(src + "/evil.rar", "aa/evil.txt", "../evil.txt");
    makePar2({"evil.rar"});
    const auto r = download(post());
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The refused name is quoted in the outcome, while the archive's other member is still
    // unpacked and the archive itself kept.
    EXPECT_TRUE(has(r.out, "Post-processing set: failed: evil.rar: not every member was unpacked (REFUSED "
                           "../evil.txt: name with \"..\")\n"))
        << r.out;
    EXPECT_FALSE(fileExists(dir.file("evil.txt")));
    EXPECT_EQ(readFile(out + "/good.txt"), "good\n");
    EXPECT_TRUE(fileExists(out + "/evil.rar"));
}
#endif

TEST_F(CliPostProcess, ADownloadThatWroteNothingHasNothingToCheck) {
    // No makePar2 here, so there is no set, and every article is lost, so nothing is written.
    writeFile(src + "/a.bin", noise(2 * kArticle, 9));
    const auto r = download(post([](const std::string&, int) { return true; }));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "Post-processing")) << r.out;
    EXPECT_FALSE(has(r.err, "Post-processing")) << r.err;
    EXPECT_TRUE(has(r.err, "1 of 1 file is incomplete")) << r.err;
    // out is never created when no file was written.
    EXPECT_FALSE(fileExists(out));
}
