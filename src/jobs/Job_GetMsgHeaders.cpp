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
    if (OnFetched) OnFetched(*this);
}

void TJob_GetMsgHeaders::startWork() {
    HeaderLines.clear();
    auto r = std::make_unique<TRequest_GetMsgHeaders>();
    r->Job = this;
    r->Priority = priority();
    r->OnDone = [this](TRequest& q) { requestDone(q); };
    r->Subject = Source.Subject;
    r->MessageId = Source.MessageId;
    r->Group = Source.GroupToSelect;
    r->ArticleNumber = Source.ArticleNumber;
    RequestPtr p = std::move(r);
    pool_.addRequest(Source.ServerName, p);
    setState(TJobState::Running);
}

void TJob_GetMsgHeaders::withdrawWork() { pool_.cancelJob(this); }

void TJob_GetMsgHeaders::requestDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    if (endIfFailed(request)) return;
    HeaderLines = static_cast<TRequest_GetMsgHeaders&>(request).HeaderLines;
    finish(TJobState::Finished);
}

}  // namespace qor
