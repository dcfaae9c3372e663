#pragma once
// The job classes as the queues tell them apart: the title shown for each,
// its priority (lower runs first) and the running limit it counts against.
// The queues decide by these, never by a job's concrete class.

#include <cstdint>

namespace qor {

enum class TJobKind : uint8_t {
    Other,             // no special rule: priority 0, no title, no limit
    GroupList,         // "Download newsgroup list"
    ExtractManual,     // "Extract from files"
    GetMsg,            // "Download message"
    GetMsgHeaders,     // "Download message headers"
    SearchXPAT,        // "XPAT-search"
    GroupHeaders,      // "Download headers"
    DownloadArticles,  // "Download articles"
    PostMessage,       // "Post article"
};

// Which setting bounds the number of Running jobs of a kind.
enum class TRunLimit : uint8_t {
    None = 0,         // started as soon as it is activated
    ArticleJobs = 1,  // MaxRunningArticleJobs
    HeaderJobs = 2,   // MaxRunningHeaderJobs
};

const char* jobKindTitle(TJobKind kind);
int32_t jobKindPriority(TJobKind kind);
TRunLimit jobKindLimit(TJobKind kind);
// Kinds that work for one server (its name is the job's first info line);
// their jobs go when the server's definition goes.
bool isServerBoundKind(TJobKind kind);

}  // namespace qor
