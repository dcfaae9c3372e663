/*
 * Unit tests for the NNTP reply and header parsers, each driving one parser with a table of inputs
 * and checking every output field. Expected dates are built by the local helper dt through
 * encodeDateTime, so they use the same double encoding that parseNewsDate returns. The tables pin
 * edge behaviour: missing fields fall back to zero or empty, malformed numbers read as zero, and
 * out-of-range values are refused rather than wrapped. The tests share no state and may run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/DateTime.h"
#include "transport/NNTPParsers.h"

using namespace qor;

namespace {

// A failed encode leaves 0, which equals the parsers' "no date" result, so the EXPECT inside is
// the only thing that flags a bad helper call.
double dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    double v = 0;
    EXPECT_TRUE(encodeDateTime(y, mo, d, h, mi, s, v));
    return v;
}

}  // namespace

// The word ends at the first separator and the view moves past that one separator only. With no
// separator the whole text is taken and the view is emptied. A leading separator yields an empty
// word.
TEST(NNTPParsers, CutWord) {
    std::string_view t = "a b c";
    EXPECT_EQ(cutWord(t, ' '), "a");
    EXPECT_EQ(t, "b c");
    t = "abc";
    EXPECT_EQ(cutWord(t, ' '), "abc");
    EXPECT_TRUE(t.empty());
    t = " x";
    EXPECT_EQ(cutWord(t, ' '), "");
    EXPECT_EQ(t, "x");
}

// Runs of spaces between fields are skipped. A non-numeric field reads as 0 while later fields
// still parse, so "211 x 5" gives first 5. Values past 32 bits must survive, so the result fields
// have to be 64-bit.
TEST(NNTPParsers, GroupReply) {
    struct Case {
        const char* line;
        int64_t count, first, last;
    } cases[] = {
        {"211 1234 5 1300 alt.test", 1234, 5, 1300},
        {"211   1234   5   1300 alt.test  ", 1234, 5, 1300},
        {"211 3000000000 2147483000 5147483000 alt.big", 3000000000LL, 2147483000LL, 5147483000LL},
        {"211 x 5", 0, 5, 0},
        {"211", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const GroupReply r = parseGroupReply(c.line);
        EXPECT_EQ(r.count, c.count) << c.line;
        EXPECT_EQ(r.first, c.first) << c.line;
        EXPECT_EQ(r.last, c.last) << c.line;
    }
}

// Double spaces collapse and leading zeros are dropped, so "0000012" is 12. A non-numeric high
// mark becomes 0 without shifting the later fields, and a fifth word is ignored.
TEST(NNTPParsers, ListLine) {
    ListLine r = parseListLine("alt.binaries.test 9000000000  0000012 y");
    EXPECT_EQ(r.group, "alt.binaries.test");
    EXPECT_EQ(r.high, 9000000000LL);
    EXPECT_EQ(r.low, 12);
    EXPECT_EQ(r.flag, "y");
    r = parseListLine("lonely.group");
    EXPECT_EQ(r.group, "lonely.group");
    EXPECT_EQ(r.high, 0);
    EXPECT_EQ(r.low, 0);
    EXPECT_EQ(r.flag, "");
    r = parseListLine("g junk 5 m extra");
    EXPECT_EQ(r.high, 0);
    EXPECT_EQ(r.low, 5);
    EXPECT_EQ(r.flag, "m");
}

// Lookup ignores case and needs exactly a three-letter name. The boundary rows guard against a
// substring search over one joined table string matching text that straddles two names. Months
// count from 1, weekdays from Sunday as 1, and 0 means not found.
TEST(NNTPParsers, TableWords) {
    struct Case {
        const char* word;
        int month, weekday;
    } cases[] = {
        {"Jan", 1, 0}, {"DEC", 12, 0}, {"feb", 2, 0}, {"sun", 0, 1}, {"Sat", 0, 7},
        // Across a word boundary of the table string: "N F" and "ON " are no names.
        {"N F", 0, 0}, {"AN ", 0, 0}, {"ON ", 0, 0}, {" MO", 0, 0},
        {"Ja", 0, 0}, {"June", 0, 0}, {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(monthIndex(c.word), c.month) << c.word;
        EXPECT_EQ(weekdayIndex(c.word), c.weekday) << c.word;
    }
}

// Worked case: Feb 4 at 23:41:12 in zone -1030, plus 10h30m, is Feb 5 at 10:11:12 UTC. An offset
// of +2500 is ignored, so that time stays as written. Two-digit years up to 80 map to 20xx and 81
// upward to 19xx. A missing or unreadable time gives midnight. An unknown month, an impossible day
// or a missing year gives 0.
TEST(NNTPParsers, NewsDate) {
    const double feb5 = dt(2008, 2, 5, 10, 11, 12);
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"Tue, 05 Feb 2008 10:11:12 +0000", feb5},
        {"Tue, 05 Feb 2008 10:11:12 GMT", feb5},
        {"Tue, 05 Feb 2008 10:11:12", feb5},  // no zone: taken as UTC
        {"Tue 05 Feb 2008 10:11:12 (UTC)", feb5},
        {"05 Feb 2008 10:11:12", feb5},
        {"Tue, Feb 05 2008 10:11:12", feb5},  // month before day
        {"Feb 05 2008 10:11:12", feb5},
        {"  Tue,  05  feb  2008  10:11:12", feb5},
        {"Tue,05 Feb 2008 10:11:12", feb5},
        // The zone is applied so that every date is UTC.
        {"Tue, 05 Feb 2008 11:11:12 +0100", feb5},
        {"Tue, 05 Feb 2008 05:11:12 EST", feb5},
        {"Mon, 04 Feb 2008 23:41:12 -1030", feb5},
        {"Wed, 06 Feb 2008 01:11:12 +2500", dt(2008, 2, 6, 1, 11, 12)},  // no such zone
        {"Tue, 05 Feb 2008 10:11:12 CET", feb5},                         // unknown name: as UTC
        {"05 Feb 08 10:11:12", feb5},
        {"05 Feb 80 10:11:12", dt(2080, 2, 5, 10, 11, 12)},
        {"05 Feb 81 10:11:12", dt(1981, 2, 5, 10, 11, 12)},
        {"05 Feb 00 10:11:12", dt(2000, 2, 5, 10, 11, 12)},
        {"05 Feb 2008 10:11", dt(2008, 2, 5, 10, 11, 0)},
        {"05 Feb 2008", dt(2008, 2, 5)},
        {"05 Feb 2008 noon +0100", dt(2008, 2, 5)},  // unreadable time: midnight, zone unused
        {"05 Feb 2008 25:00:00", dt(2008, 2, 5)},
        {"05 Foo 2008 10:11:12", 0},
        {"31 Feb 2008 10:11:12", 0},
        {"xx Feb 2008", 0},
        {"05 Feb", 0},
        {"05 Feb year", 0},
        {"", 0},
        {"Tuesday", 0},
    };
    // EXPECT_DOUBLE_EQ allows only a few ULPs of difference, so even a one-second error in the
    // encoded date fails.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(parseNewsDate(c.text), c.expected) << c.text;
}

// Fields are tab-separated in the order number, subject, from, date, message-id, references,
// bytes, lines. The id is stored without its angle brackets, and the article number must hold
// values past 32 bits.
TEST(NNTPParsers, OverviewLineAllFields) {
    OverviewLine ov;
    const std::string line =
        "3000000001\tfile.rar (1/5)\tposter <p@x>\tTue, 05 Feb 2008 10:11:12 +0000\t<abc@def>\t<ref@x>\t"
        "512000\t3980\tXref: a b";
    ASSERT_TRUE(parseOverviewLine(line, ov));
    EXPECT_EQ(ov.number, 3000000001LL);
    EXPECT_EQ(ov.subject, "file.rar (1/5)");
    EXPECT_EQ(ov.from, "poster <p@x>");
    EXPECT_DOUBLE_EQ(ov.date, dt(2008, 2, 5, 10, 11, 12));
    EXPECT_EQ(ov.messageId, "abc@def");
    EXPECT_EQ(ov.bytes, 512000);
    EXPECT_EQ(ov.lines, 3980);
}

// The returned flag and the filled fields are independent: fields parsed before a failure stay
// set. A line with fewer than five fields returns false, but a bad date does not. A non-numeric,
// negative or overflowing number returns false, as does an empty id or one containing a space. A
// missing closing bracket, or a junk or negative size, still succeeds with size 0.
TEST(NNTPParsers, OverviewLineMissingAndGarbageFields) {
    struct Case {
        const char* line;
        bool ok;
        int64_t number;
        const char* subject;
        const char* from;
        const char* messageId;
        int64_t bytes;
    } cases[] = {
        // Fewer than seven fields: 0 size, empty texts for what is missing.
        {"12\tsubj\tme\tbad date\t<id@x>", true, 12, "subj", "me", "id@x", 0},
        {"12\tsubj\tme", false, 12, "subj", "me", "", 0},
        {"12", false, 12, "", "", "", 0},
        {"", false, 0, "", "", "", 0},
        {"abc\ts\tf\td\t<id@x>\t\t10", false, 0, "s", "f", "id@x", 10},
        {"-5\ts\tf\td\t<id@x>\t\t10", false, -5, "s", "f", "id@x", 10},
        {"99999999999999999999\ts\tf\td\t<id@x>\t\t10", false, 0, "s", "f", "id@x", 10},
        {"7\ts\tf\td\t<>\t\t10", false, 7, "s", "f", "", 10},
        {"7\ts\tf\td\t<a b@x>\t\t10", false, 7, "s", "f", "a b@x", 10},
        {"7\ts\tf\td\tid-without-brackets\t\tjunk", true, 7, "s", "f", "id-without-brackets", 0},
        {"7\ts\tf\td\t<id@x\t\t-10", true, 7, "s", "f", "id@x", 0},
    };
    for (const Case& c : cases) {
        OverviewLine ov;
        EXPECT_EQ(parseOverviewLine(c.line, ov), c.ok) << c.line;
        EXPECT_EQ(ov.number, c.number) << c.line;
        EXPECT_EQ(ov.subject, c.subject) << c.line;
        EXPECT_EQ(ov.from, c.from) << c.line;
        EXPECT_EQ(ov.messageId, c.messageId) << c.line;
        EXPECT_EQ(ov.bytes, c.bytes) << c.line;
    }
    // A message-id longer than servers may send is refused.
    OverviewLine ov;
    // The limit sits exactly between 250 characters inside the brackets, which pass, and 251,
    // which fail.
    EXPECT_FALSE(parseOverviewLine("1\ts\tf\td\t<" + std::string(251, 'a') + ">", ov));
    EXPECT_TRUE(parseOverviewLine("1\ts\tf\td\t<" + std::string(250, 'a') + ">", ov));
}

// The number runs to the first space and the value to the next tab or the end. The number must be
// positive, so 0 and a non-numeric start return false while value is still filled.
TEST(NNTPParsers, NumberedLine) {
    struct Case {
        const char* line;
        bool ok;
        int64_t number;
        const char* value;
    } cases[] = {
        {"12 file.rar (1/5)", true, 12, "file.rar (1/5)"},
        {"4294967296 a\tb", true, 4294967296LL, "a"},
        {"12 ", true, 12, ""},
        {"12", true, 12, ""},
        {"x value", false, 0, "value"},
        {"0 value", false, 0, "value"},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        NumberedLine r;
        EXPECT_EQ(parseNumberedLine(c.line, r), c.ok) << c.line;
        EXPECT_EQ(r.number, c.number) << c.line;
        EXPECT_EQ(r.value, c.value) << c.line;
    }
}

// The message-id check refuses empty text, whitespace, CR, both angle brackets, DEL and an
// embedded NUL. The NUL row uses an explicit-length std::string because a plain C string would end
// at the NUL.
TEST(NNTPParsers, NamesForCommandLines) {
    EXPECT_TRUE(isValidMessageId("part1of5.abc@news.example"));
    for (const char* bad : {"", "a b", "a\tb", "a\rb", "a>b", "<a", "a\x7f"})
        EXPECT_FALSE(isValidMessageId(bad)) << bad;
    EXPECT_FALSE(isValidMessageId(std::string("a\0b", 3)));
    EXPECT_TRUE(isValidGroupName("alt.binaries.test"));
    for (const char* bad : {"", "alt test", "alt\ntest"}) EXPECT_FALSE(isValidGroupName(bad)) << bad;
}

// The last valid "(n/m)" with 1 <= n <= m, both fitting in int32, is replaced by a \x1f byte. When
// it is invalid the subject is unchanged and total and part are 1. When the last marker is
// invalid, an earlier valid one is taken instead, as in "file (1/2) (5/4)".
TEST(NNTPParsers, PartMarker) {
    struct Case {
        const char* subject;
        const char* stored;
        int32_t total, part;
    } cases[] = {
        {"file.rar (3/10)", "file.rar \x1f", 10, 3},
        {"file.rar (4/10) yEnc", "file.rar \x1f yEnc", 10, 4},
        {"x (0/5)", "x (0/5)", 1, 1},
        {"x (6/5)", "x (6/5)", 1, 1},
        {"x (a/5)", "x (a/5)", 1, 1},
        {"file (1/2) (3/4)", "file (1/2) \x1f", 4, 3},
        {"file (1/2) (5/4)", "file \x1f (5/4)", 2, 1},
        {"(1/1)", "\x1f", 1, 1},
        {"1/1)", "1/1)", 1, 1},
        {"(/1)", "(/1)", 1, 1},
        {"[1/5]", "[1/5]", 1, 1},
        {"x (1/99999999999)", "x (1/99999999999)", 1, 1},  // count beyond 32 bits
        {"x (2147483647/2147483647)", "x \x1f", 2147483647, 2147483647},
        {"x (12/345) y", "x \x1f y", 345, 12},
        {"x ((1/2))", "x (\x1f)", 2, 1},
        {"", "", 1, 1},
    };
    for (const Case& c : cases) {
        const SplitSubject r = splitPartMarker(c.subject);
        EXPECT_EQ(r.subject, c.stored) << c.subject;
        EXPECT_EQ(r.total, c.total) << c.subject;
        EXPECT_EQ(r.part, c.part) << c.subject;
    }
    // Different parts of one post must store an identical subject once the marker is replaced.
    EXPECT_EQ(splitPartMarker("file.rar (3/10)").subject, splitPartMarker("file.rar (4/10)").subject);
}

// Only the first \x1f is removed and the spaces around it stay, which is why "file.rar \x1f yEnc"
// shows two spaces.
TEST(NNTPParsers, DisplaySubject) {
    EXPECT_EQ(displaySubject("file.rar \x1f yEnc"), "file.rar  yEnc");
    EXPECT_EQ(displaySubject("a\x1f b\x1f"), "a b\x1f");
    EXPECT_EQ(displaySubject("plain"), "plain");
}

// The first quoted text before the marker is taken, trimmed of spaces. Otherwise the text after
// the last " - " is taken, with a lowercase " yenc" cut but "yEnc" kept. A name with no dot, with
// ':' or '/', made only of dots, or with one unclosed quote gives empty text, and so does a
// 304-character name.
TEST(NNTPParsers, SubjectFileName) {
    struct Case {
        const char* stored;
        const char* name;
    } cases[] = {
        {"[01/10] - \"my file.part01.rar\" yEnc \x1f", "my file.part01.rar"},
        {"\"  spaced.bin \" \x1f", "spaced.bin"},
        {"only \"one quote.rar \x1f", ""},
        {"post - file.rar yenc \x1f", "file.rar"},
        {"post - file.rar yEnc \x1f", "file.rar yEnc"},
        {"a - b - last.nfo", "last.nfo"},
        {"no separator file.rar", ""},
        {"post - noextension", ""},
        {"\"bad:name.rar\"", ""},
        {"\"sub/dir.rar\"", ""},
        {"\"..\"", ""},
        {"\".\"", ""},
        {"post - ...", ""},
        {"\"name.rar\" \x1f \"after.marker\"", "name.rar"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(subjectFileName(c.stored), c.name) << c.stored;
    EXPECT_EQ(subjectFileName("\"" + std::string(300, 'a') + ".rar\""), "");
}
