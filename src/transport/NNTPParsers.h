#pragma once
// Fields of NNTP reply lines, news dates, and the part marker of news
// subjects. Every function is stateless and tolerant: a missing or malformed
// number reads as 0, an unreadable date as 0. Views in the answers point into
// the caller's line and live as long as it does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// Stands in a stored subject where the "(x/y)" part counter was.
constexpr char kPartMarker = '\x1f';

// Longest message-id a server may hand out (brackets excluded).
constexpr size_t kMaxMessageIdBytes = 250;

// Removes everything up to and including the first sep from the front of
// text and answers the part before it; without sep the whole text is
// answered and text becomes empty.
std::string_view cutWord(std::string_view& text, char sep);

// Article numbers are 64-bit: real servers are far past 2^31.
struct GroupReply {
    int64_t count = 0;
    int64_t first = 0;
    int64_t last = 0;
};
// "211 count first last group"
GroupReply parseGroupReply(std::string_view statusLine);

struct ListLine {
    std::string_view group;
    int64_t high = 0;
    int64_t low = 0;
    std::string_view flag;
};
// "group high low flag"
ListLine parseListLine(std::string_view line);

// 1-based index of a three-letter word in the tables, letter case ignored;
// 0 when it is not one.
int monthIndex(std::string_view word);    // JAN .. DEC
int weekdayIndex(std::string_view word);  // SUN .. SAT

// A Date header in the forms news servers send ("Tue, 05 Feb 2008 10:11:12
// +0100", "Feb 05 08 10:11", ...) as a UTC date-time value; 0 when the date
// cannot be read. An unreadable time gives midnight; an unknown zone is
// taken as UTC.
double parseNewsDate(std::string_view text);

struct OverviewLine {
    int64_t number = 0;
    std::string_view subject;
    std::string_view from;
    double date = 0;
    std::string_view messageId;  // without the angle brackets
    int64_t bytes = 0;
    int64_t lines = 0;
};
// Splits an XOVER line (number, subject, from, date, message-id, references,
// bytes, lines; TAB separated). Every field that can be read is filled in,
// missing ones stay empty or 0. Answers false when the line cannot name an
// article (no positive number or no valid message-id): callers skip the line
// and count it.
bool parseOverviewLine(std::string_view line, OverviewLine& out);

struct NumberedLine {
    int64_t number = 0;
    std::string_view value;
};
// An XPAT reply line "number value" (the value ends at a TAB if there is
// one). False when the number is not a positive integer.
bool parseNumberedLine(std::string_view line, NumberedLine& out);

// The label of a CAPABILITIES line or of the text after a reply code
// ("MODE-READER", "LIST" of "LIST ACTIVE NEWSGROUPS"): its first word,
// blanks and TABs before it skipped; empty for a blank line.
std::string_view capabilityLabel(std::string_view line);

// A message-id without brackets that may be put on a command line: 1 to 250
// bytes, no blanks, no control characters, no angle brackets.
bool isValidMessageId(std::string_view id);
// A newsgroup name that may be put on a command line: not empty, no blanks
// or control characters.
bool isValidGroupName(std::string_view name);

// Where the rightmost "(x/y)" with 0 < x <= y sits in a subject.
struct PartMarkerSpan {
    bool found = false;
    size_t begin = 0;  // the "("
    size_t end = 0;    // one past the ")"
    int32_t total = 1;
    int32_t part = 1;
};
PartMarkerSpan findPartMarker(std::string_view subject);

struct SplitSubject {
    std::string subject;  // the marker replaced by kPartMarker
    int32_t total = 1;
    int32_t part = 1;
};
// Part 1 of 1 with the subject unchanged when there is no marker.
SplitSubject splitPartMarker(std::string_view subject);

// A subject from a server that holds a raw kPartMarker would pass for a
// stored one: then every control character in it is blanked (in storage,
// which the answer points into); otherwise the subject is answered as it is.
std::string_view blankRawMarkers(std::string_view subject, std::string& storage);

// A stored subject for display: its first kPartMarker removed.
std::string displaySubject(std::string_view stored);

// The file name a stored subject announces (between the last pair of double
// quotes, or after the last " - "), or empty when it names none that is
// usable as a file name.
std::string subjectFileName(std::string_view stored);

}  // namespace qor
