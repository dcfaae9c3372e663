/*
 * Replaces the group list with one name held in memory, keeping the changed flag.
 */
#include "headers/MH_Newsgroups.h"

namespace qor {

void TMH_Newsgroups::setSingle(const std::string& text) {
    clearMemory();
    flush();
    const bool wasChanged = changed();
    add(text);
    if (!wasChanged) resetChanged();
}

}  // namespace qor
