/*
 * Checks, measures, copies and removes the entries named by dataFolderEntries.
 * dataFolderMoveProblem refuses a bad target before anything is made. TDataFolderCopy::run checks
 * the target again and records each parent folder and each entry it creates. It then copies entry
 * by entry without following links and syncs the target's file system. On any exception takeBack
 * deletes just those recorded items, newest first. measureDataFolder walks the same entries to
 * give the byte total for progress, and removeDataFolderEntries deletes them from the old folder
 * once the caller has switched over.
 */
#include "shell/DataFolderMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/HomePathDefs.h"

namespace qor {

namespace fs = std::filesystem;

// Built once, on the first call, and shared by every caller; this order is both the copy order and
// the removal order.
const std::vector<std::string>& dataFolderEntries() {
    static const std::vector<std::string> entries = {
        "Jobs",          "Servers",       "NZB",          "Cache",        kOptionsFile, kBlacklistFile,
        kAttInclFile,    kAttExclFile,    kLayoutFile,    kServersFile,   kNzbListFile, kDefFavFile,
        kLinksFile,      kJobsFile,       kFinishedFile};
    return entries;
}

namespace {

bool entryExists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling symbolic link with an entry's name still counts as present and makes
    // the target refused.
    return ::lstat(path.c_str(), &st) == 0;
}

// The path with links and "." / ".." resolved as far as it exists.
fs::path resolved(const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves links in the part that exists; on error only "." and ".." are
    // folded lexically.
    fs::path p = fs::weakly_canonical(fs::path(path), ec);
    if (ec) p = fs::path(path).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

// True when every element of outer is also the leading element of inner: outer /d/qor with inner
// /d/qor/new gives true, with inner /d/qorx gives false because "qorx" differs from "qor". Equal
// paths also give true.
bool inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

void copyFile(const std::string& from, const std::string& to, const struct stat& st, const TDataFolderBytes& bytes) {
    // O_NOFOLLOW on both ends, and O_EXCL on the target, so an existing file or link at the
    // destination fails the copy instead of being written through.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) throw EFileError("Cannot read", from, errno);
    // The source's permission bits plus owner read and write: a 0444 file is created as 0644.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (st.st_mode & 07777) | 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        throw EFileError("Cannot create", to, err);
    }
    try {
        // A 1 MiB buffer, so the bytes hook runs at least once per MiB and a cancel thrown there
        // stops a long file within a piece.
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            // A read interrupted by a signal is retried, not reported.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EFileError("Cannot read", from, errno);
            if (n == 0) break;
            writeAll(out, buffer.data(), static_cast<size_t>(n), to);
            if (bytes) bytes(n);
        }
        // Times are set after the last write, since writing would otherwise leave the modification
        // time at the copy time.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        // A failing close is reported as a write error, because delayed write errors can first
        // show up there.
        if (::close(out) != 0) {
            const int err = errno;
            ::close(in);
            throw EFileError("Cannot write", to, err);
        }
    } catch (...) {
        ::close(out);
        ::close(in);
        throw;
    }
    ::close(in);
}

void copyEntry(const std::string& from, const std::string& to, const std::string& relative,
               const TDataFolderProgress& progress, const TDataFolderBytes& bytes) {
    // Called for nested entries too, with paths such as "Servers/name", before the entry is even
    // read.
    if (progress) progress(relative);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) throw EFileError("Cannot read", from, errno);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(from, ec);
        if (ec) throw EFileError("Cannot read", from, ec.value());
        // The link is made with the same target text, so a relative link stays relative to its new
        // place.
        if (::symlink(target.c_str(), to.c_str()) != 0) throw EFileError("Cannot create", to, errno);
    } else if (S_ISDIR(st.st_mode)) {
        // Owner rwx is added so the new folder can be filled even when the source folder is
        // read-only.
        if (::mkdir(to.c_str(), (st.st_mode & 07777) | 0700) != 0) throw EFileError("Cannot create", to, errno);
        const auto names = listFolder(from);
        if (!names) throw EFileError("Cannot read", from, errno);
        for (const std::string& name : *names)
            copyEntry(joinPath(from, name), joinPath(to, name), joinPath(relative, name), progress, bytes);
    } else if (S_ISREG(st.st_mode)) {
        copyFile(from, to, st, bytes);
    }
    // Sockets, pipes and devices hold no data of ours.
}

}  // namespace

// Checks run in order: full path, not the root, not the same folder, not inside it, no clashing
// entry. The first that fails is the answer.
std::string dataFolderMoveProblem(const std::string& current, const std::string& target) {
    if (target.empty() || target.front() != '/') return "The new folder must be a full path: " + target;
    const fs::path to = resolved(target);
    if (to == fs::path("/")) return "The root folder cannot be the Qor folder";
    const fs::path from = resolved(current);
    // Both sides resolved, so another spelling or a link to the current folder is caught.
    if (to == from) return "This is the current Qor folder: " + target;
    if (inside(to, from)) return "The new folder lies inside the current Qor folder: " + target;
    for (const std::string& e : dataFolderEntries()) {
        // The clash check uses the target as given, not its resolved form.
        const std::string p = joinPath(target, e);
        if (entryExists(p)) return "Destination already exists: " + p;
    }
    return {};
}

namespace {

void measureEntry(const std::string& path, TDataFolderSize& size, const std::function<void()>& check) {
    struct stat st {};
    // An entry that cannot be read is skipped silently; links are neither counted nor followed.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        ++size.files;
        size.bytes += st.st_size;
        // The check runs once per 256 files and once per folder, so a cancel takes effect during a
        // long walk.
        if (check && size.files % 256 == 0) check();
    } else if (S_ISDIR(st.st_mode)) {
        if (check) check();
        if (const auto names = listFolder(path))
            for (const std::string& name : *names) measureEntry(joinPath(path, name), size, check);
    }
}

}  // namespace

TDataFolderSize measureDataFolder(const std::string& folder, const std::function<void()>& check) {
    TDataFolderSize size;
    for (const std::string& e : dataFolderEntries()) measureEntry(joinPath(folder, e), size, check);
    return size;
}

TDataFolderCopy::TDataFolderCopy(std::string current, std::string target)
    : current_(std::move(current)), target_(std::move(target)) {}

void TDataFolderCopy::run(const TDataFolderProgress& progress, const TDataFolderBytes& bytes) {
    // Checked again here, since the target may have changed after the caller's own check.
    const std::string problem = dataFolderMoveProblem(current_, target_);
    if (!problem.empty()) throw EQorError(problem);

    madeFolders_.clear();
    madeEntries_.clear();
    // Climbs from target to the first existing ancestor, inserting at the front: for /a/b/c with
    // only /a present, madeFolders_ becomes /a/b then /a/b/c. At "/" the parent equals the path
    // and the loop stops.
    for (fs::path p = fs::path(target_).lexically_normal(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        std::string s = p.string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        if (entryExists(s)) break;
        madeFolders_.insert(madeFolders_.begin(), s);
    }
    try {
        ensureDir(target_, 0700);
        for (const std::string& e : dataFolderEntries()) {
            const std::string from = joinPath(current_, e);
            if (!entryExists(from)) continue;
            // Recorded before copying, so a half-copied entry is also taken back.
            madeEntries_.push_back(joinPath(target_, e));
            copyEntry(from, madeEntries_.back(), e, progress, bytes);
        }
        const int fd = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw EFileError("Cannot open", target_, errno);
        // syncfs flushes the whole file system that holds target, so the copy is on the disk
        // before the caller switches.
        const int synced = ::syncfs(fd);
        const int err = errno;
        ::close(fd);
        if (synced != 0) throw EFileError("Cannot write", target_, err);
        // A cancel that came during the sync still counts.
        if (bytes) bytes(0);
    } catch (const std::exception& e) {
        takeBack();
        // EAbort keeps its type so callers can tell a cancel from a failure; every other error
        // becomes an EQorError with the same text.
        if (dynamic_cast<const EAbort*>(&e)) throw;
        throw EQorError(e.what());
    }
}

void TDataFolderCopy::takeBack() noexcept {
    for (auto it = madeEntries_.rbegin(); it != madeEntries_.rend(); ++it) {
        try {
            // Each entry is removed only within target_, and a failure leaves the rest still to be
            // tried.
            removeTreeInside(target_, *it);
        } catch (...) {
            // What stays behind is a copy; the data folder in use is whole.
        }
    }
    // rmdir removes only empty folders; reversed order takes the innermost first, and a folder
    // that gained other content stays.
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) ::rmdir(it->c_str());
    madeEntries_.clear();
    madeFolders_.clear();
}

void copyDataFolder(const std::string& current, const std::string& target, const TDataFolderProgress& progress,
                    const TDataFolderBytes& bytes) {
    TDataFolderCopy(current, target).run(progress, bytes);
}

std::vector<std::string> removeDataFolderEntries(const std::string& folder) {
    std::vector<std::string> failed;
    for (const std::string& e : dataFolderEntries()) {
        const std::string p = joinPath(folder, e);
        try {
            // Each entry is removed separately, so one failure does not stop the others; their
            // messages are collected.
            removeTreeInside(folder, p);
        } catch (const std::exception& ex) {
            failed.push_back(ex.what());
        }
    }
    ::rmdir(folder.c_str());
    return failed;
}

}  // namespace qor
