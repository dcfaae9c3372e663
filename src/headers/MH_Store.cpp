/*
 * Implements the file life cycle shared by the header database stores, plus a line store and
 * folder helpers. open reads the whole file and hands its bytes to the subclass's load. flush
 * writes the subclass's save output only when something changed, and close drops memory and
 * removes a file left at zero length. The text store keeps one entry per line with a hash index
 * over case-folded lines; indexOf builds that index lazily, add extends it, and put or clearMemory
 * discard it. The folder helpers delete empty subfolders or whole trees and ignore errors.
 */
#include "headers/MH_Store.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/BufferedWriteFile.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

void TMH_Store::open(const std::string& path) {
    close();
    path_ = path;
    try {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) throw EFileError("Cannot open", path, errno);
            const std::string dir = extractFileDir(path);
            if (!dir.empty()) ensureDir(dir);
            // O_EXCL with EEXIST tolerated means a file appearing between stat and open is not an
            // error; memory still starts empty.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) throw EFileError("Cannot create", path, errno);
            if (fd >= 0) ::close(fd);
            clearMemory();
            // Loading empty bytes lets the subclass set up its empty state the same way a real
            // file would.
            load({});
        } else {
            if (S_ISDIR(st.st_mode)) throw EFileError("Cannot open", path, EISDIR);
            const int64_t limit = sizeLimit();
            // The limit counts as reached at equality: with a limit of 100, a 100-byte file is
            // refused.
            if (limit > 0 && static_cast<int64_t>(st.st_size) >= limit) throw EMH_FileTooBig(path);
            std::string data;
            const LoadResult r = readWholeFile(path, data);
            if (r.status == LoadStatus::Unreadable) throw EFileError(r.message, path);
            clearMemory();
            load(data);
        }
    } catch (...) {
        // close drops the memory and unlinks a zero-length file, so a file created just above is
        // removed again on failure.
        close();
        throw;
    }
    // Only a fully loaded store is marked open; a throw leaves open_ false.
    open_ = true;
    changed_ = false;
}

void TMH_Store::loadBytes(std::string_view data, const std::string& name) {
    close();
    // path_ holds the name only so load can put it in EMH_FileDamaged; clearing it afterwards
    // keeps close from touching any file.
    path_ = name;
    try {
        load(data);
    } catch (...) {
        clearMemory();
        path_.clear();
        throw;
    }
    path_.clear();
}

std::string TMH_Store::saveBytes() {
    StringSink s;
    save(s);
    return std::move(s.text);
}

void TMH_Store::flush() {
    if (!open_ || !changed_) return;
    TBufferedWriteFile f;
    f.openAtomic(path_, 1 << 20);
    save(f);
    f.close();
    // Reset only after the write succeeds; a throw leaves changed_ true, so the next flush tries
    // again.
    changed_ = false;
}

void TMH_Store::close() {
    clearMemory();
    if (!path_.empty()) {
        struct stat st {};
        // lstat with S_ISREG keeps links and folders from being unlinked; only an empty regular
        // file goes, such as one opened and never filled.
        if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path_.c_str());
    }
    path_.clear();
    open_ = false;
    changed_ = false;
}

void TMH_Store::flushAndClose() {
    flush();
    close();
}

void TMH_Store::clear() {
    clearMemory();
    // A missing file is accepted; flush will write the empty contents since changed_ is set.
    if (open_ && ::truncate(path_.c_str(), 0) != 0 && errno != ENOENT)
        throw EFileError("Cannot truncate", path_, errno);
    changed_ = true;
}

// ---------------------------------------------------------------------------

namespace {
const std::string kEmpty;
}

const std::string& TMH_TextStore::get(int32_t index) const {
    // Out of range yields a reference to a static empty string, which stays valid.
    if (index < 0 || static_cast<size_t>(index) >= lines_.size()) return kEmpty;
    return lines_[static_cast<size_t>(index)];
}

bool TMH_TextStore::isOneLine(std::string_view text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes below 32, except 0x1F, and DEL 127 count as line-breaking.
        if ((u < 32 && u != 0x1F) || u == 127) return false;
    }
    return true;
}

std::string_view TMH_TextStore::oneLine(std::string_view text, std::string& buffer) {
    // The returned view is either text itself or points into buffer, so it lives only as long as
    // whichever it refers to.
    if (isOneLine(text)) return text;
    buffer = oneLine(text);
    return buffer;
}

std::string TMH_TextStore::oneLine(std::string_view text) {
    std::string r(text);
    for (char& c : r) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 32 && u != 0x1F) || u == 127) c = ' ';
    }
    return r;
}

int32_t TMH_TextStore::add(std::string_view text) {
    if (lines_.size() >= static_cast<size_t>(INT32_MAX)) throw EMH_FileTooBig(path());
    lines_.push_back(oneLine(text));
    setChanged();
    const int32_t id = static_cast<int32_t>(lines_.size() - 1);
    // The new id enters the index only when no case-insensitively equal line is there, so after
    // lines "Abc" (0) and add "ABC" (1), indexOf still gives 0.
    if (indexed_) {
        const std::string& line = lines_.back();
        const uint64_t h = foldedHash(line);
        if (index_.find(h, [&](int32_t other) { return iequals(lines_[static_cast<size_t>(other)], line); }) < 0)
            index_.insert(h, id);
    }
    return id;
}

void TMH_TextStore::put(int32_t index, std::string_view text) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= lines_.size()) lines_.resize(static_cast<size_t>(index) + 1);
    lines_[static_cast<size_t>(index)] = oneLine(text);
    setChanged();
    indexed_ = false;
    index_.clear();
}

int32_t TMH_TextStore::indexOf(std::string_view text) {
    if (!indexed_) {
        index_.clear();
        index_.reserve(lines_.size());
                for (size_t i = 0; i < lines_.size(); ++i) {
            // Only the first of lines equal but for letter case is found.
            const uint64_t h = foldedHash(lines_[i]);
            const std::string& line = lines_[i];
            if (index_.find(h, [&](int32_t id) { return iequals(lines_[static_cast<size_t>(id)], line); }) < 0)
                index_.insert(h, static_cast<int32_t>(i));
        }
        indexed_ = true;
    }
    std::string buffer;
    const std::string_view clean = oneLine(text, buffer);
    // The search text is cleaned as add cleans it, so "a\nb" finds the stored "a b".
    return index_.find(foldedHash(clean),
                       [&](int32_t id) { return iequals(lines_[static_cast<size_t>(id)], clean); });
}

int32_t TMH_TextStore::indexOfOrAdd(std::string_view text) {
    const int32_t i = indexOf(text);
    return i >= 0 ? i : add(text);
}

void TMH_TextStore::load(std::string_view data) {
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        // CR, LF and CR LF each end one line: "a\r\nb" gives "a","b", and "a\n\nb" gives
        // "a","","b".
        if (c == '\r' || c == '\n') {
            lines_.emplace_back(data.substr(start, i - start));
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            start = i + 1;
            if (lines_.size() >= static_cast<size_t>(INT32_MAX)) throw EMH_FileTooBig(path());
        }
    }
    // A last line without a line end is still kept.
    if (start < data.size()) lines_.emplace_back(data.substr(start));
}

void TMH_TextStore::save(ByteSink& out) {
    TMH_ChunkWriter w(out);
    for (const std::string& l : lines_) {
        w.buf += l;
        w.buf += "\r\n";
        w.maybeFlush();
    }
    w.finish();
}

void TMH_TextStore::clearMemory() {
    // Swapping with an empty vector releases the capacity, not just the elements.
    std::vector<std::string>().swap(lines_);
    indexed_ = false;
    index_.clear();
}

// ---------------------------------------------------------------------------

void removeEmptySubfolders(const std::string& folder) {
    const auto names = listFolder(folder);
    if (!names) return;
    for (const std::string& n : *names) {
        const std::string p = joinPath(folder, n);
        struct stat st {};
        // rmdir fails on folders with contents, so only empty ones are removed.
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::rmdir(p.c_str());
    }
}

void removeFolderIfEmpty(const std::string& folder) {
    if (!folder.empty()) ::rmdir(folder.c_str());
}

void removeTree(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0) return;
    // lstat does not follow links, so a link is itself unlinked and never descended into.
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(folder.c_str());
        return;
    }
    if (const auto names = listFolder(folder))
        for (const std::string& n : *names) removeTree(joinPath(folder, n));
    ::rmdir(folder.c_str());
}

}  // namespace qor
