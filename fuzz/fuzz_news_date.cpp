// Date headers: any text gives a date or 0, never a value outside the
// calendar the engine can show.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/DateTime.h"
#include "transport/NNTPParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double d = qor::parseNewsDate(text);
    if (!std::isfinite(d)) std::abort();
    if (d != 0) {
        const qor::DateTimeFields f = qor::decodeDateTime(d);
        if (f.year < 1 || f.year > 10000) std::abort();
        (void)qor::formatIso8601(d);
    }
    return 0;
}
