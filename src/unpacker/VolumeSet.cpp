/*
 * Works out, from the name of one RAR volume and the names beside it in its folder, the set's base
 * name and its first volume, and reads a "{{...}}" password out of a file name. findFirstVolume
 * uses the shared volume-name parsers to tell the new style (.partN.rar) from the old style (.rar,
 * .rNN). It then lists the folder once and passes each entry through volumeNumber, keeping the
 * lowest-numbered match and preferring the exact spelling over a case variant.
 */
#include "unpacker/VolumeSet.h"

#include <cstdint>
#include <optional>

#include "common/FileExtTools.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

std::string volumeSetBaseName(std::string_view path) {
    RarVolumeInfo info;
    if (isNewStyleRarVolume(path, &info) || isOldStyleRarVolume(path, &info)) return info.baseName;
    const std::string name = extractFileName(path);
    return name.substr(0, name.size() - extractFileExt(name).size());
}

namespace {

// The number of `name` when it is prefix + exactly `digits` digits + suffix
// (letters compared without regard to case, as the volume names of a set
// written on another system may differ in case).
std::optional<int64_t> volumeNumber(std::string_view name, std::string_view prefix, int digits,
                                    std::string_view suffix) {
    // The length check rejects names with more or fewer digits before any character is read.
    // Example: prefix "a.part", 2 digits, suffix ".rar" gives need = 6 + 2 + 4 = 12, so
    // "A.PART03.RAR" yields 3 and "a.part3.rar" yields nothing.
    const size_t need = prefix.size() + static_cast<size_t>(digits) + suffix.size();
    if (name.size() != need || !istartsWith(name, prefix) || !iendsWith(name, suffix)) return std::nullopt;
    int64_t n = 0;
    for (char c : name.substr(prefix.size(), static_cast<size_t>(digits))) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

std::string findFirstVolume(const std::string& path) {
    RarVolumeInfo info;
    const bool isNew = isNewStyleRarVolume(path, &info);
    if (!isNew && !isOldStyleRarVolume(path, &info)) return path;

    // An empty folder means a bare name, listed as the current directory. The result is built by
    // plain concatenation with info.folder, so a non-empty folder has to end in its separator.
    const auto names = listFolder(info.folder.empty() ? "." : info.folder);
    // A folder that cannot be listed leaves the given path as the answer.
    if (!names) return path;
    std::string prefix, suffix, dotRar;
    if (isNew) {
        prefix = info.baseName + ".part";
        suffix = ".rar";
    } else {
        prefix = info.baseName + ".r";
        dotRar = info.baseName + ".rar";
    }
    // The exact spelling wins over one that differs in case only.
    auto better = [](const std::string& candidate, const std::string& current, const std::string& exact) {
        // A candidate replaces the current pick when there is none yet, or when it is the exact
        // spelling and the pick is not; otherwise the first case variant listed stays.
        return current.empty() || (candidate == exact && current != exact);
    };
    std::string best, rarName;
    int64_t bestNumber = -1;
    for (const std::string& n : *names) {
        // In an old-style set the .rar comes before every .rNN, so it is set aside here and
        // outranks `best` at the end.
        if (!dotRar.empty() && iequals(n, dotRar)) {
            if (better(n, rarName, dotRar)) rarName = n;
            continue;
        }
        const std::optional<int64_t> num = volumeNumber(n, prefix, info.digits, suffix);
        // New-style numbering starts at 1, so a part0 name is never taken.
        if (!num || (isNew && *num == 0)) continue;
        // On a tied number the exact spelling is rebuilt from prefix, the candidate's own digits
        // and suffix. Example: base "a", "a.PART01.RAR" listed before "a.part01.rar": the exact
        // name is "a.part01.rar", so the second replaces the first.
        if (bestNumber < 0 || *num < bestNumber) {
            bestNumber = *num;
            best = n;
        } else if (*num == bestNumber &&
                   better(n, best, prefix + n.substr(prefix.size(), static_cast<size_t>(info.digits)) + suffix)) {
            best = n;
        }
    }
    if (!rarName.empty()) return info.folder + rarName;
    if (!best.empty()) return info.folder + best;
    return path;
}

// Only the text after the last '/' is searched. The last "}}" and the nearest "{{" before it bound
// the password. Example: "x{{pw}}.rar" gives close = 5, open = 1, and returns 2 characters from
// index 3: "pw"; "{{}}" gives an empty password.
std::string passwordFromFileName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t close = name.rfind("}}");
    if (close == std::string_view::npos) return {};
    const size_t open = name.rfind("{{", close);
    if (open == std::string_view::npos) return {};
    return std::string(name.substr(open + 2, close - open - 2));
}

}  // namespace qor
