// The download job's remember list and its two search queues.

#include <gtest/gtest.h>

#include "articles/DownloadList.h"
#include "common/Errors.h"
#include "download/RememberList.h"
#include "download/SearchQueueMSGID.h"
#include "download/SearchQueueXPAT.h"
#include "headers/MHError.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::readFile;
using qor::test::le32;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// One download-list file per pair of id and part count. Repeated ids are passed through as given.
TDownloadList listOf(const std::vector<std::pair<int32_t, size_t>>& files) {
    TDownloadList l;
    for (const auto& [id, parts] : files) {
        TDLFileInfo& f = l.addNew();
        f.fileId = id;
        f.parts.setCount(parts);
    }
    return l;
}

}  // namespace

TEST(RememberList, BuildSortsAndDropsRepeatedFiles) {
    TRememberList r;
    // build sorts by file id and keeps the first of a repeated id. {10,5} stays and {10,9} is
    // dropped, so the total is 5 + 1 + 2 = 8.
    r.build(listOf({{30, 2}, {10, 5}, {20, 1}, {10, 9}}));
    ASSERT_EQ(r.count(), 3u);
    EXPECT_EQ(r.item(0).fileId, 10);
    EXPECT_EQ(r.item(0).partCount, 5) << "the first of a repeated identifier";
    EXPECT_EQ(r.item(2).fileId, 30);
    EXPECT_EQ(r.totalParts(), 8);
    // When the id is absent, find reports where it would be inserted: 25 falls between 20 and 30
    // (2), 5 before all (0), 31 after all (3).
    size_t pos = 99;
    EXPECT_TRUE(r.find(20, pos));
    EXPECT_EQ(pos, 1u);
    EXPECT_FALSE(r.find(25, pos));
    EXPECT_EQ(pos, 2u);
    EXPECT_FALSE(r.find(5, pos));
    EXPECT_EQ(pos, 0u);
    EXPECT_FALSE(r.find(31, pos));
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(r.findItem(99), nullptr);
}

TEST(RememberList, PartsKnownMissingAndDone) {
    TRememberList r;
    r.build(listOf({{1, 3}, {2, 0}}));
    r.item(1).setDone(true);
    // resetParts gives each unfinished item one partFiles slot per part. The finished item 2, with
    // no parts anyway, gets none.
    r.resetParts();
    TRememberItem& it = r.item(0);
    ASSERT_EQ(it.partFiles.size(), 3u);
    EXPECT_TRUE(r.item(1).partFiles.empty()) << "finished files need no entries";
    EXPECT_FALSE(it.allPartsKnown());
    it.partFiles[0] = "/cache/a.nws";
    // A slot holding the marker counts as known; an empty slot does not.
    it.partFiles[1] = kMissingPartMarker;
    EXPECT_FALSE(it.allPartsKnown());
    // This literal counts as the marker. Once slot 0 holds the marker too, every slot does and
    // allPartsMissing is true.
    it.partFiles[2] = "$$$missing$$$";
    EXPECT_TRUE(it.allPartsKnown());
    EXPECT_FALSE(it.allPartsMissing());
    it.partFiles[0] = kMissingPartMarker;
    EXPECT_TRUE(it.allPartsMissing()) << "the marker compares without letter case";
    // An item with no parts is both all-known and all-missing, since no slot says otherwise.
    TRememberItem none;
    EXPECT_TRUE(none.allPartsKnown());
    EXPECT_TRUE(none.allPartsMissing());
    it.newsgroups = {"alt.x"};
    // The second argument marks the item incomplete, as the file test's flag byte 2 shows. Part
    // files and newsgroups are cleared. Both items are now done and one is incomplete.
    it.setDone(true, true);
    EXPECT_TRUE(it.partFiles.empty());
    EXPECT_TRUE(it.newsgroups.empty());
    EXPECT_EQ(r.doneCount(), 2);
    EXPECT_EQ(r.incompleteCount(), 1);
}

// The layout is a le32 count, then per item a le32 id, a le32 part count and a flag byte: 0 open,
// 1 done, 2 done but incomplete. Items are written in id order, so -2 comes first.
TEST(RememberList, FileFormatAndDamage) {
    TempDir dir;
    TRememberList r;
    r.saveToFile(dir.file("jobs/REM0.tmp"));
    EXPECT_EQ(readFile(dir.file("jobs/REM0.tmp")), le32(0)) << "an empty list is its zero count";

    r.build(listOf({{7, 3}, {-2, 1}, {9, 4}}));
    r.findItem(7)->setDone(true);
    r.findItem(9)->setDone(true, true);
    r.saveToFile(dir.file("rem"));
    const std::string bytes = readFile(dir.file("rem"));
    EXPECT_EQ(bytes, le32(3) + le32(-2) + le32(1) + std::string(1, '\0') + le32(7) + le32(3) + std::string(1, '\1') +
                         le32(9) + le32(4) + std::string(1, '\2'));
    TRememberList back;
    back.loadFromFile(dir.file("rem"));
    ASSERT_EQ(back.count(), 3u);
    EXPECT_FALSE(back.item(0).done);
    EXPECT_TRUE(back.item(1).done);
    EXPECT_FALSE(back.item(1).incomplete);
    EXPECT_TRUE(back.item(2).incomplete);
    EXPECT_EQ(back.item(2).partCount, 4);

    const struct {
        const char* what;
        std::string data;
    } damaged[] = {
        {"no count", "\1\0"},
        {"item cut off", le32(1) + le32(5) + le32(1)},
        {"count beyond the file", le32(1000000) + le32(5) + le32(1) + std::string(1, '\0')},
        {"negative count", le32(-1)},
        {"flag no writer writes", le32(1) + le32(5) + le32(1) + std::string(1, '\7')},
        {"not sorted", le32(2) + le32(5) + le32(1) + std::string(1, '\0') + le32(4) + le32(1) + std::string(1, '\0')},
        {"twice", le32(2) + le32(5) + le32(1) + std::string(1, '\0') + le32(5) + le32(1) + std::string(1, '\0')},
    };
    // Each damaged file throws EMH_FileDamaged and leaves the list empty, even though it held
    // three items before. A count of 1000000 cannot fit the bytes, flag 7 is none of 0/1/2, ids 5
    // then 4 are out of order, and id 5 appears twice.
    for (const auto& d : damaged) {
        writeFile(dir.file("bad"), d.data);
        EXPECT_THROW(back.loadFromFile(dir.file("bad")), EMH_FileDamaged) << d.what;
        EXPECT_EQ(back.count(), 0u) << d.what;
    }
    // A file that cannot be opened is a file error, not damage.
    EXPECT_THROW(back.loadFromFile(dir.file("missing")), EFileError);
}

// Parts decoded on arrival are kept for unfinished files only, after the
// items; a list without them is written as before.
TEST(RememberList, ArrivedPartsRoundTripAndDamage) {
    TempDir dir;
    TRememberList r;
    r.build(listOf({{3, 2}, {5, 4}, {8, 1}}));
    TRememberItem& five = *r.findItem(5);
    five.arrivedName = "five.bin";
    // Five billion needs more than 32 bits. The range 4,999,999,001 to 5,000,000,000 is inclusive,
    // so it holds exactly 1000 bytes. CRC 0x80000001 has its top bit set.
    five.arrivedSize = 5'000'000'000LL;
    five.arrivedFileCrc = 0xdeadbeef;
    TArrivedPart a;
    a.part = 4;
    a.piece.yBegin = 4'999'999'001LL;
    a.piece.yEnd = 5'000'000'000LL;
    a.piece.size = 1000;
    a.piece.crc = 0x80000001;
    five.arrived.push_back(a);
    // The second piece reuses a, so its size stays 1000 for the range 1 to 1000.
    a.part = 1;
    a.piece.yBegin = 1;
    a.piece.yEnd = 1000;
    a.piece.crc = 7;
    five.arrived.push_back(a);
    TRememberItem& eight = *r.findItem(8);
    eight.arrivedName = "eight.bin";
    eight.arrivedSize = 10;
    TArrivedPart whole;
    whole.part = 1;
    whole.piece.size = 10;
    eight.arrived.push_back(whole);
    eight.setDone(true);  // a finished file keeps no parts
    r.saveToFile(dir.file("rem"));
    TRememberList back;
    back.loadFromFile(dir.file("rem"));
    ASSERT_EQ(back.count(), 3u);
    EXPECT_TRUE(back.findItem(3)->arrived.empty());
    EXPECT_TRUE(back.findItem(8)->arrived.empty());
    const TRememberItem& got = *back.findItem(5);
    EXPECT_EQ(got.arrivedName, "five.bin");
    EXPECT_EQ(got.arrivedSize, 5'000'000'000LL);
    EXPECT_EQ(got.arrivedFileCrc, std::optional<uint32_t>(0xdeadbeef));
    ASSERT_EQ(got.arrived.size(), 2u);
    // Pieces load in the order they were stored, part 4 before part 1. Each comes back checked
    // Good.
    EXPECT_EQ(got.arrived[0].part, 4);
    EXPECT_EQ(got.arrived[0].piece.yBegin, 4'999'999'001LL);
    EXPECT_EQ(got.arrived[0].piece.offsetEnd(), 5'000'000'000LL);
    EXPECT_EQ(got.arrived[0].piece.crc, 0x80000001u);
    EXPECT_EQ(got.arrived[0].piece.check, TPieceCheck::Good);
    EXPECT_EQ(got.arrived[1].piece.size, 1000);

    // A single-part file's whole piece, without range and without a file CRC.
    TRememberList single;
    single.build(listOf({{1, 1}}));
    single.findItem(1)->arrivedName = "one.bin";
    single.findItem(1)->arrivedSize = 10;
    single.findItem(1)->arrived.push_back(whole);
    single.saveToFile(dir.file("one"));
    back.loadFromFile(dir.file("one"));
    ASSERT_EQ(back.findItem(1)->arrived.size(), 1u);
    EXPECT_FALSE(back.findItem(1)->arrivedFileCrc);
    EXPECT_EQ(back.findItem(1)->arrived[0].piece.offsetEnd(), 10);

    // One item: id 5, two parts, flag 0 (not done).
    const std::string item = le32(1) + le32(5) + le32(2) + std::string(1, '\0');
    // Builds one section record. 64-bit values are two le32 halves, low half first. The name is
    // length-prefixed ("f.bn", 4 bytes), and the last field is the piece CRC.
    auto section = [](int32_t fileId, int32_t part, int32_t begin, int32_t end, int32_t size, int32_t fileSize = 100) {
        return le32(1) + le32(fileId) + le32(4) + "f.bn" + le32(fileSize) + le32(0) + std::string(1, '\0') + le32(1) +
               le32(part) + le32(begin) + le32(0) + le32(end) + le32(0) + le32(size) + le32(0) + le32(9);
    };
    // Part 2 covers 11 to 20 inclusive, ten bytes, inside a 100-byte file, so it reads.
    writeFile(dir.file("ok"), item + section(5, 2, 11, 20, 10));
    back.loadFromFile(dir.file("ok"));
    ASSERT_EQ(back.findItem(5)->arrived.size(), 1u) << "the table's good record reads";
    // Each case breaks one check: id 6 is not in the list, part 3 of 2, bytes 95 to 104 of a
    // 100-byte file, size 9 against a ten-byte range, a cut at byte 40, a trailing byte, and a
    // file size of zero.
    const struct {
        const char* what;
        std::string data;
    } damaged[] = {
        {"an item that is not there", item + section(6, 1, 1, 10, 10)},
        {"a part beyond its count", item + section(5, 3, 1, 10, 10)},
        {"a range past the file", item + section(5, 1, 95, 104, 10)},
        {"a size that is not the range's", item + section(5, 1, 1, 10, 9)},
        {"cut off", (item + section(5, 1, 1, 10, 10)).substr(0, 40)},
        {"bytes after it", item + section(5, 1, 1, 10, 10) + "x"},
        {"a file size of nothing", item + section(5, 1, 1, 10, 10, 0)},
    };
    for (const auto& d : damaged) {
        writeFile(dir.file("bad"), d.data);
        EXPECT_THROW(back.loadFromFile(dir.file("bad")), EMH_FileDamaged) << d.what;
    }
}

TEST(RememberList, NewsgroupsOfAStoredArticle) {
    TempDir dir;
    // Lines starting with a blank continue the header before them. So alt.binaries.c joins
    // Newsgroups, the line after X-Other does not, and nothing after the blank line is read.
    writeFile(dir.file("a.nws"),
              "Path: x\nNewsgroups: alt.binaries.a, alt.binaries.b\n alt.binaries.c\nSubject: s\n"
              "X-Other: 1\n alt.not.this\n\nNewsgroups: body.line\n");
    EXPECT_EQ(TRememberList::readArticleNewsgroups(dir.file("a.nws")),
              (std::vector<std::string>{"alt.binaries.a", "alt.binaries.b", "alt.binaries.c"}));
    // The header name matches in any letter case. A quoted item keeps its comma, empty items
    // between commas are dropped, and the quoted "a b" is dropped for its blank.
    writeFile(dir.file("q.nws"), "NEWSGROUPS: \"alt.x,alt.y\" alt.z,,  alt.w\t\"a b\"\r\n\r\n");
    EXPECT_EQ(TRememberList::readArticleNewsgroups(dir.file("q.nws")),
              (std::vector<std::string>{"alt.x,alt.y", "alt.z", "alt.w"}))
        << "quoted items keep their comma or blank; a name with a blank cannot go on a command line";
    writeFile(dir.file("none.nws"), "Subject: s\n\nbody\n");

    TRememberItem it;
    it.partCount = 3;
    // readNewsgroups skips the marker and the empty slot. An article without the header gives
    // nothing, and a slot filled later is read on the next call.
    it.partFiles = {kMissingPartMarker, dir.file("none.nws"), ""};
    it.readNewsgroups();
    EXPECT_TRUE(it.newsgroups.empty());
    it.partFiles[2] = dir.file("a.nws");
    it.readNewsgroups();
    EXPECT_EQ(it.newsgroups.size(), 3u) << "a newly arrived article is read";
}

TEST(SearchQueues, MessageIdQueueIsFirstInFirstOut) {
    TSearchQueueMSGID q;
    TSearchEntryMSGID e;
    EXPECT_FALSE(q.takeFirst(e));
    // removeFile(10) drops both entries for file id 10, whatever their order, so only b@x is left.
    q.add(0, 10, 500, "a@x", 1);
    q.add(1, 11, 0, "b@x", 2);
    q.add(0, 10, 0, "c@x", 3);
    q.removeFile(10);
    ASSERT_TRUE(q.takeFirst(e));
    EXPECT_EQ(e.messageId, "b@x");
    EXPECT_EQ(e.fileIndex, 1);
    EXPECT_EQ(e.partNumber, 2);
    EXPECT_FALSE(q.takeFirst(e)) << "each entry is answered once";
}

TEST(SearchQueues, XpatEntriesWaitForTheirFilesGroups) {
    TempDir dir;
    writeFile(dir.file("plain.nws"), "Subject: s\n\nbody\n");
    writeFile(dir.file("grouped.nws"), "Newsgroups: alt.binaries.x\n\nbody\n");
    TRememberList r;
    r.build(listOf({{1, 2}, {2, 2}, {3, 2}}));
    r.resetParts();
    r.findItem(1)->partFiles[0] = dir.file("plain.nws");
    r.findItem(2)->partFiles[1] = dir.file("grouped.nws");
    r.findItem(3)->setDone(true);

    // takeNext hands out the first entry whose file is in the list, is unfinished, and has a part
    // file with a Newsgroups header. Passed-over entries stay queued.
    TSearchQueueXPAT q;
    q.add(0, 1, 2);
    q.add(5, 99, 1);  // no such file
    q.add(2, 3, 1);   // finished
    q.add(1, 2, 1);
    TSearchEntryXPAT e;
    std::vector<std::string> groups;
    ASSERT_TRUE(q.takeNext(r, e, groups));
    EXPECT_EQ(e.fileId, 2) << "the file without a Newsgroups header waits";
    EXPECT_EQ(e.partNumber, 1);
    // The groups come from the item's part file in slot 1 (grouped.nws), which holds the header.
    EXPECT_EQ(groups, std::vector<std::string>{"alt.binaries.x"});
    // The three entries left are for file 1 (no groups yet), file 99 (absent) and file 3
    // (finished). None qualifies and the count is unchanged.
    EXPECT_FALSE(q.takeNext(r, e, groups));
    EXPECT_EQ(q.count(), 3u) << "nothing qualified, nothing changed";

    // Once file 1 has a part with the header, its waiting entry qualifies.
    r.findItem(1)->partFiles[1] = dir.file("grouped.nws");
    ASSERT_TRUE(q.takeNext(r, e, groups));
    EXPECT_EQ(e.fileId, 1);
    // Entries that never qualify go only through removeFile; after these two calls the queue is
    // empty.
    q.removeFile(99);
    q.removeFile(3);
    EXPECT_EQ(q.count(), 0u);
}
