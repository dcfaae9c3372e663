// Overview lines from a server: every line of the input is parsed; a line
// that is accepted must name an article by a valid number and message-id.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/NNTPParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const std::string_view line = qor::cutWord(text, '\n');
        qor::OverviewLine ov;
        if (qor::parseOverviewLine(line, ov)) {
            if (ov.number <= 0 || !qor::isValidMessageId(ov.messageId)) std::abort();
            if (ov.bytes < 0 || ov.lines < 0) std::abort();
        }
        const qor::SplitSubject s = qor::splitPartMarker(ov.subject);
        if (s.part < 1 || s.part > s.total) std::abort();
    }
    return 0;
}
