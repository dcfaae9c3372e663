/*
 * Tests for the header databases, each working in its own temporary folder: headers are grouped
 * into files by subject, sender and announced part total, and the tests check FIDs, completeness,
 * sizes and part lists. Most tests post headers through the `post` helper and read them back
 * through display, part and download-info calls. Some compare raw store files, built with `le32`,
 * after `flush`, so a flush must come before any raw read. Further tests cover FID wrapping,
 * repair and refusal on open, a failing close, XPAT and NZB variants, threads, and the sender-text
 * helpers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/FileTools.h"
#include "headers/HeadersTestSupport.h"
#include "headers/NGHeaders.h"
#include "headers/NZBHeaders.h"
#include "headers/XPATHeaders.h"
#include "support/TestSupport.h"
#include "transport/NNTPParsers.h"

using namespace qor;
using qor::test::le32;
using qor::test::listDir;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Above the 32-bit range, so the tests that use it show that article numbers and MINMAX keep all
// 64 bits.
constexpr int64_t kBig = 5'000'000'000LL;

// Files a header the way the overview import does: the marker of the raw
// subject is split off first.
TMH_AddResult post(TNGHeaders& db, const std::string& subject, const std::string& sender, int64_t article,
                   int64_t bytes = 1000, double date = 45000) {
    // The raw subject carries the part marker; `addHeader` takes total, part and the remaining
    // subject separately. The defaults give each part 1000 bytes and the date 45000.
    const SplitSubject s = splitPartMarker(subject);
    return db.addHeader(s.total, article, bytes, "id@x", date, s.part, s.subject, sender);
}

// The result of `getDisplay` is ignored, so an unknown FID yields whatever subject a fresh
// `TMH_Display` holds.
std::string subjectOf(TMessageHeaders& db, int32_t fid) {
    TMH_Display d;
    db.getDisplay(fid, d);
    return d.subject;
}

}  // namespace

// Each row is posted in turn and checked against the FID and completeness it must get. In this
// table 0 marks a file with all its parts, or one with no marker, and 2 a file still missing
// parts.
TEST(Database, HeadersAreGroupedByTheSearchKey) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    const struct {
        const char* subject;
        const char* sender;
        int64_t article;
        int32_t fid;        // expected file
        uint8_t complete;   // its completeness after this header
    } cases[] = {
        {"a (1/3)", "joe", 10, 1, 2},
        {"a (2/3)", "joe", 11, 1, 2},
        {"A (3/3)", "JOE", 12, 1, 0},      // letter case ignored
        {"a (2/3)", "ann", 13, 2, 2},      // another sender: another file
        {"b (1/2)", "joe", 14, 3, 2},
        {"b (1/3)", "joe", 15, 4, 2},      // another total: another file
        {"c", "joe", 16, 5, 0},            // no marker: one file per article
        {"c", "joe", 17, 6, 0},
        {"c", "joe", 16, 5, 0},            // the same article again
        {"x (1/1)", "joe", 18, 7, 0},      // a marker of total 1 behaves alike
        {"d (1/2) (2/2)", "joe", 19, 8, 2},  // the rightmost marker counts
    };
    // Rows depend on those before them: the repeated article 16 must land in file 5 again and must
    // not create a seventh file.
    for (const auto& c : cases) {
        const TMH_AddResult r = post(db, c.subject, c.sender, c.article);
        EXPECT_EQ(r.fid, c.fid) << c.subject << " from " << c.sender;
        EXPECT_EQ(r.completeness, c.complete) << c.subject;
    }
    EXPECT_EQ(db.fileCount(), 8);
    // Only the rightmost marker is cut out and replaced by the unit separator; the earlier "(1/2)"
    // stays as literal subject text.
    EXPECT_EQ(subjectOf(db, 8), "d (1/2) \x1f");
    TMH_Files::TItem it;
    ASSERT_TRUE(db.getFile(1, it));
    EXPECT_EQ(it.lowestArticle, 10);
    EXPECT_EQ(it.highestArticle, 12);
    // The first part's 1000 bytes times the announced total of 3 give 3000, though three headers
    // arrived.
    EXPECT_EQ(it.size, 3000) << "first part's bytes times total";
    EXPECT_EQ(it.completeness, 0);
    db.close();
}

// FIDs are posted in one order, and the index must come out sorted. The expected bytes put the two
// single-part files first (4, then 2), then the two-part files by sender and then by subject,
// letter case ignored: 6, 3, 5, 1.
TEST(Database, IndexIsWrittenInSearchKeyOrder) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    post(db, "zeta (1/2)", "b", 1);    // 1
    post(db, "single", "z", 9);        // 2: total 1, article 9
    post(db, "alpha (1/2)", "b", 2);   // 3
    post(db, "single", "a", 3);        // 4: total 1, article 3
    post(db, "Beta (1/2)", "B", 4);    // 5
    post(db, "any (1/2)", "a", 5);     // 6: sender before subject
    db.flush();
    EXPECT_EQ(readFile(dir.file("FILESIDX.DAT")), le32(4) + le32(2) + le32(6) + le32(3) + le32(5) + le32(1));
    db.close();
}

// The first session stores article kBig, zeroes MINMAX, then posts the same article again. After
// reopening, MINMAX must show kBig, which proves the repeat header restored it.
TEST(Database, ReopenedDatabaseFindsItsFilesAgain) {
    TempDir dir;
    {
        TNGHeaders db;
        db.open(dir.path());
        post(db, "movie.rar (1/2)", "poster", kBig);
        db.setMinMax(0, 0);
        post(db, "movie.rar (1/2)", "poster", kBig);  // MINMAX follows every header
        db.close();
    }
    TNGHeaders db;
    db.open(dir.path());
    // Subject and sender differ in letter case only, so this header joins FID 1. It is part 2 of
    // 2, which completes the file.
    const TMH_AddResult r = post(db, "MOVIE.RAR (2/2)", "Poster", kBig + 1);
    EXPECT_EQ(r.fid, 1);
    EXPECT_FALSE(r.newFile);
    EXPECT_EQ(r.completeness, 0);
    int64_t lo = 0, hi = 0;
    db.getMinMax(lo, hi);
    EXPECT_EQ(lo, kBig);
    EXPECT_EQ(hi, kBig + 1);
    // Three posts but two parts: the repeated article kBig added no second entry.
    const auto parts = db.getParts(1);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].articleNumber, kBig + 1);
    db.close();
}

// Deleting FID 2 frees the second subject line (index 1). The next file takes that line but gets a
// new FID, 4, because lines are reused and FIDs are not.
TEST(Database, FreedSubjectLinesAreReused) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    post(db, "one", "s", 1);
    post(db, "two", "s", 2);
    post(db, "three", "s", 3);
    // A second delete of the same FID reports false.
    EXPECT_TRUE(db.deleteFile(2));
    EXPECT_FALSE(db.deleteFile(2));
    db.flush();
    EXPECT_EQ(readFile(dir.file("SUBJECTSFREE.DAT")), le32(1));
    EXPECT_EQ(post(db, "four", "s", 4).fid, 4);
    db.flush();
    EXPECT_EQ(readFile(dir.file("SUBJECTS.DAT")), "one\r\nfour\r\nthree\r\n");
    EXPECT_EQ(readFile(dir.file("SUBJECTSFREE.DAT")), "");
    EXPECT_EQ(db.indexOrder(), (std::vector<int32_t>{1, 3, 4}));
    db.close();
}

// With the counter at INT32_MAX, the next FID wraps to 1. `clearHeaders` keeps counting (3 follows
// 2), while `clear` resets the counter so numbering restarts at 1.
TEST(Database, FidsWrapAndClearHeadersKeepsCounting) {
    TempDir dir;
    writeFile(dir.file("FID.DAT"), le32(INT32_MAX));
    TNGHeaders db;
    db.open(dir.path());
    EXPECT_EQ(post(db, "after the top", "s", 1).fid, 1);
    EXPECT_EQ(post(db, "next", "s", 2).fid, 2);
    db.clearHeaders();
    EXPECT_EQ(db.fileCount(), 0);
    EXPECT_EQ(post(db, "after clearing", "s", 3).fid, 3);
    db.clear();
    EXPECT_EQ(post(db, "after a full clear", "s", 4).fid, 1);
    db.close();
}

// A counter of 0 lies behind the two stored files. Opening must skip FIDs already on record, so
// the new file gets 3 and FID 1 keeps its subject.
TEST(Database, AFidStillOnRecordIsNotHandedOutAgain) {
    TempDir dir;
    {
        TNGHeaders db;
        db.open(dir.path());
        post(db, "kept", "s", 1);
        post(db, "kept too", "s", 2);
        db.close();
    }
    writeFile(dir.file("FID.DAT"), le32(0));  // a counter behind FILES.DAT
    TNGHeaders db;
    db.open(dir.path());
    EXPECT_EQ(post(db, "new", "s", 3).fid, 3);
    EXPECT_EQ(subjectOf(db, 1), "kept");
    db.close();
}

// CR and LF in subject and sender become spaces. In "evil\r\nsubject\n(1/2)" the pair gives two
// spaces and the lone LF one, so the second post, written in its stored form, joins the first
// file.
TEST(Database, HostileTextCannotShiftTheLines) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    post(db, "evil\r\nsubject\n(1/2)", "bad\rsender", 1);
    post(db, "evil  subject (2/2)", "bad sender", 2);  // what the first is stored as
    post(db, "fine", "ok", 3);
    db.flush();
    EXPECT_EQ(db.fileCount(), 2);
    EXPECT_EQ(readFile(dir.file("SUBJECTS.DAT")), "evil  subject \x1f\r\nfine\r\n");
    EXPECT_EQ(readFile(dir.file("SENDERS.DAT")), "bad sender\r\nok\r\n");
    // A raw unit separator in an overview subject is no marker.
    TMH_AddResult r;
    // Overview fields are tab-separated. A raw 0x1F inside the subject is turned into a space, so
    // only the cut-out marker leaves a separator.
    ASSERT_TRUE(db.addOverviewLine("4\tx\x1fy (1/2)\tok\t\t<m@x>\t\t10\t1", &r));
    EXPECT_EQ(subjectOf(db, r.fid), "x y \x1f");
    db.close();
}

TEST(Database, OverviewLinesAreFiled) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    TMH_AddResult r;
    // The article number exceeds 32 bits, and the size is 768000 bytes times the total of 2.
    ASSERT_TRUE(db.addOverviewLine(
        "6000000000\t\"file.rar\" yEnc (1/2)\tposter <p@x>\tTue, 05 Feb 2008 10:11:12 +0000\t<a@b>\t\t768000\t5900",
        &r));
    EXPECT_TRUE(r.newFile);
    // Both malformed lines are refused and file nothing.
    EXPECT_FALSE(db.addOverviewLine("0\tno number\tx\t\t<a@b>\t\t1\t1"));
    EXPECT_FALSE(db.addOverviewLine("garbage"));
    TMH_Display d;
    ASSERT_TRUE(db.getDisplay(r.fid, d));
    EXPECT_EQ(d.subject, "\"file.rar\" yEnc \x1f");
    EXPECT_EQ(d.sender, "poster <p@x>");
    EXPECT_EQ(d.size, 2 * 768000);
    EXPECT_GT(d.date, 39483.0);
    EXPECT_EQ(d.completeness, 2);
    EXPECT_EQ(db.getParts(r.fid)[0].articleNumber, 6000000000LL);
    db.close();
}

// Each row gives first-part bytes and the expected size, bytes times total. 3e9×3 fits in 64 bits,
// and INT64_MAX×1 is kept as is. (INT64_MAX/2)×4 would overflow and negative bytes make no sense,
// so both show size 0.
TEST(Database, SizesThatCannotBeRealAreUnknownNotWrapped) {
    // bytes x parts past 64 bits would wrap to a negative "Volume".
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    const struct {
        const char* subject;
        int64_t bytes;
        int64_t size;
    } cases[] = {
        {"big (1/3)", 3'000'000'000LL, 9'000'000'000LL},
        {"wraps (1/4)", INT64_MAX / 2, 0},
        {"max (1/1)", INT64_MAX, INT64_MAX},
        {"negative (1/2)", -5, 0},
    };
    int64_t article = 1;
    for (const auto& c : cases) {
        const int32_t fid = post(db, c.subject, "s", article++, c.bytes).fid;
        TMH_Display d;
        ASSERT_TRUE(db.getDisplay(fid, d)) << c.subject;
        EXPECT_EQ(d.size, c.size) << c.subject;
    }
    // Unknown sizes must not turn the group total negative.
    EXPECT_GE(db.getStatistics().size, 0);
    db.close();
}

// Part 2 never arrives, and part 3 arrives twice from different articles. The download info has
// one slot per part, so slot 1 is empty and slot 2 holds both articles. The size is 500×3 from the
// first part.
TEST(Database, DownloadInfoCarriesEveryPart) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    const int32_t fid = post(db, "set (1/3)", "s", 100, 500).fid;
    post(db, "set (3/3)", "s", 102, 700);
    post(db, "set (3/3)", "s", 103, 700);
    auto info = db.createDownloadInfo(fid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fileId, fid);
    EXPECT_EQ(info->subject, "set \x1f");
    EXPECT_EQ(info->sender, "s");
    EXPECT_EQ(info->size, 1500);
    ASSERT_EQ(info->parts.count(), 3u);
    EXPECT_EQ(info->parts.item(0).item(0).articleNumber, 100);
    EXPECT_EQ(info->parts.item(0).item(0).groupIndex, 0);
    EXPECT_EQ(info->parts.item(1).count(), 0u);
    EXPECT_EQ(info->parts.item(2).count(), 2u);
    // An unknown FID gives no download info.
    EXPECT_FALSE(db.createDownloadInfo(999));
    // A subject that announces two billion parts gets no list that long.
    const int32_t huge = post(db, "huge (5/2000000000)", "s", 200).fid;
    info = db.createDownloadInfo(huge);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parts.count(), 5u);
    EXPECT_EQ(info->parts.item(4).count(), 1u);
    db.close();
}

// A failed `getDisplay` leaves the default values, completeness 2 and an empty subject. `setState`
// on an unknown FID fails too.
TEST(Database, DisplayTotalsAndStatistics) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    post(db, "a (1/2)", "s", 1, 100);
    post(db, "a (2/2)", "s", 2, 100);
    post(db, "b (1/4)", "s", 3, 10);
    TMH_Display d;
    EXPECT_FALSE(db.getDisplay(77, d));
    EXPECT_EQ(d.completeness, 2);
    EXPECT_EQ(d.subject, "");
    EXPECT_TRUE(db.setState(1, 3));
    EXPECT_TRUE(db.setHidden(1, 1));
    EXPECT_FALSE(db.setState(77, 1));
    ASSERT_TRUE(db.getDisplay(1, d));
    EXPECT_EQ(d.state, 3);
    EXPECT_EQ(d.hidden, 1);
    double parts = 0, size = 0;
    // `addToTotals` adds announced parts and size: file 1 gives 2 parts and 2×100, file 2 gives 4
    // parts and 4×10, so the totals are 6 and 240. FID 3 does not exist, so the call returns false
    // and adds nothing.
    EXPECT_TRUE(db.addToTotals(1, parts, size));
    EXPECT_TRUE(db.addToTotals(2, parts, size));
    EXPECT_FALSE(db.addToTotals(3, parts, size));
    EXPECT_EQ(parts, 6);
    EXPECT_EQ(size, 240);
    const TMH_Statistics s = db.getStatistics();
    EXPECT_EQ(s.files, 2);
    EXPECT_EQ(s.parts, 6);
    EXPECT_EQ(s.size, 240);
    EXPECT_EQ(s.incomplete, 1);
    db.close();
}

// After four files, with FID 4 deleted, the index and free list are overwritten as a crash could
// leave them. Opening rebuilds the index from the stored records and drops free entries that are
// in use, out of range or left over.
TEST(Database, OpeningRepairsFilesAStepApart) {
    TempDir dir;
    {
        TNGHeaders db;
        db.open(dir.path());
        for (int i = 1; i <= 4; ++i) post(db, "s" + std::to_string(i), "x", i);
        db.deleteFile(4);
        db.close();
    }
    // As if a crash hit between the writes: the index lacks FID 2, lists a
    // FID with no record and one twice; a line in use is listed as free.
    writeFile(dir.file("FILESIDX.DAT"), le32(1) + le32(9) + le32(3) + le32(3));
    writeFile(dir.file("SUBJECTSFREE.DAT"), le32(0) + le32(3) + le32(50));
    TNGHeaders db;
    db.open(dir.path());
    EXPECT_EQ(db.indexOrder(), (std::vector<int32_t>{1, 2, 3}));
    const int32_t fid = post(db, "new", "x", 9).fid;
    EXPECT_EQ(subjectOf(db, 1), "s1") << "a line in use is never handed out";
    EXPECT_EQ(subjectOf(db, fid), "new");
    db.flush();
    EXPECT_EQ(readFile(dir.file("SUBJECTSFREE.DAT")), "");
    db.close();
}

// Opening fails on a damaged FILES.DAT and names its path. The empty store files made along the
// way are removed, and the damaged file stays byte for byte.
TEST(Database, DamagedStoreLeavesTheDatabaseClosedAndUntouched) {
    TempDir dir;
    writeFile(dir.file("FILES.DAT"), std::string(50, 'x'));
    TNGHeaders db;
    try {
        db.open(dir.path());
        FAIL();
    } catch (const EMH_FileDamaged& e) {
        EXPECT_EQ(e.path(), dir.file("FILES.DAT"));
    }
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"FILES.DAT"}) << "the empty files made on the way went";
    EXPECT_EQ(readFile(dir.file("FILES.DAT")), std::string(50, 'x'));
}

// A second instance cannot open a folder already in use. It succeeds once the first has closed,
// and then it sees the first instance's post.
TEST(Database, OneFolderIsOpenOnlyOnce) {
    TempDir dir;
    TNGHeaders a;
    a.open(dir.path());
    TNGHeaders b;
    try {
        b.open(dir.path());
        FAIL();
    } catch (const EQorError& e) {
        EXPECT_EQ(std::string(e.what()), "The header database is in use by another program: " + dir.path());
    }
    post(a, "still fine", "s", 1);
    a.close();
    b.open(dir.path());
    EXPECT_EQ(b.fileCount(), 1);
    b.close();
}

// After the only file is deleted, close still leaves these six entries and an empty POSTS folder.
// A folder that never received a post is removed by both `close` and `discard`, even with a
// newsgroup set.
TEST(Database, CloseKeepsPostsAndDropsAnEmptyFolder) {
    TempDir dir;
    const std::string used = dir.file("used"), empty = dir.file("empty");
    {
        TNGHeaders db;
        db.open(used);
        post(db, "x", "s", 1);
        db.flush();
        db.deleteFile(1);
        db.close();
    }
    EXPECT_EQ(listDir(used), (std::vector<std::string>{"FID.DAT", "MINMAX.DAT", "POSTS", "SENDERS.DAT", "SUBJECTS.DAT",
                                                       "SUBJECTSFREE.DAT"}));
    EXPECT_TRUE(listDir(used + "/POSTS").empty());
    TNGHeaders db;
    db.open(empty);
    db.setNewsgroup("alt.test");
    db.close();
    EXPECT_FALSE(fileExists(empty));
    db.open(empty);
    db.discard();
    EXPECT_FALSE(fileExists(empty));
}

// With the 2048-byte limit in scope, the 200 subjects of over 100 bytes each cannot be flushed.
// `close` throws and leaves the database open with all its files, and once the limit's scope ends,
// close and reopen keep all 200.
TEST(Database, AFailedFlushKeepsTheDatabaseOpenOnClose) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    for (int i = 1; i <= 200; ++i) post(db, std::string(100, 'a') + std::to_string(i), "s", i);
    {
        qor::test::FileSizeLimit limit(2048);
        EXPECT_THROW(db.close(), EFileError);
    }
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.fileCount(), 200);
    db.close();
    EXPECT_FALSE(db.isOpen());
    db.open(dir.path());
    EXPECT_EQ(db.fileCount(), 200);
    db.close();
}

// Group names match without regard to letter case. "alt.A" joins "alt.a", and "ALT.B" is kept as a
// second group with its own spelling. The same part from two groups gives two entries and
// completeness 1. XPAT hits carry no sender and no size.
TEST(Database, XpatHitsCarryTheirGroup) {
    TempDir dir;
    TXPATHeaders db;
    db.open(dir.path());
    const int32_t fid = db.addXPATHit("alt.a", 2, 1, "x \x1f", 100).fid;
    EXPECT_EQ(db.addXPATHit("ALT.B", 2, 1, "x \x1f", kBig).fid, fid);
    // Part 1 from two groups counts as a part present twice.
    EXPECT_EQ(db.addXPATHit("alt.A", 2, 2, "x \x1f", 101).completeness, 1);
    std::vector<std::string> groups;
    db.getNewsgroups(groups);
    EXPECT_EQ(groups, (std::vector<std::string>{"alt.a", "ALT.B"}));
    const auto parts = db.getParts(fid);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1].newsgroupIndex, 1);
    EXPECT_EQ(parts[1].articleNumber, kBig);
    TMH_Display d;
    db.getDisplay(fid, d);
    EXPECT_EQ(d.sender, "");
    EXPECT_EQ(d.size, 0);
    db.close();
    EXPECT_EQ(readFile(dir.file("NG.DAT")), "alt.a\r\nALT.B\r\n");
}

// Segments are named by message ID and carry group index -1. Size is 1000×2 from the first
// segment. The second segment's group, differing only in case, adds no new group, and everything
// survives close and reopen.
TEST(Database, NzbSegmentsAreNamedByMessageId) {
    TempDir dir;
    TNZBHeaders db;
    db.open(dir.path());
    const std::vector<std::string> groups = {"alt.binaries.x", "alt.binaries.y"};
    const int32_t fid = db.addNZBSegment(2, "seg1@x", groups, 1000, 45000, 1, "f \x1f", "p").fid;
    EXPECT_EQ(db.addNZBSegment(2, "seg2@x", {"ALT.BINARIES.X"}, 900, 45001, 2, "f \x1f", "p").fid, fid);
    db.close();
    db.open(dir.path());
    auto info = db.createDownloadInfo(fid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 2000);
    EXPECT_EQ(info->parts.item(1).item(0).messageId, "seg2@x");
    EXPECT_EQ(info->parts.item(1).item(0).groupIndex, -1);
    std::vector<std::string> names;
    db.getNewsgroups(names);
    EXPECT_EQ(names, groups);
    db.close();
}

// Two threads post 2000 headers each, cycling parts 1 to 10 of one subject per thread. Meanwhile
// the main thread reads statistics, which may never show more than the two files. Every article
// stays a part, so file 1 ends with 2000.
TEST(Database, OperationsFromSeveralThreadsKeepItConsistent) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    auto writer = [&](int base) {
        for (int i = 0; i < 2000; ++i) post(db, "t" + std::to_string(base) + " (" + std::to_string(i % 10 + 1) + "/10)",
                                            "s", base * 10000 + i);
    };
    std::thread a(writer, 1), b(writer, 2);
    int64_t seen = 0;
    for (int i = 0; i < 50; ++i) seen = std::max(seen, db.getStatistics().files);
    a.join();
    b.join();
    EXPECT_EQ(db.fileCount(), 2);
    EXPECT_EQ(db.getParts(1).size(), 2000u);
    EXPECT_LE(seen, 2);
    db.close();
}

// Addresses need one @, a dotted domain whose last label has two or more letters, and no empty,
// leading, trailing or doubled dots or spaces.
TEST(SenderTexts, NamesAndAddresses) {
    const struct {
        const char* text;
        bool valid;
    } emails[] = {
        {"a@b.cd", true},      {"first.last@mail.example.org", true}, {"a@b.c", false},   {"@b.cd", false},
        {"a@", false},         {"a..b@c.de", false},                  {"a@b..de", false}, {"a@b@c.de", false},
        {".a@b.de", false},    {"a.@b.de", false},                    {"a@.b.de", false}, {"a b@c.de", false},
        {"a@b.de.", false},    {"ab", false},
    };
    for (const auto& c : emails) EXPECT_EQ(isValidEMail(c.text), c.valid) << c.text;
    // Names may contain non-ASCII letters in UTF-8 or single-byte form, but not a double quote.
    // `senderText` quotes the name only when an address follows it.
    EXPECT_TRUE(isValidSenderName("Jörg Müller (jm)"));
    EXPECT_TRUE(isValidSenderName("J\xF6rg"));  // single-byte form
    EXPECT_FALSE(isValidSenderName("Tom \"T\""));
    EXPECT_TRUE(allCharsIn("abc", ""));
    EXPECT_EQ(senderText("Tom", "t@x.de"), "\"Tom\" <t@x.de>");
    EXPECT_EQ(senderText("", "t@x.de"), "t@x.de");
    EXPECT_EQ(senderText("Tom", ""), "Tom");
    EXPECT_EQ(senderText("", ""), "");
}
