/*
 * Works out the per-user folders, each through a chain of fallbacks: home from $HOME, then the
 * password database, then the working folder, then /tmp; config from $XDG_CONFIG_HOME, else
 * home/.config; documents from XDG_DOCUMENTS_DIR in user-dirs.dirs, else home/Documents. The data,
 * download and locator paths are built on these. Nothing is cached, so every call reads the
 * environment and the file again.
 */
#include "common/HomePathDefs.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

std::string homeFolder() {
    // Only absolute values count; a relative or empty $HOME falls through to the next source.
    if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
    // Never answer an empty folder: paths built on it would land in "/".
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) return cwd;
    return "/tmp";
}

std::string configFolder() {
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') return c;
    return joinPath(homeFolder(), ".config");
}

std::string documentsFolder() {
    const std::string home = homeFolder();
    std::string text;
    if (readWholeFile(joinPath(configFolder(), "user-dirs.dirs"), text).ok()) {
        for (const std::string& raw : splitLines(text)) {
            std::string_view line = trimView(raw);
            if (line.rfind("XDG_DOCUMENTS_DIR=", 0) != 0) continue;
            line.remove_prefix(18);
            if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
            std::string value(line);
            // With home "/home/u", the value "$HOME/Docs/" becomes "/home/u/Docs" once the
            // trailing '/' is trimmed.
            if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
            while (value.size() > 1 && value.back() == '/') value.pop_back();
            if (!value.empty() && value.front() == '/') return value;
        }
    }
    return joinPath(home, "Documents");
}

std::string defaultDataFolder() { return joinPath(documentsFolder(), "Qor Home"); }

std::string defaultDownloadFolder() { return joinPath(documentsFolder(), "Qor Downloads"); }

std::string locatorFilePath(const std::string& programName) {
    return joinPath(joinPath(configFolder(), "Trevasso"), programName + ".ini");
}

}  // namespace qor
