#pragma once
// One header database: the binary files known for a newsgroup, an XPAT
// search or an NZB file, each a group of articles (parts). Incoming headers
// are grouped into files by their search key: total parts; for single-part
// posts the article number; the sender; the subject with its part marker
// replaced (texts compared without regard to letter case).
//
// Every public operation holds the database's one re-entrant lock for its
// whole run, so import threads, snapshot threads, jobs and the user
// interface may share one object.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "articles/DownloadList.h"
#include "headers/MH_FID.h"
#include "headers/MH_Files.h"
#include "headers/MH_FilesIdx.h"
#include "headers/MH_IdIndex.h"
#include "headers/MH_Newsgroups.h"
#include "headers/MH_Parts.h"
#include "headers/MH_Senders.h"
#include "headers/MH_Subjects.h"
#include "headers/MH_SubjectsFree.h"

namespace qor {

class TSnapshotList;
struct TSnapshotFilter;

enum class THeadersKind { Newsgroup = 0, XPAT = 1, NZB = 2 };

// What the article list shows of one file.
struct TMH_Display {
    std::string subject;  // stored form, 0x1F where the marker stood
    int32_t totalParts = 0;
    int64_t size = 0;
    double date = 0;
    std::string sender;
    uint8_t hidden = 0;
    uint8_t state = 0;
    uint8_t completeness = 2;
};

struct TMH_Statistics {
    int64_t files = 0;
    double parts = 0;  // sum of total parts
    double size = 0;   // sum of sizes
    int64_t incomplete = 0;  // files with parts missing
};

// How one header was filed.
struct TMH_AddResult {
    int32_t fid = 0;
    bool newFile = false;
    bool newPart = false;  // false when the very same part was known
    uint8_t completeness = 2;
};

class TMessageHeaders {
public:
    virtual ~TMessageHeaders();
    TMessageHeaders(const TMessageHeaders&) = delete;
    TMessageHeaders& operator=(const TMessageHeaders&) = delete;

    THeadersKind kind() const { return kind_; }
    std::recursive_mutex& lock() const { return lock_; }
    std::string folder() const;
    bool isOpen() const;

    // Opens every store of the folder (created when missing). Another
    // process holding the same folder is refused. On failure nothing stays
    // open and the exception passes on.
    void open(const std::string& folder);
    // Writes every changed store; every step runs, the first failure passes
    // on afterwards.
    void flush();
    // Closes without writing and removes the folder when it is empty.
    void discard();
    // Flushes and closes. When the flush fails the database stays open with
    // everything in memory, so nothing is lost and closing can be retried.
    void close();
    // Removes every file, part and text of the database.
    void clear();

    bool deleteFile(int32_t fid);
    bool setState(int32_t fid, uint8_t state);
    bool setHidden(int32_t fid, uint8_t hidden);
    // A download entry for the file with its parts, or none for an unknown
    // FID. Put into a download list together with getNewsgroups().
    std::unique_ptr<TDLFileInfo> createDownloadInfo(int32_t fid);
    bool getDisplay(int32_t fid, TMH_Display& out);
    bool addToTotals(int32_t fid, double& partsSum, double& sizeSum);
    TMH_Statistics getStatistics();
    void getNewsgroups(std::vector<std::string>& out);
    void setNewsgroup(const std::string& name);

    // Reading for lists and snapshots.
    int64_t fileCount();
    bool getFile(int32_t fid, TMH_Files::TItem& out);
    // Walks from the lowest FID up (first: cursor 0) or from the highest
    // down (last: cursor 2^31), each step under the lock.
    bool nextFile(int64_t cursor, TMH_Files::TItem& out);
    bool previousFile(int64_t cursor, TMH_Files::TItem& out);
    // Visits every file in FID order under one hold of the lock; the visitor
    // answers false to stop.
    void forEachFile(const std::function<bool(const TMH_Files::TItem&)>& visit);
    std::string subjectText(int32_t index);
    std::string senderText(int32_t index);
    std::vector<TPartInfo> getParts(int32_t fid);
    int32_t partsFound(int32_t fid);
    // FIDs in search-key order (FILESIDX.DAT).
    std::vector<int32_t> indexOrder();

    // Snapshots (headers/Snapshot.h), each in FID order; they hold the lock
    // in short batches, never for the whole run. A set cancel flag ends
    // them early with a partial result.
    // Newsgroup databases apply the whole filter, the others only include
    // hidden and categories.
    void filterSnapshot(TSnapshotList& snapshot, const TSnapshotFilter& filter,
                        const std::atomic<bool>* cancel = nullptr);
    void categorySnapshot(TSnapshotList& snapshot, uint8_t categories, bool includeHidden,
                          const std::atomic<bool>* cancel = nullptr);
    // In place, when it has 2 items or more and the code is not negative.
    void sortSnapshot(TSnapshotList& snapshot, int sortCode, const std::atomic<bool>* cancel = nullptr);

    // The bucket cache of the parts index (tests and measurements).
    void setPartsCache(size_t maxBuckets, int64_t maxParts, TPartsCachePolicy policy);
    // Bucket files read and written since the database was opened.
    void partsTraffic(int64_t& loads, int64_t& writes);

    // Longest part list a download entry gets: a subject may announce up
    // to 2^31 parts, a list that long would exhaust memory.
    static constexpr int32_t kMaxDownloadParts = 1 << 20;

protected:
    explicit TMessageHeaders(THeadersKind kind);

    virtual void doOpen(const std::string& folder);
    virtual void doFlush();
    virtual void doDiscard();
    virtual void doClose();
    virtual void doClear();

    // The shared filing step of every kind: finds the file of the key or
    // creates it, adds the part, updates the record.
    struct Key {
        int32_t totalParts;
        int64_t article;  // for the key only when totalParts is 1
        std::string_view sender;
        std::string_view subject;
    };
    struct Part {
        int32_t partNumber;
        int32_t newsgroupIndex;
        int64_t articleNumber;
        const std::string& messageId;
        int64_t bytes;
    };
    TMH_AddResult fileHeader(const Key& key, const Part& part, int64_t recordArticle, double date,
                             int64_t sizeBytes);
    // The FID of the key, or 0.
    int32_t find(const Key& key);

    void requireOpen() const;
    // SENDERS, SUBJECTS, SUBJECTSFREE, FILESIDX, FILES, NG, FID.
    std::array<TMH_Store*, 7> storesInFlushOrder();

    THeadersKind kind_;
    mutable std::recursive_mutex lock_;
    std::string folder_;
    int folderLock_ = -1;
    TMH_FID fid_;
    TMH_Files files_;
    TMH_FilesIdx index_;
    TMH_Senders senders_;
    TMH_Subjects subjects_;
    TMH_SubjectsFree freeSubjects_;
    TMH_Newsgroups newsgroups_;
    TMH_Parts parts_;

private:
    // Visits files in FID order, holding the lock for one short batch at a time.
    void walkInBatches(const std::function<void(const TMH_Files::TItem&)>& visit, const std::atomic<bool>* cancel);
    uint64_t keyHash(int32_t total, int64_t article, std::string_view sender, std::string_view subject) const;
    uint64_t recordHash(const TMH_Files::TItem& it) const;
    bool keyMatches(const TMH_Files::TItem& it, const Key& key) const;
    TMH_SortKey sortKey(int32_t fid) const;
    void ensureKeyIndex();
    void reconcile();
    int32_t takeNewFid();
    void lockFolder(const std::string& folder);
    void unlockFolder();

    TMH_IdIndex keyIndex_;
    bool keyIndexBuilt_ = false;
};

// Shared text rules for sender names when posting.
bool allCharsIn(std::string_view set, std::string_view text);
bool isValidSenderName(std::string_view text);
bool isValidEMail(std::string_view text);
// "\"name\" <address>", or whichever of the two is given.
std::string senderText(const std::string& name, const std::string& address);

}  // namespace qor
