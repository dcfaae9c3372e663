#pragma once
// A list of files on disk with a preview pane and the commands on them:
// open, copy, move, take off ".incomplete", import as NZB, unpack with
// Qorpak, join numbered pieces, open the folder. Used by the message window
// and the window of extracted files.

#include <QIcon>
#include <QWidget>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QMovie;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QToolBar;
class QTreeView;

namespace qor::ui {

// Shows a picture shrunk to fit, never enlarged, centred.
class TPicturePane : public QWidget {
    Q_OBJECT
public:
    explicit TPicturePane(QWidget* parent = nullptr);
    void setPicture(const QPixmap& picture);
    void clear();
    bool hasPicture() const;
    // Where the picture goes in a pane of that size.
    static QRect fitRect(const QSize& pane, const QSize& picture);
    QRect pictureRect() const { return fitRect(size(), picture_.size()); }

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPixmap picture_;
};

class TFrame_Attachments : public QWidget {
    Q_OBJECT
public:
    enum ViewStyle { Icons = 0, SmallIcons = 1, List = 2, Report = 3 };
    enum class Preview { None, Picture, Gif, Text };

    explicit TFrame_Attachments(QWidget* parent = nullptr);
    ~TFrame_Attachments() override;

    // Adds a file unless it is listed already (letter case ignored); a
    // missing "x.incomplete" or "x.001" is looked for as "x". False when
    // nothing was added.
    bool addFile(const QString& path);
    void addFiles(const QStringList& paths);
    void clearList();

    QStringList paths() const;
    QStringList selectedPaths() const;
    int count() const;
    void selectRow(int row, bool alone = true);
    void selectAll();
    void clearSelection();

    bool autoSelect = true;
    void setViewStyle(int style);
    int viewStyle() const { return viewStyle_; }

    // --- the commands (public for the menus of the owners and for tests) ---
    void openRow(int row);
    void copySelected();
    void moveSelected();
    void removeIncompleteMarks();
    void importNzb();
    void unpack();
    void combine();
    void openFolder();
    // Every command's enabled state from the selection.
    void updateCommands();

    QAction* action(const QString& text) const;
    QToolBar* toolBar() const { return tools_; }
    QMenu* menu() const { return menu_; }

    // --- seams (dialogs, the desktop, other programs); tests replace them ---
    std::function<QString(QWidget*)> askFolder;
    std::function<bool(const QString& path)> openPath;     // the desktop's "open"
    std::function<bool(const QString& folder)> openFolderPath;
    std::function<void(const QString& archive)> startUnpacker;
    // Opens the join dialog for a piece; answers whether it joined.
    std::function<bool(QWidget*, const QString& piece)> joinPieces;
    // A failure for the user.
    std::function<void(const QString& text)> onError;

    // --- what tests look at ---
    Preview previewKind() const { return previewKind_; }
    QString previewText() const;
    TPicturePane* picturePane() const { return picture_; }
    QString statusText() const;

signals:
    void openAsNzb(const QString& path);
    void openDownloadFolder();
    // The preview was double-clicked (the window toggles its size).
    void previewDoubleClicked();

private:
    QString pathAt(int row) const;
    int rowOf(const QString& path) const;
    std::vector<int> selectedRows() const;
    QString singleSelectedExisting() const;
    void selectionChanged();
    void updatePreview();
    void clearPreview();
    void refreshStatus();
    void removeVanishedRows();
    void transferSelected(bool move);
    void fail(const QString& text);
    QIcon iconFor(const QString& path) const;

    QStandardItemModel* model_;
    QStackedWidget* views_;
    QListView* list_;
    QTreeView* report_;
    QToolBar* tools_;
    QMenu* menu_;
    QComboBox* viewBox_;
    QSplitter* splitter_;
    QStackedWidget* previewStack_;
    TPicturePane* picture_;
    QLabel* gif_;
    QMovie* movie_ = nullptr;
    QPlainTextEdit* text_;
    QLabel* status_;
    Preview previewKind_ = Preview::None;
    int viewStyle_ = List;
    QAction *actCopy_, *actMove_, *actIncomplete_, *actNzb_, *actUnpack_, *actCombine_, *actSelectAll_,
        *actSelectNone_, *actFolder_;
};

}  // namespace qor::ui
