/*
 * Manages the job queues. TSimpleJobQueue keeps an ordered list of owned jobs and hands removed
 * ones to the releaser. It writes the stored-kind jobs to its file either at once or through a
 * posted write-behind save; batches and the loading flag hold saves back. TJobQueue, the current
 * queue, adds per-job counters kept by track, refusal of work-key twins, priority-ordered
 * insertion and a scheduler that starts activated jobs within the running limits. A job's status
 * notification drives tracking, saving, rescheduling and handing ended jobs to onAddToFinished.
 * TFinishedJobQueue appends those jobs and drops the ones its auto-remove rule covers.
 */
#include "jobs/JobQueue.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "common/Dispatcher.h"
#include "common/Errors.h"
#include "common/FileExtTools.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReleaser.h"
#include "servers/ServerDefs.h"

namespace qor {

// ---------------------------------------------------------------- TSimpleJobQueue

TSimpleJobQueue::TSimpleJobQueue(const THomePath& home, TJobReleaser& releaser, const TJobRegistry& registry)
    : home_(home), releaser_(releaser), registry_(&registry), self_(std::make_shared<TSimpleJobQueue*>(this)) {}

// Frees the jobs without saving; the subclass destructors call closeDown, which saves first.
TSimpleJobQueue::~TSimpleJobQueue() { releaseAll(); }

// A failed save is reported rather than thrown, so the jobs are still released.
void TSimpleJobQueue::closeDown() {
    try {
        flush();
    } catch (const std::exception& e) {
        reportFailure(e.what());
    }
    releaseAll();
}

// Takes from the end; running jobs have their work withdrawn by the releaser before it gets them.
void TSimpleJobQueue::releaseAll() {
    while (!jobs_.empty()) {
        std::unique_ptr<TBaseJob> job = jobs_.take(jobs_.size() - 1);
        if (job->isRunning()) releaser_.withdraw(*job);
        releaser_.release(std::move(job));
    }
}

void TSimpleJobQueue::insert(size_t index, std::unique_ptr<TBaseJob> job) {
    if (!job) return;
    TBaseJob& j = *job;
    // Clamped so that onJobInserted receives the real index.
    index = std::min(index, count());
    jobs_.insert(index, std::move(job));
    // jobEntered needs the job already listed, because its bookkeeping lives in the list node.
    jobEntered(j);
    if (onJobInserted) onJobInserted(*this, j, index);
    if (j.storedKind() != 0) changed();
}

// Refuses a running job and returns false. Any other job gets beforeRemove first, and true comes
// back even for a job that is not kept in the file.
bool TSimpleJobQueue::remove(size_t index) {
    TBaseJob& j = item(index);
    if (j.isRunning()) return false;
    j.beforeRemove();
    if (dispose(index)) changed();
    return true;
}

bool TSimpleJobQueue::dispose(size_t index) {
    TBaseJob& j = item(index);
    const bool stored = j.storedKind() != 0;
    // jobLeaving runs while the job is still listed, for the same reason as jobEntered. The result
    // tells the caller whether the file must be rewritten.
    jobLeaving(j);
    std::unique_ptr<TBaseJob> job = jobs_.take(index);
    if (onJobRemoved) onJobRemoved(*this, *job, index);
    release(std::move(job));
    return stored;
}

void TSimpleJobQueue::release(std::unique_ptr<TBaseJob> job) { releaser_.release(std::move(job)); }

void TSimpleJobQueue::move(size_t oldIndex, size_t newIndex) {
    if (oldIndex == newIndex || oldIndex >= count() || newIndex >= count()) return;
    TBaseJob& j = item(oldIndex);
    // Moves only among jobs of equal priority, so the order that insertJob relies on is kept.
    if (j.priority() != item(newIndex).priority()) return;
    jobs_.move(oldIndex, newIndex);
    if (onJobMoved) onJobMoved(*this, j, oldIndex, newIndex);
    if (j.storedKind() != 0) changed();
}

// Refused while any job runs. Pending changes are flushed, then the jobs are dropped without
// beforeRemove and without a save, so the file is read back exactly as it was flushed.
TJobFileReport TSimpleJobQueue::reload(const TJobContext& context) {
    for (size_t i = 0; i < count(); ++i)
        if (item(i).isRunning()) throw EQorError("A job is still running");
    flush();
    while (!jobs_.empty()) {
        const size_t i = count() - 1;
        jobLeaving(item(i));
        std::unique_ptr<TBaseJob> job = jobs_.take(i);
        if (onJobRemoved) onJobRemoved(*this, *job, i);
        release(std::move(job));
    }
    dirty_ = false;
    return load(context);
}

std::unique_ptr<TBaseJob> TSimpleJobQueue::extract(size_t index) {
    TBaseJob& j = item(index);
    const bool stored = j.storedKind() != 0;
    jobLeaving(j);
    std::unique_ptr<TBaseJob> job = jobs_.take(index);
    // Cleared so the job no longer reaches this queue from its new owner.
    job->onStatusChanged = nullptr;
    job->onProgressChanged = nullptr;
    job->onFileCountChanged = nullptr;
    if (onJobRemoved) onJobRemoved(*this, *job, index);
    // The caller must get the job whatever happens to the save.
    if (stored) {
        dirty_ = true;
        // Passes true, so a failed save goes to onFailure instead of keeping the job from the
        // caller.
        if (batch_ == 0) commitChanges(true);
    }
    return job;
}

void TSimpleJobQueue::changed(bool fromNotification) {
    // Jobs that load inserts from the file are not saved back into it.
    if (loading_) return;
    dirty_ = true;
    if (batch_ == 0) commitChanges(fromNotification);
}

// Saves nothing while clean, loading or batched; callers commit again after their batch. Inside a
// job's notification a failure goes to onFailure, while from a direct call it propagates.
void TSimpleJobQueue::commitChanges(bool fromNotification) {
    if (!dirty_ || loading_ || batch_ > 0) return;
    if (writeBehind_) {
        postSave();
        return;
    }
    if (!fromNotification) {
        save();
        return;
    }
    try {
        save();
    } catch (const std::exception& e) {
        reportFailure(e.what());
    }
}

void TSimpleJobQueue::reportFailure(const std::string& message) {
    if (onFailure) onFailure(*this, message);
}

void TSimpleJobQueue::save() {
    if (loading_) return;
    const std::string path = fileName();
    // A queue without a home path has no file and counts as saved.
    if (path.empty()) {
        dirty_ = false;
        return;
    }
    std::vector<const TBaseJob*> stored;
    for (const TBaseJob* j = jobs_.first(); j; j = jobs_.next(*j))
        if (j->storedKind() != 0) stored.push_back(j);
    // If the write throws, dirty_ stays set and the next commit tries again.
    writeJobFile(path, stored);
    dirty_ = false;
    if (clock_) lastSave_ = clock_->now();
}

// From here on commitChanges posts a save to the dispatcher instead of writing at once.
void TSimpleJobQueue::setWriteBehind(Dispatcher& dispatcher, Clock& clock, Millis minInterval) {
    writeBehind_ = &dispatcher;
    clock_ = &clock;
    minInterval_ = minInterval;
}

// At most one save is posted at a time. The task holds only a weak handle to self_, so a task that
// runs after the queue is gone does nothing.
void TSimpleJobQueue::postSave() {
    if (savePosted_) return;
    savePosted_ = true;
    std::weak_ptr<TSimpleJobQueue*> alive = self_;
    writeBehind_->post([alive] {
        // savePosted_ is cleared before saving, so a change made during the save can post again.
        const std::shared_ptr<TSimpleJobQueue*> q = alive.lock();
        if (!q) return;
        (*q)->savePosted_ = false;
        (*q)->saveIfDue();
    });
}

bool TSimpleJobQueue::saveIfDue() {
    if (!dirty_ || loading_) return false;
    // Example: minInterval 2000 ms, last save at 10000, now 11500. Since 1500 < 2000 the save is
    // skipped, and dirty_ keeps it pending for a later post or flush.
    if (clock_ && lastSave_ && clock_->now() - *lastSave_ < minInterval_) return false;
    try {
        save();
    } catch (const std::exception& e) {
        reportFailure(e.what());
        return false;
    }
    return true;
}

// Unlike commitChanges, this lets a failure propagate.
void TSimpleJobQueue::flush() {
    if (dirty_) save();
}

TJobFileReport TSimpleJobQueue::load(const TJobContext& context, bool keepBad) {
    // Sets loading_ for the whole load and clears it on every exit, exceptions included.
    struct Loading {
        bool& flag;
        explicit Loading(bool& f) : flag(f) { flag = true; }
        ~Loading() { flag = false; }
    } loading(loading_);
    const std::string path = fileName();
    if (path.empty()) {
        TJobFileReport r;
        r.status = LoadStatus::Missing;
        return r;
    }
    std::vector<std::unique_ptr<TBaseJob>> read;
    TJobFileReport report = readJobFile(path, *registry_, context, read);
    for (auto& job : read) {
        // A job that insertJob refuses (a work-key twin, or one the finished queue's rule drops)
        // still gets beforeRemove, and a failure there becomes a report line.
        if (insertJob(job)) continue;
        try {
            job->beforeRemove();
        } catch (const std::exception& e) {
            report.messages.push_back(e.what());
        }
        release(std::move(job));
    }
    // A damaged or partly read file is copied aside only when keepBad asks for it; a missing file
    // has nothing to keep.
    if (!report.complete() && report.status != LoadStatus::Missing && keepBad) {
        report.badCopy = keepBadCopy(path);
        report.messages.push_back(report.badCopy.empty() ? "No copy of " + path + " could be kept"
                                                         : "The file was kept as " + report.badCopy);
    }
    return report;
}

// Walks from the end so removals do not shift the indices still to visit. The bound check skips
// indices that callbacks have pushed past the end. The batch turns all removals into one save.
size_t TSimpleJobQueue::removeWhere(const std::function<bool(const TBaseJob&)>& goes) {
    size_t removed = 0;
    std::exception_ptr failure;
    {
        SaveBatch batch(*this);
        for (size_t i = count(); i-- > 0;) {
            if (i >= count()) continue;
            TBaseJob& j = item(i);
            if (j.isRunning() || !goes(j)) continue;
            try {
                j.beforeRemove();
            } catch (...) {
                if (!failure) failure = std::current_exception();
                continue;
            }
            if (dispose(i)) changed();
            ++removed;
        }
    }
    commitChanges(false);
    if (failure) std::rethrow_exception(failure);
    return removed;
}

size_t TSimpleJobQueue::removeJobsOfMissingServers(const std::vector<std::string>& serverNames) {
    std::unordered_set<std::string> known;
    // Server names compare without regard to ASCII case, and only server-bound kinds are checked.
    for (const std::string& n : serverNames) known.insert(toLowerAscii(n));
    return removeWhere([&](const TBaseJob& j) {
        return isServerBoundKind(j.kind()) && !known.count(toLowerAscii(j.serverName()));
    });
}

size_t TSimpleJobQueue::removeJobsOfMissingServers(const TServerDefs& defs) {
    return removeJobsOfMissingServers(defs.getNames());
}

// ---------------------------------------------------------------- TJobQueue

namespace {

// What a job in the current queue adds to the queue's counts.
enum : uint8_t {
    kCountsRunning = 1,  // Running or Processing
    kCountsWaiting = 2,  // not running, waiting
    // A Processing job counts as running but not against a limit.
    kCountsLimit = 4,    // Running: against its running limit
    kCountsKey = 8,      // running or waiting with a work key
};
// The scheduler's marks: an activated job carries its limit (0..2); a job
// that stayed activated after an attempt to start it is set aside for the
// rest of the pass.
constexpr int kSetAside = 3;

// The kind's running limit, 0..2, which is also the mark an activated job carries.
int limitIndex(const TBaseJob& j) { return static_cast<int>(jobKindLimit(j.kind())); }

}  // namespace

TJobQueue::TJobQueue(const THomePath& home, const TSettings& settings, TJobReleaser& releaser,
                     const TJobRegistry& registry)
    : TSimpleJobQueue(home, releaser, registry), settings_(settings) {}

// closeDown saves pending changes before the base destructor releases the jobs.
TJobQueue::~TJobQueue() { closeDown(); }

std::string TJobQueue::fileName() const { return home_.path().empty() ? std::string() : home_.jobsFile(); }

// First undoes whatever the job's flags say it added, then, when present, adds its current share,
// so calling it on every status change never counts a job twice. The work key is kept in the node,
// so the same key is taken out even if workKey() later returns another.
void TJobQueue::track(TBaseJob& job, bool present) {
    uint8_t& f = jobs_.flags(job);
    std::string& key = jobs_.key(job);
    const int limit = limitIndex(job);
    if (f & kCountsRunning) --running_;
    if (f & kCountsWaiting) --waiting_;
    if (f & kCountsLimit) --runningByLimit_[limit];
    if (f & kCountsKey) {
        auto it = workKeys_.find(key);
        if (it != workKeys_.end() && --it->second == 0) workKeys_.erase(it);
        key.clear();
    }
    f = 0;
    if (!present) {
        jobs_.setMark(job, -1);
        return;
    }
    const bool isRunning = job.isRunning();
    const bool isWaiting = job.isWaiting();
    if (isRunning) {
        f |= kCountsRunning;
        ++running_;
    } else if (isWaiting) {
        f |= kCountsWaiting;
        ++waiting_;
    }
    // Example: a Running header job sets kCountsRunning and kCountsLimit and raises running_ and
    // its limit's count. Once Processing, it keeps only kCountsRunning.
    if (job.state() == TJobState::Running) {
        f |= kCountsLimit;
        ++runningByLimit_[limit];
    }
    if (isRunning || isWaiting) {
        key = job.workKey();
        if (!key.empty()) {
            f |= kCountsKey;
            ++workKeys_[key];
        }
    }
    // Only activated jobs carry a limit mark, and that mark is what schedule searches for.
    jobs_.setMark(job, job.state() == TJobState::Activated ? limit : -1);
}

void TJobQueue::jobEntered(TBaseJob& job) { track(job, true); }
void TJobQueue::jobLeaving(TBaseJob& job) { track(job, false); }

bool TJobQueue::insertJob(std::unique_ptr<TBaseJob>& job) {
    if (!job) return false;
    // Only jobs that would count a work key are checked against the keys already counted.
    if (job->isRunning() || job->isWaiting()) {
        const std::string key = job->workKey();
        if (!key.empty() && workKeys_.count(key)) return false;
    }
    job->onStatusChanged = [this](TBaseJob& j) { statusChanged(j); };
    job->onProgressChanged = [this](TBaseJob& j) {
        // The index is looked up at call time because the job may have moved, and contains skips a
        // job that has left.
        if (onJobProgressChanged && contains(j)) onJobProgressChanged(*this, j, indexOf(j));
    };
    job->onFileCountChanged = [this](TBaseJob& j) {
        if (onJobFileCountChanged && contains(j)) onJobFileCountChanged(*this, j, indexOf(j));
    };
    // Lands after the last job with an equal or lower priority value, so equal priorities keep
    // arrival order: priorities 1, 2, 2, 5 put a new 2 at index 3.
    const size_t position = jobs_.priorityPosition(job->priority());
    insert(position, std::move(job));
    return true;
}

void TJobQueue::statusChanged(TBaseJob& job) {
    // Counts and mark are refreshed first, because the notification and schedule read them.
    if (!contains(job)) return;
    track(job, true);
    {
        SaveBatch batch(*this);
        if (onJobStatusChanged) onJobStatusChanged(*this, job, indexOf(job));
        // The notification may have removed the job.
        if (contains(job)) {
            const TJobState s = job.state();
            if (isEndState(s)) {
                if (job.storedKind() != 0) changed(true);
                // An ended job that does not wait in this queue goes to the finished queue.
                // schedule follows because a running slot may now be free.
                if (!job.isWaiting() && onAddToFinished) onAddToFinished(*this, extract(indexOf(job)));
                schedule();
            } else if (s == TJobState::Processing) {
                // Processing no longer counts against the limit, so another job may start.
                schedule();
            }
        }
    }
    commitChanges(true);
}

void TJobQueue::blink() {
    if (onBlinkInactive) onBlinkInactive(*this);
}

bool TJobQueue::addJob(std::unique_ptr<TBaseJob>& job, bool activate, bool start) {
    if (!job) return false;
    // The inactive queue blinks, but the job is still added and activated.
    if (activate && !active_) blink();
    TBaseJob* j = job.get();
    {
        SaveBatch batch(*this);
        // On refusal the job stays with the caller, and nothing has changed that needs saving.
        if (!insertJob(job)) return false;
        if (activate) {
            j->activate();
            // Starts the job directly, without the running-limit check that schedule makes.
            if (start && active_ && contains(*j)) j->start();
        }
        schedule();
    }
    commitChanges(false);
    return true;
}

void TJobQueue::activateJob(size_t index) {
    if (!active_) blink();
    item(index).activate();
    schedule();
}

void TJobQueue::deactivateJob(size_t index) { item(index).deactivate(); }

void TJobQueue::startJob(size_t index) {
    // Starts without the limit check, and only while active; otherwise it only blinks.
    if (active_)
        item(index).start();
    else
        blink();
}

void TJobQueue::cancelJob(size_t index) { item(index).cancel(); }

void TJobQueue::releaseSchedule() {
    // A schedule requested while the hold was on runs once here.
    if (--scheduleHeld_ == 0 && scheduleWanted_) {
        scheduleWanted_ = false;
        schedule();
    }
}

// Nothing starts while the sweep runs: a job cancelled early in the sweep
// would otherwise start an activated one that the sweep then cancels too.
void TJobQueue::stopJobs(bool deactivate) {
    {
        SaveBatch batch(*this);
        holdSchedule();
        try {
            // Cancelled jobs can leave the list through their notifications, hence the walk from
            // the end and the bound check.
            for (size_t i = count(); i-- > 0;) {
                if (i >= count()) continue;
                TBaseJob& j = item(i);
                if (j.isRunning())
                    j.cancel();
                else if (deactivate && j.state() == TJobState::Activated)
                    j.deactivate();
            }
        } catch (...) {
            // Drops the hold without scheduling and lets the error through; the save after the
            // batch is then skipped.
            --scheduleHeld_;
            throw;
        }
        releaseSchedule();
    }
    commitChanges(false);
}

void TJobQueue::cancelAllRunning() { stopJobs(false); }
void TJobQueue::stopAll() { stopJobs(true); }

void TJobQueue::applySettings() {
    // Jobs leave the queue only through the releaser, which frees them on a
    // later turn: the pointers stay valid through this call.
    std::vector<TBaseJob*> all;
    // Walks a snapshot, because applying settings can end a job and move it out; contains skips
    // those jobs.
    all.reserve(count());
    for (TBaseJob* j = jobs_.first(); j; j = jobs_.next(*j)) all.push_back(j);
    for (TBaseJob* j : all)
        if (contains(*j)) j->applySettings(settings_);
    // The running limits may have changed.
    schedule();
}

bool TJobQueue::findMatching(const std::string& serverName, int32_t kindFlag, int64_t number,
                             const std::string& groupName) const {
    // Asks each job in turn, so the cost grows with the queue length.
    for (const TBaseJob* j = jobs_.first(); j; j = jobs_.next(*j))
        if (j->matches(serverName, kindFlag, number, groupName)) return true;
    return false;
}

void TJobQueue::countJobs(size_t& running, size_t& waiting) const {
    running = running_;
    waiting = waiting_;
}

// Removes only the first such job that is not running; a running match is passed over and may
// leave false as the answer.
bool TJobQueue::removeHeaderJob(const std::string& serverName, const std::string& groupName) {
    for (const TBaseJob* j = jobs_.first(); j; j = jobs_.next(*j)) {
        if (j->kind() != TJobKind::GroupHeaders || j->isRunning()) continue;
        if (iequals(j->serverName(), serverName) && iequals(j->groupName(), groupName)) return remove(indexOf(*j));
    }
    return false;
}

bool TJobQueue::removeXpatJob(const std::string& serverName, const std::string& groupName,
                              const std::string& searchText) {
    // Takes the last matching job in queue order. A running one is cancelled and leaves through
    // its status notification; any other is removed.
    for (size_t i = count(); i-- > 0;) {
        TBaseJob& j = item(i);
        if (j.kind() != TJobKind::SearchXPAT || !iequals(j.serverName(), serverName) ||
            !iequals(j.groupName(), groupName) || !iequals(j.searchText(), searchText))
            continue;
        if (j.isRunning()) {
            j.cancel();
            return true;
        }
        return remove(i);
    }
    return false;
}

void TJobQueue::setActive(bool active) {
    // Going inactive starts nothing new but leaves running jobs alone.
    if (active == active_) return;
    active_ = active;
    schedule();
}

// The first activated job in queue order that its limit lets start is
// started, again and again, until none is left: a pass costs O(log n) per
// job started, however long the queue, where walking the whole queue on
// every change would make a long queue quadratic. A call while a pass runs
// (a started job that ends at once) is taken up by the running pass.
void TJobQueue::schedule() {
    if (!active_) return;
    if (scheduling_ || scheduleHeld_ > 0) {
        scheduleWanted_ = true;
        return;
    }
    scheduling_ = true;
    struct EndPass {
        TJobQueue& q;
        // Runs on every exit, exceptions included. Set-aside jobs get their limit mark back if
        // still activated, so the next pass can try them again.
        ~EndPass() {
            while (TBaseJob* j = q.jobs_.firstMarked(1u << kSetAside))
                q.jobs_.setMark(*j, j->state() == TJobState::Activated ? limitIndex(*j) : -1);
            q.scheduling_ = false;
        }
    } endPass{*this};
    const auto below = [&](TRunLimit limit, int32_t max) {
        // Compared as signed 64-bit numbers, so a zero or negative maximum admits no job of that
        // limit.
        return static_cast<int64_t>(runningByLimit_[static_cast<int>(limit)]) < static_cast<int64_t>(max);
    };
    // active_ is rechecked on each turn because it may change while a job starts.
    while (active_) {
        // Requests made during the pass are covered by this loop.
        scheduleWanted_ = false;
        // Limit None is always in the mask. Example: with maxRunningArticleJobs 2 and two article
        // jobs Running, article jobs are left out while header jobs below their maximum can still
        // start.
        unsigned mask = 1u << static_cast<int>(TRunLimit::None);
        if (below(TRunLimit::ArticleJobs, settings_.maxRunningArticleJobs))
            mask |= 1u << static_cast<int>(TRunLimit::ArticleJobs);
        if (below(TRunLimit::HeaderJobs, settings_.maxRunningHeaderJobs))
            mask |= 1u << static_cast<int>(TRunLimit::HeaderJobs);
        TBaseJob* job = jobs_.firstMarked(mask);
        if (!job) break;
        job->start();
        // A job that is still activated after start would be picked again.
        if (contains(*job) && job->state() == TJobState::Activated) jobs_.setMark(*job, kSetAside);
    }
}

// ---------------------------------------------------------------- TFinishedJobQueue

TFinishedJobQueue::TFinishedJobQueue(const THomePath& home, TJobReleaser& releaser, const TJobRegistry& registry)
    : TSimpleJobQueue(home, releaser, registry) {}

TFinishedJobQueue::~TFinishedJobQueue() { closeDown(); }

// Without a home path there is no file, so saves and loads do nothing.
std::string TFinishedJobQueue::fileName() const {
    return home_.path().empty() ? std::string() : home_.finishedFile();
}

// Error jobs, manual extracts and posts are kept, and other non-download jobs go. A download goes
// when it wrote no files. An archive set is kept unless autoRemovePAR_ is on. Otherwise one file
// goes under autoRemoveFiles1_ and several under autoRemoveFiles2_. Example: three files, no
// archive set, autoRemoveFiles2_ on: removed.
bool TFinishedJobQueue::autoRemoves(const TBaseJob& job) const {
    const TJobKind kind = job.kind();
    if (job.state() == TJobState::Error || kind == TJobKind::ExtractManual || kind == TJobKind::PostMessage)
        return false;
    if (kind != TJobKind::DownloadArticles) return true;
    const std::vector<std::string> files = job.outputFiles();
    if (files.empty()) return true;
    if (!autoRemovePAR_ && listHoldsArchiveSet(files)) return false;
    if (autoRemoveFiles1_ && files.size() == 1) return true;
    if (autoRemoveFiles2_ && files.size() > 1) return true;
    return false;
}

bool TFinishedJobQueue::insertJob(std::unique_ptr<TBaseJob>& job) {
    // Jobs the rule covers are refused here, so they are never stored.
    if (!job || autoRemoves(*job)) return false;
    job->onStatusChanged = nullptr;
    job->onProgressChanged = nullptr;
    job->onFileCountChanged = nullptr;
    // Appended in arrival order; finished jobs send no notifications, so the callbacks are
    // cleared.
    insert(count(), std::move(job));
    return true;
}

void TFinishedJobQueue::addJob(std::unique_ptr<TBaseJob> job) {
    if (!job) return;
    // Called from a job's notification: a failure goes to onFailure.
    try {
        SaveBatch batch(*this);
        if (insertJob(job)) {
            // saved below
        } else {
            // A refused job still gets beforeRemove, so its working files go.
            try {
                job->beforeRemove();
            } catch (const std::exception& e) {
                reportFailure(e.what());
            }
            release(std::move(job));
        }
    } catch (const std::exception& e) {
        reportFailure(e.what());
    }
    commitChanges(true);
}

// Applies the current rule to jobs already held.
void TFinishedJobQueue::sweep() {
    removeWhere([this](const TBaseJob& j) { return autoRemoves(j); });
}

void TFinishedJobQueue::setAutoRemovePAR(bool on) {
    autoRemovePAR_ = on;
    // Only turning an option on can widen the rule, so only then is a sweep needed.
    if (on) sweep();
}

void TFinishedJobQueue::setAutoRemoveFiles1(bool on) {
    autoRemoveFiles1_ = on;
    if (on) sweep();
}

void TFinishedJobQueue::setAutoRemoveFiles2(bool on) {
    autoRemoveFiles2_ = on;
    if (on) sweep();
}

}  // namespace qor
