// Package files: any bytes read back as lines, none holding a line end;
// lines without CR or LF stored with storeReply read back unchanged, in
// either direction.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileTools.h"
#include "headers/XoverPackages.h"

namespace {

const std::string& folder() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qor-fuzz-package-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string raw = qor::joinPath(folder(), "raw");
    qor::atomicWriteFile(raw, bytes, 0600, qor::Durability::NoSync);
    size_t total = 0;
    for (const std::string& line : qor::readPackageFile(raw)) {
        if (line.find('\n') != std::string::npos) std::abort();
        total += line.size();
    }
    if (total > size) std::abort();

    // The same bytes as reply lines: cut at LF, CR dropped.
    std::vector<std::string> lines;
    std::string line;
    for (char c : bytes) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    for (const auto direction : {qor::TPackageDirection::Ascending, qor::TPackageDirection::Descending}) {
        qor::TPackageList list(direction);
        list.buildPackages(folder(), 1, 100, 100);
        int64_t first = 0, last = 0;
        if (!list.nextToRequest(first, last) || !list.storeReply(first, last, lines)) std::abort();
        std::vector<std::string> back = qor::readPackageFile(list.at(0).file);
        if (direction == qor::TPackageDirection::Descending) std::reverse(back.begin(), back.end());
        if (back != lines) std::abort();
    }
    return 0;
}
