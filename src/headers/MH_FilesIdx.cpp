/*
 * Keeps FILESIDX.DAT as a vector of FIDs sorted by TMH_SortKey. Additions and removals can be
 * queued and are merged by settle, which every read and save runs first. Keys come from the
 * function given to setOrder; without one, settle does nothing and the queues wait. insert, remove
 * and replace change the vector directly.
 */
#include "headers/MH_FilesIdx.h"

#include <algorithm>

#include "common/StrTools.h"

namespace qor {

bool operator<(const TMH_SortKey& a, const TMH_SortKey& b) {
    if (a.totalParts != b.totalParts) return a.totalParts < b.totalParts;
    // totalParts is already equal here, so the article decides only when both files are
    // single-part.
    if (a.totalParts == 1 && a.article != b.article) return a.article < b.article;
    // The sender texts are skipped only when both keys share the same non-negative line; a
    // negative index always compares the text.
    if (a.senderIndex != b.senderIndex || a.senderIndex < 0) {
        const int c = icompare(a.sender, b.sender);
        if (c != 0) return c < 0;
    }
    const int c = icompare(a.subject, b.subject);
    if (c != 0) return c < 0;
    // The FID is the last tie-break, so keys of different FIDs never compare equal.
    return a.fid < b.fid;
}

int32_t TMH_FilesIdx::count() {
    settle();
    return static_cast<int32_t>(fids_.size());
}

int32_t TMH_FilesIdx::item(int32_t position) {
    settle();
    // Valid positions are 0 to count-1.
    if (position < 0 || static_cast<size_t>(position) >= fids_.size()) throw EMH_IndexOutOfRange(path());
    return fids_[static_cast<size_t>(position)];
}

void TMH_FilesIdx::insert(int32_t position, int32_t fid) {
    settle();
    // position may equal the size, which appends.
    if (position < 0 || static_cast<size_t>(position) > fids_.size()) throw EMH_IndexOutOfRange(path());
    fids_.insert(fids_.begin() + position, fid);
    setChanged();
}

void TMH_FilesIdx::remove(int32_t fid) {
    settle();
    // Scans from the end, so the last copy of a repeated FID is the one removed.
    for (size_t i = fids_.size(); i-- > 0;)
        if (fids_[i] == fid) {
            fids_.erase(fids_.begin() + static_cast<long>(i));
            setChanged();
            return;
        }
}

const std::vector<int32_t>& TMH_FilesIdx::values() {
    settle();
    return fids_;
}

// orderChecked_ is cleared, so the next settle with queued additions checks the new content's
// order again.
void TMH_FilesIdx::replace(std::vector<int32_t> fids) {
    fids_.swap(fids);
    added_.clear();
    removed_.clear();
    orderChecked_ = false;
    setChanged();
}

void TMH_FilesIdx::setOrder(KeyOf keyOf) {
    keyOf_ = std::move(keyOf);
    orderChecked_ = false;
}

void TMH_FilesIdx::addLater(int32_t fid) {
    added_.push_back(fid);
    setChanged();
}

void TMH_FilesIdx::removeLater(int32_t fid) {
    // Dropped from the array at the merge; a queued entry goes when its
    // record is gone, and one that came back under a new key stays queued.
    removed_.insert(fid);
    setChanged();
}

void TMH_FilesIdx::settle() {
    // Without a key source nothing is merged and the queues stay as they are.
    if (!keyOf_) return;
    // Keys are taken once per entry and sorted as values: no record
    // lookups inside the comparisons.
    auto keysOf = [&](const std::vector<int32_t>& fids) {
        std::vector<TMH_SortKey> keys;
        keys.reserve(fids.size());
        for (int32_t f : fids) keys.push_back(keyOf_(f));
        return keys;
    };
    // The merge below binary-searches fids_, so the stored order is checked first, but only when
    // there are additions to merge.
    if (!orderChecked_ && !added_.empty()) {
        std::vector<TMH_SortKey> keys = keysOf(fids_);
        if (!std::is_sorted(keys.begin(), keys.end())) {
            std::stable_sort(keys.begin(), keys.end());
            // The stable-sorted keys carry their FIDs, so writing those back reorders the array.
            for (size_t i = 0; i < keys.size(); ++i) fids_[i] = keys[i].fid;
            setChanged();
        }
        orderChecked_ = true;
    }
    if (!pending()) return;
    if (!removed_.empty()) {
        // Drops queued FIDs and also any entry whose record no longer exists, which asks for a key
        // for every entry.
        std::erase_if(fids_, [&](int32_t f) { return removed_.count(f) != 0 || !keyOf_(f).exists; });
        removed_.clear();
    }
    if (!added_.empty()) {
        std::vector<TMH_SortKey> keys = keysOf(added_);
        // New FIDs without a record are dropped. One FID yields one key, so its copies sort side
        // by side and unique keeps one.
        std::erase_if(keys, [](const TMH_SortKey& k) { return !k.exists; });
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [](const TMH_SortKey& a, const TMH_SortKey& b) { return a.fid == b.fid; }),
                   keys.end());
        std::vector<int32_t> merged;
        merged.reserve(fids_.size() + keys.size());
        auto from = fids_.begin();
        for (const TMH_SortKey& k : keys) {
            // Binary search instead of a linear merge: few new entries cost
            // a few comparisons each, not one per old entry.
            const auto at = std::upper_bound(from, fids_.end(), k,
                                             [&](const TMH_SortKey& key, int32_t f) { return key < keyOf_(f); });
            // Old entries before the new key's place are copied unchanged. Keys ascend, so each
            // search starts where the last stopped: old A C E and new B D merge to A B C D E.
            merged.insert(merged.end(), from, at);
            merged.push_back(k.fid);
            from = at;
        }
        merged.insert(merged.end(), from, fids_.end());
        fids_.swap(merged);
        added_.clear();
    }
}

// Any length that is not a multiple of 4 cannot be a list of i32 FIDs.
void TMH_FilesIdx::load(std::string_view data) {
    if (data.size() % 4 != 0) throw EMH_FileDamaged(path());
    TMH_Reader r(data, path());
    fids_.reserve(data.size() / 4);
    while (!r.atEnd()) fids_.push_back(r.i32());
}

void TMH_FilesIdx::save(ByteSink& out) {
    // Queued changes are merged before writing, so the file holds the settled order.
    settle();
    TMH_ChunkWriter w(out);
    for (int32_t f : fids_) {
        putI32(w.buf, f);
        w.maybeFlush();
    }
    w.finish();
}

void TMH_FilesIdx::clearMemory() {
    // Swapping with an empty vector releases the capacity too.
    std::vector<int32_t>().swap(fids_);
    added_.clear();
    removed_.clear();
    orderChecked_ = false;
}

}  // namespace qor
