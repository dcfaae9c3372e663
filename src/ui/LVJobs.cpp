/*
 * Backs the job lists: TJobListModel keeps one owned TJobItem per row and answers Qt's model calls
 * from those copies, TJobItemDelegate paints each cell from the same item with cached bold and
 * underlined fonts, and TLVJobs wraps both in a tree view used as a flat table. The window changes
 * rows by index through TLVJobs, which builds items with itemFor, writes them through itemRef and
 * then calls cellChanged, so the view repaints only the touched cells. State pictures are drawn
 * once per state and shared by the model, the delegate and any other caller of jobStatusIcon.
 */
#include "ui/LVJobs.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <array>

#include "common/StrTools.h"
#include "jobs/BaseJob.h"
#include "jobs/JobQueue.h"
#include "jobs/Priorities.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

// Pixels left free at both sides of each cell's text, also counted into the job column's starting
// width.
constexpr int kInset = 6;
// The widest a progress bar gets; a narrower cell shrinks it.
constexpr int kBarWidth = 90;

// Draws a 16x16 state picture: a filled circle with a darker outline and a white mark chosen by
// status. A status outside 0..kJobStateCount-1 takes the colour of entry 6.
QPixmap statusPixmap(int status) {
    static const std::array<QColor, kJobStateCount> colours{QColor(150, 150, 150), QColor(40, 110, 220),
                                                             QColor(30, 170, 60),   QColor(30, 170, 60),
                                                             QColor(230, 140, 20),  QColor(210, 40, 40),
                                                             QColor(20, 120, 40)};
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = colours.at(static_cast<size_t>(status >= 0 && status < kJobStateCount ? status : 6));
    p.setBrush(c);
    p.setPen(c.darker(140));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    // The white 2-pixel pen draws the line marks of states 4 to 6; the triangle of states 2 and 3
    // is filled instead.
    p.setPen(QPen(Qt::white, 2));
    switch (status) {
        case 2:
        case 3: {  // running: a triangle
            QPainterPath tri;
            tri.moveTo(6, 4.5);
            tri.lineTo(11.5, 8);
            tri.lineTo(6, 11.5);
            tri.closeSubpath();
            p.fillPath(tri, Qt::white);
            break;
        }
        case 4: p.drawLine(5, 8, 11, 8); break;
        case 5:
            p.drawLine(5, 5, 11, 11);
            p.drawLine(11, 5, 5, 11);
            break;
        case 6:
            p.drawLine(4, 8, 7, 11);
            p.drawLine(7, 11, 12, 5);
            break;
        default: break;
    }
    return pm;
}

}  // namespace

// Each picture is built on first request and kept in the static array, so later calls return the
// cached icon; out-of-range states share slot 6, so status -1 and status 9 give the same icon.
QIcon jobStatusIcon(int status) {
    static std::array<QIcon, kJobStateCount> icons;
    const size_t i = static_cast<size_t>(status >= 0 && status < kJobStateCount ? status : 6);
    if (icons[i].isNull()) icons[i] = QIcon(statusPixmap(static_cast<int>(i)));
    return icons[i];
}

// --- model ---

int TJobListModel::rowCount(const QModelIndex& parent) const {
    // Flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int TJobListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TJobListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TJobItem& it = item(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        // Joins a cell's two text lines for display and tooltip; with an empty second line only
        // the first is returned, so "a" and "" give "a", while "a" and "b" give "a" and "b" on two
        // lines.
        auto two = [](const QString& a, const QString& b) { return b.isEmpty() ? a : a + '\n' + b; };
        switch (index.column()) {
            case ColJob: return it.title;
            case ColInfo: return two(it.info1, it.info2);
            case ColDetail: return two(it.detail1, it.detail2);
            case ColProgress: return it.progressText;
            case ColFiles:
                // A zero file count shows an empty cell rather than "0".
                return it.fileCount > 0 ? QString::fromStdString(formatCount(it.fileCount)) : QString();
            default: return {};
        }
    }
    // Only the job column carries the state picture, and only the file count is right-aligned.
    if (role == Qt::DecorationRole && index.column() == ColJob) return jobStatusIcon(it.status);
    if (role == Qt::TextAlignmentRole && index.column() == ColFiles)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TJobListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[] = {"Job", "Info", "Detail", "Progress", "Files"};
    // Sections outside 0..ColumnCount-1 get an empty QVariant rather than reading past names.
    return section >= 0 && section < ColumnCount ? QString(names[section]) : QVariant();
}

void TJobListModel::insertItem(int row, std::unique_ptr<TJobItem> item) {
    // Out-of-range rows are clamped, so row 99 in a three-row list appends at 3 and -1 inserts at
    // 0.
    row = std::clamp(row, 0, rowCount());
    beginInsertRows({}, row, row);
    items_.insert(items_.begin() + row, std::move(item));
    endInsertRows();
}

void TJobListModel::removeItem(int row) {
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
}

bool TJobListModel::moveItem(int from, int to) {
    // Invalid or equal indexes are rejected before Qt is told anything, since the begin and end
    // calls must come in pairs.
    if (from < 0 || from >= rowCount() || to < 0 || to >= rowCount() || from == to) return false;
    // Qt names the destination as the row the moved one goes before.
    if (!beginMoveRows({}, from, from, {}, to > from ? to + 1 : to)) return false;
    // Example: moving from 1 to 3 in A,B,C,D,E tells Qt destination 4; B is erased, then inserted
    // at 3 of the shorter vector, giving A,C,D,B,E.
    auto it = std::move(items_[static_cast<size_t>(from)]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(it));
    endMoveRows();
    return true;
}

void TJobListModel::resetItems(std::vector<std::unique_ptr<TJobItem>> items) {
    // The whole list is swapped in under one reset, so views re-read everything once instead of
    // receiving a signal per row.
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

void TJobListModel::cellChanged(int row, int column) {
    // A negative column marks the whole row, from column 0 to the last, as changed; otherwise only
    // that one cell.
    const QModelIndex a = index(row, column < 0 ? 0 : column);
    const QModelIndex b = index(row, column < 0 ? ColumnCount - 1 : column);
    emit dataChanged(a, b);
}

// --- drawing ---

void TJobItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Cells of any other model are left unpainted.
    const auto* model = qobject_cast<const TJobListModel*>(index.model());
    if (!model) return;
    const TJobItem& it = model->item(index.row());
    const bool selected = option.state & QStyle::State_Selected;
    // A selection is drawn in the highlight colours only while the view has focus in an active
    // window; otherwise it gets the Midlight background and the normal text colour.
    const bool focused = option.state & QStyle::State_Active && option.widget && option.widget->hasFocus();
    const QPalette& pal = option.palette;
    QColor back = pal.color(QPalette::Base), fore = pal.color(QPalette::Text);
    if (selected && focused) {
        back = pal.color(QPalette::Highlight);
        fore = pal.color(QPalette::HighlightedText);
    } else if (selected) {
        back = pal.color(QPalette::Midlight);
    }
    p->save();
    p->fillRect(option.rect, back);
    // Each cell draws its own bottom and right edges, which together form the grid.
    p->setPen(pal.color(QPalette::Mid));  // grid lines
    p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    p->drawLine(option.rect.topRight(), option.rect.bottomRight());
    p->setPen(fore);

    QRect r = option.rect.adjusted(kInset, 0, -kInset, 0);
    // The four faces are made once per base font, not for every cell.
    if (!fonts_.made || fonts_.base != option.font) {
        fonts_.made = true;
        fonts_.base = option.font;
        fonts_.bold = option.font;
        fonts_.bold.setBold(true);
        fonts_.under = option.font;
        fonts_.under.setUnderline(true);
        fonts_.boldUnder = fonts_.bold;
        fonts_.boldUnder.setUnderline(true);
    }
    const QFont& base = fonts_.base;
    const QFont& bold = fonts_.bold;
    const QFont& under = fonts_.under;
    const QFont& boldUnder = fonts_.boldUnder;
    // Two-line cells split the height; with an odd height the lower half takes the extra pixel, so
    // 37 gives 18 above and 19 below.
    const QRect upper(r.left(), r.top(), r.width(), r.height() / 2);
    const QRect lower(r.left(), r.top() + r.height() / 2, r.width(), r.height() - r.height() / 2);
    // Draws one line centred vertically and elides it at the right only when it is wider than its
    // rectangle.
    auto text = [&](const QRect& rect, const QFont& f, const QString& s, int align = Qt::AlignLeft) {
        p->setFont(f);
        const QString cut = p->fontMetrics().horizontalAdvance(s) <= rect.width()
                                ? s
                                : p->fontMetrics().elidedText(s, Qt::ElideRight, rect.width());
        p->drawText(rect, align | Qt::AlignVCenter | Qt::TextSingleLine, cut);
    };
    switch (index.column()) {
        case TJobListModel::ColJob: {
            const QPixmap pm = jobStatusIcon(it.status).pixmap(16, 16);
            // The 16-pixel picture is centred vertically and the bold title starts 20 pixels in,
            // past the picture and a gap.
            p->drawPixmap(r.left(), r.top() + (r.height() - 16) / 2, pm);
            text(r.adjusted(20, 0, 0, 0), bold, it.title);
            break;
        }
        case TJobListModel::ColInfo:
            if (!it.info2.isEmpty()) {
                // With a second line the first is drawn underlined above it; alone, the single
                // line fills the whole cell.
                text(upper, under, it.info1);
                text(lower, base, it.info2);
            } else {
                text(r, base, it.info1);
            }
            break;
        case TJobListModel::ColDetail:
            if (!it.detail2.isEmpty()) {
                // The detail column draws its first line bold, adding the underline only when a
                // second line follows.
                text(upper, boldUnder, it.detail1);
                text(lower, base, it.detail2);
            } else {
                text(r, bold, it.detail1);
            }
            break;
        case TJobListModel::ColProgress:
            // Only states 2 and 3 draw a bar below the progress text; every other state shows the
            // text alone.
            if (it.status == 2 || it.status == 3) {
                text(upper, base, it.progressText);
                // The bar sits 4 pixels inside the lower half, at most kBarWidth wide and at least
                // 2 pixels high.
                const QRect bar(lower.left(), lower.top() + 4, std::min(kBarWidth, lower.width()),
                                std::max(2, lower.height() - 8));
                p->setPen(pal.color(QPalette::Dark));
                p->setBrush(pal.color(QPalette::Light));
                p->drawRect(bar.adjusted(0, 0, -1, -1));
                // The fill leaves a 1-pixel frame on each side: a 90-pixel bar at 50 percent fills
                // (88 * 50) / 100 = 44 pixels.
                const int fill = (bar.width() - 2) * it.progress / 100;
                if (fill > 0) p->fillRect(QRect(bar.left() + 1, bar.top() + 1, fill, bar.height() - 2), QColor(0, 170, 0));
                // Restores the text pen that the bar's frame replaced.
                p->setPen(fore);
            } else {
                text(r, base, it.progressText);
            }
            break;
        case TJobListModel::ColFiles:
            if (it.fileCount > 0)
                text(r, base, QString::fromStdString(formatCount(it.fileCount)), Qt::AlignRight);
            break;
        default: break;
    }
    p->restore();
}

QSize TJobItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Room for two text lines plus 8 pixels; the width 100 only matters until the view's column
    // widths apply.
    return {100, QFontMetrics(option.font).height() * 2 + 8};
}

// --- view ---

TLVJobs::TLVJobs(QWidget* parent) : QTreeView(parent), model_(new TJobListModel(this)) {
    setObjectName("LVJobs");
    setModel(model_);
    setItemDelegate(new TJobItemDelegate(this));
    setRootIsDecorated(false);
    setUniformRowHeights(true);  // keeps a list of 10,000 rows quick
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Starting widths in column order Job, Info, Detail, Progress, Files.
    int widths[] = {150, 200, 200, 150, 100};
    // 150 pixels cut most job titles ("Download artic..."): the column takes
    // the widest title in bold beside its status picture.
    QFont bold = font();
    bold.setBold(true);
    for (int k = 0; k <= static_cast<int>(TJobKind::PostMessage); ++k) {
        const QString title = QString::fromUtf8(jobKindTitle(static_cast<TJobKind>(k)));
        // A title needs its bold advance, 20 pixels for the picture and gap, both insets and 4
        // more; the widest of every kind from 0 up to PostMessage wins.
        widths[TJobListModel::ColJob] =
            std::max(widths[TJobListModel::ColJob], QFontMetrics(bold).horizontalAdvance(title) + 20 + 2 * kInset + 4);
    }
    for (int c = 0; c < TJobListModel::ColumnCount; ++c) setColumnWidth(c, widths[c]);
    header()->setStretchLastSection(false);
    // Double-click reports the row index through the same signal that Enter and Space raise.
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) { emit activatedRow(i.row()); });
}

// Copies each display field through screenText, puts info3 and info4 in the detail lines and
// clamps the progress into 0..100.
std::unique_ptr<TJobItem> TLVJobs::itemFor(const TBaseJob& job) {
    auto it = std::make_unique<TJobItem>();
    it->title = screenText(job.title());
    it->info1 = screenText(job.info1);
    it->info2 = screenText(job.info2);
    it->detail1 = screenText(job.info3);
    it->detail2 = screenText(job.info4);
    it->progressText = screenText(job.progressText());
    it->progress = clampProgress(job.progressValue());
    it->fileCount = job.fileCount();
    it->status = static_cast<int>(job.state());
    return it;
}

void TLVJobs::fillFrom(const TSimpleJobQueue& queue) {
    std::vector<std::unique_ptr<TJobItem>> items;
    items.reserve(queue.count());
    for (size_t i = 0; i < queue.count(); ++i) items.push_back(itemFor(queue.item(i)));
    model_->resetItems(std::move(items));
}

void TLVJobs::insertRow(int index, const TBaseJob& job) { model_->insertItem(index, itemFor(job)); }

void TLVJobs::deleteRow(int index) { model_->removeItem(index); }

void TLVJobs::fillRow(int index, const TBaseJob& job) {
    if (index < 0 || index >= rowCount()) return;
    // Replaces the whole item, then repaints the full row.
    model_->itemRef(index) = *itemFor(job);
    model_->cellChanged(index, -1);
}

void TLVJobs::setRowStatus(int index, int status) {
    // An unchanged state emits nothing.
    if (index < 0 || index >= rowCount() || model_->item(index).status == status) return;
    model_->itemRef(index).status = status;
    model_->cellChanged(index, -1);  // the progress cell's form follows the state
}

void TLVJobs::setRowProgressText(int index, const QString& text) {
    if (index < 0 || index >= rowCount()) return;
    TJobItem& it = model_->itemRef(index);
    // The compare ignores case, so a text differing only in case is neither stored nor repainted.
    if (it.progressText.compare(text, Qt::CaseInsensitive) == 0) return;
    it.progressText = text;
    model_->cellChanged(index, TJobListModel::ColProgress);
}

void TLVJobs::setRowProgress(int index, int percent) {
    if (index < 0 || index >= rowCount()) return;
    TJobItem& it = model_->itemRef(index);
    // Clamped before comparing, so 120 and 100 count as the same value.
    const int p = clampProgress(percent);
    if (it.progress == p) return;
    it.progress = p;
    model_->cellChanged(index, TJobListModel::ColProgress);
}

void TLVJobs::setRowFileCount(int index, int count) {
    if (index < 0 || index >= rowCount()) return;
    TJobItem& it = model_->itemRef(index);
    if (it.fileCount == count) return;
    it.fileCount = count;
    model_->cellChanged(index, TJobListModel::ColFiles);
}

void TLVJobs::moveRow(int from, int to) {
    // Selection and focus travel with the row (persistent indexes).
    if (model_->moveItem(from, to)) scrollTo(model_->index(to, 0));
}

std::vector<int> TLVJobs::selectedRows() const {
    std::vector<int> rows;
    if (!selectionModel()) return rows;
    for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
    // Sorted ascending here, as the header promises, whatever order the selection model reports.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int TLVJobs::currentRowIndex() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

void TLVJobs::selectRow(int index, bool add) {
    if (index < 0 || index >= rowCount()) return;
    // With add the row joins the selection, otherwise it replaces it; either way it becomes the
    // current row.
    const auto flags = (add ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                       QItemSelectionModel::Rows;
    selectionModel()->setCurrentIndex(model_->index(index, 0), flags);
}

void TLVJobs::keyPressEvent(QKeyEvent* event) {
    // Enter, Return and Space without modifiers act like a double-click; they are consumed even
    // when no row is current.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        event->modifiers() == Qt::NoModifier) {
        if (currentRowIndex() >= 0) emit activatedRow(currentRowIndex());
        return;
    }
    QTreeView::keyPressEvent(event);
}

}  // namespace qor::ui
