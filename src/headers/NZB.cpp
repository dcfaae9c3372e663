/*
 * Keeps the list of imported NZB files and the databases built from them. TNZBList maps each
 * unique short name to the path and size of an imported file and saves to an INI file.
 * importNZBFile adds an entry, opens and clears its database through the manager, and streams the
 * parser's file elements into fileNZBFile. nzbDownloadList turns a database's files into a
 * download list sorted by subject. removeNZB locks the database folder, optionally deletes the
 * download folder, rewrites the list and deletes the database folder.
 */
#include "headers/NZB.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NZBHeaders.h"
#include "headers/NZBParser.h"
#include "transport/NNTPParsers.h"

namespace qor {

// --- the list ---------------------------------------------------------------

void TNZBList::remove(size_t index) {
    // An index out of range is ignored.
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<long>(index));
}

int TNZBList::indexOfName(std::string_view name) const {
    // The post-decrement loop visits size-1 down to 0 without unsigned underflow; on an empty list
    // the body never runs.
    for (size_t i = items_.size(); i-- > 0;)
        if (iequals(items_[i].name, name)) return static_cast<int>(i);
    return -1;
}

int TNZBList::find(std::string_view file, int64_t size) const {
    // Paths are compared exactly: on this system two names that differ in
    // letter case are two files.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].file == file && items_[i].size == size) return static_cast<int>(i);
    return -1;
}

std::string TNZBList::newName(std::string_view file) const {
    std::string base = extractFileName(file);
    const std::string ext = extractFileExt(base);
    // The extension is cut off the file name, e.g. "Movie.nzb" leaves "Movie".
    base.resize(base.size() - ext.size());
    base = fileNameFromText(base, "nzbfile");
    for (char& c : base) {
        if (c == '[') c = '(';
        if (c == ']') c = ')';
    }
    if (indexOfName(base) < 0) return base;
    // Loops until a free name turns up. Taken names are matched without case, so "show-2" blocks
    // "Show-2", and the next try is "Show-3".
    for (int n = 2;; ++n) {
        const std::string suffix = "-" + std::to_string(n);
        // The base is cut at a UTF-8 boundary so that base plus suffix fits kMaxFileNameBytes.
        std::string candidate = std::string(utf8Prefix(base, kMaxFileNameBytes - suffix.size())) + suffix;
        if (indexOfName(candidate) < 0) return candidate;
    }
}

// Adding the same path and size again returns the existing index instead of creating a second
// entry.
size_t TNZBList::add(const std::string& file, int64_t size) {
    const int found = find(file, size);
    if (found >= 0) return static_cast<size_t>(found);
    items_.push_back({newName(file), file, size});
    return items_.size() - 1;
}

size_t TNZBList::append(const TNZBDef& def) {
    // An empty name or a clash that ignores case throws, leaving the list unchanged.
    if (def.name.empty() || indexOfName(def.name) >= 0)
        throw EQorError("The NZB-file name \"" + def.name + "\" is taken already");
    items_.push_back(def);
    return items_.size() - 1;
}

void TNZBList::namesTo(std::vector<std::string>& names) const {
    names.clear();
    for (const TNZBDef& d : items_) names.push_back(d.name);
}

void TNZBList::saveToFile(const std::string& path) const {
    IniFile ini;
    for (const TNZBDef& d : items_) {
        ini.addSection(d.name);
        ini.set(d.name, "File", replaceControlChars(d.file));
        ini.set(d.name, "Size", std::to_string(d.size));
    }
    // Mode 0600 gives access to the owner only.
    ini.save(path, 0600);
}

LoadResult TNZBList::loadFromFile(const std::string& path) {
    items_.clear();
    IniFile ini;
    std::vector<std::string> problems;
    // A missing file returns at once with an empty list. Other read problems go on with whatever
    // sections were parsed.
    if (const LoadResult read = ini.loadReporting(path, problems); read.status == LoadStatus::Missing) return read;
    for (const IniFile::Section& s : ini.sections()) {
        // The name becomes a folder; one that would not be that folder's own
        // name, or a second entry of the same name (merged by the parse and
        // reported there), could make a removal delete another entry's folder.
        if (s.name != fileNameFromText(s.name, "") || s.name.empty()) {
            problems.push_back("\"" + replaceControlChars(s.name) + "\" is not a usable name");
            continue;
        }
        TNZBDef d;
        d.name = s.name;
        d.file = ini.value(s.name, "File");
        if (d.file.empty()) {
            problems.push_back("\"" + s.name + "\" has no File");
            continue;
        }
        // A Size that cannot be parsed becomes 0.
        d.size = parseInt64Or(trimView(ini.value(s.name, "Size")), 0);
        items_.push_back(std::move(d));
    }
    // Even with problems, the entries read so far stay in items_.
    if (problems.empty()) return {};
    return damagedFileResult(path, problems, "The NZB files that could be read are used");
}

// --- filing -------------------------------------------------------------------

void fileNZBFile(TNZBHeaders& db, const TNZBFile& f, TNZBFilingCounts& counts) {
    // The counts accumulate across calls and are never reset here.
    ++counts.fileElements;
    counts.badSegments += f.badSegments;
    counts.badNumbers += f.badNumbers;
    counts.unknownSizes += f.unknownSizes;
    counts.badGroups += f.badGroups;
    if (f.segments.empty()) {
        ++counts.emptyFiles;
        return;
    }
    // A raw unit separator in the subject would pose as the marker.
    const SplitSubject split = splitPartMarker(replaceControlChars(f.subject));
    const std::string sender = replaceControlChars(f.poster);
    // The total is at least 1. With marker "(1/5)" and segments up to 7 it becomes 7; with no
    // marker and segments 1..3 it becomes 3.
    int32_t total = std::max<int32_t>(split.total, 1);
    for (const TNZBSegment& s : f.segments) total = std::max(total, s.number);
    for (const TNZBSegment& s : f.segments) {
        const TMH_AddResult r =
            db.addNZBSegment(total, s.messageId, f.groups, s.bytes, f.date, s.number, split.subject, sender);
        ++counts.segments;
        // Only files newly created by this segment add their fid.
        if (r.newFile) counts.fids.push_back(r.fid);
    }
}

// --- import -------------------------------------------------------------------

namespace {

std::string absolutePath(const std::string& path) {
    char buf[PATH_MAX];
    // If realpath fails, the path is returned unchanged and find compares it as given.
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

}  // namespace

TNZBImportResult importNZBFile(const std::string& path, TNZBList& list, TMessageHeaderManager& manager) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw EFileError("Cannot open NZB file", path, errno);
    if (!S_ISREG(st.st_mode)) throw EFileError("Cannot open NZB file", path, EISDIR);
    const std::string full = absolutePath(path);
    TNZBImportResult result;
    // A match on path and size returns without reading the file, so password and counts stay
    // empty.
    const int known = list.find(full, st.st_size);
    if (known >= 0) {
        result.index = static_cast<size_t>(known);
        result.name = list.item(result.index).name;
        result.alreadyImported = true;
        return result;
    }
    // The entry is added before parsing and removed again if anything below throws.
    result.index = list.add(full, st.st_size);
    result.name = list.item(result.index).name;
    TNZBHeaders* db = nullptr;
    try {
        db = manager.openNZB(result.name, false);
        // The name is new to the list: whatever its folder still holds is
        // left from an entry removed earlier and does not belong to this file.
        db->clear();
        TNZBParser parser;
        parser.onFileFound = [&](TNZBParser&, const TNZBFile& f) { fileNZBFile(*db, f, result.counts); };
        parser.onMeta = [&](TNZBParser&, const std::string& type, const std::string& value) {
            // The first non-empty value whose trimmed type matches "password" without case is
            // kept.
            if (result.password.empty() && !value.empty() && iequals(trim(type), "password")) result.password = value;
        };
        parser.parseFile(full);
        result.stats = db->getStatistics();
        manager.release(db);
    } catch (...) {
        // The database is cleared and released with errors swallowed, so the original exception is
        // the one rethrown after the entry is removed.
        if (db) {
            try {
                db->clear();
                manager.release(db);
            } catch (...) {
            }
        }
        list.remove(result.index);
        throw;
    }
    return result;
}

std::unique_ptr<TDownloadList> nzbDownloadList(TMessageHeaders& db, const std::vector<int32_t>& fids) {
    struct Row {
        std::string subject;
        int32_t fid;
    };
    std::vector<Row> rows;
    // An empty fids means every file in the database.
    if (fids.empty()) {
        db.forEachFile([&](const TMH_Files::TItem& it) {
            rows.push_back({{}, it.fid});
            return true;
        });
    } else {
        for (int32_t f : fids) rows.push_back({{}, f});
    }
    for (Row& r : rows) {
        TMH_Display d;
        // A fid without a display keeps an empty subject and so sorts first.
        if (db.getDisplay(r.fid, d)) r.subject = displaySubject(d.subject);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const int c = icompare(a.subject, b.subject);
        // Subjects compare without case; equal subjects fall back to fid order.
        return c != 0 ? c < 0 : a.fid < b.fid;
    });
    auto list = std::make_unique<TDownloadList>();
    db.getNewsgroups(list->newsgroups);
    std::unordered_set<int32_t> seen;
    for (const Row& r : rows) {
        // A fid listed twice yields one download.
        if (!seen.insert(r.fid).second) continue;
        // A fid for which no download info is created is skipped.
        if (auto info = db.createDownloadInfo(r.fid)) list->add(std::move(info));
    }
    return list;
}

// --- removal ------------------------------------------------------------------

namespace {

// Holds the database folder the way an open database does, so that no
// program can have it open while it is deleted.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        // O_NOFOLLOW makes the open fail on a symbolic link, and then no lock is taken.
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) return;  // nothing there (or a link, which is only unlinked)
        // A non-blocking exclusive lock: EWOULDBLOCK means another holder, reported as in use. Any
        // other failure becomes a file error.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            if (err == EWOULDBLOCK) throw EQorError("The NZB database is in use by another program: " + folder);
            throw EFileError("Cannot lock", folder, err);
        }
    }
    ~FolderLock() {
        // Closing the descriptor also releases the flock.
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

std::string nzbDownloadFolder(const std::string& downloadRoot, const std::string& name) {
    // The same fileNameFromText fallback as newName, so a name from newName maps to a folder of
    // the same name.
    return joinPath(downloadRoot, fileNameFromText(name, "nzbfile"));
}

TNZBRemoveResult removeNZB(const THomePath& home, TNZBList& list, const std::string& name, bool deleteDownloadFolder,
                           const std::string& downloadRoot) {
    TNZBRemoveResult r;
    const int index = list.indexOfName(name);
    // An unknown name returns found=false and changes nothing.
    if (index < 0) return r;
    r.found = true;
    // The name is copied because list.remove below invalidates the reference.
    const std::string entryName = list.item(static_cast<size_t>(index)).name;
    const std::string dbFolder = home.nzbDbFolder(entryName);
    // The lock is held until return, covering every deletion. If locking throws, nothing has
    // changed yet.
    FolderLock lock(dbFolder);
    if (deleteDownloadFolder && !downloadRoot.empty()) {
        const std::string folder = nzbDownloadFolder(downloadRoot, entryName);
        struct stat st {};
        // lstat lets a link count as present; removeTreeInside keeps the deletion inside
        // downloadRoot.
        if (::lstat(folder.c_str(), &st) == 0) {
            removeTreeInside(downloadRoot, folder);
            r.downloadFolderDeleted = true;
        }
    }
    list.remove(static_cast<size_t>(index));
    // The list is saved before the database folder is deleted, so if the save throws, the folder
    // is left in place.
    list.saveToFile(home.nzbListFile());
    removeTreeInside(home.nzbFolder(), dbFolder);
    return r;
}

}  // namespace qor
