#include "headers/Snapshot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/Dispatcher.h"
#include "common/StrTools.h"
#include "headers/LockBatches.h"
#include "headers/MessageHeaders.h"
#include "transport/NNTPParsers.h"

namespace qor {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Lock = std::lock_guard<std::recursive_mutex>;

// One hold of the lock lasts about this long: a reader (the list painting,
// a download marking a file) waits at most one batch.
constexpr auto kBatchTime = std::chrono::milliseconds(5);
// Reading the time costs more than judging a file.
constexpr size_t kTimeCheckEvery = 64;

double msSince(SteadyClock::time_point t0) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// A date read from a damaged store may be NaN, which no comparison orders.
double orderedDate(double d) { return std::isnan(d) ? 0.0 : d; }

}  // namespace

// --- list, categories, filter ------------------------------------------------

int64_t TSnapshotList::indexOf(int32_t fid) const {
    for (size_t i = items_.size(); i-- > 0;)
        if (items_[i] == fid) return static_cast<int64_t>(i);
    return -1;
}

int fileCategory(uint8_t state, uint8_t completeness) {
    switch (state) {
        case 1: return kCatGone;
        case 2: return kCatProcessedEmpty;
        case 3: return kCatProcessedFiles;
        default: return completeness <= 2 ? int(completeness) : int(kCatUnprocessed);
    }
}

TTextFilter prepareTextFilter(std::string_view text) {
    std::string t = trim(text);
    for (bool changed = true; changed;) {
        changed = false;
        for (const char* run : {"**", "*?", "?*"}) {
            for (size_t p; (p = t.find(run)) != std::string::npos;) {
                t.replace(p, 2, "*");
                changed = true;
            }
        }
    }
    const auto edge = [](char c) { return c == ' ' || c == '*' || c == '?'; };
    size_t b = 0, e = t.size();
    while (b < e && edge(t[b])) ++b;
    while (e > b && edge(t[e - 1])) --e;
    TTextFilter f;
    f.text = trim(std::string_view(t).substr(b, e - b));
    f.pattern = f.text.find_first_of("*?") != std::string::npos;
    if (f.pattern) f.text = "*" + f.text + "*";
    f.text = toUpperAscii(f.text);
    return f;
}

bool textFilterPasses(const TTextFilter& filter, std::string_view storedSubject) {
    if (filter.text.empty()) return true;
    if (!filter.pattern) return ifind(storedSubject, filter.text) != std::string_view::npos;
    const size_t marker = storedSubject.find(kPartMarker);
    if (marker == std::string_view::npos) return wildcardMatch(storedSubject, filter.text);
    // The subject without its marker; the buffer keeps its room between files.
    thread_local std::string shown;
    shown.assign(storedSubject.substr(0, marker));
    shown.append(storedSubject.substr(marker + 1));
    return wildcardMatch(shown, filter.text);
}

bool blacklistPasses(const std::vector<std::string>& blacklist, std::string_view sender) {
    for (const std::string& pattern : blacklist)
        if (wildcardMatch(sender, pattern)) return false;
    return true;
}

bool dateFilterPasses(double date, double dateFrom, double dateTo) {
    if (dateFrom != 0 && !(date >= dateFrom)) return false;
    // Up to the end of dateTo's day, whatever time of day dateTo holds.
    if (dateTo != 0 && !(date < std::floor(dateTo) + 1)) return false;
    return true;
}

// --- walks -------------------------------------------------------------------

void TMessageHeaders::walkInBatches(const std::function<void(const TMH_Files::TItem&)>& visit,
                                    const std::atomic<bool>* cancel) {
    int64_t cursor = 0;
    for (bool first = true, done = false; !done && !cancelled(cancel); first = false) {
        if (!first) letWaitersIn();
        Lock l(lock_);
        requireOpen();
        const auto until = SteadyClock::now() + kBatchTime;
        for (size_t n = 1;; ++n) {
            // The cursor is a FID, so the walk goes on behind files deleted meanwhile.
            const TMH_Files::TItem* it = files_.nextItem(cursor);
            if (!it) {
                done = true;
                break;
            }
            cursor = it->fid;
            visit(*it);
            if (n % kTimeCheckEvery == 0 && (SteadyClock::now() >= until || cancelled(cancel))) break;
        }
    }
}

void TMessageHeaders::categorySnapshot(TSnapshotList& snapshot, uint8_t categories, bool includeHidden,
                                       const std::atomic<bool>* cancel) {
    snapshot.clear();
    walkInBatches(
        [&](const TMH_Files::TItem& it) {
            if (!includeHidden && it.hidden == 1) return;
            if (!inCategorySet(categories, fileCategory(it.state, it.completeness))) return;
            snapshot.add(it.fid);
        },
        cancel);
}

void TMessageHeaders::filterSnapshot(TSnapshotList& snapshot, const TSnapshotFilter& filter,
                                     const std::atomic<bool>* cancel) {
    if (kind_ != THeadersKind::Newsgroup) {
        categorySnapshot(snapshot, filter.categories, filter.includeHidden, cancel);
        return;
    }
    snapshot.clear();
    const TTextFilter text = prepareTextFilter(filter.text);
    walkInBatches(
        [&](const TMH_Files::TItem& it) {
            if (!filter.includeHidden && it.hidden == 1) return;
            if (filter.sizeMin != 0 && it.size < filter.sizeMin) return;
            if (filter.sizeMax != 0 && it.size > filter.sizeMax) return;
            if (!dateFilterPasses(it.date, filter.dateFrom, filter.dateTo)) return;
            if (!inCategorySet(filter.categories, fileCategory(it.state, it.completeness))) return;
            if (!filter.blacklist.empty() && !blacklistPasses(filter.blacklist, senders_.get(it.senderIndex)))
                return;
            if (!textFilterPasses(text, subjects_.get(it.subjectIndex))) return;
            snapshot.add(it.fid);
        },
        cancel);
}

// --- sort --------------------------------------------------------------------

namespace {

// What one item is compared by, copied from the database in one hold.
struct SortItem {
    int32_t fid = 0;
    bool missing = true;
    uint8_t category = 0;
    int32_t totalParts = 0;
    int32_t senderRank = 0;  // a slot until the ranks are made
    int64_t size = 0;
    double date = 0;
    uint64_t subject = 0, name = 0;  // in the arenas of subjects and file names, folded to lower case
    uint32_t subjectLen = 0, nameLen = 0;
};

// Texts folded to lower case compare byte-wise as icompare does.
int compareTexts(std::string_view a, std::string_view b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int compareNumbers(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

void foldInPlace(std::string& s) {
    for (char& c : s) c = asciiLower(c);
}

// Texts of many items in chunks: the copy costs no allocation per item,
// and no growing buffer is moved while the lock is held.
class Arena {
public:
    // A reference: chunk in the high 32 bits, offset in the low ones.
    uint64_t add(std::string_view text, uint32_t& len) {
        len = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
        if (chunks_.empty() || chunks_.back().size() + len > chunks_.back().capacity()) {
            chunks_.emplace_back();
            chunks_.back().reserve(std::max<size_t>(kChunk, len));
        }
        std::string& c = chunks_.back();
        const uint64_t at = (uint64_t(chunks_.size() - 1) << 32) | c.size();
        c.append(text.data(), len);
        return at;
    }
    std::string_view get(uint64_t at, uint32_t len) const {
        return std::string_view(chunks_[at >> 32]).substr(at & UINT32_MAX, len);
    }
    void fold() {
        for (std::string& c : chunks_) foldInPlace(c);
    }

private:
    static constexpr size_t kChunk = size_t(1) << 20;
    std::vector<std::string> chunks_;
};

}  // namespace

void TMessageHeaders::sortSnapshot(TSnapshotList& snapshot, int sortCode, const std::atomic<bool>* cancel) {
    const int column = sortCode / 2;
    if (snapshot.count() < 2 || sortCode < 0 || column >= kSortColumnCount) return;
    const bool descending = sortCode % 2 != 0;
    std::vector<int32_t>& fids = snapshot.items();

    std::vector<SortItem> items(fids.size());
    Arena subjects, names;
    std::vector<std::string> senderTexts;  // by slot
    std::vector<int32_t> slotOfSender;     // by sender line, -1: not seen

    // Copy in batches. Each item's values (record and texts) come from one hold.
    size_t i = 0;
    for (bool first = true; i < fids.size(); first = false) {
        if (cancelled(cancel)) return;
        if (!first) letWaitersIn();
        Lock l(lock_);
        requireOpen();
        const auto until = SteadyClock::now() + kBatchTime;
        for (size_t n = 1; i < fids.size(); ++n, ++i) {
            SortItem& s = items[i];
            s.fid = fids[i];
            const TMH_Files::TItem* it = files_.find(s.fid);
            if (it) {
                s.missing = false;
                s.category = static_cast<uint8_t>(fileCategory(it->state, it->completeness));
                s.totalParts = it->totalParts;
                s.size = it->size;
                s.date = orderedDate(it->date);
                const std::string& subject = subjects_.get(it->subjectIndex);
                s.subject = subjects.add(subject, s.subjectLen);
                if (column == kSortFileName) s.name = names.add(subjectFileName(subject), s.nameLen);
                // Senders repeat: each text is copied once. A slot is checked against
                // the text, as a cleared database reuses its lines.
                const std::string& sender = senders_.get(it->senderIndex);
                const int32_t line = it->senderIndex >= 0 && it->senderIndex < senders_.count() ? it->senderIndex : -1;
                int32_t slot = -1;
                if (line >= 0) {
                    if (static_cast<size_t>(line) >= slotOfSender.size())
                        slotOfSender.resize(static_cast<size_t>(senders_.count()), -1);
                    slot = slotOfSender[static_cast<size_t>(line)];
                }
                if (slot < 0 || senderTexts[static_cast<size_t>(slot)] != sender) {
                    slot = static_cast<int32_t>(senderTexts.size());
                    senderTexts.push_back(sender);
                    if (line >= 0) slotOfSender[static_cast<size_t>(line)] = slot;
                }
                s.senderRank = slot;
            }
            if (n % kTimeCheckEvery == 0 && SteadyClock::now() >= until) {
                ++i;
                break;
            }
        }
    }
    if (cancelled(cancel)) return;

    // From here on without the lock.
    subjects.fold();
    names.fold();
    {
        std::vector<int32_t> order(senderTexts.size());
        for (size_t k = 0; k < order.size(); ++k) {
            order[k] = static_cast<int32_t>(k);
            foldInPlace(senderTexts[k]);
        }
        std::sort(order.begin(), order.end(),
                  [&](int32_t a, int32_t b) { return senderTexts[size_t(a)] < senderTexts[size_t(b)]; });
        std::vector<int32_t> rank(senderTexts.size());
        int32_t r = 0;
        for (size_t k = 0; k < order.size(); ++k) {
            if (k > 0 && senderTexts[size_t(order[k])] != senderTexts[size_t(order[k - 1])]) ++r;
            rank[size_t(order[k])] = r;
        }
        for (SortItem& s : items)
            if (!s.missing) s.senderRank = rank[size_t(s.senderRank)];
    }

    const auto subjectOf = [&](const SortItem& s) { return subjects.get(s.subject, s.subjectLen); };
    const auto primary = [&](const SortItem& a, const SortItem& b) {
        switch (column) {
            case kSortCategory: return compareNumbers(a.category, b.category);
            case kSortSubject: return compareTexts(subjectOf(a), subjectOf(b));
            case kSortFileName: return compareTexts(names.get(a.name, a.nameLen), names.get(b.name, b.nameLen));
            case kSortTotalParts: return compareNumbers(a.totalParts, b.totalParts);
            case kSortSize: return compareNumbers(a.size, b.size);
            case kSortDate: return compareNumbers(a.date, b.date);
            default: return compareNumbers(a.senderRank, b.senderRank);
        }
    };
    // Missing files go last (first when descending); the direction turns the
    // column's order, never the tie-breaks: subject, sender, newest first.
    const auto less = [&](const SortItem& a, const SortItem& b) {
        if (a.missing || b.missing) {
            if (a.missing == b.missing) return false;
            return descending ? a.missing : b.missing;
        }
        int c = primary(a, b);
        if (descending) c = -c;
        if (c == 0 && column != kSortSubject) c = compareTexts(subjectOf(a), subjectOf(b));
        if (c == 0 && column != kSortSender) c = compareNumbers(a.senderRank, b.senderRank);
        if (c == 0 && column != kSortDate) c = compareNumbers(b.date, a.date);
        return c < 0;
    };
    std::sort(items.begin(), items.end(), less);
    for (size_t k = 0; k < items.size(); ++k) fids[k] = items[k].fid;
}

// --- threads -----------------------------------------------------------------

TCreateSnapshotThread::TCreateSnapshotThread(TMessageHeaders& db, Dispatcher& dispatcher, TSnapshotFilter filter,
                                             int sortCode)
    : db_(db), dispatcher_(dispatcher), filter_(std::move(filter)), sortCode_(sortCode) {}

TCreateSnapshotThread::~TCreateSnapshotThread() { stop(); }

void TCreateSnapshotThread::start() { thread_ = std::thread([this] { run(); }); }

void TCreateSnapshotThread::stop() {
    detached_->store(true);
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void TCreateSnapshotThread::run() {
    runRecordingFailure(failed_, errorText_, [&] {
        const auto t0 = SteadyClock::now();
        if (db_.kind() == THeadersKind::Newsgroup)
            db_.filterSnapshot(snapshot_, filter_, &stop_);
        else
            db_.categorySnapshot(snapshot_, filter_.categories, filter_.includeHidden, &stop_);
        walkMs_ = msSince(t0);
        if (!stop_.load()) {
            const auto t1 = SteadyClock::now();
            db_.sortSnapshot(snapshot_, sortCode_, &stop_);
            sortMs_ = msSince(t1);
        }
    });
    postThreadEnd(dispatcher_, *this, detached_);
}

TSortSnapshotThread::TSortSnapshotThread(TMessageHeaders& db, Dispatcher& dispatcher, TSnapshotList snapshot,
                                         int sortCode)
    : db_(db), dispatcher_(dispatcher), snapshot_(std::move(snapshot)), sortCode_(sortCode) {}

TSortSnapshotThread::~TSortSnapshotThread() { stop(); }

void TSortSnapshotThread::start() { thread_ = std::thread([this] { run(); }); }

void TSortSnapshotThread::stop() {
    detached_->store(true);
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void TSortSnapshotThread::run() {
    runRecordingFailure(failed_, errorText_, [&] {
        if (!stop_.load()) db_.sortSnapshot(snapshot_, sortCode_, &stop_);
    });
    postThreadEnd(dispatcher_, *this, detached_);
}

}  // namespace qor
