#include "headers/MH_FID.h"

#include <algorithm>

namespace qor {

void TMH_FID::setValue(int32_t v) {
    if (v == value_) return;
    value_ = v;
    setChanged();
    if (v == 0 || v > onDisk_ || onDisk_ - v >= reserve_) {
        // The mark must cover v; a clean flush brings the exact value back.
        // The reserve doubles with every mark, so a long import writes the
        // file a few times only.
        if (v > onDisk_ && onDisk_ > 0) reserve_ = std::min(reserve_ * 2, kMaxReserve);
        const int32_t mark = v <= 0 ? 0 : (v > INT32_MAX - (reserve_ - 1) ? INT32_MAX : v + (reserve_ - 1));
        const int32_t keep = value_;
        value_ = mark;
        try {
            flush();
        } catch (...) {
            value_ = keep;
            setChanged();
            throw;
        }
        value_ = keep;
        if (value_ != onDisk_) setChanged();
    }
}

void TMH_FID::load(std::string_view data) {
    reserve_ = kReserve;
    if (data.size() == 0) {
        value_ = onDisk_ = 0;
        return;
    }
    if (data.size() != 4) throw EMH_FileDamaged(path());
    TMH_Reader r(data, path());
    value_ = onDisk_ = r.i32();
}

void TMH_FID::save(ByteSink& out) {
    std::string b;
    if (value_ != 0) putI32(b, value_);
    out.write(b.data(), b.size());
    onDisk_ = value_;
}

void TMH_FID::clearMemory() {
    value_ = onDisk_ = 0;
    reserve_ = kReserve;
}

}  // namespace qor
