#pragma once
// Qorpak without a window, for scripts and tests:
//   qorpak --extract ARCHIVE --to DIR [--password-file FILE]

#include <iosfwd>
#include <string>
#include <vector>

#include "unpacker/UnRAR.h"

namespace qor {

extern const char* const kQorpakUsage;

// True when the arguments (without the program name) ask for the headless
// mode or the usage text rather than the window.
bool isQorpakHeadlessCall(const std::vector<std::string>& args);

// Runs it: one line per member on `out`, the error log on `err`. Exit code
// 0 when every member was extracted and verified, 1 otherwise, 2 for a
// usage error.
int runQorpakHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const std::string& libraryName = kUnRARLibrary);

}  // namespace qor
