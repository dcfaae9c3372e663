/*
 * Creates, loads, saves and removes a job's working files in the jobs folder, under names
 * generated for each job. create sets all three names together. The load and save methods use
 * names set either by create or from a record, which checkNames vets. The post-processing state
 * file's name comes from the remember file's name, so remove deletes it too, and the state methods
 * do nothing while that name is empty.
 */
#include "download/DownloadWorkingFiles.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "articles/DownloadList.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "download/DownloadOutcomes.h"
#include "download/RememberList.h"
#include "headers/MHError.h"

namespace qor {

namespace {

// A working file under a name of its own in the jobs folder ("ART..." ...).
std::string createJobFile(const std::string& folder, const char* prefix) {
    // mkstemps replaces the six X with unique characters and keeps the 4-character ".tmp" suffix.
    // Creating the file reserves the name, so no two jobs share one.
    std::string pattern = joinPath(folder, std::string(prefix) + "XXXXXX.tmp");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) throw EFileError("Cannot create", pattern, errno);
    ::close(fd);
    // Only the bare name is kept; path() joins it to the jobs folder again.
    return extractFileName(name.data());
}

}  // namespace

void TDownloadWorkingFiles::checkNames() const {
    // Empty names pass here; named() is what checks that all three are set.
    for (const std::string* n : {&listFileName, &rememberFileName, &extractedFileName})
        if (!n->empty() && !isSafePathComponent(*n)) throw EQorError("Working file name is not valid: " + *n);
}

void TDownloadWorkingFiles::create(const TDownloadList& list, TRememberList& remember) {
    // The earlier files are gone, and their names cleared, even if the steps below fail.
    remove();
    const std::string folder = home_.jobsFolder();
    ensureDir(folder);
    std::vector<std::string> made;
    try {
        // The order fixes made[0], made[1] and made[2] as the ART, REM and ATT files used below.
        for (const char* prefix : {"ART", "REM", "ATT"}) made.push_back(createJobFile(folder, prefix));
        remember.build(list);
        list.saveToFile(path(made[0]));
        remember.saveToFile(path(made[1]));
        atomicWriteFile(path(made[2]), "", 0600);
    } catch (...) {
        for (const std::string& m : made) ::unlink(path(m).c_str());
        remember.clear();
        throw;
    }
    listFileName = made[0];
    rememberFileName = made[1];
    extractedFileName = made[2];
}

void TDownloadWorkingFiles::remove() {
    // The state file goes first, while rememberFileName still yields its name.
    if (!stateFileName().empty()) removeFile(path(stateFileName()));
    for (std::string* n : {&listFileName, &rememberFileName, &extractedFileName}) {
        if (!n->empty()) removeFile(path(*n));
        n->clear();
    }
}

void TDownloadWorkingFiles::loadList(TDownloadList& list) const { list.loadFromFile(path(listFileName)); }

bool TDownloadWorkingFiles::loadRemember(TRememberList& remember) const {
    try {
        remember.loadFromFile(path(rememberFileName));
        return false;
    } catch (const EMH_FileDamaged&) {
        TDownloadList list;
        loadList(list);
        remember.build(list);
        saveRemember(remember);
        return true;
    }
}

void TDownloadWorkingFiles::saveRemember(const TRememberList& remember) const {
    remember.saveToFile(path(rememberFileName), Durability::NoSync);
}

void TDownloadWorkingFiles::loadOutcomes(TDownloadOutcomes& outcomes) const {
    std::string text;
    const LoadResult r = readWholeFile(path(extractedFileName), text);
    // Only an unreadable file throws; any other status goes on with the text as read.
    if (r.status == LoadStatus::Unreadable) throw EFileError(r.message, path(extractedFileName));
    outcomes.fromText(text);
}

void TDownloadWorkingFiles::saveOutcomes(const TDownloadOutcomes& outcomes) const {
    atomicWriteFile(path(extractedFileName), outcomes.toText(), 0600, Durability::NoSync);
}

TPostProcessState TDownloadWorkingFiles::loadState() const {
    if (stateFileName().empty()) return {};
    std::string text;
    // Any failed read gives an empty state.
    if (!readWholeFile(path(stateFileName()), text).ok()) return {};
    return TPostProcessState::fromText(text);
}

void TDownloadWorkingFiles::saveState(const TPostProcessState& state, Durability durability) const {
    if (stateFileName().empty()) return;
    // An empty state removes the file rather than writing it, so on load a missing file and an
    // empty state mean the same.
    if (state.empty()) {
        removeFile(path(stateFileName()));
        return;
    }
    atomicWriteFile(path(stateFileName()), state.toText(), 0600, durability);
}

}  // namespace qor
