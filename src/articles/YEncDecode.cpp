/*
 * Decodes yEnc text into bytes with one scalar kernel and, on x86-64, four vector kernels that
 * must agree in output bytes and end state. Each vector kernel builds per-block masks of '=', CR,
 * LF and (when unstuffing) '.', asks planBlock whether masks can express the block, and decodes
 * and compacts it if so, otherwise handing just that block to decodeScalar. The tail shorter than
 * a block goes to the next narrower kernel (AVX-512 to AVX2 to SSSE3 to scalar, SSE2 to scalar),
 * with the state carried in a local copy and written back once at the end. CPU features are probed
 * once during static initialization, which also fixes kBest.
 */
#include "articles/YEncDecode.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// Gates all intrinsic code; without it only decodeScalar is built and every kernel request
// resolves to it.
#define QOR_X86 1
#endif

namespace qor {

namespace {

using State = YEncDecodeState;

// Reference kernel, one byte at a time. Plain bytes decode as c - 42 and the byte after '=' as c -
// 106 (the 42 plus the escape's 64), both wrapping modulo 256, so '*' gives 0 and "=J" gives 224.
// Returns the bytes written, at most n.
size_t decodeScalar(const uint8_t* s, size_t n, uint8_t* d, State& st, bool unstuff) {
    uint8_t* o = d;
    bool esc = st.escape, ls = st.lineStart;  // locals: stores through o may alias st
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = s[i];
        if (c == '\n') {
            ls = true;
            continue;
        }
        // A CR leaves ls as it was, so in "\n\r." the dot still counts as leading; planBlock
        // refuses such blocks for exactly this reason.
        if (c == '\r') continue;
        if (ls) {
            ls = false;
            // The leading-dot test comes before the escape test: with an '=' pending across a line
            // end, a leading '.' is still dropped and the escape waits for the next byte.
            if (unstuff && c == '.') continue;
        }
        if (esc) {
            *o++ = static_cast<uint8_t>(c - 106);
            esc = false;
        } else if (c == '=') {
            esc = true;
        } else {
            *o++ = static_cast<uint8_t>(c - 42);
        }
    }
    st.escape = esc;
    st.lineStart = ls;
    return static_cast<size_t>(o - d);
}

#ifdef QOR_X86

// Index of the highest set bit, or -1 for zero; the guard is needed because __builtin_clzll is
// undefined on 0.
inline int highBit(uint64_t m) { return m ? 63 - __builtin_clzll(m) : -1; }

// Decides whether a block of W bytes can take the vector path and, when it
// can, gives the escaped and the kept positions and moves the state on.
// Anything unusual (an escaped '=', an escape in front of a line end, a
// CR right at a line start while unstuffing) goes to the scalar kernel.
template <int W, class Mask>
inline bool planBlock(Mask eq, Mask cr, Mask lf, Mask dot, State& st, bool unstuff, Mask& esc, Mask& keep) {
    // Mask of the low W bits; the W == 64 case avoids an undefined shift by 64.
    constexpr uint64_t full64 = W == 64 ? ~0ULL : (1ULL << W) - 1;
    constexpr Mask full = static_cast<Mask>(full64);
    const Mask escIn = st.escape ? 1u : 0u;
    const Mask lsIn = st.lineStart ? 1u : 0u;
    // Bit i marks the byte after an '=' at i-1, and bit 0 takes an escape carried in from the
    // previous block. Example: eq = 0b0100 with no carry gives esc = 0b1000.
    esc = static_cast<Mask>(((eq << 1) | escIn) & full);
    // Refuses a block where an escaped byte is itself '=' (as in "==") or a CR/LF: the masks would
    // start a second escape or end the line, where decodeScalar decodes that byte as data.
    if ((eq & esc) || (esc & (cr | lf))) return false;
    Mask dropDot = 0;
    if (unstuff) {
        // A carried escape plus a carried line start makes byte 0 both a droppable dot and an
        // escaped byte; decodeScalar's ordering settles that, so the block is refused.
        if (escIn && lsIn) return false;
        const Mask ls = static_cast<Mask>(((lf << 1) | lsIn) & full);
        // Line starts are the positions after an LF; a CR there would pass the line start on to
        // the following byte in decodeScalar, which one shift cannot express.
        if (ls & cr) return false;
        dropDot = dot & ls;
    }
    keep = static_cast<Mask>(~(eq | cr | lf | dropDot) & full);
    // Only an '=' in the top byte carries an escape into the next block; any lower one was
    // consumed inside this block.
    st.escape = (eq >> (W - 1)) & 1;
    // lineStart after the block is true only if some LF follows the last byte that is neither CR
    // nor LF. Example with W = 16: that byte at 9 and an LF at 12 give true. A block made only of
    // CR and LF sets it if any LF is present and otherwise keeps the incoming value.
    const Mask other = static_cast<Mask>(~(cr | lf) & full);
    if (__builtin_expect(other != 0, 1)) {
        const int hb = highBit(other);
        st.lineStart = hb < W - 1 && (static_cast<uint64_t>(lf) >> (hb + 1)) != 0;
    } else if (lf) {
        st.lineStart = true;
    }
    return true;
}

// For each 8-bit keep mask, lo packs the indices of its set bits into consecutive bytes (m =
// 0b00000101 gives bytes 0 and 2, so 0x0200) and count holds how many there are; hi adds 8 to
// every byte to address the upper half of a 16-byte register. Unused bytes select lane 0 or 8, and
// that junk is overwritten by the next store.
struct ShuffleTables {
    uint64_t lo[256];  // indices of the set bits of m, for bytes 0..7
    uint64_t hi[256];  // the same for bytes 8..15
    uint8_t count[256];
    ShuffleTables() {
        for (int m = 0; m < 256; ++m) {
            uint64_t v = 0;
            int k = 0;
            for (int b = 0; b < 8; ++b)
                if (m & (1 << b)) v |= uint64_t(b) << (8 * k++);
            lo[m] = v;
            hi[m] = v + 0x0808080808080808ULL;
            count[m] = static_cast<uint8_t>(k);
        }
    }
};
// Built during static initialization before kBest, since definitions in one file initialize in
// order.
const ShuffleTables kShuffle;

// Stores the kept bytes of 16 without pshufb.
inline uint8_t* compact16Plain(__m128i v, uint32_t keep, uint8_t* o) {
    alignas(16) uint8_t b[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(b), v);
    // Visits the kept lanes from lowest up, clearing each found bit with m &= m - 1.
    for (uint32_t m = keep; m; m &= m - 1) *o++ = b[__builtin_ctz(m)];
    return o;
}

template <bool Ssse3>
inline size_t decode16(const uint8_t* s, size_t n, uint8_t* d, State& st, bool unstuff);

// Shared body of the SSE2 and SSSE3 kernels; they differ only in COMPACT, the step that packs the
// kept lanes of val to o under keep.
#define QOR_DECODE16_BODY(COMPACT)                                                                 \
    State st = stOut;                                                                              \
    uint8_t* o = d;                                                                                \
    size_t i = 0;                                                                                  \
    const __m128i vEq = _mm_set1_epi8('='), vCr = _mm_set1_epi8('\r'), vLf = _mm_set1_epi8('\n'); \
    const __m128i vDot = _mm_set1_epi8('.'), v42 = _mm_set1_epi8(42), v64 = _mm_set1_epi8(64);     \
    for (; i + 16 <= n; i += 16) {                                                                 \
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));               \
        const __m128i isEq = _mm_cmpeq_epi8(v, vEq);                                               \
        const __m128i isCr = _mm_cmpeq_epi8(v, vCr);                                               \
        const __m128i isLf = _mm_cmpeq_epi8(v, vLf);                                               \
        const __m128i isDot = unstuff ? _mm_cmpeq_epi8(v, vDot) : _mm_setzero_si128();             \
        const uint32_t anyMask = static_cast<uint32_t>(                                            \
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isEq, isCr), _mm_or_si128(isLf, isDot)))); \
        __m128i val = _mm_sub_epi8(v, v42);                                                        \
        if (anyMask == 0 && !st.escape) {                                                          \
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), val);                                  \
            o += 16;                                                                               \
            st.lineStart = false;                                                                  \
            continue;                                                                              \
        }                                                                                          \
        const uint32_t eq = static_cast<uint32_t>(_mm_movemask_epi8(isEq));                       \
        const uint32_t cr = static_cast<uint32_t>(_mm_movemask_epi8(isCr));                       \
        const uint32_t lf = static_cast<uint32_t>(_mm_movemask_epi8(isLf));                       \
        const uint32_t dot = static_cast<uint32_t>(_mm_movemask_epi8(isDot));                     \
        const bool escIn = st.escape;                                                              \
        uint32_t esc, keep;                                                                        \
        if (!planBlock<16>(eq, cr, lf, dot, st, unstuff, esc, keep)) {                             \
            o += decodeScalar(s + i, 16, o, st, unstuff);                                          \
            continue;                                                                              \
        }                                                                                          \
        if (esc) {                                                                                 \
            __m128i escVec = _mm_slli_si128(isEq, 1);                                              \
            if (escIn) escVec = _mm_or_si128(escVec, _mm_cvtsi32_si128(0xff));                     \
            val = _mm_sub_epi8(val, _mm_and_si128(escVec, v64));                                   \
        }                                                                                          \
        if (keep == 0xffff) {                                                                      \
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), val);                                  \
            o += 16;                                                                               \
            continue;                                                                              \
        }                                                                                          \
        COMPACT                                                                                    \
    }                                                                                              \
    const size_t done = static_cast<size_t>(o - d) + decodeScalar(s + i, n - i, o, st, unstuff);     \
    stOut = st;                                                                                    \
    return done;

// Compacts with compact16Plain's scalar loop, since SSE2 has no byte shuffle.
size_t decodeSse2(const uint8_t* s, size_t n, uint8_t* d, State& stOut, bool unstuff) {
    QOR_DECODE16_BODY(o = compact16Plain(val, keep, o);)
}

// Two 8-byte stores, the second placed just after the low half's kept bytes; each store can write
// up to 8 bytes past the kept ones, which the slack in yencDecodeBound covers.
__attribute__((target("ssse3"))) inline uint8_t* compact16Shuffle(__m128i v, uint32_t keep, uint8_t* o) {
    const uint32_t m0 = keep & 0xff, m1 = keep >> 8;
    const __m128i ctrl = _mm_set_epi64x(static_cast<long long>(kShuffle.hi[m1]), static_cast<long long>(kShuffle.lo[m0]));
    const __m128i r = _mm_shuffle_epi8(v, ctrl);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), r);
    o += kShuffle.count[m0];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(r, r));
    return o + kShuffle.count[m1];
}

// Same body as decodeSse2, but compacts with pshufb through kShuffle.
__attribute__((target("ssse3"))) size_t decodeSsse3(const uint8_t* s, size_t n, uint8_t* d, State& stOut,
                                                    bool unstuff) {
    QOR_DECODE16_BODY(o = compact16Shuffle(val, keep, o);)
}

// Branch-free in the common case: every block goes through the same
// escape and compaction steps, so the mix of plain and escaped blocks in
// random data costs no mispredictions; only the unusual blocks that
// planBlock refuses go to the scalar kernel.
__attribute__((target("avx2"))) size_t decodeAvx2(const uint8_t* s, size_t n, uint8_t* d, State& stOut,
                                                  bool unstuff) {
    State st = stOut;
    uint8_t* o = d;
    size_t i = 0;
    const __m256i vEq = _mm256_set1_epi8('='), vCr = _mm256_set1_epi8('\r'), vLf = _mm256_set1_epi8('\n');
    const __m256i vDot = _mm256_set1_epi8('.'), v42 = _mm256_set1_epi8(42), v64 = _mm256_set1_epi8(64);
    // Only byte 0 is set; it marks the first byte as escaped when an escape carries in.
    const __m256i first = _mm256_setr_epi64x(0xff, 0, 0, 0);
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i isEq = _mm256_cmpeq_epi8(v, vEq);
        const uint32_t eq = static_cast<uint32_t>(_mm256_movemask_epi8(isEq));
        const uint32_t cr = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vCr)));
        const uint32_t lf = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vLf)));
        const uint32_t dot = unstuff ? static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vDot))) : 0u;
        const bool escIn = st.escape;
        uint32_t esc, keep;
        if (__builtin_expect(!planBlock<32>(eq, cr, lf, dot, st, unstuff, esc, keep), 0)) {
            o += decodeScalar(s + i, 32, o, st, unstuff);
            continue;
        }
        // The byte after each '=' (no '=' here is itself escaped).
        __m256i escVec = _mm256_alignr_epi8(isEq, _mm256_permute2x128_si256(isEq, isEq, 0x08), 15);
        // An escape carried in from the previous block applies to byte 0 of this one.
        escVec = _mm256_or_si256(escVec, _mm256_and_si256(first, _mm256_set1_epi8(escIn ? -1 : 0)));
        // Every byte minus 42 and the escaped ones minus 64 more; '=', CR, LF and dropped dots are
        // computed as well but left out by keep.
        const __m256i val = _mm256_sub_epi8(_mm256_sub_epi8(v, v42), _mm256_and_si256(escVec, v64));
        const __m128i halves[2] = {_mm256_castsi256_si128(val), _mm256_extracti128_si256(val, 1)};
        // Each 128-bit half is compacted as two 8-byte groups with the same tables as
        // compact16Shuffle, so no lane-crossing compress is needed.
        for (int h = 0; h < 2; ++h) {
            const uint32_t m0 = (keep >> (16 * h)) & 0xff, m1 = (keep >> (16 * h + 8)) & 0xff;
            const __m128i ctrl =
                _mm_set_epi64x(static_cast<long long>(kShuffle.hi[m1]), static_cast<long long>(kShuffle.lo[m0]));
            const __m128i r = _mm_shuffle_epi8(halves[h], ctrl);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), r);
            o += kShuffle.count[m0];
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(r, r));
            o += kShuffle.count[m1];
        }
    }
    // The fewer than 32 remaining bytes go to the SSSE3 kernel, which in turn leaves its own tail
    // to decodeScalar.
    const size_t done = static_cast<size_t>(o - d) + decodeSsse3(s + i, n - i, o, st, unstuff);
    stOut = st;
    return done;
}

// 64 bytes a step: masks from the compares, one masked subtract for the
// escapes, and the kept bytes packed by vpcompressb.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) size_t decodeAvx512(const uint8_t* s, size_t n, uint8_t* d,
                                                                            State& stOut, bool unstuff) {
    State st = stOut;
    uint8_t* o = d;
    size_t i = 0;
    const __m512i vEq = _mm512_set1_epi8('='), vCr = _mm512_set1_epi8('\r'), vLf = _mm512_set1_epi8('\n');
    const __m512i vDot = _mm512_set1_epi8('.'), v42 = _mm512_set1_epi8(42), v64 = _mm512_set1_epi8(64);
    for (; i + 64 <= n; i += 64) {
        const __m512i v = _mm512_loadu_si512(s + i);
        const uint64_t eq = _mm512_cmpeq_epi8_mask(v, vEq);
        const uint64_t cr = _mm512_cmpeq_epi8_mask(v, vCr);
        const uint64_t lf = _mm512_cmpeq_epi8_mask(v, vLf);
        const uint64_t dot = unstuff ? _mm512_cmpeq_epi8_mask(v, vDot) : 0;
        uint64_t esc, keep;
        if (__builtin_expect(!planBlock<64>(eq, cr, lf, dot, st, unstuff, esc, keep), 0)) {
            o += decodeScalar(s + i, 64, o, st, unstuff);
            continue;
        }
        __m512i val = _mm512_sub_epi8(v, v42);
        // Only the escaped lanes get the extra 64 subtracted.
        val = _mm512_mask_sub_epi8(val, esc, val, v64);
        // The output has 64 bytes of room past the decoded ones (yencDecodeBound).
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, val));
        // The compress packs exactly popcount(keep) bytes to the front.
        o += __builtin_popcountll(keep);
    }
    // The fewer than 64 remaining bytes continue through the AVX2 kernel.
    const size_t done = static_cast<size_t>(o - d) + decodeAvx2(s + i, n - i, o, st, unstuff);
    stOut = st;
    return done;
}

// __builtin_cpu_init is called before each probe because __builtin_cpu_supports needs it when it
// runs before main, as these static initializers do.
const bool kHasSsse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
// All three extensions are required: the kernel uses 512-bit byte compares and subtracts (BW) and
// byte compress (VBMI2).
const bool kHasAvx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                                   __builtin_cpu_supports("avx512vbmi2"));

#endif  // QOR_X86

using Kernel = size_t (*)(const uint8_t*, size_t, uint8_t*, State&, bool);

// An SSSE3, AVX2 or AVX-512 request the CPU lacks falls straight to scalar, not to the next
// narrower kernel. SSE2 is part of every x86-64 CPU, so it is returned without a check.
Kernel kernelFor(YEncKernel k) {
#ifdef QOR_X86
    switch (k) {
        case YEncKernel::Avx512:
            if (kHasAvx512) return decodeAvx512;
            break;
        case YEncKernel::Avx2:
            if (kHasAvx2) return decodeAvx2;
            break;
        case YEncKernel::Ssse3:
            if (kHasSsse3) return decodeSsse3;
            break;
        case YEncKernel::Sse2:
            return decodeSse2;
        case YEncKernel::Scalar:
            break;
    }
#else
    (void)k;
#endif
    return decodeScalar;
}

// Chosen once at startup; yencDecode never checks the CPU again.
const Kernel kBest = kernelFor(yencBestKernel());

}  // namespace

// On x86-64, Sse2 and Scalar always report true; elsewhere only Scalar does.
bool yencKernelSupported(YEncKernel kernel) {
#ifdef QOR_X86
    switch (kernel) {
        case YEncKernel::Avx512: return kHasAvx512;
        case YEncKernel::Avx2: return kHasAvx2;
        case YEncKernel::Ssse3: return kHasSsse3;
        default: return true;
    }
#else
    return kernel == YEncKernel::Scalar;
#endif
}

// Widest first, so off x86-64 only Scalar is returned.
YEncKernel yencBestKernel() {
    for (YEncKernel k : {YEncKernel::Avx512, YEncKernel::Avx2, YEncKernel::Ssse3, YEncKernel::Sse2})
        if (yencKernelSupported(k)) return k;
    return YEncKernel::Scalar;
}

const char* yencKernelName(YEncKernel kernel) {
    switch (kernel) {
        case YEncKernel::Avx512: return "avx512";
        case YEncKernel::Avx2: return "avx2";
        case YEncKernel::Ssse3: return "ssse3";
        case YEncKernel::Sse2: return "sse2";
        case YEncKernel::Scalar: break;
    }
    return "scalar";
}

size_t yencDecode(const char* src, size_t len, uint8_t* dst, YEncDecodeState& st, bool unstuffDots) {
    return kBest(reinterpret_cast<const uint8_t*>(src), len, dst, st, unstuffDots);
}

// Resolves the kernel on every call, so an unsupported choice silently decodes with the scalar
// kernel.
size_t yencDecodeWith(YEncKernel kernel, const char* src, size_t len, uint8_t* dst, YEncDecodeState& st,
                      bool unstuffDots) {
    return kernelFor(kernel)(reinterpret_cast<const uint8_t*>(src), len, dst, st, unstuffDots);
}

}  // namespace qor
