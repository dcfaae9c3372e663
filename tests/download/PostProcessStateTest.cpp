// What post-processing remembers across a restart: its working file, and the
// steps that take an earlier run's word for it only while the files on disk
// are as that run left them. Sets are made by the par2 program at test time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "common/FileTools.h"
#include "download/PostProcess.h"
#include "download/PostProcessState.h"
#include "support/ScopedRarUnpacker.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::readFile;
using qor::test::runProgram;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Used as the par2 block size (-s). a.bin is five whole blocks; b.bin is three blocks plus 17
// bytes, so its last block is partial.
constexpr int kSlice = 4000;

// A fixed seed gives the same bytes on every run, so the par2 sets and the damaged offsets behave
// the same each time.
std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Matches on a substring, so a note can be checked by part of its text.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Overwrites a byte and puts the modification time back: what a stale record cannot see.
void damageKeepingStamp(const std::string& path, size_t at) {
    // The times are read before the write, because the write moves them.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::string data = readFile(path);
    // XOR with a nonzero constant changes the byte whatever its value, and the size stays the
    // same.
    data[at] = static_cast<char>(data[at] ^ 0x5a);
    writeFile(path, data);
    // Restores the access and modification times read before the write. Size and mtime then match
    // any stamp taken earlier.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(PostProcessState, TextKeepsEveryFieldAndAnyBytes) {
    TPostProcessState s;
    // Ten bytes including %, a tab, CR, LF, a control byte and a high byte. All of them must
    // survive escaping.
    s.password = std::string("p%w\td\r\n\x01 \xff", 10);
    s.vouched.push_back({{"a b.bin", 123456789012ULL, -5}, 0xffffffffu});
    s.vouched.push_back({{"t\tab%.rar", 0, 1700000000123456789LL}, 0});
    s.volumesReleased = {3, 17, -2};
    s.sets.push_back({"set.par2", 7, {{"a b.bin", 1, 2}, {"x\ny", 3, 4}}});
    s.sets.push_back({"other.par2", 0, {}});
    s.unpacked.push_back({"data.part1.rar", 12, {"movie.mkv", "extras/a\tb%.nfo"}});
    s.unpacked.push_back({"other.rar", 0, {}});
    s.removing = true;
    const std::string text = s.toText();
    EXPECT_EQ(TPostProcessState::fromText(text), s) << text;
    // Names and the password contain tabs and newlines, yet the text has exactly thirteen line
    // breaks. Escaping keeps every entry on its own line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13) << "one line per entry, whatever the names hold";
    EXPECT_TRUE(TPostProcessState().empty());
    EXPECT_FALSE(s.empty());
}

// Each case gives how many vouched, set and unpacked entries survive. A line that cannot be used
// is dropped, and the lines around it still read.
TEST(PostProcessState, ReadingSkipsWhatItCannotUse) {
    struct Case {
        const char* what;
        const char* text;
        size_t vouched, sets, unpacked;
    } cases[] = {
        {"a line of another version", "future\tthing\nunpacked\ta.rar\t3\n", 0, 0, 1},
        {"a bad escape", "unpacked\ta%zz.rar\t3\nunpacked\tb%4.rar\t1\nunpacked\tc%41.rar\t1\n", 0, 0, 1},
        {"a negative size", "vouched\ta\t-1\t5\t7\n", 0, 0, 0},
        {"a CRC beyond 32 bits", "vouched\ta\t1\t5\t4294967296\n", 0, 0, 0},
        {"a set's stamp cut short", "set\ts.par2\t0\ta\t1\n", 0, 0, 0},
        {"an empty name", "set\t\t0\nunpacked\t\t1\n", 0, 0, 0},
        {"CR LF and no last line break", "set\ts.par2\t2\ta\t1\t2\r\nvouched\ta\t1\t5\t7", 1, 1, 0},
        {"nothing", "", 0, 0, 0},
        {"a member of no set read", "member\ta.rar\tx.bin\nunpacked\tb.rar\t1\nmember\tb.rar\t\n", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases: "%zz" is not hex and "%4" stops short, while "%41" is valid. 4294967296 is one
        // past the largest 32-bit value. The short set line has a file name and size but no time.
        // Member lines are dropped when they name no unpacked entry read so far or have an empty
        // name.
        const TPostProcessState s = TPostProcessState::fromText(c.text);
        EXPECT_EQ(s.vouched.size(), c.vouched);
        EXPECT_EQ(s.sets.size(), c.sets);
        EXPECT_EQ(s.unpacked.size(), c.unpacked);
    }
    // %41 is the percent escape for the byte 0x41, 'A'.
    EXPECT_EQ(TPostProcessState::fromText("unpacked\tc%41.rar\t1\n").unpacked.at(0).first, "cA.rar");
    // A file written before members were kept still reads, without names.
    const TPostProcessState old = TPostProcessState::fromText("unpacked\ta.rar\t2\nmember\tb.rar\tx\n");
    ASSERT_EQ(old.unpacked.size(), 1u);
    EXPECT_TRUE(old.unpacked[0].names.empty());
}

TEST(PostProcessState, VouchedFilesCountOnlyWhileUnchanged) {
    TempDir dir;
    writeFile(dir.file("a.bin"), "hello");
    TPostProcessState s;
    // addVouched stamps the file from disk. gone.bin does not exist, so it gets no entry.
    s.addVouched(dir.path(), "a.bin", 0x3610a686u);
    s.addVouched(dir.path(), "gone.bin", 1);
    ASSERT_EQ(s.vouched.size(), 1u) << "nothing to stamp, nothing vouched";
    s.addVouched(dir.path(), "a.bin", 0x3610a686u);
    ASSERT_EQ(s.vouched.size(), 1u) << "a file written again replaces its entry";
    ASSERT_EQ(s.knownFiles(dir.path()).size(), 1u);
    // The longer content changes the size, so the stamp no longer matches and knownFiles drops the
    // file.
    writeFile(dir.file("a.bin"), "hello, world");
    EXPECT_TRUE(s.knownFiles(dir.path()).empty()) << "changed since: read again";
}

class PostProcessRestart : public ::testing::Test {
protected:
    void SetUp() override {
        par2 = test::programOnPath("par2");
        // The test needs the real par2 program; without it, each fixture test is skipped rather
        // than failed.
        if (par2.empty()) GTEST_SKIP() << "the par2 program is not installed";
        a = noise(5 * kSlice, 1);
        b = noise(3 * kSlice + 17, 2);
        writeFile(dir.file("a.bin"), a);
        writeFile(dir.file("b.bin"), b);
        // Creates one recovery set over both files, with kSlice-byte blocks and four recovery
        // blocks (-c4). The doubled -q quiets par2's output.
        const auto r = runProgram({par2, "c", "-q", "-q", "-s" + std::to_string(kSlice), "-c4", dir.file("set.par2"),
                                   dir.file("a.bin"), dir.file("b.bin")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        options.folder = dir.path();
        options.par2Program = par2;
        options.state = &state;
        // Counts each save and keeps a copy, so a test can compare what was saved with the live
        // state.
        options.saveState = [this](const TPostProcessState& s) {
            ++saves;
            saved = s;
        };
    }

    // Runs the check, then the finish step with the check's result, and keeps the check's notes.
    // state lives in the fixture, so each further call acts as a restart.
    TPostProcessResult runSteps() {
        const TPostProcessCheck check = postProcessCheck(options, {});
        notes = check.notes;
        return postProcessFinish(options, check, {});
    }

    TempDir dir;
    std::string par2, a, b;
    TPostProcessState state, saved;
    int saves = 0;
    TPostProcessOptions options;
    std::vector<std::string> notes;
};

TEST_F(PostProcessRestart, ASetFoundWholeIsTakenWholeUnreadOnlyWhileItsFilesAreUnchanged) {
    EXPECT_EQ(runSteps().line(), "verified");
    ASSERT_EQ(state.sets.size(), 1u);
    EXPECT_EQ(state.sets[0].index, "set.par2");
    EXPECT_EQ(state.sets[0].files.size(), 2u);
    // The state passed to saveState equals the live state after the first run.
    EXPECT_EQ(saved, state) << "recorded when the check passed";

    // Damage that keeps size and time cannot be told from the record: the
    // set is not read again (which is what saves the restart its work).
    damageKeepingStamp(dir.file("a.bin"), 10);
    // Byte 10 of a.bin is damaged but keeps its size and time. The record still matches, so the
    // set counts as whole without being read.
    EXPECT_EQ(runSteps().line(), "verified");
    EXPECT_TRUE(contains(notes, "set.par2: whole when checked before, unchanged since"));

    // Any change of time or size and the record no longer counts.
    ::utimensat(AT_FDCWD, dir.file("a.bin").c_str(), nullptr, 0);
    // No par2 program exists at this path. If the set is read and found damaged, the repair step
    // fails with this path in its message.
    options.par2Program = "/nonexistent/par2";
    const TPostProcessResult r = runSteps();
    EXPECT_FALSE(contains(notes, "whole when checked before"));
    EXPECT_EQ(r.line(), "failed: repair failed: cannot run /nonexistent/par2: No such file or directory")
        << "read again, damage found";
}

TEST_F(PostProcessRestart, ARepairIsNotRunAgainAndItsOutcomeIsKept) {
    std::string damaged = a;
    // Flipping one bit at offset kSlice+3 damages only the second block, so the repair fixes
    // exactly one block.
    damaged[kSlice + 3] ^= 1;
    writeFile(dir.file("a.bin"), damaged);
    EXPECT_EQ(runSteps().line(), "repaired (1 block)");
    EXPECT_EQ(readFile(dir.file("a.bin")), a);
    ASSERT_NE(state.setDone("set.par2"), nullptr);
    EXPECT_EQ(state.setDone("set.par2")->blocksRepaired, 1u);

    // The next run finds the set as the repair left it: no program, same line.
    options.par2Program = "/nonexistent/par2";
    EXPECT_EQ(runSteps().line(), "repaired (1 block)");
}

TEST_F(PostProcessRestart, AnUnpackThatDidNotEndWholeRunsAgainOneThatDidDoesNot) {
    writeFile(dir.file("data.rar"), "not looked at");
    std::vector<std::string> calls;
    bool cutOff = true;
    // For this scope, the lambda stands in for the unpacker. It logs each archive's name and
    // password, and reports a cut-off unpack while cutOff is set.
    const qor::test::ScopedRarUnpacker unpacker([&](const std::string& archive, const std::string&,
                                                const std::string& password, const TVolumeWait&) {
        calls.push_back(extractFileName(archive) + " " + password);
        TUnpackOutcome u;
        u.ok = !cutOff;
        u.files = 3;
        u.names = {"movie.mkv", "sub/a.srt", "sub/b.srt"};
        if (cutOff) u.problem = "cut off";
        return u;
    });
    options.password = "pw";
    EXPECT_EQ(runSteps().line(), "failed: data.rar: not every member was unpacked (cut off)");
    // An unpack that did not end whole is not recorded, so the next run unpacks again.
    EXPECT_TRUE(state.unpacked.empty());
    cutOff = false;
    TPostProcessResult r = runSteps();
    EXPECT_EQ(r.line(), "unpacked");
    EXPECT_EQ(r.unpackedFiles, 3u);
    const std::vector<std::string> listed{dir.file("movie.mkv"), dir.file("sub/a.srt"), dir.file("sub/b.srt")};
    EXPECT_EQ(r.unpacked, listed);
    ASSERT_EQ(state.unpacked.size(), 1u);
    // The third run does not call the unpacker; calls still holds two entries. Its count and file
    // list come from state.unpacked.
    r = runSteps();
    EXPECT_EQ(r.line(), "unpacked");
    EXPECT_EQ(r.unpackedFiles, 3u);
    EXPECT_EQ(r.unpacked, listed) << "a restart still knows what was unpacked";
    EXPECT_EQ(calls, (std::vector<std::string>{"data.rar pw", "data.rar pw"}));

    // Cut off while removing the set's files: a restart only finishes the removal.
    options.removeFiles = true;
    state.removing = true;
    writeFile(dir.file("data.r00"), "a second volume");
    removeFile(dir.file("set.par2"));  // gone before the stop
    r = runSteps();
    EXPECT_EQ(r.line(), "unpacked");
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(test::listDir(dir.path()), (std::vector<std::string>{"a.bin", "b.bin"}));
}
