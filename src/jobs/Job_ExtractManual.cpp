/*
 * Runs one extraction of files the user already has. startWork hands all the files to the
 * extraction queue as a single request and enters Processing. The queue reports back through
 * progress and requestFinished, and withdrawWork cancels the request through that same queue.
 */
#include "jobs/Job_ExtractManual.h"

#include <memory>

#include "common/StrTools.h"
#include "extract/ExtractQueue.h"

namespace qor {

TJob_ExtractManual::TJob_ExtractManual(TExtractQueue& extractQueue, std::vector<std::string> files,
                                       std::string destFolder)
    : TBaseJob(TJobKind::ExtractManual, filesInfo(files.size()), destFolder),
      extractQueue(extractQueue),
      files(std::move(files)),
      extraction{std::move(destFolder), {}, {}, true, true} {}

TJob_ExtractManual::~TJob_ExtractManual() = default;

std::string TJob_ExtractManual::filesInfo(size_t count) {
    return "Files: " + formatCount(static_cast<int64_t>(count));
}

void TJob_ExtractManual::finished() {
    if (onFinished) onFinished(*this);
}

void TJob_ExtractManual::startWork() {
    // Cleared so that starting the job again does not mix these results with those of an earlier
    // run.
    extractedFiles.clear();
    results.clear();
    notes.clear();
    auto r = std::make_unique<TExtractRequest>();
    r->job = this;
    r->fileId = 0;
    r->fileIndex = 0;
    r->files = files;
    r->options = extraction;
    // Every listed file is read: the set counts as complete.
    r->deleteArticles = false;  // the user's files stay where they are
    // These handlers capture this; withdrawWork cancels the request in the queue so that they do
    // not run once the job is gone.
    r->onProgress = [this](TExtractRequest&, int percent) { progress(percent); };
    r->onFinished = [this](TExtractRequest& req) { requestFinished(req); };
    extractQueue.add(std::move(r));
    setState(TJobState::Processing);
}

void TJob_ExtractManual::withdrawWork() { extractQueue.cancelJob(this); }

void TJob_ExtractManual::progress(int percent) {
    if (state() == TJobState::Processing) setProgress("Extracting...", percent);
}

void TJob_ExtractManual::requestFinished(TExtractRequest& r) {
    // A report that arrives after the job has left Processing, for example after a cancel, is
    // ignored.
    if (state() != TJobState::Processing) return;
    const bool ok = r.takeResults(extractedFiles, results, notes, errors);
    // The count is set before finish, so the final file count is in place when the job ends.
    setFileCount(static_cast<int32_t>(extractedFiles.size()));
    finish(ok ? TJobState::Finished : TJobState::Error);
}

}  // namespace qor
