// The list of a server's groups: its sorted look-up, its file and the
// reading of LIST lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/Job_GetGroupList.h"
#include "catalogue/Newsgroups.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace qor::test;

namespace {

// Builds a list through setCount with a count of 1 per name, so the names come back sorted
// whatever order they are given in, and names that differ only in letter case end up as one line.
TNewsgroupList listOf(const std::vector<std::string>& names) {
    TNewsgroupList l;
    for (const std::string& n : names) l.setCount(n, 1);
    return l;
}

// Reads the names back by index from 0 to count(), so the vector shows the stored order, which is
// how the tests check the sorting.
std::vector<std::string> namesOf(const TNewsgroupList& l) {
    std::vector<std::string> out;
    for (size_t i = 0; i < l.count(); ++i) out.push_back(l.names(i));
    return out;
}

// find returns true with the match's index, comparing without regard to letter case, or false with
// the index where the name would be inserted. For example, "alt.c" sorts between alt.b (0) and
// alt.d (1) and gets 1, "b" sorts before "comp.x" and gets 2, "alt.b.c" sorts after its prefix
// "alt.b" and gets 1, and the empty name gets 0.
TEST(NewsgroupList, FindAnswersTheMatchOrWhereTheNameBelongs) {
    const TNewsgroupList l = listOf({"alt.b", "alt.d", "comp.x"});
    struct Case {
        const char* name;
        bool found;
        size_t index;
    } cases[] = {
        {"alt.a", false, 0}, {"alt.b", true, 0},  {"ALT.B", true, 0},  {"alt.c", false, 1},
        {"Alt.D", true, 1},  {"b", false, 2},     {"comp.x", true, 2}, {"zzz", false, 3},
        {"", false, 0},      {"alt.b.c", false, 1},
    };
    for (const Case& c : cases) {
        // Starts at 99 so that a miss which left index untouched would fail the check of the
        // insertion point.
        size_t index = 99;
        EXPECT_EQ(l.find(c.name, index), c.found) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }
    size_t index = 99;
    // On an empty list the insertion point can only be 0.
    EXPECT_FALSE(TNewsgroupList().find("x", index));
    EXPECT_EQ(index, 0u);
}

// setCount inserts at the sorted place or replaces the line whose name matches without regard to
// case. The replacing call's spelling is kept ("ALT.B" below), a negative count is stored as 0,
// and a count above 32 bits survives.
TEST(NewsgroupList, SetCountKeepsOneSortedLinePerName) {
    TNewsgroupList l;
    l.setCount("comp.x", 5);
    l.setCount("alt.b", 7);
    l.setCount("ALT.B", 9);          // replaces, whatever the letter case
    l.setCount("alt.neg", -3);       // never negative
    l.setCount("alt.big", int64_t{5'000'000'000});
    // "ALT.B" sorts before "alt.big" because, compared without regard to case, "alt.b" is a prefix
    // of it.
    EXPECT_EQ(namesOf(l), (std::vector<std::string>{"ALT.B", "alt.big", "alt.neg", "comp.x"}));
    EXPECT_EQ(l.countOf("alt.b"), 9);
    EXPECT_EQ(l.countOf("alt.neg"), 0);
    EXPECT_EQ(l.countOf("alt.big"), 5'000'000'000);
    EXPECT_EQ(l.countOf("missing"), 0);
    EXPECT_TRUE(l.contains("COMP.X"));
    // toText writes one "name=count" line per entry in list order, each ended by CRLF.
    EXPECT_EQ(l.toText(), "ALT.B=9\r\nalt.big=5000000000\r\nalt.neg=0\r\ncomp.x=5\r\n");
}

// setCounts takes a whole batch. Of entries with the same name in any case, the last one wins in
// both count and spelling: "a", then "A" with 4, then "a" with 6 leaves "a" with 6, and "B" with 3
// then "b" with -1 leaves "b" with 0.
TEST(NewsgroupList, SetCountsSortsOnceAndTheLaterOfTwinsWins) {
    TNewsgroupList l;
    l.setCounts({{"c", 1}, {"a", 2}, {"B", 3}, {"A", 4}, {"b", -1}, {"a", 6}});
    EXPECT_EQ(namesOf(l), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(l.countOf("a"), 6);
    EXPECT_EQ(l.countOf("b"), 0);
}

// Lines that cannot give a count still keep their name with count 0: no "=", a value that is not a
// number, a negative value, or "1=2". A blank line is skipped without being counted, and the bare
// LF after alt.e still ends a line. Only the two unusable names are dropped. resorted stays false
// because the input is already in order.
TEST(NewsgroupList, ReadsTheFileForgivingly) {
    TNewsgroupList l;
    const TNewsgroupLoad r = l.loadFromText(
        "alt.a=12\r\nalt.b\r\nalt.c=x1\r\nalt.d=-5\r\n\r\nalt.e=9999999999\nbad name=1\r\n=3\r\nalt.f=1=2\r\n");
    EXPECT_FALSE(r.resorted);
    EXPECT_EQ(r.droppedLines, 2);  // a blank in a name, an empty name
    EXPECT_EQ(namesOf(l), (std::vector<std::string>{"alt.a", "alt.b", "alt.c", "alt.d", "alt.e", "alt.f"}));
    EXPECT_EQ(l.countOf("alt.a"), 12);
    EXPECT_EQ(l.countOf("alt.b"), 0);  // no "="
    EXPECT_EQ(l.countOf("alt.c"), 0);  // no number
    EXPECT_EQ(l.countOf("alt.d"), 0);
    EXPECT_EQ(l.countOf("alt.e"), 9'999'999'999);
    EXPECT_EQ(l.countOf("alt.f"), 0);
}

// Out-of-order input sets resorted and is sorted so that find's binary look-up works. Of the twins
// "alpha" and "ALPHA", the later line wins, spelling included.
TEST(NewsgroupList, AFileOutOfOrderIsSortedSoThatLookUpsFindEveryGroup) {
    TempDir dir;
    const std::string file = dir.file("Newsgroups.dat");
    writeFile(file, "zeta=1\r\nalpha=2\r\nmid=3\r\nALPHA=4\r\n");
    TNewsgroupList l;
    const TNewsgroupLoad r = l.loadFromFile(file);
    EXPECT_TRUE(r.result.ok());
    EXPECT_TRUE(r.resorted);
    EXPECT_EQ(namesOf(l), (std::vector<std::string>{"ALPHA", "mid", "zeta"}));
    EXPECT_EQ(l.countOf("alpha"), 4);
    EXPECT_TRUE(l.contains("zeta"));
}

// saveToFile creates the missing "Servers/news1" folders and leaves only the target file in them,
// so no temporary file is left behind. Entries are written in sorted order.
TEST(NewsgroupList, SavesAtomicallyAndReadsBack) {
    TempDir dir;
    const std::string file = dir.file("Servers/news1/Newsgroups.dat");
    TNewsgroupList l;
    l.setCounts({{"alt.b", 3'000'000'000}, {"alt.a", 1}});
    l.saveToFile(file);
    EXPECT_EQ(readFile(file), "alt.a=1\r\nalt.b=3000000000\r\n");
    EXPECT_EQ(listDir(dir.file("Servers/news1")), (std::vector<std::string>{"Newsgroups.dat"}));
    TNewsgroupList back;
    EXPECT_TRUE(back.loadFromFile(file).result.ok());
    EXPECT_EQ(back.entries().size(), 2u);
    EXPECT_EQ(back.countOf("alt.b"), 3'000'000'000);

    // A failed load of a missing file reports Missing and empties a list that held "x" before.
    TNewsgroupList missing;
    missing.setCount("x", 1);
    EXPECT_EQ(missing.loadFromFile(dir.file("none")).result.status, LoadStatus::Missing);
    EXPECT_EQ(missing.count(), 0u);
}

// Every include word must occur in the name as a case-sensitive substring, and any exclude word
// removes it. Favourites are matched without regard to case and only narrow the result when
// favouritesOnly is set.
TEST(NewsgroupList, FiltersBySubstringsAndFavourites) {
    const TNewsgroupList l = listOf({"alt.binaries.pictures", "alt.binaries.tv", "alt.chat", "comp.lang.c"});
    struct Case {
        std::vector<std::string> include, exclude, favourites;
        bool favouritesOnly;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {}, {}, false, {"alt.binaries.pictures", "alt.binaries.tv", "alt.chat", "comp.lang.c"}},
        {{"binaries"}, {}, {}, false, {"alt.binaries.pictures", "alt.binaries.tv"}},
        {{"alt", "t"}, {"pictures"}, {}, false, {"alt.binaries.tv", "alt.chat"}},
        {{"BINARIES"}, {}, {}, false, {}},  // exact substrings
        {{}, {}, {"ALT.CHAT", "comp.lang.c"}, true, {"alt.chat", "comp.lang.c"}},
        {{"alt"}, {}, {"alt.chat", "comp.lang.c"}, true, {"alt.chat"}},
        {{}, {}, {"alt.chat"}, false, {"alt.binaries.pictures", "alt.binaries.tv", "alt.chat", "comp.lang.c"}},
    };
    for (const Case& c : cases) {
        TNewsgroupList result;
        // The stale entry shows that the filter clears the result before filling it.
        result.setCount("stale", 1);
        l.filterFavourites(c.include, c.exclude, c.favourites, c.favouritesOnly, result);
        EXPECT_EQ(namesOf(result), c.expected);
    }
}

// parseSearchWords splits on blanks and lowercases each word. A leading "-" makes a word an
// exclude word; only the first minus is removed ("--x" gives "-x"), and a lone "-" is dropped.
TEST(NewsgroupList, SearchTextBecomesIncludeAndExcludeWords) {
    struct Case {
        const char* text;
        std::vector<std::string> include, exclude;
    } cases[] = {
        {"", {}, {}},
        {"   ", {}, {}},
        {"Pic  BIN -erot", {"pic", "bin"}, {"erot"}},
        {" - pic -", {"pic"}, {}},  // a lone minus is no word
        {"--x -Y", {}, {"-x", "y"}},
        {"a.b", {"a.b"}, {}},
    };
    for (const Case& c : cases) {
        const TSearchWords w = parseSearchWords(c.text);
        EXPECT_EQ(w.include, c.include) << c.text;
        EXPECT_EQ(w.exclude, c.exclude) << c.text;
        EXPECT_EQ(w.empty(), c.include.empty() && c.exclude.empty()) << c.text;
    }
    // The words as the manager uses them.
    const TNewsgroupList l = listOf({"alt.binaries.pictures", "alt.binaries.pictures.erotica", "alt.pictures.bin", "alt.pic"});
    const TSearchWords w = parseSearchWords("Pic BIN -erot");
    TNewsgroupList result;
    // With include "pic" and "bin" and exclude "erot", alt.pic lacks "bin" and the erotica group
    // is excluded, which leaves two names.
    l.filter(w.include, w.exclude, result);
    EXPECT_EQ(namesOf(result), (std::vector<std::string>{"alt.binaries.pictures", "alt.pictures.bin"}));
}

// With the cancel flag already set, the filter stops before going through all 100000 entries, so
// the result is partial. With the flag cleared, every entry matches "group".
TEST(NewsgroupList, ACancelledFilterStopsEarly) {
    TNewsgroupList l;
    std::vector<TNewsgroupEntry> many;
    for (int i = 0; i < 100000; ++i) many.push_back({"alt.group." + std::to_string(i), i});
    l.setCounts(std::move(many));
    std::atomic<bool> cancel{true};
    TNewsgroupList result;
    l.filterFavourites({"group"}, {}, {}, false, result, &cancel);
    EXPECT_LT(result.count(), l.count());
    cancel = false;
    l.filterFavourites({"group"}, {}, {}, false, result, &cancel);
    EXPECT_EQ(result.count(), l.count());
}

// groupNameProblem returns "" for an acceptable name and a message otherwise. It refuses the empty
// name, blanks, line breaks, NUL, "=", brackets, wildcards, path signs, a lone high byte, "." and
// "..", a leading ";" or "#", and names over 255 bytes. Multi-byte letters such as "ü" are
// accepted.
TEST(NewsgroupList, GroupNameChecks) {
    const std::string longName(256, 'a');
    for (const std::string& bad : {std::string(), std::string("a b"), std::string("a\tb"), std::string("a\rb"),
                                  std::string("a\nb"), std::string("a\0b", 3), std::string("a=b"), std::string("a[b"),
                                  std::string("a]b"), std::string("a*b"), std::string("a?b"), std::string("a/b"),
                                  std::string("a\\b"), std::string("a:b"), std::string("a|b"), std::string("a\"b"),
                                  std::string("a<b"), std::string("\xff"), std::string("."), std::string(".."),
                                  std::string(";x"), std::string("#x"), longName})
        EXPECT_FALSE(groupNameProblem(bad).empty()) << bad;
    for (const std::string& good : {std::string("alt.binaries.test"), std::string("de.alt.bücher"),
                                    std::string("a-b_c+d.e"), std::string("x"), std::string(255, 'a')})
        EXPECT_EQ(groupNameProblem(good), "") << good;
}

// groupFromListLine lowercases the name and sets the count to high - low + 1, floored at 0: 2000
// and 1001 give 1000, 10 and 11 give 0, and 5 and 5 give 1. The INT64_MAX case shows the
// subtraction saturates instead of overflowing. Unreadable or missing numbers give 1. A name the
// list file could not hold, an empty line or a leading blank refuses the line.
TEST(NewsgroupList, ListLinesBecomeLowerCaseNamesWithCounts) {
    struct Case {
        const char* line;
        bool taken;
        const char* name;
        int64_t count;
    } cases[] = {
        {"Alt.Binaries.Test 2000 1001 y", true, "alt.binaries.test", 1000},
        {"alt.low 10 11 y", true, "alt.low", 0},
        {"alt.empty 0 1 y", true, "alt.empty", 0},
        {"alt.one 5 5 m", true, "alt.one", 1},
        {"alt.big 6000000000 1 y", true, "alt.big", 6'000'000'000},
        {"alt.huge 9223372036854775807 -9223372036854775807 y", true, "alt.huge", INT64_MAX},
        {"alt.junk x y y", true, "alt.junk", 1},
        {"alt.only", true, "alt.only", 1},
        {"alt.eq=x 10 1 y", false, "", 0},
        {"alt.[x] 10 1 y", false, "", 0},
        {"alt.*x 10 1 y", false, "", 0},
        {"alt.?x 10 1 y", false, "", 0},
        {"alt.\x01x 10 1 y", false, "", 0},
        {";comment 10 1 y", false, "", 0},
        {"", false, "", 0},
        {" alt.lead 10 1 y", false, "", 0},
    };
    for (const Case& c : cases) {
        TNewsgroupEntry e;
        EXPECT_EQ(groupFromListLine(c.line, e), c.taken) << c.line;
        if (!c.taken) continue;
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.count, c.count) << c.line;
    }
}

}  // namespace
