/*
 * Implements the state handling common to all jobs: activation, start, cancel, failure and finish,
 * telling handlers of each change in state, progress or file count. start() runs startWork only
 * from Activated and turns a thrown exception into fail(). finish() withdraws the work and sets
 * the final progress before the end state. Jobs that extract manually, download articles or post
 * messages stay waiting after a cancel or error and can be activated again. saveHeader and
 * loadHeader write and read the shared fields in the same order.
 */
#include "jobs/BaseJob.h"

#include <exception>

#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Errors.h"
#include "common/StrTools.h"

namespace qor {

const char* jobStateText(TJobState state) {
    // Indexed by the state's value; two states share the text Running.
    static const char* const texts[kJobStateCount] = {"Deactivated", "Activated", "Running", "Running",
                                                      "Canceled",    "Error",     "Finished"};
    const auto i = static_cast<size_t>(state);
    // A value outside the table gives an empty text.
    return i < kJobStateCount ? texts[i] : "";
}

TBaseJob::TBaseJob(TJobKind kind, std::string info1, std::string info2, std::string info3, std::string info4)
    : info1(std::move(info1)),
      info2(std::move(info2)),
      info3(std::move(info3)),
      info4(std::move(info4)),
      kind_(kind),
      priority_(jobKindPriority(kind)),
      title_(jobKindTitle(kind)),
      waitsAfterEnd_(kind == TJobKind::ExtractManual || kind == TJobKind::DownloadArticles ||
                     kind == TJobKind::PostMessage) {}

TBaseJob::~TBaseJob() = default;

void TBaseJob::setState(TJobState state) {
    if (state == state_) return;
    state_ = state;
    // finished() runs before the handler, so the handler sees the job after its end work.
    if (isEndState(state)) finished();
    if (onStatusChanged) onStatusChanged(*this);
}

void TBaseJob::setProgress(const std::string& text, int32_t value) {
    // A text differing only in letter case counts as unchanged, so the handler is not called.
    if (value == progressValue_ && iequals(text, progressText_)) return;
    progressText_ = text;
    progressValue_ = value;
    if (onProgressChanged) onProgressChanged(*this);
}

void TBaseJob::setFileCount(int32_t count) {
    if (count == fileCount_) return;
    fileCount_ = count;
    if (onFileCountChanged) onFileCountChanged(*this);
}

bool TBaseJob::isWaiting() const {
    switch (state_) {
        case TJobState::Deactivated:
        case TJobState::Activated:
            return true;
        case TJobState::Canceled:
        case TJobState::Error:
            return waitsAfterEnd_;
        default:
            return false;
    }
}

bool TBaseJob::isSameAs(const TBaseJob& other) const {
    if (&other == this) return true;
    // An empty key matches nothing, so jobs without one are the same only when they are one
    // object.
    const std::string key = workKey();
    return !key.empty() && key == other.workKey();
}

bool TBaseJob::matches(const std::string&, int32_t, int64_t, const std::string&) const { return false; }

void TBaseJob::activate() {
    if (state_ == TJobState::Deactivated ||
        (waitsAfterEnd_ && (state_ == TJobState::Canceled || state_ == TJobState::Error)))
        setState(TJobState::Activated);
}

void TBaseJob::deactivate() {
    if (state_ == TJobState::Activated) setState(TJobState::Deactivated);
}

void TBaseJob::start() {
    if (state_ != TJobState::Activated) return;
    messages.clear();
    errors.clear();
    try {
        startWork();
    } catch (const std::exception& e) {
        // Whatever was handed out before the failure is withdrawn by fail().
        fail(e.what());
    }
}

void TBaseJob::cancel() {
    // Only a running job can be canceled; otherwise nothing happens.
    if (isRunning()) finish(TJobState::Canceled);
}

std::string TBaseJob::serverName() const { return isServerBoundKind(kind_) ? info1 : std::string(); }

void TBaseJob::finish(TJobState target) {
    try {
        withdrawWork();
        setProgress(finalProgressText(target), 0);
    } catch (const std::exception& e) {
        // When withdrawing throws, the progress is left as it was and the job ends in Error with
        // the message recorded.
        target = TJobState::Error;
        errors.push_back(e.what());
    }
    setState(target);
}

void TBaseJob::fail(const std::string& message) {
    errors.push_back(message);
    finish(TJobState::Error);
}

void TBaseJob::saveHeader(TBufferedWriteFile& out) const {
    out.writeInteger(static_cast<int32_t>(state_));
    out.writeString(info1);
    out.writeString(info2);
    out.writeString(info3);
    out.writeString(info4);
    out.writeString(progressText_);
    out.writeStrings(messages);
    out.writeStrings(errors);
}

void TBaseJob::loadHeader(TBufferedReadFile& in) {
    const int32_t state = in.readInteger();
    // Every field is read before any member is assigned, so a throw here or in a later read leaves
    // the job unchanged.
    if (state < 0 || state >= kJobStateCount)
        throw EQorError("Job state " + std::to_string(state) + " is not valid");
    std::string line1 = in.readString();
    std::string line2 = in.readString();
    std::string line3 = in.readString();
    std::string line4 = in.readString();
    std::string progress = in.readString();
    std::vector<std::string> messageLines, errorLines;
    in.readStrings(messageLines);
    in.readStrings(errorLines);
    // A job that ran when the program ended starts over deactivated.
    const auto s = static_cast<TJobState>(state);
    state_ = (s == TJobState::Running || s == TJobState::Processing) ? TJobState::Deactivated : s;
    info1 = std::move(line1);
    info2 = std::move(line2);
    info3 = std::move(line3);
    info4 = std::move(line4);
    progressText_ = std::move(progress);
    // The progress value is not saved, so it restarts at 0.
    progressValue_ = 0;
    messages = std::move(messageLines);
    errors = std::move(errorLines);
}

}  // namespace qor
