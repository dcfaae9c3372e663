/*
 * Decides where archive members may go below a destination folder and carries each file member
 * there. A name is split and checked first, then its parent folders are made without passing
 * through links, and the data is written under a free temporary name beside the final path. Last,
 * that temporary file is renamed into place without replacing anything, or compared with a file
 * already there. memberTarget, fileInTheWay or folderInTheWay, freeTempName and finishMember are
 * the steps for one member, in that order; TTempFile removes the temporary file on any exit the
 * caller does not keep.
 */
#include "unpacker/ExtractPath.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/RenameNoReplace.h"
#include "common/StrTools.h"
#include "unpacker/UnRARHeader.h"

namespace qor {

// Empty components give an empty string; callers only join names that checkMemberName accepted.
std::string TMemberPath::relative() const {
    std::string r;
    for (const std::string& c : components) {
        if (!r.empty()) r += '/';
        r += c;
    }
    return r;
}

// Example: "a/./b//c" gives {a, b, c}; "a/../b" is refused whole; "./" has no pieces left and
// becomes "empty name".
TMemberPath checkMemberName(std::string_view name) {
    TMemberPath p;
    if (name.empty()) {
        p.refusal = "empty name";
        return p;
    }
    if (name.front() == '/') {
        p.refusal = "absolute name";
        return p;
    }
    for (std::string_view piece : splitView(name, '/')) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // Components are cleared on every refusal, so a refused path never offers a partial
            // name.
            p.components.clear();
            p.refusal = "name with \"..\"";
            return p;
        }
        if (!isSafePathComponent(piece)) {
            p.components.clear();
            p.refusal = "name too long";
            return p;
        }
        p.components.emplace_back(piece);
    }
    if (p.components.empty()) p.refusal = "empty name";
    return p;
}

// Answers a refusal text or empty, like the other checks here.
std::string checkLinkTarget(unsigned kind, const TMemberPath& link, std::string_view target) {
    switch (kind) {
        case unrar::kRedirNone:
            return {};
        case unrar::kRedirUnixSymlink:
        case unrar::kRedirWinSymlink: {
            std::string t(target);
            // Windows targets use backslashes; turning them into '/' lets the walk below split
            // them the same way.
            if (kind == unrar::kRedirWinSymlink)
                for (char& c : t)
                    if (c == '\\') c = '/';
            if (t.empty()) return "link without a target";
            // A drive letter ("C:...") counts as absolute only for Windows links; for a Unix link
            // it is an ordinary relative name.
            if (t.front() == '/' || (t.size() >= 2 && t[1] == ':' && kind == unrar::kRedirWinSymlink))
                return "link to an absolute path";
            // Walk the target from the link's own folder; leaving the
            // destination on the way counts, even when it comes back.
            size_t depth = link.components.empty() ? 0 : link.components.size() - 1;
            for (std::string_view piece : splitView(t, '/')) {
                if (piece.empty() || piece == ".") continue;
                if (piece == "..") {
                    if (depth == 0) return "link target outside the destination";
                    --depth;
                } else {
                    ++depth;
                }
            }
            return {};
        }
        case unrar::kRedirJunction:
            return "junction to an absolute path";
        case unrar::kRedirHardlink:
        case unrar::kRedirFileCopy: {
            // Hard links and copies name another member, so the same rules as a member name apply.
            const TMemberPath t = checkMemberName(target);
            if (!t.ok()) return "link target outside the destination";
            return {};
        }
        default:
            return "link of an unknown kind";
    }
}

bool resolvesInside(const std::string& path, const std::string& destReal) {
    char buf[PATH_MAX];
    // A path realpath cannot resolve (missing, a dangling link, a loop) counts as outside.
    if (!::realpath(path.c_str(), buf)) return false;
    const std::string_view r(buf);
    if (destReal == "/") return true;
    // The '/' test keeps a sibling out: with destReal "/home/a", "/home/ab" fails because the byte
    // after the prefix is 'b'.
    return r == destReal || (r.size() > destReal.size() && r.substr(0, destReal.size()) == destReal &&
                             r[destReal.size()] == '/');
}

std::string prepareFolders(const std::string& dest, const std::string& destReal, const TMemberPath& path,
                           size_t count) {
    std::string p = dest;
    // count is clipped to the number of components, so a count that is too large only makes every
    // folder.
    for (size_t i = 0; i < count && i < path.components.size(); ++i) {
        p = joinPath(p, path.components[i]);
        // If mkdir reports EEXIST on the first try, something appeared since the lstat; the loop
        // looks once more and refuses on a second failure.
        for (int attempt = 0;; ++attempt) {
            struct stat st {};
            if (::lstat(p.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) break;
                // Never through a link: the library itself would replace one
                // inside the destination by a folder, deleting the user's link.
                if (S_ISLNK(st.st_mode))
                    return resolvesInside(p, destReal) ? "path through a symbolic link"
                                                       : "path through a symbolic link outside the destination";
                return "a file is in the way of the folder \"" + p + "\"";
            }
            // Any lstat failure other than "does not exist" (permission, I/O) stops here instead
            // of trying mkdir.
            if (errno != ENOENT) return "cannot use the folder \"" + p + "\": " + std::strerror(errno);
            if (::mkdir(p.c_str(), 0777) == 0) break;
            if (errno != EEXIST || attempt > 0) return "cannot create the folder \"" + p + "\": " + std::strerror(errno);
        }
    }
    return {};
}

std::string freeTempName(const std::string& finalPath) {
    const std::string dir = extractFileDir(finalPath);
    const std::string name = extractFileName(finalPath);
    constexpr std::string_view kSuffix = ".qorpak-XXXXXX";
    std::string pattern = dir.empty() ? std::string() : joinPath(dir, "");
    // The name is cut at a UTF-8 boundary so that name plus suffix fits one file name's byte
    // limit.
    pattern += utf8Prefix(name, kMaxFileNameBytes - kSuffix.size());
    pattern += kSuffix;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkostemp fills in the X's and creates the file exclusively, so the name was free at that
    // moment; the file is then closed and removed, leaving only the name.
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot create", finalPath, errno);
    ::close(fd);
    ::unlink(buf.data());
    return buf.data();
}

TMemberTarget memberTarget(const std::string& dest, const std::string& destReal, std::string_view name,
                           size_t maxPathBytes) {
    TMemberTarget t;
    t.path = checkMemberName(name);
    if (!t.path.ok()) {
        t.refusal = t.path.refusal;
        return t;
    }
    t.finalPath = joinPath(dest, t.path.relative());
    // Room for the temporary name beside it.
    if (t.finalPath.size() + 16 > maxPathBytes) {
        t.refusal = "path too long";
        return t;
    }
    // All components but the last are folders; the last is the member itself. ok() guarantees at
    // least one component, so the subtraction cannot wrap.
    t.refusal = prepareFolders(dest, destReal, t.path, t.path.components.size() - 1);
    return t;
}

std::string folderInTheWay(const std::string& finalPath) {
    struct stat st {};
    if (::lstat(finalPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return S_ISLNK(st.st_mode) ? "a symbolic link is in the way of the folder" : "a file is in the way of the folder";
    return {};
}

std::string fileInTheWay(const std::string& finalPath, int64_t size, bool& present) {
    struct stat existing {};
    // present is set even when the answer is a refusal; it only matters when the answer is empty.
    present = ::lstat(finalPath.c_str(), &existing) == 0;
    if (present && (!S_ISREG(existing.st_mode) || size < 0 || static_cast<int64_t>(existing.st_size) != size))
        return "file exists, not overwritten";
    return {};
}

TMemberEnd finishMember(const std::string& temp, const std::string& finalPath, bool present, std::string& refusal) {
    static const std::string kExists = "file exists, not overwritten";
    if (present) {
        // An identical file already there is kept as it is; the temporary copy stays for the
        // caller to remove.
        if (!sameFileContent(finalPath, temp)) {
            refusal = kExists;
            return TMemberEnd::Refused;
        }
        return TMemberEnd::Present;
    }
    try {
        // A false answer means a file took the final name after the earlier check; it is refused,
        // never overwritten.
        if (!renameNoReplace(temp, finalPath)) {
            refusal = kExists;
            return TMemberEnd::Refused;
        }
    } catch (const EFileError& e) {
        refusal = e.what();
        return TMemberEnd::Refused;
    }
    return TMemberEnd::Extracted;
}

TTempFile::~TTempFile() {
    // A released file has an empty path, so nothing is removed.
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool setReadOnlyAttribute(const std::string& path, bool readOnly) {
    struct stat st {};
    // lstat does not follow links, so a link or any non-regular file is left alone and answers
    // false.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const mode_t mode = readOnly ? (st.st_mode & ~S_IWUSR) : (st.st_mode | S_IWUSR);
    // Only the permission bits (07777) are compared and passed to chmod; an unchanged mode answers
    // false without a call.
    if ((mode & 07777) == (st.st_mode & 07777)) return false;
    return ::chmod(path.c_str(), mode & 07777) == 0;
}

}  // namespace qor
