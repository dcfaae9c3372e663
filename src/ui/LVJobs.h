#pragma once
// The job list of the "Current jobs" and "Finished jobs" tabs: one row per
// job in queue order, drawn by the program. Every row holds a copy of its
// job's display data, so painting never touches a job; the window turns
// each queue event into one row operation by index (no walk over the list).

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

namespace qor {
class TBaseJob;
class TSimpleJobQueue;
}  // namespace qor

namespace qor::ui {

struct TJobItem {
    QString title;
    QString info1, info2;
    QString detail1, detail2;
    QString progressText;
    int progress = 0;  // 0..100
    int fileCount = 0;
    int status = 0;    // the job state, 0..6
};

class TJobListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColJob, ColInfo, ColDetail, ColProgress, ColFiles, ColumnCount };
    static constexpr int kItemRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const TJobItem& item(int row) const { return *items_.at(static_cast<size_t>(row)); }
    TJobItem& itemRef(int row) { return *items_.at(static_cast<size_t>(row)); }
    void insertItem(int row, std::unique_ptr<TJobItem> item);
    void removeItem(int row);
    bool moveItem(int from, int to);
    void resetItems(std::vector<std::unique_ptr<TJobItem>> items);
    void cellChanged(int row, int column);

private:
    std::vector<std::unique_ptr<TJobItem>> items_;
};

class TJobItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    mutable struct {
        bool made = false;
        QFont base, bold, under, boldUnder;
    } fonts_;
};

class TLVJobs : public QTreeView {
    Q_OBJECT
public:
    explicit TLVJobs(QWidget* parent = nullptr);

    // The display data of a job, as a row keeps it.
    static std::unique_ptr<TJobItem> itemFor(const TBaseJob& job);
    static int clampProgress(int percent) { return percent < 0 ? 0 : percent > 100 ? 100 : percent; }

    int rowCount() const { return model_->rowCount(); }
    const TJobItem& row(int index) const { return model_->item(index); }
    // The whole queue at once (start-up): one reset, not a row at a time.
    void fillFrom(const TSimpleJobQueue& queue);
    void insertRow(int index, const TBaseJob& job);
    void deleteRow(int index);
    void fillRow(int index, const TBaseJob& job);
    void setRowStatus(int index, int status);
    void setRowProgressText(int index, const QString& text);
    void setRowProgress(int index, int percent);
    void setRowFileCount(int index, int count);
    void moveRow(int from, int to);
    int rowStatus(int index) const { return model_->item(index).status; }

    // Selected rows, first to last.
    std::vector<int> selectedRows() const;
    int currentRowIndex() const;
    void selectRow(int index, bool add = false);
    TJobListModel* jobModel() const { return model_; }

signals:
    void activatedRow(int index);  // double-click, Enter, Space

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TJobListModel* model_;
};

// The picture of a job state (0..6) in the lists and the job window.
QIcon jobStatusIcon(int status);

}  // namespace qor::ui
