// Member names and link targets from RAR headers: whatever is accepted must
// stay below the destination folder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "unpacker/ExtractPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    // First byte: link kind; then "name\0target".
    const unsigned kind = size ? data[0] % 7 : 0;
    const std::string_view rest = size ? in.substr(1) : in;
    const size_t nul = rest.find('\0');
    const std::string_view name = rest.substr(0, nul);
    // Without a NUL the whole rest is the name and the target is empty; a first byte of 8 followed
    // by a/b, NUL, ../c gives kind 1, name a/b and target ../c.
    const std::string_view target = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

    const qor::TMemberPath p = qor::checkMemberName(name);
    if (p.ok()) {
        if (p.components.empty()) std::abort();
        for (const std::string& c : p.components)
            if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos || c.size() > 255) std::abort();
        const std::string rel = p.relative();
        if (rel.empty() || rel.front() == '/') std::abort();
    } else if (!p.components.empty()) {
        std::abort();
    }
    const std::string why = qor::checkLinkTarget(kind, p, target);
    if (why.empty() && (kind == 1 || kind == 2)) {
        // An accepted symbolic link never climbs above the destination.
        std::string t(target);
        if (kind == 2)
            for (char& c : t)
                if (c == '\\') c = '/';
        if (t.empty() || t.front() == '/') std::abort();
        // Depth starts at the number of folders above the member: for name a/b/c it is 2, so a
        // target of ../../x reaches 0 and passes.
        long depth = p.components.empty() ? 0 : static_cast<long>(p.components.size()) - 1;
        size_t start = 0;
        // The <= lets the piece after a trailing slash be visited; empty and "." pieces leave
        // depth unchanged.
        while (start <= t.size()) {
            const size_t end = std::min(t.find('/', start), t.size());
            const std::string_view piece = std::string_view(t).substr(start, end - start);
            if (piece == "..") --depth;
            else if (!piece.empty() && piece != ".") ++depth;
            // Checked after every piece, so ../a/b from a top-level member aborts at its first
            // piece even though it ends lower.
            if (depth < 0) std::abort();
            start = end + 1;
        }
    }
    return 0;
}
