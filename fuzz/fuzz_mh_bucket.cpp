// Part buckets of every record mode: a damaged bucket raises
// EMH_FileDamaged, and whatever loads writes and loads back to the same
// bytes. The first byte picks the mode, the next two the bucket number.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "headers/MHError.h"
#include "headers/MH_Parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int mode = data[0] % 3;
    qor::TFIDList list;
    list.bucket = data[1] | (data[2] & 0x7f) << 8;
    const std::string_view in(reinterpret_cast<const char*>(data + 3), size - 3);
    try {
        qor::TMH_Parts::parseBucket(in, mode, "fuzz", list);
    } catch (const qor::EMH_FileDamaged&) {
        return 0;
    }
    qor::StringSink once;
    qor::TMH_Parts::writeBucketTo(once, list, mode);
    qor::TFIDList again;
    again.bucket = list.bucket;
    qor::TMH_Parts::parseBucket(once.text, mode, "fuzz", again);
    qor::StringSink twice;
    qor::TMH_Parts::writeBucketTo(twice, again, mode);
    if (twice.text != once.text) std::abort();
    return 0;
}
