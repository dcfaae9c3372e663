#pragma once
// The article cache: the folder where articles are stored while they are
// fetched and decoded, one file per article under a name of its own. The
// one place that knows
// - how an article's file is named (unique per message-id, the same in
//   every run, so a later run finds what an earlier one stored),
// - whether an article is stored (files are written under a temporary name
//   and renamed when whole: a file under its name is a whole article),
// - which worker writes a file (never two at once),
// - which jobs use a file (a job done with it deletes it only when no other
//   job still needs it: a download and a message view, two downloads
//   sharing a part),
// - what a clean-up may remove.
// Jobs take their use before they ask a worker for the article (the worker
// takes an existing file as it is) and give it back when they no longer
// need it; taking, giving back and deleting are atomic with respect to each
// other. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/FileTools.h"

namespace qor {

class TWorkOwner;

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

// What a clean-up of a cache folder removed.
struct TCacheCleanUp {
    int64_t articles = 0;   // stored articles nobody needs any more
    int64_t temporary = 0;  // half-written articles a stopped program left
};

class TArticleCache {
public:
    using Owner = const TWorkOwner*;

    // The article is stored whole under that path.
    static bool stored(const std::string& path);

    // --- uses by jobs ---
    // One more use of the file by owner (uses of one owner add up).
    void acquire(const std::string& path, Owner owner);
    // One use less; answers whether anybody still uses the file.
    bool release(const std::string& path, Owner owner);
    // Every use of owner ends (a job that goes away).
    void releaseAll(Owner owner);
    // Ends one use of owner and deletes the file when nobody else uses it
    // (a failing delete is ignored). Answers whether it was deleted.
    bool releaseAndDelete(const std::string& path, Owner owner);
    bool inUse(const std::string& path) const;
    // How many uses the file has, over all owners.
    size_t uses(const std::string& path) const;
    // Files in use.
    size_t fileCount() const;

    // --- the writer of a file ---
    // Claims the file for writer; false while another writer holds it. A
    // writer holds at most one file: a new claim gives up the old one.
    bool claim(const std::string& path, const void* writer);
    void unclaim(const void* writer);
    // The file writer holds, empty when none.
    std::string claimedBy(const void* writer) const;

    // Removes from the cache folder (its NN sub-folders) every half-written
    // article and every stored one that keep answers false for and no job
    // uses; never anything outside the folder, never through a link.
    TCacheCleanUp cleanUp(const std::string& folder, const std::function<bool(const std::string&)>& keep) const;

private:
    bool releaseLocked(const std::string& path, Owner owner);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::unordered_map<Owner, size_t>> files_;
    std::unordered_map<const void*, std::string> claims_;
};

}  // namespace qor
