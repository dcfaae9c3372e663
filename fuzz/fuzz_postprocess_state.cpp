// The post-processing working file: any bytes read, and what is read is
// written back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "download/PostProcessState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qor::TPostProcessState s = qor::TPostProcessState::fromText(text);
    if (qor::TPostProcessState::fromText(s.toText()) != s) std::abort();
    return 0;
}
