#pragma once
// The one place through which header databases are opened and released:
// each database folder is open once, shared by all its users, and flushed
// and closed when the last user lets go.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/HomePath.h"
#include "headers/NGHeaders.h"
#include "headers/NZBHeaders.h"
#include "headers/XPATHeaders.h"

namespace qor {

class TMessageHeaderManager {
public:
    explicit TMessageHeaderManager(const THomePath* homePath = nullptr) : homePath(homePath) {}
    TMessageHeaderManager(const TMessageHeaderManager&) = delete;
    TMessageHeaderManager& operator=(const TMessageHeaderManager&) = delete;

    // The data folder the database folders are found in.
    const THomePath* homePath;
    // Called with true before and false after a slow open or close, so a
    // window can show the wait cursor.
    std::function<void(bool)> onBusy;

    // The database of the folder, opened on first use (creating it) unless
    // onlyExisting is set and the folder is missing (then none). Errors of
    // opening pass on and leave nothing registered.
    TNGHeaders* openNG(const std::string& server, const std::string& group, bool onlyExisting);
    TXPATHeaders* openXPAT(const std::string& server, const std::string& searchName, bool onlyExisting,
                           const std::string& subName = {});
    TNZBHeaders* openNZB(const std::string& nzbName, bool onlyExisting);
    // The same by kind and folder.
    TMessageHeaders* openFolder(THeadersKind kind, const std::string& folder, bool onlyExisting);

    // One user less; the last one flushes and closes the database. The
    // reference becomes null, except when closing fails: then the error
    // passes on, the entry stays with no user and the reference stays set.
    // A reference the manager does not know stays as it is.
    template <class T>
    void release(T*& db) {
        TMessageHeaders* p = db;
        releaseDb(p);
        if (!p) db = nullptr;
    }
    // A job's hand-back: db becomes null at once, the database is flushed
    // (its user's writes reach the disk even when others keep it open) and
    // released; a failed flush still releases it, then passes on.
    template <class T>
    void flushAndRelease(T*& db) {
        if (!db) return;
        T* p = db;
        db = nullptr;
        try {
            p->flush();
        } catch (...) {
            release(p);
            throw;
        }
        release(p);
    }
    // Flushes every open database, the last opened first.
    void flushAll();
    // Closes every database whatever its users, the last opened first (at
    // shutdown, once nothing uses them any more). A database that fails to
    // close stays registered; answers what went wrong.
    std::vector<std::string> closeAll();

    size_t openCount() const { return entries_.size(); }
    // Users of the database, or -1 when the manager does not hold it.
    int32_t userCount(const TMessageHeaders* db) const;

private:
    struct TManagedPath {
        std::unique_ptr<TMessageHeaders> headers;
        int32_t users = 0;
    };
    void releaseDb(TMessageHeaders*& db);
    const THomePath& home() const;

    std::vector<TManagedPath> entries_;
};

}  // namespace qor
