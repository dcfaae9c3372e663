// Sets made at test time by the par2 program, checked by our reader and
// verifier; hand-made packets for what par2 never writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include <unistd.h>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "par2/Par2Packets.h"
#include "common/Crc32.h"
#include "par2/Par2Verify.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace qor::test;

namespace {

// Path of par2 found on PATH; an empty string means it is absent, which both NEED_PAR2 and Set
// test for.
std::string par2Program() { return qor::test::programOnPath("par2"); }

// Seeded, so each file has the same bytes on every run; each 32-bit draw is cut down to one char.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Passed to par2 as -s and used to work out every expected block count below.
constexpr uint64_t kSlice = 4096;

// a.bin: 10 slices and a bit; b.bin: under 16 KiB; c.dat: exactly 3 slices.
struct Set {
    TempDir dir;
    // a.bin is 40,960+100 bytes, so 11 slices; b.bin is 5000 bytes, so 2 slices; c.dat is 12,288
    // bytes, so exactly 3 slices; 16 source slices in all. Without par2 only the files are
    // written, and tests that need the set skip through NEED_PAR2.
    explicit Set(int recoveryBlocks = 12) {
        writeFile(dir.file("a.bin"), randomBytes(10 * kSlice + 100, 1));
        writeFile(dir.file("b.bin"), randomBytes(5000, 2));
        writeFile(dir.file("c.dat"), randomBytes(3 * kSlice, 3));
        const std::string par2 = par2Program();
        if (par2.empty()) return;
        // Creates set.par2 and its recovery volumes, holding recoveryBlocks blocks of 4096 bytes.
        const RunResult r = runProgram({par2, "c", "-q", "-q", "-s" + std::to_string(kSlice),
                                        "-c" + std::to_string(recoveryBlocks), dir.file("set.par2"),
                                        dir.file("a.bin"), dir.file("b.bin"), dir.file("c.dat")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    // Verifies the folder against set.par2 with no sizes or CRCs known in advance.
    TPar2VerifyResult verify() const { return par2Verify({dir.path(), dir.file("set.par2"), 2, {}}); }
    // Throws when the name is absent, so a missing result fails the test instead of yielding a
    // dangling reference.
    const TPar2FileResult& file(const TPar2VerifyResult& r, const std::string& name) const {
        for (const TPar2FileResult& f : r.files)
            if (f.name == name) return f;
        throw std::runtime_error("no result for " + name);
    }
    // What par2 itself says: 0 all correct, 1 repair possible, 2 not possible.
    int par2Says() const { return runProgram({par2Program(), "v", "-q", "-q", dir.file("set.par2")}).exitCode; }
};

// GTEST_SKIP returns from the current function, so this must stand in the test body itself, before
// any work.
#define NEED_PAR2() \
    if (par2Program().empty()) GTEST_SKIP() << "the par2 program is not installed"

// Overwrites bytes.size() bytes in place, leaving the file length unchanged when the patch lies
// inside the file.
void patch(const std::string& path, uint64_t offset, const std::string& bytes) {
    std::string data = readFile(path);
    data.replace(offset, bytes.size(), bytes);
    writeFile(path, data);
}

// One packet as par2 lays it out, with a correct MD5.
std::string packet(const std::string& setId, const std::string& type, std::string body) {
    while (body.size() % 4) body += '\0';
    // The 64-byte header is 8 bytes of magic, 8 of length, 16 of MD5, 16 of set ID and 16 of type,
    // so the body starts at offset 64.
    const std::string len = le64(static_cast<int64_t>(64 + body.size()));
    // The MD5 covers everything after the hash field: set ID, type and the padded body.
    const std::string hashed = setId + type + body;
    const Md5Digest d = TMd5::of(hashed.data(), hashed.size());
    // The explicit length of 8 keeps the embedded NUL inside the magic.
    return std::string("PAR2\0PKT", 8) + len + std::string(d.begin(), d.end()) + hashed;
}

// Set ID and type fields are 16 bytes each; the explicit lengths keep the NULs inside the type
// strings.
const std::string kSetId(16, 'S');
const std::string kMain("PAR 2.0\0Main\0\0\0\0", 16);
const std::string kDesc("PAR 2.0\0FileDesc", 16);
const std::string kRecv("PAR 2.0\0RecvSlic", 16);

// Slice size as 8 bytes, file count as 4, then one 16-byte ID per file: with one ID the body is 28
// bytes, so the main packet is 92 bytes long.
std::string mainBody(uint64_t slice, const std::vector<std::string>& ids) {
    std::string b = le64(static_cast<int64_t>(slice)) + le32(static_cast<int64_t>(ids.size()));
    for (const std::string& id : ids) b += id;
    return b;
}

// File ID, MD5 of the whole content, MD5 of its first 16384 bytes, 8-byte length, then the name,
// which packet() pads; for content this short the two hashes are equal.
std::string descBody(const std::string& id, const std::string& content, const std::string& name) {
    const Md5Digest whole = TMd5::of(content.data(), content.size());
    const Md5Digest first = TMd5::of(content.data(), std::min<size_t>(content.size(), 16384));
    return id + std::string(whole.begin(), whole.end()) + std::string(first.begin(), first.end()) +
           le64(static_cast<int64_t>(content.size())) + name;
}

}  // namespace

// The block counts follow from the sizes in Set (11, 2 and 3), and the 12 recovery blocks are the
// default passed to par2 with -c.
TEST(Par2Verify, IntactSetIsOkAndCountsItsRecoveryBlocks) {
    NEED_PAR2();
    Set set;
    const TPar2VerifyResult r = set.verify();
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_TRUE(r.allOk());
    EXPECT_EQ(r.sliceSize, kSlice);
    EXPECT_EQ(r.blocksNeeded, 0u);
    EXPECT_EQ(r.damagedPackets, 0u);
    EXPECT_EQ(set.file(r, "a.bin").blocks, 11u);
    EXPECT_EQ(set.file(r, "b.bin").blocks, 2u);
    EXPECT_EQ(set.file(r, "c.dat").blocks, 3u);
    EXPECT_EQ(r.recoveryBlocks, 12u);
}

// Each kind of damage, with the blocks it costs; par2 must agree that a repair is needed.
TEST(Par2Verify, DamageOfEachKindCountsTheBlocksARepairNeeds) {
    NEED_PAR2();
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> damage;
        const char* file;
        Par2FileState state;
        uint64_t blocks;
    };
    // Worked counts: a byte at 3*4096+7 hits slice 3 alone; 10*4096+99 is the last byte of a.bin's
    // 100-byte tail; bytes 0-1 and 8192 of c.dat hit slices 0 and 2; cutting a.bin to 5*4096+10
    // keeps slices 0-4 and loses slices 5-10, 6 in all; an emptied or missing file needs all its
    // slices.
    const std::vector<Case> cases = {
        {"one byte in slice 3", [](const TempDir& d) { patch(d.file("a.bin"), 3 * kSlice + 7, "\x01"); }, "a.bin",
         Par2FileState::Damaged, 1},
        {"a byte in the short last slice",
         [](const TempDir& d) { patch(d.file("a.bin"), 10 * kSlice + 99, "\x01"); }, "a.bin",
         Par2FileState::Damaged, 1},
        {"two slices", [](const TempDir& d) { patch(d.file("c.dat"), 0, "xx"), patch(d.file("c.dat"), 2 * kSlice, "y"); },
         "c.dat", Par2FileState::Damaged, 2},
        {"missing", [](const TempDir& d) { removeFile(d.file("a.bin")); }, "a.bin", Par2FileState::Missing, 11},
        {"truncated inside slice 5",
         [](const TempDir& d) { std::filesystem::resize_file(d.file("a.bin"), 5 * kSlice + 10); }, "a.bin",
         Par2FileState::Damaged, 6},
        {"emptied", [](const TempDir& d) { std::filesystem::resize_file(d.file("b.bin"), 0); }, "b.bin",
         Par2FileState::Damaged, 2},
        // The slices are all there; only the length is wrong.
        {"bytes appended", [](const TempDir& d) { writeFile(d.file("c.dat"), readFile(d.file("c.dat")) + "tail"); },
         "c.dat", Par2FileState::Damaged, 0},
        {"a folder in its place",
         [](const TempDir& d) { removeFile(d.file("b.bin")), std::filesystem::create_directory(d.file("b.bin")); },
         "b.bin", Par2FileState::Missing, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh set for each case, because each kind of damage is permanent; the fixed seeds
        // give the same files every time.
        Set set;
        c.damage(set.dir);
        const TPar2VerifyResult r = set.verify();
        const TPar2FileResult& f = set.file(r, c.file);
        EXPECT_EQ(f.state, c.state);
        EXPECT_EQ(f.blocksNeeded, c.blocks);
        EXPECT_EQ(r.blocksNeeded, c.blocks);
        // Damage must stay with its own file: every other file still checks out Ok.
        for (const TPar2FileResult& other : r.files)
            if (other.name != c.file) {
                EXPECT_EQ(other.state, Par2FileState::Ok) << other.name;
            }
        EXPECT_FALSE(r.allOk());
        EXPECT_TRUE(r.repairPossible());
        // par2 verify exits with 1 when a repair is possible, in agreement with repairPossible().
        EXPECT_EQ(set.par2Says(), 1);
    }
}

TEST(Par2Verify, RenamedFilesAreFoundByTheirFirstBytes) {
    NEED_PAR2();
    Set set;
    // Files are matched by content, not by name; a.bin gets a name unrelated to its own.
    std::filesystem::rename(set.dir.file("a.bin"), set.dir.file("x7f3e"));
    std::filesystem::rename(set.dir.file("b.bin"), set.dir.file("b.bin.1"));
    // Same length and first 16 KiB as c.dat but another end: not c.dat.
    std::string fake = readFile(set.dir.file("c.dat"));
    fake.back() ^= 1;
    std::filesystem::rename(set.dir.file("c.dat"), set.dir.file("c-renamed"));
    // The copy differs from c.dat only in its last byte, and c.dat must still be reported as found
    // under c-renamed, not under this file.
    writeFile(set.dir.file("aaa-fake"), fake);
    const TPar2VerifyResult r = set.verify();
    EXPECT_EQ(set.file(r, "a.bin").state, Par2FileState::Renamed);
    EXPECT_EQ(set.file(r, "a.bin").foundAs, "x7f3e");
    EXPECT_EQ(set.file(r, "b.bin").foundAs, "b.bin.1");
    EXPECT_EQ(set.file(r, "c.dat").foundAs, "c-renamed");
    // Renamed files cost no blocks, yet the set is not allOk because the names differ.
    EXPECT_EQ(r.blocksNeeded, 0u);
    EXPECT_FALSE(r.allOk());
}

TEST(Par2Verify, TooFewRecoveryBlocksMakeRepairImpossible) {
    NEED_PAR2();
    // Only 2 recovery blocks, against the 11 that a missing a.bin needs.
    Set set(2);
    removeFile(set.dir.file("a.bin"));
    const TPar2VerifyResult r = set.verify();
    EXPECT_EQ(r.blocksNeeded, 11u);
    EXPECT_LT(r.recoveryBlocks, 11u);
    EXPECT_FALSE(r.repairPossible());
    EXPECT_EQ(set.par2Says(), 2);
}

TEST(Par2Reader, DamagedPacketsAreSkippedAndCopiesElsewhereUsed) {
    NEED_PAR2();
    Set set;
    // Every volume repeats the main and description packets: a hit in the
    // index leaves them readable from there.
    const std::string index = set.dir.file("set.par2");
    std::string data = readFile(index);
    // Flips one byte every 400 bytes from offset 100, damaging several packets of the index file.
    for (size_t at = 100; at < data.size(); at += 400) data[at] ^= 0x55;
    writeFile(index, data);
    // Nor does a volume that cannot be opened stop the check.
    std::filesystem::create_symlink(set.dir.file("nowhere"), set.dir.file("set.vol99+1.par2"));
    const TPar2VerifyResult r = set.verify();
    EXPECT_GT(r.damagedPackets, 0u);
    // The damaged index packets are counted, yet the copies in the volumes still let every file
    // verify.
    EXPECT_TRUE(r.allOk());

    // A recovery volume cut in the middle loses the slices past the cut.
    std::vector<std::string> volumes;
    for (const std::string& n : listDir(set.dir.path()))
        if (n.find(".vol") != std::string::npos && n.find("vol99") == std::string::npos) volumes.push_back(n);
    ASSERT_FALSE(volumes.empty());
    const uint64_t before = r.recoveryBlocks;
    const std::string vol = set.dir.file(volumes.back());
    // Halving the last listed volume loses the recovery slices stored past the cut but keeps those
    // before it, so the count drops without reaching zero.
    std::filesystem::resize_file(vol, std::filesystem::file_size(vol) / 2);
    const uint64_t after = set.verify().recoveryBlocks;
    EXPECT_LT(after, before);
    EXPECT_GT(after, 0u);
}

TEST(Par2Reader, HandMadePackets) {
    // Built by hand, so this test runs without the par2 program.
    const std::string content = "hello, world";
    const std::string id(16, 'A');
    const std::string good =
        packet(kSetId, kMain, mainBody(4096, {id})) + packet(kSetId, kDesc, descBody(id, content, "hello.txt"));
    {
        TPar2Set set;
        set.readMemory(good);
        ASSERT_TRUE(set.hasMain());
        ASSERT_EQ(set.recoveryFiles().size(), 1u);
        EXPECT_EQ(set.recoveryFiles()[0].name, "hello.txt");
        EXPECT_EQ(set.recoveryFiles()[0].length, content.size());
        // Only main and description packets are given, so the file is expected to have no slice
        // data.
        EXPECT_FALSE(set.recoveryFiles()[0].hasSlices);
        EXPECT_EQ(set.damagedPackets(), 0u);
    }
    struct Case {
        const char* what;
        std::string data;
        uint64_t damaged;
        size_t files;
    };
    std::string badMd5 = good;
    // Byte 70 lies in the main packet's body (which starts at 64), so the packet's MD5 no longer
    // matches.
    badMd5[70] ^= 1;
    std::string hugeLength = good;
    // Bytes 8 to 15 are the length field of the first packet.
    hugeLength.replace(8, 8, le64(int64_t{1} << 62));
    std::string oddLength = good;
    // 66 is not a multiple of 4.
    oddLength.replace(8, 8, le64(66));
    // Offset 92 splits good exactly between its two packets. Once the main packet is lost, the
    // description alone yields no file. In the count case, the main body keeps its 12 bytes of
    // slice size and count 1 and then has only 4 more bytes where a 16-byte ID is needed. A
    // description carrying another set ID is ignored without counting as damage. Cutting 3 bytes
    // breaks the description packet at the end.
    const std::vector<Case> cases = {
        {"a main packet's byte changed", badMd5, 1, 0},
        {"a length past the end", hugeLength, 1, 0},
        {"a length not a multiple of 4", oddLength, 1, 0},
        {"garbage before and between", "junk" + good.substr(0, 92) + "PAR2junk" + good.substr(92), 2, 1},
        {"a slice size of 0", packet(kSetId, kMain, mainBody(0, {id})), 1, 0},
        {"more files than the packet holds", packet(kSetId, kMain, mainBody(4096, {id}).substr(0, 12) + le32(5)), 1, 0},
        {"a description without a name", packet(kSetId, kMain, mainBody(4096, {id})) +
                                              packet(kSetId, kDesc, descBody(id, content, "")), 1, 0},
        {"a description of another set", packet(kSetId, kMain, mainBody(4096, {id})) +
                                              packet(std::string(16, 'T'), kDesc, descBody(id, content, "x")), 0, 0},
        {"cut short", good.substr(0, good.size() - 3), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPar2Set set;
        set.readMemory(c.data);
        EXPECT_EQ(set.damagedPackets(), c.damaged);
        EXPECT_EQ(set.recoveryFiles().size(), c.files);
    }
}

TEST(Par2Reader, RecoverySlicesCountOncePerExponentAndOnlyAtTheSetsSliceSize) {
    // A main packet with slice size 8 and no files.
    const std::string main = packet(kSetId, kMain, mainBody(8, {}));
    const auto recv = [](uint32_t exponent, size_t bytes) {
        return packet(kSetId, kRecv, le32(exponent) + std::string(bytes, 'r'));
    };
    TPar2Set set;
    // Exponents 0, 1 and 3 count once each: the repeat of 1 adds nothing, and the 12-byte slice
    // for exponent 2 is the wrong size. Exponent 0 counts even though it comes before the main
    // packet.
    set.readMemory(recv(0, 8) + main + recv(1, 8) + recv(1, 8) + recv(2, 12) + recv(3, 8));
    EXPECT_EQ(set.recoveryBlocks(), 3u);
}

TEST(Par2Verify, NamesThatLeaveTheFolderAreNotFollowed) {
    TempDir dir;
    ensureDir(dir.file("set"), 0755);
    // A file outside the set folder whose content matches the first description, so finding it
    // there would show the name had been followed.
    writeFile(dir.file("secret"), "outside");
    // Three descriptions: one climbing out with .., one absolute path and one inside a subfolder.
    std::string data = packet(kSetId, kMain, mainBody(4096, {std::string(16, 'A'), std::string(16, 'B'),
                                                            std::string(16, 'C')}));
    data += packet(kSetId, kDesc, descBody(std::string(16, 'A'), "outside", "../secret"));
    data += packet(kSetId, kDesc, descBody(std::string(16, 'B'), "outside", "/etc/hostname"));
    data += packet(kSetId, kDesc, descBody(std::string(16, 'C'), "inside", "sub/in.txt"));
    writeFile(dir.file("set/x.par2"), data);
    ensureDir(dir.file("set/sub"), 0755);
    writeFile(dir.file("set/sub/in.txt"), "inside");
    // With no index named, the set is found by looking in the folder.
    const TPar2VerifyResult r = par2Verify({dir.file("set"), "", 1, {}});
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_TRUE(r.files[0].unsafeName);
    // The name is not followed, so the file counts as missing even though matching content exists
    // outside the folder.
    EXPECT_EQ(r.files[0].state, Par2FileState::Missing);
    EXPECT_TRUE(r.files[1].unsafeName);
    EXPECT_EQ(r.files[2].state, Par2FileState::Ok);
}

TEST(Par2Verify, AFolderWithoutASetIsAnError) {
    TempDir dir;
    // A .par2 file that holds no packets.
    writeFile(dir.file("junk.par2"), "not a par2 file at all");
    // Finding no set throws EQorError, while naming an index that does not exist throws
    // EFileError.
    EXPECT_THROW(par2Verify({dir.path(), "", 1, {}}), EQorError);
    EXPECT_THROW(par2Verify({dir.path(), dir.file("absent.par2"), 1, {}}), EFileError);
}

TEST(Par2Cli, VerifyPrintsOneLinePerFileAndExitsOneWhenARepairIsNeeded) {
    NEED_PAR2();
    Set set;
    // Runs the program's own par2 verify command; an intact set exits with 0.
    RunResult r = runCli({"par2", "verify", set.dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("a.bin: ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("all files ok\n"), std::string::npos) << r.out;

    // a.bin loses one block, c.dat all 3, and b.bin is only renamed: 4 blocks needed against the
    // 12 available, so a repair is possible and the exit code is 1.
    patch(set.dir.file("a.bin"), 0, "!");
    removeFile(set.dir.file("c.dat"));
    std::filesystem::rename(set.dir.file("b.bin"), set.dir.file("obfuscated"));
    r = runCli({"par2", "verify", set.dir.path(), set.dir.file("set.par2")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("a.bin: damaged (1 blocks)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b.bin: renamed (found as obfuscated)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("c.dat: missing (3 blocks)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("blocks needed 4, recovery blocks available "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("repair possible\n"), std::string::npos) << r.out;

    EXPECT_EQ(runCli({"par2", "check", set.dir.path()}).exitCode, 2);
}

// A file the download checked needs no second read when the set's slice
// CRCs make the same whole-file CRC; anything else is read as before.
TEST(Par2Verify, AKnownCrcTheSetAgreesWithSparesTheRead) {
    NEED_PAR2();
    Set s;
    const std::string a = readFile(s.dir.file("a.bin"));
    // CRC of the whole intact file, as a download would have computed it.
    const uint32_t aCrc = crc32(a.data(), a.size());
    // c.dat now differs inside slice 0, so the CRC of its current bytes cannot agree with the
    // set's slice CRCs.
    patch(s.dir.file("c.dat"), 5, "X");
    const std::string cBad = readFile(s.dir.file("c.dat"));
    // A known file spares the read only when both its size and its CRC agree with what the set's
    // slice CRCs give; a.bin shows this works despite its short 100-byte last slice, and any
    // mismatch falls back to reading the file.
    struct Case {
        const char* what;
        std::vector<TPar2KnownFile> known;
        bool aByCrc;
        bool cByCrc;
    } cases[] = {
        {"none known", {}, false, false},
        {"right CRCs; a.bin with a short last slice", {{"a.bin", a.size(), aCrc}}, true, false},
        {"a wrong CRC is read", {{"a.bin", a.size(), aCrc ^ 1}}, false, false},
        {"another size is read", {{"a.bin", a.size() + 1, aCrc}}, false, false},
        {"the CRC of damaged bytes does not agree with the set",
         {{"c.dat", cBad.size(), crc32(cBad.data(), cBad.size())}}, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const TPar2VerifyResult r = par2Verify({s.dir.path(), s.dir.file("set.par2"), 2, k.known});
        EXPECT_EQ(s.file(r, "a.bin").state, Par2FileState::Ok);
        EXPECT_EQ(s.file(r, "a.bin").byCrc, k.aByCrc);
        EXPECT_EQ(s.file(r, "c.dat").byCrc, k.cByCrc);
        // c.dat is damaged in every case, so byCrc stays false and its state is Damaged.
        EXPECT_EQ(s.file(r, "c.dat").state, k.cByCrc ? Par2FileState::Ok : Par2FileState::Damaged);
    }
}
