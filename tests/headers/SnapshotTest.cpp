/*
 * Checks snapshots, which are lists of FIDs that a header database builds by filtering and
 * reorders by a sort code. The pure pieces each get a table of cases: the category of a file,
 * preparing and matching subject text, the sender blacklist and the date bounds. Filtering and
 * sorting are then run on real databases, and a reference comparator is checked against every sort
 * code on tricky texts and on random files. The last tests run snapshot building and sorting on
 * background threads: their end handlers arrive only when the test pumps a ManualDispatcher, and a
 * stress test files, hides and deletes at the same time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/DateTime.h"
#include "common/Dispatcher.h"
#include "common/StrTools.h"
#include "headers/NGHeaders.h"
#include "headers/Snapshot.h"
#include "headers/XPATHeaders.h"
#include "support/TestSupport.h"
#include "transport/NNTPParsers.h"

using namespace qor;
using qor::test::TempDir;

namespace {

// Returns the value that encodeDateTime writes, which serves both as a post date and as a filter
// bound.
double day(int y, int m, int d, int hh = 0, int mm = 0) {
    double v = 0;
    encodeDateTime(y, m, d, hh, mm, 0, v);
    return v;
}

// Files one header of a post as the overview import does (marker split off).
int32_t post(TNGHeaders& db, const std::string& subject, const std::string& sender, int64_t article,
             int64_t bytes = 1000, double date = 45000) {
    const SplitSubject s = splitPartMarker(subject);
    // The part number and total come from the marker that splitPartMarker finds; the result is the
    // FID that addHeader reports.
    return db.addHeader(s.total, article, bytes, "id@x", date, s.part, s.subject, sender).fid;
}

std::vector<int32_t> fids(const TSnapshotList& s) { return s.items(); }

// Filters a fresh list, so each case starts with no FIDs.
std::vector<int32_t> filtered(TMessageHeaders& db, const TSnapshotFilter& f) {
    TSnapshotList s;
    db.filterSnapshot(s, f);
    return fids(s);
}

// Builds the list in the given order, so duplicates and unknown FIDs reach sortSnapshot as they
// are.
std::vector<int32_t> sorted(TMessageHeaders& db, std::vector<int32_t> items, int code) {
    TSnapshotList s;
    for (int32_t f : items) s.add(f);
    db.sortSnapshot(s, code);
    return fids(s);
}

using V = std::vector<int32_t>;

}  // namespace

TEST(Snapshot, ListOperations) {
    TSnapshotList s;
    EXPECT_EQ(s.add(5), 0);
    EXPECT_EQ(s.add(7), 1);
    s.add(5);  // duplicates are allowed
    // Inserts before index 1, so {5, 7, 5} becomes {5, 9, 7, 5}.
    s.insert(1, 9);
    EXPECT_EQ(fids(s), (V{5, 9, 7, 5}));
    EXPECT_EQ(s.indexOf(5), 3);  // searched from the end
    EXPECT_EQ(s.indexOf(8), -1);
    // Swapping 0 and 2 gives {7, 9, 5, 5}, and removing index 3 gives {7, 9, 5}.
    s.exchange(0, 2);
    s.remove(3);
    EXPECT_EQ(fids(s), (V{7, 9, 5}));
    TSnapshotList copy;
    copy.add(1);
    // assign replaces the earlier content (the 1) rather than appending to it.
    copy.assign(s);
    EXPECT_EQ(fids(copy), fids(s));
    copy.clear();
    EXPECT_EQ(copy.count(), 0);
}

TEST(Snapshot, CategoryOfAFile) {
    const struct {
        uint8_t state, completeness;
        int category;
    } cases[] = {
        {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {1, 0, 3}, {1, 2, 3}, {2, 1, 4},
        {3, 2, 5},            // the state wins over missing parts
        {4, 1, 1}, {200, 2, 2},  // an unknown state counts as unprocessed
        {0, 3, 0}, {9, 9, 0},    // so does an unknown completeness
    };
    // State 0 maps completeness 0, 1 and 2 to categories 0, 1 and 2, while states 1 to 3 map to
    // categories 3 to 5 whatever the completeness. Any other state or completeness falls back to
    // category 0, or to the state-0 mapping.
    for (const auto& c : cases)
        EXPECT_EQ(fileCategory(c.state, c.completeness), c.category) << int(c.state) << "/" << int(c.completeness);
}

TEST(Snapshot, TextFilterIsPreparedOnce) {
    const struct {
        const char* in;
        const char* text;
        bool pattern;
    } cases[] = {
        {"*", "", false},
        {"  ", "", false},
        {"a**b", "*A*B*", true},
        {" abc? ", "ABC", false},
        {"\t*?abc*\r\n", "ABC", false},
        {"a?*?b", "*A*B*", true},
        {"a??b", "*A??B*", true},
        {"a * b", "*A * B*", true},
        {"part1", "PART1", false},
        {"Movie*rar", "*MOVIE*RAR*", true},
        {"\xe4x", "\xe4X", false},  // only ASCII letters change case
    };
    for (const auto& c : cases) {
        const TTextFilter f = prepareTextFilter(c.in);
        EXPECT_EQ(f.text, c.text) << c.in;
        EXPECT_EQ(f.pattern, c.pattern) << c.in;
    }
}

TEST(Snapshot, TextFilterAgainstSubjects) {
    const std::string stored = std::string("Movie.PART1.rar ") + kPartMarker + " yEnc";
    const struct {
        const char* filter;
        const std::string subject;
        bool passes;
    } cases[] = {
        {"", stored, true},
        {"*", stored, true},
        {"part1", stored, true},
        {"movie*rar", stored, true},
        {"rar??y", stored, true},       // a pattern sees the subject without its marker
        {"rar  y", stored, false},      // a plain text sees the stored one
        {"rar ? y", stored, false},
        {"rar*yenc", stored, true},
        {"part2", stored, false},
        {"movie*zip", stored, false},
        {"rar  y", "Movie.PART1.rar  yEnc", true},
    };
    // Plain text is searched case-blind in the stored subject, marker included. A pattern is
    // matched against the subject with the marker removed, where "rar" and "y" are two characters
    // apart.
    for (const auto& c : cases)
        EXPECT_EQ(textFilterPasses(prepareTextFilter(c.filter), c.subject), c.passes) << c.filter;
}

TEST(Snapshot, BlacklistMatchesTheWholeSender) {
    const std::vector<std::string> contains{"*SPAMMER*"}, exact{"spammer"}, several{"x", "?pam*"};
    const struct {
        const std::vector<std::string>& list;
        const char* sender;
        bool passes;
    } cases[] = {
        {contains, "The SpAmMeR <s@x>", false},
        {contains, "someone <a@b>", true},
        {exact, "SPAMMER", false},
        {exact, "spammer <s@x>", true},
        {several, "spam <s@x>", false},
        {several, "xx", true},
        {{}, "anyone", true},
    };
    // Each entry is a pattern for the whole sender, compared without regard to case, so "spammer"
    // blocks only the exact sender, and matching part of a sender needs surrounding *; an empty
    // list blocks nobody.
    for (const auto& c : cases) EXPECT_EQ(blacklistPasses(c.list, c.sender), c.passes) << c.sender;
}

TEST(Snapshot, DateBoundsIncludeTheWholeLastDay) {
    const double to = day(2024, 3, 2), noon = day(2024, 3, 2, 12);
    const struct {
        double date, from, to;
        bool passes;
    } cases[] = {
        {day(2024, 3, 2, 23, 59), 0, to, true},
        {day(2024, 3, 3), 0, to, false},
        {day(2024, 3, 1), day(2024, 3, 1), 0, true},
        {day(2024, 2, 29, 23, 59), day(2024, 3, 1), 0, false},
        {day(2024, 3, 3, 6), 0, noon, false},  // a time of day in the bound still ends at midnight
        {day(2024, 3, 2, 18), 0, noon, true},
        {0, 0, 0, true},
        {0, day(2024, 3, 1), 0, false},  // no date is before every bound
    };
    // The upper bound covers its whole day up to the next midnight, even when it carries a time of
    // day. A bound of 0 means no bound, and a date of 0 passes only when there is no lower bound.
    for (const auto& c : cases)
        EXPECT_EQ(dateFilterPasses(c.date, c.from, c.to), c.passes) << c.date << " " << c.from << " " << c.to;
}

TEST(Snapshot, FilterBoundsOfANewsgroupDatabase) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    constexpr int64_t kGiB = int64_t(1) << 30;
    // FIDs 1..6 in this order.
    post(db, "small.nfo", "ann <a@x>", 1, 100, day(2024, 3, 1, 8));
    // One GiB per part over three parts gives the 3 GiB the size cases rely on.
    post(db, "big.mkv (1/3)", "bob <b@x>", 2, kGiB, day(2024, 3, 2, 23, 59));  // 3 GiB: past 32 bits
    post(db, "Movie.PART1.rar (1/2)", "the SPAMMER <s@x>", 3, 5000, day(2024, 3, 3));
    post(db, "hidden.txt", "ann <a@x>", 4, 200, day(2024, 3, 2));
    post(db, "done.zip", "carl <c@x>", 5, 300, day(2024, 3, 2));
    post(db, "done.zip", "carl <c@x>", 6, 300, day(2024, 3, 2));
    // FID 4 is hidden, and FIDs 5 and 6 get states that put them in categories of their own.
    db.setHidden(4, 1);
    db.setState(5, 3);
    db.setState(6, 1);

    // Starts from the default filter (hidden files left out, every category, no bounds) and
    // applies one change.
    const auto with = [](auto change) {
        TSnapshotFilter f;
        change(f);
        return f;
    };
    const struct {
        const char* what;
        TSnapshotFilter filter;
        V expected;
    } cases[] = {
        {"no bounds", TSnapshotFilter{}, V{1, 2, 3, 5, 6}},
        {"hidden too", with([](auto& f) { f.includeHidden = true; }), V{1, 2, 3, 4, 5, 6}},
        {"size min", with([&](auto& f) { f.sizeMin = 2 * kGiB; }), V{2}},
        {"size max", with([](auto& f) { f.sizeMax = 300; }), V{1, 5, 6}},
        {"size range", with([&](auto& f) { f.sizeMin = 300, f.sizeMax = 3 * kGiB; }), V{2, 3, 5, 6}},
        {"date to", with([](auto& f) { f.dateTo = day(2024, 3, 2); }), V{1, 2, 5, 6}},
        {"date from", with([](auto& f) { f.dateFrom = day(2024, 3, 2); }), V{2, 3, 5, 6}},
        {"categories", with([](auto& f) { f.categories = 1 << kCatMissingParts | 1 << kCatGone; }), V{2, 3, 6}},
        {"no category", with([](auto& f) { f.categories = 0; }), V{}},
        {"blacklist", with([](auto& f) { f.blacklist = {"*spammer*", "ANN <A@X>"}; }), V{2, 5, 6}},
        {"text", with([](auto& f) { f.text = "part1"; }), V{3}},
        {"pattern", with([](auto& f) { f.text = "movie*rar"; }), V{3}},
        {"text and bounds", with([](auto& f) { f.text = "o", f.sizeMax = 1000, f.includeHidden = true; }),
         V{1, 5, 6}},
    };
    // Traced for "text and bounds": "o" occurs in small.nfo, Movie and done.zip, but Movie is 5000
    // bytes and fails sizeMax 1000, which leaves {1, 5, 6}.
    for (const auto& c : cases) EXPECT_EQ(filtered(db, c.filter), c.expected) << c.what;

    // Only include hidden and categories apply to other kinds of database.
    TempDir xdir;
    TXPATHeaders xpat;
    xpat.open(xdir.path());
    xpat.addXPATHit("alt.test", 2, 1, std::string("a ") + kPartMarker, 10);
    xpat.addXPATHit("alt.test", 1, 1, "b", 11);
    xpat.setHidden(2, 1);
    // The text and size bounds are ignored here; only hiding FID 2 removes it.
    EXPECT_EQ(filtered(xpat, with([](auto& f) { f.text = "zzz", f.sizeMin = 5; })), (V{1}));
    TSnapshotList s;
    // With the third argument true, the hidden FID 2 is included; restricting to unprocessed
    // leaves only FID 2, so FID 1 falls in another category.
    xpat.categorySnapshot(s, kAllCategories, true);
    EXPECT_EQ(fids(s), (V{1, 2}));
    xpat.categorySnapshot(s, 1 << kCatUnprocessed, true);
    EXPECT_EQ(fids(s), (V{2}));
}

TEST(Snapshot, SortOrderAndTieBreaks) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    const double d1 = day(2024, 1, 1), d2 = day(2024, 1, 2);
    post(db, "b (1/2)", "zed", 1, 500, d1);               // 1: 1000 bytes, missing parts
    post(db, "A (1/2)", "ann", 2, 500, d1);               // 2: 1000
    post(db, "a (1/2)", "bob", 3, 500, d2);               // 3: 1000
    post(db, "x - \"zz.rar\" (1/4)", "ann", 4, 100, d2);  // 4: 400, the only file name
    post(db, "c", "ann", 5, 1000, d1);                    // 5: 1000, one part
    post(db, "c", "ann", 6, 1000, d2);                    // 6: the same, newer
    db.setState(5, 3);
    ASSERT_EQ(db.fileCount(), 6);
    const V all{1, 2, 3, 4, 5, 6};

    const struct {
        int code;
        V expected;
    } cases[] = {
        // Equal sizes: subject ascending, then sender, then newest first.
        {sortCode(kSortSize, false), V{4, 2, 3, 1, 6, 5}},
        {sortCode(kSortSize, true), V{2, 3, 1, 6, 5, 4}},
        {sortCode(kSortSubject, false), V{2, 3, 1, 6, 5, 4}},
        // Descending turns the subjects only: ties stay ascending by sender, newest first.
        {sortCode(kSortSubject, true), V{4, 6, 5, 1, 2, 3}},
        {sortCode(kSortSender, false), V{2, 6, 5, 4, 3, 1}},
        {sortCode(kSortSender, true), V{1, 3, 2, 6, 5, 4}},
        {sortCode(kSortDate, false), V{2, 1, 5, 3, 6, 4}},
        {sortCode(kSortDate, true), V{3, 6, 4, 2, 1, 5}},
        {sortCode(kSortTotalParts, true), V{4, 2, 3, 1, 6, 5}},
        {sortCode(kSortCategory, true), V{5, 2, 3, 1, 4, 6}},
        // No file name sorts before a name.
        {sortCode(kSortFileName, false), V{2, 3, 1, 6, 5, 4}},
        {sortCode(kSortFileName, true), V{4, 2, 3, 1, 6, 5}},
    };
    // Size ascending traced: FID 4 (400 bytes) comes first. Among the 1000-byte files, "A" and "a"
    // tie, so sender ann puts 2 before 3, then "b" is FID 1, and the two "c" files tie on sender
    // too, so the newer 6 precedes 5.
    for (const auto& c : cases) EXPECT_EQ(sorted(db, all, c.code), c.expected) << "sort code " << c.code;

    // Files deleted since the snapshot was made go last, first when descending.
    db.deleteFile(2);
    const auto missingOf = [](const V& v, size_t from) {
        V tail(v.begin() + static_cast<ptrdiff_t>(from), v.begin() + static_cast<ptrdiff_t>(from) + 2);
        std::sort(tail.begin(), tail.end());
        return tail;
    };
    const V asc = sorted(db, V{2, 6, 99, 4}, sortCode(kSortSize, false));
    EXPECT_EQ((V{asc[0], asc[1]}), (V{4, 6}));
    EXPECT_EQ(missingOf(asc, 2), (V{2, 99}));
    const V desc = sorted(db, V{2, 6, 99, 4}, sortCode(kSortSize, true));
    EXPECT_EQ(missingOf(desc, 0), (V{2, 99}));
    EXPECT_EQ((V{desc[2], desc[3]}), (V{6, 4}));

    // Nothing to do: fewer than 2 items, no sort, an unknown column.
    EXPECT_EQ(sorted(db, V{6}, sortCode(kSortSize, false)), (V{6}));
    EXPECT_EQ(sorted(db, V{}, sortCode(kSortSize, false)), (V{}));
    EXPECT_EQ(sorted(db, V{6, 1, 4}, kSortNone), (V{6, 1, 4}));
    EXPECT_EQ(sorted(db, V{6, 1, 4}, 14), (V{6, 1, 4}));
    // Duplicates stay.
    EXPECT_EQ(sorted(db, V{6, 4, 6}, sortCode(kSortSize, false)), (V{4, 6, 6}));
}

namespace {

// The order of two files, straight from its rules: missing files last,
// the column (turned when descending), then subject, sender and newest
// first, compared without regard to ASCII letter case.
int referenceCompare(TMessageHeaders& db, int32_t a, int32_t b, int code) {
    // A sort code is the column times two plus one when descending.
    const int column = code / 2;
    const bool descending = code % 2 != 0;
    TMH_Display x, y;
    const bool hasX = db.getDisplay(a, x), hasY = db.getDisplay(b, y);
    // Two missing files compare equal; a missing file comes after a present one when ascending and
    // before it when descending.
    if (!hasX || !hasY) {
        const int c = hasX == hasY ? 0 : (hasX ? -1 : 1);
        return descending ? -c : c;
    }
    const auto num = [](auto p, auto q) { return p < q ? -1 : (q < p ? 1 : 0); };
    int c = 0;
    switch (column) {
        case kSortCategory:
            c = num(fileCategory(x.state, x.completeness), fileCategory(y.state, y.completeness));
            break;
        case kSortSubject: c = icompare(x.subject, y.subject); break;
        case kSortFileName: c = icompare(subjectFileName(x.subject), subjectFileName(y.subject)); break;
        case kSortTotalParts: c = num(x.totalParts, y.totalParts); break;
        case kSortSize: c = num(x.size, y.size); break;
        case kSortDate: c = num(x.date, y.date); break;
        // kSortSender falls to this branch.
        default: c = icompare(x.sender, y.sender); break;
    }
    // Only the column comparison is turned; the tie-breaks below keep their own direction.
    if (descending) c = -c;
    // The tie-breaks skip the column already compared.
    if (c == 0 && column != kSortSubject) c = icompare(x.subject, y.subject);
    if (c == 0 && column != kSortSender) c = icompare(x.sender, y.sender);
    // The arguments are swapped, so the newer date sorts first.
    if (c == 0 && column != kSortDate) c = num(y.date, x.date);
    return c;
}

// Every sort code gives a reordering of the snapshot in which no file
// comes after one that the rules put behind it.
void expectSortedByRules(TMessageHeaders& db, const V& items) {
    // The sorted copy lets the output be checked as the same multiset of FIDs, duplicates and
    // missing ones included.
    V asGiven = items;
    std::sort(asGiven.begin(), asGiven.end());
    // Covers both directions of every column.
    for (int code = 0; code < kSortColumnCount * 2; ++code) {
        const V out = sorted(db, items, code);
        V same = out;
        std::sort(same.begin(), same.end());
        ASSERT_EQ(same, asGiven) << "sort code " << code;
        for (size_t i = 1; i < out.size(); ++i) {
            // Each adjacent pair must not be out of order under the reference rules.
            ASSERT_LE(referenceCompare(db, out[i - 1], out[i], code), 0)
                << "sort code " << code << ": FID " << out[i - 1] << " before " << out[i] << " at " << i;
        }
    }
}

}  // namespace

TEST(Snapshot, SortFollowsTheRulesOnTrickyTexts) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    // Texts that agree for 14, 15, 16, 29, 30 or 31 bytes, then differ, end,
    // or differ only in letter case; bytes above 127 (which sort after
    // letters, and are never folded); the part marker; empty texts.
    const std::string p15(15, 'q'), p30 = std::string(15, 'r') + std::string(15, 'R');
    const std::vector<std::string> subjects = {
        "",
        "a",
        "A",
        "a\x1f",
        "ab",
        "aB",
        "A\xc3\x84",
        "a\xc3\xa4",
        "\xff",
        "z",
        "Z",
        p15,
        p15 + "a",
        p15 + "A",
        p15 + "b",
        p15.substr(1),
        p15.substr(1) + "Q",
        p15.substr(1) + "QQ",
        p30,
        p30 + " ",
        p30.substr(0, 29),
        p30.substr(0, 29) + "s",
        toUpperAscii(p30) + "!",
        "[01/40] - \"Some.Show.S01E01.part01.rar\" yEnc \x1f",
        "[01/40] - \"some.show.s01e01.PART01.rar\" yEnc \x1f",
        "[01/40] - \"Some.Show.S01E01.part02.rar\" yEnc \x1f",
        "[02/40] - \"Some.Show.S01E01.part01.rar\" yEnc \x1f",
        "x - \"zz.rar\" yEnc",
        "x - \"ZZ.rar\"",
        "x - \"zz.rar\xc3\xa9\"",
    };
    const std::vector<std::string> senders = {"", "ann", "Ann", "ANN <a@x>", "\xc3\x84nn", p15 + "x", p15 + "X"};
    V items;
    int64_t article = 1;
    // Copies of a subject differ in sender index (i + 3 * copy) % 7, in date 45000 + (i * 7 +
    // copy) % 4 and in bytes 100 * ((i + copy) % 3). For i = 1, copy 0 gets "ann", date 45003 and
    // 100 bytes, while copy 1 gets senders[4], date 45000 and 200 bytes.
    for (size_t i = 0; i < subjects.size(); ++i) {
        // Two files per subject, so that the tie-breaks decide as well.
        for (int copy = 0; copy < 2; ++copy) {
            const std::string& sender = senders[(i + size_t(copy) * 3) % senders.size()];
            const double date = 45000 + double((i * 7 + size_t(copy)) % 4);
            const int64_t bytes = 100 * int64_t((i + size_t(copy)) % 3);
            const int32_t fid = db.addHeader(1 + int32_t(i % 3), article++, bytes, "id@x", date, 1, subjects[i], sender).fid;
            // Every fifth subject gets states 2 and 3 on its two copies, so the category column
            // has ties to break.
            if (i % 5 == 0) db.setState(fid, uint8_t(copy + 2));
            items.push_back(fid);
        }
    }
    // Files deleted since the snapshot was made, and one listed twice.
    db.deleteFile(items[3]);
    items.push_back(99999);
    items.push_back(items[10]);
    expectSortedByRules(db, items);
}

TEST(Snapshot, SortFollowsTheRulesOnRandomFiles) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    // A fixed seed makes every run draw the same files.
    std::mt19937 random(20);
    const auto pick = [&](size_t n) { return size_t(random() % n); };
    // Few letters and long shared beginnings, so that many texts agree far in.
    const std::string letters = "aAbB .\x1f\xc3\x80";
    const std::vector<std::string> starts = {"", "[01/40] - \"", "[01/40] - \"Some.Show.", std::string(40, 'x')};
    const auto text = [&] {
        std::string t = starts[pick(starts.size())];
        for (size_t n = pick(20); n > 0; --n) t += letters[pick(letters.size())];
        return t;
    };
    std::vector<std::string> senders;
    for (int i = 0; i < 12; ++i) senders.push_back(text());
    V items;
    for (int i = 0; i < 2000; ++i) {
        const int32_t fid = db.addHeader(1 + int32_t(pick(3)), 1 + i, 100 * int64_t(pick(4)), "id@x",
                                         45000 + double(pick(5)), 1, text(), senders[pick(senders.size())])
                                .fid;
        // About a quarter of the files get a random state from 0 to 3.
        if (pick(4) == 0) db.setState(fid, uint8_t(pick(4)));
        items.push_back(fid);
    }
    std::sort(items.begin(), items.end());
    // Removes duplicate FIDs before shuffling.
    items.erase(std::unique(items.begin(), items.end()), items.end());
    std::shuffle(items.begin(), items.end(), random);
    // Up to 20 deletions, because a FID may be picked twice.
    for (int i = 0; i < 20; ++i) db.deleteFile(items[pick(items.size())]);
    expectSortedByRules(db, items);
}

TEST(Snapshot, ThreadsReportOnTheMainThreadUnlessStopped) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    // FID i+1 gets the subject "file (i mod 10)" and the sender "s" followed by i.
    for (int i = 0; i < 50; ++i) post(db, "file " + std::to_string(i % 10) + " (1/2)", "s" + std::to_string(i), i + 1);
    ManualDispatcher dispatcher;

    TSnapshotFilter f;
    f.text = "file 3";
    // "file 3" matches i = 3, 13, ..., 43, that is FIDs 4, 14, 24, 34 and 44. Senders sorted
    // descending as strings give s43, s33, s3, s23, s13, since "s3" is a prefix of "s33" and '3' >
    // '2'.
    TCreateSnapshotThread create(db, dispatcher, f, sortCode(kSortSender, true));
    int ended = 0;
    create.onEnd = [&](TCreateSnapshotThread& t) {
        ++ended;
        EXPECT_FALSE(t.failed());
    };
    // onEnd is only delivered through the dispatcher, which the loop below pumps on this thread.
    create.start();
    while (ended == 0) dispatcher.waitAndRun(Millis(100));
    EXPECT_EQ(fids(create.snapshot()), (V{44, 34, 4, 24, 14}));  // senders s43, s33, s3, s23, s13

    TSortSnapshotThread sort(db, dispatcher, create.snapshot(), sortCode(kSortSender, false));
    bool sortEnded = false;
    sort.onEnd = [&](TSortSnapshotThread&) { sortEnded = true; };
    sort.start();
    while (!sortEnded) dispatcher.waitAndRun(Millis(100));
    EXPECT_EQ(fids(sort.snapshot()), (V{14, 24, 4, 34, 44}));

    // A stopped thread's end never arrives.
    TCreateSnapshotThread stopped(db, dispatcher, TSnapshotFilter{}, sortCode(kSortSubject, false));
    bool stoppedEnded = false;
    stopped.onEnd = [&](TCreateSnapshotThread&) { stoppedEnded = true; };
    stopped.start();
    // Stopped right after start, so the pending run below must not deliver an end.
    stopped.stop();
    dispatcher.runPending();
    EXPECT_FALSE(stoppedEnded);

    // Errors are captured with their text.
    db.close();
    TCreateSnapshotThread failing(db, dispatcher, TSnapshotFilter{}, kSortNone);
    bool failEnded = false;
    failing.onEnd = [&](TCreateSnapshotThread& t) {
        failEnded = true;
        EXPECT_TRUE(t.failed());
        EXPECT_EQ(t.errorText(), "The header database is not open");
    };
    failing.start();
    while (!failEnded) dispatcher.waitAndRun(Millis(100));
}

// Filing, deleting and marking run while snapshots are built and sorted: every
// snapshot is in order, holds each FID once, and nothing crashes or races.
TEST(Snapshot, BuiltAndSortedWhileFiling) {
    TempDir dir;
    TNGHeaders db;
    db.open(dir.path());
    constexpr int kFiles = 3000, kParts = 4;
    std::vector<std::string> lines;
    // Tab-separated overview lines: articles above 3e9, the subject "set(f mod 97) file f (p/4)",
    // the poster, a date, the message id, empty references, 1000 + f bytes and 10 lines. The outer
    // loop runs over parts, so each file's parts arrive spread over the whole filing.
    for (int p = 1; p <= kParts; ++p)
        for (int f = 0; f < kFiles; ++f) {
            const int64_t n = 3'000'000'000LL + int64_t(p) * kFiles + f;
            lines.push_back(std::to_string(n) + "\tset" + std::to_string(f % 97) + " file" + std::to_string(f) + " (" +
                            std::to_string(p) + "/" + std::to_string(kParts) + ")\tposter" + std::to_string(f % 13) +
                            "\tTue, 05 Mar 2024 10:00:00 +0000\t<" + std::to_string(n) + "@x>\t\t" +
                            std::to_string(1000 + f) + "\t10");
        }
    ManualDispatcher dispatcher;
    // Paced, so that many snapshots are made while it files.
    std::atomic<bool> filed{false};
    // Pauses 2 ms every 200 lines, so that many snapshots are taken while filing is still going
    // on.
    std::thread filer([&] {
        for (size_t i = 0; i < lines.size(); ++i) {
            db.addOverviewLine(lines[i]);
            if (i % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        filed = true;
    });
    std::thread marker([&] {
        // Cycles through FIDs 1..3000, toggling hidden and deleting every 50th FID, until filing
        // ends.
        for (int32_t fid = 1; !filed; fid = fid % kFiles + 1) {
            db.setHidden(fid, fid % 2);
            if (fid % 50 == 0) db.deleteFile(fid);
            if (fid % 100 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    int rounds = 0, concurrentRounds = 0;
    // Runs at least three more rounds after filing, when nothing changes.
    while (!filed || rounds < 3) {
        const bool whileFiling = !filed;
        TSnapshotFilter f;
        f.includeHidden = true;
        // Including hidden files keeps the marker's toggling from changing which FIDs pass.
        f.text = "file*1";
        TCreateSnapshotThread create(db, dispatcher, f, kSortNone);
        bool ended = false;
        create.onEnd = [&](TCreateSnapshotThread&) { ended = true; };
        create.start();
        while (!ended) dispatcher.waitAndRun(Millis(20));
        ASSERT_FALSE(create.failed()) << create.errorText();
        const V walked = fids(create.snapshot());
        // The walk must come out ascending by FID with no duplicates.
        ASSERT_TRUE(std::is_sorted(walked.begin(), walked.end()));
        ASSERT_EQ(std::adjacent_find(walked.begin(), walked.end()), walked.end());

        for (const int code : {sortCode(kSortSubject, false), sortCode(kSortSize, true)}) {
            TSortSnapshotThread sort(db, dispatcher, create.snapshot(), code);
            bool sortEnded = false;
            sort.onEnd = [&](TSortSnapshotThread&) { sortEnded = true; };
            sort.start();
            while (!sortEnded) dispatcher.waitAndRun(Millis(20));
            ASSERT_FALSE(sort.failed());
            V items = fids(sort.snapshot());
            // Subjects and sizes of a file never change, so the order holds
            // afterwards for the files that still exist; deleted ones come last.
            V present;
            for (int32_t fid : items) {
                TMH_Files::TItem it;
                if (db.getFile(fid, it)) present.push_back(fid);
            }
            TSnapshotList again;
            for (int32_t fid : present) again.add(fid);
            db.sortSnapshot(again, code);
            // Equal keys may end in any order: compare the keys, not the FIDs.
            bool sameKeys = true;
            for (size_t i = 0; i < present.size(); ++i) {
                TMH_Display a, b;
                const bool gotA = db.getDisplay(present[i], a);
                const bool gotB = db.getDisplay(again.item(static_cast<int64_t>(i)), b);
                // Subjects are compared lower-cased, since the sort ignores ASCII letter case.
                if (!gotA || !gotB ||
                    (code == sortCode(kSortSubject, false) ? toLowerAscii(a.subject) != toLowerAscii(b.subject)
                                                           : a.size != b.size))
                    sameKeys = false;
            }
            // A file the marker deleted meanwhile moves to the end of the
            // second sort; only a check no deletion overlapped tells anything.
            const bool noneDeleted = std::all_of(present.begin(), present.end(), [&](int32_t fid) {
                TMH_Files::TItem it;
                return db.getFile(fid, it);
            });
            if (noneDeleted) {
                ASSERT_TRUE(sameKeys);
            }
            // The sorted snapshot must be a reordering of exactly what the walk found.
            std::sort(items.begin(), items.end());
            ASSERT_EQ(items, walked);
        }
        rounds += 1;
        concurrentRounds += whileFiling;
    }
    filer.join();
    marker.join();
    // More than three rounds must have overlapped filing for the test to have exercised
    // concurrency.
    EXPECT_GT(concurrentRounds, 3);
    dispatcher.runPending();

    // Once nothing changes, the walk finds exactly what a plain scan finds.
    TSnapshotFilter f;
    f.includeHidden = true;
    TSnapshotList s;
    db.filterSnapshot(s, f);
    V expected;
    TMH_Files::TItem it;
    // Each step resumes after the FID last returned, walking every stored file in FID order.
    for (int64_t cursor = 0; db.nextFile(cursor, it); cursor = it.fid) expected.push_back(it.fid);
    EXPECT_EQ(fids(s), expected);
    // More than 2700 of the 3000 files must remain.
    EXPECT_GT(expected.size(), size_t(kFiles * 9 / 10));
}
