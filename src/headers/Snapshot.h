#pragma once
// Snapshots: the article list never walks a database while it paints; it
// shows a plain list of FIDs chosen by a filter and put in a sort order,
// built on a worker thread and swapped in when ready.
//
// Building and sorting hold the database's lock only for short batches
// (a few ms each), so filing, downloads and the list keep moving:
// - a walk takes the files in FID order, one batch per hold; a file is
//   judged as it stands when the walk passes it. Files filed behind the
//   walk's position appear, files deleted after they were taken stay (every
//   reader handles a FID that no longer exists), changes to files already
//   passed are not seen.
// - a sort copies what it compares (record fields and texts) in batches,
//   each file's values from one moment, then sorts the copy without the
//   lock. A file deleted before its values were copied sorts as missing.
// On a database that does not change meanwhile the result is the one a
// single hold of the lock would give.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qor {

class Dispatcher;
class TMessageHeaders;

class TSnapshotList {
public:
    void clear() { items_.clear(); }
    void assign(const TSnapshotList& other) { items_ = other.items_; }
    int64_t add(int32_t fid) {
        items_.push_back(fid);
        return static_cast<int64_t>(items_.size()) - 1;
    }
    void insert(int64_t index, int32_t fid) { items_.insert(items_.begin() + index, fid); }
    void exchange(int64_t i, int64_t j) { std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]); }
    int64_t count() const { return static_cast<int64_t>(items_.size()); }
    int32_t item(int64_t index) const { return items_[static_cast<size_t>(index)]; }
    // Searches from the end; -1 when absent.
    int64_t indexOf(int32_t fid) const;
    void remove(int64_t index) { items_.erase(items_.begin() + index); }

    const std::vector<int32_t>& items() const { return items_; }
    std::vector<int32_t>& items() { return items_; }

private:
    std::vector<int32_t> items_;
};

// A file's category from its state and completeness bytes; the state wins.
enum TSnapshotCategory : uint8_t {
    kCatUnprocessed = 0,      // state 0, all parts once
    kCatDuplicates = 1,       // state 0, some parts twice
    kCatMissingParts = 2,     // state 0, parts missing
    kCatGone = 3,             // state 1: no longer on the server
    kCatProcessedEmpty = 4,   // state 2: processed, no files in it
    kCatProcessedFiles = 5,   // state 3: processed, files in it
};
int fileCategory(uint8_t state, uint8_t completeness);

// Bit n stands for category n.
using TCategorySet = uint8_t;
constexpr TCategorySet kAllCategories = 0x3F;
constexpr bool inCategorySet(TCategorySet set, int category) { return (set >> category) & 1; }

// All conditions must hold; 0 or empty means no bound. Size, date,
// blacklist and text apply to newsgroup databases only.
struct TSnapshotFilter {
    std::string text;
    bool includeHidden = false;
    TCategorySet categories = kAllCategories;
    double dateTo = 0;    // the whole day of dateTo is included
    double dateFrom = 0;
    int64_t sizeMax = 0;
    int64_t sizeMin = 0;
    std::vector<std::string> blacklist;  // sender patterns, matched whole
};

// The filter text, prepared once per snapshot: trimmed, runs of wildcards
// holding a '*' made one '*', wildcards at the ends dropped; a text still
// holding a wildcard becomes "*text*". Upper case (ASCII letters).
struct TTextFilter {
    std::string text;
    bool pattern = false;
    bool empty() const { return text.empty(); }
};
TTextFilter prepareTextFilter(std::string_view text);
// Against a stored subject (0x1F where the part marker stood): a pattern
// matches the subject without the marker, a plain text occurs in it.
bool textFilterPasses(const TTextFilter& filter, std::string_view storedSubject);
// The sender matches none of the patterns (whole text, any letter case).
bool blacklistPasses(const std::vector<std::string>& blacklist, std::string_view sender);
// The date test with its whole-day rule for dateTo.
bool dateFilterPasses(double date, double dateFrom, double dateTo);

// Sort code: column * 2 + descending; negative: not sorted.
enum TSortColumn : int {
    kSortCategory = 0,
    kSortSubject = 1,
    kSortFileName = 2,
    kSortTotalParts = 3,
    kSortSize = 4,
    kSortDate = 5,
    kSortSender = 6,
};
constexpr int sortCode(TSortColumn column, bool descending) { return column * 2 + (descending ? 1 : 0); }
constexpr int kSortNone = -1;
constexpr int kSortColumnCount = 7;

// Builds a snapshot on a thread of its own: the filter (newsgroup
// databases) or the category test (others), then the sort. Its end
// reaches the main thread through the dispatcher; after stop() nothing
// more arrives from it and its snapshot is not to be used.
class TCreateSnapshotThread {
public:
    TCreateSnapshotThread(TMessageHeaders& db, Dispatcher& dispatcher, TSnapshotFilter filter, int sortCode);
    TCreateSnapshotThread(const TCreateSnapshotThread&) = delete;
    TCreateSnapshotThread& operator=(const TCreateSnapshotThread&) = delete;
    ~TCreateSnapshotThread();

    // On the main thread, once, after the run ended (not after stop()).
    std::function<void(TCreateSnapshotThread&)> onEnd;

    void start();
    // Detaches onEnd, asks the run to stop after its current batch and waits.
    void stop();

    // After the end.
    bool failed() const { return failed_; }
    const std::string& errorText() const { return errorText_; }
    TSnapshotList& snapshot() { return snapshot_; }
    // Time spent on the walk and on the sort, in ms.
    double walkMs() const { return walkMs_; }
    double sortMs() const { return sortMs_; }

private:
    void run();

    TMessageHeaders& db_;
    Dispatcher& dispatcher_;
    TSnapshotFilter filter_;
    int sortCode_;
    TSnapshotList snapshot_;
    bool failed_ = false;
    std::string errorText_;
    double walkMs_ = 0, sortMs_ = 0;
    std::atomic<bool> stop_{false};
    std::shared_ptr<std::atomic<bool>> detached_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

// Sorts a copy of a snapshot on a thread of its own.
class TSortSnapshotThread {
public:
    TSortSnapshotThread(TMessageHeaders& db, Dispatcher& dispatcher, TSnapshotList snapshot, int sortCode);
    TSortSnapshotThread(const TSortSnapshotThread&) = delete;
    TSortSnapshotThread& operator=(const TSortSnapshotThread&) = delete;
    ~TSortSnapshotThread();

    std::function<void(TSortSnapshotThread&)> onEnd;

    void start();
    void stop();

    bool failed() const { return failed_; }
    const std::string& errorText() const { return errorText_; }
    TSnapshotList& snapshot() { return snapshot_; }

private:
    void run();

    TMessageHeaders& db_;
    Dispatcher& dispatcher_;
    TSnapshotList snapshot_;
    int sortCode_;
    bool failed_ = false;
    std::string errorText_;
    std::atomic<bool> stop_{false};
    std::shared_ptr<std::atomic<bool>> detached_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

}  // namespace qor
