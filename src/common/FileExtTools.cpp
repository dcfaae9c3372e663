/*
 * Classifies file names by their extension through string tests alone, without touching the file
 * system. The RAR tests strip one extension at a time and, when asked, fill a RarVolumeInfo with
 * the folder, the bare base name and the digit count. The dangerous-extension constant is read by
 * fixed offsets, both for the test and for the exclude masks.
 */
#include "common/FileExtTools.h"

#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

// Each entry is a dot and three letters followed by one space, the last entry included. Both
// readers step by 5 and compare 4 characters, so an entry of another length would be misread.
const char* const kDangerousExtensions =
    ".bas .bat .chm .cmd .com .cpl .crt .exe .inf .ins .isp .lnk .mst .pcd .pif .reg .scr .vbs ";

namespace {

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string withoutExt(std::string_view name) {
    return std::string(name.substr(0, name.size() - extractFileExt(name).size()));
}

void fill(RarVolumeInfo* info, std::string_view path, std::string base, int digits) {
    if (!info) return;
    std::string dir = extractFileDir(path);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    info->folder = dir;
    info->baseName = extractFileName(base);
    info->digits = digits;
}

}  // namespace

bool isNewStyleRarVolume(std::string_view name, RarVolumeInfo* info) {
    if (!iequals(extractFileExt(name), ".rar")) return false;
    const std::string rest = withoutExt(name);
    const std::string inner = extractFileExt(rest);
    // ".part" is matched case-sensitively, while ".rar" is not. For example, "a/x.part01.rar"
    // gives rest "a/x.part01", inner ".part01", number "01", folder "a/", base name "x" and 2
    // digits.
    if (inner.rfind(".part", 0) != 0) return false;
    const std::string_view num = std::string_view(inner).substr(5);
    if (num.size() < 1 || num.size() > 9 || !allDigits(num)) return false;
    fill(info, name, withoutExt(rest), static_cast<int>(num.size()));
    return true;
}

bool isOldStyleRarVolume(std::string_view name, RarVolumeInfo* info) {
    const std::string ext = extractFileExt(name);
    if (iequals(ext, ".rar")) {
        const std::string rest = withoutExt(name);
        // Any inner extension starting with ".part" is left to the new-style test, so this one
        // answers false for it.
        if (extractFileExt(rest).rfind(".part", 0) == 0) return false;
        fill(info, name, rest, 2);
        return true;
    }
    // Here ".r" is case-sensitive; "x.r07" gives base name "x" and 2 digits.
    if (ext.rfind(".r", 0) == 0) {
        const std::string_view num = std::string_view(ext).substr(2);
        if (num.size() >= 1 && num.size() <= 9 && allDigits(num)) {
            fill(info, name, withoutExt(name), static_cast<int>(num.size()));
            return true;
        }
    }
    return false;
}

bool isRarVolume(std::string_view name) { return isNewStyleRarVolume(name) || isOldStyleRarVolume(name); }

bool isNzbFile(std::string_view name) { return iequals(extractFileExt(name), ".nzb"); }

bool isDangerousFile(std::string_view name) {
    const std::string ext = toLowerAscii(extractFileExt(name));
    // Only extensions of exactly 4 characters can match the list.
    if (ext.size() != 4) return false;
    const std::string_view list(kDangerousExtensions);
    for (size_t pos = 0; pos + 4 <= list.size(); pos += 5)
        if (list.substr(pos, 4) == ext) return true;
    return false;
}

bool isIncomplete(std::string_view name) { return iequals(extractFileExt(name), ".incomplete"); }

std::string markIncomplete(std::string_view name) {
    if (isIncomplete(name)) return std::string(name);
    return std::string(name) + ".incomplete";
}

bool hasNumericExtension(std::string_view name) {
    const std::string ext = extractFileExt(name);
    // ".001" qualifies, while a bare "." does not.
    return ext.size() > 1 && allDigits(std::string_view(ext).substr(1));
}

bool listHoldsArchiveSet(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        // One trailing ".incomplete" is removed first, so "a.part1.rar.incomplete" counts as a RAR
        // volume.
        const std::string name = isIncomplete(n) ? withoutExt(n) : n;
        if (isRarVolume(name)) return true;
        const std::string ext = extractFileExt(name);
        if (iequals(ext, ".zip") || iequals(ext, ".par")) return true;
    }
    return false;
}

std::vector<std::string> standardExcludeMasks() {
    std::vector<std::string> masks;
    const std::string_view list(kDangerousExtensions);
    for (size_t pos = 0; pos + 4 <= list.size(); pos += 5) masks.push_back("*" + std::string(list.substr(pos, 4)));
    return masks;
}

}  // namespace qor
