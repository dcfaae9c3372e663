#pragma once
// The download job's memory of its progress, one item per posted file:
// which article file holds each part, which parts are known to be missing,
// and whether the file is finished. Only the finished flags are kept in the
// job's remember file, so a restarted job skips its finished files and
// fetches the others again (the article cache makes that cheap).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "articles/YEncPart.h"
#include "common/FileTools.h"

namespace qor {

class TBufferedReadFile;
class TDownloadList;

// Stands in partFiles for a part no server has.
inline constexpr const char* kMissingPartMarker = "$$$MISSING$$$";
bool isMissingPartMarker(const std::string& entry);
// Stands in partFiles for a part decoded as it arrived (no article stored).
inline constexpr const char* kArrivedPartMarker = "$$$ARRIVED$$$";
bool isArrivedPartMarker(const std::string& entry);
// An entry that names a stored article file.
bool isStoredPart(const std::string& entry);

// A part of a file decoded as it arrived, into the file's working output.
struct TArrivedPart {
    int32_t part = 0;  // in the download list, from 1
    TYEncPart piece;   // range, size and checksum; always Good
};

struct TRememberItem {
    int32_t fileId = 0;
    int32_t partCount = 0;
    bool done = false;
    // With Done: the file was given up or its output is incomplete or
    // damaged. Kept in the file as Done value 2, so a job that ran again
    // still knows it did not end well.
    bool incomplete = false;
    // Entry i for part i + 1: the stored article file, the missing marker,
    // or empty while the part is open.
    std::vector<std::string> partFiles;
    // Groups the file was posted to, read from one of its articles.
    std::vector<std::string> newsgroups;
    // Parts whose bytes are in the file's working output and on disk: kept
    // in the remember file, so a job that starts again takes them as they
    // are. The file's name (output-name rule), size and "crc32=" go along.
    std::vector<TArrivedPart> arrived;
    std::string arrivedName;
    int64_t arrivedSize = 0;
    std::optional<uint32_t> arrivedFileCrc;
    void clearArrived();

    // True also clears partFiles and Newsgroups.
    void setDone(bool isDone, bool isIncomplete = false);
    // Every part stored or known to be missing (true for no parts).
    bool allPartsKnown() const;
    bool allPartsMissing() const;
    // Reads the Newsgroups header of the first stored article that has one.
    // Only names that may go on a command line are kept. Articles already
    // looked at are not read again while no new one has arrived.
    void readNewsgroups();

    size_t articlesLookedAt = 0;  // stored articles readNewsgroups found last time
};

class TRememberList {
public:
    size_t count() const { return items_.size(); }
    TRememberItem& item(size_t i) { return items_.at(i); }
    const TRememberItem& item(size_t i) const { return items_.at(i); }

    // Binary search: whether the file is there, and where it is or would go.
    bool find(int32_t fileId, size_t& position) const;
    TRememberItem* findItem(int32_t fileId);
    const TRememberItem* findItem(int32_t fileId) const;
    void clear() { items_.clear(); }

    // One item per file of the list (the first of a repeated identifier), sorted.
    void build(const TDownloadList& list);
    // Every unfinished item gets partCount open entries; a job that starts
    // fetches every part of its unfinished files again.
    void resetParts();
    void clearParts();
    int32_t doneCount() const;
    int32_t incompleteCount() const;
    int64_t totalParts() const;

    // Atomic, creating the folder: count, then per item fileId, partCount
    // and Done (0, 1, or 2 for done but incomplete), little-endian; then,
    // when any unfinished item holds arrived parts, their count and per item
    // fileId, name, size (two 32-bit halves), a byte and the file's CRC-32
    // when the byte is 1, the part count and per part its number, first
    // and last byte, size and CRC-32.
    void saveToFile(const std::string& path, Durability durability = Durability::Sync) const;
    // A file that ends inside an item, holds a flag no writer of ours
    // writes, is not sorted by fileId, or holds arrived parts that do not
    // fit their item raises EMH_FileDamaged; a missing file raises EFileError.
    void loadFromFile(const std::string& path);

    // The groups of an article file's Newsgroups header (with its
    // continuation lines), split at commas and blanks.
    static std::vector<std::string> readArticleNewsgroups(const std::string& articleFile);
    // The same from an article's header lines.
    static std::vector<std::string> newsgroupsOfHeaders(std::string_view headers);

private:
    static void readArrived(TBufferedReadFile& in, std::vector<TRememberItem>& items);
    std::vector<TRememberItem> items_;
};

}  // namespace qor
