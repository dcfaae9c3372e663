#pragma once
// The two queues that hold the jobs: TJobQueue, the current jobs, ordered
// by priority, started within the running limits and kept in "jobs.dat";
// TFinishedJobQueue, the ended jobs kept for the user, in "finished.dat".
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Clock.h"
#include "jobs/BaseJob.h"
#include "jobs/JobList.h"
#include "jobs/JobQueueFile.h"

namespace qor {

class Dispatcher;
class THomePath;
class TJobRegistry;
class TJobReleaser;
class TServerDefs;
class TSettings;
struct TJobContext;

class TSimpleJobQueue {
public:
    // Jobs leave through the releaser, which frees them once nothing holds
    // work of theirs any more.
    // The registry names the kinds load() can read.
    TSimpleJobQueue(const THomePath& home, TJobReleaser& releaser, const TJobRegistry& registry);
    virtual ~TSimpleJobQueue();
    TSimpleJobQueue(const TSimpleJobQueue&) = delete;
    TSimpleJobQueue& operator=(const TSimpleJobQueue&) = delete;

    size_t count() const { return jobs_.size(); }
    TBaseJob& item(size_t index) const { return jobs_.at(index); }
    bool contains(const TBaseJob& job) const { return jobs_.contains(job); }
    size_t indexOf(const TBaseJob& job) const { return jobs_.indexOf(job); }

    // Inserts at the index (clamped); saves when the job is stored.
    void insert(size_t index, std::unique_ptr<TBaseJob> job);
    // Refused (false) while the job runs; otherwise beforeRemove, out,
    // onJobRemoved, freed.
    bool remove(size_t index);
    // Only between two jobs of equal priority; otherwise nothing happens.
    void move(size_t oldIndex, size_t newIndex);
    // Takes the job out without freeing it; its notifications are disconnected.
    std::unique_ptr<TBaseJob> extract(size_t index);

    // The path of the queue's file; empty when there is no data folder.
    virtual std::string fileName() const = 0;
    // Takes the job (job becomes empty) or refuses it (job stays with the caller).
    virtual bool insertJob(std::unique_ptr<TBaseJob>& job) = 0;

    // Writes every stored job (skipped while loading). Throws on write errors.
    void save();
    // Reads the file and offers every job read to insertJob (refused ones
    // are removed). A file that was not read whole is kept as "<file>.bad"
    // (unless keepBad is false) so that a later save cannot lose what could
    // not be read. Never throws for bad data.
    TJobFileReport load(const TJobContext& context, bool keepBad = true);
    // Every job leaves (onJobRemoved; its files stay, nothing is saved) and
    // the file is read again: the jobs then work in the folder the context
    // names now. Refused (EQorError) while a job runs.
    TJobFileReport reload(const TJobContext& context);

    // From the last job to the first, every job of a server-bound kind whose
    // server is not among the names is removed unless it runs; one save at
    // the end. Answers how many went.
    size_t removeJobsOfMissingServers(const std::vector<std::string>& serverNames);
    size_t removeJobsOfMissingServers(const TServerDefs& defs);

    // Saving. By default every change of a stored job rewrites the file at
    // once and a write failure reaches the caller of the change (inside a
    // job's notification it goes to onFailure instead, so that it never
    // unwinds through the job). With write-behind, a change only marks the
    // file; the save runs on a later turn of the main loop, at most once per
    // interval (the owner's timer calls saveIfDue, the owner calls flush
    // before it ends), and its failures go to onFailure.
    void setWriteBehind(Dispatcher& dispatcher, Clock& clock, Millis minInterval);
    // Saves when there are unsaved changes and the interval has passed;
    // failures go to onFailure. Answers whether it saved.
    bool saveIfDue();
    // Saves now when there are unsaved changes. Throws on write errors.
    void flush();
    bool unsaved() const { return dirty_; }

    std::function<void(TSimpleJobQueue&, TBaseJob&, size_t)> onJobInserted;
    std::function<void(TSimpleJobQueue&, TBaseJob&, size_t, size_t)> onJobMoved;
    std::function<void(TSimpleJobQueue&, TBaseJob&, size_t)> onJobRemoved;
    // A failure no caller can receive: a save in write-behind or inside a
    // job's notification, the clean-up of a job that had to go.
    std::function<void(TSimpleJobQueue&, const std::string&)> onFailure;

protected:
    // Bookkeeping of subclasses: a job came in, a job is about to leave.
    virtual void jobEntered(TBaseJob&) {}
    virtual void jobLeaving(TBaseJob&) {}

    // Takes the job at the index out and hands it to the releaser, after
    // onJobRemoved; answers whether it was a stored job.
    bool dispose(size_t index);
    void release(std::unique_ptr<TBaseJob> job);
    // A stored job changed. Inside a batch the save waits for its end.
    void changed(bool fromNotification = false);
    // Saves what changed (or posts it in write-behind). fromNotification:
    // we are inside a call of a job, where a failure must not unwind.
    void commitChanges(bool fromNotification);
    void reportFailure(const std::string& message);
    // Removes, from the last job to the first, every job that does not run
    // and for which goes answers true; one save at the end. A failing
    // beforeRemove keeps its job; the first such failure is thrown at the end.
    size_t removeWhere(const std::function<bool(const TBaseJob&)>& goes);
    // Frees the remaining jobs through the releaser, withdrawing the work of
    // running ones first.
    void releaseAll();
    // For the destructors (fileName() is gone by the base's): writes what is
    // unsaved, then releaseAll.
    void closeDown();

    // Holds the saves of several changes until its end (commitChanges then).
    class SaveBatch {
    public:
        explicit SaveBatch(TSimpleJobQueue& q) : q_(q) { ++q_.batch_; }
        ~SaveBatch() { --q_.batch_; }
        SaveBatch(const SaveBatch&) = delete;
        SaveBatch& operator=(const SaveBatch&) = delete;

    private:
        TSimpleJobQueue& q_;
    };

    TJobList jobs_;
    const THomePath& home_;
    TJobReleaser& releaser_;
    const TJobRegistry* registry_;
    bool loading_ = false;

private:
    void postSave();

    bool dirty_ = false;
    int batch_ = 0;
    Dispatcher* writeBehind_ = nullptr;
    Clock* clock_ = nullptr;
    Millis minInterval_{0};
    std::optional<SteadyTime> lastSave_;
    bool savePosted_ = false;
    std::shared_ptr<TSimpleJobQueue*> self_;  // a posted save finds out through it whether the queue still exists
};

class TJobQueue : public TSimpleJobQueue {
public:
    TJobQueue(const THomePath& home, const TSettings& settings, TJobReleaser& releaser, const TJobRegistry& registry);
    ~TJobQueue() override;

    std::string fileName() const override;
    // Refuses a twin of a running or waiting job (same work key); otherwise
    // connects the job's notifications and inserts it at its priority
    // position: after the last job of the same or a lower priority.
    bool insertJob(std::unique_ptr<TBaseJob>& job) override;

    // insertJob, then (when taken) activate and, when asked and the queue is
    // active, start at once; then schedule. Activating an inactive queue's
    // job fires onBlinkInactive. A refused job stays with the caller.
    bool addJob(std::unique_ptr<TBaseJob>& job, bool activate, bool start);
    void activateJob(size_t index);
    void deactivateJob(size_t index);
    void startJob(size_t index);
    void cancelJob(size_t index);
    // Cancels every running job (from the last to the first), then schedules once.
    void cancelAllRunning();
    // Cancels every running job and deactivates every activated one.
    void stopAll();
    // Gives every job the settings that concern it, then schedules.
    void applySettings();
    bool findMatching(const std::string& serverName, int32_t kindFlag, int64_t number,
                      const std::string& groupName) const;
    void countJobs(size_t& running, size_t& waiting) const;
    bool anyRunning() const { return running_ > 0; }
    // The first group-header job of that server and group that is not
    // running is removed.
    bool removeHeaderJob(const std::string& serverName, const std::string& groupName);
    // The last XPAT job of that server, group and search text: cancelled
    // when running, otherwise removed.
    bool removeXpatJob(const std::string& serverName, const std::string& groupName, const std::string& searchText);

    bool active() const { return active_; }
    void setActive(bool active);

    // Starts activated jobs in queue order within the running limits.
    void schedule();

    // Running jobs that count against a limit.
    size_t runningCount(TRunLimit limit) const { return runningByLimit_[static_cast<int>(limit)]; }

    std::function<void(TJobQueue&, TBaseJob&, size_t)> onJobStatusChanged;
    std::function<void(TJobQueue&, TBaseJob&, size_t)> onJobProgressChanged;
    std::function<void(TJobQueue&, TBaseJob&, size_t)> onJobFileCountChanged;
    std::function<void(TJobQueue&)> onBlinkInactive;
    // An ended job that does not wait leaves the queue through this (the
    // main window hands it to the finished queue). Without a handler it stays.
    std::function<void(TJobQueue&, std::unique_ptr<TBaseJob>)> onAddToFinished;

protected:
    void jobEntered(TBaseJob& job) override;
    void jobLeaving(TBaseJob& job) override;

private:
    void stopJobs(bool deactivate);
    void holdSchedule() { ++scheduleHeld_; }
    void releaseSchedule();
    void track(TBaseJob& job, bool present);
    void statusChanged(TBaseJob& job);
    void blink();

    const TSettings& settings_;
    bool active_ = false;
    // What the jobs in the list add up to, kept as they change, so that
    // scheduling and counting never walk the queue.
    size_t runningByLimit_[3] = {};
    size_t running_ = 0;
    size_t waiting_ = 0;
    std::unordered_map<std::string, size_t> workKeys_;  // of running and waiting jobs
    bool scheduling_ = false;
    int scheduleHeld_ = 0;
    bool scheduleWanted_ = false;
};

class TFinishedJobQueue : public TSimpleJobQueue {
public:
    TFinishedJobQueue(const THomePath& home, TJobReleaser& releaser, const TJobRegistry& registry);
    ~TFinishedJobQueue() override;

    std::string fileName() const override;
    // Refused when the auto-removal rule lets the job go; otherwise its
    // notifications are disconnected and it is appended.
    bool insertJob(std::unique_ptr<TBaseJob>& job) override;
    // insertJob; a refused job is removed (beforeRemove, freed).
    void addJob(std::unique_ptr<TBaseJob> job);

    bool autoRemovePAR() const { return autoRemovePAR_; }
    bool autoRemoveFiles1() const { return autoRemoveFiles1_; }
    bool autoRemoveFiles2() const { return autoRemoveFiles2_; }
    // Setting a flag to true sweeps the queue by the rule.
    void setAutoRemovePAR(bool on);
    void setAutoRemoveFiles1(bool on);
    void setAutoRemoveFiles2(bool on);

    // The auto-removal rule: true when the job goes.
    bool autoRemoves(const TBaseJob& job) const;

private:
    void sweep();

    bool autoRemovePAR_ = false;
    bool autoRemoveFiles1_ = false;
    bool autoRemoveFiles2_ = false;
};

}  // namespace qor
