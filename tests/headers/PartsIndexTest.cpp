/*
 * Exercises the parts index, which files each part of a file under its FID into a bucket holding
 * FIDs with the same value of FID / 1000, and returns a completeness code for that file. flushAll
 * writes changed buckets to disk, and close or flushAndClose followed by setFolder makes the next
 * read come from disk. The tests cover the bucket file paths, the binary layout of mode 0 and the
 * text layout of mode 2, and the rejection of damaged files. They also cover the FIFO and LRU
 * bucket caches, deletion, a failed write and filling a download list. Every test works in its own
 * TempDir and calls setFolder before adding parts.
 */
#include <gtest/gtest.h>

#include "common/FileTools.h"
#include "headers/HeadersTestSupport.h"
#include "headers/MHError.h"
#include "headers/MH_Parts.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::le32;
using qor::test::le64;
using qor::test::listDir;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Exceeds the 32-bit range (2^32 is about 4.29e9), so the round trips show that article numbers
// are stored in 64 bits.
constexpr int64_t kBig = 5'000'000'000LL;

// Takes article, id and group in a different order from addPart and fixes the byte count at 1000,
// which is why every mode-0 part record in the expected bytes carries le32(1000); it returns the
// completeness code.
uint8_t add(TMH_Parts& p, int32_t fid, int32_t total, int32_t part, int64_t article = 0, const std::string& id = {},
            int32_t group = 0, bool* stored = nullptr) {
    return p.addPart(fid, total, part, group, article, id, 1000, stored);
}

}  // namespace

TEST(PartsIndex, BucketFilesAreNamedByFidDiv1000) {
    // The subfolder is the bucket number modulo 100 and the file is named by the bucket number
    // itself: FID 123456 gives bucket 123 and so 23/123.DAT, while FID 100000 gives bucket 100 and
    // so 0/100.DAT.
    const struct {
        int32_t fid;
        const char* file;
    } cases[] = {
        {1, "P/0/0.DAT"}, {999, "P/0/0.DAT"}, {1000, "P/1/1.DAT"}, {100000, "P/0/100.DAT"}, {123456, "P/23/123.DAT"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(TMH_Parts::bucketFileName("P", c.fid / 1000), c.file);
        // A fresh index for each case, so each flush writes only the one bucket just filled.
        TMH_Parts p(0);
        p.setFolder(dir.file("P"));
        add(p, c.fid, 1, 1);
        p.flushAll();
        EXPECT_TRUE(fileExists(dir.file(c.file))) << c.fid;
    }
}

TEST(PartsIndex, CompletenessFollowsThePartsFound) {
    TempDir dir;
    TMH_Parts p(0);
    p.setFolder(dir.path());
    // Steps on one file each: (total, part, article) -> completeness.
    const struct {
        int32_t fid, total, part;
        int64_t article;
        uint8_t expected;
    } steps[] = {
        {1, 3, 1, 10, 2}, {1, 3, 3, 12, 2}, {1, 3, 2, 11, 0},  // parts 1, 3, then 2
        {1, 3, 2, 99, 1},                                      // part 2 again from another article
        {2, 1, 1, 5, 0},                                       // one part, numbered 1
        {3, 1, 2, 6, 2},                                       // one part, but not number 1
        {4, 2, 2, 7, 2}, {4, 2, 5, 8, 2}, {4, 2, 1, 9, 1},     // all there plus one beyond the total
        {5, 2, 0, 1, 2}, {5, 2, 1, 2, 2}, {5, 2, 2, 3, 1},     // a part numbered 0 counts as extra
    };
    // FID 4 traced: part 2 of 2 gives 2, part 5 gives 2 again, and part 1 gives 1, so a part
    // beyond the total yields the same code as a repeated part.
    for (const auto& s : steps)
        EXPECT_EQ(add(p, s.fid, s.total, s.part, s.article), s.expected) << "fid " << s.fid << " part " << s.part;
    // partsFound counts distinct part numbers within 1..total: FID 1 has four records, but part 2
    // appears twice, so the count is 3; for FID 4, part 5 lies beyond the total of 2 and is not
    // counted.
    EXPECT_EQ(p.partsFound(1, 3), 3);
    EXPECT_EQ(p.partsFound(4, 2), 2);
}

TEST(PartsIndex, TheVerySamePartIsStoredOnce) {
    TempDir dir;
    // Mode 2 keeps message ids, which is what lets two records of the same part be told apart.
    TMH_Parts p(2);
    p.setFolder(dir.path());
    bool stored = false;
    add(p, 7, 2, 1, 0, "Part1@Host", 0, &stored);
    EXPECT_TRUE(stored);
    p.flushAll();
    EXPECT_FALSE(p.bucketChanged(0));
    // The ids differ only in letter case and count as the same part: nothing is stored, and the
    // result stays 2 because part 2 is still missing.
    EXPECT_EQ(add(p, 7, 2, 1, 0, "part1@HOST", 0, &stored), 2);
    EXPECT_FALSE(stored);
    EXPECT_FALSE(p.bucketChanged(0)) << "a known part leaves the bucket unchanged";
    // The same part number with another id is stored as a second record.
    add(p, 7, 2, 1, 0, "other@host", 0, &stored);
    EXPECT_TRUE(stored);
    EXPECT_EQ(p.parts(7).size(), 2u);
}

TEST(PartsIndex, BucketsRoundTripInEachMode) {
    TempDir dir;
    {
        TMH_Parts p(0);
        p.setFolder(dir.file("ng"));
        add(p, 5, 2, 2, kBig + 1);
        add(p, 5, 2, 1, kBig);
        add(p, 3, 1, 1, 7);
        // Expected layout: an entry count, then for each entry its FID and part count, then for
        // each part its number, bytes, group and article as a 64-bit value. FID 3 is written
        // before FID 5 although it was added later, and part 1 comes before part 2.
        p.flushAll();
        // Entries by FID, parts by number; the article number is 64-bit.
        EXPECT_EQ(readFile(dir.file("ng/0/0.DAT")), le32(2) + le32(3) + le32(1) + le32(1) + le32(1000) + le32(0) +
                                                        le64(7) + le32(5) + le32(2) + le32(1) + le32(1000) + le32(0) +
                                                        le64(kBig) + le32(2) + le32(1000) + le32(0) + le64(kBig + 1));
        // In mode 0, the same part number in group 3 becomes a third record, and its message id is
        // not written.
        p.addPart(5, 2, 2, 3, kBig + 1, "dropped", 1, nullptr);  // another group: another source
        p.flushAndClose();
        // After flushAndClose, setFolder makes parts() reread the bucket from disk, so the checks
        // below test the file rather than memory.
        p.setFolder(dir.file("ng"));
        const auto parts = p.parts(5);
        ASSERT_EQ(parts.size(), 3u);
        // The group-3 copy of part 2 comes after both earlier records.
        EXPECT_EQ(parts[2].newsgroupIndex, 3);
        EXPECT_EQ(parts[2].articleNumber, kBig + 1);
        EXPECT_EQ(parts[2].messageId, "") << "not kept in a newsgroup bucket";
    }
    {
        TMH_Parts p(2);
        p.setFolder(dir.file("nzb"));
        // The CR and LF in the id are each written as a space, so "b\r\nc@x" becomes "b  c@x"; the
        // byte count is beyond 32 bits and is written in decimal.
        p.addPart(1001, 2, 2, 0, 0, "b\r\nc@x", 3000000000LL, nullptr);  // must stay one line
        p.addPart(1001, 2, 1, 0, 0, "a@x", 500, nullptr);
        p.flushAll();
        // The text body holds one "part TAB bytes TAB id CRLF" line per record in part order,
        // after a binary entry count, the FID and the text length.
        const std::string text = "1\t500\ta@x\r\n2\t3000000000\tb  c@x\r\n";
        EXPECT_EQ(readFile(dir.file("nzb/1/1.DAT")),
                  le32(1) + le32(1001) + le32(static_cast<int32_t>(text.size())) + text);
        p.close();
        p.setFolder(dir.file("nzb"));
        const auto parts = p.parts(1001);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[1].messageId, "b  c@x");
        EXPECT_EQ(parts[1].bytes, 3000000000LL);
        // Records read from a mode-2 bucket carry group -1, since the text holds no group.
        EXPECT_EQ(parts[1].newsgroupIndex, -1);
        // The same part read back is still the same part.
        bool stored = true;
        // The reread id "a@x" matches "A@X", so the case-blind comparison also applies to parsed
        // records.
        p.addPart(1001, 2, 1, 0, 0, "A@X", 500, &stored);
        EXPECT_FALSE(stored);
    }
}

TEST(PartsIndex, NzbLinesWithoutNumbersTakeTheirPosition) {
    TFIDList b;
    const std::string text = "x\tnot\tid\t0@x\r\n7\r\n";
    // Called directly in mode 2: the part field "x" and the byte field "not" are not numbers and
    // give 0, and the second tab ends the parsing of fields.
    TMH_Parts::parseBucket(le32(1) + le32(4) + le32(static_cast<int32_t>(text.size())) + text, 2, "b", b);
    ASSERT_EQ(b.entries.size(), 1u);
    ASSERT_EQ(b.entries[0].parts.size(), 2u);
    EXPECT_EQ(b.entries[0].parts[0].partNumber, 0);
    EXPECT_EQ(b.entries[0].parts[0].bytes, 0);
    EXPECT_EQ(b.entries[0].parts[0].messageId, "id\t0@x") << "the id is the rest of the line";
    EXPECT_EQ(b.entries[0].parts[1].partNumber, 7);
}

TEST(PartsIndex, DamagedBucketsAreReportedWithTheirPath) {
    // One 20-byte part record: number, bytes and group as 32-bit values, then a 64-bit article;
    // the short-part case cuts it to 19 bytes.
    const std::string part = le32(1) + le32(100) + le32(0) + le64(5);
    const struct {
        const char* what;
        std::string data;
        int mode;
    } cases[] = {
        {"2 bytes", "\x01\x00", 0},
        {"empty", "", 0},
        {"negative count", le32(-1), 0},
        {"count beyond the file", le32(1000000), 0},
        {"part count beyond the file", le32(1) + le32(3) + le32(0x7fffffff), 0},
        {"short part", le32(1) + le32(3) + le32(1) + part.substr(0, 19), 1},
        {"FID of another bucket", le32(1) + le32(1000) + le32(0), 0},
        {"FID 0", le32(1) + le32(0) + le32(0), 0},
        {"FIDs not ascending", le32(2) + le32(5) + le32(0) + le32(5) + le32(0), 0},
        {"text beyond the file", le32(1) + le32(3) + le32(50) + "1\t2\tx\r\n", 2},
        {"negative text length", le32(1) + le32(3) + le32(-2), 2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        TMH_Parts p(c.mode);
        p.setFolder(dir.path());
        // Every case overwrites bucket 0, and reading FID 3 loads it.
        writeFile(dir.file("0/0.DAT"), c.data);
        try {
            p.parts(3);
            ADD_FAILURE() << c.what;
        } catch (const EMH_FileDamaged& e) {
            // The message names the full path of the bucket file. FID 1000 belongs to bucket 1,
            // and "not ascending" also rejects two equal FIDs.
            EXPECT_EQ(std::string(e.what()), "File is damaged or invalid: " + dir.file("0/0.DAT")) << c.what;
        }
        // A damaged file is reported but never rewritten or removed.
        EXPECT_EQ(readFile(dir.file("0/0.DAT")), c.data) << c.what;
        // Other buckets work on.
        EXPECT_EQ(add(p, 2500, 1, 1), 0) << c.what;
    }
}

TEST(PartsIndex, FifoCacheDropsTheFirstLoadedEvenIfUsedLast) {
    TempDir dir;
    TMH_Parts p(0);
    p.setFolder(dir.path());
    // The cache holds at most 10 buckets and a million parts, and drops buckets in load order.
    p.setCacheLimits(10, 1'000'000, TPartsCachePolicy::FirstInFirstOut);
    for (int32_t b = 0; b < 10; ++b) add(p, b * 1000 + 1, 1, 1);
    // Touching bucket 0 again adds a record (article 42) but does not move it in the FIFO order.
    add(p, 1, 1, 1, 42);  // bucket 0 used last
    // Bucket 0 is not yet written, because changes stay in memory until a flush or an eviction.
    EXPECT_FALSE(fileExists(dir.file("0/0.DAT")));
    add(p, 10 * 1000 + 1, 1, 1);  // an eleventh bucket
    EXPECT_FALSE(p.isCached(0));
    EXPECT_TRUE(p.isCached(1));
    EXPECT_EQ(p.cachedBuckets(), 10u);
    EXPECT_TRUE(fileExists(dir.file("0/0.DAT"))) << "written when dropped";
    // FID 1 has two records, one from article 0 and one from article 42, and they are found again
    // after the bucket was dropped.
    EXPECT_EQ(p.parts(1).size(), 2u) << "and read back when needed again";
}

TEST(PartsIndex, LruCacheKeepsTheBucketsInUse) {
    TempDir dir;
    TMH_Parts p(0);
    p.setFolder(dir.path());
    p.setCacheLimits(3, 1'000'000, TPartsCachePolicy::LeastRecentlyUsed);
    add(p, 1, 1, 1);
    add(p, 1001, 1, 1);
    add(p, 2001, 1, 1);
    // Using bucket 0 again makes bucket 1 the least recently used, so the fourth bucket evicts
    // bucket 1.
    add(p, 1, 1, 1, 9);
    add(p, 3001, 1, 1);
    EXPECT_TRUE(p.isCached(0));
    EXPECT_FALSE(p.isCached(1));
    // A cap on the parts held drops buckets too.
    p.setCacheLimits(10, 2, TPartsCachePolicy::LeastRecentlyUsed);
    add(p, 4001, 1, 1);
    EXPECT_LE(p.cachedBuckets(), 2u);
    p.flushAll();
    EXPECT_EQ(p.parts(1).size(), 2u);
}

TEST(PartsIndex, DeletingTheLastFileOfABucketDeletesItsFile) {
    TempDir dir;
    const std::string posts = dir.file("POSTS");
    TMH_Parts p(0);
    p.setFolder(posts);
    add(p, 1500, 2, 1);
    add(p, 2500, 2, 1);
    p.flushAll();
    ASSERT_TRUE(fileExists(posts + "/1/1.DAT"));
    // Deleting FID 1501, which was never filed, changes nothing.
    p.deleteFile(1500);
    p.deleteFile(1501);  // absent: nothing
    p.flushAll();
    EXPECT_FALSE(fileExists(posts + "/1/1.DAT"));
    // The emptied bucket file is removed on flush, but its subfolder stays until flushAndClose.
    EXPECT_TRUE(isDirectory(posts + "/1"));
    p.flushAndClose();
    EXPECT_EQ(listDir(posts), std::vector<std::string>{"2"}) << "the emptied subfolder went";
    p.setFolder(posts);
    EXPECT_TRUE(p.parts(1500).empty());
    // clear removes the whole index folder.
    p.clear();
    EXPECT_FALSE(fileExists(posts));
}

TEST(PartsIndex, AFailedWriteKeepsTheOldBucketAndThePartsInMemory) {
    TempDir dir;
    TMH_Parts p(2);
    p.setFolder(dir.path());
    add(p, 1, 5, 1, 0, "first@x");
    p.flushAll();
    const std::string before = readFile(dir.file("0/0.DAT"));
    // Four ids of 3002 bytes each make the new bucket far larger than the 4096-byte limit below.
    for (int i = 2; i <= 5; ++i) add(p, 1, 5, i, 0, std::string(3000, 'a' + char(i)) + "@x");
    {
        qor::test::FileSizeLimit limit(4096);
        EXPECT_THROW(p.flushAll(), EFileError);
    }
    // The old file is untouched and no other file is left in the folder.
    EXPECT_EQ(readFile(dir.file("0/0.DAT")), before);
    EXPECT_EQ(listDir(dir.file("0")), std::vector<std::string>{"0.DAT"});
    // The bucket stays marked as changed, so the next flushAll writes all five parts.
    EXPECT_TRUE(p.bucketChanged(0));
    p.flushAll();
    p.close();
    p.setFolder(dir.path());
    EXPECT_EQ(p.parts(1).size(), 5u);
}

TEST(PartsIndex, DownloadPartsGetEverySourceAtItsPosition) {
    TempDir dir;
    TMH_Parts p(1);
    p.setFolder(dir.path());
    // Mode 1 keeps the group and article for each record, so each source of a part can be listed.
    p.addPart(9, 3, 1, 0, 100, {}, 10, nullptr);
    p.addPart(9, 3, 1, 1, 200, {}, 10, nullptr);  // the same part in a second group
    p.addPart(9, 3, 3, 0, kBig, {}, 30, nullptr);
    p.addPart(9, 3, 7, 0, 300, {}, 30, nullptr);  // beyond the list: skipped
    TDLPartList list;
    list.setCount(3);
    // Each record of part n goes to list item n-1 in the order it was filed. Part 2 has no record,
    // so item 1 stays empty, and part 7 does not fit in three items.
    p.fillDownloadParts(9, list);
    ASSERT_EQ(list.item(0).count(), 2u);
    EXPECT_EQ(list.item(0).item(1).groupIndex, 1);
    EXPECT_EQ(list.item(0).item(1).articleNumber, 200);
    EXPECT_EQ(list.item(1).count(), 0u);
    EXPECT_EQ(list.item(2).item(0).articleNumber, kBig);
    EXPECT_EQ(list.item(2).item(0).bytes, 30);
    TDLPartList untouched;
    // An FID with no parts leaves the list with a count of 0.
    p.fillDownloadParts(10, untouched);
    EXPECT_EQ(untouched.count(), 0u);
}
