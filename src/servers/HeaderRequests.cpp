// Requests that bring lines: the group list, a group's numbers, one
// article's headers, a group's overview lines, an XPAT search.

#include <algorithm>

#include "common/StrTools.h"
#include "servers/NNTPThread.h"
#include "servers/RequestContext.h"
#include "transport/NNTPConnection.h"

namespace qor {

void TRequest_GetGroupList::perform(TRequestContext& ctx) {
    ctx.withRetries([&](TNNTPConnection& c) {
        ctx.worker.reportAction("Download list of newsgroups", "");
        Lines.clear();
        int64_t count = 0;
        c.onListLine = [&](std::string_view line) {
            ctx.worker.checkCancel();
            Lines.emplace_back(line);
            ++count;
            if (Lines.size() >= 400) {
                ctx.worker.reportProgress(formatCount(count) + " newsgroups so far", 0);
                ctx.deliverLines(*this);
            }
        };
        c.listGroups();
        ctx.deliverLines(*this);
        ctx.worker.log("-- Newsgroup list got");
    });
}

void TRequest_GetGroupInfo::perform(TRequestContext& ctx) {
    ctx.withRetries([&](TNNTPConnection& c) {
        ctx.worker.reportAction("Fetching group info", Group);
        const GroupReply g = c.groupInfo(Group);
        Count = g.count;
        First = g.first;
        Last = g.last;
    });
}

void TRequest_GetMsgHeaders::perform(TRequestContext& ctx) {
    HeaderLines.clear();
    ctx.withRetries([&](TNNTPConnection& c) {
        HeaderLines.clear();
        ctx.worker.reportAction("Download message headers", displaySubject(Subject));
        if (MessageId.empty() && (Group.empty() || ArticleNumber <= 0)) return;
        if (!Group.empty()) c.selectGroup(Group);
        c.onHeadLine = [&](std::string_view line) {
            ctx.worker.checkCancel();
            HeaderLines.emplace_back(line);
        };
        const bool found = ArticleNumber > 0 ? c.headByNumber(ArticleNumber) : c.headById(MessageId);
        if (found) ctx.worker.log("-- Message headers got");
    });
}

void TRequest_GetGroupHeaders::perform(TRequestContext& ctx) {
    ctx.withRetries([&](TNNTPConnection& c) {
        ctx.worker.reportAction("Download group headers", formatCount(Last - First + 1) + " of " + Group);
        Lines.clear();
        AllLines.clear();
        AllLineCount = 0;
        c.selectGroup(Group);
        SteadyTime last = ctx.clock.now();
        // Lines nobody takes as they come are kept: the job reads the whole package when done.
        c.onXOverLine = [&](std::string_view line, int64_t expected) {
            ctx.worker.checkCancel();
            Lines.emplace_back(line);
            ++AllLineCount;
            if (throttled(last, ctx.clock.now())) return;
            const int64_t want = std::max(expected, AllLineCount);
            ctx.worker.reportProgress(formatCount(AllLineCount) + " headers got",
                                      static_cast<int>(want > 0 ? AllLineCount * 100 / want : 0));
            ctx.deliverLines(*this, &AllLines);
        };
        c.xoverRange(First, Last);
        ctx.deliverLines(*this, &AllLines);
        ctx.worker.log("-- Headers got");
    });
}

void TRequest_SearchXPAT::perform(TRequestContext& ctx) {
    const bool finished = ctx.withRetries(
        [&](TNNTPConnection& c) {
            ctx.worker.reportAction("XPAT-search in " + Group, "\"" + SearchText + "\"");
            LineCount = 0;
            Lines.clear();
            c.selectGroup(Group);
            SteadyTime last = ctx.clock.now();
            c.onXPatLine = [&](std::string_view line) {
                ctx.worker.checkCancel();
                Lines.emplace_back(line);
                ++LineCount;
                if (throttled(last, ctx.clock.now())) return;
                ctx.worker.reportProgress(formatCount(LineCount) + " headers got", 0);
                ctx.deliverLines(*this);
            };
            c.xpat("subject", "1-", Pattern);
                ctx.deliverLines(*this);
            ctx.worker.log("-- Headers got");
        },
        RetryRule::Search);
    if (!finished) ctx.deliverLines(*this);  // the search ends with what it has
}

}  // namespace qor
