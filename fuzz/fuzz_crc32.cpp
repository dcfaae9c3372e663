// Differential: every CRC-32 kernel must give the table's value on any bytes
// at any alignment from any start value, carried across a cut taken from
// the input, and crc32Combine must join the two halves to the same value.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "common/Crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    uint32_t start;
    std::memcpy(&start, data, 4);
    const size_t cutSeed = data[4] | (size_t(data[5]) << 8);
    data += 6;
    size -= 6;
    const size_t cut = size ? cutSeed % (size + 1) : 0;

    const uint32_t ref = qor::crc32Table(start, data, size);
    using Kernel = uint32_t (*)(uint32_t, const void*, size_t);
    for (Kernel k : {qor::crc32Clmul, qor::crc32Vpclmul, qor::crc32Update}) {
        if (k(start, data, size) != ref) __builtin_trap();
        if (k(k(start, data, cut), data + cut, size - cut) != ref) __builtin_trap();
    }
    const uint32_t a = qor::crc32Table(start, data, cut);
    const uint32_t b = qor::crc32(data + cut, size - cut);
    if (qor::crc32Combine(a, b, size - cut) != ref) __builtin_trap();
    return 0;
}
