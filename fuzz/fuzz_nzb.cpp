// NZB files from the wild: whatever the reader answers must be safe to
// file and to send to a server, and the entity decoding must agree with
// the plain rule it shortens (search again from the start after each
// replacement).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/Errors.h"
#include "common/StrTools.h"
#include "headers/NZBParser.h"
#include "transport/NNTPParsers.h"

namespace {

std::string plainCollapse(std::string s, std::string_view pattern, char with) {
    for (;;) {
        const size_t p = qor::ifind(s, pattern);
        if (p == std::string::npos) return s;
        s.replace(p, pattern.size(), 1, with);
    }
}

void checkDecoding(std::string_view text) {
    // The plain rule is quadratic: short texts only.
    if (text.size() > 2048 || text.find("&#") != std::string_view::npos) return;
    std::string s = plainCollapse(std::string(text), "&nbsp;", ' ');
    s = plainCollapse(s, "&lt;", '<');
    s = plainCollapse(s, "&gt;", '>');
    s = plainCollapse(s, "&amp;", '&');
    if (s.find("&#") != std::string::npos) return;  // numeric references follow
    if (qor::decodeNZBEntities(text) != s) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkDecoding(text);
    qor::TNZBParser parser;
    parser.onFileFound = [](qor::TNZBParser&, const qor::TNZBFile& f) {
        for (const qor::TNZBSegment& s : f.segments) {
            if (!qor::isValidMessageId(s.messageId) || qor::hasLineBreakOrNul(s.messageId)) std::abort();
            if (s.number < 1 || s.number > qor::TNZBParser::kMaxPartNumber || s.bytes < 0 ||
                s.bytes > qor::TNZBParser::kMaxSegmentBytes)
                std::abort();
        }
        for (const std::string& g : f.groups)
            if (!qor::isValidGroupName(g)) std::abort();
        if (f.badSegments < 0 || f.badNumbers < 0 || f.unknownSizes < 0 || f.badGroups < 0) std::abort();
    };
    parser.onMeta = [](qor::TNZBParser&, const std::string&, const std::string&) {};
    try {
        parser.parseBytes(text, "fuzz.nzb");
    } catch (const qor::EQorError&) {
    }
    return 0;
}
