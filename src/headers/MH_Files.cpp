/*
 * Holds the file records in memory in a two-level table. A vector of folders each holds 512 block
 * pointers, and each block covers 4096 consecutive FIDs, either as a sorted vector or as a full
 * array indexed by the FID's low 12 bits. slot finds or creates a record's place; find, block and
 * blockAt only read; the walks jump over missing folders through nextBlockFrom. Per-block and
 * per-folder used counts let remove free emptied blocks and folders and trim the folder vector,
 * while count_ holds the total. Every change calls setChanged, and load and save move 51-byte
 * records in FID order.
 */
#include "headers/MH_Files.h"

#include <algorithm>

namespace qor {

// The high bits of b pick the folder and the low 9 bits the block inside it: b = 1000 gives folder
// 1 and slot 488. A missing folder, an out-of-range folder or an empty slot all give nullptr.
TMH_Files::Block* TMH_Files::blockAt(size_t b) const {
    const size_t d = b >> kDirBits;
    if (d >= dirs_.size() || !dirs_[d]) return nullptr;
    return dirs_[d]->blocks[b & ((size_t(1) << kDirBits) - 1)].get();
}

// Scans folders from b's own folder. The first present one answers b itself when b lies inside it,
// otherwise that folder's first block: with folder 1 missing and folder 2 present, b = 600 gives
// 1024. The block itself may still be absent, so callers test blockAt.
size_t TMH_Files::nextBlockFrom(size_t b) const {
    for (size_t d = b >> kDirBits; d < dirs_.size(); ++d) {
        if (dirs_[d]) return std::max(b, d << kDirBits);
    }
    return blockLimit();
}

// FIDs of 0 or below never have a record; FID >> 12 is the block index, so FID 5000 lies in block
// 1.
TMH_Files::Block* TMH_Files::block(int32_t fid) const {
    if (fid <= 0) return nullptr;
    return blockAt(static_cast<size_t>(fid) >> kBlockBits);
}

namespace {
// Takes the FID as int64_t so the walks can search for values one above INT32_MAX without
// wrapping.
auto byFid = [](const TMH_Files::TItem& it, int64_t fid) { return it.fid < fid; };
}

// Read-only lookup: it never creates a folder or block.
const TMH_Files::TItem* TMH_Files::find(int32_t fid) const {
    const Block* blk = block(fid);
    if (!blk) return nullptr;
    // A dense block keeps each FID in the one slot given by its low 12 bits; an empty slot holds
    // FID 0 and so never matches.
    if (blk->dense) {
        const TItem& it = (*blk->dense)[static_cast<size_t>(fid) & (kBlockSlots - 1)];
        return it.fid == fid ? &it : nullptr;
    }
    // The sparse list stays sorted by FID, so a binary search finds the record or the place where
    // it would go.
    auto it = std::lower_bound(blk->sparse.begin(), blk->sparse.end(), fid, byFid);
    return it != blk->sparse.end() && it->fid == fid ? &*it : nullptr;
}

// Unlike find, this grows the folder vector and makes the folder and the block on demand when
// create is set. A new place comes back with FID 0; the caller must set the FID and raise the
// block's used count and count_, because slot raises only the folder's count.
TMH_Files::TItem* TMH_Files::slot(int32_t fid, bool create) {
    if (fid <= 0) return nullptr;
    const size_t b = static_cast<size_t>(fid) >> kBlockBits;
    const size_t d = b >> kDirBits;
    if (d >= dirs_.size()) {
        if (!create) return nullptr;
        // Resizing fills the new folder entries with nullptr, so the check below creates only the
        // one folder needed.
        dirs_.resize(d + 1);
    }
    if (!dirs_[d]) {
        if (!create) return nullptr;
        dirs_[d] = std::make_unique<Dir>();
    }
    std::unique_ptr<Block>& place = dirs_[d]->blocks[b & ((size_t(1) << kDirBits) - 1)];
    if (!place) {
        if (!create) return nullptr;
        place = std::make_unique<Block>();
        // A folder's used count is its number of live blocks; remove frees the folder when the
        // count drops to 0.
        ++dirs_[d]->used;
    }
    Block& blk = *place;
    if (!blk.dense) {
        auto it = std::lower_bound(blk.sparse.begin(), blk.sparse.end(), fid, byFid);
        if (it != blk.sparse.end() && it->fid == fid) return &*it;
        if (!create) return nullptr;
        // Up to kSparseMax (512) records the block stays a list; inserting at the lower_bound
        // position keeps it sorted, and the new record has FID 0.
        if (blk.sparse.size() < kSparseMax) return &*blk.sparse.insert(it, TItem{});
        // Full enough for the array.
        blk.dense = std::make_unique<std::array<TItem, kBlockSlots>>();
        // The 513th new record turns the block into an array: each listed record moves to the slot
        // of its own low 12 bits, and the new record lands in its own empty slot below.
        for (const TItem& r : blk.sparse) (*blk.dense)[static_cast<size_t>(r.fid) & (kBlockSlots - 1)] = r;
        // Swapping with an empty vector releases the list's capacity, which clear() would keep.
        std::vector<TItem>().swap(blk.sparse);
    }
    // Only this FID maps to this slot within its block, so the slot holds either this FID or 0
    // (empty).
    TItem& it = (*blk.dense)[static_cast<size_t>(fid) & (kBlockSlots - 1)];
    return it.fid == fid || create ? &it : nullptr;
}

bool TMH_Files::get(int32_t fid, TItem& out) const {
    const TItem* it = find(fid);
    if (!it) return false;
    out = *it;
    return true;
}

void TMH_Files::putNew(int32_t fid, int32_t senderIndex, int32_t subjectIndex, int32_t totalParts, int64_t article,
                       double date, int64_t partBytes, uint8_t completeness) {
    // Creates the place as needed, so after this call the block for this FID exists.
    TItem* it = slot(fid, true);
    // Only a FID of 0 or below gets no place.
    if (!it) return;
    // A fresh place has FID 0; an existing record is kept so that its state and hidden bytes
    // survive.
    if (it->fid != fid) {
        *it = TItem{};
        it->fid = fid;
        // block(fid) is non-null here because slot just made or found it.
        ++block(fid)->used;
        ++count_;
    }
    it->totalParts = totalParts;
    // A new posting starts the article range at this one article; update widens it later.
    it->lowestArticle = it->highestArticle = article;
    it->senderIndex = senderIndex;
    it->subjectIndex = subjectIndex;
    it->date = date;
    // A size no listing could be right about (negative, or a product past
    // 64 bits) is unknown rather than a wrapped number.
    int64_t size = 0;
    // The estimate is part bytes times parts, for example 500000 × 40 = 20000000. A non-positive
    // input or a product past int64_t gives 0.
    if (partBytes <= 0 || totalParts <= 0 || __builtin_mul_overflow(partBytes, int64_t(totalParts), &size)) size = 0;
    it->size = size;
    it->completeness = completeness;
    setChanged();
}

bool TMH_Files::update(int32_t fid, int64_t article, uint8_t completeness, double date) {
    // The const_cast only removes the const that find adds; the record belongs to this non-const
    // object.
    TItem* it = const_cast<TItem*>(find(fid));
    if (!it) return false;
    // The range only widens, and the date only moves forward, so updates may arrive in any order.
    if (article < it->lowestArticle) it->lowestArticle = article;
    if (article > it->highestArticle) it->highestArticle = article;
    if (date > it->date) it->date = date;
    it->completeness = completeness;
    setChanged();
    return true;
}

// The member pointer picks which byte to set; the store is marked changed only when the value
// really differs.
bool TMH_Files::setByte(int32_t fid, uint8_t TItem::*field, uint8_t value) {
    TItem* it = const_cast<TItem*>(find(fid));
    if (!it) return false;
    if (it->*field != value) {
        it->*field = value;
        setChanged();
    }
    return true;
}

bool TMH_Files::setState(int32_t fid, uint8_t state) { return setByte(fid, &TItem::state, state); }

bool TMH_Files::setHidden(int32_t fid, uint8_t hidden) { return setByte(fid, &TItem::hidden, hidden); }

// Answers false for a missing FID and leaves subjectIndex untouched.
bool TMH_Files::remove(int32_t fid, int32_t& subjectIndex) {
    // The block is fetched before find; whenever find succeeds, the block is non-null.
    Block* blk = block(fid);
    const TItem* it = find(fid);
    if (!it) return false;
    subjectIndex = it->subjectIndex;
    // In the array the slot is reset to an empty TItem (FID 0); in the list the record's index
    // comes from its distance to the vector's start.
    if (blk->dense)
        (*blk->dense)[static_cast<size_t>(fid) & (kBlockSlots - 1)] = TItem{};
    else
        blk->sparse.erase(blk->sparse.begin() + (it - blk->sparse.data()));
    // An emptied block is freed, then its folder if that empties too, and trailing null folders
    // are popped so blockLimit and the walks shrink with the data.
    if (--blk->used == 0) {
        const size_t b = static_cast<size_t>(fid) >> kBlockBits;
        Dir& dir = *dirs_[b >> kDirBits];
        dir.blocks[b & ((size_t(1) << kDirBits) - 1)].reset();
        if (--dir.used == 0) dirs_[b >> kDirBits].reset();
        while (!dirs_.empty() && !dirs_.back()) dirs_.pop_back();
    }
    --count_;
    setChanged();
    return true;
}

// cursor runs 0 to INT32_MAX-1, and f = cursor + 1 is the first FID that qualifies. Each pass
// takes the next block that may exist.
const TMH_Files::TItem* TMH_Files::nextItem(int64_t cursor) const {
    if (cursor < 0 || cursor >= INT32_MAX) return nullptr;
    uint64_t f = static_cast<uint64_t>(cursor) + 1;
    for (size_t b = nextBlockFrom(f >> kBlockBits); b < blockLimit();) {
        // After a jump to a later block, f moves to that block's first FID, so its scan starts at
        // slot 0: cursor 4095 with blocks 1 and 2 missing starts block 3 at 12288.
        if (uint64_t(b) << kBlockBits > f) f = uint64_t(b) << kBlockBits;
        const Block* blk = blockAt(b);
        // b advances before the block is examined, so the continue for a missing block cannot loop
        // forever.
        b = nextBlockFrom(b + 1);
        if (!blk) continue;
        if (blk->dense) {
            // s starts at f's slot: mid-block only for the cursor's own block, 0 for any later
            // one.
            for (size_t s = f & (kBlockSlots - 1); s < kBlockSlots; ++s)
                if ((*blk->dense)[s].fid != 0) return &(*blk->dense)[s];
        } else {
            // The first listed FID at or above f; when there is none the walk moves to the next
            // block.
            auto it = std::lower_bound(blk->sparse.begin(), blk->sparse.end(), static_cast<int64_t>(f), byFid);
            if (it != blk->sparse.end()) return &*it;
        }
    }
    return nullptr;
}

// cursor runs 2 to INT32_MAX+1, and f = cursor - 1 is the highest FID that qualifies.
const TMH_Files::TItem* TMH_Files::previousItem(int64_t cursor) const {
    if (cursor <= 1 || cursor > int64_t(INT32_MAX) + 1) return nullptr;
    int64_t f = cursor - 1;
    size_t b = static_cast<size_t>(f) >> kBlockBits;
    // A start beyond the table begins at the last slot of the last block: with one folder, b = 511
    // and f = 511 × 4096 + 4095.
    if (b >= blockLimit()) {
        if (dirs_.empty()) return nullptr;
        b = blockLimit() - 1;
        f = (int64_t(b) << kBlockBits) + kBlockSlots - 1;
    }
    for (;;) {
        // b stays below blockLimit here, so indexing the folder vector stays in range.
        if (!dirs_[b >> kDirBits]) {
            // A missing folder: on to the last block of the one before.
            b = (b >> kDirBits) << kDirBits;
            if (b == 0) return nullptr;
            --b;
            f = (int64_t(b) << kBlockBits) + kBlockSlots - 1;
            continue;
        }
        if (const Block* blk = blockAt(b)) {
            if (blk->dense) {
                for (int64_t s = f & (kBlockSlots - 1); s >= 0; --s)
                    if ((*blk->dense)[static_cast<size_t>(s)].fid != 0) return &(*blk->dense)[static_cast<size_t>(s)];
            } else {
                // The lower_bound of f + 1 is the first FID above f, so the entry before it is the
                // highest FID at or below f.
                auto it = std::lower_bound(blk->sparse.begin(), blk->sparse.end(), f + 1, byFid);
                if (it != blk->sparse.begin()) return &*(it - 1);
            }
        }
        // The walk moves to the previous block, starting from its last slot.
        if (b == 0) return nullptr;
        --b;
        f = (int64_t(b) << kBlockBits) + kBlockSlots - 1;
    }
}

// Cursor 0 makes nextItem look from FID 1.
bool TMH_Files::first(TItem& out) const { return next(0, out); }

bool TMH_Files::next(int64_t cursor, TItem& out) const {
    const TItem* it = nextItem(cursor);
    if (!it) return false;
    out = *it;
    return true;
}

// Cursor INT32_MAX+1 makes f = INT32_MAX, the highest FID possible.
bool TMH_Files::last(TItem& out) const { return previous(int64_t(INT32_MAX) + 1, out); }

bool TMH_Files::previous(int64_t cursor, TItem& out) const {
    const TItem* it = previousItem(cursor);
    if (!it) return false;
    out = *it;
    return true;
}

// Answers true only on the first call for an existing record; a missing record or one already
// marked gives false.
bool TMH_Files::testAndMark(int32_t fid) {
    TItem* it = const_cast<TItem*>(find(fid));
    if (!it || it->mark) return false;
    it->mark = 1;
    return true;
}

// Marks are not written by save, so clearing them does not call setChanged.
void TMH_Files::clearMarks() {
    for (size_t i = nextBlockFrom(0); i < blockLimit(); i = nextBlockFrom(i + 1)) {
        Block* b = blockAt(i);
        if (!b) continue;
        if (b->dense)
            for (TItem& it : *b->dense) it.mark = 0;
        else
            for (TItem& it : b->sparse) it.mark = 0;
    }
}

// A length that is not a whole number of 51-byte records is rejected before anything is read.
void TMH_Files::load(std::string_view data) {
    if (data.size() % kRecordSize != 0) throw EMH_FileDamaged(path());
    TMH_Reader r(data, path());
    while (!r.atEnd()) {
        TItem it;
        it.fid = r.i32();
        it.totalParts = r.i32();
        it.lowestArticle = r.i64();
        it.senderIndex = r.i32();
        it.subjectIndex = r.i32();
        it.highestArticle = r.i64();
        it.date = r.f64();
        it.size = r.i64();
        it.state = r.u8();
        it.completeness = r.u8();
        it.hidden = r.u8();
        // No writer of ours stores a FID outside 1..2^31-1 or one twice.
        TItem* s = slot(it.fid, true);
        // slot rejects FIDs of 0 or below, and a non-zero FID in the place means the FID came
        // twice; both count as damage.
        if (!s || s->fid != 0) throw EMH_FileDamaged(path());
        *s = it;
        // The counts are raised by hand because slot leaves them to the caller.
        ++block(it.fid)->used;
        ++count_;
    }
}

// Walks by FID, passing each record's FID as the next cursor. The fields go out in the order load
// reads them: 4+4+8+4+4+8+8+8+3 = 51 bytes. mark is left out.
void TMH_Files::save(ByteSink& out) {
    TMH_ChunkWriter w(out);
    for (const TItem* it = nextItem(0); it; it = nextItem(it->fid)) {
        putI32(w.buf, it->fid);
        putI32(w.buf, it->totalParts);
        putI64(w.buf, it->lowestArticle);
        putI32(w.buf, it->senderIndex);
        putI32(w.buf, it->subjectIndex);
        putI64(w.buf, it->highestArticle);
        putF64(w.buf, it->date);
        putI64(w.buf, it->size);
        w.buf += static_cast<char>(it->state);
        w.buf += static_cast<char>(it->completeness);
        w.buf += static_cast<char>(it->hidden);
        // Lets the writer pass its buffer on once it has grown, so memory stays bounded on large
        // tables.
        w.maybeFlush();
    }
    w.finish();
}

// Dropping the folders frees every block with them; nothing is marked changed.
void TMH_Files::clearMemory() {
    dirs_.clear();
    count_ = 0;
}

}  // namespace qor
