#pragma once
// NG.DAT: newsgroup names, one per line. A newsgroup database keeps its
// single group in memory only (setSingle).

#include <string>

#include "headers/MH_Store.h"

namespace qor {

class TMH_Newsgroups : public TMH_TextStore {
public:
    using TMH_TextStore::indexOf;
    using TMH_TextStore::indexOfOrAdd;
    // Empties the list, writes what was pending, then holds text without
    // marking a change, so the file stays as it was on disk.
    void setSingle(const std::string& text);
    const std::vector<std::string>& lines() const { return lines_; }
};

}  // namespace qor
