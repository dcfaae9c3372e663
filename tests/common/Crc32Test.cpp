#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/Crc32.h"

using namespace qor;

namespace {

using Kernel = uint32_t (*)(uint32_t, const void*, size_t);

struct NamedKernel {
    const char* name;
    Kernel fn;
};

// Every kernel is callable on every CPU (it falls back to the next one), so
// the table runs everywhere; on a CPU with the instructions it tests them.
const NamedKernel kKernels[] = {
    {"table", crc32Table}, {"clmul", crc32Clmul}, {"vpclmul", crc32Vpclmul}, {"update", crc32Update}};

std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& c : v) c = static_cast<unsigned char>(rng());
    return v;
}

}  // namespace

TEST(Crc32Kernels, KnownValues) {
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    const std::vector<unsigned char> zeros(4096, 0), ones(1000, 0xff);
    const struct {
        const void* data;
        size_t len;
        uint32_t crc;
    } cases[] = {
        {"", 0, 0},
        {"123456789", 9, 0xCBF43926u},
        {fox.data(), fox.size(), 0x414FA339u},
        {zeros.data(), zeros.size(), 0xC71C0011u},
        {ones.data(), ones.size(), 0xE0533230u},
    };
    for (const auto& k : kKernels)
        for (const auto& c : cases) EXPECT_EQ(k.fn(0, c.data, c.len), c.crc) << k.name << " len " << c.len;
}

// Every length up to a bit over 2 KiB at odd addresses covers each way the
// folding kernels split a buffer: below their minimum, whole 16/64/256-byte
// blocks, and every remainder; a non-zero start value checks the seeding.
TEST(Crc32Kernels, AgreeWithTableOnEveryLengthAndAlignment) {
    const auto data = randomBytes((1u << 20) + 256, 7);
    for (size_t offset : {0, 1, 3, 8, 13, 63}) {
        const unsigned char* p = data.data() + offset;
        for (size_t len = 0; len <= 2100; ++len) {
            for (uint32_t start : {0u, 0x9E3779B9u}) {
                const uint32_t ref = crc32Table(start, p, len);
                for (const auto& k : kKernels) {
                    ASSERT_EQ(k.fn(start, p, len), ref) << k.name << " offset " << offset << " len " << len;
                }
            }
        }
        for (size_t len : {size_t(1) << 20, (size_t(1) << 20) + 15, (size_t(1) << 20) + 77}) {
            const uint32_t ref = crc32Table(0, p, len);
            for (const auto& k : kKernels) EXPECT_EQ(k.fn(0, p, len), ref) << k.name << " offset " << offset << " len " << len;
        }
    }
}

// A CRC carried across calls, cut anywhere (inside a folding block too),
// equals one pass over the whole buffer.
TEST(Crc32Kernels, ChainAcrossCalls) {
    const auto data = randomBytes(300000, 11);
    const uint32_t whole = crc32Table(0, data.data(), data.size());
    std::mt19937 rng(5);
    for (const auto& k : kKernels) {
        for (size_t maxPiece : {size_t(1), size_t(17), size_t(300), size_t(5000), size_t(100000)}) {
            uint32_t crc = 0;
            size_t off = 0;
            while (off < data.size()) {
                const size_t n = std::min(data.size() - off, size_t(rng() % maxPiece) + 1);
                crc = k.fn(crc, data.data() + off, n);
                off += n;
            }
            EXPECT_EQ(crc, whole) << k.name << " pieces up to " << maxPiece;
        }
    }
}

TEST(Crc32Kernels, CombineEqualsOnePass) {
    const auto data = randomBytes((1u << 20) + 4096, 13);
    const struct {
        size_t lenA, lenB;
    } cases[] = {{0, 0}, {0, 100}, {100, 0}, {1, 1}, {255, 257}, {4096, 1}, {3, (1u << 20) + 3}, {(1u << 20), 4096}};
    for (const auto& c : cases) {
        const uint32_t a = crc32(data.data(), c.lenA), b = crc32(data.data() + c.lenA, c.lenB);
        EXPECT_EQ(crc32Combine(a, b, c.lenB), crc32Table(0, data.data(), c.lenA + c.lenB)) << c.lenA << "+" << c.lenB;
    }
}
