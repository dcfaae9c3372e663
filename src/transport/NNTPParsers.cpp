/*
 * Splits NNTP reply lines (GROUP status, LIST, XOVER, XPAT, CAPABILITIES) into fields, turns news
 * Date headers into date values counted in days, and finds, replaces or strips the "(x/y)" part
 * counter of subjects. Most parsers walk one view from the front with cutWord, which answers the
 * next field and shortens the view, while trimLeft skips runs of blanks between fields. No
 * function keeps state, and answers that are views point into the caller's text.
 */
#include "transport/NNTPParsers.h"

#include <cstring>

#include "common/DateTime.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

namespace {

// Each name is three letters and a blank, so name n starts at byte 4*(n-1); tableIndex relies on
// that spacing.
constexpr std::string_view kWeekdays = "SUN MON TUE WED THU FRI SAT";
constexpr std::string_view kMonths = "JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC";

std::string_view trimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isBlankOrControl(s[i])) ++i;
    return s.substr(i);
}

int64_t numberOrZero(std::string_view s) { return parseInt64Or(s, 0); }

// Unsigned decimal of at most maxDigits digits; -1 when it is not one.
int smallNumber(std::string_view s, size_t maxDigits) {
    // Callers pass at most 4 digits, so v stays far from int overflow; signs and blanks are
    // refused, e.g. "08" gives 8 but "+8" gives -1.
    if (s.empty() || s.size() > maxDigits) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Upper-cases the word and compares it at each four-byte step: "feb" becomes "FEB", found at byte
// 4, answering 4/4+1 = 2. A word not three bytes long answers 0 at once.
int tableIndex(std::string_view table, std::string_view word) {
    if (word.size() != 3) return 0;
    const char up[3] = {asciiUpper(word[0]), asciiUpper(word[1]), asciiUpper(word[2])};
    // Only whole words count: a match across a blank is no name.
    for (size_t pos = 0; pos + 3 <= table.size(); pos += 4)
        if (std::memcmp(table.data() + pos, up, 3) == 0) return static_cast<int>(pos / 4 + 1);
    return 0;
}

// "h:mm" or "h:mm:ss" as a fraction of a day; false when unreadable.
bool parseTimeOfDay(std::string_view s, double& out) {
    const size_t c1 = s.find(':');
    if (c1 == std::string_view::npos) return false;
    const std::string_view rest = s.substr(c1 + 1);
    const size_t c2 = rest.find(':');
    const int h = smallNumber(s.substr(0, c1), 2);
    const int m = smallNumber(rest.substr(0, c2), 2);
    int sec = c2 == std::string_view::npos ? 0 : smallNumber(rest.substr(c2 + 1), 2);
    if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 60) return false;
    if (sec == 60) sec = 59;  // a leap second stays within its minute
    // "10:11:12" gives (36000 + 660 + 12) / 86400, about 0.4244 of a day.
    out = (h * 3600 + m * 60 + sec) / 86400.0;
    return true;
}

// Offset of a zone from UTC in minutes; false for a zone we do not know.
bool zoneOffsetMinutes(std::string_view zone, int& minutes) {
    // "+0100" gives hh 1 and mm 0, so +60 minutes; "-0530" gives -330.
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        const int hh = smallNumber(zone.substr(1, 2), 2);
        const int mm = smallNumber(zone.substr(3, 2), 2);
        if (hh < 0 || hh > 23 || mm < 0 || mm > 59) return false;
        minutes = (hh * 60 + mm) * (zone[0] == '-' ? -1 : 1);
        return true;
    }
    static const struct {
        const char* name;
        int hours;
    } kNamed[] = {{"GMT", 0}, {"UT", 0},  {"UTC", 0}, {"Z", 0},   {"EST", -5}, {"EDT", -4},
                  {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    // Named zones match without letter case, so "est" counts as EST; any other name, such as
    // "CET", is refused and parseNewsDate then takes offset 0.
    for (const auto& z : kNamed)
        if (iequals(zone, z.name)) {
            minutes = z.hours * 60;
            return true;
        }
    return false;
}

// Bytes 0 to 32 (controls and the blank), DEL and the angle brackets are refused; bytes from 128
// up pass, since c is unsigned.
bool isMessageIdByte(unsigned char c) { return c > 32 && c != 127 && c != '<' && c != '>'; }

}  // namespace

std::string_view cutWord(std::string_view& text, char sep) {
    const size_t p = text.find(sep);
    std::string_view word;
    if (p == std::string_view::npos) {
        word = text;
        text = {};
    } else {
        word = text.substr(0, p);
        text.remove_prefix(p + 1);
    }
    return word;
}

GroupReply parseGroupReply(std::string_view statusLine) {
    // Skips the three-digit code and its blank; a line of four bytes or fewer, such as a bare
    // "211", leaves count, first and last at 0.
    std::string_view s = statusLine.size() > 4 ? trimView(statusLine.substr(4)) : std::string_view();
    GroupReply r;
    r.count = numberOrZero(cutWord(s, ' '));
    s = trimLeft(s);
    r.first = numberOrZero(cutWord(s, ' '));
    s = trimLeft(s);
    r.last = numberOrZero(cutWord(s, ' '));
    return r;
}

ListLine parseListLine(std::string_view line) {
    ListLine r;
    r.group = cutWord(line, ' ');
    line = trimLeft(line);
    r.high = numberOrZero(cutWord(line, ' '));
    line = trimLeft(line);
    r.low = numberOrZero(cutWord(line, ' '));
    line = trimLeft(line);
    r.flag = cutWord(line, ' ');
    return r;
}

int monthIndex(std::string_view word) { return tableIndex(kMonths, word); }
int weekdayIndex(std::string_view word) { return tableIndex(kWeekdays, word); }

double parseNewsDate(std::string_view text) {
    std::string_view s = trimLeft(text);
    if (s.size() >= 3 && weekdayIndex(s.substr(0, 3)) > 0) {
        s.remove_prefix(3);
        if (!s.empty() && s[0] == ',') s.remove_prefix(1);
        s = trimLeft(s);
    }
    const std::string_view first = cutWord(s, ' ');
    s = trimLeft(s);
    std::string_view dayWord;
    // The first word decides the order: a month name means "Feb 05 08" (month, day, year),
    // anything else "05 Feb 2008" (day, month, year).
    int month = monthIndex(first);
    if (month > 0) {
        dayWord = cutWord(s, ' ');
    } else {
        dayWord = first;
        month = monthIndex(cutWord(s, ' '));
    }
    s = trimLeft(s);
    const std::string_view yearWord = cutWord(s, ' ');
    const int day = smallNumber(dayWord, 2);
    int year = smallNumber(yearWord, 4);
    // Day, month and year must each be read; a date encodeDateTime then refuses also gives 0.
    if (day < 1 || month < 1 || year < 0) return 0;
    // Only one- and two-digit years are widened: "08" becomes 2008 and "95" becomes 1995, while
    // "2008" is kept as it is.
    if (year < 81 && yearWord.size() <= 2)
        year += 2000;
    else if (year < 100 && yearWord.size() <= 2)
        year += 1900;
    double date = 0;
    if (!encodeDateTime(year, month, day, 0, 0, 0, date)) return 0;

    s = trimLeft(s);
    double time = 0;
    if (!parseTimeOfDay(cutWord(s, ' '), time)) return date;
    s = trimLeft(s);
    int offset = 0;
    if (!zoneOffsetMinutes(cutWord(s, ' '), offset)) offset = 0;
    // The offset is in minutes and the value in days, hence /1440: "10:11 +0100" lands at 09:11
    // UTC, 60/1440 of a day earlier.
    return date + time - offset / 1440.0;
}

bool parseOverviewLine(std::string_view line, OverviewLine& out) {
    out = OverviewLine();
    out.number = numberOrZero(cutWord(line, '\t'));
    out.subject = cutWord(line, '\t');
    out.from = cutWord(line, '\t');
    out.date = parseNewsDate(cutWord(line, '\t'));
    std::string_view id = cutWord(line, '\t');
    if (!id.empty() && id.back() == '>') id.remove_suffix(1);
    if (!id.empty() && id.front() == '<') id.remove_prefix(1);
    out.messageId = id;
    cutWord(line, '\t');  // references
    out.bytes = numberOrZero(cutWord(line, '\t'));
    out.lines = numberOrZero(cutWord(line, '\t'));
    // A negative byte or line count is clamped to 0 instead of refusing the line; only the number
    // and the message-id decide the answer.
    if (out.bytes < 0) out.bytes = 0;
    if (out.lines < 0) out.lines = 0;
    return out.number > 0 && isValidMessageId(out.messageId);
}

bool parseNumberedLine(std::string_view line, NumberedLine& out) {
    out = NumberedLine();
    out.number = numberOrZero(cutWord(line, ' '));
    out.value = cutWord(line, '\t');
    return out.number > 0;
}

std::string_view capabilityLabel(std::string_view line) {
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    size_t end = start;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    return line.substr(start, end - start);
}

bool isValidMessageId(std::string_view id) {
    if (id.empty() || id.size() > kMaxMessageIdBytes) return false;
    for (char c : id)
        if (!isMessageIdByte(static_cast<unsigned char>(c))) return false;
    return true;
}

bool isValidGroupName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) <= 32 || c == 127) return false;
    return true;
}

PartMarkerSpan findPartMarker(std::string_view s) {
    // Walks from the end with 1-based positions, as the subjects were always
    // read; at(i) is the character at position i.
    auto at = [&](int64_t i) { return s[static_cast<size_t>(i - 1)]; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto readI32 = [&](int64_t from, int64_t to) -> int32_t {  // positions from..to
        // More than ten digits, or a value past INT32_MAX, reads as 0, which the x > 0 and y > 0
        // test below then refuses.
        if (to < from || to - from + 1 > 10) return 0;
        int64_t v = 0;
        for (int64_t i = from; i <= to; ++i) v = v * 10 + (at(i) - '0');
        return v > INT32_MAX ? 0 : static_cast<int32_t>(v);
    };
    PartMarkerSpan r;
    // b is the position of a candidate ")"; the loop needs b >= 5 since the shortest marker,
    // "(1/1)", has five characters, and each miss below moves b lower, so the loop ends.
    int64_t b = static_cast<int64_t>(s.size());
    while (b >= 5) {
        if (at(b) != ')' || !digit(at(b - 1))) {
            b -= 1;
            continue;
        }
        int64_t i = b - 2;
        while (i > 3 && digit(at(i))) --i;
        if (at(i) != '/') {
            b = i;
            continue;
        }
        if (!digit(at(i - 1))) {
            b = i - 1;
            continue;
        }
        int64_t j = i - 2;
        while (j > 1 && digit(at(j))) --j;
        if (at(j) != '(') {
            b = j;
            continue;
        }
        // In "Pics (2/10)" b is 11, the slash i is 8 and the "(" j is 6: x reads position 7 as 2,
        // y reads 9..10 as 10, and the span is begin 5, end 11 as 0-based offsets.
        const int32_t x = readI32(j + 1, i - 1);
        const int32_t y = readI32(i + 1, b - 1);
        // A counter such as "(3/2)" or "(0/5)" is passed over and the search goes on left of its
        // "(", so an earlier valid marker can still match.
        if (y > 0 && x > 0 && x <= y) {
            r.found = true;
            r.begin = static_cast<size_t>(j - 1);
            r.end = static_cast<size_t>(b);
            r.total = y;
            r.part = x;
            return r;
        }
        b = j - 1;
    }
    return r;
}

SplitSubject splitPartMarker(std::string_view subject) {
    SplitSubject r;
    const PartMarkerSpan m = findPartMarker(subject);
    if (!m.found) {
        r.subject.assign(subject);
        return r;
    }
    r.subject.reserve(subject.size() - (m.end - m.begin) + 1);
    r.subject.append(subject.substr(0, m.begin));
    r.subject += kPartMarker;
    r.subject.append(subject.substr(m.end));
    r.total = m.total;
    r.part = m.part;
    return r;
}

std::string_view blankRawMarkers(std::string_view subject, std::string& storage) {
    // Without a kPartMarker byte the subject is answered untouched and storage is not written;
    // kPartMarker is itself below 32, so it is blanked with the rest.
    if (subject.find(kPartMarker) == std::string_view::npos) return subject;
    storage.assign(subject);
    for (char& c : storage)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return storage;
}

std::string displaySubject(std::string_view stored) {
    std::string r(stored);
    const size_t p = r.find(kPartMarker);
    if (p != std::string::npos) r.erase(p, 1);
    return r;
}

std::string subjectFileName(std::string_view stored) {
    std::string_view rest = stored.substr(0, stored.find(kPartMarker));
    std::string name;
    size_t q = rest.rfind('"');
    // In 'x "a.jpg" yEnc ' the last quote closes the name and the one before it opens it, giving
    // "a.jpg"; a lone quote gives no name.
    if (q != std::string_view::npos) {
        rest = rest.substr(0, q);
        q = rest.rfind('"');
        if (q == std::string_view::npos) return {};
        name.assign(trimView(rest.substr(q + 1)));
    } else {
        // Without quotes the name follows the last " - ": "x - a.rar yenc" gives "a.rar yenc", and
        // removing " yenc" (lowercase only) leaves "a.rar".
        const size_t d = rest.rfind(" - ");
        if (d == std::string_view::npos) return {};
        name.assign(trimView(rest.substr(d + 3)));
        const size_t y = name.find(" yenc");
        if (y != std::string::npos) name.erase(y, 5);
    }
    if (name.find('.') == std::string::npos) return {};
    for (char c : name)
        if (isInvalidFileNameChar(c)) return {};
    // A name of dots alone would climb out of the download folder.
    if (!isSafePathComponent(name) || name.find_first_not_of('.') == std::string::npos) return {};
    return name;
}

}  // namespace qor
