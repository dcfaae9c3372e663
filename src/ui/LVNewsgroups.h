#pragma once
// The newsgroup list of the newsgroup manager and chooser: a virtual view
// over its own copy of a newsgroup list, sortable by name or by count. A
// server's list can hold several hundred thousand groups, so filtering and
// sorting can run on a thread (TNewsgroupFilter) and hand the view a result.

#include <QAbstractTableModel>
#include <QIcon>
#include <QObject>
#include <QTableView>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/Newsgroups.h"

namespace qor::ui {

// What a view shows: a list and the order of its rows for a column.
struct TNewsgroupRows {
    std::shared_ptr<const TNewsgroupList> list;
    std::vector<uint32_t> order;
    int column = 0;
};

class TNewsgroupModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr const char* kMimeType = "application/x-qor-newsgroup";
    explicit TNewsgroupModel(QObject* parent = nullptr);

    void setRows(TNewsgroupRows rows);
    const TNewsgroupRows& rows() const { return rows_; }
    const TNewsgroupEntry& entryAt(int row) const { return rows_.list->entry(rows_.order[static_cast<size_t>(row)]); }
    // Answers whether a group is a favourite (the row's picture); none: no favourites.
    std::function<bool(const std::string&)> isFavourite;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // A repaint of the pictures (favourites changed).
    void refreshPictures();

private:
    TNewsgroupRows rows_;
    QIcon plain_, favourite_;
};

class TLVNewsgroups : public QTableView {
    Q_OBJECT
public:
    explicit TLVNewsgroups(QWidget* parent = nullptr);

    // Empties the view; with a list, shows a copy sorted by the current column.
    void showList(const TNewsgroupList* list);
    // A result sorted elsewhere; rows for another column are sorted again.
    void showRows(TNewsgroupRows rows);
    // Keeps the selected group selected (scrolled to) across the new order.
    void sortBy(int column);
    int sortColumn() const { return sortColumn_; }
    void setColumnClicksEnabled(bool enabled);

    int rowCount() const { return model_->rowCount(); }
    std::string nameAt(int row) const { return model_->entryAt(row).name; }
    int64_t countAt(int row) const { return model_->entryAt(row).count; }
    // -1 without a selection.
    int selectedRow() const;
    std::string selectedName() const;
    // Selects and scrolls to the group (case ignored); false when not shown.
    bool selectName(const std::string& name);
    TNewsgroupModel& model() { return *model_; }
    std::function<bool(const std::string&)>& isFavourite() { return model_->isFavourite; }

signals:
    void rowActivated(int row);
    void selectedRowChanged();

private:
    TNewsgroupModel* model_;
    int sortColumn_ = 0;
};

// Filters (and sorts) a newsgroup list on a thread of its own; a new start
// cancels the one before, and only the latest result is handed over, on the
// thread of this object. Small lists are done at once.
class TNewsgroupFilter : public QObject {
    Q_OBJECT
public:
    // Lists up to this size are filtered on the calling thread.
    static constexpr size_t kInlineLimit = 20000;

    explicit TNewsgroupFilter(QObject* parent = nullptr) : QObject(parent) {}
    ~TNewsgroupFilter() override;

    void start(std::shared_ptr<const TNewsgroupList> source, TSearchWords words,
               std::vector<std::string> favourites, bool favouritesOnly, int column);
    void cancel();
    bool running() const { return running_; }
    std::function<void(TNewsgroupRows)> onFinished;

private:
    void stopThread();

    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    uint64_t generation_ = 0;
    bool running_ = false;
};

}  // namespace qor::ui
