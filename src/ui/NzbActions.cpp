/*
 * Carries out the window's decisions about NZB files with every question put through TNzbPrompts.
 * decideNzbAdd starts from the choices remembered in the settings, may ask about incomplete files
 * and show the info dialog, and stores and saves whatever was answered. removeNzbFiles may ask the
 * removal options once, then walks the names from last to first. For each name it asks about a
 * non-empty download folder when the settings say so, calls removeNZB, and reports through the
 * hooks. nzbFolderNotEmpty decides whether that folder question is needed.
 */
#include "ui/NzbActions.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include "config/HomePath.h"
#include "config/Settings.h"
#include "headers/NZB.h"

namespace qor::ui {

TNzbAddDecision decideNzbAdd(const TMH_Statistics& stats, TSettings& settings, const std::string& settingsFile,
                             TNzbPrompts& prompts) {
    // Refusing the incomplete-files question returns the default decision: no download, no list.
    if (stats.incomplete > 0 && !prompts.incorrectNzb(stats.incomplete)) return {};
    TNzbAddChoices choices;
    choices.downloadArticles = settings.lastNZBDownloadArticles;
    // A stored mode above 2 is treated as 0.
    choices.downloadMode = settings.lastNZBDownloadMode <= 2 ? settings.lastNZBDownloadMode : 0;
    choices.addToList = settings.lastNZBAddToList;
    choices.promptOnAdd = settings.lastNZBPromptOnAdd;
    // With prompting off, the stored choices apply unasked and the settings are neither changed
    // nor saved.
    if (settings.lastNZBPromptOnAdd) {
        // The dialog starts from the stored choices and may change them; cancelling gives the
        // default decision.
        if (!prompts.nzbInfo(stats, choices)) return {};
        settings.lastNZBDownloadArticles = choices.downloadArticles;
        // The mode is checked again before it is stored, e.g. 5 is stored as 0.
        settings.lastNZBDownloadMode = static_cast<uint8_t>(choices.downloadMode >= 0 && choices.downloadMode <= 2
                                                                ? choices.downloadMode
                                                                : 0);
        settings.lastNZBAddToList = choices.addToList;
        settings.lastNZBPromptOnAdd = choices.promptOnAdd;
        settings.saveToFile(settingsFile);
    }
    TNzbAddDecision d;
    d.download = choices.downloadArticles;
    d.mode = settings.lastNZBDownloadMode;
    d.addToList = choices.addToList;
    return d;
}

bool nzbFolderNotEmpty(const std::string& folder) {
    struct stat st {};
    // lstat does not follow links. A missing path counts as empty; any other failure counts as not
    // empty, so the question is asked.
    if (::lstat(folder.c_str(), &st) != 0) return errno != ENOENT;
    // A link is something to delete (the link, never what it points to).
    if (!S_ISDIR(st.st_mode)) return true;
    DIR* dir = ::opendir(folder.c_str());
    // A directory that cannot be opened counts as not empty.
    if (!dir) return true;
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        // The first entry other than "." and ".." settles it.
        if (n != "." && n != "..") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

TNzbRemoval removeNzbFiles(const std::vector<std::string>& names, TNZBList& list, const THomePath& home,
                           TSettings& settings, TNzbPrompts& prompts, const TNzbRemovalHooks& hooks) {
    TNzbRemoval out;
    // With no names, nothing is asked or saved.
    if (names.empty()) return out;
    // The options are asked once, before any removal; cancelling leaves every entry and setting as
    // it was.
    if (settings.lastNZBPromptOnRemove) {
        TNzbRemoveOptions o{settings.lastNZBDeleteDownloadFolder, settings.lastNZBAskIfNotEmpty,
                            settings.lastNZBPromptOnRemove};
        if (!prompts.removeOptions(o)) {
            out.cancelled = true;
            return out;
        }
        settings.lastNZBDeleteDownloadFolder = o.deleteDownloadFolder;
        settings.lastNZBAskIfNotEmpty = o.askIfNotEmpty;
        settings.lastNZBPromptOnRemove = o.promptOnRemove;
        settings.saveToFile(home.optionsFile());
    }
    const std::string& root = settings.attDestPath;
    // Remembers a "Yes to all" or "No to all" answer for later names in the loop.
    enum class All { Unset, Yes, No } all = All::Unset;
    // Counts i down from the last index to 0, so the names are removed from the last to the first.
    for (size_t i = names.size(); i-- > 0;) {
        const std::string& name = names[i];
        // release runs for each name, even one no longer in the list.
        if (hooks.release) hooks.release(name);
        // A name that is not in the list is not removed again, but it still counts as removed and
        // gets the removed hook.
        if (list.indexOfName(name) >= 0) {
            bool deleteFolder = settings.lastNZBDeleteDownloadFolder && !root.empty();
            // The question comes only when folders are deleted and asking is on; an empty folder
            // is deleted unasked.
            if (deleteFolder && settings.lastNZBAskIfNotEmpty) {
                const std::string folder = nzbDownloadFolder(root, name);
                if (nzbFolderNotEmpty(folder)) {
                    if (all == All::Unset) {
                        // i names follow this one in the removal order.
                        switch (prompts.deleteFolder(name, folder, i >= 2)) {
                        case TNzbFolderAnswer::Yes: break;
                        case TNzbFolderAnswer::YesToAll: all = All::Yes; break;
                        case TNzbFolderAnswer::No: deleteFolder = false; break;
                        case TNzbFolderAnswer::NoToAll:
                            all = All::No;
                            deleteFolder = false;
                            break;
                        // Cancelling stops at once: names already removed stay in out.removed, and
                        // the rest are left alone.
                        case TNzbFolderAnswer::Cancel: out.cancelled = true; return out;
                        }
                    } else {
                        // After an answer "to all", every later non-empty folder follows it
                        // unasked.
                        deleteFolder = all == All::Yes;
                    }
                }
            }
            try {
                removeNZB(home, list, name, deleteFolder, root);
            } catch (const std::exception& e) {
                // A failed name is recorded with its message, left out of removed, and gets no
                // removed hook; the loop goes on with the next name.
                out.errors.push_back(e.what());
                continue;
            }
        }
        out.removed.push_back(name);
        if (hooks.removed) hooks.removed(name);
    }
    return out;
}

}  // namespace qor::ui
