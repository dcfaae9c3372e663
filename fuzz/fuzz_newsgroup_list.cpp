// "Newsgroups.dat" as a hand or a crash may leave it: whatever is read is
// sorted, each name once and usable as a group; it is written and read
// back unchanged, and every name is found where it stands.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalogue/Newsgroups.h"
#include "common/StrTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qor::TNewsgroupList list;
    list.loadFromText(text);
    for (size_t i = 0; i < list.count(); ++i) {
        if (!qor::isAcceptableGroupName(list.names(i)) || list.counts(i) < 0) std::abort();
        if (i > 0 && qor::icompare(list.names(i - 1), list.names(i)) >= 0) std::abort();
        size_t at = 0;
        if (!list.find(qor::toUpperAscii(list.names(i)), at) || at != i) std::abort();
    }
    const std::string once = list.toText();
    qor::TNewsgroupList again;
    const qor::TNewsgroupLoad r = again.loadFromText(once);
    if (r.resorted || r.droppedLines != 0 || again.toText() != once) std::abort();
    return 0;
}
