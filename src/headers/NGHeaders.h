#pragma once
// The header database of one newsgroup, filled from overview (XOVER)
// lines. It also keeps the lowest and highest article number it holds.

#include <string_view>

#include "headers/MH_MinMax.h"
#include "headers/MessageHeaders.h"

namespace qor {

class TNGHeaders : public TMessageHeaders {
public:
    TNGHeaders();
    ~TNGHeaders() override;

    // Files one overview header (subject with its part marker replaced).
    // The message-id is not stored: a newsgroup database fetches by number.
    TMH_AddResult addHeader(int32_t totalParts, int64_t articleNumber, int64_t bytes, const std::string& messageId,
                            double date, int32_t partNumber, std::string_view subject, std::string_view sender);
    // Parses and files one raw overview line; false (nothing filed) when
    // the line names no article.
    bool addOverviewLine(std::string_view line, TMH_AddResult* result = nullptr);

    // Empties the database but keeps the FID counter, so FIDs keep
    // counting upward.
    void clearHeaders();
    void getMinMax(int64_t& lowest, int64_t& highest);
    void setMinMax(int64_t lowest, int64_t highest);

protected:
    void doOpen(const std::string& folder) override;
    void doFlush() override;
    void doDiscard() override;
    void doClose() override;
    void doClear() override;

private:
    TMH_MinMax minMax_;
};

}  // namespace qor
