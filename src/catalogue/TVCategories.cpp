/*
 * TTVCategories holds categories as a two-level tree: one root node per category, with one child
 * node per group that points back to its root through parent. loadCategories and saveCategories
 * copy between the tree and a TCategoryList, and the lookups and edits compare names with ASCII
 * case ignored. TCategoryPanel pairs such a tree with the newsgroup counts of one server, keeps a
 * status line and menu flags in step with them, and passes selections to onSelection.
 */
#include "catalogue/TVCategories.h"

#include <algorithm>

#include "common/StrTools.h"

namespace qor {

size_t TTVCategories::nodeCount() const {
    // Only two levels are counted: roots and their direct children.
    size_t n = roots_.size();
    for (const TCategoryNode& r : roots_) n += r.children.size();
    return n;
}

void TTVCategories::loadCategories(const TCategoryList& list) {
    roots_.clear();
    for (size_t i = 0; i < list.count(); ++i) {
        TCategoryNode& root = roots_.emplace_back();
        root.text = list.items(i).name;
        // Groups keep the category's own order, which is sorted by name.
        for (const std::string& g : list.items(i).groups()) {
            TCategoryNode& child = root.children.emplace_back();
            child.text = g;
            child.parent = &root;
        }
    }
}

void TTVCategories::saveCategories(TCategoryList& list) const {
    list.clear();
    for (const TCategoryNode& r : roots_) {
        // getOrAddCategory merges roots with the same name (case ignored) into one category, and
        // addGroup drops repeated groups. A root without children becomes a category without
        // groups, which a file save does not keep.
        TCategory& c = list.getOrAddCategory(r.text);
        for (const TCategoryNode& child : r.children) c.addGroup(child.text);
    }
}

const TCategoryNode* TTVCategories::findCategoryConst(std::string_view name) const {
    for (const TCategoryNode& r : roots_)
        if (iequals(r.text, name)) return &r;
    return nullptr;
}

TCategoryNode* TTVCategories::findCategory(std::string_view name) {
    // The cast only drops the const that the const search added, because this object is reached
    // here through a non-const this.
    return const_cast<TCategoryNode*>(findCategoryConst(name));
}

bool TTVCategories::hasCategory(std::string_view name) const { return findCategoryConst(name) != nullptr; }

TCategoryNode* TTVCategories::addCategory(std::string_view name) {
    // Returns nullptr when a category of that name exists in any letter case.
    if (hasCategory(name)) return nullptr;
    TCategoryNode& root = roots_.emplace_back();
    root.text = std::string(name);
    return &root;
}

void TTVCategories::deleteCategory(std::string_view name) {
    const auto it = std::find_if(roots_.begin(), roots_.end(), [&](const TCategoryNode& r) { return iequals(r.text, name); });
    if (it != roots_.end()) roots_.erase(it);
}

TCategoryNode* TTVCategories::addGroup(std::string_view category, std::string_view group) {
    TCategoryNode* root = findCategory(category);
    // Returns nullptr when there is no such category or when it holds the group already, so each
    // root's children stay unique.
    if (!root) return nullptr;
    for (const TCategoryNode& c : root->children)
        if (iequals(c.text, group)) return nullptr;
    TCategoryNode& child = root->children.emplace_back();
    child.text = std::string(group);
    child.parent = root;
    return &child;
}

void TTVCategories::removeGroup(std::string_view category, std::string_view group) {
    TCategoryNode* root = findCategory(category);
    if (!root) return;
    const auto it = std::find_if(root->children.begin(), root->children.end(),
                                 [&](const TCategoryNode& c) { return iequals(c.text, group); });
    // Only the first match is removed; addGroup keeps group names unique within a root.
    if (it != root->children.end()) root->children.erase(it);
}

bool TTVCategories::isFavourite(std::string_view group) const {
    for (const TCategoryNode& r : roots_)
        for (const TCategoryNode& c : r.children)
            if (iequals(c.text, group)) return true;
    return false;
}

bool TTVCategories::categoryHasGroup(std::string_view category, std::string_view group) const {
    const TCategoryNode* root = findCategoryConst(category);
    if (!root) return false;
    for (const TCategoryNode& c : root->children)
        if (iequals(c.text, group)) return true;
    return false;
}

// The list is cleared first, so it holds only this node's groups.
void TTVCategories::groupsOf(const TCategoryNode& node, std::vector<std::string>& list) {
    list.clear();
    for (const TCategoryNode& c : node.children) list.push_back(c.text);
}

std::string TTVCategories::countText(int64_t count) { return " (" + formatCount(count) + ") "; }

void TCategoryPanel::loadServer(const std::string& server, const std::string& listFile,
                                const std::string& categoriesFile) {
    // Everything is reset before loading, so an empty server name leaves an empty tree, no counts
    // and the menu entries off.
    tree.clear();
    counts_.clear();
    categoriesLoad_ = LoadResult();
    server_ = server;
    if (!server_.empty()) {
        if (!listFile.empty()) counts_.loadFromFile(listFile);
        if (!categoriesFile.empty()) {
            TCategoryList list;
            // The load result is kept even when the file was damaged, while the part that could be
            // read still fills the tree.
            categoriesLoad_ = list.loadFromFile(categoriesFile);
            tree.loadCategories(list);
        }
    }
    updateStatus();
    menu_.newsgroupManager = !server_.empty();
    menu_.expandAll = menu_.collapseAll = tree.nodeCount() > 0;
    menu_.removeNewsgroup = false;
}

void TCategoryPanel::updateStatus() {
    const size_t categories = tree.roots().size();
    // Groups are all nodes minus the roots. For example, two categories with 3 and 4 groups give
    // nodeCount 9 and "7 newsgroups in 2 categories".
    statusText_ = std::to_string(tree.nodeCount() - categories) + " newsgroups in " + std::to_string(categories) +
                  " categories";
}

void TCategoryPanel::updateCount(const std::string& server, const std::string& group, int64_t count) {
    // Counts for another server are ignored. setCount keeps counts_ sorted, so later lookups still
    // find every group.
    if (server_.empty() || !iequals(server, server_)) return;
    counts_.setCount(group, count);
    if (onRepaint) onRepaint();
}

void TCategoryPanel::removeGroupNode(const std::string& server, const std::string& category,
                                     const std::string& group) {
    if (server_.empty() || !iequals(server, server_)) return;
    tree.removeGroup(category, group);
    updateStatus();
}

void TCategoryPanel::select(const TCategoryNode* node) {
    // A level-0 node is handled as a category and a level-1 node as a group. Removing is offered
    // only for a group, and a null node turns it off and reports nothing.
    menu_.removeNewsgroup = node && node->level() == 1;
    if (!node) return;
    std::vector<std::string> groups;
    std::string group, category;
    if (node->level() == 0) {
        TTVCategories::groupsOf(*node, groups);
        category = node->text;
    } else {
        // A group reports itself as the only group, along with its parent's category name; a
        // category reports all its groups and an empty group name.
        groups.push_back(node->text);
        group = node->text;
        category = node->parent->text;
    }
    if (onSelection) onSelection(server_, groups, group, category);
}

}  // namespace qor
