#pragma once
// Which jobs use which article files of the cache. An article is stored
// once per message-id, however many jobs want it (a download and a message
// view, two downloads sharing a part); a job that is done with a file may
// delete it only when no other job still uses it.
//
// A job takes its use before it asks a worker for the article (the worker
// takes an existing file as it is), and gives it back when it no longer
// needs the file. Taking, giving back and deleting are atomic with respect
// to each other, so a file is never deleted between another job's use and
// its extraction. Thread-safe.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qor {

class TWorkOwner;

class TArticleFileRefs {
public:
    using Owner = const TWorkOwner*;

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

private:
    bool releaseLocked(const std::string& path, Owner owner);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::unordered_map<Owner, size_t>> files_;
};

}  // namespace qor
