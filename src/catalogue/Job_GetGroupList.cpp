/*
 * startWork resets the job and queues one LIST request for the server, whose callbacks route each
 * batch of lines to addListLines and the end to requestDone. addListLines turns the lines into
 * entries through groupFromListLine and gathers them in received_, with index_ giving each name's
 * position. withdrawWork then moves them into the sorted list_ and writes them to the server's
 * newsgroup list file, merging with the file's entries when the list did not come in whole.
 */
#include "catalogue/Job_GetGroupList.h"

#include <memory>

#include "common/StrTools.h"
#include "config/HomePath.h"
#include "servers/ServerRequest.h"
#include "servers/UsenetServer.h"
#include "transport/NNTPParsers.h"

namespace qor {

bool groupFromListLine(std::string_view line, TNewsgroupEntry& out) {
    const ListLine l = parseListLine(line);
    if (l.group.empty() || l.group.front() == ';') return false;
    if (!isAcceptableGroupName(l.group)) return false;
    out.name = toLowerAscii(l.group);
    int64_t span = 0;
    // high below low means an empty group; otherwise the count saturates at INT64_MAX when the
    // subtraction overflows or leaves no room for the +1. For example, high 120 and low 100 give
    // 21, and high 5 and low 10 give 0.
    if (l.high < l.low)
        out.count = 0;
    else if (__builtin_sub_overflow(l.high, l.low, &span) || span == INT64_MAX)
        out.count = INT64_MAX;
    else
        out.count = span + 1;
    return true;
}

TJob_GetGroupList::TJob_GetGroupList(TUsenetServers& pool, const THomePath& home, std::string server)
    : TBaseJob(TJobKind::GroupList, server), pool_(pool), home_(home), server_(std::move(server)) {}

std::string TJob_GetGroupList::workKey() const { return "grouplist\n" + toLowerAscii(server_); }

// Every per-run field is cleared first, so a restarted job starts from an empty list and does not
// count or write a previous run's groups.
void TJob_GetGroupList::startWork() {
    list_.clear();
    received_.clear();
    index_.clear();
    linesDropped_ = 0;
    saved_ = false;
    complete_ = false;
    auto r = std::make_unique<TRequest_GetGroupList>();
    r->job = this;
    r->owner = this;
    r->priority = priority();
    r->onLines = [this](TLinesRequest& q) { addListLines(q.lines); };
    r->onDone = [this](TRequest& q) { requestDone(q); };
    RequestPtr p = std::move(r);
    pool_.addRequest(server_, p);
    setState(TJobState::Running);
}

void TJob_GetGroupList::addListLines(const std::vector<std::string>& lines) {
    if (state() != TJobState::Running) return;
    TNewsgroupEntry e;
    for (const std::string& line : lines) {
        if (!groupFromListLine(line, e)) {
            ++linesDropped_;
            continue;
        }
        // A name sent again (a retry starts the list over) takes its new count.
        const auto [it, added] = index_.try_emplace(e.name, received_.size());
        if (added)
            received_.push_back(e);
        else
            received_[it->second].count = e.count;
    }
    setProgress(formatCount(groupCount()), 0);
}

void TJob_GetGroupList::requestDone(TRequest& request) {
    // A request that ends after the job has left Running changes nothing.
    if (state() != TJobState::Running) return;
    if (request.failed) {
        errors.insert(errors.end(), request.errors.begin(), request.errors.end());
        finish(TJobState::Error);
        return;
    }
    // Set before finish because withdrawWork reads it to choose between replacing the file and
    // merging into it.
    complete_ = true;
    finish(TJobState::Finished);
}

// The end of every kind: what was received goes into the file here, so a
// failure to write it ends the job in Error.
void TJob_GetGroupList::withdrawWork() {
    // The pool cancels the job's requests before received_ is moved out.
    pool_.cancelJob(this);
    index_.clear();
    list_.setCounts(std::move(received_));
    // A moved-from vector is only valid, not empty; clearing it makes groupCount read 0.
    received_.clear();
    // When nothing was received, nothing is written and the file on disk stays as it was.
    if (list_.count() == 0) return;
    const std::string file = home_.newsgroupListFile(server_);
    if (!complete_) {
        // A list cut short adds to the one there: the groups it did not
        // reach keep their lines.
        TNewsgroupList merged;
        // The old entries go first and setCounts keeps the last of equal names, so the new counts
        // win. For example, a file with a.b=5 and c.d=7 merged with a partial a.b=9 gives a.b=9
        // and c.d=7. An unreadable or empty file falls through to writing the partial list alone.
        const TNewsgroupLoad old = merged.loadFromFile(file);
        if (old.result.ok() && merged.count() > 0) {
            std::vector<TNewsgroupEntry> all = merged.entries();
            all.insert(all.end(), list_.entries().begin(), list_.entries().end());
            merged.setCounts(std::move(all));
            merged.saveToFile(file);
            saved_ = true;
            return;
        }
    }
    list_.saveToFile(file);
    saved_ = true;
}

}  // namespace qor
