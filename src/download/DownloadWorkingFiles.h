#pragma once
// The three working files of a download job in the jobs folder, which carry
// it across stops and crashes: the download list ("ART..."), the remember
// list ("REM...", what every file and part came to) and the outcomes
// ("ATT...", what was written). They are rewritten after every finished
// file, on the main thread, without waiting for the disk: that would hold up
// every worker, and a version lost to a crash only means that work already
// done is done again.

#include <string>

#include "common/FileTools.h"
#include "config/HomePath.h"
#include "download/PostProcessState.h"

namespace qor {

class TDownloadList;
class TDownloadOutcomes;
class TRememberList;

class TDownloadWorkingFiles {
public:
    explicit TDownloadWorkingFiles(THomePath home = THomePath()) : home_(std::move(home)) {}

    // The names in the jobs folder, as the job's record stores them.
    std::string listFileName, rememberFileName, extractedFileName;

    const THomePath& home() const { return home_; }
    bool named() const { return !listFileName.empty() && !rememberFileName.empty() && !extractedFileName.empty(); }
    // Names read from a record: only plain names inside the jobs folder
    // (EQorError otherwise).
    void checkNames() const;
    std::string path(const std::string& name) const { return joinPath(home_.jobsFolder(), name); }

    // New files for a list (the files named before are removed); the
    // remember list is built from it. Nothing is left on a failure.
    void create(const TDownloadList& list, TRememberList& remember);
    // Removes the files and forgets their names.
    void remove();

    void loadList(TDownloadList& list) const;
    // Reads the remember list. One cut short (saved without waiting for the
    // disk, a power failure can do that) is built again from the list and
    // saved: answers true then, and every file is looked at again, which is
    // safe since a file extracted again finds its earlier result.
    bool loadRemember(TRememberList& remember) const;
    void saveRemember(const TRememberList& remember) const;
    void loadOutcomes(TDownloadOutcomes& outcomes) const;
    void saveOutcomes(const TDownloadOutcomes& outcomes) const;

    // Post-processing's state, named after the remember list ("PP" before
    // its name), so the job's record needs no field of its own. Missing or
    // unreadable: empty, and the steps run again, which is safe.
    std::string stateFileName() const { return rememberFileName.empty() ? std::string() : "PP" + rememberFileName; }
    TPostProcessState loadState() const;
    // Synced by default: a step recorded done must not come back undone after a crash.
    void saveState(const TPostProcessState& state, Durability durability = Durability::Sync) const;

private:
    THomePath home_;
};

}  // namespace qor
