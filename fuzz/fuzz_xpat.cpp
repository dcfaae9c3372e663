// XPAT reply lines and the other numbered status lines (GROUP, LIST).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/NNTPParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const std::string_view line = qor::cutWord(text, '\n');
        qor::NumberedLine r;
        if (qor::parseNumberedLine(line, r) && r.number <= 0) std::abort();
        if (r.value.size() > line.size()) std::abort();
        const qor::GroupReply g = qor::parseGroupReply(line);
        const qor::ListLine l = qor::parseListLine(line);
        if (l.group.size() + l.flag.size() > line.size()) std::abort();
        (void)g;
    }
    return 0;
}
