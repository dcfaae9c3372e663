#include "cache/ArticleCache.h"

#include <openssl/sha.h>

#include "common/StrTools.h"

namespace qor {

std::string idFileName(std::string_view id, std::string_view fallback, size_t maxBytes) {
    constexpr size_t kSuffix = 17;  // "~" and 16 hex digits
    const std::string clean = fileNameFromText(id, fallback);
    // A name that is the id itself names it alone; "~" never appears in one,
    // so a hashed name cannot pose as another id's plain name.
    if (clean == id && clean.size() <= maxBytes && id.find('~') == std::string_view::npos) return clean;
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), md);
    static const char* const hex = "0123456789abcdef";
    std::string suffix = "~";
    for (int i = 0; i < 8; ++i) {
        suffix += hex[md[i] >> 4];
        suffix += hex[md[i] & 15];
    }
    const size_t room = maxBytes > kSuffix ? maxBytes - kSuffix : 0;
    std::string prefix(utf8Prefix(clean, room));
    // A prefix of dots alone would read as a relative path element.
    if (prefix.find_first_not_of('.') == std::string::npos) prefix = std::string(utf8Prefix(fallback, room));
    return prefix + suffix;
}

std::string articleCacheFileName(const std::string& cacheFolder, const std::string& server,
                                 const std::string& group, int64_t articleNumber, const std::string& messageId) {
    std::string_view id = messageId;
    if (!id.empty() && id.front() == '<') id.remove_prefix(1);
    if (!id.empty() && id.back() == '>') id.remove_suffix(1);
    std::string base(id);
    if (base.empty())
        base = replaceInvalidFileNameChars(server) + "_" + replaceInvalidFileNameChars(group) + "_" +
               std::to_string(articleNumber);
    unsigned sum = 0;
    for (char c : base) sum += static_cast<unsigned char>(c);
    char bucket[3] = {static_cast<char>('0' + sum % 100 / 10), static_cast<char>('0' + sum % 10), 0};
    // Leave room for ".nws" within the 255-byte limit of a name.
    return joinPath(joinPath(cacheFolder, bucket), idFileName(base, "unknown", kMaxFileNameBytes - 4) + ".nws");
}

}  // namespace qor
