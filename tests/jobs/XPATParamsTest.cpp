// The XPAT search's two halves: the wildmat the server gets (user text that
// the server would read as syntax must come out literal) and the exact test
// of each subject it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/XPATParams.h"

using namespace qor;

// Each case gives the search text, whether it must start the subject, whether case is ignored, and
// the pattern sent to the server.
TEST(XpatPattern, FromSearchText) {
    const struct {
        // '!' is escaped only as the pattern's first character, which happens only with
        // startsWith; ',' and '[' are escaped wherever they stand, ']' never.
        std::string text;
        bool startsWith;
        bool ignoreCase;
        std::string pattern;
    } cases[] = {
        {"big file", false, true, "*[bB][iI][gG]?[fF][iI][lL][eE]*"},
        {"big file", false, false, "*big?file*"},
        {"big file", true, false, "big?file*"},
        {"  big  ", false, false, "*big*"},
        // The user's wildcards stay, and a run of them folds into one star.
        {"big*", false, false, "*big*"},
        {"*big", true, false, "*big*"},
        {"a ? b", false, false, "*a???b*"},
        {"x *", false, false, "*x*"},
        {"x ?* *?", false, false, "*x*"},
        {"", false, true, "*"},
        {"   ", true, true, "*"},
        {"?", true, false, "*"},
        // What the server would read as syntax is matched for itself.
        {"a\\b", false, false, "*a\\\\b*"},
        {"\\", true, false, "\\\\*"},
        {"[x]", false, false, "*\\[x]*"},
        {"[^a-z]", false, false, "*\\[^a-z]*"},
        {"a,b", false, false, "*a\\,b*"},
        {",!x", true, false, "\\,!x*"},
        {"!x", true, false, "\\!x*"},
        {"!x", false, false, "*!x*"},
        {"a!b", true, false, "a!b*"},
        {"\\*", false, false, "*\\\\*"},
        {"[*", false, false, "*\\[*"},
        // A command line carries no blanks, line ends or NULs of the user's.
        {"a\tb", false, false, "*a?b*"},
        {"a\r\nb", false, false, "*a??b*"},
        {std::string("a\0b", 3), false, false, "*a?b*"},
        {"a\x7f" "b", false, false, "*a?b*"},
        // Only ASCII letters get a class: a UTF-8 sequence stays whole.
        {"caf\xc3\xa9", false, true, "*[cC][aA][fF]\xc3\xa9*"},
        {"1-2", false, true, "*1-2*"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xpatServerPattern(c.text, c.startsWith, c.ignoreCase), c.pattern)
            << "\"" << c.text << "\" startsWith " << c.startsWith << " ignoreCase " << c.ignoreCase;
    for (const auto& c : cases) {
        const std::string p = xpatServerPattern(c.text, c.startsWith, c.ignoreCase);
        // Every pattern is checked for CR, LF, blank, tab and NUL; the set is built with length 5
        // because a plain C string would end at the NUL.
        EXPECT_EQ(p.find_first_of(std::string("\r\n \t\0", 5)), std::string::npos) << p;
    }
}

TEST(XpatPattern, ParamsUseTheirMatchMode) {
    TXPATParams p;
    p.searchText = "Big";
    // A fresh TXPATParams searches for containment ignoring case, so "Big" becomes letter classes
    // wrapped in stars.
    EXPECT_EQ(p.serverPattern(), "*[bB][iI][gG]*");
    p.matchMode = TXPATMatchMode::StartsWith;
    p.ignoreCase = false;
    EXPECT_EQ(p.serverPattern(), "Big*");
    TXPATParams q;
    // assign copies match mode and case setting along with the text, so the copy yields the same
    // pattern.
    q.assign(p);
    EXPECT_EQ(q.serverPattern(), "Big*");
    // reset brings back the defaults: contains, ignore case, no text.
    q.reset();
    EXPECT_EQ(q.matchMode, TXPATMatchMode::Contains);
    EXPECT_TRUE(q.ignoreCase);
    EXPECT_TRUE(q.searchText.empty());
}

TEST(XpatLocalTest, MainTestAndPhrases) {
    using M = TXPATMatchMode;
    using P = TXPATPhraseMode;
    // Each case tests one subject against main text, match mode and phrases; a blank in the text
    // needs a character, so "bigfile" fails, a user '*' spans a run, and '[', ',' and the
    // backslash are plain characters.
    const struct {
        M match;
        std::string text;
        P phraseMode;
        std::vector<std::string> phrases;
        std::string subject;
        bool passes;
    } cases[] = {
        {M::Contains, "big file", P::None, {}, "A BIG FILE (1/2)", true},
        {M::Contains, "big file", P::None, {}, "bigfile", false},
        {M::Contains, "  big  ", P::None, {}, "a big one", true},
        {M::Contains, "b?g", P::None, {}, "bag", true},
        {M::Contains, "b*g", P::None, {}, "a bxxxg", true},
        {M::StartsWith, "big", P::None, {}, "Big one", true},
        {M::StartsWith, "big", P::None, {}, "a big one", false},
        {M::Contains, "[x]", P::None, {}, "the [x] file", true},
        {M::Contains, "[x]", P::None, {}, "the x file", false},
        {M::Contains, "a,b", P::None, {}, "a,b", true},
        {M::Contains, "a,b", P::None, {}, "a", false},
        {M::Contains, "a\\b", P::None, {}, "a\\b", true},
        {M::Contains, "a\\b", P::None, {}, "ab", false},
        // Phrases: all (also none given), any (never with none given), none of.
        {M::Contains, "x", P::All, {}, "x", true},
        {M::Contains, "x", P::All, {"a", "b"}, "x a b", true},
        {M::Contains, "x", P::All, {"a", "b"}, "x a", false},
        {M::Contains, "x", P::All, {"a"}, "y a", false},
        {M::Contains, "x", P::Any, {}, "x", false},
        {M::Contains, "x", P::Any, {"a", "b"}, "x b", true},
        {M::Contains, "x", P::Any, {"a", "b"}, "x c", false},
        {M::Contains, "x", P::NoneOf, {}, "x", true},
        {M::Contains, "x", P::NoneOf, {"a", "b"}, "x c", true},
        {M::Contains, "x", P::NoneOf, {"a", "b"}, "x B", false},
        {M::Contains, "x", static_cast<P>(7), {}, "x", false},
    };
    for (const auto& c : cases) {
        TXPATParams p;
        p.matchMode = c.match;
        p.searchText = c.text;
        p.phraseMode = c.phraseMode;
        p.phrases = c.phrases;
        // Phrases are compared ignoring case too, so "x B" fails NoneOf with "b"; the unknown
        // phrase mode 7 makes the subject fail.
        EXPECT_EQ(p.matches(c.subject), c.passes) << "\"" << c.text << "\" on \"" << c.subject << "\"";
    }
}

TEST(XpatLocalTest, QuickSearchLine) {
    // The first word becomes the search text and the rest phrases that must all appear; the double
    // blank yields no empty phrase.
    TXPATParams p = TXPATParams::quickSearch("big  file mkv");
    EXPECT_EQ(p.searchText, "big");
    EXPECT_EQ(p.phrases, (std::vector<std::string>{"file", "mkv"}));
    EXPECT_EQ(p.phraseMode, TXPATPhraseMode::All);
    EXPECT_EQ(p.matchMode, TXPATMatchMode::Contains);
    EXPECT_TRUE(p.ignoreCase);
    // A single word leaves no phrases and phrase mode None.
    p = TXPATParams::quickSearch("alone");
    EXPECT_EQ(p.searchText, "alone");
    EXPECT_TRUE(p.phrases.empty());
    EXPECT_EQ(p.phraseMode, TXPATPhraseMode::None);
}
