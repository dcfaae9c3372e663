/*
 * Keeps one entry per open header database together with a count of its users. The open calls
 * either find an entry of the same kind and folder, compared without letter case, and count one
 * more user, or they create a database of that kind, open it and register it with one user.
 * Releasing counts users down and closes and drops the entry at zero. Slow work runs inside a Busy
 * guard, which reports true to onBusy on entry and false on leaving, also when an exception
 * passes.
 */
#include "headers/MessageHeaderManager.h"

#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

namespace {

class Busy {
public:
    explicit Busy(const std::function<void(bool)>& f) : f_(f) {
        if (f_) f_(true);
    }
    ~Busy() {
        if (f_) f_(false);
    }

private:
    const std::function<void(bool)>& f_;
};

}  // namespace

const THomePath& TMessageHeaderManager::home() const {
    if (!homePath) throw EQorError("The header manager has no data folder");
    return *homePath;
}

TMessageHeaders* TMessageHeaderManager::openFolder(THeadersKind kind, const std::string& folder, bool onlyExisting) {
    // The folder is checked before the lookup, so with onlyExisting a missing folder gives null at
    // once.
    if (onlyExisting && !isDirectory(folder)) return nullptr;
    for (TManagedPath& e : entries_)
        if (e.headers->kind() == kind && iequals(e.headers->folder(), folder)) {
            ++e.users;
            return e.headers.get();
        }
    // The guard is created only after the lookup fails, so finding an already open database
    // reports no busy state.
    Busy busy(onBusy);
    std::unique_ptr<TMessageHeaders> db;
    switch (kind) {
        case THeadersKind::Newsgroup: db = std::make_unique<TNGHeaders>(); break;
        case THeadersKind::XPAT: db = std::make_unique<TXPATHeaders>(); break;
        case THeadersKind::NZB: db = std::make_unique<TNZBHeaders>(); break;
    }
    // When open throws, db is destroyed on the way out and nothing has been pushed, so no entry
    // remains.
    db->open(folder);
    entries_.push_back(TManagedPath{std::move(db), 1});
    return entries_.back().headers.get();
}

TNGHeaders* TMessageHeaderManager::openNG(const std::string& server, const std::string& group, bool onlyExisting) {
    const std::string folder = home().newsgroupDbFolder(server, group);
    const size_t before = entries_.size();
    auto* db = static_cast<TNGHeaders*>(openFolder(THeadersKind::Newsgroup, folder, onlyExisting));
    // A grown list means this call created the database, and only then is the newsgroup name set.
    // If that fails, popping the new entry destroys the database, and its destructor writes
    // nothing.
    if (db && entries_.size() > before) {
        try {
            db->setNewsgroup(group);
        } catch (...) {
            entries_.pop_back();
            throw;
        }
    }
    return db;
}

TXPATHeaders* TMessageHeaderManager::openXPAT(const std::string& server, const std::string& searchName,
                                              bool onlyExisting, const std::string& subName) {
    return static_cast<TXPATHeaders*>(
        openFolder(THeadersKind::XPAT, home().xpatDbFolder(server, searchName, subName), onlyExisting));
}

TNZBHeaders* TMessageHeaderManager::openNZB(const std::string& nzbName, bool onlyExisting) {
    return static_cast<TNZBHeaders*>(openFolder(THeadersKind::NZB, home().nzbDbFolder(nzbName), onlyExisting));
}

void TMessageHeaderManager::releaseDb(TMessageHeaders*& db) {
    if (!db) return;
    // Searches from the newest entry down; a pointer that is not found leaves db untouched.
    for (size_t i = entries_.size(); i-- > 0;) {
        TManagedPath& e = entries_[i];
        if (e.headers.get() != db) continue;
        if (e.users > 0) --e.users;
        if (e.users == 0) {
            Busy busy(onBusy);
            e.headers->close();  // on failure the entry stays, with no user
            entries_.erase(entries_.begin() + static_cast<long>(i));
        }
        // Reached only when close did not throw, so a failed close leaves the caller's reference
        // set.
        db = nullptr;
        return;
    }
}

void TMessageHeaderManager::flushAll() {
    Busy busy(onBusy);
    for (size_t i = entries_.size(); i-- > 0;) entries_[i].headers->flush();
}

std::vector<std::string> TMessageHeaderManager::closeAll() {
    std::vector<std::string> errors;
    if (entries_.empty()) return errors;
    Busy busy(onBusy);
    // Walking backwards means erasing entry i never shifts an entry that is still to be visited.
    for (size_t i = entries_.size(); i-- > 0;) {
        try {
            entries_[i].headers->close();
            entries_.erase(entries_.begin() + static_cast<long>(i));
        } catch (const std::exception& e) {
            errors.emplace_back(e.what());
        }
    }
    return errors;
}

int32_t TMessageHeaderManager::userCount(const TMessageHeaders* db) const {
    for (const TManagedPath& e : entries_)
        if (e.headers.get() == db) return e.users;
    return -1;
}

}  // namespace qor
