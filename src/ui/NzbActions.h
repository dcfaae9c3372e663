#pragma once
// What the window does with imported NZB files beyond reading them: the
// questions after an import and the removal of entries with their folders.
// No widgets here; every question goes through TNzbPrompts.

#include <functional>
#include <string>
#include <vector>

#include "headers/MessageHeaders.h"
#include "ui/NzbDialogs.h"

namespace qor {
class THomePath;
class TNZBList;
class TSettings;
}  // namespace qor

namespace qor::ui {

struct TNzbAddDecision {
    bool download = false;
    int mode = 0;  // 0 Normal, 1 Now, 2 Later
    bool addToList = false;
};

// Asks about a freshly imported file: "Incorrect NZB-file" first when files
// have parts missing, then the info dialog when the settings ask for it
// (else the stored choices apply). Choices taken are stored in the settings
// and saved to settingsFile; any "Cancel" answers neither download nor list.
TNzbAddDecision decideNzbAdd(const TMH_Statistics& stats, TSettings& settings, const std::string& settingsFile,
                             TNzbPrompts& prompts);

// Whether a download folder holds anything: a missing folder or an empty
// folder does not; anything else that is there (a link among them) does.
bool nzbFolderNotEmpty(const std::string& folder);

struct TNzbRemoval {
    bool cancelled = false;             // the options or a folder question were cancelled
    std::vector<std::string> removed;   // in the order removed
    std::vector<std::string> errors;    // one per name that could not be removed
};

struct TNzbRemovalHooks {
    // Before an entry's files go: the window lets go of its database.
    std::function<void(const std::string& name)> release;
    // After an entry went (or was not in the list any more).
    std::function<void(const std::string& name)> removed;
};

// Removes the names (given in selection order, removed from the last to the
// first), asking through prompts as the settings say; saves the settings
// when the options were asked and "nzb.dat" after each entry.
TNzbRemoval removeNzbFiles(const std::vector<std::string>& names, TNZBList& list, const THomePath& home,
                           TSettings& settings, TNzbPrompts& prompts, const TNzbRemovalHooks& hooks = {});

}  // namespace qor::ui
