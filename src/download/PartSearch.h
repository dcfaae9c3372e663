#pragma once
// Where a download job looks for a part its own server lacks: by message-id
// on the other servers marked for searching, one after the other; else,
// when the job allows it, by XPAT searches of the file's subject on the
// servers that take them, the job's own server first. The job asks for the
// next search when it has a connection free and builds the request; this
// decides what to search and where.

#include <cstdint>
#include <string>
#include <vector>

#include "download/SearchQueueMSGID.h"
#include "download/SearchQueueXPAT.h"

namespace qor {

class TRememberList;
class TUsenetServers;

class TPartSearch {
public:
    // The servers to ask, from the pool's definitions.
    void setUp(TUsenetServers& pool, const std::string& ownServer, bool otherServers, bool xpat,
               bool xpatOtherServers);
    void clear();

    bool byMessageId() const { return !idServers_.empty(); }
    bool byXpat() const { return !xpatServers_.empty(); }

    // A part to look for by its message-id (the other servers) or, with no
    // id to ask for, by XPAT.
    void lookById(int32_t fileIndex, int32_t fileId, int64_t bytes, const std::string& messageId, int32_t part);
    void lookByXpat(int32_t fileIndex, int32_t fileId, int32_t part);
    // The file is done: nothing of it is looked for any more.
    void forget(int32_t fileId);

    // The next search to start, asked of the first server of its kind;
    // false when none waits (or none may start yet: XPAT waits for a file's
    // newsgroups).
    bool nextById(TSearchEntryMSGID& entry);
    bool nextByXpat(TRememberList& remember, TSearchEntryXPAT& entry, std::vector<std::string>& groups);

    // The servers, in the order they are asked; a search that found nothing
    // goes on with the next index while there is one.
    const std::vector<std::string>& idServers() const { return idServers_; }
    const std::vector<std::string>& xpatServers() const { return xpatServers_; }

private:
    std::vector<std::string> idServers_;
    std::vector<std::string> xpatServers_;
    TSearchQueueMSGID idQueue_;
    TSearchQueueXPAT xpatQueue_;
};

}  // namespace qor
