/*
 * Finds the numbered pieces of a split file in its folder and joins them back into one file.
 * prepare takes the base name and digit width from the chosen file, lists the folder in sorted
 * order and hands each regular sibling to offerPiece, which files it under its number. The size
 * checks and infoLines then read that list. join streams every entry through TBufferedFileAppend
 * into a hidden temporary file beside dest, which is renamed onto dest only once it is complete
 * and synced. The pieces vector is the state all of these share, so prepare or offerPiece must run
 * before the rest.
 */
#include "articles/SplitFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "articles/YEncPart.h"
#include "common/BufferedFileAppend.h"
#include "common/ByteSink.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/RenameNoReplace.h"
#include "common/StrTools.h"

namespace qor {

namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class FdSink : public ByteSink {
public:
    FdSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void write(const void* data, size_t size) override { writeAll(fd_, data, size, path_); }

private:
    int fd_;
    std::string path_;
};

}  // namespace

void TSplitFileSet::prepare(const std::string& path) {
    folder = extractFileDir(path);
    if (folder.empty()) folder = ".";
    const std::string name = extractFileName(path);
    const std::string ext = extractFileExt(name);
    // An extension made only of digits sets the width: "movie.avi.0007" gives baseName "movie.avi"
    // and width 4. Any other name, such as "movie.avi", is itself the base name, and its pieces
    // are expected with three digits.
    if (ext.size() > 1 && allDigits(std::string_view(ext).substr(1))) {
        baseName = name.substr(0, name.size() - ext.size());
        width = static_cast<int>(ext.size() - 1);
    } else {
        baseName = name;
        width = 3;
    }
    // Both lists are rebuilt, so a second prepare does not mix in pieces of the former set.
    pieces.clear();
    refused.clear();
    std::optional<std::vector<std::string>> listed = listFolder(folder);
    if (!listed) throw EFileError("Cannot open folder", folder, errno);
    std::vector<std::string>& names = *listed;
    // Sorting fixes the order of the offerPiece calls, so when two names differing only in case
    // give the same number, the later one in sort order wins.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        // This is a cheap case-insensitive test for the prefix "baseName." before the stat;
        // offerPiece checks the exact base name and the digits.
        if (n.size() <= baseName.size() + 1 || !iequals(std::string_view(n).substr(0, baseName.size() + 1), baseName + "."))
            continue;
        const std::string full = joinPath(folder, n);
        struct stat st {};
        // lstat rather than stat: a symbolic link or any other non-regular entry is skipped, not
        // followed.
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        offerPiece(full, static_cast<int64_t>(st.st_size));
    }
}

bool TSplitFileSet::offerPiece(const std::string& path, int64_t size) {
    const std::string name = extractFileName(path);
    const std::string ext = extractFileExt(name);
    // The name without its extension must equal baseName, ignoring case.
    if (!iequals(std::string_view(name).substr(0, name.size() - ext.size()), baseName)) return false;
    const std::string_view digits = ext.empty() ? std::string_view() : std::string_view(ext).substr(1);
    if (static_cast<int>(digits.size()) != width || !allDigits(digits)) return false;
    // Read with a cap first: "name.0000000000099999999" must not grow the list.
    int64_t n = 0;
    // Stopping once n passes the cap keeps n from overflowing, however many digits the width
    // allows.
    for (char c : digits) {
        n = n * 10 + (c - '0');
        if (n > kMaxPieces) break;
    }
    // Number zero ("name.000") is no piece and is neither listed nor refused.
    if (n <= 0) return false;
    if (n > kMaxPieces) {
        refused.push_back(name);
        return false;
    }
    // The list grows to the highest number seen, and entries for numbers never offered stay empty,
    // so they count as missing. For example, offering .001 and .004 gives four entries, two of
    // them missing.
    if (static_cast<int64_t>(pieces.size()) < n) pieces.resize(static_cast<size_t>(n));
    pieces[static_cast<size_t>(n - 1)] = {path, size};
    return true;
}

int TSplitFileSet::missingCount() const {
    return static_cast<int>(std::count_if(pieces.begin(), pieces.end(), [](const TSplitPiece& p) { return !p.present(); }));
}

namespace {
const TSplitPiece* firstPresent(const std::vector<TSplitPiece>& pieces) {
    for (const TSplitPiece& p : pieces)
        if (p.present()) return &p;
    return nullptr;
}
}  // namespace

bool TSplitFileSet::sizesDiffer() const {
    const TSplitPiece* ref = firstPresent(pieces);
    if (!ref) return false;
    // The last piece is left out because it is normally shorter; the i + 1 < size form also keeps
    // an empty list from underflowing.
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i].present() && pieces[i].size != ref->size) return true;
    return false;
}

bool TSplitFileSet::lastFull() const {
    const TSplitPiece* ref = firstPresent(pieces);
    // A last piece as large as the first present one suggests the set goes on past it.
    return ref && !pieces.empty() && pieces.back().present() && pieces.back().size == ref->size;
}

int64_t TSplitFileSet::totalSize() const {
    int64_t t = 0;
    for (const TSplitPiece& p : pieces) t += p.present() ? p.size : 0;
    return t;
}

std::vector<std::string> TSplitFileSet::infoLines() const {
    std::vector<std::string> r;
    if (const int m = missingCount()) r.push_back("Missing files: " + formatCount(m));
    if (lastFull()) r.emplace_back("Last part has same size - there are probably parts missing");
    if (sizesDiffer()) r.emplace_back("Parts have different sizes");
    return r;
}

std::string TSplitFileSet::pieceName(size_t index) const {
    char buf[32];
    // Entries are 0-based and names 1-based, and %0*zu pads to width digits: width 3 and index 0
    // give ".001".
    std::snprintf(buf, sizeof buf, ".%0*zu", width, index + 1);
    return baseName + buf;
}

void TSplitFileSet::join(const std::string& dest, bool expandMissing,
                         const std::function<void(const std::string&, size_t, int)>& progress,
                         const CancelSignal* cancel) const {
    if (pieces.empty()) throw EQorError("No pieces to join for " + baseName);
    // Missing pieces are checked before anything is created, so this failure leaves no file
    // behind.
    if (!expandMissing)
        for (size_t i = 0; i < pieces.size(); ++i)
            if (!pieces[i].present())
                throw EQorError("Piece " + std::to_string(i + 1) + " is missing: " + pieceName(i));
    if (fileExists(dest)) throw EFileError("File already exists", dest);
    int64_t expected = 0;
    // expected is the largest present piece; with expandMissing each missing or shorter piece is
    // filled up to this size.
    for (const TSplitPiece& p : pieces) expected = std::max(expected, p.present() ? p.size : 0);

    const std::string dir = extractFileDir(dest);
    // The temporary file sits in dest's folder so the final rename does not cross file systems,
    // and the leading dot keeps it out of plain listings.
    std::string pattern = joinPath(dir.empty() ? "." : dir, ".qor-join-XXXXXX");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkostemp replaces the XXXXXX in buf in place, which is why temp is read back from buf
    // afterwards.
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot create", dest, errno);
    const std::string temp(buf.data());
    bool closed = false;
    try {
        // mkostemp creates the file with mode 0600; it is widened to 0644 before any data goes in.
        if (::fchmod(fd, 0644) != 0) throw EFileError("Cannot create", dest, errno);
        FdSink sink(fd, dest);
        TBufferedFileAppend append;
        append.stream = &sink;
        append.cancel = cancel;
        size_t index = 0;
        // append calls this during a piece. index is captured by reference, so the callback
        // reports the piece that is being appended at that moment.
        append.onProgress = [&](TBufferedFileAppend&, const std::string&, int pct) {
            if (cancel && cancel->isSet()) throw EAbort();
            if (progress) progress(pieceName(index), index, pct);
        };
        for (; index < pieces.size(); ++index) {
            if (cancel && cancel->isSet()) throw EAbort();
            if (progress) progress(pieceName(index), index, 0);
            append.append(pieces[index].path, expandMissing, expected);
        }
        // Syncing before close lets an error from either call fail the join. closed is set first
        // so the catch below never closes fd a second time.
        const bool synced = ::fsync(fd) == 0;
        closed = true;
        if (::close(fd) != 0 || !synced) throw EFileError("Cannot write", dest, errno);
    } catch (...) {
        if (!closed) ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    try {
        // renameNoReplace refuses to overwrite a dest that appeared after the check above; the
        // complete temporary file is then removed.
        if (!renameNoReplace(temp, dest)) throw EFileError("File already exists", dest);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

void TSplitFileSet::deletePieces() const {
    // Missing entries have no path and are skipped.
    for (const TSplitPiece& p : pieces)
        if (p.present()) removeFile(p.path);
}

}  // namespace qor
