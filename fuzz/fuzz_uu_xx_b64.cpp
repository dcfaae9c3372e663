// UU, XX and base64 line decoding: never past the promised output room. A
// line taken as UU/XX data decodes to exactly its count, which its length
// must be able to carry, and blanks added to its end change nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "articles/MessageAnalyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> out(size + 64);
    std::vector<uint8_t> padded(size + 64);
    for (const uint8_t* table : {qor::uuTable(), qor::xxTable()}) {
        const size_t n = qor::decodeUULine(text, table, out.data());
        if (n > 63) std::abort();
        const int count = qor::uuLineBytes(text, table);
        if (count < 0) continue;
        if (static_cast<size_t>(count) != n || 4 * n > 3 * (size + 1)) std::abort();
        const std::string withBlanks = std::string(text) + "  ";
        if (qor::uuLineBytes(withBlanks, table) != count) std::abort();
        if (qor::decodeUULine(withBlanks, table, padded.data()) != n || std::memcmp(out.data(), padded.data(), n) != 0)
            std::abort();
    }
    qor::TBase64Decoder b;
    size_t n = 0;
    for (size_t start = 0; start < size;) {
        const size_t len = std::min<size_t>(1 + (data[start] % 77), size - start);
        n += b.add(text.substr(start, len), out.data() + n);
        start += len;
    }
    size_t tail = 0;
    b.finish(out.data() + n, tail);
    if (n + tail > size) std::abort();
    return 0;
}
