// Stored sets copied out without the library: the same files, modes, times
// and lines as the library's way, and the library still for everything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Crc32.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "support/RarFixture.h"
#include "support/TestSupport.h"
#include "unpacker/QorpakHeadless.h"
#include "unpacker/StoredRar.h"

namespace qor {
namespace {

using test::TempDir;

// One headless run: its outcome and the text written to the output, error and progress streams,
// each kept in its own string so two runs can be compared stream by stream.
struct Extraction {
    THeadlessOutcome outcome;
    std::string out, err, progress;
};

// A library that is not there: a copy that works without it took the fast path.
const std::string kNoLibrary = "libqor-absent.so.5";

// Runs extractSetHeadless with fresh string streams and returns what each collected. `how` chooses
// the stored-copy path or the library path, and `library` names the shared object a library run
// would load.
Extraction extract(const std::string& archive, const std::string& dest, TStoredSets how, const std::string& password = {},
                   const std::function<bool(const std::string&)>& waitForVolume = {},
                   const std::string& library = kUnRARLibrary) {
    std::ostringstream out, err, progress;
    Extraction r;
    r.outcome = extractSetHeadless(archive, dest, password, out, err, library, &progress, waitForVolume, how);
    r.out = out.str();
    r.err = err.str();
    r.progress = progress.str();
    return r;
}

// Everything below root with its mode bits and, for files, its modification time.
std::map<std::string, std::string> metadata(const std::string& root) {
    std::map<std::string, std::string> m;
    for (const auto& [name, content] : test::readTree(root)) {
        struct stat st {};
        // lstat reports links themselves instead of following them. An entry it cannot read is
        // left out of the map rather than failing the test.
        if (::lstat(joinPath(root, name).c_str(), &st) != 0) continue;
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        std::string v = std::to_string(st.st_mode & 07777);
        // Seconds and nanoseconds are both kept, for example "1234567890.123456789", so a copy
        // that rounds times to the whole second would differ from the library's.
        v += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        m[name] = v;
    }
    return m;
}

// Checks that the copy run matched the library run in everything a user can see: both text
// streams, the outcome's ok flag, file list and problem line, and the extracted bytes, modes and
// times. It also checks that the copy left no temporary files behind. `what` labels each failing
// expectation.
void expectSameRuns(const Extraction& copy, const Extraction& library, const std::string& copyDest, const std::string& libraryDest,
                    const std::string& what) {
    EXPECT_EQ(copy.out, library.out) << what;
    EXPECT_EQ(copy.err, library.err) << what;
    EXPECT_EQ(copy.outcome.ok, library.outcome.ok) << what;
    EXPECT_EQ(copy.outcome.files, library.outcome.files) << what;
    EXPECT_EQ(copy.outcome.problem, library.outcome.problem) << what;
    EXPECT_EQ(test::readTree(copyDest), test::readTree(libraryDest)) << what;
    EXPECT_EQ(metadata(copyDest), metadata(libraryDest)) << what;
    EXPECT_TRUE(test::leftoverTempFiles(copyDest).empty()) << what;
}

// Fixture for tests that need the rar program to build archives. SetUp passes each test through
// QOR_SKIP_WITHOUT_RAR, and every set is built inside the fixture's own temporary folder.
class StoredRarTest : public ::testing::Test {
protected:
    void SetUp() override { QOR_SKIP_WITHOUT_RAR(); }
    TempDir tmp;
    // The set made of a tree, in a folder of its own; its first volume.
    std::string makeSet(const std::string& name, const std::map<std::string, std::string>& tree,
                        const std::vector<std::string>& switches,
                        const std::function<void(const std::string& src)>& prepare = {}) {
        const std::string src = tmp.file(name + "-src");
        test::makeTree(src, tree);
        // prepare runs after the source files exist and before rar reads them, so it can change
        // modes and times or put links in place.
        if (prepare) prepare(src);
        ensureDir(tmp.file(name), 0755);
        // Each set gets a folder of its own, so findFirstVolumeIn sees only this set's volumes.
        test::makeRar(tmp.file(name + "/" + name + ".rar"), src, switches);
        return findFirstVolumeIn(tmp.file(name));
    }
    // rar a SWITCHES ARCHIVE with the files of src in the order given, so
    // that the members come in that order.
    std::string makeOrderedSet(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                               const std::vector<std::string>& switches,
                               const std::function<void(const std::string& src)>& prepare = {}) {
        const std::string src = tmp.file(name + "-src");
        ensureDir(src, 0755);
        for (const auto& [n, content] : files) test::writeFile(joinPath(src, n), content);
        if (prepare) prepare(src);
        ensureDir(tmp.file(name), 0755);
        // -ep1 keeps the source folder out of stored names, -idq quiets rar and -y answers its
        // questions. The files are then listed one by one after the archive name, and that listing
        // fixes the member order.
        std::vector<std::string> argv{test::rarProgram(), "a", "-ep1", "-idq", "-y"};
        argv.insert(argv.end(), switches.begin(), switches.end());
        argv.push_back(tmp.file(name + "/" + name + ".rar"));
        for (const auto& [n, content] : files) argv.push_back(joinPath(src, n));
        const test::RunResult r = test::runProgram(argv);
        // EXPECT rather than ASSERT: a failed build is recorded, yet the first volume's path is
        // still looked up and returned.
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return findFirstVolumeIn(tmp.file(name));
    }
    static std::string findFirstVolumeIn(const std::string& folder) {
        for (const std::string& n : test::listDir(folder))
            if (iendsWith(n, ".part1.rar") || iendsWith(n, ".part01.rar")) return joinPath(folder, n);
        // With no .part1 or .part01 volume, the first name in the listing is taken, which is the
        // only file of a single-volume set. The folder must not be empty, since front() is called
        // on its listing.
        return joinPath(folder, test::listDir(folder).front());
    }
    // Bytes of the first volume's data area when a member is split: a member of
    // this size fills that volume exactly.
    size_t firstVolumeCapacity(const std::string& volumeSize) {
        // A 300000-byte stored member in volumes of the given size must be split. The length of
        // its first range is the number of member bytes the first volume holds.
        const std::string first = makeSet("probe", {{"m.bin", test::noiseBytes(300000, 1)}}, {"-m0", volumeSize});
        const TStoredRarSet set = TStoredRarSet::read(first);
        EXPECT_TRUE(set.eligible()) << set.why();
        // Zero when the probe member was not split into at least two ranges; the caller asserts
        // the result is above zero.
        if (set.members().empty() || set.members()[0].ranges.size() < 2) return 0;
        return set.members()[0].ranges[0].length;
    }
};

TEST_F(StoredRarTest, StoredSetsComeOutAsTheLibraryWritesThem) {
    // capacity sizes two cases below: a member of exactly capacity bytes ends at the end of the
    // first volume's data, and one of 2*capacity-1 bytes spans the two volumes that case expects.
    const size_t capacity = firstVolumeCapacity("-v100000b");
    ASSERT_GT(capacity, 0u);
    test::writeFile(tmp.file("comment.txt"), "the set's comment\n");
    // Each case has a label, the tree to archive, rar switches, the number of volumes the set must
    // have, and an optional step run on the sources before archiving.
    const struct Case {
        const char* name;
        std::map<std::string, std::string> tree;
        std::vector<std::string> switches;
        size_t volumes;
        std::function<void(const std::string& src)> prepare;
    } cases[] = {
        {"single", {{"a.txt", "a\n"}, {"b.bin", test::noiseBytes(300000, 2)}}, {"-m0"}, 1, {}},
        {"multi", {{"big.bin", test::noiseBytes(250000, 3)}}, {"-m0", "-v100k"}, 3, {}},
        {"folders",
         {{"top.txt", "top\n"},
          {"x/y/z.bin", test::noiseBytes(120000, 4)},
          {"x/empty/", ""},
          {"x/w.bin", test::noiseBytes(70000, 5)},
          {"ü-名前.txt", "utf-8\n"}},
         {"-m0", "-v50k"},
         4,
         {}},
        {"empty member", {{"empty.txt", ""}, {"one.txt", "1"}}, {"-m0"}, 1, {}},
        {"recovery records and a comment",
         {{"big.bin", test::noiseBytes(250000, 12)}, {"small.txt", "small\n"}},
         {"-m0", "-rr5%", "-z" + tmp.file("comment.txt"), "-v100k"},
         3,
         {}},
        {"member fills its volume", {{"m.bin", test::noiseBytes(capacity, 6)}, {"n.bin", "after\n"}},
         {"-m0", "-v100000b"}, 2, {}},
        {"split member ends with the last volume", {{"m.bin", test::noiseBytes(2 * capacity - 1, 7)}},
         {"-m0", "-v100000b"}, 2, {}},
        {"modes and times",
         {{"ro.txt", "r\n"}, {"x.sh", "#!/bin/sh\n"}, {"d/", ""}, {"p/in.txt", "in\n"}},
         {"-m0"},
         1,
         [](const std::string& src) {
             ::chmod(joinPath(src, "ro.txt").c_str(), 0400);
             ::chmod(joinPath(src, "x.sh").c_str(), 0750);
             ::chmod(joinPath(src, "d").c_str(), 0700);
             ::chmod(joinPath(src, "p").c_str(), 0750);
             // utimensat takes the access time first and then the modification time. The
             // modification time has nanoseconds, so their handling is compared too.
             const timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
             ::utimensat(AT_FDCWD, joinPath(src, "ro.txt").c_str(), times, 0);
         }},
    };
    for (const Case& c : cases) {
        // The case's index, taken from its address within the array, gives each set a distinct
        // folder such as set-0.
        const std::string name = std::string("set-") + std::to_string(&c - cases);
        const std::string first = makeSet(name, c.tree, c.switches, c.prepare);
        const TStoredRarSet set = TStoredRarSet::read(first);
        EXPECT_TRUE(set.eligible()) << c.name << ": " << set.why();
        EXPECT_EQ(set.volumes().size(), c.volumes) << c.name;

        const std::string viaCopy = tmp.file(name + "-copy"), viaLibrary = tmp.file(name + "-library");
        // The copy run is given kNoLibrary, so it can only succeed without loading the library;
        // the library run uses the real one.
        const Extraction copy = extract(first, viaCopy, TStoredSets::Copy, {}, {}, kNoLibrary);
        const Extraction library = extract(first, viaLibrary, TStoredSets::ThroughLibrary);
        EXPECT_TRUE(copy.outcome.ok) << c.name << copy.err;
        expectSameRuns(copy, library, viaCopy, viaLibrary, c.name);
        // The copy is also checked against the source tree itself, so a result that matched the
        // library's but was wrong in the same way would still fail.
        std::map<std::string, std::string> expected;
        for (const auto& [n, content] : test::readTree(tmp.file(name + "-src"))) expected[n] = content;
        EXPECT_EQ(test::readTree(viaCopy), expected) << c.name;
        for (const auto& [n, content] : c.tree) {
            // Folders (names ending in '/') and empty files are skipped. Every other member must
            // report a final 100% progress line.
            if (n.back() != '/' && !content.empty()) {
                EXPECT_TRUE(copy.progress.find("unpacking " + n + " 100%\n") != std::string::npos)
                    << c.name << copy.progress;
            }
        }

        // Repeated into the same folder: every file found present.
        const Extraction again = extract(first, viaCopy, TStoredSets::Copy, {}, {}, kNoLibrary);
        // Both second runs go into folders that already hold the first run's output, so the
        // handling of members already present, and the times they keep, must also match.
        const Extraction againLibrary = extract(first, viaLibrary, TStoredSets::ThroughLibrary);
        EXPECT_TRUE(again.outcome.ok) << c.name << again.err;
        expectSameRuns(again, againLibrary, viaCopy, viaLibrary, std::string(c.name) + ", again");
    }
}

TEST_F(StoredRarTest, OtherSetsGoThroughTheLibrary) {
    const std::map<std::string, std::string> tree{{"text.txt", std::string(50000, 'x')},
                                                  {"bin.dat", test::noiseBytes(20000, 8)}};
    // Each case gives rar switches that make the set one the stored reader refuses, plus the
    // password the run needs.
    const struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::string password;
    } cases[] = {
        {"compressed", {"-m3"}, ""},
        {"password", {"-m0", "-psecret"}, "secret"},
        {"header encryption", {"-m0", "-hpsecret"}, "secret"},
        {"BLAKE2 hashes", {"-m0", "-htb"}, ""},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("other-") + std::to_string(&c - cases);
        const std::string first = makeSet(name, tree, c.switches);
        const TStoredRarSet set = TStoredRarSet::read(first);
        // Compression, either kind of encryption and BLAKE2 hashes must each make the set
        // ineligible, with a reason given.
        EXPECT_FALSE(set.eligible()) << c.name;
        EXPECT_FALSE(set.why().empty()) << c.name;
        const std::string dest = tmp.file(name + "-out");
        // Here the default library is passed, unlike in the stored cases: Copy has to hand these
        // sets to it, and the run must still extract the whole tree.
        const Extraction r = extract(first, dest, TStoredSets::Copy, c.password);
        EXPECT_TRUE(r.outcome.ok) << c.name << r.err;
        EXPECT_EQ(test::readTree(dest), tree) << c.name;
    }

    // A link member (rar -ol keeps it a link).
    const std::string src = tmp.file("link-src");
    test::makeTree(src, {{"target.txt", "t\n"}});
    ASSERT_EQ(::symlink("target.txt", joinPath(src, "link").c_str()), 0);
    ensureDir(tmp.file("link"), 0755);
    test::makeRar(tmp.file("link/l.rar"), src, {"-m0", "-ol"});
    EXPECT_FALSE(TStoredRarSet::read(tmp.file("link/l.rar")).eligible());
    const Extraction r = extract(tmp.file("link/l.rar"), tmp.file("link-out"), TStoredSets::Copy);
    EXPECT_TRUE(r.outcome.ok) << r.err;
    // The link comes back as a link, shown by readTree as "-> " followed by its target.
    EXPECT_EQ(test::readTree(tmp.file("link-out")),
              (std::map<std::string, std::string>{{"link", "-> target.txt"}, {"target.txt", "t\n"}}));
}

TEST_F(StoredRarTest, DamagedDataFailsTheMemberAndARepairedSetUnpacksAgain) {
    const std::string data = test::noiseBytes(250000, 9);
    const std::string first =
        makeSet("damaged", {{"big.bin", data}, {"small.txt", "small\n"}}, {"-m0", "-v100k"});
    // The second volume's bytes are kept intact so the volume can be written back for the repair
    // step.
    const std::string second = tmp.file("damaged/damaged.part2.rar");
    const std::string intact = test::readFile(second);
    // The damage is aimed at 64 bytes of big.bin's data starting at offset 150000, within the
    // second volume's file, so it hits member data and not a header.
    test::flipByteAt(second, data.substr(150000, 64));

    const std::string viaCopy = tmp.file("damaged-copy"), viaLibrary = tmp.file("damaged-library");
    const Extraction copy = extract(first, viaCopy, TStoredSets::Copy);
    const Extraction library = extract(first, viaLibrary, TStoredSets::ThroughLibrary);
    EXPECT_FALSE(copy.outcome.ok);
    // 12 is the bad-data code, and the copy must report it in the same words as the library's text
    // for that code.
    EXPECT_TRUE(copy.out.find("FAILED big.bin: 12 - bad archive data (damaged/incomplete?)\n") != std::string::npos)
        << copy.out;
    // A member whose data fails its check leaves no file at all, not a partial one.
    EXPECT_FALSE(fileExists(joinPath(viaCopy, "big.bin")));
    expectSameRuns(copy, library, viaCopy, viaLibrary, "damaged");

    // The repair puts the volume right; the second run finds the rest present.
    test::writeFile(second, intact);
    // The run goes into the same folder: small.txt is already there from the first run, and
    // big.bin is written now.
    const Extraction repaired = extract(first, viaCopy, TStoredSets::Copy);
    const Extraction repairedLibrary = extract(first, viaLibrary, TStoredSets::ThroughLibrary);
    EXPECT_TRUE(repaired.outcome.ok) << repaired.err;
    EXPECT_EQ(test::readFile(joinPath(viaCopy, "big.bin")), data);
    expectSameRuns(repaired, repairedLibrary, viaCopy, viaLibrary, "repaired");
}

TEST_F(StoredRarTest, AVolumeCutShortAfterTheHeadersWereReadFailsTheMember) {
    const std::string data = test::noiseBytes(250000, 10);
    const std::string first = makeSet("short", {{"big.bin", data}}, {"-m0", "-v100k"});
    // The headers are read before the cut, so the set counts as eligible, and extract below works
    // from what was read then.
    TStoredRarSet set = TStoredRarSet::read(first);
    ASSERT_TRUE(set.eligible()) << set.why();
    // Only 50000 bytes of part2 remain, so part of big.bin's data is gone.
    ASSERT_EQ(::truncate(tmp.file("short/short.part2.rar").c_str(), 50000), 0);

    std::vector<std::string> lines;
    TStoredEvents events;
    events.extracted = [&](const std::string& n, bool) { lines.push_back("OK " + n); };
    events.failed = [&](const std::string& volume, const std::string& n, int code) {
        lines.push_back("FAILED " + n + " " + std::to_string(code) + " in " + extractFileName(volume));
    };
    // set.extract is called directly, without the headless wrapper, and reports through the two
    // events collected into lines.
    const TStoredOutcome r = set.extract(tmp.file("short-out"), events);
    // done is true because the run went to the end, and ok is false because a member failed.
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.ok);
    // The single line names part3, not the cut part2, and gives code 12.
    EXPECT_EQ(lines, (std::vector<std::string>{"FAILED big.bin 12 in short.part3.rar"}));
    // Nothing is left in the folder, not even a partial big.bin.
    EXPECT_TRUE(test::listDir(tmp.file("short-out")).empty());

    // Cut before the headers are read, the set is the library's.
    EXPECT_FALSE(TStoredRarSet::read(first).eligible());
    const Extraction library = extract(first, tmp.file("short-library"), TStoredSets::Copy);
    EXPECT_FALSE(library.outcome.ok);
    EXPECT_TRUE(test::listDir(tmp.file("short-library")).empty());
}

TEST_F(StoredRarTest, LaterVolumesAreWaitedForWhileTheFirstAreCopied) {
    const std::string data = test::noiseBytes(250000, 11);
    const std::string first = makeOrderedSet("wait", {{"a.txt", "a\n"}, {"big.bin", data}}, {"-m0", "-v100k"});
    const std::string second = tmp.file("wait/wait.part2.rar"), third = tmp.file("wait/wait.part3.rar");
    const std::string held = tmp.file("held");
    ensureDir(held, 0755);
    // hold moves part2 and part3 into the held folder, so the run has to ask for each of them.
    auto hold = [&] {
        for (const std::string& v : {second, third})
            ASSERT_EQ(::rename(v.c_str(), joinPath(held, extractFileName(v)).c_str()), 0);
    };

    // Each volume comes when asked for; a.txt of the first is out by then,
    // and so is the start of big.bin.
    for (const TStoredSets how : {TStoredSets::Copy, TStoredSets::ThroughLibrary}) {
        hold();
        const std::string dest = tmp.file(how == TStoredSets::Copy ? "wait-copy" : "wait-library");
        std::vector<std::string> asked;
        // Records which volume was asked for, and whether a.txt was already extracted by then. It
        // then moves that volume back into place and answers that it arrived.
        auto arrives = [&](const std::string& volume) {
            asked.push_back(extractFileName(volume) + (fileExists(joinPath(dest, "a.txt")) ? " after a.txt" : ""));
            return ::rename(joinPath(held, extractFileName(volume)).c_str(), volume.c_str()) == 0;
        };
        const Extraction r = extract(first, dest, how, "", arrives);
        EXPECT_TRUE(r.outcome.ok) << r.err;
        EXPECT_EQ(r.out, "OK a.txt\nOK big.bin\n");
        // Both paths ask for part2 and then part3, each time after a.txt is out.
        EXPECT_EQ(asked, (std::vector<std::string>{"wait.part2.rar after a.txt", "wait.part3.rar after a.txt"}));
        EXPECT_EQ(test::readFile(joinPath(dest, "big.bin")), data);
    }

    // The third will not come: the same lines as the library's, and big.bin
    // is not left half-written.
    hold();
    // Only part2 comes back, and part3 stays held.
    ASSERT_EQ(::rename(joinPath(held, "wait.part2.rar").c_str(), second.c_str()), 0);
    std::vector<std::string> asked;
    // Records each question and always answers that the volume will not come.
    auto never = [&](const std::string& volume) {
        asked.push_back(volume);
        return false;
    };
    const std::string viaCopy = tmp.file("never-copy"), viaLibrary = tmp.file("never-library");
    const Extraction stopped = extract(first, viaCopy, TStoredSets::Copy, "", never);
    // part2 is in place, so the only question is for part3, and it is asked once.
    EXPECT_EQ(asked, std::vector<std::string>{third});
    const Extraction library = extract(first, viaLibrary, TStoredSets::ThroughLibrary, "", never);
    EXPECT_FALSE(stopped.outcome.ok);
    // a.txt is reported OK, and big.bin, which needs part3, is reported ABORTED; that line is also
    // the outcome's problem.
    EXPECT_EQ(stopped.out, "OK a.txt\nABORTED big.bin\n");
    EXPECT_EQ(stopped.outcome.problem, "ABORTED big.bin");
    EXPECT_TRUE(stopped.err.find("*** Missing volume: " + third + "\n") != std::string::npos) << stopped.err;
    expectSameRuns(stopped, library, viaCopy, viaLibrary, "never");
    // The part of big.bin copied before the stop is removed.
    EXPECT_FALSE(fileExists(joinPath(viaCopy, "big.bin")));

    // Without a way to wait, the run stops the same.
    const Extraction unasked = extract(first, tmp.file("unasked-copy"), TStoredSets::Copy);
    // With no callback at all, the copy and library runs must still stop alike at the missing
    // volume.
    const Extraction unaskedLibrary = extract(first, tmp.file("unasked-library"), TStoredSets::ThroughLibrary);
    expectSameRuns(unasked, unaskedLibrary, tmp.file("unasked-copy"), tmp.file("unasked-library"), "unasked");
}

TEST_F(StoredRarTest, ADoubtInALaterVolumeLeavesTheSetToTheLibraryWithoutRepeatingLines) {
    // The link's header comes in the last volume, after big.bin's last part.
    const std::string data = test::noiseBytes(250000, 13);
    const std::string first = makeOrderedSet("late", {{"a.txt", "a\n"}, {"big.bin", data}, {"zlink", ""}},
                                             {"-m0", "-ol", "-v100k"}, [](const std::string& src) {
                                                 // zlink is first written as a plain file so it takes
                                                 // its place in the listed order. It is then replaced
                                                 // by a link to a.txt, which -ol stores as a link.
                                                 removeFile(joinPath(src, "zlink"));
                                                 ASSERT_EQ(::symlink("a.txt", joinPath(src, "zlink").c_str()), 0);
                                             });
    // Reading the first volume alone finds no reason to refuse the set. Reading the whole set
    // reaches the link member in the last volume and makes it ineligible.
    EXPECT_TRUE(TStoredRarSet::readFirstVolume(first).why().empty());
    EXPECT_FALSE(TStoredRarSet::read(first).eligible());

    const std::string viaCopy = tmp.file("late-copy"), viaLibrary = tmp.file("late-library");
    const Extraction copy = extract(first, viaCopy, TStoredSets::Copy);
    const Extraction library = extract(first, viaLibrary, TStoredSets::ThroughLibrary);
    EXPECT_TRUE(copy.outcome.ok) << copy.err;
    // Each member's line appears once, in archive order, even though the reason to use the library
    // turns up only in the last volume.
    EXPECT_EQ(copy.out, "OK a.txt\nOK big.bin\nOK zlink\n");
    expectSameRuns(copy, library, viaCopy, viaLibrary, "late doubt");
    EXPECT_EQ(test::readTree(viaCopy), (std::map<std::string, std::string>{
                                           {"a.txt", "a\n"}, {"big.bin", data}, {"zlink", "-> a.txt"}}));
}

TEST_F(StoredRarTest, UnsafeNamesAndFilesInTheWayAreRefusedAsByTheLibrary) {
    const std::string first = makeSet("unsafe",
                                      {{"aa/evil.txt", "evil\n"},
                                       {"fine.txt", "fine\n"},
                                       {"mine.txt", "archive\n"},
                                       {"same.txt", "same\n"}},
                                      {"-m0"});
    // "aa/evil.txt" and "../evil.txt" are both 11 characters, so the stored name is replaced
    // without changing its length.
    test::patchRar5Header(first, "aa/evil.txt", "../evil.txt");
    // The patched set is still eligible, so the copy path itself has to refuse the name.
    ASSERT_TRUE(TStoredRarSet::read(first).eligible());
    const std::string viaCopy = tmp.file("unsafe-copy"), viaLibrary = tmp.file("unsafe-library");
    const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    // Both folders get the same prepared files with the same old times: mine.txt differs from the
    // archive's copy, while same.txt matches it.
    for (const std::string& dest : {viaCopy, viaLibrary}) {
        for (const auto& [n, content] : {std::pair{"mine.txt", "user\n"}, std::pair{"same.txt", "same\n"}}) {
            test::writeFile(joinPath(dest, n), content);
            ::utimensat(AT_FDCWD, joinPath(dest, n).c_str(), times, 0);
        }
    }
    const Extraction copy = extract(first, viaCopy, TStoredSets::Copy);
    const Extraction library = extract(first, viaLibrary, TStoredSets::ThroughLibrary);
    EXPECT_FALSE(copy.outcome.ok);
    std::vector<std::string> lines = splitLines(copy.out);
    // The lines are sorted only so the expected list can be written in a fixed order;
    // expectSameRuns still compares the unsorted text with the library's.
    std::sort(lines.begin(), lines.end());
    // aa/ is a folder member of its own and still comes out, although its file was renamed out of
    // it.
    EXPECT_EQ(lines, (std::vector<std::string>{"OK aa/", "OK fine.txt", "PRESENT same.txt",
                                               "REFUSED ../evil.txt: name with \"..\"",
                                               "REFUSED mine.txt: file exists, not overwritten"}));
    EXPECT_EQ(test::readFile(joinPath(viaCopy, "mine.txt")), "user\n");
    // Nothing appears one level above the destination, where ../evil.txt would point.
    EXPECT_FALSE(fileExists(tmp.file("evil.txt")));
    expectSameRuns(copy, library, viaCopy, viaLibrary, "unsafe");
}

TEST_F(StoredRarTest, FilesOfAWindowsArchiveGetTheLibrarysModes) {
    // Mode 0445 reads as the DOS read-only attribute (bit 0) once the host is Windows.
    const std::string first = makeSet("win", {{"w.txt", "w\n"}, {"r.txt", "r\n"}}, {"-m0"}, [](const std::string& src) {
        ::chmod(joinPath(src, "r.txt").c_str(), 0445);
    });
    // The host system (0: Windows) stands before the name's length and the name.
    test::patchRar5Header(first, std::string("\x01\x05w.txt", 7), std::string("\x00\x05w.txt", 7));
    // The same patch for r.txt: both members now carry host system 0, so their attributes are read
    // the DOS way.
    test::patchRar5Header(first, std::string("\x01\x05r.txt", 7), std::string("\x00\x05r.txt", 7));
    ASSERT_TRUE(TStoredRarSet::read(first).eligible());
    const std::string viaCopy = tmp.file("win-copy"), viaLibrary = tmp.file("win-library");
    const Extraction copy = extract(first, viaCopy, TStoredSets::Copy);
    const Extraction library = extract(first, viaLibrary, TStoredSets::ThroughLibrary);
    EXPECT_TRUE(copy.outcome.ok) << copy.err;
    expectSameRuns(copy, library, viaCopy, viaLibrary, "windows");
    // umask can only be read by setting it, so it is set and put back at once. With umask 022,
    // r.txt must be 0444 & ~022 = 0444, and w.txt 0666 & ~022 = 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // The mode part of metadata's value, the digits before the space.
    auto mode = [&](const std::string& n) {
        const std::string m = metadata(viaCopy)[n];
        return m.substr(0, m.find(' '));
    };
    EXPECT_EQ(mode("r.txt"), std::to_string(0444 & ~mask));
    EXPECT_EQ(mode("w.txt"), std::to_string(0666 & ~mask));
}

// RAR 5.0 variable-length integer: seven bits per byte, lowest first, with the top bit set on
// every byte but the last. For example, 300 gives 0xAC 0x02, and 0 gives a single zero byte.
std::string vint(uint64_t v) {
    std::string s;
    do {
        s += static_cast<char>((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
        v >>= 7;
    } while (v != 0);
    return s;
}

// A block: its CRC, size, type and flags, then fields (data size included
// when flags say so).
std::string block(uint64_t type, uint64_t flags, const std::string& fields) {
    // The header size counts the type, flags and fields. The CRC32 covers the size bytes and all
    // that follows, and is stored little-endian in front of them.
    const std::string body = vint(type) + vint(flags) + fields;
    const std::string sized = vint(body.size()) + body;
    const uint32_t crc = crc32(sized.data(), sized.size());
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(crc >> (8 * i));
    return out + sized;
}

// A stored file member's header and data, flags added to the block's.
std::string fileBlock(const std::string& name, const std::string& data, uint64_t flags = 0,
                      uint64_t compression = 0) {
    // The data's CRC32 goes into the header, little-endian, so a reader can check the data against
    // it.
    const uint32_t crc = crc32(data.data(), data.size());
    std::string crcBytes(4, '\0');
    for (int i = 0; i < 4; ++i) crcBytes[static_cast<size_t>(i)] = static_cast<char>(crc >> (8 * i));
    // Block type 2 with flag 0x0002, as the data size leads the fields. Then come the file flags
    // 0x0004, the unpacked size, attributes 0100644, the CRC, the compression value, host 1 and
    // the name with its length. The data follows the header.
    return block(2, 0x0002 | flags,
                 vint(data.size()) + vint(0x0004) + vint(data.size()) + vint(0100644) + crcBytes + vint(compression) +
                     vint(1) + vint(name.size()) + name) +
           data;
}

// Serves reads from a byte string. A read starting at or past the end gives 0 bytes, and one
// running over the end is shortened. The lambda holds a reference, so `bytes` must outlive every
// call.
TStoredRarSet::TReadAt memoryReader(const std::string& bytes) {
    return [&bytes](uint64_t pos, void* buf, size_t len) {
        const size_t n = pos >= bytes.size() ? 0 : std::min<size_t>(len, bytes.size() - pos);
        std::memcpy(buf, bytes.data() + pos, n);
        return n;
    };
}

// Volumes that are no stored RAR 5.0 volume, fed from memory as the fuzz target does.
TEST(StoredRarReaderTest, AnythingElseIsNotEligible) {
    // The signature is eight bytes. The main and end headers carry empty flags.
    const std::string rar5("Rar!\x1a\x07\x01\x00", 8);
    const std::string main = block(1, 0, vint(0));
    const std::string end = block(5, 0, vint(0));
    {
        TStoredRarSet set;
        const std::string good = rar5 + main + fileBlock("a.txt", "hello") + end;
        // A complete volume makes addVolume return true and leaves one member in the set; every
        // broken volume below makes it return false.
        EXPECT_TRUE(set.addVolume("x.rar", good.size(), memoryReader(good)));
        ASSERT_TRUE(set.eligible()) << set.why();
        EXPECT_EQ(set.members().size(), 1u);
    }
    // Most cases change one thing in the good volume. The main header's 0x0004, compression value
    // 3 << 7, and member flags 0x0008 and 0x0010 each give the reason in the case's last column.
    // The last three feed raw bytes after the signature.
    const struct {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"solid", rar5 + block(1, 0, vint(0x0004)) + fileBlock("a.txt", "hello") + end, "a solid archive"},
        {"compressed", rar5 + main + fileBlock("a.txt", "hello", 0, 3 << 7) + end, "a compressed member"},
        {"a part without its start", rar5 + main + fileBlock("a.txt", "hello", 0x0008) + end, "a member part without its start"},
        {"goes on after the last volume", rar5 + main + fileBlock("a.txt", "hello", 0x0010) + end, "the last member goes on after the last volume"},
        {"no end header", rar5 + main + fileBlock("a.txt", "hello"), "no end of archive header"},
        {"encrypted headers", rar5 + block(4, 0, vint(0)) + main + end, "encrypted headers"},
        {"a block of unknown type", rar5 + main + block(9, 0, "") + end, "a block of unknown type 9"},
        {"no main header", rar5 + fileBlock("a.txt", "hello") + end, "no main header"},
        {"a name with a control character", rar5 + main + fileBlock("a\x01.txt", "hello") + end, "a member name the library may change"},
        {"empty", "", "not a RAR 5.0 archive"},
        {"RAR 4.x", std::string("Rar!\x1a\x07\x00", 7) + std::string(40, '\0'), "a RAR 4.x archive"},
        {"signature only", rar5, "no end of archive header"},
        {"a header's size running past the end", rar5 + std::string("\0\0\0\0\xff\xff\x7f", 7), "cut header"},
        {"a header of four bytes cut", rar5 + std::string("\x12\x34\x56\x78\x05\x01", 6), "cut header"},
        {"a header size of four bytes", rar5 + std::string("\0\0\0\0\x80\x80\x80\x01\x01", 9), "header size out of range"},
    };
    for (const auto& [what, bytes, why] : cases) {
        TStoredRarSet set;
        const bool more = set.addVolume("x.rar", bytes.size(), memoryReader(bytes));
        EXPECT_FALSE(more) << what;
        EXPECT_FALSE(set.eligible()) << what;
        // Besides refusing the volume, the set must give the exact reason, so each check above is
        // told apart.
        EXPECT_EQ(set.why(), why) << what;
    }
}

TEST(StoredRarNamesTest, NextVolumeKeepsTheNumbersWidth) {
    const std::pair<const char*, const char*> cases[] = {
        {"/d/a.part1.rar", "/d/a.part2.rar"},  {"a.part09.rar", "a.part10.rar"}, {"a.part9.rar", "a.part10.rar"},
        {"a.part099.rar", "a.part100.rar"},    {"x.y.part1.rar", "x.y.part2.rar"}, {"a.rar", ""},
        {"a.r00", ""},
    };
    // The part number goes up by one and keeps at least its old width, growing when it has to (09
    // gives 10, 099 gives 100). A name with no partN before .rar, such as a.rar or a.r00, gives an
    // empty string.
    for (const auto& [from, to] : cases) EXPECT_EQ(nextNewStyleVolume(from), to) << from;
}

}  // namespace
}  // namespace qor
