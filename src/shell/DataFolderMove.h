#pragma once
// Moving the data folder to another place: every entry the program owns is
// copied into the new folder and brought to the disk first; only then does
// the program switch over, and only after the switch is the old copy
// removed. A failure on the way removes what was copied and leaves the old
// folder in use, untouched.

#include <cstdint>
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

// Called with the bytes just written (0 once the copy is on the disk); may
// throw EAbort. A long file is copied in pieces, so this comes often enough
// for a cancel to take effect quickly.
using TDataFolderBytes = std::function<void(int64_t bytes)>;

// What a copy has to do: the regular files and their bytes (links and
// folders are not counted).
struct TDataFolderSize {
    int64_t files = 0;
    int64_t bytes = 0;
};
// Walks the entries of folder without following links; the check is called
// now and then and may throw EAbort.
TDataFolderSize measureDataFolder(const std::string& folder, const std::function<void()>& check = {});

// One copy of the data folder that can be taken back after it succeeded,
// until the caller switched over.
class TDataFolderCopy {
public:
    TDataFolderCopy(std::string current, std::string target);
    // Copies the entries of current that exist into target (created with
    // its parents, private to the user), symbolic links as links, and syncs
    // the target's file system. Throws EQorError (or the hooks' EAbort)
    // after taking back everything it made.
    void run(const TDataFolderProgress& progress = {}, const TDataFolderBytes& bytes = {});
    // Removes what run made in target (target itself too, and its parents,
    // when they were made here). Never throws.
    void takeBack() noexcept;

private:
    std::string current_, target_;
    std::vector<std::string> madeFolders_;  // outermost first
    std::vector<std::string> madeEntries_;
};

// A TDataFolderCopy run in one go.
void copyDataFolder(const std::string& current, const std::string& target,
                    const TDataFolderProgress& progress = {}, const TDataFolderBytes& bytes = {});

// What a running move reports: the entry being copied and the bytes so
// far; switched once the program works in the new folder and the old
// entries are being removed (no cancel any more then).
struct TDataFolderMoveProgress {
    std::string entry;
    int64_t bytesDone = 0;
    int64_t bytesTotal = 0;
    bool switched = false;
};

// How a move ended: moved, or cancelled, or failed with the error; in the
// last two cases the old folder is in use and whole and the copy is gone.
struct TDataFolderMoveResult {
    bool moved = false;
    bool cancelled = false;
    std::string error;
    std::vector<std::string> leftOver;  // what of the old folder could not be removed
};

// Removes the entries from folder and then the folder when it is empty.
// Answers what could not be removed (never throws).
std::vector<std::string> removeDataFolderEntries(const std::string& folder);

}  // namespace qor
