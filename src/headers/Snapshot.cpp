#include "headers/Snapshot.h"

#include <algorithm>
#include <bit>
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
    const char* data(uint64_t at) const { return chunks_[at >> 32].data() + (at & UINT32_MAX); }
    void fold() {
        for (std::string& c : chunks_) foldInPlace(c);
    }

private:
    static constexpr size_t kChunk = size_t(1) << 20;
    std::vector<std::string> chunks_;
};

// --- ranks of texts ---

struct TextRef {
    const char* text = nullptr;
    uint32_t len = 0;
};

uint64_t bigEndian(const unsigned char* b) {
    uint64_t v;
    std::memcpy(&v, b, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// A text seen from one depth on: the next 15 bytes (zeros past its end)
// and, in the last byte, how many bytes are left, at most 16. As two
// numbers these order like the bytes compared unsigned, a text that ends
// before one that goes on; equal pieces whose last byte is 16 go on alike.
struct Piece {
    uint64_t hi = 0, lo = 0;
    const char* text = nullptr;
    uint32_t len = 0;
    uint32_t who = 0;
};
constexpr size_t kPieceBytes = 15;
constexpr uint64_t kGoesOn = kPieceBytes + 1;

void loadPiece(Piece& p, size_t depth) {
    unsigned char b[16] = {};
    const size_t left = p.len > depth ? p.len - depth : 0;
    if (left > 0) std::memcpy(b, p.text + depth, std::min(left, kPieceBytes));
    b[15] = static_cast<unsigned char>(std::min<size_t>(left, kGoesOn));
    p.hi = bigEndian(b);
    p.lo = bigEndian(b + 8);
}

bool samePiece(const Piece& a, const Piece& b) { return a.hi == b.hi && a.lo == b.lo; }

// The rank of each text among all: equal texts share a rank, and ranks
// order as the texts' bytes compared unsigned, a prefix first. Texts are
// ordered by their first piece; a run that agrees on it is ordered by the
// next piece, and so on, so each text is read once per piece that still
// leaves it tied, never once per comparison.
std::vector<uint32_t> rankTexts(const std::vector<TextRef>& texts, const std::atomic<bool>* cancel) {
    const size_t n = texts.size();
    std::vector<Piece> pieces(n);
    for (size_t i = 0; i < n; ++i) {
        pieces[i].text = texts[i].text;
        pieces[i].len = texts[i].len;
        pieces[i].who = static_cast<uint32_t>(i);
        loadPiece(pieces[i], 0);
    }
    // Where a group of equal texts starts, in the final order.
    std::vector<bool> groupStart(n, false);
    struct Run {
        size_t begin, end, depth;
    };
    std::vector<Run> runs{{0, n, 0}};
    const auto byPiece = [](const Piece& a, const Piece& b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; };
    while (!runs.empty()) {
        if (cancelled(cancel)) return {};
        const Run run = runs.back();
        runs.pop_back();
        const auto first = pieces.begin() + static_cast<ptrdiff_t>(run.begin);
        const auto last = pieces.begin() + static_cast<ptrdiff_t>(run.end);
        if (run.depth > 0) {
            // The texts lie all over memory: ask for them a few pieces ahead.
            constexpr size_t kAhead = 8;
            for (size_t k = run.begin; k < run.end; ++k) {
                if (k + kAhead < run.end) {
                    const Piece& ahead = pieces[k + kAhead];
                    __builtin_prefetch(ahead.text + std::min<size_t>(run.depth, ahead.len));
                }
                loadPiece(pieces[k], run.depth);
            }
        }
        // Long common beginnings (a poster's "[01/40] - ") are common: a run
        // that agrees throughout needs no sort.
        if (std::adjacent_find(first, last, [](const Piece& a, const Piece& b) { return !samePiece(a, b); }) != last)
            std::sort(first, last, byPiece);
        for (size_t b = run.begin; b < run.end;) {
            size_t e = b + 1;
            while (e < run.end && samePiece(pieces[b], pieces[e])) ++e;
            if (e - b > 1 && (pieces[b].lo & 0xFF) == kGoesOn)
                runs.push_back({b, e, run.depth + kPieceBytes});
            else
                groupStart[b] = true;
            b = e;
        }
    }
    std::vector<uint32_t> rank(n);
    uint32_t r = 0;
    for (size_t k = 0; k < n; ++k) {
        if (groupStart[k] && k > 0) ++r;
        rank[pieces[k].who] = r;
    }
    return rank;
}

// FIDs in ascending order as unsigned numbers (which is all reading in
// memory order needs), by radix: much quicker than comparing for millions.
void sortForReading(std::vector<int32_t>& fids) {
    constexpr int kBits = 11;
    constexpr size_t kBuckets = size_t(1) << kBits;
    std::vector<int32_t> out(fids.size());
    std::vector<size_t> start(kBuckets + 1);
    for (int shift = 0; shift < 32; shift += kBits) {
        const auto digit = [shift](int32_t fid) { return (static_cast<uint32_t>(fid) >> shift) & (kBuckets - 1); };
        std::fill(start.begin(), start.end(), 0);
        for (int32_t fid : fids) ++start[digit(fid) + 1];
        if (std::find(start.begin(), start.end(), fids.size()) != start.end()) continue;  // one digit for all
        for (size_t b = 1; b <= kBuckets; ++b) start[b] += start[b - 1];
        for (int32_t fid : fids) out[start[digit(fid)]++] = fid;
        fids.swap(out);
    }
}

// A number that orders as the date does (NaN already gone, -0 as 0).
int64_t dateKey(double d) {
    if (d == 0) d = 0;
    const auto bits = std::bit_cast<int64_t>(d);
    return bits >= 0 ? bits : bits ^ INT64_MAX;
}

// An item's whole order as numbers: the column's value, then subject and
// sender as one key, then the date (newest first).
struct Ordered {
    int64_t primary;
    uint64_t tie;
    double date;
    int32_t fid;
};

}  // namespace

void TMessageHeaders::sortSnapshot(TSnapshotList& snapshot, int sortCode, const std::atomic<bool>* cancel) {
    const int column = sortCode / 2;
    if (snapshot.count() < 2 || sortCode < 0 || column >= kSortColumnCount) return;
    const bool descending = sortCode % 2 != 0;
    std::vector<int32_t>& fids = snapshot.items();

    // The order in hand decides nothing (equal items may end in any order),
    // so the records are read in FID order, which is the order they lie in
    // memory: read in a list's order (newest first, say) each one would be
    // a wait for memory.
    std::vector<int32_t> byFid = fids;
    sortForReading(byFid);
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
            s.fid = byFid[i];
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

    // From here on without the lock. Texts become ranks, so the sort itself
    // compares numbers only.
    subjects.fold();
    names.fold();
    std::vector<TextRef> refs;
    const auto ranksOf = [&](const Arena& arena, uint64_t SortItem::*at, uint32_t SortItem::*len) {
        refs.clear();
        for (const SortItem& s : items)
            if (!s.missing) refs.push_back({arena.data(s.*at), s.*len});
        return rankTexts(refs, cancel);
    };
    const std::vector<uint32_t> subjectRank = ranksOf(subjects, &SortItem::subject, &SortItem::subjectLen);
    std::vector<uint32_t> nameRank;
    if (column == kSortFileName) nameRank = ranksOf(names, &SortItem::name, &SortItem::nameLen);
    for (std::string& t : senderTexts) foldInPlace(t);
    refs.clear();
    for (const std::string& t : senderTexts)
        refs.push_back({t.data(), static_cast<uint32_t>(std::min<size_t>(t.size(), UINT32_MAX))});
    const std::vector<uint32_t> senderRank = rankTexts(refs, cancel);
    if (cancelled(cancel)) return;

    std::vector<Ordered> present;
    std::vector<int32_t> missing;
    present.reserve(items.size());
    size_t p = 0;
    for (const SortItem& s : items) {
        if (s.missing) {
            missing.push_back(s.fid);
            continue;
        }
        const uint32_t sender = senderRank[size_t(s.senderRank)], subject = subjectRank[p];
        int64_t primary = 0;
        switch (column) {
            case kSortCategory: primary = s.category; break;
            case kSortSubject: primary = subject; break;
            case kSortFileName: primary = nameRank[p]; break;
            case kSortTotalParts: primary = s.totalParts; break;
            case kSortSize: primary = s.size; break;
            case kSortDate: primary = dateKey(s.date); break;
            default: primary = sender; break;
        }
        present.push_back({primary, (uint64_t(subject) << 32) | sender, s.date, s.fid});
        ++p;
    }
    items = {};
    // The direction turns the column's order, never the tie-breaks: subject,
    // sender, newest first. Equal in the column, the subject and the sender
    // are equal too when they are the column, so one rule serves all.
    const auto byTies = [](const Ordered& a, const Ordered& b) {
        if (a.tie != b.tie) return a.tie < b.tie;
        return a.date > b.date;
    };
    const bool ranked = column == kSortSubject || column == kSortFileName || column == kSortSender ||
                        column == kSortCategory;
    if (ranked) {
        // The column's values are ranks 0..n: counted into their places
        // at once, only items of one value are left to sort.
        int64_t top = 0;
        for (const Ordered& o : present) top = std::max(top, o.primary);
        std::vector<size_t> start(static_cast<size_t>(top) + 2, 0);
        for (const Ordered& o : present) ++start[static_cast<size_t>(descending ? top - o.primary : o.primary) + 1];
        for (size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
        std::vector<Ordered> placed(present.size());
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (const Ordered& o : present) placed[next[static_cast<size_t>(descending ? top - o.primary : o.primary)]++] = o;
        present = std::move(placed);
        for (size_t v = 0; v + 1 < start.size(); ++v)
            if (start[v + 1] - start[v] > 1)
                std::sort(present.begin() + static_cast<ptrdiff_t>(start[v]),
                          present.begin() + static_cast<ptrdiff_t>(start[v + 1]), byTies);
    } else {
        std::sort(present.begin(), present.end(), [&](const Ordered& a, const Ordered& b) {
            if (a.primary != b.primary) return descending ? a.primary > b.primary : a.primary < b.primary;
            return byTies(a, b);
        });
    }
    // Missing files go last, first when descending.
    size_t k = 0;
    if (descending)
        for (int32_t fid : missing) fids[k++] = fid;
    for (const Ordered& o : present) fids[k++] = o.fid;
    if (!descending)
        for (int32_t fid : missing) fids[k++] = fid;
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
