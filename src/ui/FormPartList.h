#pragma once
// "The article's part list": the parts of one posted file with the articles
// that carry each (none, one, or several: re-posts, fills, cross-posts).
// The user chooses one article per part and downloads them, or downloads,
// views or inspects a single article. The window keeps only the file it
// shows; the main window turns its requests into jobs.

#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articles/DownloadList.h"

class QAction;
class QLineEdit;
class QMenu;
class QToolBar;

namespace qor::ui {

class TCoolBar;
class TLayout;
class TSBHighlight;

// A source as a line: its message-id, or "#number" (behind its group when
// the list names several groups), then " - Size: n" when its size is known.
std::string partSourceText(const TDLPartInfo& source, const std::vector<std::string>& groups);

// The tree of parts (level 0) and their candidate articles (level 1).
class TTVPartList : public QTreeWidget {
    Q_OBJECT
public:
    // The pictures of the nodes.
    enum Picture { OneSource = 0, SeveralSources = 1, NoSource = 2, NotChosen = 3, Chosen = 4 };

    explicit TTVPartList(QWidget* parent = nullptr);
    void showParts(const TDLPartList& parts, const std::vector<std::string>& groups);

    static int partNumber(const QTreeWidgetItem* item);
    // 0 or more: the index of the source the node stands for; -1: a part of none or several.
    static int alternative(const QTreeWidgetItem* item);
    static int picture(const QTreeWidgetItem* item);
    void setPicture(QTreeWidgetItem* item, int picture);
    // The note behind a part of one source, empty for others.
    QString noteOf(const QTreeWidgetItem* item) const;
    // A press on an alternative's picture: it becomes the part's only choice,
    // or, when it was the choice, the part has none.
    void toggleAlternative(QTreeWidgetItem* item);
    // The picture's area of an item, where a press toggles.
    QRect pictureRect(const QTreeWidgetItem* item) const;

signals:
    void alternativeToggled();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    TDLPartList parts_;
    std::vector<std::string> groups_;
    QIcon pictures_[5];
};

// Draws the grey note of a part with one source behind its label.
class TPartNoteDelegate : public QStyledItemDelegate {
public:
    explicit TPartNoteDelegate(TTVPartList& tree) : QStyledItemDelegate(&tree), tree_(tree) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TTVPartList& tree_;
};

class TFormPartList : public QWidget {
    Q_OBJECT
public:
    // Where the file came from; handed back unchanged.
    enum FrameType { FrameNewsgroup = 0, FrameXPAT = 1, FrameNZB = 2 };

    explicit TFormPartList(QWidget* parent = nullptr);
    ~TFormPartList() override;

    void showFile(const std::string& server, int frameType, const std::vector<std::string>& newsgroups,
                  const TDLFileInfo& file, const std::string& sourceName);

    // server, now, start, list, source name, frame type. The window owns the list.
    std::function<void(const std::string&, bool, bool, TDownloadList&, const std::string&, int)> onDownloadArticles;
    // server, alternative, part number, newsgroups, file, source name, frame type.
    using ViewRequest = std::function<void(const std::string&, int, int, const std::vector<std::string>&,
                                           const TDLFileInfo&, const std::string&, int)>;
    ViewRequest onViewArticle;
    ViewRequest onViewHeaders;
    // Yes/No questions (true: Yes); tests answer them here.
    std::function<bool(const QString&)> ask;

    // --- the commands ---
    // Downloads the chosen source of every part (asks when some part has
    // sources but none chosen); false when the user declined.
    bool extractAllParts();
    void extractSinglePart();
    void viewMessage();
    void viewHeaders();
    void checkAll();
    void uncheckAll();
    void expandAll(bool expand);

    // --- what tests and the layout look at ---
    TTVPartList* tree() const { return tree_; }
    TSBHighlight* statusBar() const { return status_; }
    QString subjectText() const;
    int missingCount() const { return missing_; }
    int duplicateCount() const { return duplicates_; }
    QAction *actClose, *actExtractAll, *actExtractSingle, *actView, *actViewHeaders;
    QAction *menuExtractSingle, *menuView, *menuViewHeaders, *menuExtractAll, *menuCheckAll, *menuUncheckAll,
        *menuExpandAll, *menuCollapseAll;
    QMenu* popup() const { return popup_; }
    TCoolBar* coolBar() const { return coolBar_; }

    void saveLayout(TLayout& layout);
    void loadLayout(const TLayout& layout);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clear();
    void selectionMoved();
    QTreeWidgetItem* selectedNode() const;
    // The selected node's source, or none.
    const TDLPartInfo* selectedSource(int* part = nullptr, int* alternative = nullptr) const;

    std::string server_, sourceName_;
    int frameType_ = 0;
    TDLFileInfo file_;
    std::vector<std::string> newsgroups_;
    int missing_ = 0, duplicates_ = 0;
    TCoolBar* coolBar_;
    QToolBar *bar1_, *bar2_;
    QLineEdit* subject_;
    TTVPartList* tree_;
    TSBHighlight* status_;
    QMenu* popup_;
};

}  // namespace qor::ui
