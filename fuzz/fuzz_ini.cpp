// INI text: parse, serialize, parse again; the second round must not change
// it, and what serialize writes is never reported as damage. The logins
// servers.dat keeps in it come back exactly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/IniFile.h"
#include "common/StrTools.h"
#include "servers/ServerDefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qor::IniFile ini;
    ini.parseReporting(text);
    const std::string once = ini.serialize();
    qor::IniFile again;
    if (!again.parseReporting(once).empty()) std::abort();
    if (again.serialize() != once) std::abort();

    const std::string login(text.substr(0, 80));
    qor::SeededRandom random(size);
    if (!qor::hasLineBreakOrNul(login) && qor::unscrambleLogin(qor::scrambleLogin(login, random)) != login)
        std::abort();
    (void)qor::unscrambleLogin(std::string(text));
    return 0;
}
