// LIST reply lines as a server may send them: a line is taken only with a
// lower-case name fit for a file, folder and INI key and a count of 0 or
// more; the list they fill survives its file.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "catalogue/Job_GetGroupList.h"
#include "catalogue/Newsgroups.h"
#include "common/StrTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<qor::TNewsgroupEntry> entries;
    for (const std::string& line : qor::splitLines(text)) {
        qor::TNewsgroupEntry e;
        if (!qor::groupFromListLine(line, e)) continue;
        if (!qor::isAcceptableGroupName(e.name) || e.name != qor::toLowerAscii(e.name) || e.count < 0) std::abort();
        entries.push_back(e);
    }
    qor::TNewsgroupList list;
    list.setCounts(entries);
    const std::string file = list.toText();
    qor::TNewsgroupList back;
    const qor::TNewsgroupLoad r = back.loadFromText(file);
    if (r.resorted || r.droppedLines != 0 || back.count() != list.count()) std::abort();
    for (const qor::TNewsgroupEntry& e : entries)
        if (!back.contains(e.name)) std::abort();
    return 0;
}
