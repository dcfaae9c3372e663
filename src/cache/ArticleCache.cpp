/*
 * Names cache files and keeps, under one mutex, the per-owner use counts of those files and the
 * claims of the writers that write them. idFileName turns an identifier into a name that is the
 * same in every run, and articleCacheFileName places that name under a two-digit bucket folder
 * with ".nws". A path has an entry in files_ only while some owner still holds a nonzero count, so
 * inUse is a plain lookup. cleanUp walks the bucket folders and asks inUse before removing a
 * stored article, so a file any job still counts survives a sweep.
 */
#include "cache/ArticleCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/StrTools.h"

namespace qor {

std::string idFileName(std::string_view id, std::string_view fallback, size_t maxBytes) {
    // 17 bytes are kept free for the "~" and 16 hex digits of the suffix.
    constexpr size_t kSuffix = 17;  // "~" and 16 hex digits
    const std::string clean = fileNameFromText(id, fallback);
    // A name that is the id itself names it alone; "~" never appears in one,
    // so a hashed name cannot pose as another id's plain name.
    if (clean == id && clean.size() <= maxBytes && id.find('~') == std::string_view::npos) return clean;
    // The raw id is hashed, not the cleaned one, so two ids that clean to the same text still get
    // different suffixes. Each of the first 8 digest bytes gives its high nibble, then its low
    // one.
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), md);
    static const char* const hex = "0123456789abcdef";
    std::string suffix = "~";
    for (int i = 0; i < 8; ++i) {
        suffix += hex[md[i] >> 4];
        suffix += hex[md[i] & 15];
    }
    // For example, maxBytes 251 leaves 234 bytes for the prefix; at 17 or less the prefix is
    // empty.
    const size_t room = maxBytes > kSuffix ? maxBytes - kSuffix : 0;
    std::string prefix(utf8Prefix(clean, room));
    // A prefix of dots alone would read as a relative path element.
    if (prefix.find_first_not_of('.') == std::string::npos) prefix = std::string(utf8Prefix(fallback, room));
    return prefix + suffix;
}

std::string articleCacheFileName(const std::string& cacheFolder, const std::string& server,
                                 const std::string& group, int64_t articleNumber, const std::string& messageId) {
    std::string_view id = messageId;
    // Each bracket is stripped on its own, so "<abc>" and "abc" give the same base.
    if (!id.empty() && id.front() == '<') id.remove_prefix(1);
    if (!id.empty() && id.back() == '>') id.remove_suffix(1);
    std::string base(id);
    if (base.empty())
        base = replaceInvalidFileNameChars(server) + "_" + replaceInvalidFileNameChars(group) + "_" +
               std::to_string(articleNumber);
    // The bucket is the two decimal digits of the byte sum modulo 100. For example, base "ab" sums
    // to 97+98=195, which gives bucket "95".
    unsigned sum = 0;
    for (char c : base) sum += static_cast<unsigned char>(c);
    char bucket[3] = {static_cast<char>('0' + sum % 100 / 10), static_cast<char>('0' + sum % 10), 0};
    // Leave room for ".nws" within the 255-byte limit of a name.
    return joinPath(joinPath(cacheFolder, bucket), idFileName(base, "unknown", kMaxFileNameBytes - 4) + ".nws");
}

// Whole articles only ever appear under their final name, so any nonzero size means stored.
bool TArticleCache::stored(const std::string& path) { return fileSize(path) > 0; }

void TArticleCache::acquire(const std::string& path, Owner owner) {
    // No use is counted for an empty path.
    if (path.empty()) return;
    std::lock_guard lock(mutex_);
    ++files_[path][owner];
}

// The caller holds mutex_. It answers true while any count is left, including this owner's own. An
// owner without a use leaves the counts as they are. The entry is dropped once its owner map is
// empty.
bool TArticleCache::releaseLocked(const std::string& path, Owner owner) {
    auto f = files_.find(path);
    if (f == files_.end()) return false;
    auto o = f->second.find(owner);
    if (o != f->second.end() && --o->second == 0) f->second.erase(o);
    if (!f->second.empty()) return true;
    files_.erase(f);
    return false;
}

bool TArticleCache::release(const std::string& path, Owner owner) {
    std::lock_guard lock(mutex_);
    return releaseLocked(path, owner);
}

void TArticleCache::releaseAll(Owner owner) {
    std::lock_guard lock(mutex_);
    for (auto f = files_.begin(); f != files_.end();) {
        f->second.erase(owner);
        // erase hands back the next iterator, so the walk goes on safely after an entry is
        // removed.
        f = f->second.empty() ? files_.erase(f) : std::next(f);
    }
}

// The release and the unlink run under one lock, so another job's acquire cannot come between
// them. A path with no entry at all also reaches unlink, because releaseLocked answers false for
// it.
bool TArticleCache::releaseAndDelete(const std::string& path, Owner owner) {
    if (path.empty()) return false;
    std::lock_guard lock(mutex_);
    if (releaseLocked(path, owner)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool TArticleCache::inUse(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return files_.count(path) > 0;
}

size_t TArticleCache::uses(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto f = files_.find(path);
    if (f == files_.end()) return 0;
    size_t n = 0;
    for (const auto& [owner, count] : f->second) n += count;
    return n;
}

size_t TArticleCache::fileCount() const {
    std::lock_guard lock(mutex_);
    return files_.size();
}

// Every other writer's claim is scanned ignoring case. A writer's own earlier claim never blocks
// it; it is overwritten.
bool TArticleCache::claim(const std::string& path, const void* writer) {
    std::lock_guard lock(mutex_);
    // Paths compare ignoring case: two spellings must not name one file
    // for two writers on a file system that folds case.
    for (const auto& [other, file] : claims_)
        if (other != writer && iequals(file, path)) return false;
    claims_[writer] = path;
    return true;
}

void TArticleCache::unclaim(const void* writer) {
    std::lock_guard lock(mutex_);
    claims_.erase(writer);
}

std::string TArticleCache::claimedBy(const void* writer) const {
    std::lock_guard lock(mutex_);
    auto it = claims_.find(writer);
    return it == claims_.end() ? std::string() : it->second;
}

namespace {

// "NN": the buckets the naming rule makes.
bool isBucket(const std::string& name) {
    return name.size() == 2 && name[0] >= '0' && name[0] <= '9' && name[1] >= '0' && name[1] <= '9';
}

// "<name>.tmp-XXXXXX", as atomic writes name their temporary file.
bool isTemporary(const std::string& name) {
    const size_t p = name.rfind(".tmp-");
    // The ".tmp-" must follow at least one byte and be followed by exactly six more. For example,
    // "a.nws.tmp-Ab12Cd" has p=5 and size 16.
    return p != std::string::npos && p > 0 && name.size() == p + 11;
}

}  // namespace

TCacheCleanUp TArticleCache::cleanUp(const std::string& folder,
                                     const std::function<bool(const std::string&)>& keep) const {
    TCacheCleanUp r;
    if (folder.empty()) return r;
    const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) return r;
    const auto buckets = listFolder(folder);
    // A folder that cannot be listed is treated as empty.
    for (const std::string& bucket : buckets ? *buckets : std::vector<std::string>()) {
        if (!isBucket(bucket)) continue;
        // Opened beside the root without following a link: a bucket that is
        // a link to elsewhere is left alone.
        const int dfd = ::openat(root, bucket.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0) continue;
        const std::string bucketPath = joinPath(folder, bucket);
        const auto names = listFolder(bucketPath);
        for (const std::string& name : names ? *names : std::vector<std::string>()) {
            struct stat st {};
            // With AT_SYMLINK_NOFOLLOW a link is not regular, so links are skipped along with
            // folders.
            if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            const std::string path = joinPath(bucketPath, name);
            if (isTemporary(name)) {
                // Half-written files go whatever their use counts, since no stored article lives
                // under such a name.
                if (::unlinkat(dfd, name.c_str(), 0) == 0) ++r.temporary;
                continue;
            }
            // A name that is just ".nws" is left alone.
            if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".nws") != 0) continue;
            // inUse takes the lock for each file, and cleanUp holds no lock between these checks.
            if (inUse(path) || (keep && keep(path))) continue;
            if (::unlinkat(dfd, name.c_str(), 0) == 0) ++r.articles;
        }
        ::close(dfd);
        ::unlinkat(root, bucket.c_str(), AT_REMOVEDIR);  // only when empty
    }
    ::close(root);
    return r;
}

}  // namespace qor
