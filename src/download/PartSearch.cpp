/*
 * Builds the two server lists a part search walks and hands out the queued searches for them.
 * setUp fills both lists from the pool, and clear empties them together with both queues. A part
 * is queued either by message-id or by XPAT, and forget drops every queued entry of a file. A
 * search is handed out only while the server list for its kind is non-empty.
 */
#include "download/PartSearch.h"

#include <algorithm>

#include "common/StrTools.h"
#include "servers/UsenetServer.h"

namespace qor {

void TPartSearch::setUp(TUsenetServers& pool, const std::string& ownServer, bool otherServers, bool xpat,
                        bool xpatOtherServers) {
    // Starts from nothing, so calling setUp again never keeps servers from an earlier job.
    clear();
    if (otherServers)
        for (const std::string& s : pool.getServerNames(true, false))
            if (!iequals(s, ownServer)) idServers_.push_back(s);
    if (!xpat) return;
    // Without xpatOtherServers this list stays empty, so only the own server can be added below.
    if (xpatOtherServers) xpatServers_ = pool.getServerNames(true, true);
    auto own = std::find_if(xpatServers_.begin(), xpatServers_.end(), [&](const std::string& s) {
        return iequals(s, ownServer);
    });
    if (own != xpatServers_.end()) {
        // Moves the own server to the front and keeps the others in their order: [a, b, own, c]
        // becomes [own, a, b, c].
        std::rotate(xpatServers_.begin(), own, own + 1);
    } else if (pool.supportsXPAT(ownServer)) {
        // Not in the pool's XPAT list: the own server is added first only when the pool says it
        // supports XPAT.
        xpatServers_.insert(xpatServers_.begin(), ownServer);
    }
}

void TPartSearch::clear() {
    idServers_.clear();
    xpatServers_.clear();
    idQueue_.clear();
    xpatQueue_.clear();
}

void TPartSearch::lookById(int32_t fileIndex, int32_t fileId, int64_t bytes, const std::string& messageId,
                           int32_t part) {
    idQueue_.add(fileIndex, fileId, bytes, messageId, part);
}

void TPartSearch::lookByXpat(int32_t fileIndex, int32_t fileId, int32_t part) {
    xpatQueue_.add(fileIndex, fileId, part);
}

void TPartSearch::forget(int32_t fileId) {
    idQueue_.removeFile(fileId);
    xpatQueue_.removeFile(fileId);
}

bool TPartSearch::nextById(TSearchEntryMSGID& entry) { return byMessageId() && idQueue_.takeFirst(entry); }

bool TPartSearch::nextByXpat(TRememberList& remember, TSearchEntryXPAT& entry, std::vector<std::string>& groups) {
    return byXpat() && xpatQueue_.count() > 0 && xpatQueue_.takeNext(remember, entry, groups);
}

}  // namespace qor
