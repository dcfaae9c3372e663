/*
 * Shows a server's newsgroup list beside an editable tree of favourite categories and keeps the
 * two in step. The list is read from the server's list file into a shared TNewsgroupList. Typing
 * in the search box restarts a 500 ms single-shot timer, whose timeout hands the list and the
 * parsed words to the filter, and its finished rows come back through showRows. Every category
 * edit changes cats_ first and then calls rebuildTree, which recreates all tree items from cats_;
 * drags carry the group and its source category as MIME data to onDrop and then dropGroup. While a
 * download job is set in job_, the window is busy, filtering is held back, OK and closing are
 * refused and Cancel cancels the job, until jobChanged sees its end.
 */
#include "ui/FrmNewsgroupManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <set>
#include <utility>

#include "catalogue/Categories.h"
#include "catalogue/Job_GetGroupList.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "servers/UsenetServer.h"
#include "shell/Engine.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

// Title of every question and error box this window opens.
constexpr const char* kBoxTitle = "Trevasso";
// Tree items show screenText of a name, so the name itself is kept under this role; categoryOf,
// groupOf and the rename handler read it back from here.
constexpr int kNameRole = Qt::UserRole;  // the node's text as stored
constexpr const char* kNewCategory = "Category";

// Passes the explicit length, so the whole string is converted, embedded zero bytes included.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Copies exactly size() bytes of a MIME payload; an absent format gives an empty string.
std::string bytes(const QByteArray& a) { return std::string(a.constData(), static_cast<size_t>(a.size())); }

}  // namespace

// --- the tree ---

TTVManagerCategories::TTVManagerCategories(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("TVCategories");
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // DragDrop, not InternalMove: the tree starts drags of its own groups and also takes drags
    // coming from the newsgroup list view.
    setDragDropMode(QAbstractItemView::DragDrop);
    // Editing starts only by the edit key or by editItem from the add and rename commands; a
    // double click is left free for removing a group.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    // The window connects customContextMenuRequested to its category pop-up menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
}

// Top-level items are categories and children are groups, so a group answers its parent's name;
// for example, "alt.test" under "Pictures" gives "Pictures". A null item gives an empty string.
std::string TTVManagerCategories::categoryOf(const QTreeWidgetItem* item) {
    if (!item) return {};
    const QTreeWidgetItem* root = item->parent() ? item->parent() : item;
    return root->data(0, kNameRole).toString().toStdString();
}

std::string TTVManagerCategories::groupOf(const QTreeWidgetItem* item) {
    // Only a child item has a group; a category or a null item gives an empty string.
    return item && item->parent() ? item->data(0, kNameRole).toString().toStdString() : std::string();
}

// Both formats are listed, so Qt's item drag can carry the payload that mimeData builds.
QStringList TTVManagerCategories::mimeTypes() const { return {TNewsgroupModel::kMimeType, kCategoryMimeType}; }

QMimeData* TTVManagerCategories::mimeData(const QList<QTreeWidgetItem*>& items) const {
    // Only groups move; a category stays where it is.
    if (items.isEmpty() || !items.front()->parent()) return nullptr;
    // Returning nullptr above means Qt starts no drag at all.
    auto* data = new QMimeData;
    // Only the first item is packed, and the tree allows a single selection. The category tells
    // the drop where to take the group from; a drag from the list carries no category format, so
    // there "from" reads empty.
    const std::string group = groupOf(items.front()), category = categoryOf(items.front());
    data->setData(TNewsgroupModel::kMimeType, QByteArray::fromStdString(group));
    data->setData(kCategoryMimeType, QByteArray::fromStdString(category));
    return data;
}

// Shared by move and drop: with drop false it only asks onDrop whether the drop would be taken. A
// drop on a group item counts as a drop on that group's category through categoryOf.
bool TTVManagerCategories::handle(QDropEvent* event, bool drop) {
    const QMimeData* data = event->mimeData();
    // Refused without a group payload or without a window handler.
    if (!data || !data->hasFormat(TNewsgroupModel::kMimeType) || !onDrop) return false;
    const QTreeWidgetItem* target = itemAt(event->position().toPoint());
    if (!target) return false;
    const std::string group = bytes(data->data(TNewsgroupModel::kMimeType));
    const std::string from = bytes(data->data(kCategoryMimeType));
    return onDrop(categoryOf(target), group, from, drop);
}

// Any drag carrying a group is let in here; whether the spot under the cursor takes it is decided
// on each move.
void TTVManagerCategories::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && event->mimeData()->hasFormat(TNewsgroupModel::kMimeType))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TTVManagerCategories::dragMoveEvent(QDragMoveEvent* event) {
    if (handle(event, false)) {
        // A copy action, as in dropEvent, so the view does not remove a source item; the window's
        // rebuild shows the move.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TTVManagerCategories::dropEvent(QDropEvent* event) {
    // The window moves the group itself: the tree must not drop an item of its own.
    event->setDropAction(Qt::CopyAction);
    // The base dropEvent is not called, so the tree inserts no item itself.
    if (handle(event, true))
        event->accept();
    else
        event->ignore();
}

// --- the window ---

TFormNewsgroupManager::TFormNewsgroupManager(TEngine& engine, std::string server, QWidget* parent)
    : TFormTitle(parent), engine_(engine), server_(std::move(server)), list_(std::make_shared<TNewsgroupList>()),
      filter_(new TNewsgroupFilter(this)) {
    setObjectName("FormNewsgroupManager");
    setTitle(qs("Newsgroup-Manager for server " + server_));
    // Default question box; since ask is public, it can be replaced through execNewsgroupManager's
    // prepare before the window runs.
    ask = [this](const QString& text) {
        return QMessageBox::question(this, kBoxTitle, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    showError = [this](const QString& text) { QMessageBox::critical(this, kBoxTitle, text); };

    // Standard style icons are used for every tool button.
    QStyle* st = style();
    // The categories: tool bar, tree, pop-up menu.
    toolBarCategories = new QToolBar(this);
    toolBarCategories->setObjectName("ToolBarCategories");
    toolBarCategories->setIconSize(QSize(16, 16));
    actAddCategory = toolBarCategories->addAction(st->standardIcon(QStyle::SP_FileDialogNewFolder), "Add category");
    actRenameCategory = toolBarCategories->addAction(st->standardIcon(QStyle::SP_FileDialogDetailedView), "Rename category");
    actDeleteCategory = toolBarCategories->addAction(st->standardIcon(QStyle::SP_DialogDiscardButton), "Delete category");
    toolBarCategories->addSeparator();
    actRemoveGroup = toolBarCategories->addAction(st->standardIcon(QStyle::SP_TrashIcon), "Remove newsgroup");
    actRemoveUnavailable = toolBarCategories->addAction(st->standardIcon(QStyle::SP_BrowserReload),
                                                        "Remove all newsgroups, which are not available on the server");
    toolBarCategories->addSeparator();
    actSaveAs = toolBarCategories->addAction(st->standardIcon(QStyle::SP_DialogSaveButton), "Save favourites as...");
    actAddFrom = toolBarCategories->addAction(st->standardIcon(QStyle::SP_DialogOpenButton), "Add favourites from...");
    tree = new TTVManagerCategories(this);
    popupCategories = new QMenu(this);
    popupCategories->setObjectName("PopupCategories");
    // The menus hold the same QAction objects as the tool bars, so updateActions enables or
    // disables both at once.
    for (QAction* a : {actAddCategory, actRenameCategory, actDeleteCategory}) popupCategories->addAction(a);
    popupCategories->addSeparator();
    for (QAction* a : {actRemoveGroup, actRemoveUnavailable}) popupCategories->addAction(a);
    popupCategories->addSeparator();
    for (QAction* a : {actSaveAs, actAddFrom}) popupCategories->addAction(a);
    info_[0] = new QLabel(
        "You may \"drag & drop\" from the list of available newsgroups to the category-tree, or from one category "
        "to another one. Add or remove a single newsgroup by double clicking.",
        this);

    // The available newsgroups: tool bar, search box, list, pop-up menu.
    toolBarNewsgroups = new QToolBar(this);
    toolBarNewsgroups->setObjectName("ToolBarNewsgroups");
    toolBarNewsgroups->setIconSize(QSize(16, 16));
    actDownload = toolBarNewsgroups->addAction(st->standardIcon(QStyle::SP_ArrowDown), "Download list from server");
    actAddToFavourites = toolBarNewsgroups->addAction(st->standardIcon(QStyle::SP_ArrowLeft), "Add newsgroup to favourites");
    info_[1] = new QLabel(
        "To search for newsgroups, enter words (divided by a space character). A leading minus-sign (-) will "
        "exclude this word. Example: pic bin -erot",
        this);
    editSearch = new QLineEdit(this);
    editSearch->setObjectName("EditSearch");
    editSearch->setClearButtonEnabled(true);
    listView = new TLVNewsgroups(this);
    listView->setObjectName("LVNewsgroups");
    listView->isFavourite() = [this](const std::string& g) { return isFavourite(g); };
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    popupNewsgroups = new QMenu(this);
    popupNewsgroups->setObjectName("PopupNewsgroups");
    popupNewsgroups->addAction(actAddToFavourites);
    popupNewsgroups->addSeparator();
    popupNewsgroups->addAction(actDownload);
    buttonDownload = new QPushButton("Download list of available newsgroups", this);
    buttonDownload->setObjectName("ButtonDownload");
    buttonDownload->setAutoDefault(false);
    for (QLabel* l : info_) {
        l->setWordWrap(true);
        // Plain text, so the help texts are never read as markup.
        l->setTextFormat(Qt::PlainText);
    }

    auto* bar = new QStatusBar(this);
    bar->setObjectName("StatusBar");
    bar->setSizeGripEnabled(false);
    status_ = new QLabel(bar);
    bar->addWidget(status_, 1);
    buttonOK = new QPushButton("OK", this);
    buttonOK->setObjectName("ButtonOK");
    buttonOK->setAutoDefault(false);
    buttonCancel = new QPushButton("Cancel", this);
    buttonCancel->setObjectName("ButtonCancel");
    buttonCancel->setAutoDefault(false);

    // Two halves of equal width, whatever their contents ask for.
    auto* grid = new QGridLayout;
    grid->addWidget(toolBarCategories, 0, 0);
    grid->addWidget(info_[0], 1, 0);
    // The tree spans rows 2 and 3, level with both the search box and the list.
    grid->addWidget(tree, 2, 0, 2, 1);
    grid->addWidget(toolBarNewsgroups, 0, 1);
    grid->addWidget(info_[1], 1, 1);
    grid->addWidget(editSearch, 2, 1);
    grid->addWidget(listView, 3, 1);
    grid->addWidget(buttonDownload, 4, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    // A zero minimum width lets a wide tool bar or label shrink instead of pushing its column
    // wider than the other.
    for (QWidget* w : std::initializer_list<QWidget*>{toolBarCategories, toolBarNewsgroups, info_[0], info_[1]})
        w->setMinimumWidth(0);
    info_[0]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    info_[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tree->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    listView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bar, 1);
    buttons->addWidget(buttonOK);
    buttons->addWidget(buttonCancel);
    auto* layout = new QVBoxLayout(body());
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);
    resize(820, 560);
    // The start size is also the smallest the window can be made.
    setMinimumSize(820, 560);

    searchTimer_.setSingleShot(true);
    searchTimer_.setInterval(500);
    connect(&searchTimer_, &QTimer::timeout, this, &TFormNewsgroupManager::applyFilter);
    connect(editSearch, &QLineEdit::textChanged, this, [this] {
        // Each keystroke restarts the delay. During a download no search starts; jobChanged runs
        // the filter when the download ends.
        if (!job_) searchTimer_.start();
    });
    // Finished rows go through showRows, which drops them while a download runs.
    filter_->onFinished = [this](TNewsgroupRows rows) { showRows(std::move(rows)); };

    connect(actAddCategory, &QAction::triggered, this, [this] { addCategory(true); });
    connect(actRenameCategory, &QAction::triggered, this, [this] {
        QTreeWidgetItem* item = tree->currentItem();
        // Only a selected category is edited in place; the itemChanged handler below picks up the
        // typed name.
        if (item && !item->parent() && item->isSelected()) tree->editItem(item);
    });
    connect(actDeleteCategory, &QAction::triggered, this, &TFormNewsgroupManager::deleteSelectedCategory);
    connect(actRemoveGroup, &QAction::triggered, this, &TFormNewsgroupManager::removeSelectedGroup);
    connect(actRemoveUnavailable, &QAction::triggered, this, &TFormNewsgroupManager::removeUnavailableGroups);
    connect(actAddToFavourites, &QAction::triggered, this, [this] { addSelectedToFavourites(); });
    // A download that cannot start (no such server, one running already) is said, not thrown into Qt.
    const auto download = [this] {
        try {
            startDownload();
        } catch (const std::exception& e) {
            showError(screenText(e.what()));
        }
    };
    connect(actDownload, &QAction::triggered, this, download);
    connect(buttonDownload, &QPushButton::clicked, this, download);
    connect(actSaveAs, &QAction::triggered, this, [this] {
        QString chosenFilter;
        const QString first = "Favourite files (*.fv)";
        // The chosen filter name is compared with the first one: only with it does
        // saveFavouritesAs append ".fv". For example, "mine" becomes "mine.fv", but stays "mine"
        // under "All files".
        const QString path = QFileDialog::getSaveFileName(this, "Save as", qs(fileFolder_), first + ";;All files (*)",
                                                          &chosenFilter, QFileDialog::DontUseNativeDialog);
        if (!path.isEmpty()) saveFavouritesAs(path.toStdString(), chosenFilter == first);
    });
    connect(actAddFrom, &QAction::triggered, this, [this] {
        // Starts in the folder of the last save or load, naming the last saved file when there is
        // one.
        const QString start = qs(openName_.empty() ? fileFolder_ : joinPath(fileFolder_, openName_));
        const QString path = QFileDialog::getOpenFileName(this, "Open file", start,
                                                          "Favourite files (*.fv);;All files (*)", nullptr,
                                                          QFileDialog::DontUseNativeDialog);
        if (!path.isEmpty()) addFavouritesFrom(path.toStdString());
    });
    connect(buttonOK, &QPushButton::clicked, this, &TFormNewsgroupManager::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &TFormNewsgroupManager::reject);

    connect(tree, &QTreeWidget::itemSelectionChanged, this, &TFormNewsgroupManager::updateActions);
    connect(listView, &TLVNewsgroups::selectedRowChanged, this, &TFormNewsgroupManager::updateActions);
    // Activating a list row adds it to the selected category; a double click on a group in the
    // tree removes it, and on a category it does nothing here.
    connect(listView, &TLVNewsgroups::rowActivated, this, [this] { addSelectedToFavourites(); });
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item && item->parent()) removeSelectedGroup();
    });
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popupCategories->popup(tree->viewport()->mapToGlobal(at)); });
    connect(listView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popupNewsgroups->popup(listView->viewport()->mapToGlobal(at)); });
    tree->onDrop = [this](const std::string& target, const std::string& group, const std::string& from, bool drop) {
        // An empty target or a category that already holds the group refuses, so no drop is shown.
        // While moving, the answer alone is enough; on the drop itself, dropGroup does the work.
        if (target.empty() || cats_.categoryHasGroup(target, group)) return false;
        return drop ? dropGroup(target, group, from) : true;
    };
    // A category's name typed in place.
    connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        // Children carry no editable flag, so only categories reach the rename.
        if (rebuilding_ || !item || item->parent()) return;
        const std::string oldName = item->data(0, kNameRole).toString().toStdString();
        const std::string typed = item->text(0).toStdString();
        // The view is still inside its editor's commit: the tree is rebuilt after it.
        QMetaObject::invokeMethod(
            this, [this, oldName, typed] { renameCategory(oldName, typed); }, Qt::QueuedConnection);
    });
    // commitData comes before closeEditor only when the edit is accepted; Escape closes without
    // it. Both handlers queue their calls, so the queued rename runs before editingClosed and has
    // already moved editingNew_ to the new name.
    connect(tree->itemDelegate(), &QAbstractItemDelegate::commitData, this, [this] { editCommitted_ = true; });
    connect(tree->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        const bool committed = editCommitted_;
        editCommitted_ = false;
        QMetaObject::invokeMethod(this, [this, committed] { editingClosed(committed); }, Qt::QueuedConnection);
    });

    fileFolder_ = engine_.home().path();
    // The list is only loaded here; opened shows it once the window is up.
    reloadList();
    updateActions();
}

TFormNewsgroupManager::~TFormNewsgroupManager() {
    // Never left running behind a window that is gone.
    if (TJob_GetGroupList* job = job_) {
        job_ = nullptr;
        // The engine's own handlers are put back, so the job does not call lambdas that capture
        // this destroyed window.
        job->onStatusChanged = jobStatus_;
        job->onProgressChanged = jobProgress_;
        job->cancel();
    }
    // Undoes the wait cursor of a download that was still running.
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void TFormNewsgroupManager::showEvent(QShowEvent* event) {
    TFormTitle::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    // First show only; the 1 ms delay lets the window appear before the filter starts and the
    // questions are asked.
    QTimer::singleShot(1, this, &TFormNewsgroupManager::opened);
}

void TFormNewsgroupManager::opened() {
    applyFilter();
    loadFavourites();
    // trigger goes through the download lambda, so a failing start is shown in an error box.
    if (list_->count() == 0 && ask("Would you like to download the list of available newsgroups from the server?"))
        actDownload->trigger();
}

void TFormNewsgroupManager::loadFavourites() {
    TCategoryList list;
    const LoadResult r = list.loadFromFile(engine_.home().favouritesFile(server_));
    // An unreadable file is reported, and loading goes on with whatever the list holds.
    if (r.status == LoadStatus::Unreadable) showError(screenText(r.message));
    list.sortByName();
    const std::string defaults = engine_.home().defFavFile();
    if (list.count() == 0 && fileExists(defaults) &&
        ask("Would you like to create standard categories (with predefined newsgroups) for your favourite "
            "newsgroups?\r\n\r\nNote:\r\n\r\nMay be, one or more of the predefined newsgroups are not available on "
            "your usenet server (or they are not of interest to you). In the Newsgroup-Manager you can manage your "
            "categories and favourite newsgroups, and you can remove all non-existing newsgroups with a single "
            "click.")) {
        const LoadResult d = list.loadFromFile(defaults);
        if (d.status == LoadStatus::Unreadable) showError(screenText(d.message));
    }
    cats_.loadCategories(list);
    // With no category left, "Category" is added so a drop always has a target; the empty name
    // passed to rebuildTree selects nothing.
    if (cats_.roots().empty()) {
        cats_.addCategory(kNewCategory);
        rebuildTree({}, {}, true);
    } else {
        rebuildTree(cats_.roots().front().text, {}, true);
    }
    // Lets the list view redraw its favourite marks for the new categories.
    listView->model().refreshPictures();
}

void TFormNewsgroupManager::rebuildTree(const std::string& category, const std::string& group, bool expandAll) {
    // Expanded categories are noted case-insensitively before clearing, so the rebuild keeps them
    // open.
    std::set<std::string, ILess> open;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->isExpanded()) open.insert(TTVManagerCategories::categoryOf(tree->topLevelItem(i)));
    rebuilding_ = true;
    // Signals are blocked, so building items fires neither itemChanged nor selection handlers;
    // that is why updateActions is called explicitly at the end.
    tree->blockSignals(true);
    tree->clear();
    const QIcon categoryIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon groupIcon = style()->standardIcon(QStyle::SP_FileIcon);
    QTreeWidgetItem* select = nullptr;
    for (const TCategoryNode& root : cats_.roots()) {
        auto* item = new QTreeWidgetItem(tree, {screenText(root.text)});
        item->setData(0, kNameRole, qs(root.text));
        item->setIcon(0, categoryIcon);
        // Categories can be renamed and take drops; groups below can be dragged and dropped on,
        // but not edited.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled);
        const bool here = iequals(root.text, category);
        if (here && group.empty()) select = item;
        for (const TCategoryNode& g : root.children) {
            auto* child = new QTreeWidgetItem(item, {screenText(g.text)});
            child->setData(0, kNameRole, qs(g.text));
            child->setIcon(0, groupIcon);
            child->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
            if (here && !group.empty() && iequals(g.text, group)) select = child;
        }
        // A category is open when expandAll is set, when it was open before, or when it holds the
        // group being selected.
        item->setExpanded(expandAll || open.count(root.text) > 0 || (here && !group.empty()));
    }
    if (select) {
        tree->setCurrentItem(select);
        select->setSelected(true);
    }
    tree->blockSignals(false);
    rebuilding_ = false;
    if (select) tree->scrollToItem(select);
    updateActions();
}

void TFormNewsgroupManager::selectNode(const std::string& category, const std::string& group) {
    rebuildTree(category, group);
}

void TFormNewsgroupManager::updateActions() {
    const QTreeWidgetItem* node = tree->selectedItems().isEmpty() ? nullptr : tree->selectedItems().front();
    const bool idle = job_ == nullptr;
    // While a download runs, every command is off. Adding to favourites also needs a row selected
    // in the list.
    actRemoveGroup->setEnabled(idle && node && node->parent());
    actRenameCategory->setEnabled(idle && node && !node->parent());
    actDeleteCategory->setEnabled(idle && node && !node->parent());
    actAddToFavourites->setEnabled(idle && node && listView->selectedRow() >= 0);
    for (QAction* a : {actAddCategory, actSaveAs, actAddFrom, actRemoveUnavailable, actDownload}) a->setEnabled(idle);
}

QString TFormNewsgroupManager::statusText() const { return status_->text(); }

// Any index other than 0 gives the second label.
QString TFormNewsgroupManager::infoText(int i) const { return info_[i == 0 ? 0 : 1]->text(); }

// --- the list and its search ---

void TFormNewsgroupManager::reloadList() {
    // A new list replaces list_ instead of refilling it, so any other holder of the old shared
    // pointer keeps the old list.
    auto list = std::make_shared<TNewsgroupList>();
    list->loadFromFile(engine_.home().newsgroupListFile(server_));
    list_ = std::move(list);
}

void TFormNewsgroupManager::applyFilter() {
    // Stopping the timer keeps a pending delay from filtering a second time.
    searchTimer_.stop();
    if (job_) return;
    // The view's sort column is passed, so the rows arrive sorted.
    filter_->start(list_, parseSearchWords(editSearch->text().toStdString()), {}, false, listView->sortColumn());
}

void TFormNewsgroupManager::showRows(TNewsgroupRows rows) {
    if (job_) return;
    listView->showRows(std::move(rows));
    status_->setText(QString::fromStdString("Newsgroups: " + formatCount(listView->rowCount())));
    updateActions();
}

// --- the download ---

void TFormNewsgroupManager::setBusy(bool busy) {
    // Cancel stays enabled, since during a download it is what cancels the job.
    for (QWidget* w : std::initializer_list<QWidget*>{toolBarCategories, toolBarNewsgroups, tree, buttonOK, editSearch,
                                                      listView, buttonDownload})
        w->setEnabled(!busy);
    updateActions();
}

void TFormNewsgroupManager::startDownload() {
    if (job_) return;
    searchTimer_.stop();
    filter_->cancel();
    // The old rows are taken down while the list is replaced.
    listView->showList(nullptr);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TJob_GetGroupList* job = nullptr;
    try {
        if (beforeDownload)
            beforeDownload();
        else
            engine_.pool().setActive(true);
        job = &engine_.downloadGroupList(server_);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        applyFilter();
        throw;
    }
    job_ = job;
    setBusy(true);
    status_->clear();
    // The engine's own handlers (it frees the job after its end) run first.
    jobStatus_ = job->onStatusChanged;
    // These handlers are chained after the engine's, which run first.
    job->onStatusChanged = [this](TBaseJob& j) {
        if (jobStatus_) jobStatus_(j);
        jobChanged(j);
    };
    jobProgress_ = job->onProgressChanged;
    job->onProgressChanged = [this](TBaseJob& j) {
        if (jobProgress_) jobProgress_(j);
        // Progress of any other job leaves the status line alone.
        if (&j == job_ && !j.progressText().empty()) status_->setText(screenText(j.progressText()));
    };
    // A job that ended at once (no such server in the pool) is over already.
    if (isEndState(job->state())) jobChanged(*job);
}

void TFormNewsgroupManager::jobChanged(TBaseJob& job) {
    // Only the end of our own job counts. job_ is cleared first, so setBusy, updateActions and
    // applyFilter see the window idle.
    if (&job != job_ || !isEndState(job.state())) return;
    job_ = nullptr;
    QApplication::restoreOverrideCursor();
    const bool failed = job.state() == TJobState::Error;
    std::string errors;
    // Errors are joined by CRLF: {"a", "b"} gives "a\r\nb".
    for (const std::string& e : job.errors) errors += (errors.empty() ? "" : "\r\n") + e;
    // The list is read back from its file whatever the outcome.
    reloadList();
    setBusy(false);
    tree->viewport()->update();
    applyFilter();
    // A failed job that left no error text still gets a general message.
    if (failed) showError(screenText(errors.empty() ? "The newsgroup list could not be downloaded" : errors));
}

// --- the categories ---

std::string TFormNewsgroupManager::cleanCategoryName(const std::string& typed) {
    std::string name = typed;
    for (char& c : name)
        if (c == '.' || c == '[' || c == ']' || c == '=' || isInvalidFileNameChar(c)) c = ' ';
    return trim(name);
}

std::string TFormNewsgroupManager::addCategory(bool edit) {
    std::string name = kNewCategory;
    // The first free name: with "Category" and "Category2" taken, this gives "Category3".
    for (int i = 2; cats_.hasCategory(name); ++i) name = kNewCategory + std::to_string(i);
    cats_.addCategory(name);
    rebuildTree(name, {});
    if (edit) {
        // Marks the category as new, so leaving its editor with Escape deletes it again.
        editingNew_ = name;
        editCommitted_ = false;
        if (QTreeWidgetItem* item = tree->currentItem()) tree->editItem(item);
    }
    return name;
}

void TFormNewsgroupManager::editingClosed(bool committed) {
    // editingNew_ is cleared on every close; only an edit closed without a commit deletes the new
    // category.
    const std::string fresh = std::exchange(editingNew_, {});
    if (!committed && !fresh.empty()) {
        cats_.deleteCategory(fresh);
        rebuildTree({}, {});
        listView->model().refreshPictures();
    }
}

bool TFormNewsgroupManager::renameCategory(const std::string& oldName, const std::string& typed) {
    const std::string name = cleanCategoryName(typed);
    TCategoryNode* node = cats_.findCategory(oldName);
    bool renamed = false;
    if (node && !name.empty() && categoryNameProblem(name).empty()) {
        const TCategoryNode* other = cats_.findCategory(name);
        // A taken name is accepted only when it finds this same category.
        if (!other || other == node) {
            node->text = name;
            renamed = true;
        }
    }
    // The new category's mark follows its name, so editingClosed still finds it.
    if (iequals(editingNew_, oldName)) editingNew_ = renamed ? name : oldName;
    // The tree is rebuilt even when the rename is refused, which puts the old name back into the
    // edited item.
    rebuildTree(renamed ? name : oldName, {});
    return renamed;
}

void TFormNewsgroupManager::deleteSelectedCategory() {
    const QTreeWidgetItem* item = tree->currentItem();
    if (!item || item->parent() || !item->isSelected()) return;
    cats_.deleteCategory(TTVManagerCategories::categoryOf(item));
    rebuildTree({}, {});
    listView->model().refreshPictures();
}

void TFormNewsgroupManager::removeSelectedGroup() {
    const QTreeWidgetItem* item = tree->currentItem();
    if (!item || !item->parent() || !item->isSelected()) return;
    const std::string category = TTVManagerCategories::categoryOf(item);
    cats_.removeGroup(category, TTVManagerCategories::groupOf(item));
    rebuildTree(category, {});
    listView->model().refreshPictures();
}

bool TFormNewsgroupManager::dropGroup(const std::string& target, const std::string& group, const std::string& from) {
    // Refused when the target category is gone, the name is not an acceptable group name, or the
    // target already holds it.
    if (!cats_.hasCategory(target) || !isAcceptableGroupName(group) || cats_.categoryHasGroup(target, group))
        return false;
    if (!from.empty()) {
        // A move needs the source to still hold the group; otherwise nothing changes.
        if (!cats_.categoryHasGroup(from, group)) return false;
        cats_.removeGroup(from, group);
    }
    cats_.addGroup(target, group);
    rebuildTree(target, group);
    // Focus goes to the tree, where the moved or added group is now selected.
    tree->setFocus();
    listView->model().refreshPictures();
    return true;
}

bool TFormNewsgroupManager::addSelectedToFavourites() {
    const QTreeWidgetItem* item = tree->currentItem();
    const std::string group = listView->selectedName();
    if (!item || !item->isSelected() || group.empty()) return false;
    // A selected group stands for its category through categoryOf; the empty source makes this an
    // addition, not a move.
    return dropGroup(TTVManagerCategories::categoryOf(item), group, {});
}

void TFormNewsgroupManager::saveFavouritesAs(const std::string& path, bool favouriteFilter) {
    std::string file = path;
    // ".fv" is added only when the file name has no extension of its own.
    if (favouriteFilter && extractFileExt(extractFileName(file)).empty()) file += ".fv";
    TCategoryList list;
    cats_.saveCategories(list);
    list.sortByName();
    try {
        list.saveToFile(file);
    } catch (const std::exception& e) {
        showError(screenText(e.what()));
        return;
    }
    // Folder and name are remembered only after a successful save; they start the next file
    // dialog.
    fileFolder_ = extractFileDir(file);
    openName_ = extractFileName(file);
}

void TFormNewsgroupManager::addFavouritesFrom(const std::string& path) {
    TCategoryList list;
    // The current categories go in first, so the file's entries are added to them instead of
    // replacing them.
    cats_.saveCategories(list);
    const LoadResult r = list.addFromFile(path);
    if (r.status == LoadStatus::Unreadable) showError(screenText(r.message));
    // The folder is remembered even when the file could not be read.
    fileFolder_ = extractFileDir(path);
    cats_.loadCategories(list);
    rebuildTree({}, {}, true);
    listView->model().refreshPictures();
}

void TFormNewsgroupManager::removeUnavailableGroups() {
    if (!ask("Would you like to remove all newsgroups, which are not listed in the server list?")) return;
    TCategoryList list;
    cats_.saveCategories(list);
    TCategoryList kept;
    for (size_t i = 0; i < list.count(); ++i) {
        // Each category is carried over, and of its groups only those the downloaded list
        // contains.
        TCategory& c = kept.getOrAddCategory(list.items(i).name);
        for (const std::string& g : list.items(i).groups())
            if (list_->contains(g)) c.addGroup(g);
    }
    // Categories stay even when emptied: the user decides about them.
    cats_.loadCategories(kept);
    rebuildTree({}, {}, true);
    listView->model().refreshPictures();
}

// --- closing ---

void TFormNewsgroupManager::accept() {
    // OK does nothing while a download runs.
    if (job_) return;
    TCategoryList list;
    cats_.saveCategories(list);
    list.sortByName();
    try {
        list.saveToFile(engine_.home().favouritesFile(server_));
    } catch (const std::exception& e) {
        showError(screenText(e.what()));
        // When saving fails, the window stays open and keeps the changes.
        return;
    }
    TFormTitle::accept();
}

void TFormNewsgroupManager::reject() {
    if (TJob_GetGroupList* job = job_) {
        job->cancel();
        // During a download Cancel only cancels the job; the window stays open until jobChanged
        // has seen the end.
        return;
    }
    TFormTitle::reject();
}

void TFormNewsgroupManager::closeEvent(QCloseEvent* event) {
    if (job_) {
        // A download in progress keeps the window from closing.
        event->ignore();
        return;
    }
    TFormTitle::closeEvent(event);
}

bool execNewsgroupManager(QWidget* parent, TEngine& engine, const std::string& server,
                          const std::function<void()>& beforeDownload,
                          const std::function<void(TFormNewsgroupManager&)>& prepare) {
    TFormNewsgroupManager window(engine, server, parent);
    window.beforeDownload = beforeDownload;
    // prepare runs before the window is shown, so it can replace ask and showError for tests.
    if (prepare) prepare(window);
    return window.exec() == QDialog::Accepted;
}

}  // namespace qor::ui
