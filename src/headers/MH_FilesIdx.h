#pragma once
// FILESIDX.DAT: every FID of FILES.DAT once, sorted by the search key
// (total parts; for single-part files the article number; sender; subject;
// texts without regard to letter case).
//
// Layout: i32 FIDs, no header. In memory a sorted array; a database that
// files many headers does not insert into it one by one (each insert would
// move half the array) but queues new and removed FIDs and settles them in
// one merge before the array is read or written, O(n + k log n).

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "headers/MH_Store.h"

namespace qor {

// The search key of one file as the index sorts it. Texts are views into
// the text stores, valid while the index settles.
struct TMH_SortKey {
    int32_t totalParts = 0;
    int64_t article = 0;      // compared only when totalParts is 1
    int32_t senderIndex = -1;  // the same line needs no text comparison
    std::string_view sender;
    std::string_view subject;
    int32_t fid = 0;          // tells equal keys apart
    bool exists = false;      // false: the FID has no record (any more)
};
// Ascending by total parts, article (single-part files), sender, subject
// (texts without regard to letter case), FID.
bool operator<(const TMH_SortKey& a, const TMH_SortKey& b);

class TMH_FilesIdx : public TMH_Store {
public:
    using KeyOf = std::function<TMH_SortKey(int32_t)>;

    // Positions 0 to count-1; anything else raises EMH_IndexOutOfRange.
    int32_t count();
    int32_t item(int32_t position);
    // Positions 0 to count; later entries move up.
    void insert(int32_t position, int32_t fid);
    // Removes the last entry holding fid; nothing when absent.
    void remove(int32_t fid);
    const std::vector<int32_t>& values();
    // Replaces the whole content (queued changes included).
    void replace(std::vector<int32_t> fids);

    // Where the keys come from when queued changes are settled.
    void setOrder(KeyOf keyOf);
    void addLater(int32_t fid);
    void removeLater(int32_t fid);
    // Merges what is queued. The stored order is checked once per open and
    // sorted anew when it is wrong.
    void settle();
    bool pending() const { return !added_.empty() || !removed_.empty(); }

protected:
    int64_t sizeLimit() const override { return int64_t(1) << 31; }
    void load(std::string_view data) override;
    void save(ByteSink& out) override;
    void clearMemory() override;

private:
    std::vector<int32_t> fids_;
    std::vector<int32_t> added_;
    std::unordered_set<int32_t> removed_;  // FIDs to drop from fids_
    KeyOf keyOf_;
    bool orderChecked_ = false;
};

}  // namespace qor
