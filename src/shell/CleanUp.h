#pragma once
// The clean-up at exit: what the data folder gathered that nothing needs
// any more.
// 1. Working files in the jobs folder that no download job of either queue
//    names.
// 2. The article cache: half-written articles, and stored ones that no
//    unfinished download job needs (those stay, so the job resumes without
//    fetching them again).
// 3. Folders under "Servers" of servers that are no longer defined; of a
//    defined server with a categories file, the header databases of groups
//    in no category and the XPAT searches of categories that are gone (and
//    empty ones of either).
// 4. NZB databases of NZB files no longer in "nzb.dat", and empty ones.
// Guards: nothing outside the data folder, nothing through a symbolic link,
// never the download folder (nor what holds it or lies in it), and nothing
// at all when a file of the data folder could not be read whole (allowed).
// Run once, after every job stopped and every header database closed.

#include <cstdint>
#include <string>
#include <vector>

#include "config/HomePath.h"

namespace qor {

class TArticleCache;
class TFinishedJobQueue;
class TJobQueue;
class TServerDefs;

class TCleanUp {
public:
    TCleanUp(const THomePath& home, const TJobQueue& jobs, const TFinishedJobQueue& finishedJobs,
             const TServerDefs& servers, TArticleCache& cache);

    // False when the data folder's files did not all load whole.
    bool allowed = true;
    // The user's download folder: never removed, nor anything holding it.
    std::string downloadFolder;

    // Fills the lists by the rules; true when there is something to delete.
    bool collect();
    // Deletes what collect found and empties the cache as its rule says.
    // Answers what could not be deleted.
    std::vector<std::string> remove();

    const std::vector<std::string>& filesToDelete() const { return files_; }
    const std::vector<std::string>& foldersToDelete() const { return folders_; }
    // Whether remove() cleans the cache.
    bool cleansCache() const { return cacheToClean_; }
    // Cache files removed by the last remove().
    int64_t cacheFilesRemoved() const { return cacheRemoved_; }

private:
    bool guarded(const std::string& path) const;
    void orphanJobFiles();
    void serverFolders();
    void favouriteFolders(const std::string& server);
    // Folders of `folder` not named in keepFolders (any letter case), and empty ones.
    void pruneFolder(const std::string& folder, const std::vector<std::string>& keepFolders);
    void nzbDatabases();

    const THomePath& home_;
    const TJobQueue& jobs_;
    const TFinishedJobQueue& finished_;
    const TServerDefs& servers_;
    TArticleCache& cache_;
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
    std::vector<std::string> keepArticles_;
    bool cacheToClean_ = false;
    int64_t cacheRemoved_ = 0;
};

}  // namespace qor
