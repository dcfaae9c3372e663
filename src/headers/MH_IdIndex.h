#pragma once
// A compact hash index of non-negative 32-bit ids whose keys live elsewhere
// (a text line, a file record): the caller hashes a key and says whether an
// id matches it. Open addressing with linear probing, 8 bytes a slot, the
// table doubling at two thirds full, so lookups and inserts stay O(1) on
// millions of entries.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qor {

class TMH_IdIndex {
public:
    size_t size() const { return used_; }
    void clear() {
        slots_.clear();
        used_ = 0;
    }
    void reserve(size_t n) {
        size_t cap = 16;
        while (cap * 2 < n * 3) cap *= 2;
        if (cap > slots_.size()) rehash(cap);
    }

    // The first id whose key equals the wanted one, or -1.
    template <class Match>
    int32_t find(uint64_t hash, Match&& match) const {
        if (slots_.empty()) return -1;
        const uint32_t h = fold(hash);
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.id < 0) return -1;
            if (s.hash == h && match(s.id)) return s.id;
        }
    }

    void insert(uint64_t hash, int32_t id) {
        if ((used_ + 1) * 3 > slots_.size() * 2) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        place(Slot{fold(hash), id});
        ++used_;
    }

    // Removes the entry of this id under this hash; false when absent.
    bool erase(uint64_t hash, int32_t id) {
        if (slots_.empty()) return false;
        const uint32_t h = fold(hash);
        const size_t mask = slots_.size() - 1;
        size_t i = h & mask;
        for (;; i = (i + 1) & mask) {
            if (slots_[i].id < 0) return false;
            if (slots_[i].id == id && slots_[i].hash == h) break;
        }
        // Backward shift: later entries of the probe run move up, so no
        // tombstones are needed.
        for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
            if (slots_[j].id < 0) break;
            const size_t home = slots_[j].hash & mask;
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].id = -1;
        --used_;
        return true;
    }

private:
    struct Slot {
        uint32_t hash = 0;
        int32_t id = -1;
    };
    static uint32_t fold(uint64_t h) { return static_cast<uint32_t>(h ^ (h >> 32)); }
    void place(Slot s) {
        const size_t mask = slots_.size() - 1;
        size_t i = s.hash & mask;
        while (slots_[i].id >= 0) i = (i + 1) & mask;
        slots_[i] = s;
    }
    void rehash(size_t cap) {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(cap, Slot{});
        for (const Slot& s : old)
            if (s.id >= 0) place(s);
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// Lower-cases the ASCII letters of eight bytes at once (other bytes stay).
inline uint64_t foldAscii8(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    const uint64_t low7 = w & (0x7f * ones);
    const uint64_t atLeastA = low7 + (0x80 - 'A') * ones;
    const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ones;
    const uint64_t upper = atLeastA & ~aboveZ & ~w & (0x80 * ones);
    return w | (upper >> 2);
}

// A hash of text that ignores ASCII letter case, eight bytes a step.
inline uint64_t foldedHash(std::string_view s) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ foldAscii8(w)) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    if (i < s.size()) std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ foldAscii8(w)) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

// Mixes a few values into one 64-bit hash.
inline uint64_t mixHash(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 29);
}

}  // namespace qor
