#include "transport/LineBuffer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace qor {

namespace {

// Large reads keep the system calls per megabyte low; a line longer than the
// buffer grows it up to the line limit.
constexpr size_t kReadBufferBytes = 128 * 1024;
constexpr size_t kMinReadRoom = 16 * 1024;
constexpr size_t kShortTail = 4 * 1024;
constexpr size_t kMaxBufferBytes = TLineBuffer::kMaxLineBytes + 64 * 1024;

// Each function fills the words of the 64-byte blocks w0..w1 of base (the
// buffer has a block of slack after its end).
#if defined(__x86_64__) || defined(__i386__)
void indexBlocksSse2(const char* base, size_t w0, size_t w1, uint64_t* lf, uint64_t* odd) {
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    for (size_t w = w0; w <= w1; ++w) {
        uint64_t l = 0, o = 0;
        for (unsigned q = 0; q < 4; ++q) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + w * 64 + q * 16));
            l |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))) << (q * 16);
            o |= static_cast<uint64_t>(static_cast<uint32_t>(
                     _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nul)))))
                 << (q * 16);
        }
        lf[w] = l;
        odd[w] = o;
    }
}

__attribute__((target("avx2"))) void indexBlocksAvx2(const char* base, size_t w0, size_t w1, uint64_t* lf,
                                                     uint64_t* odd) {
    const __m256i nl = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i nul = _mm256_setzero_si256();
    for (size_t w = w0; w <= w1; ++w) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + w * 64));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + w * 64 + 32));
        const uint64_t la = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, nl)));
        const uint64_t lb = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, nl)));
        const uint64_t oa = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, nul))));
        const uint64_t ob = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, nul))));
        lf[w] = la | lb << 32;
        odd[w] = oa | ob << 32;
    }
}

void indexBlocks(const char* base, size_t w0, size_t w1, uint64_t* lf, uint64_t* odd) {
    static void (*const impl)(const char*, size_t, size_t, uint64_t*, uint64_t*) =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? indexBlocksAvx2 : indexBlocksSse2;
    impl(base, w0, w1, lf, odd);
}
#else
void indexBlocksScalar(const char* base, size_t w0, size_t w1, uint64_t* lf, uint64_t* odd) {
    for (size_t w = w0; w <= w1; ++w) {
        uint64_t l = 0, o = 0;
        for (unsigned b = 0; b < 64; ++b) {
            const char c = base[w * 64 + b];
            l |= static_cast<uint64_t>(c == '\n') << b;
            o |= static_cast<uint64_t>(c == '\r' || c == '\0') << b;
        }
        lf[w] = l;
        odd[w] = o;
    }
}

void indexBlocks(const char* base, size_t w0, size_t w1, uint64_t* lf, uint64_t* odd) {
    indexBlocksScalar(base, w0, w1, lf, odd);
}
#endif

}  // namespace

TLineBuffer::TLineBuffer() { setCapacity(kReadBufferBytes, 0); }

// A buffer of capacity bytes holding the avail bytes from begin_ at its
// start, with a 64-byte block of slack for the indexer, and bit maps of it.
void TLineBuffer::setCapacity(size_t capacity, size_t avail) {
    std::unique_ptr<char[]> bigger(new char[capacity + 64]);
    if (avail) std::memcpy(bigger.get(), buf_.get() + begin_, avail);
    buf_ = std::move(bigger);
    cap_ = capacity;
    const size_t words = capacity / 64 + 4;
    lfBits_.reset(new uint64_t[words]());
    oddBits_.reset(new uint64_t[words]());
}

void TLineBuffer::added(size_t n) {
    indexRange(end_, end_ + n);
    end_ += n;
}

// Bits for the bytes [from, to) of the buffer; the words of the blocks they
// touch are written whole, with no bits past to.
void TLineBuffer::indexRange(size_t from, size_t to) {
    if (from >= to) return;
    const size_t w0 = from >> 6;
    const size_t w1 = (to - 1) >> 6;
    indexBlocks(buf_.get(), w0, w1, lfBits_.get(), oddBits_.get());
    if (const unsigned tail = to & 63) {
        const uint64_t keep = (1ull << tail) - 1;
        lfBits_[w1] &= keep;
        oddBits_[w1] &= keep;
    }
}

size_t TLineBuffer::cleanLine(char* start, size_t len) {
    size_t j = 0;
    for (size_t i = 0; i < len; ++i) {
        if (start[i] == '\r') continue;
        start[j++] = start[i] == '\0' ? ' ' : start[i];
    }
    return j;
}

TLineBuffer::TScan TLineBuffer::scan(std::string_view& line, size_t& consumed) {
    const size_t lf = linebits::nextBit(lfBits_.get(), begin_ + scanned_, end_);
    if (lf < end_) {
        char* const start = buf_.get() + begin_;
        consumed = lf + 1 - begin_;
        const size_t len = cutLine(lf);
        if (len > kMaxLineBytes) return TScan::TooLong;
        start[len] = '\n';
        line = {start, len};
        return TScan::Line;
    }
    const size_t avail = end_ - begin_;
    scanned_ = avail;
    if (avail > kMaxLineBytes + 1) return TScan::TooLong;
    if (avail == 0) {
        begin_ = end_ = 0;
    } else if (cap_ - end_ < kMinReadRoom || (begin_ > 0 && avail <= kShortTail)) {
        // Room for the next read: move the partial line to the front, or
        // grow the buffer when the line fills most of it; then index the
        // moved bytes again. A short tail always moves, so that every read
        // can fill the whole buffer (fewer system calls).
        if (cap_ - avail < kMinReadRoom && cap_ < kMaxBufferBytes)
            setCapacity(std::min(kMaxBufferBytes, cap_ * 2), avail);
        else
            std::memmove(buf_.get(), buf_.get() + begin_, avail);
        begin_ = 0;
        end_ = avail;
        indexRange(0, avail);
    }
    return TScan::NeedBytes;
}

}  // namespace qor
