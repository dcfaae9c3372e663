#pragma once
// Answers the NZB questions from a script and records what was asked.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/NzbDialogs.h"

namespace qor::ui::test {

class TScriptedNzbPrompts : public TNzbPrompts {
public:
    // One record per deleteFolder call, holding its three arguments unchanged.
    struct FolderQuestion {
        std::string name;
        std::string folder;
        bool offerAll;
    };

    bool incorrectNzb(int64_t incompleteFiles) override {
        incorrectAsked.push_back(incompleteFiles);
        return continueIncorrect;
    }
    bool nzbInfo(const TMH_Statistics& stats, TNzbAddChoices& choices) override {
        infoAsked.push_back(stats);
        // The choices are recorded as they arrive, before any scripted answer overwrites them.
        presets.push_back(choices);
        // A refusal leaves the caller's choices untouched; an empty infoAnswer accepts the preset
        // as it came.
        if (!infoOk) return false;
        if (infoAnswer) choices = *infoAnswer;
        return true;
    }
    bool removeOptions(TNzbRemoveOptions& options) override {
        ++optionsAsked;
        if (!optionsOk) return false;
        if (optionsAnswer) options = *optionsAnswer;
        return true;
    }
    TNzbFolderAnswer deleteFolder(const std::string& name, const std::string& folder, bool offerAll) override {
        folderAsked.push_back({name, folder, offerAll});
        // Once the scripted answers run out, each further question gets No, so an unscripted
        // folder is kept.
        if (folderAnswers.empty()) return TNzbFolderAnswer::No;
        const TNzbFolderAnswer a = folderAnswers.front();
        folderAnswers.pop_front();
        return a;
    }

    bool continueIncorrect = true;
    bool infoOk = true;
    std::optional<TNzbAddChoices> infoAnswer;
    bool optionsOk = true;
    std::optional<TNzbRemoveOptions> optionsAnswer;
    std::deque<TNzbFolderAnswer> folderAnswers;

    std::vector<int64_t> incorrectAsked;
    std::vector<TMH_Statistics> infoAsked;
    std::vector<TNzbAddChoices> presets;
    int optionsAsked = 0;
    std::vector<FolderQuestion> folderAsked;
};

}  // namespace qor::ui::test
