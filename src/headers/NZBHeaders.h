#pragma once
// The contents of one NZB file: parts named by message-id, and the groups
// the NZB file names in NG.DAT.

#include <string_view>
#include <vector>

#include "headers/MessageHeaders.h"

namespace qor {

class TNZBHeaders : public TMessageHeaders {
public:
    TNZBHeaders() : TMessageHeaders(THeadersKind::NZB) {}
    TMH_AddResult addNZBSegment(int32_t totalParts, const std::string& messageId,
                                const std::vector<std::string>& groups, int64_t bytes, double date, int32_t partNumber,
                                std::string_view subject, std::string_view sender);
};

}  // namespace qor
