#pragma once
// The user's favourite newsgroups of one server in named categories, and
// their INI-style file ("Favourites.dat", "deffav.fv", ".fv" files): one
// section per category, one "group=" line per newsgroup. A category without
// groups writes no section, so it does not outlive a save.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileTools.h"

namespace qor {

// Why a category name cannot go into the file, or empty when it can: not
// empty or blank, no '[', ']', '=' and no line breaks or other control
// characters (it is a section name).
std::string categoryNameProblem(std::string_view name);

class TCategory {
public:
    explicit TCategory(std::string name) : name(std::move(name)) {}

    std::string name;

    // Sorted without regard to ASCII case, each name once.
    const std::vector<std::string>& groups() const { return groups_; }
    // False when the group is there already (in any letter case).
    bool addGroup(std::string_view group);
    bool removeGroup(std::string_view group);
    bool hasGroup(std::string_view group) const;

private:
    std::vector<std::string> groups_;
};

class TCategoryList {
public:
    size_t count() const { return items_.size(); }
    TCategory& items(size_t index) { return *items_[index]; }
    const TCategory& items(size_t index) const { return *items_[index]; }
    void clear() { items_.clear(); }

    // The first category of that name (case ignored), or -1.
    int indexOfCategory(std::string_view name) const;
    TCategory* findCategory(std::string_view name);
    // The category of that name, or a new empty one at the end.
    TCategory& getOrAddCategory(std::string_view name);
    // Deletes the group from every category of that name.
    void removeGroup(std::string_view category, std::string_view group);
    // Removes every category of that name; false when there was none.
    bool removeCategory(std::string_view name);
    void categoryNames(std::vector<std::string>& list) const;
    // Appends every category's groups.
    void allGroups(std::vector<std::string>& list) const;
    void sortByName();

    // Checked forms for names from the user: EQorError with a message
    // naming the refused name and why.
    TCategory& addCategoryChecked(std::string_view name);
    bool addGroupChecked(std::string_view category, std::string_view group);

    // Merges the file's sections (in file order) into the list. What the
    // file holds that a save would not write back (lines of no known form,
    // names that cannot be categories or groups) makes the file damaged: it
    // is kept as "<file>.bad" and the result is Unreadable, with what could
    // be read merged all the same. A missing file adds nothing.
    LoadResult addFromFile(const std::string& path);
    // clear, then addFromFile.
    LoadResult loadFromFile(const std::string& path);
    // From text as the file holds it; the problems found, one per line.
    std::vector<std::string> addFromText(std::string_view text);
    // Atomic; creates the folder. Throws EFileError.
    void saveToFile(const std::string& path) const;
    std::string toText() const;

private:
    std::vector<std::unique_ptr<TCategory>> items_;
};

}  // namespace qor
