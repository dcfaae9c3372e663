/*
 * Fetches the header lines of one article as a job. startWork builds a single request from the
 * job's source fields and hands it to the pool for the source's server. requestDone copies the
 * lines the request received into headerLines and finishes the job, and finished then passes the
 * job to onFetched.
 */
#include "jobs/Job_GetMsgHeaders.h"

#include <memory>

#include "servers/UsenetServer.h"

namespace qor {

TJob_GetMsgHeaders::TJob_GetMsgHeaders(TUsenetServers& pool, std::string info1, std::string info2,
                                       std::string info3, std::string info4)
    : TMsgFetchJob(TJobKind::GetMsgHeaders, "head", TJobState::Running, std::move(info1), std::move(info2),
                   std::move(info3), std::move(info4)),
      pool_(pool) {}

void TJob_GetMsgHeaders::finished() {
    if (onFetched) onFetched(*this);
}

void TJob_GetMsgHeaders::startWork() {
    // Cleared first so that a restarted job never shows the lines of an earlier run.
    headerLines.clear();
    auto r = std::make_unique<TRequest_GetMsgHeaders>();
    r->job = this;
    r->priority = priority();
    r->onDone = [this](TRequest& q) { requestDone(q); };
    r->subject = source.subject;
    r->messageId = source.messageId;
    r->group = source.groupToSelect;
    r->articleNumber = source.articleNumber;
    RequestPtr p = std::move(r);
    pool_.addRequest(source.serverName, p);
    setState(TJobState::Running);
}

void TJob_GetMsgHeaders::withdrawWork() { pool_.cancelJob(this); }

void TJob_GetMsgHeaders::requestDone(TRequest& request) {
    // A reply that arrives after the job has left Running, for example after a withdraw, changes
    // nothing.
    if (state() != TJobState::Running) return;
    if (endIfFailed(request)) return;
    // The cast holds because the only request bound to this requestDone is the
    // TRequest_GetMsgHeaders built in startWork.
    headerLines = static_cast<TRequest_GetMsgHeaders&>(request).headerLines;
    finish(TJobState::Finished);
}

}  // namespace qor
