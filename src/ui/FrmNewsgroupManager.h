#pragma once
// "Newsgroup-Manager": a server's list of available newsgroups (downloaded
// through the engine, searched off the event loop) beside the tree of its
// categories of favourites, which the user arranges and "OK" saves into
// the server's "Favourites.dat".

#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/Newsgroups.h"
#include "catalogue/TVCategories.h"
#include "ui/FormTitle.h"
#include "ui/LVNewsgroups.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;

namespace qor {

class TBaseJob;
class TEngine;
class TJob_GetGroupList;

namespace ui {

// The manager's category tree: takes groups dragged from the list or from
// another category and hands the drop to its window.
class TTVManagerCategories : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr const char* kCategoryMimeType = "application/x-qor-category";
    explicit TTVManagerCategories(QWidget* parent = nullptr);
    // The category the item stands for (a group stands for its own), its group (empty for a category).
    static std::string categoryOf(const QTreeWidgetItem* item);
    static std::string groupOf(const QTreeWidgetItem* item);
    // Answers whether a drop of the group (from a category, or from the list
    // when empty) on the category is taken, and takes it when drop is set.
    std::function<bool(const std::string& target, const std::string& group, const std::string& from, bool drop)>
        onDrop;

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool handle(QDropEvent* event, bool drop);
};

class TFormNewsgroupManager : public TFormTitle {
    Q_OBJECT
public:
    TFormNewsgroupManager(TEngine& engine, std::string server, QWidget* parent = nullptr);
    ~TFormNewsgroupManager() override;

    // Runs before a download: the main window resumes the servers; without
    // one the pool is switched on.
    std::function<void()> beforeDownload;
    // Questions (Yes: true) and error boxes; tests answer them here.
    std::function<bool(const QString& text)> ask;
    std::function<void(const QString& text)> showError;

    // The steps right after the window is first shown: the list (and the
    // offer to download it), the categories (and the offer of "deffav.fv").
    void opened();

    // --- the commands ---
    void startDownload();
    // Its name; with edit the user types the name at once (Escape drops the category).
    std::string addCategory(bool edit);
    // The typed name made fit ('.', '[', ']', '=' and what file names
    // cannot hold become blanks, then trimmed); false when the old name stays.
    bool renameCategory(const std::string& oldName, const std::string& typed);
    static std::string cleanCategoryName(const std::string& typed);
    void deleteSelectedCategory();
    void removeSelectedGroup();
    // The selected row into the selected category (or the selected group's).
    bool addSelectedToFavourites();
    // A group onto a category (from another category, or from the list when
    // from is empty); false when the category holds it already.
    bool dropGroup(const std::string& target, const std::string& group, const std::string& from);
    void saveFavouritesAs(const std::string& path, bool favouriteFilter = true);
    void addFavouritesFrom(const std::string& path);
    void removeUnavailableGroups();
    // The search box's filter now, not after its delay.
    void applyFilter();
    void selectNode(const std::string& category, const std::string& group = {});

    // --- what tests look at ---
    const std::string& server() const { return server_; }
    const TTVCategories& categories() const { return cats_; }
    const TNewsgroupList& newsgroups() const { return *list_; }
    TJob_GetGroupList* job() const { return job_; }
    bool filtering() const { return filter_->running() || searchTimer_.isActive(); }
    QString statusText() const;
    QString infoText(int i) const;
    TTVManagerCategories* tree;
    TLVNewsgroups* listView;
    QLineEdit* editSearch;
    QPushButton* buttonDownload;
    QPushButton* buttonOK;
    QPushButton* buttonCancel;
    QToolBar* toolBarCategories;
    QToolBar* toolBarNewsgroups;
    QMenu* popupCategories;
    QMenu* popupNewsgroups;
    QAction *actAddCategory, *actRenameCategory, *actDeleteCategory, *actRemoveGroup, *actSaveAs, *actAddFrom,
        *actRemoveUnavailable, *actDownload, *actAddToFavourites;

public slots:
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void loadFavourites();
    void rebuildTree(const std::string& category, const std::string& group, bool expandAll = false);
    void updateActions();
    void setBusy(bool busy);
    void jobChanged(TBaseJob& job);
    void reloadList();
    void showRows(TNewsgroupRows rows);
    bool isFavourite(const std::string& group) const { return cats_.isFavourite(group); }
    void editingClosed(bool committed);

    TEngine& engine_;
    std::string server_;
    std::shared_ptr<TNewsgroupList> list_;
    TTVCategories cats_;
    TJob_GetGroupList* job_ = nullptr;
    // The job's handlers before ours, put back when the window goes first.
    std::function<void(TBaseJob&)> jobStatus_, jobProgress_;
    TNewsgroupFilter* filter_;
    QTimer searchTimer_;
    QLabel* info_[2];
    QLabel* status_;
    bool shownOnce_ = false;
    bool rebuilding_ = false;
    // The new category whose name is being typed, and whether it was committed.
    std::string editingNew_;
    bool editCommitted_ = false;
    std::string fileFolder_, openName_;
};

// The "Newsgroup-Manager..." command: the window for the server, modal;
// true when it was closed with "OK" (the categories were saved).
bool execNewsgroupManager(QWidget* parent, TEngine& engine, const std::string& server,
                          const std::function<void()>& beforeDownload,
                          const std::function<void(TFormNewsgroupManager&)>& prepare = {});

}  // namespace ui
}  // namespace qor
