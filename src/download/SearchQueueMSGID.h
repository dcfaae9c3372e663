#pragma once
// Parts the job's own server did not have, waiting to be fetched by
// message-id from the other servers: first in, first out.

#include <cstdint>
#include <deque>
#include <string>

namespace qor {

struct TSearchEntryMSGID {
    int32_t fileIndex = 0;  // in the job's download list
    int32_t fileId = 0;
    int32_t partNumber = 0;  // from 1
    std::string messageId;
    int64_t bytes = 0;  // 0 when not given
};

class TSearchQueueMSGID {
public:
    void add(int32_t fileIndex, int32_t fileId, int64_t bytes, const std::string& messageId, int32_t partNumber);
    // Removes and answers the first entry; false when the queue is empty.
    bool takeFirst(TSearchEntryMSGID& entry);
    void removeFile(int32_t fileId);
    void clear() { entries_.clear(); }
    size_t count() const { return entries_.size(); }

private:
    std::deque<TSearchEntryMSGID> entries_;
};

}  // namespace qor
