// .par2 files from the wild. Random bytes rarely carry a right packet MD5,
// so when the first byte is odd the packets' MD5s are set right first and
// the contents' checks get the input instead of the MD5 check.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "par2/Par2Packets.h"

namespace {

uint64_t le64(const char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

void fixPacketMd5s(std::string& data) {
    for (size_t pos = 0; pos + 64 <= data.size();) {
        const uint64_t len = le64(data.data() + pos + 8);
        if (std::memcmp(data.data() + pos, "PAR2\0PKT", 8) != 0 || len < 64 || len > data.size() - pos) {
            ++pos;
            continue;
        }
        const qor::Md5Digest d = qor::TMd5::of(data.data() + pos + 32, static_cast<size_t>(len) - 32);
        std::memcpy(data.data() + pos + 16, d.data(), d.size());
        pos += static_cast<size_t>(len);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) fixPacketMd5s(input);
    qor::TPar2Set set;
    set.readMemory(input);
    for (const qor::TPar2File& f : set.recoveryFiles()) {
        if (f.name.empty() || f.name.find('\0') != std::string::npos) std::abort();
        if (f.hasSlices && f.slices.size() != qor::TPar2Set::sliceCount(f.length, set.sliceSize())) std::abort();
    }
    if (set.hasMain() && (set.sliceSize() == 0 || set.sliceSize() % 4 != 0)) std::abort();
    (void)set.recoveryBlocks();
    (void)set.creator();
    return 0;
}
