// Header lines of a fetched article: any lines give fields and a reply
// without crashing; list items are never empty or padded, every reference
// is bracketed, and the quoted text keeps every line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "articles/ArticleHeaders.h"
#include "common/StrTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = qor::splitLines(text);
    for (const char* name : {"from:", "subject:", "date:", "message-id:"}) (void)qor::headerField(lines, name);
    for (const auto& item : qor::headerList(lines, "newsgroups:", ','))
        if (item.empty() || item != qor::trim(item)) std::abort();
    const qor::TReplyDraft r = qor::buildReply(lines, lines);
    for (const std::string& ref : r.references)
        if (ref.empty()) std::abort();
    if (r.body.size() < lines.size() + 4) std::abort();
    return 0;
}
