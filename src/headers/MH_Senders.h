#pragma once
// SENDERS.DAT: one sender per line, each stored once (letter case ignored)
// and kept for the life of the database.

#include "headers/MH_Store.h"

namespace qor {

class TMH_Senders : public TMH_TextStore {
public:
    using TMH_TextStore::indexOf;
    using TMH_TextStore::indexOfOrAdd;
};

}  // namespace qor
