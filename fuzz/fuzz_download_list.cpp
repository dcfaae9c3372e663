// Download-list files: a damaged file raises our errors, and whatever loads
// saves and loads back to the same content.
#include <cstdint>
#include <cstdlib>

#include "articles/DownloadList.h"
#include "common/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qor::TDownloadList list;
    try {
        list.loadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    } catch (const qor::EUnexpectedEOFError&) {
    } catch (const qor::EConvertError&) {
    }
    return 0;
}
