#include "common/Crc32.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QOR_X86 1
#endif

namespace qor {

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

struct Tables {
    uint32_t t[8][256];
    constexpr Tables() : t{} {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    }
};

constexpr Tables kTables;

// Works on the inverted register, as both kernels do.
uint32_t tableRaw(uint32_t c, const unsigned char* p, size_t len) {
    const auto& t = kTables.t;
    while (len >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;  // little-endian hosts only, as the rest of the program
        c = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
            t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
        p += 8;
        len -= 8;
    }
    while (len--) c = t[0][(c ^ *p++) & 0xff] ^ (c >> 8);
    return c;
}

#ifdef QOR_X86
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i acc, __m128i next, __m128i k) {
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folding constants are powers of x modulo the polynomial in the
// bit-reflected domain: to move a 128-bit lane D bits on, its low half is
// multiplied by x^(D+32) and its high half by x^(D-32).
constexpr long long kFold512Lo = 0x0154442bd4LL, kFold512Hi = 0x01c6e41596LL;
constexpr long long kFold128Lo = 0x01751997d0LL, kFold128Hi = 0x00ccaa009eLL;

// Folds the four lanes x1..x4 (the oldest first) and the remaining 16-byte
// blocks into one lane, then down to 32 bits with a Barrett reduction.
// len must be a multiple of 16.
__attribute__((target("pclmul,sse2"))) uint32_t clmulFinish(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                             const unsigned char* p, size_t len) {
    const __m128i k3k4 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = fold(x1, x2, k3k4);
    x1 = fold(x1, x3, k3k4);
    x1 = fold(x1, x4, k3k4);
    while (len >= 16) {
        x1 = fold(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k3k4);
        p += 16;
        len -= 16;
    }
    // 128 -> 64 bits.
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    // 64 -> 32 bits.
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_clmulepi64_si128(x1, k5, 0x00);
    x1 = _mm_xor_si128(x1, t);
    // Barrett reduction.
    t = _mm_and_si128(x1, mask32);
    t = _mm_clmulepi64_si128(t, poly, 0x10);
    t = _mm_and_si128(t, mask32);
    t = _mm_clmulepi64_si128(t, poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

// Folding by four 128-bit lanes. Needs len >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse2"))) uint32_t clmulRaw(uint32_t c, const unsigned char* p, size_t len) {
    const __m128i k1k2 = _mm_set_epi64x(kFold512Hi, kFold512Lo);

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(c)));
    p += 64;
    len -= 64;
    while (len >= 64) {
        const __m128i a1 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
        const __m128i a2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        const __m128i a3 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
        const __m128i a4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, a1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, a2), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, a3), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, a4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        len -= 64;
    }
    return clmulFinish(x1, x2, x3, x4, p, len);
}

// One 512-bit register holds four 128-bit lanes; k broadcasts a lane's
// constants to all four.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold512(__m512i acc, __m512i next, __m512i k) {
    const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// Four 512-bit accumulators, 256 bytes a step, folded down to one register
// and handed to the 128-bit finish as its four lanes. Needs len >= 256 and
// a multiple of 16.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) uint32_t vpclmulRaw(uint32_t c, const unsigned char* p,
                                                                              size_t len) {
    constexpr long long kFold2048Lo = 0x011542778aLL, kFold2048Hi = 0x01322d1430LL;
    const __m512i k2048 = _mm512_set_epi64(kFold2048Hi, kFold2048Lo, kFold2048Hi, kFold2048Lo, kFold2048Hi,
                                           kFold2048Lo, kFold2048Hi, kFold2048Lo);
    const __m512i k512 =
        _mm512_set_epi64(kFold512Hi, kFold512Lo, kFold512Hi, kFold512Lo, kFold512Hi, kFold512Lo, kFold512Hi, kFold512Lo);
    __m512i z0 = _mm512_loadu_si512(p);
    __m512i z1 = _mm512_loadu_si512(p + 64);
    __m512i z2 = _mm512_loadu_si512(p + 128);
    __m512i z3 = _mm512_loadu_si512(p + 192);
    z0 = _mm512_xor_si512(z0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
    p += 256;
    len -= 256;
    while (len >= 256) {
        z0 = fold512(z0, _mm512_loadu_si512(p), k2048);
        z1 = fold512(z1, _mm512_loadu_si512(p + 64), k2048);
        z2 = fold512(z2, _mm512_loadu_si512(p + 128), k2048);
        z3 = fold512(z3, _mm512_loadu_si512(p + 192), k2048);
        p += 256;
        len -= 256;
    }
    z0 = fold512(z0, z1, k512);
    z0 = fold512(z0, z2, k512);
    z0 = fold512(z0, z3, k512);
    while (len >= 64) {
        z0 = fold512(z0, _mm512_loadu_si512(p), k512);
        p += 64;
        len -= 64;
    }
    // Through memory rather than lane extracts: gcc 12 warns about the
    // extracts' undefined merge source.
    alignas(64) unsigned char lanes[64];
    _mm512_store_si512(lanes, z0);
    const auto* l = reinterpret_cast<const __m128i*>(lanes);
    return clmulFinish(_mm_load_si128(l), _mm_load_si128(l + 1), _mm_load_si128(l + 2), _mm_load_si128(l + 3), p, len);
}

const bool kHasClmul = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul"));
const bool kHasVpclmul = (__builtin_cpu_init(), kHasClmul && __builtin_cpu_supports("avx512f") &&
                                                    __builtin_cpu_supports("vpclmulqdq"));
#else
const bool kHasClmul = false;
const bool kHasVpclmul = false;
#endif

// Multiplication modulo the polynomial, bit-reflected (x^0 is the top bit).
uint32_t multModP(uint32_t a, uint32_t b) {
    uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

struct PowerTable {
    uint32_t x2n[32];  // x^(2^n) modulo the polynomial
    PowerTable() {
        uint32_t p = 1u << 30;  // x^1
        x2n[0] = p;
        for (int n = 1; n < 32; ++n) x2n[n] = p = multModP(p, p);
    }
};

}  // namespace

uint32_t crc32Table(uint32_t crc, const void* data, size_t len) {
    return ~tableRaw(~crc, static_cast<const unsigned char*>(data), len);
}

uint32_t crc32Clmul(uint32_t crc, const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = ~crc;
#ifdef QOR_X86
    if (kHasClmul && len >= 64) {
        const size_t chunk = len & ~size_t(15);
        c = clmulRaw(c, p, chunk);
        p += chunk;
        len -= chunk;
    }
#endif
    return ~tableRaw(c, p, len);
}

uint32_t crc32Vpclmul(uint32_t crc, const void* data, size_t len) {
#ifdef QOR_X86
    if (kHasVpclmul && len >= 256) {
        const auto* p = static_cast<const unsigned char*>(data);
        const size_t chunk = len & ~size_t(15);
        return ~tableRaw(vpclmulRaw(~crc, p, chunk), p + chunk, len - chunk);
    }
#endif
    return crc32Clmul(crc, data, len);
}

bool crc32HasClmul() { return kHasClmul; }
bool crc32HasVpclmul() { return kHasVpclmul; }

uint32_t crc32Update(uint32_t crc, const void* data, size_t len) { return crc32Vpclmul(crc, data, len); }

uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB) {
    static const PowerTable powers;
    // crcA times x^(8 * lenB), then B's CRC on top.
    uint32_t p = 1u << 31;  // x^0
    int k = 3;              // 8 = 2^3
    for (uint64_t n = lenB; n; n >>= 1, ++k)
        if (n & 1) p = multModP(powers.x2n[k & 31], p);
    return multModP(p, crcA) ^ crcB;
}

}  // namespace qor
