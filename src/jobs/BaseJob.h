#pragma once
// The base of every job: its states and their texts, progress and file
// count with their notifications, report and error lines, the common
// ending, the record header in the queue files, and the operations through
// which the queues drive every job. Jobs live on the main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/WorkOwner.h"
#include "jobs/Priorities.h"

namespace qor {

class TBufferedReadFile;
class TBufferedWriteFile;
class TSettings;
class TJobList;
struct TJobListNode;

enum class TJobState : uint8_t {
    Deactivated = 0,  // in the queue, will not start by itself
    Activated = 1,    // waiting for the queue to start it
    Running = 2,      // network phase; counts against the running limits
    Processing = 3,   // later phase (decoding); does not count against them
    Canceled = 4,
    Error = 5,
    Finished = 6,
};
constexpr int kJobStateCount = 7;

// "Deactivated", "Activated", "Running", "Running", "Canceled", "Error",
// "Finished"; empty for a value outside 0..6.
const char* jobStateText(TJobState state);
inline bool isEndState(TJobState s) { return s >= TJobState::Canceled; }

class TBaseJob : public TWorkOwner {
public:
    // Title and priority come from the kind; subclasses may set others.
    explicit TBaseJob(TJobKind kind, std::string info1 = {}, std::string info2 = {}, std::string info3 = {},
                      std::string info4 = {});
    virtual ~TBaseJob();
    TBaseJob(const TBaseJob&) = delete;
    TBaseJob& operator=(const TBaseJob&) = delete;

    TJobKind kind() const { return kind_; }
    int32_t priority() const { return priority_; }
    const std::string& title() const { return title_; }
    TJobState state() const { return state_; }
    const std::string& progressText() const { return progressText_; }
    int32_t progressValue() const { return progressValue_; }
    int32_t fileCount() const { return fileCount_; }

    // Descriptive lines (server, source, subject ...), as the creator gave them.
    std::string info1, info2, info3, info4;
    // Report and error lines shown to the user.
    std::vector<std::string> messages;
    std::vector<std::string> errors;

    // Set by the queue that holds the job.
    std::function<void(TBaseJob&)> onStatusChanged;
    std::function<void(TBaseJob&)> onProgressChanged;
    std::function<void(TBaseJob&)> onFileCountChanged;

    // A new state is stored; entering 4, 5 or 6 calls finished() first;
    // then onStatusChanged fires. The same state again does nothing.
    void setState(TJobState state);
    // Nothing when both equal the current ones (text without regard to case).
    void setProgress(const std::string& text, int32_t value);
    void setFileCount(int32_t count);

    bool isRunning() const { return state_ == TJobState::Running || state_ == TJobState::Processing; }
    // States 0 and 1; jobs that stay in the current queue after a cancel or
    // an error (stored and manual-extract jobs) also 4 and 5.
    virtual bool isWaiting() const;

    // Two jobs with the same non-empty work key would do the same work; the
    // current queue refuses the second. The key lets it find twins without
    // comparing every pair.
    virtual std::string workKey() const { return {}; }
    bool isSameAs(const TBaseJob& other) const;
    // Whether this job works on the given item (server, kind flag, number,
    // group), for the main window's "already queued" question.
    virtual bool matches(const std::string& serverName, int32_t kindFlag, int64_t number,
                         const std::string& groupName) const;

    // 0 -> 1; also 4 and 5 -> 1 for jobs that wait in those states (by
    // default the manual-extract, download and post kinds).
    virtual void activate();
    // 1 -> 0.
    virtual void deactivate();
    // From Activated only: clears Messages and Errors and runs startWork. A
    // failure never leaves the job: it ends in Error with the message.
    void start();
    // Running or Processing: the common ending with Canceled.
    virtual void cancel();
    // Called before a queue frees the job (working files go here).
    virtual void beforeRemove() {}

    // What the queues need to know without knowing the class.
    // The server the job works for; by default Info1 for server-bound kinds.
    virtual std::string serverName() const;
    // The newsgroup of a group-header or XPAT job, the search text of an
    // XPAT job.
    virtual std::string groupName() const { return {}; }
    virtual std::string searchText() const { return {}; }
    // Takes the settings that concern a running job (connections, sizes).
    virtual void applySettings(const TSettings&) {}
    // The files the job wrote, for the finished queue's removal rule.
    virtual std::vector<std::string> outputFiles() const { return {}; }

    // The kind number in the queue files; 0 for jobs that are not kept
    // across runs.
    virtual int32_t storedKind() const { return 0; }
    // The job's record; the base writes and reads the common header.
    virtual void saveToFile(TBufferedWriteFile& out) const { saveHeader(out); }
    virtual void loadFromFile(TBufferedReadFile& in) { loadHeader(in); }
    // After the whole record was read: loads whatever the record names
    // (working files). A failure drops the job, not the rest of the file.
    virtual void afterLoad() {}

    // State, Info1..Info4, ProgressText, Messages, Errors. Read back, a state
    // outside 0..6 is damage (throws); 2 and 3 become 0. No notification.
    void saveHeader(TBufferedWriteFile& out) const;
    void loadHeader(TBufferedReadFile& in);

protected:
    // Called once each time the job enters Canceled, Error or Finished, before onStatusChanged.
    virtual void finished() {}
    // Hands out the first work and goes to Running (or further).
    virtual void startWork() = 0;
    // Withdraws every request and extraction the job handed out; their
    // handlers must never run afterwards.
    virtual void withdrawWork() {}
    // The progress text an ended job shows.
    virtual std::string finalProgressText(TJobState) const { return {}; }

    // The common ending for cancel, error and success: withdraw the work,
    // clear the progress; if that fails the state becomes 5 with the
    // message as an error line; then the state is set.
    void finish(TJobState target);
    // An error line and the common ending with Error.
    void fail(const std::string& message);

    void setPriority(int32_t priority) { priority_ = priority; }
    void setTitle(std::string title) { title_ = std::move(title); }
    // The job stays in the current queue after a cancel or an error and can
    // be activated again.
    void setWaitsAfterEnd(bool on) { waitsAfterEnd_ = on; }

private:
    friend class TJobList;

    TJobKind kind_;
    int32_t priority_;
    std::string title_;
    TJobState state_ = TJobState::Deactivated;
    std::string progressText_;
    int32_t progressValue_ = 0;
    int32_t fileCount_ = 0;
    bool waitsAfterEnd_ = false;
    TJobListNode* listNode_ = nullptr;  // where a queue's list holds the job
};

}  // namespace qor
