#pragma once
// Parts to be sought with XPAT searches of their file's subject, in the
// order they were added. An entry is answered only once its file's
// newsgroups are known from one of its stored articles.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

class TRememberList;

struct TSearchEntryXPAT {
    int32_t fileIndex = 0;
    int32_t fileId = 0;
    int32_t partNumber = 0;
};

class TSearchQueueXPAT {
public:
    void add(int32_t fileIndex, int32_t fileId, int32_t partNumber);
    // The first entry whose file is unfinished and has groups (read from
    // its stored articles when not known yet): removed and answered with a
    // copy of the groups. False, changing nothing, when none qualifies.
    bool takeNext(TRememberList& remember, TSearchEntryXPAT& entry, std::vector<std::string>& groups);
    void removeFile(int32_t fileId);
    void clear() { entries_.clear(); }
    size_t count() const { return entries_.size(); }

private:
    std::vector<TSearchEntryXPAT> entries_;
};

}  // namespace qor
