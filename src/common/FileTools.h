#pragma once
// Paths, file names from free text, whole-file reads and atomic saves.
// Paths use '/' inside the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace qor {

class CancelSignal;

// Joins two pieces with exactly one '/' between them: A gets a '/' unless it
// ends with one (an empty A becomes "/"); one leading '/' of B is dropped.
std::string joinPath(std::string_view a, std::string_view b);

// Pieces of a file name. The extension is the part from the last '.' of the
// name on, dot included ("" when the name has none).
std::string extractFileName(std::string_view path);
std::string extractFileDir(std::string_view path);  // without trailing '/'
std::string extractFileExt(std::string_view path);
std::string changeFileExt(std::string_view path, std::string_view ext);

// The characters free text may not carry into a file name: controls 0..31,
// '"', '*', '/', ':', '<', '>', '?', '\', '|' and byte 255.
bool isInvalidFileNameChar(char c);
std::string replaceInvalidFileNameChars(std::string_view text);

constexpr size_t kMaxFileNameBytes = 255;

// Turns free text (subjects, message-ids, names from NZB files and articles)
// into one safe path component: cut at the first '?', leading '\' removed,
// cut at the next '\', invalid characters become '-', trimmed, at most 255
// bytes without splitting a UTF-8 character. An empty result, "." or ".."
// gives the fallback, itself made safe the same way.
std::string fileNameFromText(std::string_view text, std::string_view fallback);

// True when name is usable as one component below a folder: not empty, not
// "." or "..", no '/', no NUL, at most 255 bytes.
bool isSafePathComponent(std::string_view name);

// How a loader found its file, so callers can tell defaults from damage.
enum class LoadStatus { Ok, Missing, Unreadable };

struct LoadResult {
    LoadStatus status = LoadStatus::Ok;
    std::string message;  // why it could not be read
    bool ok() const { return status == LoadStatus::Ok; }
};

// Reads a whole file. Missing: the file does not exist. Unreadable: it
// exists but cannot be read (message says why).
LoadResult readWholeFile(const std::string& path, std::string& out);

bool fileExists(const std::string& path);       // any kind of entry
bool isDirectory(const std::string& path);      // follows links
int64_t fileSize(const std::string& path);      // -1 when absent

// Creates the folder and every missing parent; new folders get `mode`
// (private by default). Throws EFileError.
void ensureDir(const std::string& path, mode_t mode = 0700);

// How hard a save insists on reaching the disk before it reports success.
enum class Durability { Sync, NoSync };

// A file written under a temporary name in the target's folder and renamed
// over the target on commit, so readers see the old file or the whole new
// one, never a part. Without commit the temporary file is removed.
class TAtomicFile {
public:
    TAtomicFile() = default;
    TAtomicFile(const std::string& path, mode_t mode = 0644, Durability durability = Durability::Sync);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    void open(const std::string& path, mode_t mode = 0644, Durability durability = Durability::Sync);
    bool isOpen() const { return fd_ >= 0; }
    void write(const void* data, size_t size);
    void commit();
    void discard();
    const std::string& path() const { return path_; }
    const std::string& tempPath() const { return tempPath_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string tempPath_;
    Durability durability_ = Durability::Sync;
};

// Writes the whole file atomically, creating its folder first.
void atomicWriteFile(const std::string& path, std::string_view data, mode_t mode = 0644,
                     Durability durability = Durability::Sync);

// Keeps a damaged file as "<path>.bad" (replacing an older one) so that a
// later save cannot destroy what the user may still want. Answers the name
// of the copy, or empty when there was nothing to keep or keeping failed.
std::string keepBadCopy(const std::string& path);

// What a loader that read a damaged file answers: the copy kept (above),
// status Unreadable, and a message naming the file, the first problems
// and the copy. A loader that read part of the file says that it uses it.
LoadResult damagedFileResult(const std::string& path, const std::vector<std::string>& problems,
                             std::string_view consequence);

// The names in a folder without "." and "..", in the order the file system
// gives them; nothing when the folder cannot be read (errno tells why).
std::optional<std::vector<std::string>> listFolder(const std::string& path);

// Removes a file; a missing file is not an error. Throws EFileError.
void removeFile(const std::string& path);

// Deletes path with everything below it, never following a symbolic link
// (a link is removed, not what it points to). path must lie strictly inside
// root, and root must be absolute and not "/". A missing path is not an
// error. Throws EFileError, or EQorError for a path outside root.
void removeTreeInside(const std::string& root, const std::string& path);

// True when both are regular files (a symbolic link is not followed) with
// the same bytes. A cancel signal set meanwhile stops it with EAbort between
// blocks.
bool sameFileContent(const std::string& a, const std::string& b, const CancelSignal* cancel = nullptr);

// Writes bytes fully to a descriptor, retrying short writes and EINTR.
void writeAll(int fd, const void* data, size_t size, const std::string& pathForErrors);
// The same at an offset, without moving the file position; false on an
// error (errno tells it).
bool pwriteAll(int fd, const void* data, size_t size, uint64_t offset);
// Up to size bytes at offset, retrying short reads and EINTR: fewer only at
// the end of the file or on an error.
size_t preadFull(int fd, void* data, size_t size, uint64_t offset);

}  // namespace qor
