// The par2 program as a partner: its progress lines, recovery volume names,
// the choice of volumes to fetch, and running it (a stand-in program where
// the real one cannot show the case).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <random>

#include "par2/Par2Repair.h"
#include "par2/Par2Volumes.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace qor::test;

// A line counts only in the form Phase: N% with N from 0 to 100; N must be plain digits, with a
// fraction only when digits stand on both sides of the point, so 1e2, .5, 5. and 1.2.3 are
// refused, as are an empty phase and lines where other text surrounds the number.
TEST(Par2Progress, OnlyTheProgramsProgressLinesCount) {
    struct Case {
        const char* line;
        bool progress;
        const char* phase;
        double percent;
    } cases[] = {
        {"Repairing: 12.5%", true, "Repairing", 12.5},
        {"Loading: 0.2%", true, "Loading", 0.2},
        {"Scanning: 100%", true, "Scanning", 100},
        {"Constructing: done.", false, "", 0},
        {"Repairing: 100.1%", false, "", 0},
        {"Repairing: -1%", false, "", 0},
        {"Repairing: 1e2%", false, "", 0},
        {"Repairing: .5%", false, "", 0},
        {"Repairing: 5.%", false, "", 0},
        {"Repairing: 1.2.3%", false, "", 0},
        {"Repairing: %", false, "", 0},
        {": 5%", false, "", 0},
        {"Target: \"a.bin\" - found.", false, "", 0},
        {"Opening: \"50%\"", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        const auto p = parsePar2ProgressLine(c.line);
        EXPECT_EQ(p.has_value(), c.progress) << c.line;
        // Phase and percent are compared only where a progress line was both expected and found.
        if (!p || !c.progress) continue;
        EXPECT_EQ(p->phase, c.phase);
        EXPECT_DOUBLE_EQ(p->percent, c.percent);
    }
}

// A volume name is a stem, .vol, the first block, +, a block count and .par2, in any letter case;
// a count of 0, a missing stem, a non-digit, a dash or a count of 9999999999 is refused.
TEST(Par2Volumes, NamesGiveTheirBlocks) {
    struct Case {
        const char* name;
        bool volume;
        uint64_t first, blocks;
    } cases[] = {
        {"set.vol00+01.par2", true, 0, 1},
        {"My.Set.VOL015+016.PAR2", true, 15, 16},
        {"a.vol7+8.par2", true, 7, 8},
        {"set.par2", false, 0, 0},
        {"set.vol00+00.par2", false, 0, 0},
        {"set.vol00+01.par", false, 0, 0},
        {"set.vol+1.par2", false, 0, 0},
        {"set.vol1-2.par2", false, 0, 0},
        {"set.volA+1.par2", false, 0, 0},
        {"vol00+01.par2", false, 0, 0},
        {"set.vol0+9999999999.par2", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto v = parsePar2VolumeName(c.name);
        EXPECT_EQ(v.has_value(), c.volume) << c.name;
        if (!v || !c.volume) continue;
        EXPECT_EQ(v->first, c.first) << c.name;
        EXPECT_EQ(v->blocks, c.blocks) << c.name;
    }
}

// The choice minimizes the total blocks that still reach the need, then the number of volumes: for
// need 8 the single volume of 8 beats 1+2+4+1, while for {10,3,3} need 5 the two 3s (6 blocks)
// beat the 10 despite using more volumes; need 17 exceeds the total of 16 and gets nothing.
TEST(Par2Volumes, TheFewestBlocksThatCoverTheNeedThenTheFewestVolumes) {
    const std::vector<uint64_t> usual{1, 2, 4, 8, 1};
    struct Case {
        std::vector<uint64_t> blocks;
        uint64_t need;
        std::optional<std::vector<size_t>> chosen;
    } cases[] = {
        {usual, 0, std::vector<size_t>{}},
        {usual, 1, std::vector<size_t>{0}},
        {usual, 3, std::vector<size_t>{0, 1}},
        {usual, 5, std::vector<size_t>{0, 2}},
        {usual, 8, std::vector<size_t>{3}},
        {usual, 15, std::vector<size_t>{0, 1, 2, 3}},
        {usual, 16, std::vector<size_t>{0, 1, 2, 3, 4}},
        {usual, 17, std::nullopt},
        {{}, 1, std::nullopt},
        {{10, 3, 3}, 5, std::vector<size_t>{1, 2}},
        {{10, 3, 3}, 7, std::vector<size_t>{0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseRecoveryVolumes(c.blocks, c.need), c.chosen) << "need " << c.need;
    }
    // Against every subset of small random sets.
    std::mt19937 rng(7);
    // Each round has up to 6 volumes of 1 to 20 blocks and a need of up to total+2, so some rounds
    // cannot be met; every subset mask is tried for the least sum reaching the need and the fewest
    // volumes at that sum.
    for (int round = 0; round < 300; ++round) {
        std::vector<uint64_t> blocks(rng() % 7);
        for (uint64_t& b : blocks) b = 1 + rng() % 20;
        uint64_t total = 0;
        for (uint64_t b : blocks) total += b;
        const uint64_t need = rng() % (total + 3);
        // UINT64_MAX means no subset reached the need, which happens only when the need exceeds
        // the total.
        uint64_t bestSum = UINT64_MAX, bestCount = UINT64_MAX;
        for (uint32_t mask = 0; mask < (1u << blocks.size()); ++mask) {
            uint64_t sum = 0, count = 0;
            for (size_t i = 0; i < blocks.size(); ++i)
                if (mask >> i & 1) sum += blocks[i], ++count;
            if (sum < need) continue;
            if (sum < bestSum || (sum == bestSum && count < bestCount)) bestSum = sum, bestCount = count;
        }
        const auto chosen = chooseRecoveryVolumes(blocks, need);
        if (bestSum == UINT64_MAX) {
            EXPECT_FALSE(chosen.has_value());
            continue;
        }
        ASSERT_TRUE(chosen.has_value());
        uint64_t sum = 0;
        for (size_t i : *chosen) sum += blocks.at(i);
        // With need 0 the empty mask wins with sum 0 and count 0, and the result must be an empty
        // list.
        if (need == 0) {
            EXPECT_TRUE(chosen->empty());
        } else {
            // Only sum and count are compared, not the indices, because several subsets can tie on
            // both.
            EXPECT_EQ(sum, bestSum);
            EXPECT_EQ(chosen->size(), bestCount);
        }
    }
}

namespace {

// A stand-in for par2 that says what it was given and answers as told.
std::string fakeProgram(const TempDir& dir, const std::string& body) {
    // Writes a /bin/sh script with the given body and makes it readable, writable and executable
    // by its owner only.
    const std::string path = dir.file("fake-par2");
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
}

}  // namespace

TEST(Par2Repair, ArgumentsGoAsTheyAreAndOutputIsReadLineByLine) {
    TempDir dir;
    // The script prints its working folder, then each argument in brackets, then progress lines
    // split by carriage returns, and exits with 3.
    const std::string program = fakeProgram(dir, R"(pwd
for a in "$@"; do echo "arg[$a]"; done
printf 'Loading: 50.0%%\rLoading: 100.0%%\r\nRepairing: 42.5%%\nRepair complete.\n'
exit 3
)");
    TPar2RepairOptions o;
    o.folder = dir.path();
    o.par2File = "-odd name;$(x).par2";
    o.extraFiles = {"b c.bin"};
    o.program = program;
    std::vector<std::string> seen;
    // int() truncates, so 42.5 is recorded as 42.
    o.onProgress = [&](const TPar2Progress& p) { seen.push_back(p.phase + " " + std::to_string(int(p.percent))); };
    const TPar2RepairResult r = par2Repair(o);
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.exitCode, 3);
    // Exit code 3 means the program ran but did not succeed.
    EXPECT_FALSE(r.succeeded());
    // The working folder is the set's folder, and the arguments arrive as r, --, the par2 file and
    // the extra files, each kept whole despite spaces, a semicolon and $(x). Progress lines go
    // only to onProgress, never into lines, and the \r\n leaves no empty line.
    EXPECT_EQ(r.lines, (std::vector<std::string>{dir.path(), "arg[r]", "arg[--]", "arg[-odd name;$(x).par2]",
                                                 "arg[b c.bin]", "Repair complete."}));
    EXPECT_EQ(seen, (std::vector<std::string>{"Loading 50", "Loading 100", "Repairing 42"}));
}

TEST(Par2Repair, AMissingProgramAndACancelAreSaidSo) {
    TempDir dir;
    TPar2RepairOptions o;
    o.folder = dir.path();
    o.par2File = "set.par2";
    o.program = dir.file("no-such-program");
    TPar2RepairResult r = par2Repair(o);
    EXPECT_FALSE(r.succeeded());
    // A program that cannot be started still yields a result carrying a message.
    EXPECT_FALSE(r.error.empty());

    // exec makes the sleeping process the very one that was started, so ending the started process
    // ends the sleep.
    o.program = fakeProgram(dir, "echo 'Repairing: 1.0%'\nexec sleep 60\n");
    std::atomic<bool> cancel{false};
    o.cancel = &cancel;
    // The first progress line sets the flag, so the cancel arrives while the script is still
    // asleep.
    o.onProgress = [&](const TPar2Progress&) { cancel = true; };
    const auto start = std::chrono::steady_clock::now();
    r = par2Repair(o);
    EXPECT_TRUE(r.canceled);
    EXPECT_FALSE(r.succeeded());
    // Finishing well inside the 60-second sleep shows the program was ended rather than waited
    // for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the program was stopped";
}
