#pragma once
// The results of one XPAT search: files without sender, size or date whose
// parts carry the group (a line of NG.DAT) and the article number.

#include <string_view>

#include "headers/MessageHeaders.h"

namespace qor {

class TXPATHeaders : public TMessageHeaders {
public:
    TXPATHeaders() : TMessageHeaders(THeadersKind::XPAT) {}
    // Files one hit whose subject has its part marker replaced already.
    TMH_AddResult addXPATHit(const std::string& newsgroup, int32_t totalParts, int32_t partNumber,
                             std::string_view subject, int64_t articleNumber);
    // Files one hit as the server sent its subject: the part counter
    // becomes the marker, and a raw unit separator (or any control
    // character) in a subject that holds one is blanked first, so it never
    // passes for the marker.
    TMH_AddResult addXPATSubject(const std::string& newsgroup, int64_t articleNumber, std::string_view subject);
};

}  // namespace qor
