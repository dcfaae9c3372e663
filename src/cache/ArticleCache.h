#pragma once
// Where articles are stored while they are fetched and decoded: the cache
// folder, one file per article under a name of its own.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/FileTools.h"

namespace qor {

// A file name for a message-id (or other identifier) that is unique per
// identifier and the same in every run: the identifier itself when the
// file-name rule keeps it as it is, otherwise its readable prefix, "~" and
// 16 hex digits of its SHA-256 (ids such as "name?1=0:768000" and
// "name?2=768000:768000" would both clean to "name-..."). At most maxBytes.
std::string idFileName(std::string_view id, std::string_view fallback, size_t maxBytes = kMaxFileNameBytes);

// The article cache file of one article: Cache/NN/<name>.nws, where name is
// idFileName of base, base is the message-id without brackets (or
// server_group_number when there is none) and NN is the byte sum of base
// modulo 100.
std::string articleCacheFileName(const std::string& cacheFolder, const std::string& server,
                                 const std::string& group, int64_t articleNumber, const std::string& messageId);

}  // namespace qor
