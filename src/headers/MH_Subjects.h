#pragma once
// SUBJECTS.DAT: one subject per line (byte 0x1F where the part marker
// stood); a file refers to its subject by line number. Freed lines keep
// their text until a new file takes them.

#include "headers/MH_Store.h"

namespace qor {

class TMH_Subjects : public TMH_TextStore {};

}  // namespace qor
