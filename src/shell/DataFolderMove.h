#pragma once
// Moving the data folder to another place: every entry the program owns is
// copied into the new folder and brought to the disk first; only then does
// the program switch over, and only after the switch is the old copy
// removed. A failure on the way removes what was copied and leaves the old
// folder in use, untouched.

#include <functional>
#include <string>
#include <vector>

namespace qor {

// The folders and files of a data folder that move with it, in the order
// they are copied.
const std::vector<std::string>& dataFolderEntries();

// Why the data folder may not go from current to target: empty when it may.
// Refused: a relative or empty path, the root, the folder itself (also by
// another spelling or through a link), a folder inside it, and a target
// that already holds one of the entries ("Destination already exists: X").
std::string dataFolderMoveProblem(const std::string& current, const std::string& target);

// Called with the entry (relative to the data folder) being copied; may
// throw EAbort to stop the copy.
using TDataFolderProgress = std::function<void(const std::string& entry)>;

// Copies the entries of current that exist into target (created with its
// parents, private to the user), symbolic links as links, and syncs the
// target's file system. Throws EQorError after removing everything it made
// in target (target itself too when it was made here).
void copyDataFolder(const std::string& current, const std::string& target,
                    const TDataFolderProgress& progress = {});

// Removes the entries from folder and then the folder when it is empty.
// Answers what could not be removed (never throws).
std::vector<std::string> removeDataFolderEntries(const std::string& folder);

}  // namespace qor
