/*
 * Checks the string helpers: case-insensitive comparison and hashing that fold only ASCII letters,
 * strict integer parsing, trimming and splitting, replacing control characters, UTF-8 checks with
 * a CP1252 fallback, cutting UTF-8 without splitting a character, count formatting and wildcard
 * matching. Most tests run a table of cases, with SCOPED_TRACE or a streamed message naming the
 * input that failed.
 */
#include <gtest/gtest.h>

#include "common/StrTools.h"

using namespace qor;

// icompare gives -1, 0 or 1; a string that is a prefix of the other sorts first, and bytes above
// 127 compare unchanged.
TEST(StrTools, CaseInsensitiveComparison) {
    struct Case {
        const char* a;
        const char* b;
        int cmp;
    } cases[] = {
        {"alt.binaries", "ALT.Binaries", 0}, {"a", "b", -1}, {"B", "a", 1},   {"", "", 0},
        {"abc", "ab", 1},                    {"ab", "abc", -1}, {"\xe4", "\xc4", 1},  // only ASCII folds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(icompare(c.a, c.b), c.cmp);
        EXPECT_EQ(iequals(c.a, c.b), c.cmp == 0);
    }
    EXPECT_TRUE(istartsWith("AUTHINFO PASS x", "authinfo pass "));
    EXPECT_TRUE(iendsWith("movie.NZB", ".nzb"));
    // ifind returns the byte offset of the match, here 10.
    EXPECT_EQ(ifind("Re: Hello World", "WORLD"), 10u);
    // IHash hashes the folded text, so keys that iequals treats as equal hash alike.
    EXPECT_EQ(IHash{}("Alt.Test"), IHash{}("ALT.TEST"));
}

// Parsing accepts one optional sign and decimal digits only, with no blanks or base prefix; a
// value out of range gives no value instead of wrapping.
TEST(StrTools, StrictIntegers) {
    struct Case {
        const char* text;
        std::optional<int64_t> v64;
        std::optional<int32_t> v32;
    } cases[] = {
        {"0", 0, 0},
        {"-17", -17, -17},
        {"+5", 5, 5},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", 2147483648LL, std::nullopt},  // beyond 32 bits: no wrap
        {"9223372036854775807", INT64_MAX, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInt64(c.text), c.v64);
        EXPECT_EQ(parseInt32(c.text), c.v32);
    }
    // parseInt32Or returns the fallback when parsing gives no value.
    EXPECT_EQ(parseInt32Or("letters", 3), 3);
}

TEST(StrTools, TrimAndSplit) {
    // trim also removes control bytes such as \x01, not only blanks.
    EXPECT_EQ(trim(" \t\x01 text \r\n"), "text");
    EXPECT_EQ(trim("   "), "");
    using V = std::vector<std::string>;
    // CR, LF and CR LF each end one line; a final terminator adds no empty line, while an empty
    // line between two terminators is kept.
    EXPECT_EQ(splitLines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(splitLines("a\r\n"), (V{"a"}));
    EXPECT_EQ(splitLines("a\r\n\r\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(splitLines(""), V{});
    // Empty fields between adjacent separators are kept, giving 4 parts.
    EXPECT_EQ(splitView("1\t2\t\t3", '\t').size(), 4u);
}

TEST(StrTools, ControlCharactersCannotSplitLines) {
    // Each control byte, tab and DEL included, becomes one space, so CR LF turns into two.
    EXPECT_EQ(replaceControlChars("Subj\r\nX-Evil: 1\t\x7f"), "Subj  X-Evil: 1  ");
    EXPECT_TRUE(hasLineBreakOrNul(std::string("a\0b", 3)));
    EXPECT_TRUE(hasLineBreakOrNul("a\rb"));
    EXPECT_FALSE(hasLineBreakOrNul("a\tb"));
}

TEST(StrTools, Utf8AndCp1252) {
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("gr\xc3\xbc\xc3\x9f"));
    EXPECT_FALSE(isValidUtf8("gr\xfc\xdf"));            // CP1252 "grüß"
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));              // overlong '/'
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));          // surrogate
    EXPECT_FALSE(isValidUtf8("\xe2\x82"));              // cut sequence
    // Text that is not valid UTF-8 is read as CP1252 and converted, while valid UTF-8 passes
    // through.
    EXPECT_EQ(toDisplayText("gr\xfc\xdf"), "gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(toDisplayText("\x80 5"), "\xe2\x82\xac 5");  // euro sign
    EXPECT_EQ(toDisplayText("ok \xc3\xa9"), "ok \xc3\xa9");
    // A character CP1252 cannot hold becomes '?'.
    EXPECT_EQ(utf8ToCp1252("\xe2\x82\xac \xc3\xa9 \xe4\xb8\xad"), "\x80 \xe9 ?");
}

// The limit is in bytes and a character that would cross it is dropped whole: s is a, b, a
// two-byte é in bytes 3 to 4 and a three-byte € in bytes 5 to 7, so limits 4 to 6 keep "ab" and é,
// and only 7 keeps everything.
TEST(StrTools, Utf8PrefixNeverSplitsACharacter) {
    const std::string s = "ab\xc3\xa9\xe2\x82\xac";  // a b é €
    EXPECT_EQ(utf8Prefix(s, 2), "ab");
    EXPECT_EQ(utf8Prefix(s, 3), "ab");
    EXPECT_EQ(utf8Prefix(s, 4), "ab\xc3\xa9");
    EXPECT_EQ(utf8Prefix(s, 5), "ab\xc3\xa9");
    EXPECT_EQ(utf8Prefix(s, 6), "ab\xc3\xa9");
    EXPECT_EQ(utf8Prefix(s, 7), s);
    // CP1252 bytes that look like continuation bytes are cut exactly.
    EXPECT_EQ(utf8Prefix("\xe9\xa9\xa9\xa9\xa9", 3), "\xe9\xa9\xa9");
}

TEST(StrTools, CountsWithSeparators) {
    EXPECT_EQ(formatCount(0), "0");
    EXPECT_EQ(formatCount(999), "999");
    EXPECT_EQ(formatCount(1000), "1,000");
    EXPECT_EQ(formatCount(1234567), "1,234,567");
    EXPECT_EQ(formatCount(-1234), "-1,234");
}

// In the mask '*' matches any run and '?' one character; a '*' in the text is matched like any
// other character.
TEST(StrTools, WildcardStarsInTheTextAreOrdinary) {
    const struct {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"star*in it", "*star*it*", true},
        {"a*b", "a*", true},
        {"a*b", "*b", true},
        {"a*", "a?", true},
        {"**", "*", true},
        {"a*c", "a*b", false},
        {"x?y", "*?y", true},
    };
    for (const auto& c : cases) EXPECT_EQ(wildcardMatch(c.text, c.mask), c.match) << c.text << " ~ " << c.mask;
}
