/*
 * Shows newsgroups as a two-column table of names and message counts, and filters them either on
 * the calling thread or on a worker thread. The model holds one TNewsgroupRows: a shared list, an
 * order of indexes into it, and the column that order was built for. The view keeps that order in
 * step with its sort column and picks the selected group back out by name after a reorder. The
 * filter hands each finished row set to onFinished on this thread. Results of a start that was
 * later cancelled or superseded are dropped.
 */
#include "ui/LVNewsgroups.h"

#include <QApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QStyle>
#include <algorithm>

#include "common/StrTools.h"
#include "ui/UiText.h"

namespace qor::ui {

// --- model ---

TNewsgroupModel::TNewsgroupModel(QObject* parent) : QAbstractTableModel(parent) {
    plain_ = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    favourite_ = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
}

// Rows without a list also get an empty order, so rowCount is 0 and entryAt is never reached. The
// model is reset as a whole rather than by changed rows.
void TNewsgroupModel::setRows(TNewsgroupRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    if (!rows_.list) rows_.order.clear();
    endResetModel();
}

int TNewsgroupModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.order.size());
}

int TNewsgroupModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TNewsgroupModel::data(const QModelIndex& index, int role) const {
    // Guards against indexes past the order, such as stale ones from before a reset.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TNewsgroupEntry& e = entryAt(index.row());
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? screenText(e.name) : QString::fromStdString(formatCount(e.count));
    if (role == Qt::DecorationRole && index.column() == 0)
        return isFavourite && isFavourite(e.name) ? favourite_ : plain_;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (index.column() == 1 ? Qt::AlignRight : Qt::AlignLeft));
    return {};
}

QVariant TNewsgroupModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return section == 0 ? QString("Newsgroup") : QString("Messages");
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (section == 1 ? Qt::AlignRight : Qt::AlignLeft));
    return {};
}

Qt::ItemFlags TNewsgroupModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TNewsgroupModel::mimeTypes() const { return {kMimeType}; }

// Only the first index's group goes into the payload, as the raw bytes of its name. Other selected
// cells are ignored.
QMimeData* TNewsgroupModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    const std::string& name = entryAt(indexes.front().row()).name;
    data->setData(kMimeType, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    return data;
}

// Only column 0 has a picture, so only that column's decoration is announced as changed for every
// row.
void TNewsgroupModel::refreshPictures() {
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

// --- view ---

TLVNewsgroups::TLVNewsgroups(QWidget* parent) : QTableView(parent), model_(new TNewsgroupModel(this)) {
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    verticalHeader()->hide();
    // Rows of one height: the view never measures the rows it does not paint.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    setColumnWidth(0, 200);
    setColumnWidth(1, 90);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) { sortBy(section); });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) { emit rowActivated(i.row()); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit selectedRowChanged(); });
    setColumnClicksEnabled(true);
}

void TLVNewsgroups::setColumnClicksEnabled(bool enabled) {
    // Also turns off the indicator when clicks are off. The direction follows the same rule as
    // sortBy: names ascending, counts descending.
    horizontalHeader()->setSectionsClickable(enabled);
    horizontalHeader()->setSortIndicatorShown(enabled);
    horizontalHeader()->setSortIndicator(sortColumn_, sortColumn_ == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// A null list gives empty rows. Otherwise the rows hold a new shared list assigned from the
// caller's, ordered by the current sort column.
void TLVNewsgroups::showList(const TNewsgroupList* list) {
    TNewsgroupRows rows;
    if (list) {
        auto copy = std::make_shared<TNewsgroupList>();
        copy->assign(*list);
        rows.order = newsgroupOrder(*copy, sortColumn_);
        rows.list = std::move(copy);
    }
    rows.column = sortColumn_;
    showRows(std::move(rows));
}

void TLVNewsgroups::showRows(TNewsgroupRows rows) {
    // Rows built for a column other than the one the header now shows are reordered here. For
    // example, a filter started before a sort click is reordered so the shown order always matches
    // the header.
    if (rows.list && rows.column != sortColumn_) {
        rows.order = newsgroupOrder(*rows.list, sortColumn_);
        rows.column = sortColumn_;
    }
    model_->setRows(std::move(rows));
    emit selectedRowChanged();
}

void TLVNewsgroups::sortBy(int column) {
    // Read before the reorder, since the selected row number means another group afterwards.
    const std::string selected = selectedName();
    // Any column other than 1 sorts by name.
    sortColumn_ = column == 1 ? 1 : 0;
    horizontalHeader()->setSortIndicator(sortColumn_, sortColumn_ == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    TNewsgroupRows rows = model_->rows();
    if (rows.list) rows.order = newsgroupOrder(*rows.list, sortColumn_);
    rows.column = sortColumn_;
    model_->setRows(std::move(rows));
    // If nothing was selected, or the group is no longer in the rows, the view jumps to the top
    // instead of keeping a now meaningless position.
    if (selected.empty() || !selectName(selected)) {
        if (rowCount() > 0) scrollToTop();
    }
    emit selectedRowChanged();
}

int TLVNewsgroups::selectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

std::string TLVNewsgroups::selectedName() const {
    const int row = selectedRow();
    return row >= 0 ? nameAt(row) : std::string();
}

bool TLVNewsgroups::selectName(const std::string& name) {
    const TNewsgroupRows& rows = model_->rows();
    if (!rows.list) return false;
    size_t index = 0;
    if (!rows.list->find(name, index)) return false;
    // A linear search of the order for the list index, as the order maps rows to list indexes and
    // not back.
    const auto it = std::find(rows.order.begin(), rows.order.end(), static_cast<uint32_t>(index));
    if (it == rows.order.end()) return false;
    const QModelIndex cell = model_->index(static_cast<int>(it - rows.order.begin()), 0);
    selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(cell);
    return true;
}

// --- filter ---

TNewsgroupFilter::~TNewsgroupFilter() { stopThread(); }

void TNewsgroupFilter::stopThread() {
    // The flag is set before the join so a running filter can stop early instead of being waited
    // out.
    if (cancel_) cancel_->store(true);
    if (thread_.joinable()) thread_.join();
    cancel_.reset();
}

void TNewsgroupFilter::cancel() {
    // Bumping the generation also voids a result that the worker has already queued to this
    // thread.
    ++generation_;
    stopThread();
    running_ = false;
}

void TNewsgroupFilter::start(std::shared_ptr<const TNewsgroupList> source, TSearchWords words,
                             std::vector<std::string> favourites, bool favouritesOnly, int column) {
    cancel();
    const uint64_t generation = generation_;
    auto work = [source, words = std::move(words), favourites = std::move(favourites), favouritesOnly,
                 column](const std::atomic<bool>* stop) {
        TNewsgroupRows rows;
        rows.column = column;
        if (!source) return rows;
        // With no words and no favourites filter the result shares the source list unfiltered.
        if (words.empty() && !favouritesOnly) {
            rows.list = source;
        } else {
            auto result = std::make_shared<TNewsgroupList>();
            source->filterFavourites(words.include, words.exclude, favourites, favouritesOnly, *result, stop);
            rows.list = std::move(result);
        }
        rows.order = newsgroupOrder(*rows.list, column);
        return rows;
    };
    // A null or small source is filtered on this thread. onFinished then runs before start returns
    // and running_ stays false.
    if (!source || source->count() <= kInlineLimit) {
        if (onFinished) onFinished(work(nullptr));
        return;
    }
    running_ = true;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The thread holds its own reference to the stop flag, so it stays valid after stopThread
    // resets cancel_.
    thread_ = std::thread([this, work, generation, stop = cancel_] {
        TNewsgroupRows rows = work(stop.get());
        // A cancelled worker posts nothing.
        if (stop->load()) return;
        // The object outlives the thread (its destructor joins), and a queued
        // call to an object deleted meanwhile is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, generation, rows = std::move(rows)]() mutable {
                // The result of a start that a later start or cancel has superseded.
                if (generation != generation_) return;
                running_ = false;
                if (onFinished) onFinished(std::move(rows));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace qor::ui
