#pragma once
// What "nzb", "run" and "download" share: the hold on the data folder,
// the import of an NZB file with its figures, the download job made from
// it, the progress line and the report of the files written.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "articles/EmlExtractor.h"
#include "cli/Cli.h"
#include "download/Job_DownloadArticles.h"
#include "headers/NZB.h"
#include "jobs/BaseJob.h"

namespace qor {
class TMessageHeaderManager;
class TSettings;
class TServerDefs;
class TBaseJob;
}  // namespace qor

namespace qor::cli {

class CliRunner;

// One qor-cli at a time changes the job queue and the list of NZB files of
// a data folder: a second one is refused (EQorError) instead of both
// rewriting the same files.
class DataFolderLock {
public:
    explicit DataFolderLock(const THomePath& home);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

private:
    int fd_ = -1;
};

// The server a download goes to: the one named, else the last one chosen,
// else the only one defined. Usage error when none can be told.
std::string downloadServer(const std::string& named, const TSettings& settings, const TServerDefs& defs);

struct ImportedNzb {
    TNZBImportResult result;
    std::unique_ptr<TDownloadList> list;  // none when the file was imported before
    std::string password;                 // the NZB file's, for the job to keep
};

// Imports the NZB file into the data folder's list (saved) and prints its
// figures. A file with nothing to download is refused and leaves nothing;
// so is a damaged list unless force (see refuseRewriteIfDamaged).
ImportedNzb importForDownload(Context& ctx, const THomePath& home, TMessageHeaderManager& manager,
                              const std::string& path, bool force);

// The download list of an NZB file imported before.
std::unique_ptr<TDownloadList> importedNzbList(TMessageHeaderManager& manager, const std::string& name);

// What a download job came to, kept when it ends (it may be freed soon after).
struct DownloadOutcome {
    std::string name;  // the source's name
    TJobState state = TJobState::Deactivated;
    std::vector<TExtractedFile> files;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    TDownloadSummary summary;
    int32_t filesDone = 0;  // handled, whatever came of them
    int32_t partsFoundElsewhere = 0;
    std::optional<TPostProcessResult> postProcess;
};

// Removes the decoder's working files (".qor-yenc-...", ".qor-MSG-...") a
// program that was killed while it extracted left in a download folder.
// Only while this program holds the data folder and before it extracts.
void removeStaleWorkingFiles(const std::string& folder);

// Runs download jobs with a progress line on stderr (files done/total,
// MB/s, ETA), then prints every file each job wrote with its state
// (stdout) and what went wrong (stderr). Made before the jobs are handed
// to the runner, so that the line replaces the jobs' own steps from the
// first one on.
class DownloadRun {
public:
    DownloadRun(Context& ctx, CliRunner& runner);
    ~DownloadRun();
    DownloadRun(const DownloadRun&) = delete;
    DownloadRun& operator=(const DownloadRun&) = delete;

    // With post set, the job's post-processing setting stays; without, it is off.
    void watch(TJob_DownloadArticles* job, bool post = true);
    // Runs the runner and reports. Exit code 0 only when every job got
    // every file whole.
    int finish();

private:
    class Watch;
    Context& ctx_;
    CliRunner& runner_;
    std::unique_ptr<Watch> watch_;
    std::function<void(TBaseJob&)> previous_;
};

}  // namespace qor::cli
