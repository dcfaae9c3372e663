#pragma once
// Sets the RAR unpacker post-processing uses for one test, and puts the
// one before it back at the end. Header-only, like KeptParts.h.

#include <utility>

#include "download/PostProcess.h"

namespace qor::test {

class ScopedRarUnpacker {
public:
    explicit ScopedRarUnpacker(TRarUnpacker unpacker) : before_(rarUnpacker()) { setRarUnpacker(std::move(unpacker)); }
    ~ScopedRarUnpacker() { setRarUnpacker(before_); }
    ScopedRarUnpacker(const ScopedRarUnpacker&) = delete;
    ScopedRarUnpacker& operator=(const ScopedRarUnpacker&) = delete;

private:
    TRarUnpacker before_;
};

}  // namespace qor::test
