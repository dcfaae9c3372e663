#pragma once
// Fetching one article for the user: the whole article is stored in the
// cache and decoded by the extraction queue, so that its text and
// attachments can be shown. Not kept in the queue files.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articles/EmlExtractor.h"
#include "jobs/BaseJob.h"

namespace qor {

class TArticleCache;
class TExtractQueue;
class TExtractRequest;
class THomePath;
class TRequest;
class TUsenetServers;

// Where the header list of the chosen article came from.
enum class TSourceKind : uint8_t { NewsgroupHeaders = 0, XpatResult = 1, Nzb = 2 };

// What both fetch jobs know of the part they fetch.
struct TMsgSource {
    std::string serverName;
    TSourceKind sourceKind = TSourceKind::NewsgroupHeaders;
    std::string group;          // the newsgroup (or NZB name) of the header list
    int32_t fileNumber = 0;     // the file's identifier in that list
    std::string subject;        // stored form, with the unit separator
    int32_t partNumber = 1;     // 1-based
    std::string messageId;      // without brackets
    std::string groupToSelect;  // before fetching by number; may be empty
    int64_t articleNumber = 0;  // on the server; 0 when unknown

    // The test of IsSameAs as a key: the same server (letter case ignored),
    // source, list, file and part, and the same message-id (when the number
    // is unknown) or the same number in the same group.
    std::string workKey(const char* kind) const;
    // The main window's "already there" question (Matches).
    bool matches(const std::string& serverName, int32_t kindFlag, int64_t number, const std::string& groupName) const;
};

// The part of a fetch job both kinds share: the part it fetches, the
// questions of the queue about it, and the handling of a failed request.
class TMsgFetchJob : public TBaseJob {
public:
    TMsgSource source;

    std::string serverName() const override { return source.serverName; }
    std::string workKey() const override { return source.workKey(keyKind_); }
    // Only while the job has not gone past lastMatching.
    bool matches(const std::string& serverName, int32_t kindFlag, int64_t number,
                 const std::string& groupName) const override;

protected:
    TMsgFetchJob(TJobKind kind, const char* keyKind, TJobState lastMatching, std::string info1, std::string info2,
                 std::string info3, std::string info4);
    // A failed request's error lines become the job's and it ends in state
    // 5; answers whether that happened.
    bool endIfFailed(const TRequest& request);

private:
    const char* keyKind_;
    TJobState lastMatching_;
};

class TJob_GetMsg : public TMsgFetchJob {
public:
    TJob_GetMsg(TUsenetServers& pool, const THomePath& home, TExtractQueue& extractQueue, std::string info1 = {},
                std::string info2 = {}, std::string info3 = {}, std::string info4 = {});
    ~TJob_GetMsg() override;

    int32_t partCount = 1;
    int64_t size = 0;  // the part's size in bytes, 0 when unknown
    // Folder and attachment filters; the incomplete-file choices come from
    // the job's own flags.
    TExtractOptions extraction;
    bool singlePart = true;  // the file has one part: whatever it holds is written
    bool alwaysFlag = true;  // incomplete results are marked ".incomplete"

    // Results: the article file (empty when the server does not have the
    // article) and what the extraction made of it.
    std::string articleFile;
    std::vector<std::string> extractResult1;  // header lines
    std::vector<std::string> extractResult2;  // message text
    std::vector<std::string> extractedFiles;
    std::vector<TExtractedFile> extractedResults;  // the written files with their status
    std::vector<std::string> extractNotes;         // attachments passed over and why

    // Fired when the job ends (Canceled, Error or Finished).
    std::function<void(TJob_GetMsg&)> onFetched;

protected:
    void finished() override;
    void startWork() override;
    void withdrawWork() override;

private:
    void requestDone(TRequest& request);
    void extractionProgress(int percent);
    void extractionDone(TExtractRequest& r);
    void useArticle(const std::string& path);

    TUsenetServers& pool_;
    const THomePath& home_;
    TExtractQueue& extractQueue_;
    std::shared_ptr<TArticleCache> cache_;
    std::string usedArticle_;  // the article file this job holds in the cache
};

}  // namespace qor
