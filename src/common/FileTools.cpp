/*
 * Provides path-string helpers, cleaning of file names, whole-file reading and comparison, and
 * loops that read or write a full length. It also replaces files atomically through a temporary
 * file and a rename, reports damaged files, and deletes trees below a root. Paths are
 * '/'-separated strings passed straight to POSIX calls. Failures are thrown as EFileError or
 * EQorError, or returned as a LoadResult, depending on the function. Tree deletion walks folders
 * through descriptors opened with O_NOFOLLOW, so that no step resolves a link.
 */
#include "common/FileTools.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/StrTools.h"

namespace qor {

std::string joinPath(std::string_view a, std::string_view b) {
    std::string r(a);
    // An empty a still gets the slash: joinPath("", "b") gives "/b", and joinPath("a", "/b") gives
    // "a/b".
    if (r.empty() || r.back() != '/') r += '/';
    if (!b.empty() && b.front() == '/') b.remove_prefix(1);
    r += b;
    return r;
}

std::string extractFileName(std::string_view path) {
    const size_t p = path.rfind('/');
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string extractFileDir(std::string_view path) {
    const size_t p = path.rfind('/');
    if (p == std::string_view::npos) return "";
    // "/x" gives "/", "x" gives "", and "a/b/" gives "a/b".
    if (p == 0) return "/";
    return std::string(path.substr(0, p));
}

std::string extractFileExt(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // Only a dot after the last slash counts, and the extension runs from it to the end: "a.b/c"
    // has no extension, and ".bashrc" is all extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
    return std::string(path.substr(dot));
}

std::string changeFileExt(std::string_view path, std::string_view ext) {
    const std::string cur = extractFileExt(path);
    // For example, changeFileExt("a/x.txt", ".nzb") gives "a/x.nzb"; a path without an extension
    // simply gets ext appended.
    std::string r(path.substr(0, path.size() - cur.size()));
    r += ext;
    return r;
}

bool isInvalidFileNameChar(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Control characters below 32 and byte 255 are invalid, in addition to the reserved characters
    // below.
    if (c < 32 || c == 255) return true;
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

std::string replaceInvalidFileNameChars(std::string_view text) {
    std::string r(text);
    for (char& c : r)
        if (isInvalidFileNameChar(c)) c = '-';
    return r;
}

namespace {

std::string cleanName(std::string_view text) {
    // For example, "\\dir\\x.bin?v=1" loses the query, then the leading backslash, then everything
    // from the next backslash, which leaves "dir".
    if (size_t q = text.find('?'); q != std::string_view::npos) text = text.substr(0, q);
    while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    if (size_t b = text.find('\\'); b != std::string_view::npos) text = text.substr(0, b);
    std::string r = trim(replaceInvalidFileNameChars(text));
    // utf8Prefix limits the name to kMaxFileNameBytes bytes.
    r = std::string(utf8Prefix(r, kMaxFileNameBytes));
    // Cutting may leave trailing blanks; a name must not end in one either.
    r = trim(r);
    // "." and ".." name folders, so they count as empty and the fallback is tried.
    if (r == "." || r == "..") r.clear();
    return r;
}

}  // namespace

std::string fileNameFromText(std::string_view text, std::string_view fallback) {
    std::string r = cleanName(text);
    if (!r.empty()) return r;
    r = cleanName(fallback);
    return r.empty() ? std::string("unknown") : r;
}

bool isSafePathComponent(std::string_view name) {
    // Checks what a single name needs: it is not empty, not "." or "..", within the byte limit,
    // and holds no slash or NUL that would split it.
    return !name.empty() && name != "." && name != ".." && name.size() <= kMaxFileNameBytes &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

LoadResult readWholeFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Missing comes without a message, leaving the caller to decide whether an absent file is
        // an error. ENOTDIR covers a parent that is a file.
        if (errno == ENOENT || errno == ENOTDIR) return {LoadStatus::Missing, ""};
        return {LoadStatus::Unreadable, std::string("Cannot open \"") + path + "\": " + std::strerror(errno)};
    }
    struct stat st {};
    // A folder opens for reading without error, so it is caught here rather than at the read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return {LoadStatus::Unreadable, "\"" + path + "\" is a folder"};
    }
    // The size only reserves memory. Reading runs until end of file, so a file that grows, or that
    // reports size 0, still loads whole.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            // out never keeps partial content on failure.
            out.clear();
            return {LoadStatus::Unreadable, std::string("Cannot read \"") + path + "\": " + std::strerror(err)};
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return {};
}

bool fileExists(const std::string& path) {
    struct stat st {};
    // lstat is used, so a dangling link still counts as existing; isDirectory below follows links.
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    // Answers -1 when stat fails, whether the file is missing or for any other reason.
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void ensureDir(const std::string& path, mode_t mode) {
    if (path.empty()) throw EFileError("Cannot create a folder with an empty name", path);
    if (isDirectory(path)) return;
    std::string parent = extractFileDir(path);
    // Parents are made first, and the recursion ends at "" for a relative path and at "/" for an
    // absolute one. For example, "a/b/c" creates "a", then "a/b", then "a/b/c".
    if (!parent.empty() && parent != path && parent != "/") ensureDir(parent, mode);
    // EEXIST is tolerated because the folder may appear between the check and mkdir. The check
    // after it catches a file of the same name.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw EFileError("Cannot create folder", path, errno);
    if (!isDirectory(path)) throw EFileError("Cannot create folder", path, ENOTDIR);
}

namespace {

// Reads until the block is full or the file ends; -1 on an error.
ssize_t readBlock(int fd, char* buf, size_t size) {
    size_t got = 0;
    // Short reads are retried, so both files are compared in blocks of equal size; a short count
    // means end of file.
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool sameFileContent(const std::string& a, const std::string& b, const CancelSignal* cancel) {
    // O_NOFOLLOW refuses links, and O_NONBLOCK keeps the open of a FIFO from blocking; the S_ISREG
    // test below then rejects it.
    const Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fa.get() < 0 || fb.get() < 0) return false;
    // Asked of the open files, so nothing can be swapped in between.
    struct stat sa {}, sb {};
    if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    constexpr size_t kBlock = 1 << 20;
    std::vector<char> ba(kBlock), bb(kBlock);
    for (;;) {
        // Cancelling is checked before each 1 MiB block and unwinds with EAbort.
        if (cancel && cancel->isSet()) throw EAbort();
        const ssize_t na = readBlock(fa.get(), ba.data(), kBlock);
        const ssize_t nb = readBlock(fb.get(), bb.data(), kBlock);
        if (na < 0 || na != nb) return false;
        // Both files reaching their end together means they are equal. Two empty files are equal
        // on the first pass.
        if (na == 0) return true;
        if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
    }
}

bool pwriteAll(int fd, const void* data, size_t size, uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin; errno is left for the
        // caller.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

size_t preadFull(int fd, void* data, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(data) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Stops at end of file or on an error, and the caller sees only a short count.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void writeAll(int fd, const void* data, size_t size, const std::string& pathForErrors) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EFileError("Cannot write", pathForErrors, errno);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

TAtomicFile::TAtomicFile(const std::string& path, mode_t mode, Durability durability) {
    open(path, mode, durability);
}

TAtomicFile::~TAtomicFile() { discard(); }

void TAtomicFile::open(const std::string& path, mode_t mode, Durability durability) {
    // Opening again drops any unfinished temporary file.
    discard();
    path_ = path;
    durability_ = durability;
    // The temporary name must itself fit the 255-byte limit of a name.
    const std::string dir = extractFileDir(path);
    // The suffix ".tmp-XXXXXX" is 11 bytes, so cutting the name to 16 below the limit leaves room
    // for it.
    std::string base = extractFileName(path).substr(0, kMaxFileNameBytes - 16);
    std::string pattern = (dir.empty() ? std::string() : joinPath(dir, "")) + base + ".tmp-XXXXXX";
    // mkostemp rewrites the Xs in place, so the pattern needs a writable, NUL-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot create", path, errno);
    tempPath_.assign(buf.data());
    // mkostemp creates the file with mode 0600, and fchmod sets the requested mode. The temporary
    // file sits in the target's folder, so the later rename stays on one file system.
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tempPath_.c_str());
        throw EFileError("Cannot create", path, err);
    }
    fd_ = fd;
}

void TAtomicFile::write(const void* data, size_t size) {
    if (fd_ < 0) throw EFileError("File is not open for writing", path_);
    writeAll(fd_, data, size, path_);
}

void TAtomicFile::commit() {
    if (fd_ < 0) throw EFileError("File is not open for writing", path_);
    // fsync runs before the rename, so the new name never points at data that has not reached the
    // disk.
    if (durability_ == Durability::Sync && ::fsync(fd_) != 0) {
        const int err = errno;
        discard();
        throw EFileError("Cannot write", path_, err);
    }
    if (::close(fd_) != 0) {
        const int err = errno;
        // The descriptor is gone even when close fails, so it is never closed a second time.
        fd_ = -1;
        ::unlink(tempPath_.c_str());
        throw EFileError("Cannot write", path_, err);
    }
    fd_ = -1;
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        ::unlink(tempPath_.c_str());
        throw EFileError("Cannot replace", path_, err);
    }
    // tempPath_ is cleared so that discard, which the destructor runs, no longer touches the
    // temporary name.
    tempPath_.clear();
    if (durability_ == Durability::Sync) {
        // The rename itself must reach the disk too.
        std::string dir = extractFileDir(path_);
        if (dir.empty()) dir = ".";
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A failure to sync the folder is ignored, because the file itself is already written.
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
}

void TAtomicFile::discard() {
    // Each step clears what it released, so discard may run any number of times.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

void atomicWriteFile(const std::string& path, std::string_view data, mode_t mode, Durability durability) {
    const std::string dir = extractFileDir(path);
    if (!dir.empty()) ensureDir(dir);
    TAtomicFile f(path, mode, durability);
    // If write throws, the destructor of f discards the temporary file and the target stays as it
    // was.
    f.write(data.data(), data.size());
    f.commit();
}

std::string keepBadCopy(const std::string& path) {
    std::string content;
    // A missing file leaves nothing to keep. The answer "" also stands for any failure below.
    if (readWholeFile(path, content).status == LoadStatus::Missing) return "";
    const std::string bad = path + ".bad";
    // Copy rather than rename: the original stays where the user left it.
    // An unreadable original is renamed, since its bytes cannot be copied.
    try {
        struct stat st {};
        // readWholeFile leaves content empty when it cannot read the file, so a nonempty file
        // whose bytes could not be read is moved aside instead of copied.
        if (::stat(path.c_str(), &st) == 0 && content.empty() && st.st_size > 0) {
            if (::rename(path.c_str(), bad.c_str()) != 0) return "";
            return bad;
        }
        // The copy is written with mode 0600 through atomicWriteFile and replaces any older .bad
        // copy.
        atomicWriteFile(bad, content, 0600);
    } catch (const EQorError&) {
        return "";
    }
    return bad;
}

LoadResult damagedFileResult(const std::string& path, const std::vector<std::string>& problems,
                             std::string_view consequence) {
    // A file of noise has a problem on every line; the first few tell enough.
    constexpr size_t kShown = 3;
    const std::string bad = keepBadCopy(path);
    LoadResult r;
    r.status = LoadStatus::Unreadable;
    r.message = "\"" + path + "\" is damaged";
    // For example, five problems give "\"p\" is damaged: a; b; c; 2 more", followed by the
    // consequence and the name of the kept copy.
    for (size_t i = 0; i < problems.size() && i < kShown; ++i) r.message += (i == 0 ? ": " : "; ") + problems[i];
    if (problems.size() > kShown) r.message += "; " + std::to_string(problems.size() - kShown) + " more";
    if (!consequence.empty()) r.message += ". " + std::string(consequence);
    if (!bad.empty()) r.message += " (kept as \"" + bad + "\")";
    return r;
}

namespace {

// Reads the names of an open folder and closes it.
std::vector<std::string> takeNames(DIR* d) {
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        // The "." and ".." entries are skipped, and d is closed whatever the folder holds.
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

}  // namespace

std::optional<std::vector<std::string>> listFolder(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    // Answers nullopt when the folder cannot be opened, for any reason.
    if (!d) return std::nullopt;
    return takeNames(d);
}

void removeFile(const std::string& path) {
    // A file that is already missing is not an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw EFileError("Cannot delete", path, errno);
}

namespace {

// Empties the folder open as dfd, one level at a time through descriptors,
// so that no name is ever resolved through a link.
void removeContents(int dfd, const std::string& pathForErrors, int depth) {
    // The depth bound keeps deeply nested folders from exhausting the stack or the descriptors.
    if (depth > 256) throw EFileError("Folder nesting too deep to delete", pathForErrors);
    // fdopendir takes over the descriptor it is given, and closedir closes it, while dfd must stay
    // open for the calls below; the listing therefore uses a copy.
    const int listFd = ::dup(dfd);
    if (listFd < 0) throw EFileError("Cannot read folder", pathForErrors, errno);
    DIR* d = ::fdopendir(listFd);
    if (!d) {
        const int err = errno;
        ::close(listFd);
        throw EFileError("Cannot read folder", pathForErrors, err);
    }
    // All names are read before anything is deleted, so the deletions cannot disturb the listing.
    for (const std::string& n : takeNames(d)) {
        const std::string p = joinPath(pathForErrors, n);
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW a link, even one to a folder, is removed as a link and never
        // followed. A name that vanished in the meantime is skipped.
        if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            throw EFileError("Cannot delete", p, errno);
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW is used again because the name could have been replaced by a link after
            // fstatat.
            const int sub = ::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) throw EFileError("Cannot delete", p, errno);
            try {
                removeContents(sub, p, depth + 1);
            } catch (...) {
                ::close(sub);
                throw;
            }
            ::close(sub);
            // The folder itself is removed only once its contents are gone.
            if (::unlinkat(dfd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                throw EFileError("Cannot delete", p, errno);
        } else if (::unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) {
            throw EFileError("Cannot delete", p, errno);
        }
    }
}

}  // namespace

void removeTreeInside(const std::string& root, const std::string& path) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty() || base.front() != '/' || base == "/")
        throw EQorError("Refusing to delete below \"" + root + "\": not an absolute folder other than /");
    // The path must continue past base with a slash and at least one more byte, so "/database" is
    // not inside "/data".
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
        throw EQorError("Refusing to delete \"" + path + "\": it is not inside \"" + root + "\"");
    std::vector<std::string> parts;
    for (std::string_view p : splitView(std::string_view(path).substr(base.size() + 1), '/')) {
        // Empty parts from doubled slashes are skipped, and "." and ".." are refused so that the
        // path cannot climb above root.
        if (p.empty()) continue;
        if (p == "." || p == "..")
            throw EQorError("Refusing to delete \"" + path + "\": it is not inside \"" + root + "\"");
        parts.emplace_back(p);
    }
    if (parts.empty()) throw EQorError("Refusing to delete \"" + path + "\": it is the folder itself");
    int dfd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        // A missing root means there is nothing to delete.
        if (errno == ENOENT) return;
        throw EFileError("Cannot open", base, errno);
    }
    // The way down to the last name never passes through a link either.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dfd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before close, which may change it. A folder missing on the way ends the
        // call quietly.
        const int err = errno;
        ::close(dfd);
        if (next < 0) {
            if (err == ENOENT) return;
            throw EFileError("Cannot delete", path, err);
        }
        dfd = next;
    }
    const std::string& last = parts.back();
    try {
        struct stat st {};
        if (::fstatat(dfd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A missing last name is not an error.
            if (errno != ENOENT) throw EFileError("Cannot delete", path, errno);
        } else if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dfd, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) throw EFileError("Cannot delete", path, errno);
            try {
                removeContents(sub, path, 0);
            } catch (...) {
                ::close(sub);
                throw;
            }
            ::close(sub);
            if (::unlinkat(dfd, last.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                throw EFileError("Cannot delete", path, errno);
        } else if (::unlinkat(dfd, last.c_str(), 0) != 0 && errno != ENOENT) {
            throw EFileError("Cannot delete", path, errno);
        }
    } catch (...) {
        ::close(dfd);
        throw;
    }
    ::close(dfd);
}

}  // namespace qor
