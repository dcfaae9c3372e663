#pragma once
// FILES.DAT: one record per file of the database, in ascending FID order.
//
// Record layout, 51 bytes, little-endian, packed (article numbers and the
// size are 64-bit so that numbers above 2^31 are kept, not wrapped):
//   0  i32  FID
//   4  i32  total parts (1 when the subject announces none)
//   8  i64  lowest article number among the parts
//  16  i32  sender index (line of SENDERS.DAT)
//  20  i32  subject index (line of SUBJECTS.DAT)
//  24  i64  highest article number among the parts
//  32  f64  newest posting date (days since 1899-12-30), 0 when unknown
//  40  i64  estimated size in bytes (first part's bytes times total parts)
//  48  u8   state: 0 unprocessed, 1 gone from the server, 2 processed
//           without files, 3 processed with files
//  49  u8   completeness: 0 all parts once, 1 all and some twice, 2 missing
//  50  u8   hidden: 0 visible, 1 hidden by the user
//
// In memory the records sit in blocks of 4096 FIDs. A block with few
// records keeps them in a short sorted list, a fuller one in an array
// addressed by FID, so a lookup costs one step or a short binary search,
// memory stays within a small multiple of the records however scattered
// their FIDs are, blocks that empty out are freed, and a walk in FID order
// skips missing blocks.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "headers/MH_Store.h"

namespace qor {

class TMH_Files : public TMH_Store {
public:
    static constexpr size_t kRecordSize = 51;

    struct TItem {
        int32_t fid = 0;
        int32_t totalParts = 0;
        int64_t lowestArticle = 0;
        int32_t senderIndex = 0;
        int32_t subjectIndex = 0;
        int64_t highestArticle = 0;
        double date = 0;
        int64_t size = 0;
        uint8_t state = 0;
        uint8_t completeness = 0;
        uint8_t hidden = 0;
        uint8_t mark = 0;  // not stored: for walks that must see each FID once
    };

    int64_t count() const { return count_; }
    bool exists(int32_t fid) const { return find(fid) != nullptr; }
    const TItem* find(int32_t fid) const;
    bool get(int32_t fid, TItem& out) const;
    // Creates the record with state 0 and hidden 0; a record already under
    // that FID keeps its state and hidden bytes, all else is overwritten.
    void putNew(int32_t fid, int32_t senderIndex, int32_t subjectIndex, int32_t totalParts, int64_t article,
                double date, int64_t partBytes, uint8_t completeness);
    // Widens the article range, keeps the later date, replaces completeness.
    bool update(int32_t fid, int64_t article, uint8_t completeness, double date);
    bool setState(int32_t fid, uint8_t state);
    bool setHidden(int32_t fid, uint8_t hidden);
    // Removes the record and answers its subject index.
    bool remove(int32_t fid, int32_t& subjectIndex);

    // Walks in FID order. The cursor is the FID of the record answered, so
    // a walk stays valid while records behind it are deleted.
    bool first(TItem& out) const;
    bool next(int64_t cursor, TItem& out) const;
    bool last(TItem& out) const;
    bool previous(int64_t cursor, TItem& out) const;
    // The lowest FID above cursor (first: cursor 0), or nullptr.
    const TItem* nextItem(int64_t cursor) const;
    const TItem* previousItem(int64_t cursor) const;

    // One mark per record, for walks that must see each FID once.
    bool testAndMark(int32_t fid);
    void clearMarks();

protected:
    int64_t sizeLimit() const override { return int64_t(1) << 31; }
    void load(std::string_view data) override;
    void save(ByteSink& out) override;
    void clearMemory() override;

private:
    static constexpr int kBlockBits = 12;
    static constexpr int32_t kBlockSlots = 1 << kBlockBits;
    static constexpr size_t kSparseMax = kBlockSlots / 8;
    struct Block {
        int32_t used = 0;
        std::vector<TItem> sparse;  // ascending FID, while the block is thin
        std::unique_ptr<std::array<TItem, kBlockSlots>> dense;  // FID 0: empty slot
    };
    // Blocks sit in folders of 512, made as needed: a FID near 2^31 costs
    // one small folder, not a table of every block below it.
    static constexpr int kDirBits = 9;
    struct Dir {
        std::array<std::unique_ptr<Block>, size_t(1) << kDirBits> blocks;
        int32_t used = 0;
    };
    Block* blockAt(size_t b) const;
    // Index of the first block at or after b that may exist (a folder that
    // is missing is skipped whole); blockLimit() when there is none.
    size_t nextBlockFrom(size_t b) const;
    size_t blockLimit() const { return dirs_.size() << kDirBits; }
    Block* block(int32_t fid) const;
    bool setByte(int32_t fid, uint8_t TItem::*field, uint8_t value);
    // The record's place; a new one (FID 0) when create is set.
    TItem* slot(int32_t fid, bool create);

    std::vector<std::unique_ptr<Dir>> dirs_;
    int64_t count_ = 0;
};

}  // namespace qor
