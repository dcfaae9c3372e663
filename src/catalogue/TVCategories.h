#pragma once
// The logic of the category tree and its panel, without widgets: the tree
// of categories (level 0) and their newsgroups (level 1) that a view shows,
// and the panel's state (server, counts, status text, menu, selection).
// Node texts compare without regard to ASCII case.

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/Categories.h"
#include "catalogue/Newsgroups.h"

namespace qor {

struct TCategoryNode {
    std::string text;
    TCategoryNode* parent = nullptr;  // none for a category
    std::list<TCategoryNode> children;
    int level() const { return parent ? 1 : 0; }
};

class TTVCategories {
public:
    const std::list<TCategoryNode>& roots() const { return roots_; }
    void clear() { roots_.clear(); }
    // Categories and groups together.
    size_t nodeCount() const;

    // One root per category in list order, one child per group in group order.
    void loadCategories(const TCategoryList& list);
    // The list cleared, then filled from the roots in tree order.
    void saveCategories(TCategoryList& list) const;

    TCategoryNode* findCategory(std::string_view name);
    bool hasCategory(std::string_view name) const;
    // None when a root of that name exists.
    TCategoryNode* addCategory(std::string_view name);
    void deleteCategory(std::string_view name);
    // None when the category is missing or holds the group already.
    TCategoryNode* addGroup(std::string_view category, std::string_view group);
    void removeGroup(std::string_view category, std::string_view group);
    bool isFavourite(std::string_view group) const;
    bool categoryHasGroup(std::string_view category, std::string_view group) const;
    // The list cleared, then the texts of the node's children.
    static void groupsOf(const TCategoryNode& node, std::vector<std::string>& list);

    // The text drawn behind a group node: " (count) ".
    static std::string countText(int64_t count);

private:
    const TCategoryNode* findCategoryConst(std::string_view name) const;
    std::list<TCategoryNode> roots_;
};

// The menu items of the panel that change with its state.
struct TCategoryPanelMenu {
    bool newsgroupManager = false;
    bool expandAll = false;
    bool collapseAll = false;
    bool removeNewsgroup = false;
};

class TCategoryPanel {
public:
    // The panel's tree, for the view to show.
    TTVCategories tree;

    const std::string& server() const { return server_; }
    const TNewsgroupList& counts() const { return counts_; }
    const std::string& statusText() const { return statusText_; }
    const TCategoryPanelMenu& menu() const { return menu_; }
    // What loading the categories file found (a damaged one is kept as ".bad").
    const LoadResult& categoriesLoad() const { return categoriesLoad_; }

    // Clears the tree and the counts and takes the server; loads the counts
    // from listFile and the categories from categoriesFile when they are
    // given. An empty server leaves the panel empty.
    void loadServer(const std::string& server, const std::string& listFile, const std::string& categoriesFile);
    // For the panel's server (case ignored): the new count, and a repaint.
    void updateCount(const std::string& server, const std::string& group, int64_t count);
    void removeGroupNode(const std::string& server, const std::string& category, const std::string& group);
    // The count behind a group: 0 when the list lacks it.
    int64_t countOf(const std::string& group) const { return counts_.countOf(group); }

    // A change of the tree's selection (none for nothing selected): sets
    // the menu and, for a node, fires onSelection.
    void select(const TCategoryNode* node);
    // server, groups, group, category
    std::function<void(const std::string&, const std::vector<std::string>&, const std::string&, const std::string&)>
        onSelection;
    // The view should draw the tree again (counts changed).
    std::function<void()> onRepaint;

private:
    void updateStatus();

    std::string server_;
    TNewsgroupList counts_;
    std::string statusText_;
    TCategoryPanelMenu menu_;
    LoadResult categoriesLoad_;
};

}  // namespace qor
