/*
 * Shows a message-header database as a table whose rows are a snapshot list of file ids, reading
 * each row's display data from the database only when the view asks for it. TMessageHeadersModel
 * maps rows to fids and keeps the last row read while painting; TMessageHeadersDelegate draws the
 * cells and state icons; TLVMessageHeaders runs snapshot building and sorting on worker threads
 * and swaps their results in through takeOver. Selection is carried across a swap as fids, and the
 * quiet_ flag holds back rowSelectionChanged while several selection steps run, so listeners hear
 * once at the end. Selected rows drive state changes, hiding, download lists and summaries, all
 * written straight to the database.
 */
#include "ui/LVMessageHeaders.h"

#include <QApplication>
#include <QDateTime>
#include <chrono>
#include <ctime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "articles/DownloadList.h"
#include "common/DateTime.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "transport/NNTPParsers.h"
#include "ui/UiText.h"

namespace qor::ui {
namespace {

// Caption, starting width in pixels, and whether the column is right-aligned.
struct ColumnDef {
    const char* caption;
    int width;
    bool right;
};
// Indexed directly by column number in data, headerData and setupColumns, so its order must follow
// the model's column numbers.
constexpr std::array<ColumnDef, TMessageHeadersModel::kColumnCount> kColumns{{
    {"", 40, false},
    {"Subject", 200, false},
    {"File", 200, false},
    {"Parts", 70, true},
    {"Size", 90, true},
    {"Date", 150, false},  // the whole date and time
    {"Sender", 200, false},
}};

// Row intervals [first, last] of a selection, sorted and merged.
std::vector<std::pair<int64_t, int64_t>> rowIntervals(const QItemSelection& selection) {
    // Collects the row span of every valid range, ignoring columns.
    std::vector<std::pair<int64_t, int64_t>> iv;
    iv.reserve(static_cast<size_t>(selection.size()));
    for (const QItemSelectionRange& r : selection)
        if (r.isValid()) iv.emplace_back(r.top(), r.bottom());
    std::sort(iv.begin(), iv.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& i : iv) {
        // A range starting at most one past the previous end joins it: [5,7], [2,3] and [4,4] sort
        // to [2,3], [4,4], [5,7] and merge into [2,7].
        if (!merged.empty() && i.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, i.second);
        else
            merged.push_back(i);
    }
    return merged;
}

// CPU time used by the calling thread, in milliseconds: seconds times 1000 plus nanoseconds
// divided by a million.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

QString timeFormatWithoutZone(const QLocale& locale) {
    // Removes the 't' time-zone field from the locale's long time format and trims the space it
    // leaves.
    QString f = locale.timeFormat(QLocale::LongFormat);
    f.remove('t');
    return f.trimmed();
}

}  // namespace

QString articleDateText(double date) {
    // A date of 0 gives an empty cell.
    if (date == 0) return {};
    // The stored date becomes seconds since the epoch through unixFromDateTime before Qt formats
    // it in the default locale.
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(unixFromDateTime(date));
    const QLocale locale;
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    // A time of exactly midnight is left out, so date-only values show just the date.
    if (dt.time() != QTime(0, 0)) text += ' ' + dt.time().toString(timeFormatWithoutZone(locale));
    return text;
}

QString articleSizeText(int64_t size) { return QString::fromStdString(sizeText(static_cast<double>(size))); }

// --- model ---

int TMessageHeadersModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(snapshot.count());
}

int TMessageHeadersModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // The short layout shows only the first kShortColumnCount columns.
    return shortLayout ? kShortColumnCount : kColumnCount;
}

const TMessageHeadersModel::Row& TMessageHeadersModel::row(int index) const {
    // The cached Row is reused only while the view paints and only for the same index and
    // generation_; every other call rereads, so during one paint all cells of a row cost a single
    // database read.
    if (painting && cache_.row == index && cache_.generation == generation_) return cache_.value;
    cache_.row = index;
    cache_.generation = generation_;
    Row& r = cache_.value;
    // Starts from a default Row, which an out-of-range index or a missing database returns
    // unchanged.
    r = Row{};
    if (index < 0 || index >= snapshot.count() || !db) return r;
    r.fid = snapshot.item(index);
    ++reads;
    try {
        // A file deleted since the snapshot shows the defaults of an unknown FID.
        db->getDisplay(r.fid, r.display);
    } catch (const std::exception& e) {
        // A read error is kept as text for the subject cell instead of leaving this method as an
        // exception.
        r.error = screenText(e.what());
    }
    try {
        // The download check is optional, and any exception it throws counts as not downloading.
        r.downloading = isDownloading && isDownloading(r.fid);
    } catch (...) {
        r.downloading = false;
    }
    return r;
}

QString TMessageHeadersModel::textOf(const Row& r, int column) {
    const TMH_Display& d = r.display;
    switch (column) {
        case ColSubject:
            // With an error the subject cell shows the error text and the file cell stays empty.
            return r.error.isEmpty() ? screenText(displaySubject(d.subject)) : r.error;
        case ColFile:
            return r.error.isEmpty() ? screenText(subjectFileName(d.subject)) : QString();
        case ColParts:
            return QString::fromStdString(formatCount(d.totalParts));
        case ColSize:
            return articleSizeText(d.size);
        case ColDate:
            return articleDateText(d.date);
        case ColSender:
            return screenText(d.sender);
        default:
            return {};
    }
}

QString TMessageHeadersModel::cellText(int index, int column) const {
    forget();
    return textOf(row(index), column);
}

QString TMessageHeadersModel::infoTip(int index) const {
    forget();
    const Row& r = row(index);
    // Rows with an error or without a fid get no tooltip.
    if (!r.error.isEmpty() || r.fid == 0) return {};
    const TMH_Display& d = r.display;
    // Each line is padded with three spaces and ends in CR LF; the size, sender, date and file
    // lines appear only when they have a value.
    QString tip = QString("\r\n   %1   \r\n\r\n   %2: %3   \r\n")
                      .arg(textOf(r, ColSubject), "Parts", QString::fromStdString(formatCount(d.totalParts)));
    if (d.size != 0) tip += QString("   %1: %2   \r\n").arg("Size", articleSizeText(d.size));
    if (!d.sender.empty()) tip += QString("   %1: %2   \r\n").arg("Sender", screenText(d.sender));
    if (d.date != 0) tip += QString("   %1: %2   \r\n").arg("Date", articleDateText(d.date));
    const QString file = textOf(r, ColFile);
    if (!file.isEmpty()) tip += QString("\r\n   %1: %2   \r\n").arg("File", file);
    return tip;
}

QVariant TMessageHeadersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return textOf(row(index.row()), index.column());
        case Qt::ToolTipRole:
            // Tooltips are built only while hints is set.
            return hints ? infoTip(index.row()) : QVariant();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(
                (kColumns[static_cast<size_t>(index.column())].right ? Qt::AlignRight : Qt::AlignLeft) |
                Qt::AlignVCenter);
        // The custom roles hand a row's fid, category, hidden flag and download mark to callers
        // without them reading the database themselves.
        case kFidRole:
            return row(index.row()).fid;
        case kCategoryRole: {
            const Row& r = row(index.row());
            // The category comes from the file's state and completeness through fileCategory.
            return fileCategory(r.display.state, r.display.completeness);
        }
        case kHiddenRole:
            return row(index.row()).display.hidden != 0;
        case kDownloadingRole:
            return row(index.row()).downloading;
        default:
            return {};
    }
}

QVariant TMessageHeadersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return QString(kColumns[static_cast<size_t>(section)].caption);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            (kColumns[static_cast<size_t>(section)].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

void TMessageHeadersModel::resetAll(const std::function<void()>& change) {
    // Runs change between beginResetModel and endResetModel and drops the cached row, so views
    // never see a change half done.
    beginResetModel();
    change();
    forget();
    endResetModel();
}

void TMessageHeadersModel::changedAll() {
    forget();
    // An empty snapshot emits nothing, as index(-1, ...) would not be valid.
    if (snapshot.count() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void TMessageHeadersModel::changedRow(int r) {
    forget();
    // Rows outside the list are ignored.
    if (r >= 0 && r < rowCount()) emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

// --- delegate ---

TMessageHeadersDelegate::TMessageHeadersDelegate(QTableView* view) : QStyledItemDelegate(view), view_(view) {}

QIcon TMessageHeadersDelegate::categoryIcon(int category) {
    // unprocessed, duplicates, missing parts, gone, processed empty, processed with files
    static const std::array<QColor, 6> colours{QColor(40, 120, 220), QColor(240, 170, 0),  QColor(220, 60, 40),
                                               QColor(130, 130, 130), QColor(170, 200, 170), QColor(30, 160, 60)};
    static std::array<QIcon, 6> icons;
    // Categories outside 0..5 get a null icon; each valid one is drawn once and kept in icons.
    if (category < 0 || category >= 6) return {};
    QIcon& icon = icons[static_cast<size_t>(category)];
    if (icon.isNull()) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(colours[static_cast<size_t>(category)].darker(140));
        p.setBrush(colours[static_cast<size_t>(category)]);
        // Categories from kCatProcessedEmpty on are drawn as squares, the others as circles.
        if (category >= kCatProcessedEmpty) {
            p.drawRect(3, 3, 10, 10);
        } else {
            p.drawEllipse(3, 3, 10, 10);
        }
        icon = QIcon(pm);
    }
    return icon;
}

QIcon TMessageHeadersDelegate::downloadingIcon() {
    // Drawn on first use, then returned from the static.
    static QIcon icon;
    if (icon.isNull()) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 128, 0));
        p.drawRect(6, 2, 4, 7);
        p.drawPolygon(QPolygon({QPoint(2, 8), QPoint(14, 8), QPoint(8, 14)}));
        icon = QIcon(pm);
    }
    return icon;
}

void TMessageHeadersDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // The model is cast without a check; TLVMessageHeaders installs this delegate over its own
    // TMessageHeadersModel.
    const auto* model = static_cast<const TMessageHeadersModel*>(index.model());
    const TMessageHeadersModel::Row& r = model->row(index.row());
    const bool selected = option.state & QStyle::State_Selected;
    // Focus and palette come from the view itself rather than from the option.
    const bool focused = view_->hasFocus();
    const QPalette& pal = view_->palette();
    QColor background;
    // A selected row shows the highlight colour with focus and the button colour without;
    // unselected even rows get a light tint and odd rows the base colour.
    if (selected)
        background = focused ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button);
    else
        background = index.row() % 2 ? pal.color(QPalette::Base) : QColor(248, 248, 240);
    painter->fillRect(option.rect, background);

    // The first column holds only pictures: the download mark 2 pixels in and, for rows read
    // without error, the category icon 20 pixels in.
    if (index.column() == TMessageHeadersModel::ColCategory) {
        const int top = option.rect.top() + (option.rect.height() - 16) / 2;
        if (r.downloading) downloadingIcon().paint(painter, QRect(option.rect.left() + 2, top, 16, 16));
        if (r.fid != 0 && r.error.isEmpty())
            categoryIcon(fileCategory(r.display.state, r.display.completeness))
                .paint(painter, QRect(option.rect.left() + 20, top, 16, 16));
        return;
    }
    QColor text;
    // Hidden rows use the disabled text colour, or Light when selected in a focused view.
    if (r.display.hidden)
        text = selected && focused ? pal.color(QPalette::Light) : pal.color(QPalette::Disabled, QPalette::Text);
    else
        text = selected && focused ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    const QRect cell = option.rect.adjusted(6, 0, -6, 0);
    // Parts and Size are right-aligned, as kColumns marks them.
    const bool right = index.column() == TMessageHeadersModel::ColParts || index.column() == TMessageHeadersModel::ColSize;
    const QString shown = option.fontMetrics.elidedText(TMessageHeadersModel::textOf(r, index.column()), Qt::ElideRight,
                                                        cell.width());
    painter->save();
    painter->setPen(text);
    painter->setFont(option.font);
    painter->drawText(cell, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

// --- view ---

template <class F>
void TLVMessageHeaders::quietly(F&& change) {
    // Saves the flag so nested calls stay quiet until the outermost one ends; on an exception the
    // old value is restored before rethrowing.
    const bool was = quiet_;
    quiet_ = true;
    try {
        change();
    } catch (...) {
        quiet_ = was;
        throw;
    }
    quiet_ = was;
}

TLVMessageHeaders::TLVMessageHeaders(Dispatcher& dispatcher, QWidget* parent)
    : QTableView(parent), dispatcher_(dispatcher), model_(new TMessageHeadersModel(this)) {
    setObjectName("LVMessageHeaders");
    // The model asks through this lambda, so onIsDownloading can be set or replaced later; while
    // it is unset each row counts as not downloading.
    model_->isDownloading = [this](int32_t fid) { return onIsDownloading && onIsDownloading(fid); };
    setModel(model_);
    setItemDelegate(new TMessageHeadersDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // Fixed row heights: the view never asks millions of rows for their size.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Each row is one font line plus 4 pixels high.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // The header flips its arrow itself; it shows the sort in force until a new one is taken over.
        showSortIndicator(sortCode_);
        emit sortRequested(column);
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this] { emit rowActivated(); });
    setupColumns();
    showSortIndicator(kSortNone);
}

// Stops both worker threads so neither outlives the view.
TLVMessageHeaders::~TLVMessageHeaders() { stopThreads(); }

void TLVMessageHeaders::setupColumns() {
    // Widths come from kColumns for the columns the current layout shows; the category column
    // cannot be resized.
    for (int c = 0; c < model_->columnCount(); ++c) setColumnWidth(c, kColumns[static_cast<size_t>(c)].width);
    horizontalHeader()->setSectionResizeMode(TMessageHeadersModel::ColCategory, QHeaderView::Fixed);
}

void TLVMessageHeaders::setColumns(bool shortLayout) {
    if (model_->shortLayout == shortLayout) return;
    // A layout switch changes the column count, so it goes through a full reset and the widths and
    // sort arrow are set again.
    model_->resetAll([&] { model_->shortLayout = shortLayout; });
    setupColumns();
    showSortIndicator(sortCode_);
}

void TLVMessageHeaders::stopThreads() {
    // Stops running threads, then drops them along with the finished ones kept in endedCreate_ and
    // endedSort_.
    if (createThread_) createThread_->stop();
    if (sortThread_) sortThread_->stop();
    createThread_.reset();
    sortThread_.reset();
    endedCreate_.reset();
    endedSort_.reset();
}

void TLVMessageHeaders::clear() {
    // Threads stop first so no result lands on the emptied list; the clear runs quietly and ends
    // in one selection notice.
    stopThreads();
    quietly([&] {
        selectionModel()->clear();
        model_->resetAll([&] { model_->snapshot.clear(); });
    });
    viewport()->update();
    notifySelection();
}

void TLVMessageHeaders::setDatabase(TMessageHeaders* db) {
    // Rows and threads are cleared before the pointer changes, so nothing is left reading the
    // previous database.
    clear();
    model_->resetAll([&] { model_->db = db; });
}

void TLVMessageHeaders::startFilteredSnapshot(const TSnapshotFilter& filter, int sortCode, bool sortedOnly) {
    stopThreads();
    if (!model_->db) return;
    // pendingSort_ records the wanted order; onEnd compares it with the build's order to decide on
    // a second sort.
    pendingSort_ = sortCode;
    // A big database shows its rows as soon as they are chosen; the sort
    // follows on its own thread and keeps what the user selected meanwhile.
    const int buildSort = !sortedOnly && model_->db->fileCount() > kSortAfterShowing ? kSortNone : sortCode;
    createThread_ = std::make_unique<TCreateSnapshotThread>(*model_->db, dispatcher_, filter, buildSort);
    createThread_->onEnd = [this, sortCode = buildSort](TCreateSnapshotThread& t) {
        // Moving the thread out rather than resetting it keeps t alive while this callback still
        // reads it, and leaves createThread_ empty so the resort below is not deferred again.
        endedCreate_ = std::move(createThread_);
        lastWalkMs_ = t.walkMs();
        lastSortMs_ = t.sortMs();
        // A failed build leaves the rows shown.
        if (!t.failed()) takeOver(t.snapshot(), sortCode, true);
        // A column clicked while the list was being built.
        if (pendingSort_ != sortCode) resort(pendingSort_);
        emit snapshotTaken();
    };
    createThread_->start();
}

void TLVMessageHeaders::startCategorySnapshot(TCategorySet categories, bool includeHidden, int sortCode) {
    TSnapshotFilter filter;
    filter.categories = categories;
    filter.includeHidden = includeHidden;
    // Category snapshots use no blacklist.
    filter.blacklist.clear();
    startFilteredSnapshot(filter, sortCode);
}

void TLVMessageHeaders::resort(int sortCode) {
    // A new sort replaces any sort still running or already finished.
    if (sortThread_) sortThread_->stop();
    sortThread_.reset();
    endedSort_.reset();
    pendingSort_ = sortCode;
    if (createThread_) return;  // sorted once the build has ended
    // Without a database, with a negative code or with at most one row nothing is reordered; only
    // the code and the arrow change.
    if (!model_->db || sortCode < 0 || count() <= 1) {
        sortCode_ = sortCode;
        showSortIndicator(sortCode);
        return;
    }
    TSnapshotList copy;
    // The worker sorts a copy, so the shown snapshot stays valid until takeOver swaps it in.
    copy.assign(model_->snapshot);
    sortThread_ = std::make_unique<TSortSnapshotThread>(*model_->db, dispatcher_, std::move(copy), sortCode);
    sortThread_->onEnd = [this, sortCode](TSortSnapshotThread& t) {
        endedSort_ = std::move(sortThread_);
        // A sort keeps the row count, so takeOver repaints instead of resetting.
        if (!t.failed()) takeOver(t.snapshot(), sortCode, false);
        emit snapshotTaken();
    };
    sortThread_->start();
}

void TLVMessageHeaders::waitForThreads() {
    while (busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

int TLVMessageHeaders::clickedSortCode(int current, int column) {
    // A sort code is column * 2, plus 1 for descending: clicking the sorted column flips the low
    // bit, so 6 (column 3 ascending) becomes 7.
    if (current >= 0 && current / 2 == column) return current ^ 1;
    // Any other column gets its starting code from sortCode, whose second argument is true only
    // for the date column.
    return qor::sortCode(static_cast<TSortColumn>(column), column == kSortDate);
}

void TLVMessageHeaders::takeOver(TSnapshotList& result, int sortCode, bool rowsChanged) {
    // Wall and thread CPU time of the whole swap are stored in lastTakeOverMs_ and
    // lastTakeOverCpuMs_.
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuMs();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    quietly([&] {
        std::vector<int32_t> remembered;
        // Selections larger than kMaxRestoredSelection rows are not remembered and are gone after
        // the swap; the focused row's fid is kept whenever there is one.
        if (selectedCount() <= TLVMessageHeaders::kMaxRestoredSelection)
            for (int64_t r : selectedRows()) remembered.push_back(fidAt(r));
        const int64_t focus = focusedRow();
        const int32_t focusFid = focus >= 0 && focus < count() ? fidAt(focus) : 0;

        selectionModel()->clear();
        if (rowsChanged) {
            // New rows need a model reset; a re-sort of the same rows only swaps the list and
            // repaints.
            model_->resetAll([&] { model_->snapshot.items().swap(result.items()); });
        } else {
            model_->snapshot.items().swap(result.items());
            model_->changedAll();
        }
        sortCode_ = sortCode;
        showSortIndicator(sortCode);

        std::vector<int64_t> rows;
        int64_t newFocus = -1;
        // One pass over the new list finds the remembered fids; rows come out ascending, so
        // selectRows can merge neighbours into ranges.
        if (!remembered.empty() || focusFid != 0) {
            std::unordered_set<int32_t> wanted(remembered.begin(), remembered.end());
            const std::vector<int32_t>& items = model_->snapshot.items();
            for (size_t i = 0; i < items.size(); ++i) {
                if (wanted.count(items[i])) rows.push_back(static_cast<int64_t>(i));
                if (items[i] == focusFid && focusFid != 0) newFocus = static_cast<int64_t>(i);
            }
        }
        selectRows(rows, newFocus);
        // Scrolls to the old focus where it survived, otherwise to the top row.
        if (newFocus >= 0)
            scrollTo(model_->index(static_cast<int>(newFocus), 1));
        else if (count() > 0)
            scrollTo(model_->index(0, 1));
    });
    viewport()->update();
    QApplication::restoreOverrideCursor();
    lastTakeOverMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    lastTakeOverCpuMs_ = threadCpuMs() - cpu0;
    notifySelection();
}

void TLVMessageHeaders::showSortIndicator(int sortCode) {
    // Codes outside the shown columns clear the arrow; otherwise the arrow goes to column code /
    // 2, descending for odd codes, so 5 shows column 2 descending.
    if (sortCode < 0 || sortCode / 2 >= model_->columnCount())
        horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    else
        horizontalHeader()->setSortIndicator(sortCode / 2, sortCode % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TLVMessageHeaders::selectAll() {
    // A wait cursor covers selecting what may be millions of rows, and listeners hear of it once
    // afterwards.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    quietly([&] { QTableView::selectAll(); });
    QApplication::restoreOverrideCursor();
    notifySelection();
}

void TLVMessageHeaders::clearSelection() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    quietly([&] { selectionModel()->clearSelection(); });
    QApplication::restoreOverrideCursor();
    notifySelection();
}

std::vector<int64_t> TLVMessageHeaders::selectedRows() const {
    std::vector<int64_t> rows;
    // Expands the merged intervals into ascending row numbers without duplicates.
    for (const auto& [first, last] : rowIntervals(selectionModel()->selection()))
        for (int64_t r = first; r <= last; ++r) rows.push_back(r);
    return rows;
}

int64_t TLVMessageHeaders::selectedCount() const {
    int64_t n = 0;
    // Counts from the intervals without building the row list.
    for (const auto& [first, last] : rowIntervals(selectionModel()->selection())) n += last - first + 1;
    return n;
}

int64_t TLVMessageHeaders::focusedRow() const {
    const QModelIndex i = selectionModel()->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void TLVMessageHeaders::selectRows(const std::vector<int64_t>& rows, int64_t focus) {
    quietly([&] {
        QItemSelection selection;
        const int lastColumn = model_->columnCount() - 1;
        size_t i = 0;
        // Groups consecutive rows into ranges across all columns: rows 3, 4, 5 and 9 give the
        // spans 3..5 and 9..9.
        while (i < rows.size()) {
            size_t j = i;
            while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
            selection.select(model_->index(static_cast<int>(rows[i]), 0),
                             model_->index(static_cast<int>(rows[j]), lastColumn));
            i = j + 1;
        }
        // Replaces the old selection; the focus then moves without touching the selection.
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        if (focus >= 0 && focus < count())
            selectionModel()->setCurrentIndex(model_->index(static_cast<int>(focus), 0), QItemSelectionModel::NoUpdate);
    });
    notifySelection();
}

void TLVMessageHeaders::repaintFid(int32_t fid) {
    // A fid not in the snapshot is ignored.
    const int64_t row = model_->snapshot.indexOf(fid);
    if (row >= 0) model_->changedRow(static_cast<int>(row));
}

void TLVMessageHeaders::setStateOfSelected(uint8_t state) {
    if (!model_->db) return;
    for (int64_t r : selectedRows()) {
        // Each selected row's state goes to the database and that row is repainted.
        model_->db->setState(fidAt(r), state);
        model_->changedRow(static_cast<int>(r));
    }
}

void TLVMessageHeaders::setHiddenOfSelected(uint8_t hidden, bool removeRows) {
    if (!model_->db) return;
    const std::vector<int64_t> rows = selectedRows();
    for (int64_t r : rows) {
        model_->db->setHidden(fidAt(r), hidden);
        model_->changedRow(static_cast<int>(r));
    }
    // Rows leave the list only when asked and only if something was selected.
    if (!removeRows || rows.empty()) return;
    quietly([&] {
        selectionModel()->clear();
        model_->resetAll([&] {
            std::vector<int32_t>& items = model_->snapshot.items();
            // One pass instead of a removal per row: selections may hold millions.
            size_t out = 0, next = 0;
            for (size_t i = 0; i < items.size(); ++i) {
                // Relies on rows being ascending, as selectedRows returns them: with six items and
                // rows 1 and 4, items 0, 2, 3 and 5 are kept.
                if (next < rows.size() && static_cast<int64_t>(i) == rows[next]) {
                    ++next;
                    continue;
                }
                items[out++] = items[i];
            }
            items.resize(out);
        });
    });
    notifySelection();
}

void TLVMessageHeaders::addSelectedToDownloadList(TDownloadList& list) {
    // The list is emptied first, even when no database is set.
    list.clear();
    if (!model_->db) return;
    const std::vector<int64_t> rows = selectedRows();
    const bool several = rows.size() > 1;
    for (int64_t r : rows) {
        const int32_t fid = fidAt(r);
        TMH_Display d;
        // Rows whose display data cannot be read are skipped.
        if (!model_->db->getDisplay(fid, d)) continue;
        // From a mass selection only what was not fetched yet.
        if (several && fileCategory(d.state, d.completeness) > kCatMissingParts) continue;
        if (auto info = model_->db->createDownloadInfo(fid)) list.add(std::move(info));
        model_->changedRow(static_cast<int>(r));
    }
    // After a mass add the selection is cleared; a single row stays selected.
    if (several) clearSelection();
    // The list also receives the database's newsgroup names.
    model_->db->getNewsgroups(list.newsgroups);
}

std::unique_ptr<TDLFileInfo> TLVMessageHeaders::downloadInfoOfSelected() {
    // Only exactly one selected row gives a result; otherwise null.
    if (!model_->db || selectedCount() != 1) return nullptr;
    const int64_t r = selectedRows().front();
    auto info = model_->db->createDownloadInfo(fidAt(r));
    model_->changedRow(static_cast<int>(r));
    return info;
}

std::string TLVMessageHeaders::selectedSubject() const {
    TMH_Display d;
    return selectedDisplay(d) ? d.subject : std::string();
}

bool TLVMessageHeaders::selectedDisplay(TMH_Display& out) const {
    if (!model_->db || selectedCount() != 1) return false;
    return model_->db->getDisplay(fidAt(selectedRows().front()), out);
}

std::vector<std::string> TLVMessageHeaders::selectedSenders() const {
    std::vector<std::string> senders;
    if (!model_->db) return senders;
    // Senders are deduplicated by their ASCII upper-case form, keeping the first spelling in
    // selection order.
    std::unordered_set<std::string> seen;
    for (int64_t r : selectedRows()) {
        TMH_Display d;
        if (!model_->db->getDisplay(fidAt(r), d) || d.sender.empty()) continue;
        if (seen.insert(toUpperAscii(d.sender)).second) senders.push_back(d.sender);
    }
    return senders;
}

TSelectionSummary TLVMessageHeaders::selectionSummary() const {
    TSelectionSummary s;
    TMessageHeaders* db = model_->db;
    if (!db) return s;
    const std::vector<int64_t> rows = selectedRows();
    s.count = static_cast<int64_t>(rows.size());
    // Ordinary databases total parts and size per fid and report all their groups.
    if (db->kind() != THeadersKind::XPAT) {
        for (int64_t r : rows) db->addToTotals(fidAt(r), s.parts, s.size);
        db->getNewsgroups(s.groups);
        return s;
    }
    // A search database knows sizes and groups only per part.
    std::vector<std::string> names;
    db->getNewsgroups(names);
    std::vector<bool> used(names.size(), false);
    for (int64_t r : rows) {
        auto info = db->createDownloadInfo(fidAt(r));
        if (!info) continue;
        s.parts += static_cast<double>(info->parts.count());
        s.size += static_cast<double>(info->size);
        // Marks each group index a part names; indexes outside the name list are ignored, and used
        // groups are reported in the database's order.
        for (size_t p = 0; p < info->parts.count(); ++p)
            for (const TDLPartInfo& a : info->parts.item(p).items())
                if (a.groupIndex >= 0 && static_cast<size_t>(a.groupIndex) < names.size())
                    used[static_cast<size_t>(a.groupIndex)] = true;
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (used[i]) s.groups.push_back(names[i]);
    return s;
}

void TLVMessageHeaders::paintEvent(QPaintEvent* event) {
    // Every paint reads its rows afresh: the database changes under the list.
    model_->forget();
    // painting enables the model's one-row cache only for the duration of the base paint.
    model_->painting = true;
    QTableView::paintEvent(event);
    model_->painting = false;
}

void TLVMessageHeaders::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Unmodified Enter, Return and Space raise rowActivated; with a modifier the key goes
            // on to the table.
            if (event->modifiers() == Qt::NoModifier) {
                emit rowActivated();
                event->accept();
                return;
            }
            break;
        default:
            break;
    }
    QTableView::keyPressEvent(event);
}

void TLVMessageHeaders::keyboardSearch(const QString& search) {
    // The item views' own search would read every row on this thread.
    if (!search.isEmpty()) emit typeAhead(search);
}

void TLVMessageHeaders::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // Each selection change made through the view is reported unless a quietly block is running.
    QTableView::selectionChanged(selected, deselected);
    notifySelection();
}

void TLVMessageHeaders::notifySelection() {
    if (!quiet_) emit rowSelectionChanged();
}

}  // namespace qor::ui
