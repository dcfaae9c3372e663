// Differential, two ways chosen by the first byte:
// - every yEnc kernel must give the scalar kernel's bytes and end state,
//   whole and cut at a point taken from the input;
// - pieces placed into a yEnc file (overlapping, of every trust) must leave
//   the bytes, the answers and the length a plain byte-by-byte model gives:
//   a piece writes only over bytes it outranks, never over placed bytes
//   while Pending, and only fills gaps when Damaged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "articles/YEncDecode.h"
#include "articles/YEncPart.h"
#include "common/FileTools.h"

namespace {

const std::string& workDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/qor-fuzz-yenc-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d) std::abort();
        return std::string(d);
    }();
    return dir;
}

void kernels(const uint8_t* data, size_t size) {
    const bool unstuff = data[0] & 1;
    const qor::YEncDecodeState start{(data[0] & 2) != 0, (data[0] & 4) != 0};
    const size_t cut = data[1] % (size - 1);
    const char* src = reinterpret_cast<const char*>(data + 2);
    const size_t n = size - 2;
    std::vector<uint8_t> ref(qor::yencDecodeBound(n)), got(qor::yencDecodeBound(n));
    qor::YEncDecodeState refSt = start;
    const size_t refN = qor::yencDecodeWith(qor::YEncKernel::Scalar, src, n, ref.data(), refSt, unstuff);
    for (qor::YEncKernel k : {qor::YEncKernel::Sse2, qor::YEncKernel::Ssse3, qor::YEncKernel::Avx2, qor::YEncKernel::Avx512}) {
        if (!qor::yencKernelSupported(k)) continue;
        qor::YEncDecodeState st = start;
        size_t m = qor::yencDecodeWith(k, src, n, got.data(), st, unstuff);
        if (m != refN || std::memcmp(got.data(), ref.data(), m) != 0 || st.escape != refSt.escape ||
            st.lineStart != refSt.lineStart)
            std::abort();
        st = start;
        const size_t c = cut < n ? cut : n;
        m = qor::yencDecodeWith(k, src, c, got.data(), st, unstuff);
        m += qor::yencDecodeWith(k, src + c, n - c, got.data() + m, st, unstuff);
        if (m != refN || std::memcmp(got.data(), ref.data(), m) != 0) std::abort();
    }
}

// Four bytes a piece: offset, length, trust (and the trust a Pending piece
// settles to), and a byte that alters the piece's copy of the file or not.
void placement(const uint8_t* data, size_t size) {
    constexpr int kSize = 512;
    using qor::TByteTrust;
    auto original = [](int i) { return static_cast<uint8_t>(i * 31 ^ 0x5a); };
    std::vector<uint8_t> model(kSize, 0);
    std::vector<int> trust(kSize, -1);  // -1: nothing placed
    int64_t high = 0;
    qor::TYEncFile file("f.bin", kSize, workDir());
    for (size_t at = 1; at + 4 <= size; at += 4) {
        const int off = data[at] * 2;
        const int len = std::min(kSize - off, 1 + data[at + 1] % 96);
        const auto t = static_cast<TByteTrust>(data[at + 2] & 3);
        const auto settled = static_cast<TByteTrust>(1 + (data[at + 2] >> 2) % 3);
        std::vector<uint8_t> bytes(static_cast<size_t>(len));
        for (int i = 0; i < len; ++i) bytes[static_cast<size_t>(i)] = original(off + i);
        if (data[at + 3] & 1) bytes[data[at + 3] % static_cast<size_t>(len)] ^= 0xff;
        bool same = true;
        for (int i = 0; i < len; ++i) {
            const int p = off + i;
            const uint8_t b = bytes[static_cast<size_t>(i)];
            if (trust[p] < 0) {
                model[p] = b;
                trust[p] = static_cast<int>(t);
                continue;
            }
            if (t == TByteTrust::Damaged) continue;
            same = same && model[p] == b;
            if (static_cast<int>(t) > trust[p]) {
                model[p] = b;
                trust[p] = static_cast<int>(t);
            }
        }
        if (t == TByteTrust::Pending)
            for (int i = 0; i < len; ++i)
                if (trust[off + i] == static_cast<int>(TByteTrust::Pending)) trust[off + i] = static_cast<int>(settled);
        high = std::max<int64_t>(high, off + len);
        if (file.place(off, bytes.data(), bytes.size(), t) != same) std::abort();
        if (t == TByteTrust::Pending) file.settlePending(settled);
        if (file.length() != high) std::abort();
    }
    file.finish();
    std::string got;
    if (!qor::readWholeFile(file.workingPath(), got).ok()) std::abort();
    if (static_cast<int64_t>(got.size()) != high) std::abort();
    for (int64_t i = 0; i < high; ++i)
        if (static_cast<uint8_t>(got[static_cast<size_t>(i)]) != model[static_cast<size_t>(i)]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (data[0] & 8)
        placement(data, size);
    else
        kernels(data, size);
    return 0;
}
