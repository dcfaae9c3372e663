// An article off the network, decoded as it arrives: cut into chunks at
// points taken from the input, or into single lines, it must give the same
// verdict and the same placed bytes as in one piece; nothing is placed outside the piece's range
// or past the file, and a clean piece's placed bytes carry its checksum.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Crc32.h"
#include "articles/YEncArrival.h"

namespace {

struct Run {
    bool clean = false;
    qor::TPieceCheck check{};
    std::string placed;
    uint32_t crc = 0;
};

// step 0: one write per line.
Run feed(const uint8_t* data, size_t size, size_t step) {
    Run r;
    qor::TYEncArrival a(false);
    qor::TYEncArrivalPiece seen;
    int64_t next = -1;
    a.onPiece = [&](const qor::TYEncArrivalPiece& p) {
        seen = p;
        next = p.offset();
        return true;
    };
    a.place = [&](int64_t offset, const uint8_t* bytes, size_t len) {
        const int64_t end = seen.yBegin > 0 ? seen.yEnd : seen.ySize;
        if (offset != next || offset < seen.offset() || offset + static_cast<int64_t>(len) > end ||
            offset + static_cast<int64_t>(len) > seen.ySize)
            std::abort();
        next = offset + static_cast<int64_t>(len);
        r.placed.append(reinterpret_cast<const char*>(bytes), len);
    };
    for (size_t i = 0, n; i < size; i += n) {
        n = step;
        if (step == 0) {
            const void* lf = std::memchr(data + i, '\n', size - i);
            n = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - (data + i)) + 1 : size - i;
        }
        a.write(data + i, std::min(n, size - i));
    }
    a.finish();
    r.clean = a.clean();
    r.check = a.check();
    r.crc = a.crc();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t step = 1 + data[0] % 64;
    const Run whole = feed(data + 1, size - 1, size);
    const Run cut = feed(data + 1, size - 1, step);
    const Run lines = feed(data + 1, size - 1, 0);
    for (const Run* r : {&cut, &lines})
        if (whole.clean != r->clean || whole.check != r->check || whole.placed != r->placed) std::abort();
    if (whole.clean && (whole.check != qor::TPieceCheck::Good ||
                        qor::crc32(whole.placed.data(), whole.placed.size()) != whole.crc))
        std::abort();
    return 0;
}
