#pragma once
// The results of one XPAT search: files without sender, size or date whose
// parts carry the group (a line of NG.DAT) and the article number.

#include <string_view>

#include "headers/MessageHeaders.h"

namespace qor {

class TXPATHeaders : public TMessageHeaders {
public:
    TXPATHeaders() : TMessageHeaders(THeadersKind::XPAT) {}
    TMH_AddResult addXPATHit(const std::string& newsgroup, int32_t totalParts, int32_t partNumber,
                             std::string_view subject, int64_t articleNumber);
};

}  // namespace qor
