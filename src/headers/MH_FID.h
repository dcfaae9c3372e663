#pragma once
// FID.DAT: the last file identifier handed out, so that no FID is handed
// out twice, not even after a crash.
//
// Layout: empty (no FID yet, value 0) or exactly 4 bytes, the i32 value.
// While FIDs are being handed out the file holds a mark ahead of the value
// (kReserve at first, doubling up to kMaxReserve), written once per
// reserve instead of once per new file; a clean flush writes the exact
// value again. After a crash the next FID follows the mark, so some
// numbers are skipped but none is reused.

#include <cstdint>

#include "headers/MH_Store.h"

namespace qor {

class TMH_FID : public TMH_Store {
public:
    static constexpr int32_t kReserve = 4096;
    static constexpr int32_t kMaxReserve = 1 << 20;

    int32_t value() const { return value_; }
    // Stores v; writes the file at once unless its mark already covers v.
    void setValue(int32_t v);
    // The FID after the last one: 1 follows 2147483647.
    int32_t nextValue() const { return value_ == INT32_MAX || value_ < 0 ? 1 : value_ + 1; }

protected:
    void load(std::string_view data) override;
    void save(ByteSink& out) override;
    void clearMemory() override;

private:
    int32_t value_ = 0;
    int32_t onDisk_ = 0;  // what the file holds
    int32_t reserve_ = kReserve;
};

}  // namespace qor
