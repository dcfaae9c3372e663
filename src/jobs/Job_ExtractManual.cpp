#include "jobs/Job_ExtractManual.h"

#include <memory>

#include "common/StrTools.h"
#include "extract/ExtractQueue.h"

namespace qor {

TJob_ExtractManual::TJob_ExtractManual(TExtractQueue& extractQueue, std::vector<std::string> files,
                                       std::string destFolder)
    : TBaseJob(TJobKind::ExtractManual, filesInfo(files.size()), destFolder),
      ExtractQueue(extractQueue),
      Files(std::move(files)),
      Extraction{std::move(destFolder), {}, {}, true, true} {}

TJob_ExtractManual::~TJob_ExtractManual() = default;

std::string TJob_ExtractManual::filesInfo(size_t count) {
    return "Files: " + formatCount(static_cast<int64_t>(count));
}

void TJob_ExtractManual::finished() {
    if (OnFinished) OnFinished(*this);
}

void TJob_ExtractManual::startWork() {
    ExtractedFiles.clear();
    Results.clear();
    Notes.clear();
    auto r = std::make_unique<TExtractRequest>();
    r->Job = this;
    r->FileId = 0;
    r->FileIndex = 0;
    r->Files = Files;
    r->Options = Extraction;
    // Every listed file is read: the set counts as complete.
    r->DeleteArticles = false;  // the user's files stay where they are
    r->OnProgress = [this](TExtractRequest&, int percent) { progress(percent); };
    r->OnFinished = [this](TExtractRequest& req) { requestFinished(req); };
    ExtractQueue.add(std::move(r));
    setState(TJobState::Processing);
}

void TJob_ExtractManual::withdrawWork() { ExtractQueue.cancelJob(this); }

void TJob_ExtractManual::progress(int percent) {
    if (state() == TJobState::Processing) setProgress("Extracting...", percent);
}

void TJob_ExtractManual::requestFinished(TExtractRequest& r) {
    if (state() != TJobState::Processing) return;
    const bool ok = r.takeResults(ExtractedFiles, Results, Notes, Errors);
    setFileCount(static_cast<int32_t>(ExtractedFiles.size()));
    finish(ok ? TJobState::Finished : TJobState::Error);
}

}  // namespace qor
