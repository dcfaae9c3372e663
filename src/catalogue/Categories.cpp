/*
 * Checks category names and keeps each category's newsgroups sorted case-insensitively without
 * duplicates. The list is read from and written to INI text, one section per category and one key
 * per group. Reading collects problems and keeps what it can; the checked adders throw EQorError
 * instead. Categories keep the order they were added in until sortByName runs.
 */
#include "catalogue/Categories.h"

#include <algorithm>

#include "catalogue/Newsgroups.h"
#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/StrTools.h"

namespace qor {

std::string categoryNameProblem(std::string_view name) {
    // Blank-only names are reported as empty before the leading or trailing blank check, so "  "
    // gets the empty message.
    if (trimView(name).empty()) return "a category name cannot be empty";
    if (trimView(name).size() != name.size()) return "a category name cannot begin or end with a blank";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) return "a category name cannot hold line breaks or control characters";
        // These characters are refused because toText writes names as INI section headers, where
        // they would break the syntax.
        if (c == '[' || c == ']' || c == '=') return "a category name cannot hold \"[\", \"]\" or \"=\"";
    }
    return {};
}

bool TCategory::addGroup(std::string_view group) {
    // lower_bound keeps groups_ sorted for hasGroup's binary_search. The iequals test refuses
    // "Alt.Test" when "alt.test" is already there.
    const auto it = std::lower_bound(groups_.begin(), groups_.end(), group, ILess());
    if (it != groups_.end() && iequals(*it, group)) return false;
    groups_.insert(it, std::string(group));
    return true;
}

bool TCategory::removeGroup(std::string_view group) {
    const auto it = std::lower_bound(groups_.begin(), groups_.end(), group, ILess());
    if (it == groups_.end() || !iequals(*it, group)) return false;
    groups_.erase(it);
    return true;
}

bool TCategory::hasGroup(std::string_view group) const {
    return std::binary_search(groups_.begin(), groups_.end(), group, ILess());
}

// A linear scan that answers the first case-insensitive match, or -1 when there is none.
int TCategoryList::indexOfCategory(std::string_view name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (iequals(items_[i]->name, name)) return static_cast<int>(i);
    return -1;
}

TCategory* TCategoryList::findCategory(std::string_view name) {
    const int i = indexOfCategory(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TCategory& TCategoryList::getOrAddCategory(std::string_view name) {
    if (TCategory* c = findCategory(name)) return *c;
    items_.push_back(std::make_unique<TCategory>(std::string(name)));
    return *items_.back();
}

void TCategoryList::removeGroup(std::string_view category, std::string_view group) {
    for (auto& c : items_)
        if (iequals(c->name, category)) c->removeGroup(group);
}

bool TCategoryList::removeCategory(std::string_view name) {
    const size_t before = items_.size();
    // Every category whose name matches ignoring case is removed.
    std::erase_if(items_, [&](const std::unique_ptr<TCategory>& c) { return iequals(c->name, name); });
    return items_.size() != before;
}

void TCategoryList::categoryNames(std::vector<std::string>& list) const {
    list.clear();
    for (const auto& c : items_) list.push_back(c->name);
}

void TCategoryList::allGroups(std::vector<std::string>& list) const {
    // Unlike categoryNames, this appends without clearing, and a group in several categories
    // appears once for each.
    for (const auto& c : items_) list.insert(list.end(), c->groups().begin(), c->groups().end());
}

void TCategoryList::sortByName() {
    // stable_sort keeps the order of names that differ only in case.
    std::stable_sort(items_.begin(), items_.end(), [](const std::unique_ptr<TCategory>& a,
                                                      const std::unique_ptr<TCategory>& b) {
        return icompare(a->name, b->name) < 0;
    });
}

TCategory& TCategoryList::addCategoryChecked(std::string_view name) {
    const std::string problem = categoryNameProblem(name);
    if (!problem.empty())
        throw EQorError("The category \"" + replaceControlChars(name) + "\" is refused: " + problem);
    return getOrAddCategory(name);
}

bool TCategoryList::addGroupChecked(std::string_view category, std::string_view group) {
    // The group is checked first, so a refused group never leaves a new, empty category behind.
    const std::string problem = groupNameProblem(group);
    if (!problem.empty())
        throw EQorError("The newsgroup \"" + replaceControlChars(group) + "\" is refused: " + problem);
    return addCategoryChecked(category).addGroup(group);
}

std::vector<std::string> TCategoryList::addFromText(std::string_view text) {
    IniFile ini;
    std::vector<std::string> problems = ini.parseReporting(text, true);
    for (const IniFile::Section& s : ini.sections()) {
        const std::string categoryProblem = categoryNameProblem(s.name);
        // A bad section is skipped with all its entries; a bad key skips only itself. Values are
        // ignored.
        if (!categoryProblem.empty()) {
            problems.push_back("section \"" + replaceControlChars(s.name) + "\": " + categoryProblem);
            continue;
        }
        TCategory& c = getOrAddCategory(s.name);
        for (const IniFile::Entry& e : s.entries) {
            const std::string groupProblem = groupNameProblem(e.key);
            if (groupProblem.empty())
                c.addGroup(e.key);
            else
                problems.push_back("\"" + replaceControlChars(e.key) + "\": " + groupProblem);
        }
    }
    return problems;
}

LoadResult TCategoryList::addFromFile(const std::string& path) {
    std::string text;
    LoadResult r = readWholeFile(path, text);
    // A missing file is passed back as it is, with nothing added.
    if (r.status == LoadStatus::Missing) return r;
    if (!r.ok()) return damagedFileResult(path, {r.message}, "No categories could be read");
    const std::vector<std::string> problems = addFromText(text);
    if (problems.empty()) return r;
    return damagedFileResult(path, problems, "The categories that could be read are used");
}

LoadResult TCategoryList::loadFromFile(const std::string& path) {
    // clear runs first, so loading replaces the list, whereas addFromFile merges into it.
    clear();
    return addFromFile(path);
}

std::string TCategoryList::toText() const {
    IniFile ini;
    for (const auto& c : items_) {
        // Categories without groups are not written, so an empty category is lost after a save and
        // a load.
        if (c->groups().empty()) continue;
        for (const std::string& g : c->groups()) ini.set(c->name, g, "");
    }
    return ini.serialize();
}

void TCategoryList::saveToFile(const std::string& path) const { atomicWriteFile(path, toText()); }

}  // namespace qor
