/*
 * Counts, per owner, the uses of each article file under one mutex, and deletes a file once its
 * last use ends. A path stays in files_ only while some owner holds a nonzero count, so inUse is a
 * lookup and fileCount is the map's size.
 */
#include "cache/ArticleFileRefs.h"

#include <unistd.h>

namespace qor {

void TArticleFileRefs::acquire(const std::string& path, Owner owner) {
    if (path.empty()) return;
    std::lock_guard lock(mutex_);
    ++files_[path][owner];
}

// The caller holds mutex_. It answers true while any count remains. An unknown path answers false,
// which lets releaseAndDelete unlink it.
bool TArticleFileRefs::releaseLocked(const std::string& path, Owner owner) {
    auto f = files_.find(path);
    if (f == files_.end()) return false;
    auto o = f->second.find(owner);
    if (o != f->second.end() && --o->second == 0) f->second.erase(o);
    if (!f->second.empty()) return true;
    files_.erase(f);
    return false;
}

bool TArticleFileRefs::release(const std::string& path, Owner owner) {
    std::lock_guard lock(mutex_);
    return releaseLocked(path, owner);
}

void TArticleFileRefs::releaseAll(Owner owner) {
    std::lock_guard lock(mutex_);
    for (auto f = files_.begin(); f != files_.end();) {
        f->second.erase(owner);
        f = f->second.empty() ? files_.erase(f) : std::next(f);
    }
}

bool TArticleFileRefs::releaseAndDelete(const std::string& path, Owner owner) {
    if (path.empty()) return false;
    std::lock_guard lock(mutex_);
    if (releaseLocked(path, owner)) return false;
    // The unlink happens under the lock, so no acquire can run between the last release and the
    // delete.
    return ::unlink(path.c_str()) == 0;
}

bool TArticleFileRefs::inUse(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return files_.count(path) > 0;
}

size_t TArticleFileRefs::uses(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto f = files_.find(path);
    if (f == files_.end()) return 0;
    size_t n = 0;
    for (const auto& [owner, count] : f->second) n += count;
    return n;
}

size_t TArticleFileRefs::fileCount() const {
    std::lock_guard lock(mutex_);
    return files_.size();
}

}  // namespace qor
