#pragma once
// Putting a finished file in place without ever replacing one that is there.

#include <string>

namespace qor {

// Moves from to to unless something exists at to. False when it exists
// (from stays as it is); throws EFileError on other failures.
bool renameNoReplace(const std::string& from, const std::string& to);

}  // namespace qor
