#pragma once
// Where the per-user folders are (XDG), and the names of the data files.

#include <string>

namespace qor {

std::string homeFolder();       // $HOME, else the password database
std::string documentsFolder();  // XDG documents folder, else ~/Documents
std::string configFolder();     // $XDG_CONFIG_HOME, else ~/.config

std::string defaultDataFolder();      // documents + "Qor Home"
std::string defaultDownloadFolder();  // documents + "Qor Downloads"
// config + "Trevasso" + "<program>.ini"
std::string locatorFilePath(const std::string& programName = "qor");

inline constexpr const char* kOptionsFile = "options.dat";
inline constexpr const char* kBlacklistFile = "blacklist.dat";
inline constexpr const char* kAttInclFile = "attincl.dat";
inline constexpr const char* kAttExclFile = "attexcl.dat";
inline constexpr const char* kServersFile = "servers.dat";
inline constexpr const char* kJobsFile = "jobs.dat";
inline constexpr const char* kFinishedFile = "finished.dat";
inline constexpr const char* kNzbListFile = "nzb.dat";
inline constexpr const char* kLinksFile = "links.dat";
inline constexpr const char* kLayoutFile = "layout.dat";
inline constexpr const char* kDefFavFile = "deffav.fv";

}  // namespace qor
