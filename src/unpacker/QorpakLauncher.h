#pragma once
// How Qor starts Qorpak: a separate process with at most one argument, the
// archive path, handed over as one argv entry. No shell ever sees it.

#include <string>
#include <sys/types.h>
#include <vector>

namespace qor {

// Nothing, or the archive as one absolute path (so a name that begins with
// '-' can never be taken for an option).
std::vector<std::string> qorpakArguments(const std::string& archivePath);

// "qorpak" beside the running program when it is there, else "qorpak" to be
// found through PATH.
std::string qorpakProgramPath();

// Starts program (searched in PATH when it has no '/') with the arguments
// as they are. The caller reaps the child. Throws EQorError naming the
// program when it cannot be started.
pid_t spawnProcess(const std::string& program, const std::vector<std::string>& args);

// Starts Qorpak on the archive (or without one); the child is reaped in the
// background. Throws EQorError.
void startQorpak(const std::string& archivePath, const std::string& program = qorpakProgramPath());

}  // namespace qor
