// Requests that bring lines: the group list, a group's numbers, one
// article's headers, a group's overview lines, an XPAT search.

#include <algorithm>

#include "common/StrTools.h"
#include "servers/NNTPThread.h"
#include "servers/RequestContext.h"
#include "transport/NNTPConnection.h"

namespace qor {

// Once 400 or more lines are held, each further line reports the running count and calls
// deliverLines. deliverLines is called once more after the whole list has arrived.
void TRequest_GetGroupList::perform(TRequestContext& ctx) {
    ctx.withRetries([&](TNNTPConnection& c) {
        ctx.worker.reportAction("Download list of newsgroups", "");
        // Clearing inside the body means that if withRetries runs it again, the new attempt does
        // not add to an earlier attempt's lines. The count restarts with it.
        lines.clear();
        int64_t count = 0;
        c.onListLine = [&](std::string_view line) {
            ctx.worker.checkCancel();
            lines.emplace_back(line);
            ++count;
            if (lines.size() >= 400) {
                ctx.worker.reportProgress(formatCount(count) + " newsgroups so far", 0);
                ctx.deliverLines(*this);
            }
        };
        c.listGroups();
        ctx.deliverLines(*this);
        ctx.worker.log("-- Newsgroup list got");
    });
}

// All three fields come from the one GROUP reply.
void TRequest_GetGroupInfo::perform(TRequestContext& ctx) {
    ctx.withRetries([&](TNNTPConnection& c) {
        ctx.worker.reportAction("Fetching group info", group);
        const GroupReply g = c.groupInfo(group);
        count = g.count;
        first = g.first;
        last = g.last;
    });
}

void TRequest_GetMsgHeaders::perform(TRequestContext& ctx) {
    headerLines.clear();
    ctx.withRetries([&](TNNTPConnection& c) {
        headerLines.clear();
        ctx.worker.reportAction("Download message headers", displaySubject(subject));
        // With no id, and no group with a positive number, there is nothing to ask for, and
        // headerLines stays empty.
        if (messageId.empty() && (group.empty() || articleNumber <= 0)) return;
        if (!group.empty()) c.selectGroup(group);
        c.onHeadLine = [&](std::string_view line) {
            ctx.worker.checkCancel();
            headerLines.emplace_back(line);
        };
        // A positive number wins over the id, and it is read within the group selected just above.
        const bool found = articleNumber > 0 ? c.headByNumber(articleNumber) : c.headById(messageId);
        if (found) ctx.worker.log("-- Message headers got");
    });
}

void TRequest_GetGroupHeaders::perform(TRequestContext& ctx) {
    ctx.withRetries([&](TNNTPConnection& c) {
        ctx.worker.reportAction("Download group headers", formatCount(last - first + 1) + " of " + group);
        lines.clear();
        allLines.clear();
        allLineCount = 0;
        c.selectGroup(group);
        // The destructor adds this attempt's received bytes, on the wire and after inflation, to
        // the request's totals even when xoverRange throws. The totals therefore sum over repeated
        // attempts.
        struct CountBytes {
            TRequest_GetGroupHeaders& r;
            TNNTPConnection& c;
            const int64_t wire0 = c.receivedWireBytes(), plain0 = c.receivedPlainBytes();
            ~CountBytes() {
                r.wireBytes += c.receivedWireBytes() - wire0;
                r.inflatedBytes += c.receivedPlainBytes() - plain0;
            }
        } countBytes{*this, c};
        SteadyTime lastReport = ctx.clock.now();
        // Lines nobody takes as they come are kept: the job reads the whole package when done.
        c.onXOverLine = [&](std::string_view line, int64_t expected) {
            ctx.worker.checkCancel();
            lines.emplace_back(line);
            ++allLineCount;
            // Throttling skips only the report and the delivery; every line is still kept.
            if (throttled(lastReport, ctx.clock.now())) return;
            // Taking the larger of the expected count and the lines got keeps the percentage at
            // most 100. For example, 250 of an expected 1000 shows 25, and 1200 lines against 1000
            // shows 100.
            const int64_t want = std::max(expected, allLineCount);
            ctx.worker.reportProgress(formatCount(allLineCount) + " headers got",
                                      static_cast<int>(want > 0 ? allLineCount * 100 / want : 0));
            ctx.deliverLines(*this, &allLines);
        };
        c.xoverRange(first, last);
        ctx.deliverLines(*this, &allLines);
        ctx.worker.log("-- Headers got");
    });
}

void TRequest_SearchXPAT::perform(TRequestContext& ctx) {
    const bool finished = ctx.withRetries(
        [&](TNNTPConnection& c) {
            ctx.worker.reportAction("XPAT-search in " + group, "\"" + searchText + "\"");
            // Both are reset per attempt, so a repeated attempt starts its count and lines afresh.
            lineCount = 0;
            lines.clear();
            c.selectGroup(group);
            SteadyTime lastReport = ctx.clock.now();
            c.onXPatLine = [&](std::string_view line) {
                ctx.worker.checkCancel();
                lines.emplace_back(line);
                ++lineCount;
                if (throttled(lastReport, ctx.clock.now())) return;
                ctx.worker.reportProgress(formatCount(lineCount) + " headers got", 0);
                ctx.deliverLines(*this);
            };
            c.xpat("subject", "1-", pattern);
            ctx.deliverLines(*this);
            ctx.worker.log("-- Headers got");
        },
        RetryRule::Search);
    // When withRetries reports that it did not finish, whatever the last attempt gathered is
    // delivered and marked cutShort.
    if (!finished) {
        cutShort = true;
        ctx.deliverLines(*this);  // the search ends with what it has
    }
}

}  // namespace qor
