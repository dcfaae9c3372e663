/*
 * Stores two article numbers, marking the store changed only when a value really changes.
 */
#include "headers/MH_MinMax.h"

namespace qor {

void TMH_MinMax::setLowest(int64_t v) {
    if (v == lowest_) return;
    lowest_ = v;
    setChanged();
}

void TMH_MinMax::setHighest(int64_t v) {
    if (v == highest_) return;
    highest_ = v;
    setChanged();
}

void TMH_MinMax::load(std::string_view data) {
    if (data.empty()) return;
    if (data.size() != 16) throw EMH_FileDamaged(path());
    TMH_Reader r(data, path());
    lowest_ = r.i64();
    highest_ = r.i64();
}

void TMH_MinMax::save(ByteSink& out) {
    std::string b;
    // Two zeros are written as an empty file, which load reads back as zeros.
    if (lowest_ != 0 || highest_ != 0) {
        putI64(b, lowest_);
        putI64(b, highest_);
    }
    out.write(b.data(), b.size());
}

}  // namespace qor
