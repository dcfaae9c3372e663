// The wildcard match of filters and blacklists against the plain recursive
// form of its rules, on inputs small enough for the recursion; and the
// filter text preparation on any user text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/StrTools.h"
#include "headers/Snapshot.h"

namespace {

// Both sides upper case.
bool reference(const std::string& text, const std::string& pattern) {
    if (text.empty() && pattern.empty()) return true;
    if (pattern.empty()) return false;
    if (text.empty()) return pattern.find_first_not_of('*') == std::string::npos;
    const size_t w = pattern.find_first_of("*?");
    if (w == std::string::npos) return text == pattern;
    if (text.compare(0, w, pattern, 0, w) != 0) return false;
    const std::string t = text.substr(w), p = pattern.substr(w);
    if (p[0] == '?') return !t.empty() && reference(t.substr(1), p.substr(1));
    const std::string rest = p.substr(1);
    if (rest.find_first_not_of('*') == std::string::npos) return true;
    for (size_t i = 0; i < t.size(); ++i)
        if (reference(t.substr(i), rest)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool raw = data[0] & 0x80;
    const size_t split = 1 + (data[0] & 0x7f) % (size);
    std::string text, pattern;
    for (size_t i = 1; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (i < split)
            pattern += raw ? c : "aAb*?*"[data[i] % 6];
        else
            text += raw ? c : "aAbB"[data[i] % 4];
    }
    if (text.size() <= 14 && pattern.size() <= 10) {
        if (qor::wildcardMatch(text, pattern) != reference(qor::toUpperAscii(text), qor::toUpperAscii(pattern)))
            std::abort();
    } else {
        (void)qor::wildcardMatch(text, pattern);
    }
    (void)qor::textFilterPasses(qor::prepareTextFilter(pattern), text);
    return 0;
}
