/*
 * Maps server, group, search, NZB and job names onto paths under the data folder, each name passed
 * through fileNameFromText with a fallback word, and builds the file names of the article cache.
 * idFileName keeps a usable id as it stands and otherwise cuts it and appends a hash suffix.
 * articleCacheFileName spreads cache files over 100 two-digit subfolders. The data folder's own
 * location is read from and written to a locator INI file under Options/HomePath.
 */
#include "shell/HomePath.h"

#include <climits>
#include <openssl/sha.h>
#include <unistd.h>

#include "common/IniFile.h"
#include "common/StrTools.h"

namespace qor {

// Looks for a "Help" folder beside the running executable, found through the /proc/self/exe link;
// readlink does not end the buffer with a zero byte, so only its returned n bytes are used, and a
// failed read (n of 0 or less) gives an empty path.
std::string THomePath::helpFolder() {
    char buf[PATH_MAX];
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

// With an empty subName the database is the search folder itself; otherwise it is a folder inside
// it, so the sub-searches of one name share a parent folder.
std::string THomePath::xpatDbFolder(const std::string& server, const std::string& name,
                                    const std::string& subName) const {
    std::string p = joinPath(xpatFolder(server), fileNameFromText(name, "search"));
    if (!subName.empty()) p = joinPath(p, fileNameFromText(subName, "search"));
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

// Mode 0700 keeps the folder to its owner.
void THomePath::ensureDataFolder() const { ensureDir(path_, 0700); }

// Only a data folder that was given and is not empty holds the downloads; otherwise the
// library-wide default is used.
std::string THomePath::defaultDownloadFolder() const {
    return given_ && !path_.empty() ? joinPath(path_, "Downloads") : qor::defaultDownloadFolder();
}

// A missing key or an empty value falls back to defaultDataFolder.
std::string THomePath::loadLocation(const std::string& locatorFile) {
    IniFile ini;
    ini.load(locatorFile);
    std::string value = ini.value("Options", "HomePath");
    return value.empty() ? defaultDataFolder() : value;
}

void THomePath::saveLocation(const std::string& locatorFile) const {
    IniFile ini;
    ini.load(locatorFile);  // keep whatever else the file holds
    ini.set("Options", "HomePath", path_);
    ini.save(locatorFile);
}

std::string idFileName(std::string_view id, std::string_view fallback, size_t maxBytes) {
    constexpr size_t kSuffix = 17;  // "~" and 16 hex digits
    const std::string clean = fileNameFromText(id, fallback);
    // A name that is the id itself names it alone; "~" never appears in one,
    // so a hashed name cannot pose as another id's plain name.
    if (clean == id && clean.size() <= maxBytes && id.find('~') == std::string_view::npos) return clean;
    // Otherwise the name is a cut clean prefix plus "~" and the first 8 bytes of the id's SHA-256
    // as 16 lowercase hex digits, which tells apart ids that clean to the same text.
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), md);
    static const char* const hex = "0123456789abcdef";
    std::string suffix = "~";
    for (int i = 0; i < 8; ++i) {
        suffix += hex[md[i] >> 4];
        suffix += hex[md[i] & 15];
    }
    // Example: maxBytes 251 gives room 234, so a 300-byte clean id keeps at most 234 bytes and
    // ends at no more than 251; with maxBytes 17 or less the prefix is empty and the name is the
    // suffix alone.
    const size_t room = maxBytes > kSuffix ? maxBytes - kSuffix : 0;
    std::string prefix(utf8Prefix(clean, room));
    // A prefix of dots alone would read as a relative path element.
    if (prefix.find_first_not_of('.') == std::string::npos) prefix = std::string(utf8Prefix(fallback, room));
    return prefix + suffix;
}

std::string articleCacheFileName(const std::string& cacheFolder, const std::string& server,
                                 const std::string& group, int64_t articleNumber, const std::string& messageId) {
    // Angle brackets around the message id are dropped; with no id left, the name is built from
    // server, group and article number.
    std::string_view id = messageId;
    if (!id.empty() && id.front() == '<') id.remove_prefix(1);
    if (!id.empty() && id.back() == '>') id.remove_suffix(1);
    std::string base(id);
    if (base.empty())
        base = replaceInvalidFileNameChars(server) + "_" + replaceInvalidFileNameChars(group) + "_" +
               std::to_string(articleNumber);
    // The bucket is the byte sum of base mod 100 as two digits: "ab" sums to 195, giving the
    // folder "95".
    unsigned sum = 0;
    for (char c : base) sum += static_cast<unsigned char>(c);
    char bucket[3] = {static_cast<char>('0' + sum % 100 / 10), static_cast<char>('0' + sum % 10), 0};
    // Leave room for ".nws" within the 255-byte limit of a name.
    return joinPath(joinPath(cacheFolder, bucket), idFileName(base, "unknown", kMaxFileNameBytes - 4) + ".nws");
}

}  // namespace qor
