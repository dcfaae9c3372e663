/*
 * Keeps XPAT search entries in insertion order; takeNext hands out the first one whose file in the
 * remember list is unfinished and has newsgroups, and leaves skipped entries in place.
 */
#include "download/SearchQueueXPAT.h"

#include <algorithm>

#include "download/RememberList.h"

namespace qor {

void TSearchQueueXPAT::add(int32_t fileIndex, int32_t fileId, int32_t partNumber) {
    entries_.push_back({fileIndex, fileId, partNumber});
}

bool TSearchQueueXPAT::takeNext(TRememberList& remember, TSearchEntryXPAT& entry, std::vector<std::string>& groups) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        TRememberItem* item = remember.findItem(entries_[i].fileId);
        if (!item || item->done) continue;
        // Groups are read only when missing; a file whose articles give none is skipped.
        if (item->newsgroups.empty()) item->readNewsgroups();
        if (item->newsgroups.empty()) continue;
        entry = entries_[i];
        groups = item->newsgroups;
        entries_.erase(entries_.begin() + static_cast<long>(i));
        return true;
    }
    return false;
}

void TSearchQueueXPAT::removeFile(int32_t fileId) {
    std::erase_if(entries_, [&](const TSearchEntryXPAT& e) { return e.fileId == fileId; });
}

}  // namespace qor
