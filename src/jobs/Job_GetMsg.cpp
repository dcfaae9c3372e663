/*
 * Fetches one article and hands it to the extraction queue. startWork holds the expected cache
 * file and sends a TRequest_GetMsg to the server pool. requestDone moves the hold to the file the
 * worker actually wrote and queues a TExtractRequest. extractionDone gathers headers, text and
 * files and ends the job. The state goes from Running to Processing, and each callback first
 * checks it, so a reply that arrives after a cancel or an end is dropped.
 */
#include "jobs/Job_GetMsg.h"

#include <algorithm>

#include "cache/ArticleCache.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "extract/ExtractQueue.h"
#include "servers/UsenetServer.h"

namespace qor {

// Fields are joined with the unit separator, and server and group names are lowercased, so two
// jobs differing only in letter case share a key; the file and part numbers always count.
std::string TMsgSource::workKey(const char* kind) const {
    std::string key = std::string(kind) + '\x1f' + toLowerAscii(serverName) + '\x1f' +
                      std::to_string(static_cast<int>(sourceKind)) + '\x1f' + toLowerAscii(group) + '\x1f' +
                      std::to_string(fileNumber) + '\x1f' + std::to_string(partNumber) + '\x1f';
    // With no article number the message-id identifies the article; the "id" marker keeps this key
    // apart from a numeric one.
    if (articleNumber == 0) return key + "id" + '\x1f' + messageId;
    return key + std::to_string(articleNumber) + '\x1f' + toLowerAscii(groupToSelect);
}

bool TMsgSource::matches(const std::string& server, int32_t kindFlag, int64_t number,
                         const std::string& groupName) const {
    // An NZB source matches whatever server is asked about; the other kinds need the same server
    // name, letter case ignored.
    return kindFlag == static_cast<int32_t>(sourceKind) && iequals(groupName, group) && number == fileNumber &&
           (sourceKind == TSourceKind::Nzb || iequals(server, serverName));
}

TMsgFetchJob::TMsgFetchJob(TJobKind kind, const char* keyKind, TJobState lastMatching, std::string info1,
                           std::string info2, std::string info3, std::string info4)
    : TBaseJob(kind, std::move(info1), std::move(info2), std::move(info3), std::move(info4)),
      keyKind_(keyKind),
      lastMatching_(lastMatching) {}

bool TMsgFetchJob::matches(const std::string& serverName, int32_t kindFlag, int64_t number,
                           const std::string& groupName) const {
    // This relies on the order of TJobState values: a job past lastMatching_ no longer counts as
    // already queued.
    return state() <= lastMatching_ && source.matches(serverName, kindFlag, number, groupName);
}

bool TMsgFetchJob::endIfFailed(const TRequest& request) {
    if (!request.failed) return false;
    errors.insert(errors.end(), request.errors.begin(), request.errors.end());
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
    if (onFetched) onFetched(*this);
}

void TJob_GetMsg::useArticle(const std::string& path) {
    // Asking for the path already held must not release it. Otherwise the new hold is taken first,
    // then the old one dropped, so the job holds one article at a time.
    if (path == usedArticle_) return;
    cache_->acquire(path, this);
    if (!usedArticle_.empty()) cache_->release(usedArticle_, this);
    usedArticle_ = path;
}

void TJob_GetMsg::startWork() {
    articleFile.clear();
    extractResult1.clear();
    extractResult2.clear();
    extractedFiles.clear();
    extractedResults.clear();
    extractNotes.clear();
    auto r = std::make_unique<TRequest_GetMsg>();
    r->job = this;
    r->priority = priority();
    r->onDone = [this](TRequest& q) { requestDone(q); };
    r->cacheFolder = home_.cacheFolder();
    r->subject = source.subject;
    r->fileGroup = source.group;
    r->messageId = source.messageId;
    r->groupToSelect = source.groupToSelect;
    r->articleNumber = source.articleNumber;
    r->size = size;
    // Held before the worker looks for it, so that no other job deletes an
    // existing copy in between. (A message-id the worker only learns from
    // the server is held once the request is back.)
    useArticle(articleCacheFileName(r->cacheFolder, source.serverName, source.group, source.articleNumber,
                                    source.messageId));
    RequestPtr p = std::move(r);
    pool_.addRequest(source.serverName, p);  // an unknown server fails the job; p frees the request
    setState(TJobState::Running);
}

void TJob_GetMsg::withdrawWork() {
    extractQueue_.cancelJob(this);
    pool_.cancelJob(this);
}

void TJob_GetMsg::requestDone(TRequest& request) {
    // A reply arriving after the job was withdrawn or ended is ignored.
    if (state() != TJobState::Running) return;
    if (endIfFailed(request)) return;
    auto& r = static_cast<TRequest_GetMsg&>(request);
    articleFile = r.fileName;
    if (articleFile.empty()) {
        finish(TJobState::Finished);  // the server does not have it (any more)
        return;
    }
    // The worker may have written a different file than the one predicted, for instance under a
    // message-id it learnt from the server, so the hold moves to that file.
    useArticle(articleFile);
    auto x = std::make_unique<TExtractRequest>();
    x->job = this;
    x->fileId = source.fileNumber;
    x->fileIndex = 0;
    // Example: partCount 3 and partNumber 5 give 5 slots with the article at index 4; a partNumber
    // of 0 puts it at index 0.
    const int32_t slots = std::max({partCount, source.partNumber, int32_t(1)});
    x->files.assign(static_cast<size_t>(slots), std::string());
    x->files[static_cast<size_t>(std::max(source.partNumber, int32_t(1)) - 1)] = articleFile;
    x->options = extraction;
    x->options.extractIncomplete = singlePart;
    x->options.addIncompleteExt = alwaysFlag;
    x->deleteArticles = false;  // the article stays in the cache for the message window
    x->onProgress = [this](TExtractRequest&, int percent) { extractionProgress(percent); };
    x->onFinished = [this](TExtractRequest& q) { extractionDone(q); };
    extractQueue_.add(std::move(x));
    // Processing is the lastMatching state of this kind, so the job still answers matches() while
    // it is being extracted.
    setState(TJobState::Processing);
}

void TJob_GetMsg::extractionProgress(int percent) {
    // Progress from the extraction queue counts only while the job is still extracting.
    if (state() == TJobState::Processing) setProgress("Extracting...", percent);
}

void TJob_GetMsg::extractionDone(TExtractRequest& r) {
    if (state() != TJobState::Processing) return;
    extractResult1.insert(extractResult1.end(), r.headers.begin(), r.headers.end());
    extractResult2.insert(extractResult2.end(), r.bodyLines.begin(), r.bodyLines.end());
    // takeResults decides success; the file count is set from the extracted files whether or not
    // it succeeded.
    const bool ok = r.takeResults(extractedFiles, extractedResults, extractNotes, errors);
    setFileCount(static_cast<int32_t>(extractedFiles.size()));
    finish(ok ? TJobState::Finished : TJobState::Error);
}

}  // namespace qor
