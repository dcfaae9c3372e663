/*
 * Runs an XPAT subject search as a chain of requests, one group at a time. startWork opens and
 * empties the result database. sendNext queues the request for the next group and moves nextGroup_
 * on. linesDelivered tests each returned line and files the hits, while requestDone notes errors
 * or cut-short groups and then either sends the next request or finishes. db_ is held from
 * startWork until closeDown flushes it and hands it back; both withdrawWork and the destructor
 * call closeDown.
 */
#include "jobs/Job_SearchXPAT.h"

#include <cmath>
#include <memory>

#include "common/StrTools.h"
#include "headers/MessageHeaderManager.h"
#include "headers/XPATHeaders.h"
#include "servers/ServerRequest.h"
#include "servers/UsenetServer.h"
#include "transport/NNTPParsers.h"

namespace qor {

namespace {

// For example, "Movies" and "alt.x" give "Movies\alt.x"; an empty sub-name gives "Movies".
std::string sourceNameOf(const std::string& searchName, const std::string& subName) {
    return subName.empty() ? searchName : searchName + "\\" + subName;
}

}  // namespace

TJob_SearchXPAT::TJob_SearchXPAT(TUsenetServers& pool, TMessageHeaderManager& headerManager, std::string server,
                                 std::string searchName, std::string subName, std::vector<std::string> groups,
                                 const TXPATParams& params)
    : TBaseJob(TJobKind::SearchXPAT, server, sourceNameOf(searchName, subName), "\"" + params.searchText + "\""),
      pool_(pool),
      headerManager_(headerManager),
      server_(std::move(server)),
      searchName_(std::move(searchName)),
      subName_(std::move(subName)),
      groups_(std::move(groups)),
      params_(params) {}

// closeDown can throw, and the exception must not escape the destructor.
TJob_SearchXPAT::~TJob_SearchXPAT() {
    try {
        closeDown();
    } catch (const std::exception&) {
        // Nobody is left to tell; the header manager closes the database at shutdown.
    }
}

std::string TJob_SearchXPAT::sourceName() const { return sourceNameOf(searchName_, subName_); }

std::string TJob_SearchXPAT::workKey() const {
    // The server, search name and sub-name are lowercased and joined by the 0x1f separator, so
    // names that differ only in ASCII case give the same key.
    return "xpat\x1f" + toLowerAscii(server_) + "\x1f" + toLowerAscii(searchName_) + "\x1f" + toLowerAscii(subName_);
}

void TJob_SearchXPAT::startWork() {
    // The database is opened before the try block. If any later setup step throws, it is released
    // and db_ set to null before the exception is rethrown.
    db_ = headerManager_.openXPAT(server_, searchName_, false, subName_);
    try {
        serverPattern_ = params_.serverPattern();
        nextGroup_ = 0;
        hits_ = 0;
        linesReceived_ = 0;
        incompleteGroups_.clear();
        db_->clear();
        if (onStarted) onStarted(*this);
    } catch (...) {
        TXPATHeaders* db = db_;
        db_ = nullptr;
        headerManager_.release(db);
        throw;
    }
    // With an empty group list nothing is sent and the job finishes at once.
    if (!sendNext()) {
        finish(TJobState::Finished);
        return;
    }
    setState(TJobState::Running);
}

bool TJob_SearchXPAT::sendNext() {
    if (nextGroup_ >= groups_.size()) return false;
    auto r = std::make_unique<TRequest_SearchXPAT>();
    r->job = this;
    r->priority = priority();
    r->group = groups_[nextGroup_];
    r->pattern = serverPattern_;
    r->searchText = params_.searchText;
    r->onLines = [this](TLinesRequest& q) { linesDelivered(q); };
    r->onDone = [this](TRequest& q) { requestDone(q); };
    RequestPtr p = std::move(r);
    pool_.addRequest(server_, p);
    // nextGroup_ moves on only after the request is queued. While replies come in, nextGroup_ - 1
    // is therefore the group being answered.
    ++nextGroup_;
    return true;
}

void TJob_SearchXPAT::linesDelivered(TLinesRequest& request) {
    if (state() != TJobState::Running || !db_) return;
    const std::string& group = static_cast<TRequest_SearchXPAT&>(request).group;
    try {
        // Lines are walked from last to first. Every line counts as received, including lines that
        // fail to parse.
        for (size_t i = request.lines.size(); i-- > 0;) {
            ++linesReceived_;
            NumberedLine line;
            // A line that does not parse as a number and a value, or that fails the exact test, is
            // skipped.
            if (!parseNumberedLine(request.lines[i], line) || !params_.matches(line.value)) continue;
            if (db_->addXPATSubject(group, line.number, line.value).newPart) ++hits_;
        }
    } catch (const std::exception& e) {
        // A database that cannot take the hits ends the search here.
        fail(e.what());
        return;
    }
    // The group still answering does not count as done. For example, with 4 groups and the second
    // one delivering, nextGroup_ is 2 and 1 of 4 is shown, which is 25%.
    showProgress(nextGroup_ - 1);
}

void TJob_SearchXPAT::requestDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    auto& r = static_cast<TRequest_SearchXPAT&>(request);
    // Any failure other than a time-out ends the whole search with the request's errors.
    if (r.failed && !r.timedOut) {
        errors.insert(errors.end(), r.errors.begin(), r.errors.end());
        finish(TJobState::Error);
        return;
    }
    // A time-out or a cut-short reply keeps the hits already filed. The message uses the request's
    // last error, or a default text when there is none.
    if (r.failed || r.cutShort) {
        // The group is not searched to its end; the search goes on, but says so.
        incompleteGroups_.push_back(r.group);
        std::string why = r.errors.empty() ? std::string("the reply ended early") : r.errors.back();
        messages.push_back("XPAT-search in " + r.group + " incomplete (" + why + ")");
    }
    // Once its request is done, the current group counts as finished.
    showProgress(nextGroup_);
    try {
        if (sendNext()) return;
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    finish(TJobState::Finished);
}

// Hits so far, and the share of the groups whose search has ended.
void TJob_SearchXPAT::showProgress(size_t groupsDone) {
    // For example, 1 of 3 groups gives lround(33.3), which is 33, and 2 of 3 gives 67. An empty
    // group list shows 0 rather than dividing by zero.
    const int percent =
        groups_.empty() ? 0
                        : static_cast<int>(std::lround(static_cast<double>(groupsDone) * 100.0 /
                                                       static_cast<double>(groups_.size())));
    setProgress(formatCount(hits_), percent);
}

void TJob_SearchXPAT::withdrawWork() { closeDown(); }

// Requests withdrawn, the database flushed and handed back.
void TJob_SearchXPAT::closeDown() {
    // The pool's requests for this job are withdrawn before the database is flushed and handed
    // back.
    pool_.cancelJob(this);
    headerManager_.flushAndRelease(db_);
}

void TJob_SearchXPAT::finished() {
    if (onFinished) onFinished(*this);
}

}  // namespace qor
