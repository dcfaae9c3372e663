// A categories file ("Favourites.dat", ".fv"): what is read holds only
// names the file can carry, and what is written reads back the same and
// without a problem.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalogue/Categories.h"
#include "catalogue/Newsgroups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qor::TCategoryList list;
    list.addFromText(text);
    for (size_t i = 0; i < list.count(); ++i) {
        if (!qor::categoryNameProblem(list.items(i).name).empty()) std::abort();
        for (const std::string& g : list.items(i).groups())
            if (!qor::isAcceptableGroupName(g)) std::abort();
    }
    const std::string once = list.toText();
    qor::TCategoryList again;
    if (!again.addFromText(once).empty()) std::abort();
    if (again.toText() != once) std::abort();
    return 0;
}
