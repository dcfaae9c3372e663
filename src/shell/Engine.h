#pragma once
// The owner of every long-lived part of the engine: the data folder, the
// settings and lists, the server definitions, the article cache, the
// server pool, the extraction queue, the job queues and the header
// manager. It starts them in a fixed order and stops them again; front ends
// (qor-cli, the desktop program) only adapt its events and call its
// commands. Main thread only.
//
// Start-up: loadFiles() reads options.dat, the lists and servers.dat;
// start() pushes the servers into the pool, loads the finished queue and
// then the job queue, stops every job, pushes the limits into the queued
// jobs, removes the jobs of servers that are gone and only then switches the
// job queue, the pool and the extraction queue on. Shutdown: every job
// stopped and the running ones cancelled, the header databases closed, the
// clean-up run when asked, the queues saved, the extraction queue and the
// pool stopped; the working files of unfinished jobs stay for the next run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Dispatcher.h"
#include "common/FileTools.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "extract/ExtractQueue.h"
#include "headers/MessageHeaderManager.h"
#include "jobs/JobQueue.h"
#include "jobs/JobRegistry.h"
#include "jobs/Job_SearchXPAT.h"
#include "jobs/JobReleaser.h"
#include "servers/ServerDefs.h"
#include "servers/UsenetServer.h"
#include "shell/DataFolderMove.h"

namespace qor {

class TArticleCache;
class TBaseJob;
class TJob_GetGroupList;

struct TEngineOptions {
    // The queues read and write "jobs.dat" and "finished.dat"; without, the
    // jobs of this run live in memory only.
    bool keepQueues = true;
    // "options.dat" and "servers.dat" are written at start when they do not
    // exist yet, so both are there from the first start on. An existing file
    // is never rewritten here.
    bool createMissingFiles = false;
    // Only to look: start() reads the queues and changes nothing (no job is
    // stopped or removed, no file written, not even a ".bad" copy).
    bool readOnly = false;
};

// The figures a status bar shows.
struct TEngineStatus {
    int64_t runningJobs = 0;
    int64_t pendingJobs = 0;   // activated, waiting for their turn
    int64_t activeRequests = 0;
    int64_t pendingRequests = 0;
    int64_t extractRequests = 0;
    double speed = 0;          // bytes per second received and sent, over the last poll
    bool suspended = false;
};

// What a clean-up removed (or, for a dry run, would remove).
struct TCleanUpReport {
    bool allowed = true;  // false: a file of the data folder did not load whole, nothing was touched
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool cache = false;             // the cache is cleaned of what no unfinished download needs
    int64_t cacheFilesRemoved = 0;
    std::vector<std::string> failed;
};

// What start() found.
struct TEngineStartReport {
    bool queuesWhole = true;  // both queue files read whole (a damaged one is kept as ".bad")
    size_t removedJobs = 0;   // jobs of servers no longer defined
    std::vector<std::string> messages;
};

class TEngine {
public:
    TEngine(THomePath home, Dispatcher& dispatcher, TEngineOptions options = {}, Clock& clock = systemClock(),
            Random& random = systemRandom());
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    // --- start-up and shutdown, in this order ---
    // Settings, lists and server definitions. A damaged file is reported in
    // its load result and kept as ".bad"; nothing here rewrites it.
    void loadFiles();
    // The steps that make the loaded state run; queued jobs start only when
    // activate is set (a front end that only looks at the queues leaves it off).
    TEngineStartReport start(bool activate = true);
    // Stops and cancels every job, closes the header databases, runs the
    // clean-up when asked (only when every file of the data folder loaded
    // whole), saves the queues and stops the threads. Safe to call twice.
    void shutdown(bool cleanUp = false);
    bool started() const { return started_; }
    // The clean-up of the data folder (see CleanUp.h), after start() and
    // with every job stopped; with remove false only what it would remove.
    TCleanUpReport cleanUp(bool remove);
    // What went wrong in shutdown (a database that would not close, a
    // clean-up that failed); a queue file that could not be written goes to
    // onQueueFailure.
    const std::vector<std::string>& shutdownErrors() const { return shutdownErrors_; }

    // --- the parts ---
    const THomePath& home() const { return home_; }
    TSettings& settings() { return settings_; }
    const TSettings& settings() const { return settings_; }
    TAttIncludeList& includeList() { return incl_; }
    TAttExcludeList& excludeList() { return excl_; }
    TBlacklist& blacklist() { return blacklist_; }
    TServerDefs& serverDefs() { return defs_; }
    const TServerDefs& serverDefs() const { return defs_; }
    const LoadResult& settingsLoad() const { return settingsLoad_; }
    const LoadResult& serversLoad() const { return serversLoad_; }
    TUsenetServers& pool() { return pool_; }
    TExtractQueue& extractQueue() { return extractQueue_; }
    TJobQueue& jobQueue() { return *queue_; }
    TFinishedJobQueue& finishedQueue() { return *finished_; }
    TMessageHeaderManager& headerManager() { return headerManager_; }
    const TJobRegistry& registry() const { return registry_; }
    TJobReleaser& releaser() { return releaser_; }
    const std::shared_ptr<TArticleCache>& articleCache() const { return cache_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    // What jobs read from a queue file are given.
    TJobContext jobContext();

    // Pushes every server definition into the pool (after an edit too), and
    // the settings the pool and the queued jobs take.
    void applyServerDefs();
    // Changes a definition on its way into the pool (not stored): what a
    // front end sets up for its own run.
    std::function<void(TServerDef&)> adjustServerDef;
    void applySettings();
    // An edited list (the server manager's copy) takes the place of the
    // definitions: pushed into the pool once started, the queued jobs of
    // servers no longer defined removed (as at start: not while servers.dat
    // is known to be read only in part), then servers.dat saved. Answers how
    // many jobs went; throws when the file cannot be written, with the new
    // list in use all the same.
    size_t replaceServerDefs(const TServerDefs& defs);

    // --- the data folder ---
    // Starts moving the data folder to target (see DataFolderMove.h) on a
    // thread of its own: refused (EQorError, nothing copied) while a job
    // runs, a header database is open or another move runs. The queues are
    // saved and the job queue held off; the thread measures and copies;
    // the switch is the main thread's (the queues read again from the new
    // place, their jobs stopped as after a start), and it is refused when
    // something changed in the old folder meanwhile; then the thread removes
    // the old entries. onProgress and onDone come on the main thread; onDone
    // once, unless the engine shuts down first (which cancels the move).
    void moveDataFolder(const std::string& target, std::function<void(const TDataFolderMoveProgress&)> onProgress,
                        std::function<void(const TDataFolderMoveResult&)> onDone);
    // Before the switch the move stops and takes its copy back; after it,
    // this changes nothing.
    void cancelDataFolderMove();
    bool movingDataFolder() const { return move_ != nullptr; }
    // Called on the move's thread with each entry before it is copied (taken
    // when the move starts); may throw EAbort or an error, as a cancel or a
    // failing disk would.
    std::function<void(const std::string& entry)> onDataFolderCopyEntry;

    // --- jobs the engine's parts make ---
    // An XPAT search of the groups on the server, into the database of
    // (server, searchName, subName); not queued yet (the queue refuses a
    // second one of the same server and names).
    std::unique_ptr<TJob_SearchXPAT> newXPATSearch(const std::string& server, const std::string& searchName,
                                                   const std::string& subName, std::vector<std::string> groups,
                                                   const TXPATParams& params);

    // --- global commands ---
    // Job queue and pool off, the pool's workers paused.
    void suspendAll();
    // Job queue and pool on again.
    void resumeAll();
    void toggleSuspend();
    // Job queue off, every running job cancelled; the queue stays off until
    // resumeAll.
    void cancelAllRunningJobs();
    bool suspended() const { return suspended_; }

    // --- the newsgroup catalogue ---
    // Starts a group-list job for the server (LIST into its "Newsgroups.dat").
    // The engine keeps it while it runs, reports it through the job events
    // and frees it after it ended; it is not put in the job queue. EQorError
    // when the server is unknown or its list is being fetched already.
    TJob_GetGroupList& downloadGroupList(const std::string& server);
    // Cancels every running group-list job.
    void cancelGroupListJobs();
    // The group-list job running for the server, or none.
    TJob_GetGroupList* groupListJob(const std::string& server) const;
    // A group's new article count into the server's "Newsgroups.dat", then
    // onGroupCountChanged. Only a list that exists and was read is changed
    // (one group alone is no list of the server); false when nothing was
    // written. Throws EFileError when the file cannot be written. Every
    // group-headers job queued here calls it when it learnt the group's count.
    bool updateGroupCount(const std::string& server, const std::string& group, int64_t count);
    std::function<void(const std::string& server, const std::string& group, int64_t count)> onGroupCountChanged;

    // --- status ---
    // The counters now; speed is measured since the previous call.
    TEngineStatus pollStatus();
    // The counters without a new speed measurement.
    TEngineStatus status() const;

    // --- events (front ends adapt these; the parts' own events are the engine's) ---
    std::function<void(const TEngineStatus&)> onStatusChanged;  // jobs, requests, extractions, suspension
    std::function<void(TBaseJob&)> onJobStatusChanged;
    std::function<void(TBaseJob&)> onJobProgressChanged;
    // A queue file could not be written (which file, why).
    std::function<void(const std::string&, const std::string&)> onQueueFailure;
    std::function<void(const std::string&)> onExtractError;
    // The workers: status text ("retry N of M: reason" among them), a
    // warning, what a worker does, its progress, and a worker that ended
    // (failed, error).
    std::function<void(const std::string&, int, const std::string&)> onWorkerStatus;
    std::function<void(const std::string&, int, const std::string&)> onWorkerWarning;
    std::function<void(const std::string&, int, const std::string&, const std::string&)> onWorkerAction;
    std::function<void(const std::string&, int, const std::string&, int)> onWorkerProgress;
    std::function<void(const std::string&, int, bool, const std::string&)> onWorkerEnded;

private:
    void statusChanged();
    void saveMissingFiles();
    void groupListJobChanged(TBaseJob& job);
    void watchGroupHeaders(TBaseJob& job);
    struct DataFolderMoveRun;
    // Why the data folder cannot move now; empty when it can.
    std::string dataFolderMoveRefusal() const;
    // The queue files as they stand (inode, size, time), to see a change.
    std::string queueFilesStamp() const;
    // On the main thread, between copy and removal: empty when the engine
    // works in the new folder now.
    std::string switchDataFolder(DataFolderMoveRun& run);
    void endDataFolderMove(const TDataFolderMoveResult& result);

    THomePath home_;
    THomePath queueHome_;  // the queues keep their files here; empty: in memory only
    Dispatcher& dispatcher_;
    TEngineOptions options_;
    TSettings settings_;
    TBlacklist blacklist_;
    TAttIncludeList incl_;
    TAttExcludeList excl_;
    TServerDefs defs_;
    LoadResult settingsLoad_, serversLoad_;
    TJobRegistry registry_;
    std::shared_ptr<TArticleCache> cache_;
    TUsenetServers pool_;
    TExtractQueue extractQueue_;
    TJobReleaser releaser_;
    TMessageHeaderManager headerManager_;
    // Destroyed before the releaser, the pool and the extraction queue,
    // which free their jobs.
    std::unique_ptr<TFinishedJobQueue> finished_;
    std::unique_ptr<TJobQueue> queue_;
    std::vector<std::unique_ptr<TJob_GetGroupList>> groupListJobs_;
    std::shared_ptr<DataFolderMoveRun> move_;
    bool started_ = false;
    bool ran_ = false;  // the job queue was switched on
    bool shutDown_ = false;
    bool suspended_ = false;
    bool queuesWhole_ = true;
    std::vector<std::string> shutdownErrors_;
    int64_t extractRequests_ = 0;
    double speed_ = 0;
};

}  // namespace qor
