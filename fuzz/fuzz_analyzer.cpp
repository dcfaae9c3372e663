// A whole article through the analyzer and the extractor's yEnc placement:
// must not crash, leak, or write outside its folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "download/EmlExtractor.h"

namespace {
const std::string& workDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/qor-fuzz-analyzer-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d) std::abort();
        return std::string(d);
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Declared sizes are capped at 1 TiB; keep the sparse files small here.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find("size=") != std::string_view::npos) {
        const size_t p = text.find("size=");
        size_t digits = 0;
        while (p + 5 + digits < text.size() && text[p + 5 + digits] >= '0' && text[p + 5 + digits] <= '9') ++digits;
        if (digits > 8) return 0;
    }
    const std::string in = workDir() + "/in.nws";
    const std::string out = workDir() + "/out";
    qor::atomicWriteFile(in, text, 0600, qor::Durability::NoSync);
    qor::TEmlExtractor ex;
    ex.Files = {in};
    ex.DestFolder = out;
    ex.Extract();
    for (const auto& f : ex.Results) {
        if (qor::extractFileDir(f.Path) != out) std::abort();
        qor::removeFile(f.Path);
    }
    return 0;
}
