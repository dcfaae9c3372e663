#pragma once
// Qorpak's own options: the last folders and the "Delete RAR-files" choice,
// in section "Options" of an INI file in the XDG config folder.

#include <string>

#include "common/FileTools.h"

namespace qor {

struct TQorpakOptions {
    std::string lastSourcePath;
    std::string lastDestPath;
    bool deleteRarFiles = false;

    // config folder + "Trevasso" + "qorpak.ini"
    static std::string defaultPath();

    // Never fails: anything unreadable leaves the defaults.
    LoadResult load(const std::string& path);
    // Creates the folder; throws EFileError.
    void save(const std::string& path) const;
};

}  // namespace qor
