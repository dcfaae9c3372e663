// UU, XX and base64 line decoding: never past the promised output room.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "download/MessageAnalyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> out(size + 64);
    for (const uint8_t* table : {qor::uuTable(), qor::xxTable()})
        if (qor::decodeUULine(text, table, out.data()) > 63) std::abort();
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
