/*
 * Holds message-id search entries in a deque: add appends at the back, takeFirst moves out the
 * front entry, and removeFile drops every entry of one file.
 */
#include "download/SearchQueueMSGID.h"

#include <algorithm>

namespace qor {

void TSearchQueueMSGID::add(int32_t fileIndex, int32_t fileId, int64_t bytes, const std::string& messageId,
                            int32_t partNumber) {
    entries_.push_back({fileIndex, fileId, partNumber, messageId, bytes});
}

bool TSearchQueueMSGID::takeFirst(TSearchEntryMSGID& entry) {
    if (entries_.empty()) return false;
    entry = std::move(entries_.front());
    entries_.pop_front();
    return true;
}

void TSearchQueueMSGID::removeFile(int32_t fileId) {
    // The remaining entries keep their order.
    std::erase_if(entries_, [&](const TSearchEntryMSGID& e) { return e.fileId == fileId; });
}

}  // namespace qor
