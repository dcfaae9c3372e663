#include "jobs/Job_GetMsg.h"

#include <algorithm>

#include "cache/ArticleCache.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "extract/ExtractQueue.h"
#include "servers/UsenetServer.h"

namespace qor {

std::string TMsgSource::workKey(const char* kind) const {
    std::string key = std::string(kind) + '\x1f' + toLowerAscii(ServerName) + '\x1f' +
                      std::to_string(static_cast<int>(SourceKind)) + '\x1f' + toLowerAscii(Group) + '\x1f' +
                      std::to_string(FileNumber) + '\x1f' + std::to_string(PartNumber) + '\x1f';
    if (ArticleNumber == 0) return key + "id" + '\x1f' + MessageId;
    return key + std::to_string(ArticleNumber) + '\x1f' + toLowerAscii(GroupToSelect);
}

bool TMsgSource::matches(const std::string& serverName, int32_t kindFlag, int64_t number,
                         const std::string& groupName) const {
    return kindFlag == static_cast<int32_t>(SourceKind) && iequals(groupName, Group) && number == FileNumber &&
           (SourceKind == TSourceKind::Nzb || iequals(serverName, ServerName));
}

TMsgFetchJob::TMsgFetchJob(TJobKind kind, const char* keyKind, TJobState lastMatching, std::string info1,
                           std::string info2, std::string info3, std::string info4)
    : TBaseJob(kind, std::move(info1), std::move(info2), std::move(info3), std::move(info4)),
      keyKind_(keyKind),
      lastMatching_(lastMatching) {}

bool TMsgFetchJob::matches(const std::string& serverName, int32_t kindFlag, int64_t number,
                           const std::string& groupName) const {
    return state() <= lastMatching_ && Source.matches(serverName, kindFlag, number, groupName);
}

bool TMsgFetchJob::endIfFailed(const TRequest& request) {
    if (!request.Failed) return false;
    Errors.insert(Errors.end(), request.Errors.begin(), request.Errors.end());
    finish(TJobState::Error);
    return true;
}

TJob_GetMsg::TJob_GetMsg(TUsenetServers& pool, const THomePath& home, TExtractQueue& extractQueue, std::string info1,
                         std::string info2, std::string info3, std::string info4)
    : TMsgFetchJob(TJobKind::GetMsg, "msg", TJobState::Processing, std::move(info1), std::move(info2),
                   std::move(info3), std::move(info4)),
      pool_(pool),
      home_(home),
      extractQueue_(extractQueue),
      cache_(extractQueue.articleCache()) {}

// The article stays in the cache for whoever wants it next; this job no
// longer keeps it from being deleted.
TJob_GetMsg::~TJob_GetMsg() { cache_->releaseAll(this); }

void TJob_GetMsg::finished() {
    if (OnFetched) OnFetched(*this);
}

void TJob_GetMsg::useArticle(const std::string& path) {
    if (path == usedArticle_) return;
    cache_->acquire(path, this);
    if (!usedArticle_.empty()) cache_->release(usedArticle_, this);
    usedArticle_ = path;
}

void TJob_GetMsg::startWork() {
    ArticleFile.clear();
    ExtractResult1.clear();
    ExtractResult2.clear();
    ExtractedFiles.clear();
    ExtractedResults.clear();
    ExtractNotes.clear();
    auto r = std::make_unique<TRequest_GetMsg>();
    r->Job = this;
    r->Priority = priority();
    r->OnDone = [this](TRequest& q) { requestDone(q); };
    r->CacheFolder = home_.cacheFolder();
    r->Subject = Source.Subject;
    r->FileGroup = Source.Group;
    r->MessageId = Source.MessageId;
    r->GroupToSelect = Source.GroupToSelect;
    r->ArticleNumber = Source.ArticleNumber;
    r->Size = Size;
    // Held before the worker looks for it, so that no other job deletes an
    // existing copy in between. (A message-id the worker only learns from
    // the server is held once the request is back.)
    useArticle(articleCacheFileName(r->CacheFolder, Source.ServerName, Source.Group, Source.ArticleNumber,
                                    Source.MessageId));
    RequestPtr p = std::move(r);
    pool_.addRequest(Source.ServerName, p);  // an unknown server fails the job; p frees the request
    setState(TJobState::Running);
}

void TJob_GetMsg::withdrawWork() {
    extractQueue_.cancelJob(this);
    pool_.cancelJob(this);
}

void TJob_GetMsg::requestDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    if (endIfFailed(request)) return;
    auto& r = static_cast<TRequest_GetMsg&>(request);
    ArticleFile = r.FileName;
    if (ArticleFile.empty()) {
        finish(TJobState::Finished);  // the server does not have it (any more)
        return;
    }
    useArticle(ArticleFile);
    auto x = std::make_unique<TExtractRequest>();
    x->Job = this;
    x->FileId = Source.FileNumber;
    x->FileIndex = 0;
    const int32_t slots = std::max({PartCount, Source.PartNumber, int32_t(1)});
    x->Files.assign(static_cast<size_t>(slots), std::string());
    x->Files[static_cast<size_t>(std::max(Source.PartNumber, int32_t(1)) - 1)] = ArticleFile;
    x->Options = Extraction;
    x->Options.ExtractIncomplete = SinglePart;
    x->Options.AddIncompleteExt = AlwaysFlag;
    x->DeleteArticles = false;  // the article stays in the cache for the message window
    x->OnProgress = [this](TExtractRequest&, int percent) { extractionProgress(percent); };
    x->OnFinished = [this](TExtractRequest& q) { extractionDone(q); };
    extractQueue_.add(std::move(x));
    setState(TJobState::Processing);
}

void TJob_GetMsg::extractionProgress(int percent) {
    if (state() == TJobState::Processing) setProgress("Extracting...", percent);
}

void TJob_GetMsg::extractionDone(TExtractRequest& r) {
    if (state() != TJobState::Processing) return;
    ExtractResult1.insert(ExtractResult1.end(), r.Headers.begin(), r.Headers.end());
    ExtractResult2.insert(ExtractResult2.end(), r.BodyLines.begin(), r.BodyLines.end());
    const bool ok = r.takeResults(ExtractedFiles, ExtractedResults, ExtractNotes, Errors);
    setFileCount(static_cast<int32_t>(ExtractedFiles.size()));
    finish(ok ? TJobState::Finished : TJobState::Error);
}

}  // namespace qor
