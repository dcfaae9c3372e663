// SUBJECTS.DAT, SENDERS.DAT and NG.DAT (one loader): a damaged file raises EMH_FileDamaged, and whatever loads saves and
// loads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "headers/MH_Subjects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    qor::TMH_Subjects store;
    try {
        store.loadBytes(in, "fuzz");
    } catch (const qor::EMH_FileDamaged&) {
        return 0;
    }
    const std::string once = store.saveBytes();
    qor::TMH_Subjects again;
    again.loadBytes(once, "fuzz");
    if (again.saveBytes() != once) std::abort();
    return 0;
}
