/*
 * Gives each job kind its title, priority, run limit and server-bound flag from one table. The
 * table is indexed by the kind's enum value, and the four public functions each read one column of
 * it.
 */
#include "jobs/Priorities.h"

#include <cstddef>

namespace qor {
namespace {

struct KindInfo {
    const char* title;
    int32_t priority;
    TRunLimit limit;
    bool serverBound;
};

const KindInfo& info(TJobKind kind) {
    // The rows must stay in the enum's order, because the kind's numeric value is the row index.
    static const KindInfo table[] = {
        {"", 0, TRunLimit::None, false},                                 // Other
        {"Download newsgroup list", 0, TRunLimit::None, true},          // GroupList
        {"Extract from files", 1, TRunLimit::None, false},              // ExtractManual
        {"Download message", 2, TRunLimit::None, true},                 // GetMsg
        {"Download message headers", 2, TRunLimit::None, true},         // GetMsgHeaders
        {"XPAT-search", 2, TRunLimit::None, true},                      // SearchXPAT
        {"Download headers", 3, TRunLimit::HeaderJobs, true},           // GroupHeaders
        {"Download articles", 3, TRunLimit::ArticleJobs, true},         // DownloadArticles
        {"Post article", 3, TRunLimit::None, true},                     // PostMessage
    };
    const auto i = static_cast<size_t>(kind);
    // A value past the end of the table falls back to the Other row: an empty title, priority 0,
    // no limit, and not server-bound.
    return i < sizeof(table) / sizeof(table[0]) ? table[i] : table[0];
}

}  // namespace

const char* jobKindTitle(TJobKind kind) { return info(kind).title; }
int32_t jobKindPriority(TJobKind kind) { return info(kind).priority; }
TRunLimit jobKindLimit(TJobKind kind) { return info(kind).limit; }
bool isServerBoundKind(TJobKind kind) { return info(kind).serverBound; }

}  // namespace qor
