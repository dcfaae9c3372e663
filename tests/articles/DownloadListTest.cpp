/*
 * Tests how TDownloadList stores files, their parts and each part's sources (group index, article
 * number, bytes, message id). As the hand-built bytes show, a saved list starts with a
 * length-prefixed block of CR LF newsgroup lines and a 32-bit little-endian file count. One
 * length-prefixed text block per file follows. Each block holds a line of fileId, size, subject
 * and sender separated by tabs, then the part count, then for each part a source count followed by
 * its source lines. loadFromBytes reads the bytes a saved file holds, so damaged input can be
 * tried without writing files.
 */
#include <gtest/gtest.h>

#include "articles/DownloadList.h"
#include "common/Errors.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::TempDir;

namespace {

// The first file has three parts: part 0 has a source in each newsgroup, part 1 has none and part
// 2 has one. The second file has no parts. articleNumber starts as the largest signed 32-bit
// value.
TDownloadList sample() {
    TDownloadList l;
    l.newsgroups = {"alt.binaries.test", "alt.test"};
    TDLFileInfo& f = l.addNew();
    f.fileId = 7;
    f.subject = std::string("movie.rar \x1f yEnc");
    f.sender = "poster <p@x>";
    f.size = 1500000;
    f.parts.setCount(3);
    TDLPartInfo& a = f.parts.item(0).add();
    a.groupIndex = 0;
    a.articleNumber = 2147483647;
    a.bytes = 768000;
    a.messageId = "part1@x";
    TDLPartInfo& b = f.parts.item(0).add();
    b.groupIndex = 1;
    b.articleNumber = 12;
    b.messageId = "id\twith\ttabs@x";  // the last field keeps its tabs
    f.parts.item(2).add().messageId = "part3@x";
    // As the tab test shows, the fourth constructor argument is the sender and the fifth is the
    // subject.
    l.add(std::make_unique<TDLFileInfo>(8, 0, 0, "s", "empty file"));
    return l;
}

}  // namespace

TEST(DownloadList, RoundTrip) {
    TempDir dir;
    const TDownloadList l = sample();
    l.saveToFile(dir.file("Jobs/job.dl"));
    TDownloadList back;
    back.loadFromFile(dir.file("Jobs/job.dl"));
    ASSERT_EQ(back.count(), 2u);
    EXPECT_EQ(back.newsgroups, l.newsgroups);
    const TDLFileInfo& f = back.item(0);
    EXPECT_EQ(f.fileId, 7);
    EXPECT_EQ(f.subject, l.item(0).subject);
    EXPECT_EQ(f.sender, "poster <p@x>");
    EXPECT_EQ(f.size, 1500000);
    ASSERT_EQ(f.parts.count(), 3u);
    ASSERT_EQ(f.parts.item(0).count(), 2u);
    EXPECT_EQ(f.parts.item(0).item(0).articleNumber, 2147483647);
    EXPECT_EQ(f.parts.item(0).item(0).bytes, 768000);
    EXPECT_EQ(f.parts.item(0).item(1).messageId, "id\twith\ttabs@x");
    EXPECT_EQ(f.parts.item(1).count(), 0u);  // a part without sources
    EXPECT_EQ(f.parts.item(2).item(0).messageId, "part3@x");
    EXPECT_EQ(back.item(1).parts.count(), 0u);
    // The totals are 2 files, 3 parts (the second file has none) and 1500000 bytes (the second
    // file's size is 0).
    const TDownloadTotals t = back.getTotals();
    EXPECT_EQ(t.files, 2);
    EXPECT_EQ(t.parts, 3);
    EXPECT_EQ(t.bytes, 1500000);
}

TEST(DownloadList, EmptyListIsEightBytes) {
    TempDir dir;
    TDownloadList l;
    l.saveToFile(dir.file("e"));
    // The eight bytes are a zero length for the empty newsgroup block and a zero file count, four
    // bytes each.
    EXPECT_EQ(qor::test::readFile(dir.file("e")), std::string(8, '\0'));
    TDownloadList back = sample();
    back.loadFromFile(dir.file("e"));
    EXPECT_EQ(back.count(), 0u);
    EXPECT_TRUE(back.newsgroups.empty());
    // A missing file gives an empty list, not an exception, and replaces whatever back held.
    back.loadFromFile(dir.file("missing"));
    EXPECT_EQ(back.count(), 0u);
}

TEST(DownloadList, TabInSubjectMovesIntoSender) {
    TempDir dir;
    TDownloadList l;
    l.add(std::make_unique<TDLFileInfo>(1, 0, 0, "sender", "sub\tject"));
    l.saveToFile(dir.file("t"));
    TDownloadList back;
    back.loadFromFile(dir.file("t"));
    // The sender is the last field of the line and keeps any tabs, so "1\t0\tsub\tject\tsender"
    // reads as subject "sub" and sender "ject\tsender".
    EXPECT_EQ(back.item(0).subject, "sub");
    EXPECT_EQ(back.item(0).sender, "ject\tsender");
}

TEST(DownloadList, LineBreaksInFieldsCannotShiftRecords) {
    TempDir dir;
    TDownloadList l;
    TDLFileInfo& f = l.addNew();
    f.subject = "evil\r\n5\r\nsubject";
    f.parts.setCount(1);
    f.parts.item(0).add().messageId = "id\n1";
    l.saveToFile(dir.file("t"));
    TDownloadList back;
    back.loadFromFile(dir.file("t"));
    ASSERT_EQ(back.count(), 1u);
    // Each CR and each LF becomes a space, so the "5" can never be read as a part count line.
    EXPECT_EQ(back.item(0).subject, "evil  5  subject");
    ASSERT_EQ(back.item(0).parts.count(), 1u);
    EXPECT_EQ(back.item(0).parts.item(0).item(0).messageId, "id 1");
}

TEST(DownloadList, SixtyFourBitValuesSurviveStoring) {
    // Files of several GB and article numbers past 2^31 are everyday data.
    TempDir dir;
    TDownloadList l = sample();
    TDLFileInfo& f = l.item(0);
    f.size = 5LL * 1000 * 1000 * 1000;
    f.parts.item(0).item(0).articleNumber = (1LL << 40) + 3;
    f.parts.item(0).item(0).bytes = (1LL << 32) + 1;
    f.parts.item(0).item(1).articleNumber = INT64_MAX;
    l.saveToFile(dir.file("l"));
    TDownloadList back;
    back.loadFromFile(dir.file("l"));
    const TDLFileInfo& b = back.item(0);
    EXPECT_EQ(b.size, 5000000000LL);
    EXPECT_EQ(b.parts.item(0).item(0).articleNumber, (1LL << 40) + 3);
    EXPECT_EQ(b.parts.item(0).item(0).bytes, (1LL << 32) + 1);
    EXPECT_EQ(b.parts.item(0).item(1).articleNumber, INT64_MAX);
}

TEST(DownloadList, StoredValuesTooLargeToHoldReadAsNotGiven) {
    using qor::test::le32;
    const auto block = [](const std::string& text) { return le32(static_cast<int64_t>(text.size())) + text; };
    const std::string entry =
        "7\t99999999999999999999\tsubject\tsender\r\n1\r\n1\r\n0\t-99999999999999999999\t"
        "18446744073709551616\tid@x\r\n";
    TDownloadList l;
    l.loadFromBytes(block("alt.test\r\n") + le32(1) + block(entry), "big");
    ASSERT_EQ(l.count(), 1u);
    EXPECT_EQ(l.item(0).fileId, 7);
    // Values that do not fit in 64 bits read as 0. Here that is the size, an article number below
    // the smallest value, and a byte count of 2^64.
    EXPECT_EQ(l.item(0).size, 0);
    const TDLPartInfo& p = l.item(0).parts.item(0).item(0);
    EXPECT_EQ(p.articleNumber, 0);
    EXPECT_EQ(p.bytes, 0);
    EXPECT_EQ(p.messageId, "id@x");
}

TEST(DownloadList, DamagedFilesRaiseClearErrors) {
    TempDir dir;
    sample().saveToFile(dir.file("good"));
    const std::string good = qor::test::readFile(dir.file("good"));
    // Cut at every byte: either an error of ours or a whole shorter list, never a crash.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        TDownloadList l;
        try {
            // A cut at 0 bytes must fail too, unlike loading a missing file.
            l.loadFromBytes(std::string_view(good).substr(0, cut), "cut");
            ADD_FAILURE() << "loaded a file cut at " << cut;
        } catch (const EUnexpectedEOFError&) {
        } catch (const EConvertError&) {
        }
    }
    // A count line that is not a number.
    std::string entry = "1\t0\ts\tp\r\nmany\r\n";
    // The bytes are an empty newsgroup block, a file count of 1, then the entry's length as a
    // little-endian 32-bit value. The entry is under 256 bytes, so its low byte holds the whole
    // length.
    std::string bad = std::string(4, '\0') + std::string("\x01\0\0\0", 4);
    bad += std::string(1, static_cast<char>(entry.size())) + std::string(3, '\0') + entry;
    TDownloadList l;
    EXPECT_THROW(l.loadFromBytes(bad, "bad"), EConvertError);
    // A part count far beyond the lines present is refused before allocating.
    entry = "1\t0\ts\tp\r\n2000000000\r\n0\r\n";
    bad = std::string(4, '\0') + std::string("\x01\0\0\0", 4);
    bad += std::string(1, static_cast<char>(entry.size())) + std::string(3, '\0') + entry;
    EXPECT_THROW(l.loadFromBytes(bad, "bad"), EUnexpectedEOFError);
}
