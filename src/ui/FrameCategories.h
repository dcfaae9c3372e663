#pragma once
// The category panel on the left of the "Newsgroups" tab: the tree of a
// server's categories and favourite groups with the groups' article counts,
// a one-panel status line and the panel's pop-up menu. The state lives in
// TCategoryPanel; the widgets only show it and pass the user's commands on.

#include <QIcon>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QWidget>
#include <string>
#include <vector>

#include "catalogue/TVCategories.h"

class QAction;
class QLabel;
class QMenu;

namespace qor::ui {

// Draws a group's article count in grey right behind its name.
class TCategoryCountDelegate : public QStyledItemDelegate {
public:
    TCategoryCountDelegate(const TCategoryPanel& panel, QObject* parent)
        : QStyledItemDelegate(parent), panel_(panel) {}
    // " (1,234) " for a group row, empty for a category row.
    QString countText(const QModelIndex& index) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const TCategoryPanel& panel_;
};

// The tree control: categories at level 0, their groups at level 1.
class TTVCategoriesView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TTVCategoriesView(QWidget* parent = nullptr);
    // The node an item shows (items are rebuilt with the tree).
    static const TCategoryNode* nodeOf(const QTreeWidgetItem* item);
    QTreeWidgetItem* itemOf(const std::string& category, const std::string& group = {}) const;
    const TCategoryNode* selectedNode() const;
};

class TFrame_Categories : public QWidget {
    Q_OBJECT
public:
    explicit TFrame_Categories(QWidget* parent = nullptr);

    void loadServer(const std::string& server, const std::string& listFile, const std::string& categoriesFile);
    void updateCount(const std::string& server, const std::string& group, int64_t count);
    void removeGroupNode(const std::string& server, const std::string& category, const std::string& group);
    // "Newsgroup-Manager..." stays disabled until an owner answers it.
    void setNewsgroupManagerAvailable(bool available);

    const TCategoryPanel& panel() const { return panel_; }
    TTVCategoriesView& tree() { return *tree_; }
    TCategoryCountDelegate& countDelegate() { return *delegate_; }
    QMenu* menu() const { return menu_; }
    QString statusText() const;
    QAction* newsgroupManagerAction() const { return actManager_; }
    QAction* expandAllAction() const { return actExpand_; }
    QAction* collapseAllAction() const { return actCollapse_; }
    QAction* removeNewsgroupAction() const { return actRemove_; }
    QAction* showNewsgroupsAction() const { return actShow_; }

signals:
    void newsgroupManagerRequested(const std::string& server);
    void removeNewsgroupRequested(const std::string& server, const std::string& group, const std::string& category);
    void selectionChanged(const std::string& server, const std::vector<std::string>& groups, const std::string& group,
                          const std::string& category);

private:
    // What the user opened and selected, by name: the nodes behind the
    // items do not outlive a change of the tree.
    struct ViewState {
        std::vector<std::string> open;
        std::string category, group;
    };
    ViewState viewState() const;
    // Before the panel's tree changes: the items point into it.
    void clearItems();
    // Fills the view from the panel's tree and puts the state back.
    void rebuild(const ViewState& state, bool expandAll);
    void selectionMoved();
    void updateCommands();
    void expandOrCollapse(bool expand);

    TCategoryPanel panel_;
    TTVCategoriesView* tree_;
    TCategoryCountDelegate* delegate_;
    QLabel* status_;
    QMenu* menu_;
    QAction *actManager_, *actExpand_, *actCollapse_, *actRemove_, *actShow_;
    QIcon categoryIcon_, groupIcon_;
    bool managerAvailable_ = false;
    // The node the panel was last told about, to tell it of changes only.
    const TCategoryNode* selected_ = nullptr;
};

}  // namespace qor::ui
