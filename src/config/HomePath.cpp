/*
 * Builds the paths under the data folder from its base folders, passing each name from outside
 * through fileNameFromText with a fallback word. It also reads and writes the locator file that
 * records where the data folder is. The "~" prefix keeps sub-search folders apart from a header
 * database's own entries.
 */
#include "config/HomePath.h"

#include <climits>
#include <unistd.h>

#include "common/IniFile.h"
#include "common/StrTools.h"

namespace qor {

std::string THomePath::helpFolder() {
    char buf[PATH_MAX];
    // The /proc/self/exe link ties this to Linux procfs. readlink does not terminate the buffer,
    // so its length is used; on failure exe stays empty.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    return joinPath(extractFileDir(exe), "Help");
}

std::string THomePath::serverFolder(const std::string& server) const {
    return joinPath(serversFolder(), fileNameFromText(server, "server"));
}

std::string THomePath::newsgroupsFolder(const std::string& server) const {
    return joinPath(serverFolder(server), "Newsgroups");
}

std::string THomePath::xpatFolder(const std::string& server) const { return joinPath(serverFolder(server), "XPAT"); }

std::string THomePath::newsgroupDbFolder(const std::string& server, const std::string& group) const {
    return joinPath(newsgroupsFolder(server), fileNameFromText(group, "group"));
}

std::string THomePath::headerPackageFolder(const std::string& server, const std::string& group) const {
    return joinPath(joinPath(joinPath(cacheFolder(), "Headers"), fileNameFromText(server, "server")),
                    fileNameFromText(group, "group"));
}

// What a header database folder holds besides its sub-searches.
bool isHeaderDatabaseEntry(const std::string& name) {
    static const char* const kNames[] = {"POSTS",       "FID.DAT",      "FILES.DAT",        "FILESIDX.DAT",
                                         "SENDERS.DAT", "SUBJECTS.DAT", "SUBJECTSFREE.DAT", "NG.DAT",
                                         "MINMAX.DAT"};
    // Compared ignoring ASCII case, so "posts" counts as the "POSTS" entry.
    for (const char* n : kNames)
        if (iequals(name, n)) return true;
    return false;
}

namespace {

std::string subSearchFolderName(const std::string& subName) {
    std::string name = fileNameFromText(subName, "search");
    // A name already starting with "~" is prefixed too, so it cannot collide with a name that was
    // moved aside. The longer name is cut back to kMaxFileNameBytes without splitting a UTF-8
    // character.
    if (!isHeaderDatabaseEntry(name) && name[0] != '~') return name;
    name = "~" + name;
    return std::string(utf8Prefix(name, kMaxFileNameBytes));
}

}  // namespace

std::string THomePath::xpatDbFolder(const std::string& server, const std::string& name,
                                    const std::string& subName) const {
    std::string p = joinPath(xpatFolder(server), fileNameFromText(name, "search"));
    if (!subName.empty()) p = joinPath(p, subSearchFolderName(subName));
    return p;
}

std::string THomePath::nzbDbFolder(const std::string& name) const {
    return joinPath(nzbFolder(), fileNameFromText(name, "nzb"));
}

std::string THomePath::jobFile(const std::string& name) const {
    return joinPath(jobsFolder(), fileNameFromText(name, "job"));
}

std::string THomePath::newsgroupListFile(const std::string& server) const {
    return joinPath(serverFolder(server), "Newsgroups.dat");
}

std::string THomePath::favouritesFile(const std::string& server) const {
    return joinPath(serverFolder(server), "Favourites.dat");
}

void THomePath::ensureDataFolder() const { ensureDir(path_, 0700); }

std::string THomePath::defaultDownloadFolder() const {
    // Only a data folder given for this run, with a nonempty path, gets its own Downloads;
    // otherwise qor::defaultDownloadFolder is used.
    return given_ && !path_.empty() ? joinPath(path_, "Downloads") : qor::defaultDownloadFolder();
}

std::string THomePath::loadLocation(const std::string& locatorFile) {
    IniFile ini;
    ini.load(locatorFile);
    std::string value = ini.value("Options", "HomePath");
    // An empty value counts as a missing one, so the locator file can never select an empty path.
    return value.empty() ? defaultDataFolder() : value;
}

void THomePath::saveLocation(const std::string& locatorFile) const {
    IniFile ini;
    // Other sections and keys survive the rewrite; only Options/HomePath changes.
    ini.load(locatorFile);  // keep whatever else the file holds
    ini.set("Options", "HomePath", path_);
    ini.save(locatorFile);
}

}  // namespace qor
