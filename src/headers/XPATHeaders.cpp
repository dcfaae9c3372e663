/*
 * Files XPAT search hits into the headers database. A raw subject first has control characters
 * blanked and its part counter split out. Each hit becomes one part carrying the group's index and
 * the article number, with no sender, size, date or message id.
 */
#include "headers/XPATHeaders.h"

#include "transport/NNTPParsers.h"

namespace qor {

TMH_AddResult TXPATHeaders::addXPATHit(const std::string& newsgroup, int32_t totalParts, int32_t partNumber,
                                       std::string_view subject, int64_t articleNumber) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    requireOpen();
    static const std::string kNoId;
    // The group is stored as its index in the newsgroup list, added on first use.
    const int32_t group = newsgroups_.indexOfOrAdd(newsgroup);
    return fileHeader(Key{totalParts, articleNumber, {}, subject}, Part{partNumber, group, articleNumber, kNoId, 0},
                      articleNumber, 0, 0);
}

TMH_AddResult TXPATHeaders::addXPATSubject(const std::string& newsgroup, int64_t articleNumber,
                                           std::string_view subject) {
    std::string cleaned;
    const SplitSubject s = splitPartMarker(blankRawMarkers(subject, cleaned));
    return addXPATHit(newsgroup, s.total, s.part, s.subject, articleNumber);
}

}  // namespace qor
