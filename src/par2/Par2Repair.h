#pragma once
// Repair through the par2 program: run with an argument list (never a
// shell) in the set's folder, its output read for progress, the program
// stopped when asked to. The caller checks the result by verifying again.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct TPar2Progress {
    std::string phase;  // "Loading", "Scanning", "Repairing", ...
    double percent = 0;
};

// A progress line of the program ("Repairing: 12.5%"); none for any other line.
std::optional<TPar2Progress> parsePar2ProgressLine(std::string_view line);

struct TPar2RepairOptions {
    std::string folder;
    std::string par2File;                 // the set's index, a name inside folder
    std::vector<std::string> extraFiles;  // more files to take blocks from, names inside folder
    std::string program = "par2";         // looked up in PATH unless it holds a '/'
    std::function<void(const TPar2Progress&)> onProgress;
    const std::atomic<bool>* cancel = nullptr;
};

struct TPar2RepairResult {
    bool ran = false;        // the program started
    bool canceled = false;   // stopped on request
    int exitCode = -1;       // the program's; -1 when it did not end by itself
    std::string error;       // why it did not run or end
    std::vector<std::string> lines;  // its output, progress lines left out
    bool succeeded() const { return ran && !canceled && exitCode == 0; }
};

TPar2RepairResult par2Repair(const TPar2RepairOptions& options);

}  // namespace qor
