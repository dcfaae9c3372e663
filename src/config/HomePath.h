#pragma once
// The data folder and every path under it. Names that come from outside
// (servers, groups, searches, NZB files) pass through fileNameFromText, so
// none of them can step out of its folder.

#include <cstdint>
#include <string>

#include "common/FileTools.h"
#include "common/HomePathDefs.h"

namespace qor {

// A file or folder name that a header database folder holds itself (its
// stores and "POSTS"), as opposed to the folders of its sub-searches.
bool isHeaderDatabaseEntry(const std::string& name);

class THomePath {
public:
    // given: the data folder was named for this run (qor-cli --data) rather
    // than found through the locator file.
    explicit THomePath(std::string dataFolder = {}, bool given = false)
        : path_(std::move(dataFolder)), given_(given) {}

    const std::string& path() const { return path_; }
    void setPath(std::string dataFolder) { path_ = std::move(dataFolder); }
    // Named for this run (see the constructor).
    bool given() const { return given_; }

    // Where downloads go when the settings name no folder: "Downloads" in a
    // data folder given for this run, so that a trial with a folder of its
    // own writes nothing into the user's documents; else the default one.
    std::string defaultDownloadFolder() const;

    std::string jobsFolder() const { return joinPath(path_, "Jobs"); }
    std::string cacheFolder() const { return joinPath(path_, "Cache"); }
    std::string serversFolder() const { return joinPath(path_, "Servers"); }
    std::string nzbFolder() const { return joinPath(path_, "NZB"); }
    // "Help" beside the program file.
    static std::string helpFolder();

    std::string serverFolder(const std::string& server) const;
    std::string newsgroupsFolder(const std::string& server) const;
    std::string xpatFolder(const std::string& server) const;
    std::string newsgroupDbFolder(const std::string& server, const std::string& group) const;
    // Where a group-headers job parks its XOVER packages: Cache/Headers/server/group.
    std::string headerPackageFolder(const std::string& server, const std::string& group) const;
    // A search's database folder, with a sub-name a folder inside the
    // search's own. That one is a database folder too, so a sub-name spelt
    // like one of its files or its "POSTS" folder (or beginning with "~")
    // is put under "~" + the name, never among them.
    std::string xpatDbFolder(const std::string& server, const std::string& name, const std::string& subName) const;
    std::string nzbDbFolder(const std::string& name) const;
    std::string jobFile(const std::string& name) const;
    std::string newsgroupListFile(const std::string& server) const;
    std::string favouritesFile(const std::string& server) const;

    std::string optionsFile() const { return joinPath(path_, kOptionsFile); }
    std::string blacklistFile() const { return joinPath(path_, kBlacklistFile); }
    std::string attInclFile() const { return joinPath(path_, kAttInclFile); }
    std::string attExclFile() const { return joinPath(path_, kAttExclFile); }
    std::string serversFile() const { return joinPath(path_, kServersFile); }
    std::string jobsFile() const { return joinPath(path_, kJobsFile); }
    std::string finishedFile() const { return joinPath(path_, kFinishedFile); }
    std::string nzbListFile() const { return joinPath(path_, kNzbListFile); }
    std::string linksFile() const { return joinPath(path_, kLinksFile); }
    std::string layoutFile() const { return joinPath(path_, kLayoutFile); }
    std::string defFavFile() const { return joinPath(path_, kDefFavFile); }

    // Creates the data folder, private to the user (0700).
    void ensureDataFolder() const;

    // Reads "HomePath" in section "Options" of the locator file; a missing
    // file, section or value gives the default data folder.
    static std::string loadLocation(const std::string& locatorFile);
    // Writes the current data folder into the locator file (its folder is
    // created when missing).
    void saveLocation(const std::string& locatorFile) const;

private:
    std::string path_;
    bool given_ = false;
};

}  // namespace qor
