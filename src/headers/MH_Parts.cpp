/*
 * Stores each file's part list in bucket files, one per kFidsPerBucket consecutive FIDs, inside a
 * subfolder chosen by bucket % 100. bucketOf loads buckets into a cache bounded by bucket and part
 * counts; evictFor writes back and drops buckets by the chosen policy; writeBuckets replaces each
 * file through a temporary file and rename; flushAll writes every bucket and syncs the folders.
 * Mode 2 stores text lines with message ids; other modes store 20-byte records. Per-entry counters
 * give completeness without rescanning the parts.
 */
#include "headers/MH_Parts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "headers/MHError.h"
#include "headers/MH_Store.h"

namespace qor {

namespace {

// Orders parts by number, group, article, then message id ignoring case; 0 means the same part.
int comparePart(const TPartInfo& a, const TPartInfo& b) {
    if (a.partNumber != b.partNumber) return a.partNumber < b.partNumber ? -1 : 1;
    if (a.newsgroupIndex != b.newsgroupIndex) return a.newsgroupIndex < b.newsgroupIndex ? -1 : 1;
    if (a.articleNumber != b.articleNumber) return a.articleNumber < b.articleNumber ? -1 : 1;
    return icompare(a.messageId, b.messageId);
}

bool partLess(const TPartInfo& a, const TPartInfo& b) { return comparePart(a, b) < 0; }

// Parts are sorted by number, so repeats sit side by side. With total 3 and numbers 1,1,2,5:
// distinct in range is 2, extra is 2.
void recount(TFIDItem& e, int32_t total) {
    e.countedTotal = total;
    e.distinctInRange = 0;
    for (size_t i = 0; i < e.parts.size(); ++i) {
        const int32_t n = e.parts[i].partNumber;
        if (n >= 1 && n <= total && (i == 0 || e.parts[i - 1].partNumber != n)) ++e.distinctInRange;
    }
    e.extra = static_cast<int32_t>(e.parts.size()) - e.distinctInRange;
}

// 2 when a number in 1..total is missing, 1 when all are there plus extras, 0 when each is there
// once: total 2 with parts 1,2,2 gives 1.
uint8_t completenessOf(const TFIDItem& e, int32_t total) {
    if (e.distinctInRange < total) return 2;
    return e.extra > 0 ? 1 : 0;
}

// Part lines of an NZB bucket: "part TAB bytes TAB message-id".
void parseNzbParts(std::string_view text, std::vector<TPartInfo>& parts) {
    // Splits on CR, LF or CRLF; each line ends up as one part, the last one even without a line
    // end.
    size_t start = 0;
    int32_t position = 0;
    auto take = [&](std::string_view line) {
        TPartInfo p;
        const size_t t1 = line.find('\t');
        const std::string_view f1 = line.substr(0, t1);
        // A line without a tab gives empty byte and id fields.
        std::string_view rest = t1 == std::string_view::npos ? std::string_view() : line.substr(t1 + 1);
        const size_t t2 = rest.find('\t');
        const std::string_view f2 = rest.substr(0, t2);
        const std::string_view id = t2 == std::string_view::npos ? std::string_view() : rest.substr(t2 + 1);
        // The line's position, counting from 0, is the fallback value for the part number.
        p.partNumber = parseInt32Or(f1, position);
        // Negative byte counts become 0.
        p.bytes = std::max<int64_t>(0, parseInt64Or(f2, 0));
        p.newsgroupIndex = -1;
        p.messageId.assign(id);
        parts.push_back(std::move(p));
        ++position;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            take(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) take(text.substr(start));
}

}  // namespace

TMH_Parts::TMH_Parts(int recordMode) : mode_(recordMode) {}

TMH_Parts::~TMH_Parts() = default;

// Bucket 1234 in folder F lives in F/34/1234.DAT, which spreads the files over 100 subfolders.
std::string TMH_Parts::bucketFileName(const std::string& folder, int32_t bucket) {
    return joinPath(joinPath(folder, std::to_string(bucket % 100)), std::to_string(bucket) + ".DAT");
}

// close drops the cache without writing it, so buckets still changed in memory are lost unless
// flushed first.
void TMH_Parts::setFolder(const std::string& path) {
    close();
    folder_ = path;
    loads_ = writes_ = 0;
}

// Both limits are at least 1, so the cache can always hold the bucket being used.
void TMH_Parts::setCacheLimits(size_t maxBuckets, int64_t maxParts, TPartsCachePolicy policy) {
    maxBuckets_ = std::max<size_t>(1, maxBuckets);
    maxParts_ = std::max<int64_t>(1, maxParts);
    policy_ = policy;
}

bool TMH_Parts::isCached(int32_t bucket) const {
    for (const auto& b : cache_)
        if (b->bucket == bucket) return true;
    return false;
}

bool TMH_Parts::bucketChanged(int32_t bucket) const {
    for (const auto& b : cache_)
        if (b->bucket == bucket) return b->changed;
    return false;
}

// Layout: i32 entry count, then for each entry an i32 FID followed by an i32 text length and text
// (mode 2) or an i32 part count and 20-byte parts.
void TMH_Parts::parseBucket(std::string_view data, int recordMode, const std::string& path, TFIDList& out) {
    out.entries.clear();
    out.partCount = 0;
    TMH_Reader r(data, path);
    const int32_t count = r.i32();
    if (count < 0) throw EMH_FileDamaged(path);
    // Each entry needs at least 8 bytes, so the reader is asked for count × 8 bytes before
    // anything is reserved for count entries.
    r.need(uint64_t(count) * 8);  // every entry takes at least 8 bytes
    out.entries.reserve(static_cast<size_t>(count));
    // The bucket's first FID; every entry must lie in lowFid to lowFid + kFidsPerBucket - 1.
    const int64_t lowFid = int64_t(out.bucket) * kFidsPerBucket;
    for (int32_t e = 0; e < count; ++e) {
        TFIDItem item;
        item.fid = r.i32();
        // FIDs ascend and belong to this bucket; binary searches rely on it.
        if (item.fid <= 0 || item.fid < lowFid || item.fid >= lowFid + kFidsPerBucket ||
            (!out.entries.empty() && item.fid <= out.entries.back().fid))
            throw EMH_FileDamaged(path);
        if (recordMode == 2) {
            const int32_t len = r.i32();
            if (len < 0) throw EMH_FileDamaged(path);
            parseNzbParts(r.bytes(static_cast<size_t>(len)), item.parts);
        } else {
            const int32_t n = r.i32();
            if (n < 0) throw EMH_FileDamaged(path);
            // Each part is 4+4+4+8 = 20 bytes: number, bytes, group, article.
            r.need(uint64_t(n) * 20);
            item.parts.resize(static_cast<size_t>(n));
            for (TPartInfo& p : item.parts) {
                p.partNumber = r.i32();
                p.bytes = r.i32();
                p.newsgroupIndex = r.i32();
                p.articleNumber = r.i64();
            }
        }
        // Lists stored out of order are sorted and exact duplicates dropped, so the binary
        // searches and counters in addPart hold.
        if (!std::is_sorted(item.parts.begin(), item.parts.end(), partLess)) {
            std::stable_sort(item.parts.begin(), item.parts.end(), partLess);
            item.parts.erase(std::unique(item.parts.begin(), item.parts.end(),
                                         [](const TPartInfo& a, const TPartInfo& b) { return comparePart(a, b) == 0; }),
                             item.parts.end());
        }
        out.partCount += static_cast<int64_t>(item.parts.size());
        out.entries.push_back(std::move(item));
    }
}

// A status other than Ok or Unreadable leaves the bucket empty; either way it counts as loaded and
// unchanged.
void TMH_Parts::loadBucket(TFIDList& b) {
    std::string data;
    const LoadResult res = readWholeFile(b.path, data);
    if (res.status == LoadStatus::Unreadable) throw EFileError(res.message, b.path);
    if (res.status == LoadStatus::Ok) {
        ++loads_;
        parseBucket(data, mode_, b.path, b);
    }
    b.loaded = true;
    b.changed = false;
}

namespace {

// Passes every write straight to the file descriptor; path_ is a reference and must outlive the
// sink.
class FdSink : public ByteSink {
public:
    FdSink(int fd, const std::string& path) : fd_(fd), path_(path) {}
    void write(const void* data, size_t size) override { writeAll(fd_, data, size, path_); }

private:
    int fd_;
    const std::string& path_;
};

// A bucket on its way to disk under a temporary name.
struct PendingBucket {
    TFIDList* list = nullptr;
    std::string temp;
    int fd = -1;
    // Closes the descriptor and deletes the temporary file; both are reset, so a second call does
    // nothing.
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp.empty()) ::unlink(temp.c_str());
        temp.clear();
    }
};

}  // namespace

// Writes the buckets whole, each under a temporary name renamed over the
// old file once its data is on disk. All are written first and their
// write-back started, then each is synced and renamed: the disk works on
// all of them at once instead of one sync after the other. The folders
// (which make the renames themselves lasting) are synced by flushAll only.
// A bucket that fails keeps its old file and stays changed in memory; the
// first failure passes on after the others are done.
void TMH_Parts::writeBuckets(const std::vector<TFIDList*>& lists) {
    std::exception_ptr first;
    auto fail = [&](PendingBucket& p) {
        if (!first) first = std::current_exception();
        p.discard();
        p.list = nullptr;
    };
    std::vector<PendingBucket> pending;
    for (TFIDList* b : lists) {
        // Buckets that were never loaded or have no changes keep their file as it is.
        if (!b->loaded || !b->changed) continue;
        // A bucket without entries is saved by deleting its file; it stays changed when the
        // deletion fails.
        if (b->entries.empty()) {
            try {
                removeFile(b->path);
                b->changed = false;
            } catch (...) {
                if (!first) first = std::current_exception();
            }
            continue;
        }
        // The reference is used only within this pass; later emplace_back calls may move the
        // vector.
        PendingBucket& p = pending.emplace_back();
        p.list = b;
        try {
            ensureDir(extractFileDir(b->path));
            std::string pattern = b->path + ".tmp-XXXXXX";
            // mkostemp fills in the XXXXXX and creates a new file next to the target, so the
            // rename below stays on one file system.
            p.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (p.fd < 0) throw EFileError("Cannot create", b->path, errno);
            p.temp = pattern;
            // mkostemp creates the file as 0600; this gives the usual 0644.
            if (::fchmod(p.fd, 0644) != 0) throw EFileError("Cannot create", b->path, errno);
            FdSink sink(p.fd, b->path);
            // After the write, write-back is only started here; the second loop waits for it.
            writeBucketTo(sink, *b, mode_);
            ::sync_file_range(p.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        } catch (...) {
            fail(p);
        }
    }
    for (PendingBucket& p : pending) {
        if (!p.list) continue;
        try {
            // Waits for the data before the rename, so the old file is never replaced by a
            // half-written one.
            if (::fdatasync(p.fd) != 0) throw EFileError("Cannot write", p.list->path, errno);
            const int rc = ::close(p.fd);
            p.fd = -1;
            if (rc != 0) throw EFileError("Cannot write", p.list->path, errno);
            if (::rename(p.temp.c_str(), p.list->path.c_str()) != 0)
                throw EFileError("Cannot replace", p.list->path, errno);
            // The temp name is cleared once renamed, so a later discard cannot delete the new
            // file.
            p.temp.clear();
            p.list->changed = false;
            ++writes_;
            // The folder is synced by flushAll to make the rename itself lasting.
            dirtyDirs_.push_back(extractFileDir(p.list->path));
        } catch (...) {
            fail(p);
        }
    }
    // Every bucket has been tried before the first failure is passed on.
    if (first) std::rethrow_exception(first);
}

// Mode 2 writes each part as a text line: part 3 of 500 bytes with id x gives 3, tab, 500, tab, x,
// CRLF, 9 bytes, behind an i32 length.
void TMH_Parts::writeBucketTo(ByteSink& sink, const TFIDList& b, int recordMode) {
    TMH_ChunkWriter w(sink);
    putI32(w.buf, static_cast<int32_t>(b.entries.size()));
    for (const TFIDItem& e : b.entries) {
        putI32(w.buf, e.fid);
        if (recordMode == 2) {
            std::string text;
            for (const TPartInfo& p : e.parts) {
                text += std::to_string(p.partNumber);
                text += '\t';
                text += std::to_string(p.bytes);
                text += '\t';
                text += p.messageId;
                text += "\r\n";
            }
            // The length prefix is an i32, so larger text cannot be stored.
            if (text.size() > static_cast<size_t>(INT32_MAX)) throw EMH_FileTooBig(b.path);
            putI32(w.buf, static_cast<int32_t>(text.size()));
            w.buf += text;
        } else {
            putI32(w.buf, static_cast<int32_t>(e.parts.size()));
            for (const TPartInfo& p : e.parts) {
                putI32(w.buf, p.partNumber);
                // Byte counts outside the i32 range are stored as 0.
                putI32(w.buf, p.bytes >= 0 && p.bytes <= INT32_MAX ? static_cast<int32_t>(p.bytes) : 0);
                putI32(w.buf, p.newsgroupIndex);
                putI64(w.buf, p.articleNumber);
            }
        }
        w.maybeFlush();
    }
    w.finish();
}

// Nothing happens while there is room for one more bucket and the parts stay within the limit.
void TMH_Parts::evictFor() {
    if (cache_.empty() || (cache_.size() < maxBuckets_ && cachedParts_ <= maxParts_)) return;
    // Least recently used: an eighth of the cache goes at once, so its
    // writes share the waits for the disk. First in, first out: one.
    size_t batch = 1;
    // With 64 buckets allowed, least recently used evicts up to 8 at once.
    if (policy_ == TPartsCachePolicy::LeastRecentlyUsed) batch = std::max<size_t>(1, maxBuckets_ / 8);
    std::vector<size_t> order(cache_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Least recently used orders by lastUse; first in, first out keeps the cache's load order.
    if (policy_ == TPartsCachePolicy::LeastRecentlyUsed)
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return cache_[a]->lastUse < cache_[b]->lastUse; });
    // Enough to make room for one bucket and get under the parts limit.
    std::vector<TFIDList*> victims;
    int64_t parts = cachedParts_;
    for (size_t k = 0; k < order.size(); ++k) {
        // Room is needed while the cache minus the victims fills every bucket slot or the parts
        // exceed the limit. With 64 allowed and 64 cached, the first victim frees a slot; the
        // batch then adds up to 7 more.
        const bool needRoom = cache_.size() - victims.size() >= maxBuckets_ || parts > maxParts_;
        if (!needRoom && victims.size() >= batch) break;
        if (!needRoom && policy_ == TPartsCachePolicy::FirstInFirstOut) break;
        victims.push_back(cache_[order[k]].get());
        parts -= cache_[order[k]]->partCount;
    }
    std::exception_ptr first;
    try {
        // A write failure is held back so the buckets written so far still leave the cache.
        writeBuckets(victims);
    } catch (...) {
        first = std::current_exception();
    }
    // A bucket that could not be written stays in memory with its parts.
    for (size_t i = cache_.size(); i-- > 0;) {
        TFIDList* b = cache_[i].get();
        // A victim still marked changed failed to write and stays cached.
        if (std::find(victims.begin(), victims.end(), b) == victims.end() || b->changed) continue;
        // last_ would dangle once its bucket is erased.
        if (last_ == b) last_ = nullptr;
        cachedParts_ -= b->partCount;
        cache_.erase(cache_.begin() + static_cast<long>(i));
    }
    if (first) std::rethrow_exception(first);
}

// Each call raises tick_, which serves as the bucket's last-use time for eviction.
TFIDList& TMH_Parts::bucketOf(int32_t fid) {
    if (folder_.empty()) throw EQorError("The parts index is not open");
    const int32_t b = fid / kFidsPerBucket;
    ++tick_;
    // Repeated calls for the same bucket skip the search.
    if (last_ && last_->bucket == b) {
        last_->lastUse = tick_;
        return *last_;
    }
    // Searches from the newest end of the cache.
    for (size_t i = cache_.size(); i-- > 0;)
        if (cache_[i]->bucket == b) {
            last_ = cache_[i].get();
            last_->lastUse = tick_;
            return *last_;
        }
    // Room is made before loading, so the cache stays within its bucket limit; an eviction failure
    // throws before the new bucket is loaded.
    evictFor();
    auto list = std::make_unique<TFIDList>();
    list->bucket = b;
    list->path = bucketFileName(folder_, b);
    loadBucket(*list);
    list->lastUse = tick_;
    cachedParts_ += list->partCount;
    cache_.push_back(std::move(list));
    last_ = cache_.back().get();
    return *last_;
}

// Entries are sorted by FID, so a binary search finds the entry or reports none.
TFIDItem* TMH_Parts::findEntry(TFIDList& b, int32_t fid) {
    auto it = std::lower_bound(b.entries.begin(), b.entries.end(), fid,
                               [](const TFIDItem& e, int32_t f) { return e.fid < f; });
    return it != b.entries.end() && it->fid == fid ? &*it : nullptr;
}

// Answers the file's completeness after the call (0, 1 or 2), and 2 for a FID of 0 or below.
// stored tells whether a new part was added.
uint8_t TMH_Parts::addPart(int32_t fid, int32_t totalParts, int32_t partNumber, int32_t newsgroupIndex,
                           int64_t articleNumber, const std::string& messageId, int64_t bytes, bool* stored) {
    if (stored) *stored = false;
    if (fid <= 0) return 2;
    TFIDList& b = bucketOf(fid);
    // Bring the part to what the bucket keeps, so that it compares the same
    // before and after a reload.
    TPartInfo p;
    p.partNumber = partNumber;
    p.bytes = bytes < 0 ? 0 : bytes;
    // Mode 2 keeps only number, bytes and message id, and the id goes into a line of text, so its
    // control characters are replaced.
    if (mode_ == 2) {
        p.newsgroupIndex = -1;
        p.messageId = replaceControlChars(messageId);
    } else {
        p.newsgroupIndex = newsgroupIndex;
        p.articleNumber = articleNumber;
        if (p.bytes > INT32_MAX) p.bytes = 0;  // no article is that large
    }

    auto eit = std::lower_bound(b.entries.begin(), b.entries.end(), fid,
                                [](const TFIDItem& e, int32_t f) { return e.fid < f; });
    // A new entry is inserted at its sorted place with an empty part list.
    if (eit == b.entries.end() || eit->fid != fid) {
        eit = b.entries.insert(eit, TFIDItem{});
        eit->fid = fid;
    }
    TFIDItem& e = *eit;
    // The counters belong to one total; a caller giving another total gets them recounted first.
    if (e.countedTotal != totalParts) recount(e, totalParts);

    // Parts mostly arrive in order: try the end before searching.
    auto pos = e.parts.end();
    // A part that sorts after the last one is appended without a search.
    if (!e.parts.empty() && !partLess(e.parts.back(), p))
        pos = std::lower_bound(e.parts.begin(), e.parts.end(), p, partLess);
    // An identical part changes nothing and is not stored.
    if (pos != e.parts.end() && comparePart(*pos, p) == 0) return completenessOf(e, totalParts);

    // The parts are sorted by number, so a repeated number would sit right beside the insert
    // point. Example: total 3 with parts 1 and 3, adding 2 makes completeness 0, and another 2
    // from a different article then makes it 1.
    const bool sameNumberBefore = pos != e.parts.begin() && (pos - 1)->partNumber == p.partNumber;
    const bool sameNumberAfter = pos != e.parts.end() && pos->partNumber == p.partNumber;
    if (p.partNumber >= 1 && p.partNumber <= totalParts && !sameNumberBefore && !sameNumberAfter)
        ++e.distinctInRange;
    else
        ++e.extra;
    e.parts.insert(pos, std::move(p));
    ++b.partCount;
    ++cachedParts_;
    b.changed = true;
    if (stored) *stored = true;
    return completenessOf(e, totalParts);
}

// An entry removed this way leaves its bucket changed; an emptied bucket has its file deleted at
// the next write.
void TMH_Parts::deleteFile(int32_t fid) {
    if (fid <= 0) return;
    TFIDList& b = bucketOf(fid);
    auto it = std::lower_bound(b.entries.begin(), b.entries.end(), fid,
                               [](const TFIDItem& e, int32_t f) { return e.fid < f; });
    if (it == b.entries.end() || it->fid != fid) return;
    const int64_t n = static_cast<int64_t>(it->parts.size());
    b.entries.erase(it);
    b.partCount -= n;
    cachedParts_ -= n;
    b.changed = true;
}

// Answers a copy, so it stays valid after later calls evict or change the bucket.
std::vector<TPartInfo> TMH_Parts::parts(int32_t fid) {
    if (fid <= 0) return {};
    TFIDItem* e = findEntry(bucketOf(fid), fid);
    return e ? e->parts : std::vector<TPartInfo>{};
}

// Answers how many distinct part numbers in 1..totalParts are held.
int32_t TMH_Parts::partsFound(int32_t fid, int32_t totalParts) {
    if (fid <= 0) return 0;
    TFIDItem* e = findEntry(bucketOf(fid), fid);
    if (!e) return 0;
    if (e->countedTotal != totalParts) recount(*e, totalParts);
    return e->distinctInRange;
}

// Part n goes to list item n-1 as one more alternative source; numbers outside 1..count are
// skipped.
void TMH_Parts::fillDownloadParts(int32_t fid, TDLPartList& list) {
    if (fid <= 0) return;
    TFIDItem* e = findEntry(bucketOf(fid), fid);
    if (!e) return;
    for (const TPartInfo& p : e->parts) {
        if (p.partNumber < 1 || static_cast<size_t>(p.partNumber) > list.count()) continue;
        TDLPartInfo& alt = list.item(static_cast<size_t>(p.partNumber) - 1).add();
        alt.groupIndex = p.newsgroupIndex;
        alt.articleNumber = p.articleNumber;
        alt.bytes = p.bytes;
        alt.messageId = p.messageId;
    }
}

// Writes every cached bucket, then syncs each folder with a rename once, after removing duplicate
// entries from the list.
void TMH_Parts::flushAll() {
    std::vector<TFIDList*> lists;
    for (auto& b : cache_) lists.push_back(b.get());
    std::exception_ptr first;
    try {
        writeBuckets(lists);
    } catch (...) {
        first = std::current_exception();
    }
    std::sort(dirtyDirs_.begin(), dirtyDirs_.end());
    dirtyDirs_.erase(std::unique(dirtyDirs_.begin(), dirtyDirs_.end()), dirtyDirs_.end());
    for (const std::string& d : dirtyDirs_) {
        // A folder that cannot be opened is skipped without an error.
        const int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    dirtyDirs_.clear();
    // The folders are synced even when a write failed, and the failure is passed on afterwards.
    if (first) std::rethrow_exception(first);
}

void TMH_Parts::flushAndClose() {
    flushAll();
    // The folder name is copied because close clears folder_.
    const std::string folder = folder_;
    close();
    if (!folder.empty()) removeEmptySubfolders(folder);
}

// Drops the cached buckets without writing them; flushAndClose writes first.
void TMH_Parts::close() {
    cache_.clear();
    last_ = nullptr;
    cachedParts_ = 0;
    folder_.clear();
}

// Drops the cache and deletes the whole folder tree, but keeps folder_, so later calls still work
// and start from empty buckets.
void TMH_Parts::clear() {
    cache_.clear();
    last_ = nullptr;
    cachedParts_ = 0;
    removeTree(folder_);
}

}  // namespace qor
