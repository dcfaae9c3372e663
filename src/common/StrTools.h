#pragma once
// Byte-string helpers. Text inside the engine is bytes; letter case is
// compared for ASCII only, as every name comparison of the program does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
constexpr char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string toLowerAscii(std::string_view s);
std::string toUpperAscii(std::string_view s);

bool iequals(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, ASCII letters folded to lower case.
int icompare(std::string_view a, std::string_view b);
bool istartsWith(std::string_view s, std::string_view prefix);
bool iendsWith(std::string_view s, std::string_view suffix);
// Position of needle in hay ignoring ASCII case, or npos.
size_t ifind(std::string_view hay, std::string_view needle, size_t from = 0);

struct ILess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return icompare(a, b) < 0; }
};
struct IHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
};
struct IEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return iequals(a, b); }
};

// Blanks and control characters (bytes 0..32) count as white space.
constexpr bool isBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }
std::string_view trimView(std::string_view s);
std::string trim(std::string_view s);

// Lines split at CR LF, LF or CR; a final line end yields no extra empty line.
std::vector<std::string> splitLines(std::string_view text);
std::vector<std::string_view> splitView(std::string_view text, char sep);

// Strict decimal integers: optional sign, digits only, no blanks, no overflow.
std::optional<int64_t> parseInt64(std::string_view s);
std::optional<int32_t> parseInt32(std::string_view s);
// Lenient forms as the record files use them: a bad value gives the default.
int64_t parseInt64Or(std::string_view s, int64_t def);
int32_t parseInt32Or(std::string_view s, int32_t def);

// Replaces CR, LF and every other control character by `with`, so free text
// from outside can never split a line of a line-indexed file.
std::string replaceControlChars(std::string_view s, char with = ' ');
bool hasLineBreakOrNul(std::string_view s);

// UTF-8 / CP1252 at the screen edge: valid UTF-8 passes as it is, anything
// else is taken as CP1252 bytes.
bool isValidUtf8(std::string_view s);
std::string cp1252ToUtf8(std::string_view s);
std::string toDisplayText(std::string_view s);
// UTF-8 to CP1252 bytes; characters CP1252 lacks become '?'.
std::string utf8ToCp1252(std::string_view s);
// Cuts s to at most maxBytes without splitting a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view s, size_t maxBytes);
// One code point (up to U+10FFFF) appended as UTF-8.
void appendUtf8(std::string& out, char32_t cp);
// The code points of s; false on anything that is not valid UTF-8.
bool decodeUtf8(std::string_view s, std::u32string& out);

// Wildcard match: '*' any run of characters (also none), '?' exactly one;
// ASCII letters compared without regard to case.
bool wildcardMatch(std::string_view text, std::string_view mask);

// How numbers are shown to the user: the separators between groups of three
// digits and before the decimals. The default is the program's fixed form
// ("1,234.5"), which qor-cli keeps so that scripts can read its output.
struct NumberFormat {
    std::string thousands = ",";
    std::string decimal = ".";
};

// The desktop program sets the user's form (from QLocale) once at start,
// before it starts other threads; numberFormat may be read from any thread.
// A format once set stays valid for the life of the process.
void setNumberFormat(const NumberFormat& format);
const NumberFormat& numberFormat();

// The digits of an integer part with the thousands separator of format
// ("1234567" -> "1,234,567").
std::string groupDigits(std::string_view digits, const NumberFormat& format = numberFormat());

// Counts with thousands separators and no decimals ("1,234,567").
std::string formatCount(int64_t v);

}  // namespace qor
