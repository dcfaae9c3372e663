// Differential: every yEnc kernel must give the scalar kernel's bytes and
// end state, whole and cut at a point taken from the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "download/YEncDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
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
    return 0;
}
