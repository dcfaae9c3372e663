#pragma once
// The article list: the files of one header database as a virtual list. It
// holds only a snapshot of FIDs, built and sorted on threads of their own,
// and paints each visible row straight from the database (one record read
// per row and paint, under the database's lock for that read only), so a
// list of millions of files opens, scrolls and re-sorts without the window
// waiting on the database.

#include <QAbstractTableModel>
#include <QIcon>
#include <QStyledItemDelegate>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "headers/MessageHeaders.h"
#include "headers/Snapshot.h"

namespace qor {
class Dispatcher;
class TDownloadList;
struct TDLFileInfo;
}  // namespace qor

namespace qor::ui {

// What "Info about the selected articles..." tells.
struct TSelectionSummary {
    int64_t count = 0;
    double parts = 0;
    double size = 0;
    std::vector<std::string> groups;
};

// The row texts of the list, shared by the list and whatever shows a row
// elsewhere.
QString articleDateText(double date);
QString articleSizeText(int64_t size);

class TMessageHeadersModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColCategory, ColSubject, ColFile, ColParts, ColSize, ColDate, ColSender, kColumnCount };
    static constexpr int kShortColumnCount = ColParts + 1;
    static constexpr int kFidRole = Qt::UserRole + 1;
    static constexpr int kCategoryRole = Qt::UserRole + 2;
    static constexpr int kHiddenRole = Qt::UserRole + 3;
    static constexpr int kDownloadingRole = Qt::UserRole + 4;

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // One read of the row's record per paint: while painting, a row read
    // once serves every cell and role of it; outside a paint every ask reads.
    struct Row {
        int32_t fid = 0;
        TMH_Display display;
        QString error;  // the read failed: shown as the subject
        bool downloading = false;
    };
    const Row& row(int index) const;
    void forget() const { ++generation_; }
    static QString textOf(const Row& row, int column);

    TMessageHeaders* db = nullptr;
    TSnapshotList snapshot;
    bool shortLayout = false;
    bool hints = false;
    std::function<bool(int32_t fid)> isDownloading;

    void resetAll(const std::function<void()>& change);
    void changedAll();
    void changedRow(int row);
    QString cellText(int row, int column) const;
    QString infoTip(int row) const;

private:
    struct Cache {
        int row = -1;
        uint64_t generation = 0;
        Row value;
    };
    mutable Cache cache_;
    mutable uint64_t generation_ = 1;

public:
    mutable int64_t reads = 0;
    bool painting = false;
};

// Paints a row as the list wants it: its own backgrounds and text colours,
// cells inset and cut with an ellipsis, the category and download pictures.
class TMessageHeadersDelegate : public QStyledItemDelegate {
public:
    explicit TMessageHeadersDelegate(QTableView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QIcon categoryIcon(int category);
    static QIcon downloadingIcon();

private:
    QTableView* view_;
};

class TLVMessageHeaders : public QTableView {
    Q_OBJECT
public:
    // Selections above this are not put back after a rebuild: finding them
    // again would cost more than the rebuild.
    static constexpr int64_t kMaxRestoredSelection = 1000;

    explicit TLVMessageHeaders(Dispatcher& dispatcher, QWidget* parent = nullptr);
    ~TLVMessageHeaders() override;

    // Columns 0 to 3 only (the XPAT frame) or all seven.
    void setColumns(bool shortLayout);
    bool shortLayout() const { return model_->shortLayout; }
    // Clears, then shows the database (none allowed). The caller keeps it
    // open until it clears the list or sets another.
    void setDatabase(TMessageHeaders* db);
    TMessageHeaders* database() const { return model_->db; }
    // Stops both threads and empties the list.
    void clear();
    int64_t count() const { return model_->snapshot.count(); }
    int32_t fidAt(int64_t row) const { return model_->snapshot.item(row); }
    const TSnapshotList& snapshot() const { return model_->snapshot; }
    TMessageHeadersModel& headersModel() { return *model_; }

    // A new snapshot replaces whatever is being built or sorted. sortedOnly:
    // the rows shown are replaced only once the new ones are sorted, also
    // above kSortAfterShowing (a refresh of a list in view).
    void startFilteredSnapshot(const TSnapshotFilter& filter, int sortCode, bool sortedOnly = false);
    void startCategorySnapshot(TCategorySet categories, bool includeHidden, int sortCode);
    // Above this many files a new snapshot is shown before it is sorted.
    static constexpr int64_t kSortAfterShowing = 200000;
    // A sort of the rows shown, on a thread; the rows stay as they are until it ends.
    void resort(int sortCode);
    bool busy() const { return createThread_ || sortThread_; }
    // Runs the event loop until neither thread runs (also ones started meanwhile).
    void waitForThreads();
    // The sort the header shows (negative: none).
    int sortCode() const { return sortCode_; }
    // The new sort code a click on the column gives: the same column
    // toggles, another starts ascending except "Date", newest first.
    static int clickedSortCode(int current, int column);

    void selectAll() override;
    void clearSelection();
    // Rows selected, ascending.
    std::vector<int64_t> selectedRows() const;
    int64_t selectedCount() const;
    // The focused row, -1 when none.
    int64_t focusedRow() const;
    void selectRows(const std::vector<int64_t>& rows, int64_t focus = -1);

    void repaintFid(int32_t fid);
    void setStateOfSelected(uint8_t state);
    // With removeRows the rows leave the list at once (and the selection).
    void setHiddenOfSelected(uint8_t hidden, bool removeRows);
    // Empties the list and fills it from the selection: one row selected,
    // any file; several, only unprocessed files, and the rows are deselected.
    void addSelectedToDownloadList(TDownloadList& list);
    // The download entry of the one selected row (none otherwise).
    std::unique_ptr<TDLFileInfo> downloadInfoOfSelected();
    // The stored subject of the one selected row; empty otherwise.
    std::string selectedSubject() const;
    // Distinct non-empty senders of the selected rows, in row order.
    std::vector<std::string> selectedSenders() const;
    bool selectedDisplay(TMH_Display& out) const;
    TSelectionSummary selectionSummary() const;

    // Whether a download job holds the file; errors count as no.
    std::function<bool(int32_t fid)> onIsDownloading;
    void setHints(bool on) { model_->hints = on; }
    bool hints() const { return model_->hints; }

    // The texts a cell and a row's tip show.
    QString cellText(int64_t row, int column) const { return model_->cellText(static_cast<int>(row), column); }
    QString infoTip(int64_t row) const { return model_->infoTip(static_cast<int>(row)); }
    // The last build's walk and sort on its thread, in ms (measurements).
    double lastWalkMs() const { return lastWalkMs_; }
    double lastSortMs() const { return lastSortMs_; }
    // The last take-over of a thread's rows on this thread: wall and CPU time in ms.
    double lastTakeOverMs() const { return lastTakeOverMs_; }
    double lastTakeOverCpuMs() const { return lastTakeOverCpuMs_; }
    // Record reads of painting (measurements and tests).
    int64_t rowReads() const { return model_->reads; }

signals:
    // Once per change of the selection (also after a mass change).
    void rowSelectionChanged();
    // A snapshot or sort was taken over (or failed, leaving the rows).
    void snapshotTaken();
    // Double click, Enter or Space.
    void rowActivated();
    // Text typed into the list: the frame's search box takes it.
    void typeAhead(const QString& text);
    void sortRequested(int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyboardSearch(const QString& search) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    void stopThreads();
    // The thread's result in place of the rows shown, keeping the selection.
    void takeOver(TSnapshotList& result, int sortCode, bool rowsChanged);
    void showSortIndicator(int sortCode);
    void setupColumns();
    void notifySelection();
    template <class F>
    void quietly(F&& change);

    Dispatcher& dispatcher_;
    TMessageHeadersModel* model_;
    std::unique_ptr<TCreateSnapshotThread> createThread_;
    std::unique_ptr<TSortSnapshotThread> sortThread_;
    // Ended threads, freed at the next request (never inside their own end call).
    std::unique_ptr<TCreateSnapshotThread> endedCreate_;
    std::unique_ptr<TSortSnapshotThread> endedSort_;
    int sortCode_ = kSortNone;
    int pendingSort_ = kSortNone;
    bool quiet_ = false;
    double lastWalkMs_ = 0, lastSortMs_ = 0, lastTakeOverMs_ = 0, lastTakeOverCpuMs_ = 0;
};

}  // namespace qor::ui
