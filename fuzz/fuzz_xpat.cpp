// XPAT reply lines and the other numbered status lines (GROUP, LIST); the
// first line also serves as a search text: its server pattern may carry
// nothing a command line cannot, and every reply line's subject, tested and
// split as the search files it, holds at most one part marker.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jobs/XPATParams.h"
#include "transport/NNTPParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    qor::TXPATParams params;
    params.searchText.assign(qor::cutWord(text, '\n'));
    params.matchMode = size % 2 ? qor::TXPATMatchMode::StartsWith : qor::TXPATMatchMode::Contains;
    params.ignoreCase = size % 3 != 0;
    params.phraseMode = static_cast<qor::TXPATPhraseMode>(size % 5);
    params.phrases = {params.searchText.substr(0, params.searchText.size() / 2)};
    const std::string pattern = params.serverPattern();
    if (pattern.empty() || pattern.back() != '*') std::abort();
    if (pattern.find_first_of(std::string(" \t\r\n\0", 5)) != std::string::npos) std::abort();
    if (pattern.find("**") != std::string::npos) std::abort();

    while (!text.empty()) {
        const std::string_view line = qor::cutWord(text, '\n');
        qor::NumberedLine r;
        if (qor::parseNumberedLine(line, r)) {
            if (r.number <= 0) std::abort();
            if (params.matches(r.value)) {
                std::string storage;
                const qor::SplitSubject s = qor::splitPartMarker(qor::blankRawMarkers(r.value, storage));
                if (std::count(s.subject.begin(), s.subject.end(), qor::kPartMarker) > 1) std::abort();
            }
        }
        if (r.value.size() > line.size()) std::abort();
        const qor::GroupReply g = qor::parseGroupReply(line);
        const qor::ListLine l = qor::parseListLine(line);
        if (l.group.size() + l.flag.size() > line.size()) std::abort();
        (void)g;
    }
    return 0;
}
