/*
 * Files one NZB segment as a part keyed by total, sender and subject, with article number 0 and
 * the message-id stored, then passes each of the segment's groups to newsgroups_.indexOfOrAdd.
 */
#include "headers/NZBHeaders.h"

namespace qor {

TMH_AddResult TNZBHeaders::addNZBSegment(int32_t totalParts, const std::string& messageId,
                                         const std::vector<std::string>& groups, int64_t bytes, double date,
                                         int32_t partNumber, std::string_view subject, std::string_view sender) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    requireOpen();
    const TMH_AddResult r =
        fileHeader(Key{totalParts, 0, sender, subject}, Part{partNumber, -1, 0, messageId, bytes}, 0, date, bytes);
    for (const std::string& g : groups) newsgroups_.indexOfOrAdd(g);
    return r;
}

}  // namespace qor
