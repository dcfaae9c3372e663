#pragma once
// The parts of every file of a header database, in the POSTS folder: one
// bucket file per 1000 FIDs (FID div 1000), named POSTS/<bucket mod
// 100>/<bucket>.DAT, so no file grows large and only the buckets in use
// are in memory.
//
// Bucket layout, little-endian: i32 entry count E, then E entries in
// ascending FID order.
//   Modes 0 (newsgroup) and 1 (XPAT): i32 FID, i32 part count P, then P
//   parts of 20 bytes: i32 part number, i32 bytes, i32 newsgroup index,
//   i64 article number (64-bit so numbers above 2^31 are kept). The
//   message-id is not stored.
//   Mode 2 (NZB): i32 FID, i32 text length L, then L bytes: one line per
//   part, "part number TAB bytes TAB message-id" ended by CR LF. Newsgroup
//   index and article number are not stored (-1 and 0).
//
// Every bucket is written whole under a temporary name and renamed over
// the old file, so a failed write leaves the previous bucket on disk and
// the parts in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "articles/DownloadList.h"
#include "common/ByteSink.h"

namespace qor {

struct TPartInfo {
    int32_t partNumber = 0;  // 1-based, as announced
    int32_t newsgroupIndex = 0;  // line of NG.DAT (XPAT), 0 (newsgroup), -1 (NZB)
    int64_t bytes = 0;       // 0 when not known
    int64_t articleNumber = 0;
    std::string messageId;   // without brackets; NZB databases only
};

// One file's parts, ascending by part number, newsgroup index, article
// number and message-id (letter case ignored); equal parts are kept once.
struct TFIDItem {
    int32_t fid = 0;
    std::vector<TPartInfo> parts;
    // Completeness counters for the total they were counted for (-1: none).
    int32_t countedTotal = -1;
    int32_t distinctInRange = 0;  // part numbers 1..total present
    int32_t extra = 0;            // parts beyond the first of each number, or outside 1..total
};

struct TFIDList {
    int32_t bucket = 0;
    std::string path;
    bool loaded = false;
    bool changed = false;
    std::vector<TFIDItem> entries;  // ascending by FID
    int64_t partCount = 0;
    uint64_t lastUse = 0;
};

enum class TPartsCachePolicy { FirstInFirstOut, LeastRecentlyUsed };

class TMH_Parts {
public:
    static constexpr int32_t kFidsPerBucket = 1000;
    // Chosen by measurement (bench_headers, 2 million lines): 10 buckets
    // first in, first out read evicted buckets back when long posts run
    // among many new files (83 reloads where least recently used had
    // none), and 64 buckets halve the writes of evictions. The parts cap
    // bounds memory when buckets hold huge files.
    static constexpr size_t kDefaultCacheBuckets = 64;
    static constexpr int64_t kDefaultCacheParts = 8'000'000;

    // 0 newsgroup, 1 XPAT, 2 NZB: decides the bucket layout.
    explicit TMH_Parts(int recordMode);
    ~TMH_Parts();
    TMH_Parts(const TMH_Parts&) = delete;
    TMH_Parts& operator=(const TMH_Parts&) = delete;

    int recordMode() const { return mode_; }
    const std::string& folder() const { return folder_; }
    // Drops the cache without writing, then remembers the POSTS folder.
    void setFolder(const std::string& path);

    void setCacheLimits(size_t maxBuckets, int64_t maxParts, TPartsCachePolicy policy);
    size_t cachedBuckets() const { return cache_.size(); }
    // Bucket files read and written since the folder was set.
    int64_t bucketLoads() const { return loads_; }
    int64_t bucketWrites() const { return writes_; }
    bool isCached(int32_t bucket) const;
    bool bucketChanged(int32_t bucket) const;

    // Adds the part to the FID's entry and answers the completeness: 0 all
    // parts 1..total once, 1 all and more, 2 some missing. stored tells
    // whether the part was new.
    uint8_t addPart(int32_t fid, int32_t totalParts, int32_t partNumber, int32_t newsgroupIndex,
                    int64_t articleNumber, const std::string& messageId, int64_t bytes, bool* stored = nullptr);
    void deleteFile(int32_t fid);
    // The FID's parts (empty when it has none).
    std::vector<TPartInfo> parts(int32_t fid);
    // Distinct part numbers 1..totalParts the FID has.
    int32_t partsFound(int32_t fid, int32_t totalParts);
    // Appends each part as an alternative at position part number - 1 of
    // the list; parts numbered outside the list are skipped.
    void fillDownloadParts(int32_t fid, TDLPartList& list);

    void flushAll();
    // Flushes, drops the cache, forgets the folder and removes the empty
    // subfolders of POSTS. When the flush fails nothing is dropped.
    void flushAndClose();
    void close();
    // Drops the cache without writing and deletes the POSTS folder.
    void clear();

    static std::string bucketFileName(const std::string& folder, int32_t bucket);
    // Parses a bucket file's bytes into out (whose bucket number must be
    // set); EMH_FileDamaged names path on damage.
    static void parseBucket(std::string_view data, int recordMode, const std::string& path, TFIDList& out);
    static void writeBucketTo(ByteSink& sink, const TFIDList& b, int recordMode);

private:
    TFIDList& bucketOf(int32_t fid);
    void loadBucket(TFIDList& b);
    void writeBuckets(const std::vector<TFIDList*>& lists);
    void evictFor();
    TFIDItem* findEntry(TFIDList& b, int32_t fid);

    int mode_;
    std::string folder_;
    std::vector<std::unique_ptr<TFIDList>> cache_;  // in load order
    TFIDList* last_ = nullptr;
    uint64_t tick_ = 0;
    int64_t cachedParts_ = 0;
    std::vector<std::string> dirtyDirs_;  // renamed into since the last flushAll
    int64_t loads_ = 0;
    int64_t writes_ = 0;
    size_t maxBuckets_ = kDefaultCacheBuckets;
    int64_t maxParts_ = kDefaultCacheParts;
    TPartsCachePolicy policy_ = TPartsCachePolicy::LeastRecentlyUsed;
};

}  // namespace qor
