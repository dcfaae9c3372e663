/*
 * Computes a CRC-32 in the bit-reflected domain with polynomial kPoly. It uses a slicing-by-8
 * table path, and on x86 with PCLMUL a carry-less folding path for the bulk of long inputs. Both
 * raw kernels take and return the inverted register, and the public functions invert on entry and
 * exit, so a returned CRC can be passed back in to continue over more data. crc32Combine joins the
 * CRCs of two adjacent buffers by multiplying modulo the polynomial, using a table of powers
 * x^(2^n) built on first use.
 */
#include "articles/Crc32.h"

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
    // t[0][i] is byte i run through eight shift steps. Each t[s][i] carries t[s-1][i] one zero
    // byte further, so t[s] gives the effect of a byte that sits s bytes before the end of an
    // 8-byte group.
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

// The constexpr constructor lets the tables be built at compile time.
constexpr Tables kTables;

// Works on the inverted register, as both kernels do.
uint32_t tableRaw(uint32_t c, const unsigned char* p, size_t len) {
    const auto& t = kTables.t;
    // The register is XORed into the first four bytes. The lowest byte of lo is the oldest, so it
    // goes through t[7], and the last byte of hi through t[0]. Fewer than 8 remaining bytes are
    // taken one at a time.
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
// Multiplies the low and high 64-bit halves of acc by the two constants in k. It XORs both with
// next, which carries acc forward onto next.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i acc, __m128i next, __m128i k) {
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folding by four 128-bit lanes, then down to 32 bits with a Barrett
// reduction; the constants are powers of x modulo the polynomial in the
// bit-reflected domain. Needs len >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse2"))) uint32_t clmulRaw(uint32_t c, const unsigned char* p, size_t len) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    // The register enters by XOR into the first 32 bits of the first lane, just as the table path
    // XORs it into the first four bytes.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(c)));
    p += 64;
    len -= 64;
    // Each round carries every one of the four lanes forward by 64 bytes onto the next 64 bytes of
    // input.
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
    // The four lanes are merged into one, then any 16-byte blocks left over are folded in one by
    // one.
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

// Evaluated once at static initialisation. __builtin_cpu_init is called first because the supports
// query may run before the runtime has set up its CPU data.
const bool kHasClmul = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul"));
#else
const bool kHasClmul = false;
#endif

// Multiplication modulo the polynomial, bit-reflected (x^0 is the top bit).
uint32_t multModP(uint32_t a, uint32_t b) {
    // Shift-and-add over the bits of a, starting from the top bit (x^0). Each step multiplies b by
    // x, which is a right shift reduced by kPoly. The loop stops after the lowest set bit of a.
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
        // With x^0 as the top bit, 1u << 30 is x^1. Each further entry squares the one before,
        // giving x^2, x^4, x^8 and so on.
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
    // Only with PCLMUL and at least 64 bytes, so clmulRaw's rule holds. chunk is len rounded down
    // to a multiple of 16: for len 100, 96 bytes go through clmulRaw and 4 through the table.
    if (kHasClmul && len >= 64) {
        const size_t chunk = len & ~size_t(15);
        c = clmulRaw(c, p, chunk);
        p += chunk;
        len -= chunk;
    }
#endif
    return ~tableRaw(c, p, len);
}

bool crc32HasClmul() { return kHasClmul; }

// The table path is still used for short inputs, for the tail, and wherever PCLMUL is lacking.
uint32_t crc32Update(uint32_t crc, const void* data, size_t len) { return crc32Clmul(crc, data, len); }

uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB) {
    static const PowerTable powers;
    // crcA times x^(8 * lenB), then B's CRC on top.
    uint32_t p = 1u << 31;  // x^0
    // A byte is 8 = 2^3 bits, so bit j of lenB selects x^(2^(j+3)). For lenB 5 (binary 101), p
    // becomes x^8 times x^32 = x^40, which is 8 times 5 bits.
    int k = 3;              // 8 = 2^3
    for (uint64_t n = lenB; n; n >>= 1, ++k)
        if (n & 1) p = multModP(powers.x2n[k & 31], p);
    // crcA is carried past lenB zero bytes, then crcB is XORed on top, giving the CRC of A
    // followed by B.
    return multModP(p, crcA) ^ crcB;
}

}  // namespace qor
