/*
 * Shows the panel's category tree in a QTreeWidget: each top-level item is a category, each child
 * is one of its groups, and every item stores under kNodeRole the address of the TCategoryNode it
 * shows. These addresses point into panel_.tree, so every change to that tree runs in order:
 * clearItems, then the panel call, then rebuild. Rebuild recreates the items and restores
 * expansion and selection by name. The delegate paints each group's count after its name and
 * widens the row to fit it. Selection changes reach the panel through selectionMoved, and the
 * panel's callbacks come back as a repaint or the selectionChanged signal.
 */
#include "ui/FrameCategories.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include "common/StrTools.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {
// Item data role that holds a TCategoryNode address as a quintptr; rebuild writes it, nodeOf and
// countText read it.
constexpr int kNodeRole = Qt::UserRole;
}

// --- the count behind a group ---

QString TCategoryCountDelegate::countText(const QModelIndex& index) const {
    // Category rows have no parent index, so they get no count.
    if (!index.parent().isValid()) return {};
    const auto* node = reinterpret_cast<const TCategoryNode*>(index.data(kNodeRole).value<quintptr>());
    if (!node) return {};
    // The count is looked up in the panel by the group's name and formatted by
    // TTVCategories::countText.
    return QString::fromStdString(TTVCategories::countText(panel_.countOf(node->text)));
}

void TCategoryCountDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // The base class paints the icon, name, selection and focus first; the count is then drawn on
    // top, in the space after the name.
    QStyledItemDelegate::paint(painter, option, index);
    const QString count = countText(index);
    if (count.isEmpty()) return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // The style insets the name by the focus frame's margin.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // Example: a text rect at x=40, a focus margin metric of 2 (so margin 3) and a name 60 px wide
    // put the count at x=103; in a row whose right edge is 199, the count gets 97 px.
    const int left = textRect.left() + margin + opt.fontMetrics.horizontalAdvance(opt.text);
    // std::max keeps the width at zero when the name already runs past the row.
    const QRect area(left, option.rect.top(), std::max(0, option.rect.right() - left + 1), option.rect.height());
    painter->save();
    // The disabled text colour gives the grey. save/restore keeps this pen and font from leaking
    // into later painting with the same painter.
    painter->setPen(opt.palette.color(QPalette::Disabled, QPalette::Text));
    painter->setFont(opt.font);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, count);
    painter->restore();
}

QSize TCategoryCountDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString count = countText(index);
    // Adding the count's width lets the ResizeToContents column fit both the name and the count.
    if (!count.isEmpty()) size.rwidth() += option.fontMetrics.horizontalAdvance(count);
    return size;
}

// --- the tree ---

TTVCategoriesView::TTVCategoriesView(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("TVCategories");
    setHeaderHidden(true);
    setColumnCount(1);
    // Single selection is what lets selectedNode read only the first selected item.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Long names with their counts scroll instead of being cut off.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
}

const TCategoryNode* TTVCategoriesView::nodeOf(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<const TCategoryNode*>(item->data(0, kNodeRole).value<quintptr>()) : nullptr;
}

QTreeWidgetItem* TTVCategoriesView::itemOf(const std::string& category, const std::string& group) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = topLevelItem(i);
        // Names match case-insensitively. Only the first category with that name is searched, and
        // a missing group returns nullptr without trying later categories.
        if (!iequals(nodeOf(root)->text, category)) continue;
        // An empty group asks for the category row itself.
        if (group.empty()) return root;
        for (int j = 0; j < root->childCount(); ++j)
            if (iequals(nodeOf(root->child(j))->text, group)) return root->child(j);
        return nullptr;
    }
    return nullptr;
}

const TCategoryNode* TTVCategoriesView::selectedNode() const {
    const QList<QTreeWidgetItem*> items = selectedItems();
    return items.isEmpty() ? nullptr : nodeOf(items.front());
}

// --- the panel ---

TFrame_Categories::TFrame_Categories(QWidget* parent) : QWidget(parent) {
    setObjectName("Frame_Categories");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    tree_ = new TTVCategoriesView(this);
    // The delegate reads counts through a reference to panel_; tree_, as its parent, owns it.
    delegate_ = new TCategoryCountDelegate(panel_, tree_);
    tree_->setItemDelegate(delegate_);
    categoryIcon_ = style()->standardIcon(QStyle::SP_DirIcon);
    groupIcon_ = style()->standardIcon(QStyle::SP_FileIcon);
    box->addWidget(tree_, 1);
    auto* bar = new QStatusBar(this);
    bar->setObjectName("StatusBar");
    bar->setSizeGripEnabled(false);
    status_ = new QLabel(bar);
    bar->addWidget(status_, 1);
    box->addWidget(bar);

    menu_ = new QMenu(this);
    menu_->setObjectName("PopupCategories");
    actManager_ = menu_->addAction("Newsgroup-Manager...");
    menu_->addSeparator();
    actExpand_ = menu_->addAction("Expand all");
    actCollapse_ = menu_->addAction("Collapse all");
    menu_->addSeparator();
    actRemove_ = menu_->addAction("Remove newsgroup");
    menu_->addSeparator();
    actShow_ = menu_->addAction("Show newsgroups");
    actShow_->setCheckable(true);
    actShow_->setChecked(true);

    connect(actManager_, &QAction::triggered, this, [this] { emit newsgroupManagerRequested(panel_.server()); });
    connect(actExpand_, &QAction::triggered, this, [this] { expandOrCollapse(true); });
    connect(actCollapse_, &QAction::triggered, this, [this] { expandOrCollapse(false); });
    connect(actRemove_, &QAction::triggered, this, [this] {
        const TCategoryNode* node = tree_->selectedNode();
        // Only group rows (level 1) can be removed; a category row or no selection does nothing.
        if (!node || node->level() != 1) return;
        // Copies: the answer may rebuild the tree and free the node.
        const std::string group = node->text, category = node->parent->text;
        emit removeNewsgroupRequested(panel_.server(), group, category);
    });
    // The panel's splitter handle hides with it.
    connect(actShow_, &QAction::toggled, this, &QWidget::setVisible);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &TFrame_Categories::selectionMoved);
    connect(tree_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(tree_->viewport()->mapToGlobal(at)); });
    // Callbacks the panel invokes: onRepaint refreshes the drawn counts, and onSelection passes
    // the panel's choice on as selectionChanged.
    panel_.onRepaint = [this] {
        tree_->viewport()->update();
        // A longer count may need more room.
        tree_->resizeColumnToContents(0);
    };
    panel_.onSelection = [this](const std::string& server, const std::vector<std::string>& groups,
                                const std::string& group, const std::string& category) {
        emit selectionChanged(server, groups, group, category);
    };
    // Runs the normal load path once, so the tree, the status line and the command states are set
    // before any server is loaded.
    loadServer({}, {}, {});
}

void TFrame_Categories::loadServer(const std::string& server, const std::string& listFile,
                                   const std::string& categoriesFile) {
    // Items go first because they hold addresses into the tree the panel is about to replace.
    // Everything is then rebuilt fully expanded, with no selection to restore.
    clearItems();
    panel_.loadServer(server, listFile, categoriesFile);
    rebuild({}, true);
}

void TFrame_Categories::updateCount(const std::string& server, const std::string& group, int64_t count) {
    // Only the panel is told here; any redraw of the view has to come back through onRepaint.
    panel_.updateCount(server, group, count);
}

void TFrame_Categories::removeGroupNode(const std::string& server, const std::string& category,
                                        const std::string& group) {
    // The view state is read before clearItems, while the items still lead to valid nodes. Rebuild
    // then reopens categories and reselects by name, so removing the selected group leaves nothing
    // selected.
    const ViewState state = viewState();
    clearItems();
    panel_.removeGroupNode(server, category, group);
    rebuild(state, false);
}

void TFrame_Categories::setNewsgroupManagerAvailable(bool available) {
    managerAvailable_ = available;
    updateCommands();
}

QString TFrame_Categories::statusText() const { return status_->text(); }

TFrame_Categories::ViewState TFrame_Categories::viewState() const {
    ViewState state;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        if (tree_->topLevelItem(i)->isExpanded())
            state.open.push_back(TTVCategoriesView::nodeOf(tree_->topLevelItem(i))->text);
    if (const TCategoryNode* n = tree_->selectedNode()) {
        // A group row records its parent as the category and itself as the group; a category row
        // leaves the group empty.
        state.category = n->parent ? n->parent->text : n->text;
        if (n->parent) state.group = n->text;
    }
    return state;
}

void TFrame_Categories::clearItems() {
    // Blocking signals stops clear from firing itemSelectionChanged into selectionMoved while the
    // items are being deleted.
    tree_->blockSignals(true);
    tree_->clear();
    tree_->blockSignals(false);
}

void TFrame_Categories::rebuild(const ViewState& state, bool expandAll) {
    // Signals stay blocked while items are built and the selection is restored, so selectionMoved
    // runs once at the end instead of once per change.
    tree_->blockSignals(true);
    for (const TCategoryNode& root : panel_.tree.roots()) {
        auto* item = new QTreeWidgetItem(tree_, {screenText(root.text)});
        item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&root)));
        item->setIcon(0, categoryIcon_);
        for (const TCategoryNode& g : root.children) {
            auto* child = new QTreeWidgetItem(item, {screenText(g.text)});
            child->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&g)));
            child->setIcon(0, groupIcon_);
        }
        bool expand = expandAll;
        // A category opens if expandAll is set or its name is in state.open, compared
        // case-insensitively.
        for (const std::string& name : state.open) expand = expand || iequals(name, root.text);
        item->setExpanded(expand);
    }
    if (!state.category.empty())
        if (QTreeWidgetItem* item = tree_->itemOf(state.category, state.group)) {
            tree_->setCurrentItem(item);
            item->setSelected(true);
        }
    tree_->blockSignals(false);
    tree_->resizeColumnToContents(0);
    status_->setText(QString::fromStdString(panel_.statusText()));
    // Reports the final selection, which is none if the saved one no longer exists.
    selectionMoved();
}

void TFrame_Categories::selectionMoved() {
    const TCategoryNode* node = tree_->selectedNode();
    // The panel is told only when the node address differs from the last one reported.
    if (node != selected_) {
        selected_ = node;
        panel_.select(node);
    }
    updateCommands();
}

void TFrame_Categories::updateCommands() {
    const TCategoryPanelMenu& m = panel_.menu();
    // Each command needs both the panel's menu flag and the frame's own condition; the manager
    // command also needs setNewsgroupManagerAvailable(true).
    actManager_->setEnabled(m.newsgroupManager && managerAvailable_);
    // The tree can lose its last node without a new server.
    const bool nodes = panel_.tree.nodeCount() > 0;
    actExpand_->setEnabled(m.expandAll && nodes);
    actCollapse_->setEnabled(m.collapseAll && nodes);
    actRemove_->setEnabled(m.removeNewsgroup);
}

void TFrame_Categories::expandOrCollapse(bool expand) {
    if (expand)
        tree_->expandAll();
    else
        tree_->collapseAll();
    QTreeWidgetItem* item = tree_->currentItem();
    // With no selection the view scrolls to the first category; an empty tree scrolls nowhere.
    if (!item || !tree_->selectedNode()) item = tree_->topLevelItem(0);
    if (item) tree_->scrollToItem(item);
}

}  // namespace qor::ui
