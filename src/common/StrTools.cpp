/*
 * Byte-level string helpers: ASCII-only case folding for comparing, hashing, searching and
 * wildcard matching, trimming and splitting, strict integer parsing, UTF-8 checks with CP1252 in
 * both directions, and the process-wide number format. Every case-insensitive function folds
 * through asciiLower, so IHash, IEqual and ILess agree with iequals and icompare and can key the
 * same containers. The UTF-8 routines all rely on utf8SeqLen to decide what a valid sequence is.
 * The number format is published through an atomic pointer that setNumberFormat replaces and
 * numberFormat reads.
 */
#include "common/StrTools.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>

namespace qor {

std::string toLowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = asciiLower(c);
    return r;
}

std::string toUpperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = asciiUpper(c);
    return r;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// Folded bytes are compared as unsigned, so bytes from 0x80 up sort after ASCII; when one string
// is a prefix of the other, the shorter sorts first ("ab" before "abc").
int icompare(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(asciiLower(a[i]));
        const unsigned char y = static_cast<unsigned char>(asciiLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool istartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool iendsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

size_t ifind(std::string_view hay, std::string_view needle, size_t from) {
    // An empty needle matches at from itself, as std::string_view::find does, unless from is past
    // the end.
    if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
    if (hay.size() < needle.size()) return std::string_view::npos;
    // The bound stops before a window would run past the end; a from beyond that gives npos
    // without any comparison.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (iequals(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

// Equal strings under iequals must hash alike for IHash and IEqual to work together in unordered
// containers, hence the folding before each byte is mixed in.
size_t IHash::operator()(std::string_view s) const {
    // FNV-1a over the folded bytes.
    uint64_t h = 1469598103934665603ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(asciiLower(c));
        h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
}

// Both loops stop when b meets e, so an all-blank input gives an empty view and the ends never
// cross.
std::string_view trimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlankOrControl(s[b])) ++b;
    while (e > b && isBlankOrControl(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }

// Example: "a\r\nb\n\nc" gives "a", "b", "", "c". A CR directly followed by LF is one break, and
// text after the last break is added only if there is any.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

// Unlike splitLines, empty pieces are kept: "a,,b" gives three parts, "" gives one empty part, and
// a trailing separator adds a final empty part.
std::vector<std::string_view> splitView(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t p = text.find(sep, start);
        if (p == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, p - start));
        start = p + 1;
    }
}

// from_chars takes a leading minus but no plus, so the plus is skipped here, and "+-5" is refused
// because from_chars would read it as -5. Overflow sets ec, and trailing characters leave p short
// of last; both give nullopt.
std::optional<int64_t> parseInt64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    if (s[0] == '+') {
        i = 1;  // from_chars refuses a plus sign
        if (s.size() == 1 || s[1] == '-') return std::nullopt;
    }
    int64_t v = 0;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    auto [p, ec] = std::from_chars(first, last, v, 10);
    if (ec != std::errc() || p != last) return std::nullopt;
    return v;
}

// Parsing as 64 bit first lets a value like 3000000000 parse and then fail the range test here.
std::optional<int32_t> parseInt32(std::string_view s) {
    auto v = parseInt64(s);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*v);
}

int64_t parseInt64Or(std::string_view s, int64_t def) {
    auto v = parseInt64(s);
    return v ? *v : def;
}

int32_t parseInt32Or(std::string_view s, int32_t def) {
    auto v = parseInt32(s);
    return v ? *v : def;
}

// Only bytes 0..31 and 127 are replaced, one for one, so the length stays the same and bytes from
// 0x80 up (UTF-8 sequences) pass through.
std::string replaceControlChars(std::string_view s, char with) {
    std::string r(s);
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = with;
    return r;
}

bool hasLineBreakOrNul(std::string_view s) {
    // The explicit length of 3 is what puts the NUL into the set; a plain literal would end there.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8SeqLen(std::string_view s, size_t i) {
    // Precondition: i < s.size(). Lead bytes below 0xC2 or above 0xF4 are refused outright. The
    // checks after the loop reject overlong three- and four-byte forms, code points above U+10FFFF
    // and the surrogate range.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of s counts as invalid.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

// CP1252 bytes 0x80..0x9F; 0 marks the five undefined ones.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Expects a code point no greater than U+10FFFF; its size picks the byte count, so U+00E9 takes
// the second branch and becomes two bytes.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Once utf8SeqLen has accepted a sequence, its bits are assembled again the same way. On failure
// out keeps the code points decoded before the bad byte.
bool decodeUtf8(std::string_view s, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8SeqLen(s, i);
        if (n == 0) return false;
        char32_t cp = static_cast<unsigned char>(s[i]);
        if (n > 1) {
            cp &= (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        out += cp;
        i += n;
    }
    return true;
}

bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8SeqLen(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Bytes below 0x80 are copied, 0x80..0x9F go through the table (U+FFFD for its empty slots), and
// 0xA0..0xFF become the code point of the same value, two UTF-8 bytes each; the reserve allows for
// a quarter of growth.
std::string cp1252ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else if (c < 0xA0) {
            const uint16_t cp = kCp1252High[c - 0x80];
            appendUtf8(out, cp ? cp : 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

// Valid UTF-8, pure ASCII included, comes back unchanged; only an invalid string is read whole as
// CP1252.
std::string toDisplayText(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    return cp1252ToUtf8(s);
}

// Code points below 0x80 and from 0xA0 to 0xFF become their own byte; others are looked up in the
// table for 0x80..0x9F, and any not found give '?'. Bytes that are not valid UTF-8 are copied, so
// text already in CP1252 passes through.
std::string utf8ToCp1252(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8SeqLen(s, i);
        if (n == 0) {  // not UTF-8: keep the byte as it is
            out += s[i++];
            continue;
        }
        uint32_t cp = static_cast<unsigned char>(s[i]);
        if (n > 1) {
            cp &= (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        i += n;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == cp && cp != 0) mapped = static_cast<char>(0x80 + k);
        out += mapped;
    }
    return out;
}

std::string_view utf8Prefix(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // Find the character the cut falls into; only a valid UTF-8 sequence
    // that crosses the limit moves the cut back. Other bytes are cut exactly.
    size_t lead = maxBytes;
    while (lead > 0 && maxBytes - lead < 3 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    size_t cut = maxBytes;
    // Example: maxBytes 4 with a three-byte character at bytes 3..5. lead walks back from 4 to 3,
    // that sequence runs past 4, so the cut moves to 3 and the character is dropped whole.
    if (lead < maxBytes) {
        const size_t n = utf8SeqLen(s, lead);
        if (n > 0 && lead + n > maxBytes) cut = lead;
    }
    return s.substr(0, cut);
}

namespace {

// The fixed form is the starting format, so numberFormat works before setNumberFormat is ever
// called.
const NumberFormat kFixedNumberFormat;
std::atomic<const NumberFormat*> currentNumberFormat{&kFixedNumberFormat};

}  // namespace

// push_back on a deque never moves existing elements, so references numberFormat returned earlier
// stay valid. The release store pairs with the acquire load in numberFormat, so a reader sees the
// new copy fully built.
void setNumberFormat(const NumberFormat& format) {
    // Formats are kept, never freed: a reader may still hold the last one.
    static std::mutex mutex;
    static std::deque<NumberFormat> kept;
    const std::lock_guard<std::mutex> lock(mutex);
    kept.push_back(format);
    currentNumberFormat.store(&kept.back(), std::memory_order_release);
}

const NumberFormat& numberFormat() { return *currentNumberFormat.load(std::memory_order_acquire); }

// A separator follows each digit that has a nonzero multiple of three digits after it: in
// "1234567" after "1" (6 left) and "4" (3 left). Callers pass digits only; formatNumber and
// formatCount strip the sign first.
std::string groupDigits(std::string_view digits, const NumberFormat& format) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        const size_t rest = n - 1 - i;
        if (rest > 0 && rest % 3 == 0) out += format.thousands;
    }
    return out;
}

std::string formatCount(int64_t v) {
    const bool neg = v < 0;
    // Negating in unsigned arithmetic handles INT64_MIN, whose magnitude fits in uint64_t but not
    // in int64_t.
    const uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const std::string out = groupDigits(std::to_string(u));
    return neg ? "-" + out : out;
}

bool wildcardMatch(std::string_view text, std::string_view mask) {
    // Greedy with one back-track point: linear in practice, never exponential.
    size_t t = 0, m = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // A "*" in the mask is always a wildcard, also where the text holds one.
        if (m < mask.size() && mask[m] == '*') {
            star = m++;
            mark = t;
        } else if (m < mask.size() && (mask[m] == '?' || asciiLower(mask[m]) == asciiLower(text[t]))) {
            ++t;
            ++m;
        } else if (star != std::string_view::npos) {
            m = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace qor
