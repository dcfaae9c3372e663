// "links.dat": whatever is read, written and read again gives the same links.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/WebLinks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto links = qor::parseWebLinks(text);
    for (const auto& l : links) {
        // No title may hold a tab or newline, and no separator may carry a URL.
        if (l.title.find('\t') != std::string::npos || l.title.find('\n') != std::string::npos) std::abort();
        if (l.isSeparator() && !l.url.empty()) std::abort();
        (void)qor::isUsableWebLink(l);
    }
    // Only the written text has to be stable. Writing what it reads back gives it again, though
    // the first parse need not match the input.
    const std::string once = qor::webLinksText(links);
    if (qor::webLinksText(qor::parseWebLinks(once)) != once) std::abort();
    return 0;
}
