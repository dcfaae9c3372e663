#pragma once
// The list of one server's connections on its traffic page: one row per
// worker, the row index being the worker's index in the pool. Read-only,
// drawn by the program: "#n: " and what the worker does, on what, and a
// progress bar with its text.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <memory>
#include <vector>

namespace qor {

struct TTrafficItem {
    QString action;
    QString info;
    int percent = 0;  // kept within 0 to 100
    QString progressText;
};

class TTrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColAction, ColInfo, ColProgress, ColumnCount };
    static constexpr int PercentRole = Qt::UserRole + 1;
    static constexpr int ActionRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const TTrafficItem& item(int row) const { return *items_.at(static_cast<size_t>(row)); }
    void insertItem(int row);
    void removeItem(int row);
    // Each setter ignores a row outside the list and redraws only its own
    // cell, and only when the value changed.
    void setAction(int row, const QString& text);  // letter case ignored when comparing
    void setInfo(int row, const QString& text);
    void setPercent(int row, int percent);
    void setProgressText(int row, const QString& text);
    // Redraws the column's cell of every row from firstRow on.
    void redrawFrom(int column, int firstRow);

private:
    TTrafficItem* at(int row);
    void redraw(int row, int column);
    std::vector<std::unique_ptr<TTrafficItem>> items_;
};

class TTrafficDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The frame of the progress bar in a cell of the progress column.
    static QRect progressBarRect(const QRect& cell);
    static const QColor& barColor();
};

class TLVTraffic : public QTreeView {
    Q_OBJECT
public:
    explicit TLVTraffic(QWidget* parent = nullptr);
    TTrafficModel& rows() { return *model_; }
    const TTrafficModel& rows() const { return *model_; }
    int rowCount() const { return model_->rowCount(); }
    const TTrafficItem& item(int row) const { return model_->item(row); }

private:
    TTrafficModel* model_;  // children: they go with the view
    TTrafficDelegate* delegate_;
};

}  // namespace qor
