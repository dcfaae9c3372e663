#include "headers/NZBParser.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DateTime.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "transport/NNTPParsers.h"

namespace qor {

namespace {

// Replaces every occurrence of pattern (letter case ignored) by one
// character until none is left. A replacement can only complete a new
// occurrence that ends after it, so checking the end of the output after
// each character gives the same text as searching again from the start.
std::string collapse(std::string_view s, std::string_view pattern, char with) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out += c;
        if (out.size() >= pattern.size() && asciiLower(c) == pattern.back() &&
            iequals(std::string_view(out).substr(out.size() - pattern.size()), pattern)) {
            out.resize(out.size() - pattern.size());
            out += with;
        }
    }
    return out;
}

// The code point of a numeric reference's digits, or -1.
int64_t referenceCode(std::string_view digits) {
    int base = 10;
    if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 8) return -1;
    int64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        v = v * base + d;
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
    return v;
}

std::string decodeReferences(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t amp = s.find("&#", i);
        if (amp == std::string_view::npos) break;
        const size_t semi = s.find(';', amp + 2);
        if (semi == std::string_view::npos) break;
        out.append(s.substr(i, amp - i));
        if (semi == amp + 2) {  // "&#;" stays
            out.append("&#;");
        } else {
            const int64_t code = referenceCode(s.substr(amp + 2, semi - amp - 2));
            // Below 256 a reference names a byte of the Windows code page, as
            // the files' writers meant it; above, a Unicode character.
            if (code >= 0 && code < 256)
                out += cp1252ToUtf8(std::string(1, static_cast<char>(code)));
            else if (code >= 256)
                appendUtf8(out, static_cast<char32_t>(code));
        }
        i = semi + 1;
    }
    out.append(s.substr(i));
    return out;
}

// XML's own references, decoded here rather than by the reader so that a
// reference to character 0 cannot cut a value short unseen: it becomes a
// NUL the checks below refuse. Unknown names stay as they are.
std::string decodeXml(std::string_view s) {
    if (s.find('&') == std::string_view::npos) return std::string(s);
    static const struct {
        std::string_view name;
        char c;
    } named[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        bool done = false;
        for (const auto& n : named)
            if (s.substr(i, n.name.size()) == n.name) {
                out += n.c;
                i += n.name.size();
                done = true;
                break;
            }
        if (done) continue;
        // A reference is short; a longer run is plain text.
        const size_t semi = s.substr(0, std::min(s.size(), i + 12)).find(';', i);
        if (s.substr(i, 2) == "&#" && semi != std::string_view::npos && semi > i + 2) {
            const int64_t code = referenceCode(s.substr(i + 2, semi - i - 2));
            if (code >= 0) {
                if (code == 0)
                    out += '\0';
                else
                    appendUtf8(out, static_cast<char32_t>(code));
                i = semi + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

std::string_view localName(const char* name) {
    std::string_view n(name);
    const size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool isElement(const pugi::xml_node& n, std::string_view name) {
    return n.type() == pugi::node_element && iequals(localName(n.name()), name);
}

const char* attributeValue(const pugi::xml_node& n, std::string_view name) {
    for (const pugi::xml_attribute& a : n.attributes())
        if (iequals(localName(a.name()), name)) return a.value();
    return nullptr;
}

std::string decodedAttribute(const pugi::xml_node& n, std::string_view name) {
    const char* v = attributeValue(n, name);
    return v ? decodeNZBEntities(decodeXml(v)) : std::string();
}

std::string elementText(const pugi::xml_node& n) {
    std::string t;
    for (const pugi::xml_node& c : n.children())
        if (c.type() == pugi::node_pcdata) t += decodeXml(c.value());
        else if (c.type() == pugi::node_cdata) t += c.value();
    return decodeNZBEntities(t);
}

// The id as a server takes it: blanks around it and one pair of angle
// brackets are dropped; anything else that could not go on a command line
// makes the segment unusable.
// Trims XML's white space only: any other control character at an end
// spoils an id or a group name rather than being cut off.
std::string_view xmlTrim(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool cleanMessageId(std::string_view text, std::string& out) {
    std::string_view id = xmlTrim(text);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    if (!isValidMessageId(id)) return false;
    out.assign(id);
    return true;
}

void readFileElement(const pugi::xml_node& fileNode, TNZBFile& f) {
    f.subject = decodedAttribute(fileNode, "subject");
    f.poster = decodedAttribute(fileNode, "poster");
    f.date = nzbDateTime(decodedAttribute(fileNode, "date"));
    for (const pugi::xml_node& part : fileNode.children()) {
        if (isElement(part, "groups")) {
            for (const pugi::xml_node& g : part.children()) {
                if (!isElement(g, "group")) continue;
                const std::string text = elementText(g);
                const std::string_view name = xmlTrim(text);
                if (isValidGroupName(name) && name.size() <= 255)
                    f.groups.emplace_back(name);
                else
                    ++f.badGroups;
            }
        } else if (isElement(part, "segments")) {
            for (const pugi::xml_node& s : part.children()) {
                if (!isElement(s, "segment")) continue;
                TNZBSegment seg;
                const char* number = attributeValue(s, "number");
                if (number) {
                    const auto n = parseInt64(trimView(decodeNZBEntities(decodeXml(number))));
                    if (n && (*n < 1 || *n > TNZBParser::kMaxPartNumber)) {
                        ++f.badNumbers;
                        continue;
                    }
                    seg.number = n ? static_cast<int32_t>(*n) : 1;
                }
                const char* bytes = attributeValue(s, "bytes");
                if (bytes) {
                    const std::string text = decodeNZBEntities(decodeXml(bytes));
                    const auto b = parseInt64(trimView(text));
                    if (b && *b >= 0 && *b <= TNZBParser::kMaxSegmentBytes)
                        seg.bytes = *b;
                    else if (!trimView(text).empty())
                        ++f.unknownSizes;  // not a size an article can have: unknown, the segment stays
                }
                if (!cleanMessageId(elementText(s), seg.messageId)) {
                    ++f.badSegments;
                    continue;
                }
                f.segments.push_back(std::move(seg));
            }
        }
    }
}

}  // namespace

std::string decodeNZBEntities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string s = collapse(text, "&nbsp;", ' ');
    s = collapse(s, "&lt;", '<');
    s = collapse(s, "&gt;", '>');
    s = collapse(s, "&amp;", '&');
    return decodeReferences(s);
}

double nzbDateTime(std::string_view text) {
    const auto secs = parseInt64(text);
    // Year 1 to year 9999, as a date-time value can hold them.
    constexpr int64_t kFirst = -62135596800LL;
    constexpr int64_t kLast = 253402300799LL;
    if (!secs || *secs < kFirst || *secs > kLast) return 0;
    return dateTimeFromUnix(*secs);
}

void TNZBParser::parseFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot open", path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw EFileError("Cannot read", path, errno);
    if (!S_ISREG(st.st_mode)) throw EFileError("Cannot read", path, EISDIR);
    std::string data;
    data.reserve(static_cast<size_t>(std::min<int64_t>(st.st_size, kMaxFileBytes)) + 1);
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EFileError("Cannot read", path, errno);
        if (n == 0) break;
        // Checked as it is read: the file may grow after it was looked at.
        if (static_cast<int64_t>(data.size()) + n > kMaxFileBytes)
            throw EQorError("The NZB file is too large (more than " + formatCount(kMaxFileBytes >> 20) +
                            " MB): " + path);
        data.append(buf, static_cast<size_t>(n));
    }
    parseBytes(data, path);
}

void TNZBParser::parseBytes(std::string_view data, const std::string& name) {
    pugi::xml_document doc;
    // No DTD is read and no entity beyond XML's five and numeric references
    // is expanded (those by decodeXml), so a document cannot pull in files
    // or grow itself.
    const pugi::xml_parse_result r = doc.load_buffer(data.data(), data.size(),
                                                     pugi::parse_default & ~pugi::parse_escapes, pugi::encoding_auto);
    if (!r)
        throw EQorError("Not a well-formed NZB file: " + name + " (" + r.description() + " at byte " +
                        std::to_string(r.offset) + ")");
    const pugi::xml_node root = doc.document_element();
    for (const pugi::xml_node& n : root.children()) {
        if (isElement(n, "head")) {
            for (const pugi::xml_node& m : n.children())
                if (isElement(m, "meta") && onMeta)
                    onMeta(*this, decodedAttribute(m, "type"), std::string(xmlTrim(elementText(m))));
            continue;
        }
        if (!isElement(n, "file")) continue;
        TNZBFile f;
        readFileElement(n, f);
        if (onFileFound) onFileFound(*this, f);
    }
}

std::string nzbPassword(const std::string& path) {
    std::string password;
    bool found = false;
    TNZBParser parser;
    parser.onMeta = [&](TNZBParser&, const std::string& type, const std::string& value) {
        if (found || !iequals(xmlTrim(type), "password") || value.empty()) return;
        password = value;
        found = true;
    };
    try {
        parser.parseFile(path);
    } catch (const std::exception&) {
        return {};
    }
    return password;
}

}  // namespace qor
