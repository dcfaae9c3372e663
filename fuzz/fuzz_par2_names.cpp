// What the par2 program prints and what recovery volumes are called: the
// readers take any bytes, and the volumes chosen always cover the need.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "par2/Par2Repair.h"
#include "par2/Par2Volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto p = qor::parsePar2ProgressLine(text))
        if (p->percent < 0 || p->percent > 100 || p->phase.empty()) std::abort();
    if (const auto v = qor::parsePar2VolumeName(text))
        if (v->blocks == 0) std::abort();
    // The bytes as block counts of volumes, the first one as the need.
    if (size < 1) return 0;
    const uint64_t need = data[0];
    std::vector<uint64_t> blocks;
    for (size_t i = 1; i < size && blocks.size() < 40; ++i) blocks.push_back(data[i]);
    uint64_t total = 0;
    for (uint64_t b : blocks) total += b;
    const auto chosen = qor::chooseRecoveryVolumes(blocks, need);
    if (!chosen) {
        if (total >= need) std::abort();
        return 0;
    }
    uint64_t sum = 0;
    for (size_t i : *chosen) {
        if (i >= blocks.size()) std::abort();
        sum += blocks[i];
    }
    if (sum < need) std::abort();
    return 0;
}
