#pragma once
// Tests that classify file names by their extension: RAR volumes, NZB
// files, dangerous files, files marked incomplete.

#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct RarVolumeInfo {
    std::string folder;    // folder of the name, '/' at the end when not empty
    std::string baseName;  // name without the volume extension(s)
    int digits = 0;        // digit count of the volume number
};

// name.partNN.rar ("part" in lower case, 1 to 9 digits).
bool isNewStyleRarVolume(std::string_view name, RarVolumeInfo* info = nullptr);
// name.rar (first volume, 2 digits) or name.rNN (1 to 9 digits).
bool isOldStyleRarVolume(std::string_view name, RarVolumeInfo* info = nullptr);
bool isRarVolume(std::string_view name);
bool isNzbFile(std::string_view name);
// One of the extensions of the dangerous-extension list (exactly 4 characters).
bool isDangerousFile(std::string_view name);
bool isIncomplete(std::string_view name);
std::string markIncomplete(std::string_view name);
bool hasNumericExtension(std::string_view name);
// Some name (without one trailing ".incomplete") is a RAR volume, a .zip or a .par.
bool listHoldsArchiveSet(const std::vector<std::string>& names);

// The extensions the dangerous test and the standard exclude list share.
extern const char* const kDangerousExtensions;
// The 18 masks ("*.bas" ... "*.vbs") cut from that constant.
std::vector<std::string> standardExcludeMasks();

}  // namespace qor
