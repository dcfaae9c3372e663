// INI text: parse, serialize, parse again; the second round must not change it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qor::IniFile ini;
    ini.parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string once = ini.serialize();
    qor::IniFile again;
    again.parse(once);
    if (again.serialize() != once) std::abort();
    return 0;
}
