/*
 * Reads and writes Qorpak's three options through IniFile. load first resets every field, so a
 * missing file or key leaves the defaults. save first loads the existing file so that keys it does
 * not write survive, then writes the file with mode 0600.
 */
#include "unpacker/QorpakOptions.h"

#include "common/HomePathDefs.h"
#include "common/IniFile.h"
#include "common/StrTools.h"

namespace qor {

namespace {
constexpr const char* kSection = "Options";
}

std::string TQorpakOptions::defaultPath() { return locatorFilePath("qorpak"); }

LoadResult TQorpakOptions::load(const std::string& path) {
    *this = TQorpakOptions();
    IniFile ini;
    const LoadResult r = ini.load(path);
    // On a failed load the fields have already been reset to their defaults.
    if (!r.ok()) return r;
    lastSourcePath = ini.value(kSection, "LastSourcePath");
    lastDestPath = ini.value(kSection, "LastDestPath");
    // Written as 0 or 1; any number counts, anything else is the default.
    deleteRarFiles = parseInt64Or(ini.value(kSection, "DeleteRarFiles"), 0) != 0;
    return r;
}

void TQorpakOptions::save(const std::string& path) const {
    IniFile ini;
    ini.load(path);  // keeps keys of other versions
    ini.set(kSection, "LastSourcePath", lastSourcePath);
    ini.set(kSection, "LastDestPath", lastDestPath);
    ini.set(kSection, "DeleteRarFiles", deleteRarFiles ? "1" : "0");
    ini.save(path, 0600);
}

}  // namespace qor
