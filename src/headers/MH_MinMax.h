#pragma once
// MINMAX.DAT: the lowest and highest article number a newsgroup database
// holds.
//
// Layout (article numbers are 64-bit): empty (both 0) or exactly 16 bytes,
// i64 lowest then i64 highest, little-endian.

#include <cstdint>

#include "headers/MH_Store.h"

namespace qor {

class TMH_MinMax : public TMH_Store {
public:
    int64_t lowest() const { return lowest_; }
    int64_t highest() const { return highest_; }
    void setLowest(int64_t v);
    void setHighest(int64_t v);

protected:
    void load(std::string_view data) override;
    void save(ByteSink& out) override;
    void clearMemory() override { lowest_ = highest_ = 0; }

private:
    int64_t lowest_ = 0;
    int64_t highest_ = 0;
};

}  // namespace qor
