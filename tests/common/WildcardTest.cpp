#include <gtest/gtest.h>

#include <string>

#include "common/StrTools.h"

using namespace qor;

TEST(Wildcard, EdgeCasesOfTheMatch) {
    const struct {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"", "", true},
        {"a", "", false},
        {"", "*", true},
        {"", "**", true},
        {"", "?", false},
        {"", "a", false},
        {"abc", "ABC", true},   // no wildcard: equal, any letter case
        {"abc", "ab", false},
        {"abc", "abcd", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},   // '?' is exactly one character
        {"abc", "???", true},
        {"ab", "???", false},
        {"abc", "a*", true},
        {"a", "a*", true},      // '*' also stands for nothing
        {"abc", "*c", true},
        {"abc", "*b", false},
        {"abc", "a*b*c", true},
        {"axxbyyc", "a*b*c", true},
        {"acb", "a*b*c", false},
        {"abcbc", "*bc", true},  // the last occurrence must be reachable
        {"abab", "*ab*ab", true},
        {"aXb", "a*?b", true},
        {"ab", "a*?b", false},
        {"Movie.PART1.rar", "*MOVIE*RAR*", true},
        {"poster <SPAMMER@x>", "*spammer*", true},
        {"spammer", "SPAMMER", true},
        {"a spammer", "spammer", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*b", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*b", true},
        {"x\x1fy", "x?y", true},  // every byte is a character
        {"aab*", "*b*?", true},   // a '*' in the text is no wildcard of the mask
        {"*", "?", true},
    };
    for (const auto& c : cases) EXPECT_EQ(wildcardMatch(c.text, c.mask), c.match) << c.text << " ~ " << c.mask;
}
