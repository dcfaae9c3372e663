#pragma once
// Reads an NZB file: the XML list of the articles that make up a set of
// posted files. Element and attribute names are compared without regard to
// letter case and namespace prefix. The document is outside input: no DTD
// is loaded, no entity but XML's own is expanded, and every message-id and
// group name is checked before anyone may send it to a server.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct TNZBSegment {
    int32_t number = 1;     // part number, from 1
    int64_t bytes = 0;      // 0 when not given
    std::string messageId;  // without angle brackets, valid for a command line
};

// One "file" element.
struct TNZBFile {
    std::string subject;  // entities decoded; control characters still in it
    std::string poster;
    double date = 0;  // date-time value; 0 when none
    std::vector<std::string> groups;
    std::vector<TNZBSegment> segments;  // the usable ones, in document order
    int32_t badSegments = 0;            // skipped: unusable message-id
    int32_t badNumbers = 0;             // skipped: part number out of range
    int32_t unknownSizes = 0;           // kept, their impossible "bytes" taken as unknown
    int32_t badGroups = 0;              // skipped: not a usable group name
};

class TNZBParser {
public:
    // A larger file is refused before it is read: it would list millions of
    // articles, and the document is held in memory while it is walked.
    static constexpr int64_t kMaxFileBytes = int64_t(512) << 20;
    // Part numbers above this are refused as hostile (no post has that many).
    static constexpr int32_t kMaxPartNumber = 1 << 20;
    // No article is this large; a larger "bytes" is a lie, taken as unknown.
    // Kept well below the point where sizes times part numbers could overflow.
    static constexpr int64_t kMaxSegmentBytes = INT32_MAX;

    // Loads the file and fires onFileFound for every "file" element of the
    // document element, in document order. A file that cannot be read or is
    // not well-formed XML throws (EFileError, EQorError).
    void parseFile(const std::string& path);
    // The same on bytes in memory; name is used in messages.
    void parseBytes(std::string_view data, const std::string& name);

    std::function<void(TNZBParser&, const TNZBFile&)> onFileFound;
    // Each <meta type="..."> of the document's <head>: type and text, entities decoded.
    std::function<void(TNZBParser&, const std::string&, const std::string&)> onMeta;
};

// The first <meta type="password"> of an NZB file (type without regard to
// letter case); empty when there is none or the file cannot be read.
std::string nzbPassword(const std::string& path);

// The decoding every attribute and text of an NZB file gets after the XML
// reader's own: "&nbsp;", "&lt;", "&gt;" and "&amp;" (letter case ignored,
// each until it no longer occurs), then numeric references "&#N;"/"&#xN;".
std::string decodeNZBEntities(std::string_view text);

// The "date" attribute (seconds since 1970, decimal) as a date-time value;
// 0 when it is not a whole number or lies outside the calendar.
double nzbDateTime(std::string_view text);

}  // namespace qor
