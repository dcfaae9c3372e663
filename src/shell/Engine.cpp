/*
 * Wires the server pool, extraction queue, releaser, both job queues, header manager and article
 * cache together, and forwards their events to the engine's optional callbacks together with a
 * fresh status. The expected order is loadFiles, then start, then shutdown (also run by the
 * destructor). A data-folder move copies on its own thread, switches the folder in a synchronous
 * main-thread call, and ends in a posted main-thread call. The clean-up runs at shutdown after
 * jobs stopped and databases closed. Group-list jobs live beside the queues and are handed to the
 * releaser when they end.
 */
#include "shell/Engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "cache/ArticleCache.h"
#include "catalogue/Job_GetGroupList.h"
#include "common/Errors.h"
#include "common/StrTools.h"
#include "jobs/BaseJob.h"
#include "jobs/Job_GetGroupHeaders.h"
#include "shell/CleanUp.h"
#include "shell/DataFolderMove.h"
#include "shell/JobKinds.h"

namespace qor {

// What the move's thread and the main thread share. The thread never
// touches the engine: the switch and the end run as main-thread calls, and
// not at all once the engine let go of the move (abandoned).
struct TEngine::DataFolderMoveRun {
    std::string old, target;
    std::function<void(const TDataFolderMoveProgress&)> onProgress;
    std::function<void(const TDataFolderMoveResult&)> onDone;
    // Taken from the engine's hook when the move begins, so the thread can call it without
    // touching the engine.
    std::function<void(const std::string&)> onCopyEntry;
    // Set by cancelDataFolderMove or shutdown; also given to callSync so a thread waiting for the
    // main thread is released.
    CancelSignal cancel;
    std::string stamp;       // the queue files when the copy began
    // Restored in endDataFolderMove, since the queue is deactivated for the whole copy.
    bool queueWasActive = false;
    bool abandoned = false;  // main thread only
    std::mutex mutex;        // guards progress and progressPosted
    TDataFolderMoveProgress progress;
    // True while one progress call waits in the dispatcher, so at most one is ever queued.
    bool progressPosted = false;
    std::thread thread;
};

TEngine::TEngine(THomePath home, Dispatcher& dispatcher, TEngineOptions options, Clock& clock, Random& random)
    : home_(std::move(home)),
      queueHome_(options.keepQueues ? home_ : THomePath()),
      dispatcher_(dispatcher),
      options_(options),
      cache_(std::make_shared<TArticleCache>()),
      pool_(dispatcher, clock, random),
      extractQueue_(dispatcher, clock, cache_),
      releaser_(dispatcher),
      headerManager_(&home_) {
    pool_.setArticleCache(cache_);
    registerStoredJobKinds(registry_);
    releaser_.addPool(pool_);
    releaser_.addExtractQueue(extractQueue_);
    // The queues are made after the releaser knows the pool and the extraction queue, since they
    // hand their jobs to it.
    finished_ = std::make_unique<TFinishedJobQueue>(queueHome_, releaser_, registry_);
    queue_ = std::make_unique<TJobQueue>(queueHome_, settings_, releaser_, registry_);

    // A job the queue finishes is moved, with its ownership, into the finished queue.
    queue_->onAddToFinished = [this](TJobQueue&, std::unique_ptr<TBaseJob> job) { finished_->addJob(std::move(job)); };
    queue_->onJobStatusChanged = [this](TJobQueue&, TBaseJob& job, size_t) {
        statusChanged();
        if (onJobStatusChanged) onJobStatusChanged(job);
    };
    queue_->onJobProgressChanged = [this](TJobQueue&, TBaseJob& job, size_t) {
        if (onJobProgressChanged) onJobProgressChanged(job);
    };
    queue_->onJobInserted = [this](TSimpleJobQueue&, TBaseJob& job, size_t) {
        // Each inserted job is checked for a header download whose group counts should reach the
        // newsgroup list.
        watchGroupHeaders(job);
        statusChanged();
    };
    queue_->onJobRemoved = [this](TSimpleJobQueue&, TBaseJob&, size_t) { statusChanged(); };
    // One handler for both queues, reporting the file name of the queue that failed.
    auto failure = [this](TSimpleJobQueue& q, const std::string& message) {
        if (onQueueFailure) onQueueFailure(q.fileName(), message);
    };
    queue_->onFailure = failure;
    finished_->onFailure = failure;

    pool_.onRequestCountChanged = [this] { statusChanged(); };
    pool_.onThreadConnectInfo = [this](const std::string& s, int w, const std::string& text) {
        if (onWorkerStatus) onWorkerStatus(s, w, text);
    };
    pool_.onThreadWarning = [this](const std::string& s, int w, const std::string& text) {
        if (onWorkerWarning) onWorkerWarning(s, w, text);
    };
    pool_.onThreadTrafficInfo = [this](const std::string& s, int w, const std::string& a, const std::string& b) {
        if (onWorkerAction) onWorkerAction(s, w, a, b);
    };
    pool_.onThreadTrafficProgress = [this](const std::string& s, int w, const std::string& text, int percent) {
        if (onWorkerProgress) onWorkerProgress(s, w, text, percent);
    };
    pool_.onThreadRemoved = [this](const std::string& s, int w, bool failed, const std::string& error) {
        if (onWorkerEnded) onWorkerEnded(s, w, failed, error);
    };
    extractQueue_.onRequestCountChanged = [this](TExtractQueue&, int n) {
        // Kept here because status() reads the count instead of asking the extraction queue.
        extractRequests_ = n;
        statusChanged();
    };
    extractQueue_.onError = [this](TExtractQueue&, const std::string& error) {
        if (onExtractError) onExtractError(error);
    };
}

TEngine::~TEngine() {
    try {
        // Errors are swallowed; shutdown returns at once when it already ran.
        shutdown();
    } catch (...) {
    }
}

void TEngine::loadFiles() {
    // Load results are kept: a Missing file may be written with defaults later, an Unreadable one
    // blocks clean-up and orphan removal.
    settingsLoad_ = settings_.loadFromHome(home_);
    blacklist_.loadFromFile(home_.blacklistFile());
    incl_.loadFromFile(home_.attInclFile());
    excl_.loadFromFile(home_.attExclFile());
    serversLoad_ = defs_.loadFromFile(home_.serversFile());
    applySettings();
}

void TEngine::saveMissingFiles() {
    if (home_.path().empty()) return;
    home_.ensureDataFolder();
    // Only a file that was missing at load and is still missing is written, so an unreadable file
    // is never replaced by defaults.
    if (settingsLoad_.status == LoadStatus::Missing && !fileExists(home_.optionsFile()))
        settings_.saveToFile(home_.optionsFile());
    if (serversLoad_.status == LoadStatus::Missing && !fileExists(home_.serversFile()))
        defs_.saveToFile(home_.serversFile());
}

TJobContext TEngine::jobContext() {
    TJobContext context;
    context.home = &home_;
    context.settings = &settings_;
    context.servers = &pool_;
    context.extractQueue = &extractQueue_;
    context.headerManager = &headerManager_;
    return context;
}

void TEngine::applyServerDefs() {
    for (size_t i = 0; i < defs_.count(); ++i) {
        TServerDef d = defs_.item(i);
        // The hook changes a copy handed to the pool; defs_ keeps the stored values.
        if (adjustServerDef) adjustServerDef(d);
        pool_.applyDef(pool_.addServer(d.name), d);
    }
}

size_t TEngine::replaceServerDefs(const TServerDefs& defs) {
    // Skipped when handed the engine's own list.
    if (&defs != &defs_) defs_.assign(defs);
    size_t removed = 0;
    // The pool and the jobs follow only a started, writable engine; the list is still saved before
    // start.
    if (started_ && !options_.readOnly) {
        applyServerDefs();
        if (serversLoad_.status != LoadStatus::Unreadable) removed = queue_->removeJobsOfMissingServers(defs_);
    }
    if (!options_.readOnly && !home_.path().empty()) {
        home_.ensureDataFolder();
        defs_.saveToFile(home_.serversFile());
    }
    return removed;
}

void TEngine::applySettings() {
    // MB clamped to 1..4096, then shifted to bytes: 0 gives 1048576, 10 gives 10485760.
    pool_.setMaxArticleBytes(int64_t{std::clamp(settings_.maxArticleMB, 1, 4096)} << 20);
    if (queue_) queue_->applySettings();
}

TEngineStartReport TEngine::start(bool activate) {
    if (started_) throw EQorError("The engine is started already");
    started_ = true;
    TEngineStartReport report;
    if (options_.readOnly) {
        // Read-only: queues load with false as second argument, and no server is applied and
        // nothing is activated.
        for (TSimpleJobQueue* q : {static_cast<TSimpleJobQueue*>(finished_.get()), static_cast<TSimpleJobQueue*>(queue_.get())}) {
            const TJobFileReport r = q->load(jobContext(), false);
            report.messages.insert(report.messages.end(), r.messages.begin(), r.messages.end());
            // One incomplete queue file makes queuesWhole_ false, which later forbids clean-up.
            report.queuesWhole = report.queuesWhole && r.complete();
        }
        queuesWhole_ = report.queuesWhole;
        return report;
    }
    if (options_.createMissingFiles) saveMissingFiles();
    applyServerDefs();
    const TJobContext context = jobContext();
    // The finished queue loads before the active one.
    for (TSimpleJobQueue* q : {static_cast<TSimpleJobQueue*>(finished_.get()), static_cast<TSimpleJobQueue*>(queue_.get())}) {
        const TJobFileReport r = q->load(context);
        report.messages.insert(report.messages.end(), r.messages.begin(), r.messages.end());
        report.queuesWhole = report.queuesWhole && r.complete();
    }
    queuesWhole_ = report.queuesWhole;
    // Nothing runs by itself after a restart: the user activates jobs again.
    queue_->stopAll();
    queue_->applySettings();
    // Without the definitions (a damaged servers.dat) every job would look
    // orphaned: none is removed then.
    if (serversLoad_.status != LoadStatus::Unreadable) report.removedJobs = queue_->removeJobsOfMissingServers(defs_);
    if (activate) {
        // ran_ makes shutdown stop the queue and cancel running jobs.
        ran_ = true;
        queue_->setActive(true);
        pool_.setActive(true);
        extractQueue_.setActive(true);
    }
    statusChanged();
    return report;
}

void TEngine::shutdown(bool cleanUp) {
    if (shutDown_) return;
    shutDown_ = true;
    // Runs before anything else is torn down; the move thread must end first.
    if (std::shared_ptr<DataFolderMoveRun> run = std::move(move_)) {
        // Before the switch the copy is taken back; after it, the old
        // entries are removed to the end.
        run->abandoned = true;
        // Cancel is set before the join so a thread waiting in callSync for this (main) thread is
        // released instead of blocking it.
        run->cancel.set();
        if (run->thread.joinable()) run->thread.join();
    }
    // Group-list jobs are only cancelled here; they leave the list as they end.
    cancelGroupListJobs();
    if (ran_) {
        // Jobs that were running come back cancelled, activated ones
        // deactivated; each keeps its working files for the next run. A
        // queue that never ran keeps its jobs as they were put in.
        queue_->stopAll();
        queue_->setActive(false);
        queue_->cancelAllRunning();
    }
    // Stopped jobs hold no database; the rest (a view's) closes now.
    for (const std::string& e : headerManager_.closeAll()) shutdownErrors_.push_back(e);
    // Only after every database closed, and only for a started, writable engine, as the clean-up
    // requires.
    if (cleanUp && started_ && !options_.readOnly) {
        const TCleanUpReport r = this->cleanUp(true);
        for (const std::string& f : r.failed) shutdownErrors_.push_back("Cannot delete " + f);
    }
    // The queues are saved and hand their jobs to the releaser, which frees
    // each once the extraction queue and the pool gave back its work.
    queue_.reset();
    finished_.reset();
    extractQueue_.shutdown();
    pool_.shutdown();
    // On the main thread with a ManualDispatcher, the calls posted so far, releases included, run
    // before shutdown returns.
    if (dispatcher_.isMainThread())
        if (auto* manual = dynamic_cast<ManualDispatcher*>(&dispatcher_)) manual->runPending();
}

std::string TEngine::dataFolderMoveRefusal() const {
    if (options_.readOnly || shutDown_ || home_.path().empty()) return "The Qor folder cannot be moved now";
    // A running queue job or group-list download blocks the move, as does an open header database.
    if ((queue_ && queue_->anyRunning()) || !groupListJobs_.empty())
        return "Jobs are still running; the Qor folder stays where it is";
    if (headerManager_.openCount() > 0) return "Header databases are still open; the Qor folder stays where it is";
    return {};
}

// Each queue file gives "inode,size,seconds.nanoseconds;" or "-;" when missing; any rewrite,
// resize or touch changes the text.
std::string TEngine::queueFilesStamp() const {
    std::string stamp;
    for (const TSimpleJobQueue* q : {static_cast<const TSimpleJobQueue*>(queue_.get()),
                                     static_cast<const TSimpleJobQueue*>(finished_.get())}) {
        if (!q) continue;
        struct stat st {};
        if (::lstat(q->fileName().c_str(), &st) != 0) {
            stamp += "-;";
            continue;
        }
        stamp += std::to_string(st.st_ino) + "," + std::to_string(st.st_size) + "," +
                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return stamp;
}

void TEngine::moveDataFolder(const std::string& target,
                             std::function<void(const TDataFolderMoveProgress&)> onProgress,
                             std::function<void(const TDataFolderMoveResult&)> onDone) {
    // One move at a time; refusals and path problems throw before anything is made.
    if (move_) throw EQorError("The Qor folder is being moved already");
    if (const std::string refusal = dataFolderMoveRefusal(); !refusal.empty()) throw EQorError(refusal);
    if (const std::string problem = dataFolderMoveProblem(home_.path(), target); !problem.empty())
        throw EQorError(problem);
    // The copy must hold the queues as they are now, and they must stay so.
    if (queue_) queue_->flush();
    if (finished_) finished_->flush();
    auto run = std::make_shared<DataFolderMoveRun>();
    run->old = home_.path();
    run->target = target;
    run->onProgress = std::move(onProgress);
    run->onDone = std::move(onDone);
    run->onCopyEntry = onDataFolderCopyEntry;
    run->stamp = queueFilesStamp();
    if (queue_) {
        run->queueWasActive = queue_->active();
        // No job may start while copying; the earlier state returns in endDataFolderMove.
        queue_->setActive(false);
    }
    move_ = run;

    Dispatcher& dispatcher = dispatcher_;
    // The newest figures wait for the main thread in one queued call.
    auto report = [run, &dispatcher](const std::function<void(TDataFolderMoveProgress&)>& change) {
        std::lock_guard lock(run->mutex);
        change(run->progress);
        if (run->progressPosted) return;
        run->progressPosted = true;
        dispatcher.post([run] {
            TDataFolderMoveProgress now;
            {
                std::lock_guard lock(run->mutex);
                now = run->progress;
                run->progressPosted = false;
            }
            if (!run->abandoned && run->onProgress) run->onProgress(now);
        });
    };
    // The thread captures this only for main-thread calls: the switch through callSync and the
    // final post, which checks abandoned.
    run->thread = std::thread([this, run, report, &dispatcher] {
        TDataFolderMoveResult result;
        TDataFolderCopy copy(run->old, run->target);
        bool switched = false;
        // Throws EAbort once cancel is set; used by the walk and both copy hooks.
        const auto check = [&run] {
            if (run->cancel.isSet()) throw EAbort();
        };
        try {
            const TDataFolderSize size = measureDataFolder(run->old, check);
            report([&](TDataFolderMoveProgress& p) { p.bytesTotal = size.bytes; });
            copy.run(
                [&](const std::string& entry) {
                    check();
                    if (run->onCopyEntry) run->onCopyEntry(entry);
                    report([&](TDataFolderMoveProgress& p) { p.entry = entry; });
                },
                [&](int64_t bytes) {
                    check();
                    if (bytes > 0) report([&](TDataFolderMoveProgress& p) { p.bytesDone += bytes; });
                });
            std::string problem;
            // A cancel while the main thread is busy releases the wait.
            if (!dispatcher.callSync([&] { problem = switchDataFolder(*run); }, &run->cancel)) throw EAbort();
            // A refusal after a cancel, such as "cancelled" from switchDataFolder, is reported as
            // a cancel, not an error.
            if (run->cancel.isSet() && !problem.empty()) throw EAbort();
            if (!problem.empty()) throw EQorError(problem);
            switched = true;
        } catch (const EAbort&) {
            result.cancelled = true;
        } catch (const std::exception& e) {
            result.error = e.what();
        }
        // Once switched the old entries go and the copy stays; otherwise the copy is taken back in
        // this thread.
        if (switched) {
            result.moved = true;
            result.leftOver = removeDataFolderEntries(run->old);
        } else {
            copy.takeBack();
        }
        dispatcher.post([this, run, result] {
            if (!run->abandoned) endDataFolderMove(result);
        });
    });
}

// Runs on the main thread. Jobs may have started or the queues changed since the copy began, so
// the refusal and the stamp are checked again first.
std::string TEngine::switchDataFolder(DataFolderMoveRun& run) {
    if (run.cancel.isSet() || run.abandoned) return "cancelled";
    if (const std::string refusal = dataFolderMoveRefusal(); !refusal.empty()) return refusal;
    if ((queue_ && queue_->unsaved()) || (finished_ && finished_->unsaved()) || queueFilesStamp() != run.stamp)
        return "The jobs changed while the Qor folder was copied; it stays where it is";
    // From here the new folder is in use; queue files are repointed only when the queues live in
    // the data folder.
    home_.setPath(run.target);
    if (options_.keepQueues) queueHome_.setPath(run.target);
    if (started_ && queue_) {
        // A job keeps paths into the folder it was made for: the jobs are
        // made again from their files in the new place.
        const TJobContext context = jobContext();
        finished_->reload(context);
        queue_->reload(context);
        // Reloaded jobs are stopped as in start, so none runs on by itself.
        queue_->stopAll();
        queue_->applySettings();
        statusChanged();
    }
    TDataFolderMoveProgress now;
    {
        std::lock_guard lock(run.mutex);
        run.progress.switched = true;
        now = run.progress;
    }
    // Called directly since this already runs on the main thread.
    if (run.onProgress) run.onProgress(now);
    return {};
}

void TEngine::cancelDataFolderMove() {
    // Only sets the flag; the outcome arrives through onDone.
    if (move_) move_->cancel.set();
}

void TEngine::endDataFolderMove(const TDataFolderMoveResult& result) {
    // move_ is cleared first, so onDone may start another move.
    std::shared_ptr<DataFolderMoveRun> run = std::move(move_);
    if (!run) return;
    if (run->thread.joinable()) run->thread.join();
    if (queue_ && run->queueWasActive) queue_->setActive(true);
    // Cleared so a progress call still queued does nothing after onDone.
    run->onProgress = nullptr;
    if (run->onDone) run->onDone(result);
}

TCleanUpReport TEngine::cleanUp(bool remove) {
    TCleanUpReport report;
    // Before start there is nothing to compare with, so the report stays empty.
    if (!started_ || !queue_) return report;
    TCleanUp c(home_, *queue_, *finished_, defs_, *cache_);
    // Only what the program knows it owns: with a file of the data folder
    // unread, a folder could look orphaned that is not.
    c.allowed = queuesWhole_ && settingsLoad_.status != LoadStatus::Unreadable &&
                serversLoad_.status != LoadStatus::Unreadable;
    c.downloadFolder = settings_.attDestPath;
    report.allowed = c.allowed;
    try {
        // Nothing to delete ends with a report holding only allowed.
        if (!c.collect()) return report;
        report.files = c.filesToDelete();
        report.folders = c.foldersToDelete();
        report.cache = c.cleansCache();
        if (remove) {
            report.failed = c.remove();
            report.cacheFilesRemoved = c.cacheFilesRemoved();
        }
    } catch (const std::exception& e) {
        // Any error becomes one failed entry instead of throwing.
        report.failed.push_back(e.what());
    }
    return report;
}

// The extraction queue keeps running; only downloading is held.
void TEngine::suspendAll() {
    queue_->setActive(false);
    pool_.setActive(false);
    pool_.setSuspended(true);
    suspended_ = true;
    statusChanged();
}

void TEngine::resumeAll() {
    // ran_ set, so shutdown will stop what this activates.
    ran_ = true;
    queue_->setActive(true);
    pool_.setActive(true);
    pool_.setSuspended(false);
    extractQueue_.setActive(true);
    suspended_ = false;
    statusChanged();
}

void TEngine::toggleSuspend() {
    if (suspended_)
        resumeAll();
    else
        suspendAll();
}

void TEngine::cancelAllRunningJobs() {
    queue_->setActive(false);
    // The pool stays active while the queue is stopped; suspended_ makes toggleSuspend resume
    // next.
    pool_.setActive(true);
    queue_->cancelAllRunning();
    suspended_ = true;
    statusChanged();
}

TJob_GetGroupList& TEngine::downloadGroupList(const std::string& server) {
    const TServerDef* def = defs_.find(server);
    if (!def) throw EQorError("Server " + server + " does not exist");
    // Looked up by the stored name, compared without letter case, so one server gets one list
    // download at a time.
    if (groupListJob(def->name)) throw EQorError("The newsgroup list of " + def->name + " is being downloaded already");
    auto job = std::make_unique<TJob_GetGroupList>(pool_, home_, def->name);
    TJob_GetGroupList& j = *job;
    j.onStatusChanged = [this](TBaseJob& b) { groupListJobChanged(b); };
    j.onProgressChanged = [this](TBaseJob& b) {
        if (onJobProgressChanged) onJobProgressChanged(b);
    };
    // The engine owns the job; the reference is valid until the job ends and is released.
    groupListJobs_.push_back(std::move(job));
    j.activate();
    j.start();
    return j;
}

void TEngine::cancelGroupListJobs() {
    // A job that ends leaves the list.
    std::vector<TJob_GetGroupList*> jobs;
    // Pointers are copied first because a cancel can end a job, and groupListJobChanged then
    // erases it from groupListJobs_.
    for (const auto& j : groupListJobs_) jobs.push_back(j.get());
    for (TJob_GetGroupList* j : jobs) j->cancel();
}

TJob_GetGroupList* TEngine::groupListJob(const std::string& server) const {
    for (const auto& j : groupListJobs_)
        if (iequals(j->serverName(), server)) return j.get();
    return nullptr;
}

void TEngine::groupListJobChanged(TBaseJob& job) {
    if (onJobStatusChanged) onJobStatusChanged(job);
    if (!isEndState(job.state())) return;
    const auto it = std::find_if(groupListJobs_.begin(), groupListJobs_.end(),
                                 [&](const std::unique_ptr<TJob_GetGroupList>& j) { return j.get() == &job; });
    if (it == groupListJobs_.end()) return;
    // Wrapped in a shared_ptr because the posted function must be copyable and a unique_ptr is
    // not.
    auto ended = std::make_shared<std::unique_ptr<TBaseJob>>(std::move(*it));
    groupListJobs_.erase(it);
    // We are inside the job's own status event, which the releaser would
    // disconnect: it takes the job on the next turn, and frees it once the
    // pool handed back its request.
    dispatcher_.post([this, ended] { releaser_.release(std::move(*ended)); });
}

void TEngine::watchGroupHeaders(TBaseJob& job) {
    auto* headers = dynamic_cast<TJob_GetGroupHeaders*>(&job);
    if (!headers) return;
    // The handler already set is kept and called first, so both run.
    auto before = std::move(headers->onGroupInfo);
    headers->onGroupInfo = [this, before](TJob_GetGroupHeaders& j, int64_t count) {
        if (before) before(j, count);
        try {
            updateGroupCount(j.serverName(), j.groupName(), count);
        } catch (const std::exception& e) {
            // An error saving the count lands in the job's messages instead of stopping the job.
            j.messages.push_back(e.what());
        }
    };
}

bool TEngine::updateGroupCount(const std::string& server, const std::string& group, int64_t count) {
    // Read-modify-write of the server's newsgroup list; false when read-only, with no data folder,
    // for an unacceptable name, or when the list cannot load.
    if (options_.readOnly || home_.path().empty() || !isAcceptableGroupName(group)) return false;
    const std::string file = home_.newsgroupListFile(server);
    TNewsgroupList list;
    if (!list.loadFromFile(file).result.ok()) return false;
    list.setCount(group, count);
    list.saveToFile(file);
    // Reports the count as stored, read back with countOf.
    if (onGroupCountChanged) onGroupCountChanged(server, group, list.countOf(group));
    return true;
}

TEngineStatus TEngine::status() const {
    TEngineStatus s;
    // Job counts stay zero once the queue is gone.
    if (queue_) {
        size_t running = 0, waiting = 0;
        queue_->countJobs(running, waiting);
        s.runningJobs = static_cast<int64_t>(running);
        s.pendingJobs = static_cast<int64_t>(waiting);
    }
    s.activeRequests = pool_.busyCount();
    s.pendingRequests = static_cast<int64_t>(pool_.waitingCount());
    s.extractRequests = extractRequests_;
    s.speed = speed_;
    s.suspended = suspended_;
    return s;
}

TEngineStatus TEngine::pollStatus() {
    const TTrafficFigures t = pool_.pollTraffic();
    // Speed is receive plus send rate; only this call refreshes it, so status() gives the last
    // polled value.
    speed_ = t.receiveRate + t.sendRate;
    return status();
}

void TEngine::statusChanged() {
    if (onStatusChanged) onStatusChanged(status());
}

std::unique_ptr<TJob_SearchXPAT> TEngine::newXPATSearch(const std::string& server, const std::string& searchName,
                                                        const std::string& subName, std::vector<std::string> groups,
                                                        const TXPATParams& params) {
    // The caller owns the job; settings are applied once, at creation.
    auto job = std::make_unique<TJob_SearchXPAT>(pool_, headerManager_, server, searchName, subName,
                                                 std::move(groups), params);
    job->applySettings(settings_);
    return job;
}

}  // namespace qor
