#pragma once
// The download job: turns a download list into files on disk. It fetches
// every part of every listed file from its own server through the pool,
// never more requests in flight than its connection limit, seeks parts the
// server lacks by message-id on the other servers and by XPAT, and hands
// each file whose parts are all known to the extraction queue. Its progress
// lives in three working files in the jobs folder (the list, the remember
// list, the written files), so a stopped or killed job starts again where
// it left off: finished files are skipped and articles already in the cache
// are not fetched again. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "articles/DownloadList.h"
#include "articles/EmlExtractor.h"
#include "config/HomePath.h"
#include "download/ArrivalSync.h"
#include "download/DownloadOutcomes.h"
#include "download/DownloadWorkingFiles.h"
#include "download/PartSearch.h"
#include "download/PostProcess.h"
#include "download/RememberList.h"
#include "jobs/BaseJob.h"
#include "jobs/Job_GetMsg.h"

namespace qor {

class TArrivalFile;
struct TArticleArrival;
class TArticleCache;
class TExtractQueue;
class TJobRegistry;
class TExtractRequest;
class TMessageHeaderManager;
class TMessageHeaders;
class TRequest;
class TUsenetServers;

// What the job reports for a file (onFileState, the database's state byte).
enum class TDownloadFileState : uint8_t {
    GivenUp = 1,         // parts missing: nothing was extracted
    NoOutput = 2,        // extracted, but the articles held no file
    Extracted = 3,       // extracted with output files
};

class TJob_DownloadArticles : public TBaseJob {
public:
    static constexpr int32_t kStoredKind = 1;
    // Lets the registry read stored download jobs.
    static void registerKind(TJobRegistry& registry);

    TJob_DownloadArticles(THomePath home, TUsenetServers* servers, TMessageHeaderManager* headerManager,
                          TExtractQueue* extractQueue, std::string serverName = {}, std::string description = {},
                          std::string firstSubject = {}, std::string sourceName = {});
    ~TJob_DownloadArticles() override;

    // Set by the creator (and again after loading, by whoever runs the job).
    TUsenetServers* servers;
    TMessageHeaderManager* headerManager;
    TExtractQueue* extractQueue;

    void setServerName(std::string name) { serverName_ = std::move(name); }
    TSourceKind sourceKind = TSourceKind::NewsgroupHeaders;
    // The newsgroup; for an XPAT result "search\sub-name"; for an NZB file its name.
    std::string sourceName;
    bool downloadFromOtherServers = true;
    bool searchWithXPAT = false;
    bool searchWithXPATOtherServers = false;
    TExtractOptions extraction;
    // Articles are decoded as they arrive, straight into their file's working
    // output in the download folder; only those that are not clean yEnc
    // pieces are kept in the cache. Off: every article is kept and decoded
    // from there. Set by whoever runs the job (not stored with it).
    bool decodeOnArrival = true;
    // job, file identifier, state
    std::function<void(TJob_DownloadArticles&, int32_t, TDownloadFileState)> onFileState;

    // After the last file of an NZB download: verify, repair, unpack (see
    // PostProcess.h) on a thread of the job's own, its steps in the progress
    // text. Recovery volumes (".volNN+MM.par2") wait until a repair needs
    // them. Set by whoever runs the job (not stored with it).
    bool postProcess = false;
    bool postProcessRemoveFiles = false;
    std::string par2Program = "par2";
    // For RAR sets: the NZB file's <meta type="password">, stored with the job
    // when it is made (the NZB file may be gone by the time it is needed);
    // empty: the archive's name may hold one.
    void setPassword(std::string password);
    const std::string& password() const { return ppState_.password; }
    // The password of the NZB file the list of NZB files names for the source (reads that file).
    std::string passwordFromNzbList() const;
    // What post-processing came to, once it ended.
    const std::optional<TPostProcessResult>& postProcessResult() const { return ppResult_; }
    // Recovery volumes held back, and those fetched because a repair needed them.
    int32_t volumesHeld() const { return static_cast<int32_t>(heldFiles_.size()); }
    int32_t volumesFetched() const { return volumesFetched_; }

    // The three working files in the jobs folder (their names are in the
    // job's record).
    TDownloadWorkingFiles& workingFiles() { return files_; }
    const TDownloadWorkingFiles& workingFiles() const { return files_; }

    int32_t maxConnections() const { return maxConnections_; }
    // Schedules at once when the limit changed while downloading.
    void setMaxConnections(int32_t value);

    // Writes the job's working files for the list. Refused while the job runs.
    void setup(const TDownloadList& list);

    // The cache files of the parts of every file not done yet, read from
    // the working files: a clean-up keeps them, so the job resumes without
    // fetching them again. Throws when a working file cannot be read.
    std::vector<std::string> articlesStillNeeded() const;

    // Every file written for the job so far, with its state, and an entry
    // without a path for each file of the list that wrote nothing (or an
    // attachment that was passed over), saying why.
    const std::vector<TExtractedFile>& extractedFiles() const { return outcomes_.entries(); }
    TDownloadSummary summary() const;
    const TRememberList& rememberList() const { return remember_; }
    const THomePath& home() const { return files_.home(); }

    // Figures for a progress display: files of the list and finished ones,
    // bytes the unfinished files hold and bytes of their parts resolved in
    // this run.
    int32_t filesTotal() const { return static_cast<int32_t>(remember_.count() - heldFiles_.size()); }
    int32_t filesDone() const { return filesDone_; }
    int64_t bytesToFetch() const { return bytesToFetch_; }
    int64_t bytesFetched() const { return bytesFetched_; }
    int32_t activeRequests() const { return activeRequests_; }
    // Parts this run got from other servers or found by XPAT.
    int32_t partsFoundElsewhere() const { return partsFoundElsewhere_; }

    // The job's description line for a list (Info4).
    static std::string describe(const TDownloadList& list);
    // A job for the list as the main window makes one: its texts, the
    // settings it copies, the download folder (AttDestPath, joined with the
    // source's name for NZB files or with AttDestSubFolder), its working
    // files written. None for an empty list.
    static std::unique_ptr<TJob_DownloadArticles> create(const TDownloadList& list, const TSettings& settings,
                                                         const THomePath& home, TUsenetServers* servers,
                                                         TMessageHeaderManager* headerManager,
                                                         TExtractQueue* extractQueue, const std::string& serverName,
                                                         TSourceKind kind, const std::string& sourceName,
                                                         std::vector<std::string> includeMasks,
                                                         std::vector<std::string> excludeMasks);

    // TBaseJob. matches: kindFlag is the source kind, number the file's
    // identifier, groupName the source's name; the server counts except for
    // NZB files.
    bool matches(const std::string& serverName, int32_t kindFlag, int64_t number,
                 const std::string& groupName) const override;
    void beforeRemove() override;
    std::string serverName() const override { return serverName_; }
    void applySettings(const TSettings& settings) override;
    std::vector<std::string> outputFiles() const override;
    int32_t storedKind() const override { return kStoredKind; }
    void saveToFile(TBufferedWriteFile& out) const override;
    void loadFromFile(TBufferedReadFile& in) override;
    void afterLoad() override;

protected:
    void startWork() override;
    void withdrawWork() override;
    std::string finalProgressText(TJobState state) const override;

private:
    void loadWorkingFiles();
    void saveRemember() { files_.saveRemember(remember_); }
    void saveExtracted() { files_.saveOutcomes(outcomes_); }
    void openDatabase();
    void releaseDatabase();

    void schedule();
    bool startMsgIdSearch();
    bool startXpatSearch();
    bool startNextPart();
    void startMsgIdRequest(const TSearchEntryMSGID& entry, size_t serverIndex);
    void startXpatRequest(const TSearchEntryXPAT& entry, const std::vector<std::string>& groups, size_t serverIndex);
    void partDone(TRequest& request);
    void msgIdDone(TRequest& request);
    void xpatDone(TRequest& request);
    template <class F>
    void guarded(F&& body);
    void logError(int32_t fileIndex, int32_t part, bool timedOut, const std::vector<std::string>& requestErrors);
    void partArrived(TRememberItem& item, int32_t fileIndex, int32_t part, const std::string& path);
    void partMissing(TRememberItem& item, int32_t fileIndex, int32_t part);
    void giveUp(TRememberItem& item, int32_t fileIndex);
    void queueExtraction(TRememberItem& item, int32_t fileIndex);
    void extractionProgress(TExtractRequest& r);
    void extractionDone(TExtractRequest& r);
    void fileState(int32_t fileId, TDownloadFileState state);
    bool postProcessing() const { return postProcess && sourceKind == TSourceKind::Nzb; }
    void holdRecoveryVolumes();
    void startPostProcessThread(bool checkOnly);
    void stopPostProcessThread();
    void remarkIncomplete();
    void postProcessChecked(TPostProcessCheck check, TPostProcessState st);
    void postProcessEnded(TPostProcessResult result, TPostProcessState st);
    void endDownload();
    void recordOutcome(int32_t fileId, std::vector<TExtractedFile> outcome);
    void recordUnwritten(int32_t fileIndex, int32_t fileId, TExtractStatus status, const std::string& why);
    void endIfDone();
    int32_t fileIndexOf(int32_t fileId) const;
    int64_t partBytes(int32_t fileIndex, int32_t part) const;
    std::string displaySubjectOf(int32_t fileIndex) const;
    // Cache paths the part's sources are stored under, as the worker names them.
    std::vector<std::string> cachePaths(int32_t fileIndex, int32_t part) const;
    std::vector<std::string> cachePathsOf(const TDownloadList& list, int32_t fileIndex, int32_t part) const;
    void useArticle(const std::string& path);
    void dropArticle(const std::string& path);
    // The working output a file's pieces are decoded into on arrival.
    std::string arrivalPath(int32_t fileId) const;
    std::shared_ptr<TArrivalFile> arrivalFor(int32_t fileId);
    void pieceArrived(TRememberItem& item, int32_t fileIndex, int32_t part, const TArticleArrival& arrival);
    void piecesSynced(std::vector<TArrivalRecord> records);
    // Takes up the parts an earlier run decoded, where their file is still whole.
    void restoreArrived();
    // Forgets a file's arrived parts and removes its working output.
    void dropArrived(int32_t fileId);
    void stopArrivalSync();
    // Requests the job keeps out at once: its connection limit, or what
    // fills the pipelines of all the server's connections when it may use
    // them all.
    int32_t requestLimit();

    std::string serverName_;
    TDownloadWorkingFiles files_;
    int32_t maxConnections_ = 3;
    TDownloadList list_;
    TRememberList remember_;
    TDownloadOutcomes outcomes_;
    std::unordered_map<int32_t, int32_t> firstIndex_;  // file identifier -> its first position in the list
    TMessageHeaders* database_ = nullptr;
    std::shared_ptr<TArticleCache> cache_;
    std::map<int32_t, std::shared_ptr<TArrivalFile>> arrivals_;  // file identifier -> working output
    std::map<int32_t, TArrivedFile> arrivedFiles_;  // every piece there this run, synced or not
    std::unique_ptr<TArrivalSync> arrivalSync_;

    int32_t currentFile_ = 0;
    int32_t nextPart_ = 1;
    int64_t totalParts_ = 0;
    int64_t visitedParts_ = 0;
    int32_t filesDone_ = 0;
    int32_t activeRequests_ = 0;
    bool hadErrors_ = false;
    bool scheduling_ = false;
    bool scheduleAgain_ = false;
    int64_t bytesToFetch_ = 0;
    int64_t bytesFetched_ = 0;
    int32_t partsFoundElsewhere_ = 0;
    TPartSearch search_;

    struct PostProcessRun;
    enum class PPStage : uint8_t { None, Checking, FetchingVolumes, Finishing, Done };
    PPStage ppStage_ = PPStage::None;
    std::shared_ptr<PostProcessRun> ppRun_;
    std::thread ppThread_;
    std::map<int32_t, std::string> heldFiles_;  // file identifier -> recovery volume name
    int32_t volumesFetched_ = 0;
    bool hasPar2_ = false;  // the list holds a par2 file
    TPostProcessState ppState_;  // as in its working file; the thread works on a copy while it runs
    TPostProcessCheck ppCheck_;
    std::vector<std::string> ppIncomplete_;
    std::optional<TPostProcessResult> ppResult_;
};

}  // namespace qor
