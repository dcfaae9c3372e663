#pragma once
// yEnc data decoding straight from the text form of an article: CR and LF
// may stand anywhere and are skipped, an '=' escapes the next byte even
// across a line end, and with dot-unstuffing on, the '.' that NNTP puts in
// front of a line starting with '.' is dropped. The same state carries over
// from one call to the next, so a body can be fed line by line as it
// arrives or in whole blocks read from a file.
//
// Kernels: scalar, SSE2, SSSE3 and AVX2, chosen at run time; every kernel
// gives the same bytes and the same end state on every input.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qor {

struct YEncDecodeState {
    bool escape = false;    // an '=' waits for the byte it escapes
    bool lineStart = true;  // the next byte begins a line
};

enum class YEncKernel { Scalar, Sse2, Ssse3, Avx2, Avx512 };

// Room dst needs for len input bytes (the vector kernels store in 8-byte
// steps and may write a little past the decoded bytes).
constexpr size_t yencDecodeBound(size_t len) { return len + 64; }

// Decodes len bytes; answers the number of bytes written to dst.
size_t yencDecode(const char* src, size_t len, uint8_t* dst, YEncDecodeState& st, bool unstuffDots);
size_t yencDecodeWith(YEncKernel kernel, const char* src, size_t len, uint8_t* dst, YEncDecodeState& st,
                      bool unstuffDots);

// One line without its line end: decodes it and marks the line end.
inline size_t yencDecodeLine(std::string_view line, uint8_t* dst, YEncDecodeState& st, bool unstuffDots) {
    const size_t n = yencDecode(line.data(), line.size(), dst, st, unstuffDots);
    st.lineStart = true;
    return n;
}

bool yencKernelSupported(YEncKernel kernel);
YEncKernel yencBestKernel();
const char* yencKernelName(YEncKernel kernel);

}  // namespace qor
