#pragma once
// Qorpak without a window, for scripts and tests:
//   qorpak --extract ARCHIVE --to DIR [--password-file FILE]

#include <iosfwd>
#include <functional>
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

struct THeadlessOutcome {
    bool ok = false;               // every member extracted and verified or present
    bool passwordMissing = false;  // the set asked for a password and none was given
    bool passwordWrong = false;
    size_t files = 0;              // members extracted or present, folders excluded
    std::vector<std::string> names;  // those members, as the archive names them
    std::string error;             // the run could not start (library missing ...)
    std::string problem;           // the first member refused, failed or aborted, as its line says
};

// Stored sets (rar -m0, RAR 5.0) are copied out without the library unless
// ThroughLibrary asks for the library's way for every set.
enum class TStoredSets { Copy, ThroughLibrary };

// The extraction behind --extract, for other front ends: the whole set
// archivePath belongs to into dest, the member lines on out, the error log
// on err, a progress line per tenth of each member on progress when given.
// waitForVolume, when given, is asked about a volume that is not there (yet):
// true once it is, false when it will not come; without it the run stops.
THeadlessOutcome extractSetHeadless(const std::string& archivePath, const std::string& dest, std::string password,
                                    std::ostream& out, std::ostream& err,
                                    const std::string& libraryName = kUnRARLibrary, std::ostream* progress = nullptr,
                                    const std::function<bool(const std::string&)>& waitForVolume = {},
                                    TStoredSets storedSets = TStoredSets::Copy);

}  // namespace qor
