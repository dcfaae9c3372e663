/*
 * Finds what the data folder holds that nothing refers to any more, and deletes it on request.
 * collect must run first. It fills files_ with job files that no queued or finished download
 * names, and folders_ with server, header-database and NZB folders that no definition, favourites
 * list or NZB list names. It also decides whether the article cache is cleaned. remove then
 * deletes these and cleans the cache, keeping the articles that unfinished downloads still need.
 * Every candidate passes guarded, so only paths inside the home folder and apart from any set
 * download folder are touched.
 */
#include "shell/CleanUp.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/ArticleCache.h"
#include "catalogue/Categories.h"
#include "common/StrTools.h"
#include "download/Job_DownloadArticles.h"
#include "headers/NZB.h"
#include "jobs/JobQueue.h"
#include "servers/ServerDefs.h"

namespace qor {

namespace {

// A real folder, not a link to one.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path with links resolved, or as it is when it does not exist.
std::string resolved(const std::string& path) {
    // realpath needs a buffer of at least PATH_MAX bytes.
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// a equals b or lies inside it.
bool within(const std::string& a, const std::string& b) {
    // The '/' check keeps a sibling with a longer name out, so "/h/ab" is not within "/h/a". An
    // empty b contains nothing.
    return !b.empty() && (a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/'));
}

// A folder that cannot be listed gives an empty list.
std::vector<std::string> names(const std::string& folder) {
    const auto list = listFolder(folder);
    return list ? *list : std::vector<std::string>();
}

// Folder names compare without regard to letter case, as the data folder's
// names of servers and NZB files do.
std::set<std::string> lowerSet(const std::vector<std::string>& items) {
    std::set<std::string> r;
    for (const std::string& s : items) r.insert(toLowerAscii(s));
    return r;
}

template <class F>
void forEachDownloadJob(const TSimpleJobQueue& queue, F&& f) {
    for (size_t i = 0; i < queue.count(); ++i)
        if (const auto* d = dynamic_cast<const TJob_DownloadArticles*>(&queue.item(i))) f(*d);
}

}  // namespace

TCleanUp::TCleanUp(const THomePath& home, const TJobQueue& jobs, const TFinishedJobQueue& finishedJobs,
                   const TServerDefs& servers, TArticleCache& cache)
    : home_(home), jobs_(jobs), finished_(finishedJobs), servers_(servers), cache_(cache) {}

// The path must lie strictly inside the resolved home folder, which itself is refused. When a
// download folder is set, the path may neither lie inside it nor contain it. With home /h and
// downloads /h/dl, /h/jobs/x passes, while /h/dl/f, /h and a link resolving outside /h fail.
bool TCleanUp::guarded(const std::string& path) const {
    const std::string root = resolved(home_.path());
    const std::string real = resolved(path);
    if (!within(real, root) || real == root) return false;
    if (downloadFolder.empty()) return true;
    const std::string downloads = resolved(downloadFolder);
    return !within(real, downloads) && !within(downloads, real);
}

// The list, remember, extracted and state files of each download job, waiting or finished, are
// kept. Any other regular file in the jobs folder whose name does not start with a dot is
// collected. Names compare with exact case here.
void TCleanUp::orphanJobFiles() {
    std::set<std::string> named;
    for (const TSimpleJobQueue* q : {static_cast<const TSimpleJobQueue*>(&jobs_),
                                     static_cast<const TSimpleJobQueue*>(&finished_)})
        forEachDownloadJob(*q, [&](const TJob_DownloadArticles& d) {
            for (const std::string* n : {&d.workingFiles().listFileName, &d.workingFiles().rememberFileName,
                                           &d.workingFiles().extractedFileName})
                if (!n->empty()) named.insert(*n);
            if (const std::string s = d.workingFiles().stateFileName(); !s.empty()) named.insert(s);
        });
    const std::string folder = home_.jobsFolder();
    if (!isFolder(folder)) return;
    for (const std::string& n : names(folder)) {
        if (n.empty() || n[0] == '.' || named.count(n)) continue;
        const std::string path = joinPath(folder, n);
        if (isRegularFile(path) && guarded(path)) files_.push_back(path);
    }
}

// A server folder stays when its lower-case name matches the file name made from a defined server
// name; other real folders there are collected.
void TCleanUp::serverFolders() {
    std::vector<std::string> defined;
    for (size_t i = 0; i < servers_.count(); ++i) defined.push_back(fileNameFromText(servers_.item(i).name, "server"));
    const std::set<std::string> keep = lowerSet(defined);
    const std::string folder = home_.serversFolder();
    if (!isFolder(folder)) return;
    for (const std::string& n : names(folder)) {
        const std::string path = joinPath(folder, n);
        if (!keep.count(toLowerAscii(n)) && isFolder(path) && guarded(path)) folders_.push_back(path);
    }
    for (size_t i = 0; i < servers_.count(); ++i) favouriteFolders(servers_.item(i).name);
}

// Subfolders missing from keepFolders, ignoring case, are collected, and so are empty ones; files
// are left alone.
void TCleanUp::pruneFolder(const std::string& folder, const std::vector<std::string>& keepFolders) {
    if (!isFolder(folder)) return;
    const std::set<std::string> keep = lowerSet(keepFolders);
    for (const std::string& n : names(folder)) {
        const std::string path = joinPath(folder, n);
        if (!isFolder(path) || !guarded(path)) continue;
        if (!keep.count(toLowerAscii(n)) || names(path).empty()) folders_.push_back(path);
    }
}

// Header databases of groups that are no favourites any more, and searches
// of categories that are gone. Without a categories file, or with one that
// does not read whole, the server's databases are not judged at all: a
// group opened without categories is no less wanted.
void TCleanUp::favouriteFolders(const std::string& server) {
    std::string text;
    if (!readWholeFile(home_.favouritesFile(server), text).ok()) return;
    TCategoryList categories;
    if (!categories.addFromText(text).empty()) return;
    auto lastName = [](const std::string& path) { return extractFileName(path); };
    std::vector<std::string> groups, keep;
    categories.allGroups(groups);
    // Only the last part of each database path is kept, since entries are compared by name within
    // one folder.
    for (const std::string& g : groups) keep.push_back(lastName(home_.newsgroupDbFolder(server, g)));
    pruneFolder(home_.newsgroupsFolder(server), keep);
    keep.clear();
    for (size_t i = 0; i < categories.count(); ++i)
        keep.push_back(lastName(home_.xpatDbFolder(server, categories.items(i).name, "")));
    pruneFolder(home_.xpatFolder(server), keep);
    // A category's search is a database itself: its own "POSTS" folder stays,
    // and its groups' sub-searches are named as the search names them.
    for (size_t i = 0; i < categories.count(); ++i) {
        const TCategory& c = categories.items(i);
        keep.clear();
        for (const std::string& g : c.groups()) keep.push_back(lastName(home_.xpatDbFolder(server, c.name, g)));
        const std::string folder = home_.xpatDbFolder(server, c.name, "");
        if (!isFolder(folder)) continue;
        for (const std::string& n : names(folder))
            if (isHeaderDatabaseEntry(n)) keep.push_back(n);
        pruneFolder(folder, keep);
    }
}

void TCleanUp::nzbDatabases() {
    TNZBList list;
    const LoadResult r = list.loadFromFile(home_.nzbListFile());
    // Only an unreadable list stops the pass; any other outcome prunes against the names that were
    // read.
    if (r.status == LoadStatus::Unreadable) return;
    std::vector<std::string> entries;
    list.namesTo(entries);
    const std::set<std::string> keep = lowerSet(entries);
    const std::string folder = home_.nzbFolder();
    if (!isFolder(folder)) return;
    for (const std::string& n : names(folder)) {
        const std::string path = joinPath(folder, n);
        if (!isFolder(path) || !guarded(path)) continue;
        if (!keep.count(toLowerAscii(n)) || names(path).empty()) folders_.push_back(path);
    }
}

// All results are reset first, so a refused run leaves nothing for remove. The return value tells
// whether remove has anything to do.
bool TCleanUp::collect() {
    files_.clear();
    folders_.clear();
    keepArticles_.clear();
    cacheToClean_ = false;
    if (!allowed || home_.path().empty()) return false;
    orphanJobFiles();
    // The articles unfinished downloads still need; when a job's working
    // files cannot be read, the cache is left alone.
    cacheToClean_ = isFolder(home_.cacheFolder()) && guarded(home_.cacheFolder());
    try {
        for (const TSimpleJobQueue* q : {static_cast<const TSimpleJobQueue*>(&jobs_),
                                         static_cast<const TSimpleJobQueue*>(&finished_)})
            forEachDownloadJob(*q, [&](const TJob_DownloadArticles& d) {
                for (std::string& p : d.articlesStillNeeded()) keepArticles_.push_back(std::move(p));
            });
    } catch (const std::exception&) {
        // When any job's needs cannot be read, the cache is left alone, and the partly filled keep
        // list goes unused.
        cacheToClean_ = false;
    }
    serverFolders();
    nzbDatabases();
    return !files_.empty() || !folders_.empty() || cacheToClean_;
}

// Deletes what the last collect found and carries on past failures; the returned paths are those
// that could not be removed. The cache keeps an article whose path is in the keep set, and
// cacheRemoved_ counts the articles and temporary files removed.
std::vector<std::string> TCleanUp::remove() {
    std::vector<std::string> failed;
    for (const std::string& f : files_)
        if (::unlink(f.c_str()) != 0) failed.push_back(f);
    for (const std::string& d : folders_) {
        try {
            removeTreeInside(home_.path(), d);
        } catch (const std::exception&) {
            failed.push_back(d);
        }
    }
    cacheRemoved_ = 0;
    if (cacheToClean_) {
        const std::set<std::string> keep(keepArticles_.begin(), keepArticles_.end());
        const TCacheCleanUp c =
            cache_.cleanUp(home_.cacheFolder(), [&](const std::string& p) { return keep.count(p) > 0; });
        cacheRemoved_ = c.articles + c.temporary;
    }
    return failed;
}

}  // namespace qor
