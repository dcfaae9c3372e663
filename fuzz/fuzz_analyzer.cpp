// A whole article through the analyzer and the extractor's yEnc placement:
// must not crash, leak, or write outside its folder, and a file reported
// complete cannot hold more bytes than the article carried (every byte of
// it came from a decoded piece).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "articles/EmlExtractor.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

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

// A "begin=" value of more than 8 digits: a piece placed that far out makes
// a large sparse file, slow to clean up thousands of times a second.
bool placesFarOut(std::string_view text) {
    const std::string lower = qor::toLowerAscii(text);
    for (size_t p = lower.find("begin="); p != std::string::npos; p = lower.find("begin=", p + 1)) {
        size_t digits = 0;
        for (size_t i = p + 6; i < lower.size() && lower[i] != ' ' && lower[i] != '\n'; ++i)
            digits += std::isdigit(static_cast<unsigned char>(lower[i])) ? 1 : 0;
        if (digits > 8) return true;
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (placesFarOut(text)) return 0;
    const std::string in = workDir() + "/in.nws";
    const std::string out = workDir() + "/out";
    qor::atomicWriteFile(in, text, 0600, qor::Durability::NoSync);
    qor::TEmlExtractor ex;
    ex.files = {in};
    ex.options.destFolder = out;
    ex.extract();
    for (const auto& f : ex.results) {
        if (qor::extractFileDir(f.path) != out) std::abort();
        if (f.status == qor::TExtractStatus::Complete && f.size > static_cast<int64_t>(size)) std::abort();
        qor::removeFile(f.path);
    }
    return 0;
}
