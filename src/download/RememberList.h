#pragma once
// The download job's memory of its progress, one item per posted file:
// which article file holds each part, which parts are known to be missing,
// and whether the file is finished. Only the finished flags are kept in the
// job's remember file, so a restarted job skips its finished files and
// fetches the others again (the article cache makes that cheap).

#include <cstdint>
#include <string>
#include <vector>

#include "common/FileTools.h"

namespace qor {

class TDownloadList;

// Stands in partFiles for a part no server has.
inline constexpr const char* kMissingPartMarker = "$$$MISSING$$$";
bool isMissingPartMarker(const std::string& entry);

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
    // and Done (0, 1, or 2 for done but incomplete), little-endian.
    void saveToFile(const std::string& path, Durability durability = Durability::Sync) const;
    // A file that ends inside an item, holds a flag no writer of ours
    // writes, or is not sorted by fileId raises EMH_FileDamaged; a missing
    // file raises EFileError.
    void loadFromFile(const std::string& path);

    // The groups of an article file's Newsgroups header (with its
    // continuation lines), split at commas and blanks.
    static std::vector<std::string> readArticleNewsgroups(const std::string& articleFile);

private:
    std::vector<TRememberItem> items_;
};

}  // namespace qor
