// Remember-list files of a download job: a damaged file raises
// EMH_FileDamaged (nothing else), and whatever loads saves and loads back
// to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/FileTools.h"
#include "download/RememberList.h"
#include "headers/MHError.h"

namespace {

std::string tempPath(const char* what) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz-remember-" + std::to_string(::getpid()) + what;
}

std::string readBack(const std::string& path) {
    std::string text;
    qor::readWholeFile(path, text);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = tempPath(".in"), out = tempPath(".out");
    qor::atomicWriteFile(in, std::string(reinterpret_cast<const char*>(data), size), 0600, qor::Durability::NoSync);
    qor::TRememberList list;
    try {
        list.loadFromFile(in);
    } catch (const qor::EMH_FileDamaged&) {
        return 0;
    }
    list.saveToFile(out, qor::Durability::NoSync);
    const std::string once = readBack(out);
    qor::TRememberList again;
    again.loadFromFile(out);
    again.saveToFile(out, qor::Durability::NoSync);
    if (readBack(out) != once) std::abort();
    return 0;
}
