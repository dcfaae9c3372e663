/*
 * Keeps one heap-allocated TTrafficItem per row and draws each row with its own delegate. The
 * owner inserts a row with insertItem, then fills it through the setters. Each setter checks the
 * row through at(), stores the value, and signals only the one cell whose text or bar changed. The
 * delegate paints every cell itself: it takes the bold "#n: " prefix and the action from
 * ActionRole, the bar from PercentRole, and the other text from the display role. TLVTraffic wires
 * model and delegate together and fixes the view's behaviour and column widths.
 */
#include "ui/LVTraffic.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <qdrawutil.h>
#include <algorithm>
#include <cmath>

namespace qor {

int TTrafficModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent has no children, so it gets zero rows.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int TTrafficModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TTrafficModel::data(const QModelIndex& index, int role) const {
    // The row check comes first because item() uses vector::at and would throw on a row past the
    // end.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TTrafficItem& it = item(index.row());
    // The two custom roles are answered before the column is looked at, so any cell of the row
    // gives them; the delegate reads ActionRole to draw the action apart from its number.
    if (role == PercentRole) return it.percent;
    if (role == ActionRole) return it.action;
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case ColAction:
        // The number is the row's position plus one, e.g. row 0 with action "Connect" shows "#1:
        // Connect", so rows after an inserted or removed one show new numbers.
        return QStringLiteral("#%1: %2").arg(index.row() + 1).arg(it.action);
    case ColInfo:
        return it.info;
    case ColProgress:
        return it.progressText;
    default:
        return {};
    }
}

QVariant TTrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const captions[] = {"Action", "Info", "Progress"};
    // A section outside the three captions gives an empty variant, not an out-of-range read.
    return section >= 0 && section < ColumnCount ? QString(captions[section]) : QVariant();
}

TTrafficItem* TTrafficModel::at(int row) {
    // Returns null for a row outside the list; every setter and removeItem rely on this as their
    // bounds check.
    return row >= 0 && row < rowCount() ? items_[static_cast<size_t>(row)].get() : nullptr;
}

void TTrafficModel::redraw(int row, int column) {
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i);
}

void TTrafficModel::insertItem(int row) {
    // An out-of-range row is pulled into range: -5 inserts at the top, and a row past the end
    // appends; the new item starts with empty texts and 0 percent.
    row = std::clamp(row, 0, rowCount());
    beginInsertRows({}, row, row);
    items_.insert(items_.begin() + row, std::make_unique<TTrafficItem>());
    endInsertRows();
}

void TTrafficModel::removeItem(int row) {
    if (!at(row)) return;
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
}

void TTrafficModel::setAction(int row, const QString& text) {
    TTrafficItem* it = at(row);
    // With case ignored, changing "Download" to "download" is neither stored nor redrawn, so the
    // old spelling stays on screen.
    if (!it || it->action.compare(text, Qt::CaseInsensitive) == 0) return;
    it->action = text;
    redraw(row, ColAction);
}

void TTrafficModel::setInfo(int row, const QString& text) {
    TTrafficItem* it = at(row);
    if (!it || it->info == text) return;
    it->info = text;
    redraw(row, ColInfo);
}

void TTrafficModel::setPercent(int row, int percent) {
    TTrafficItem* it = at(row);
    // Clamping comes before the comparison: 150 is stored as 100, and nothing is redrawn when 100
    // is already stored.
    percent = std::clamp(percent, 0, 100);
    if (!it || it->percent == percent) return;
    it->percent = percent;
    redraw(row, ColProgress);
}

void TTrafficModel::setProgressText(int row, const QString& text) {
    TTrafficItem* it = at(row);
    if (!it || it->progressText == text) return;
    // The text and the percent share the progress column, so both repaint that same cell.
    it->progressText = text;
    redraw(row, ColProgress);
}

void TTrafficModel::redrawFrom(int column, int firstRow) {
    firstRow = std::max(firstRow, 0);
    // A negative firstRow counts as 0; an empty list or a bad column emits nothing; otherwise one
    // signal covers the range down to the last row.
    if (firstRow >= rowCount() || column < 0 || column >= ColumnCount) return;
    emit dataChanged(index(firstRow, column), index(rowCount() - 1, column));
}

QRect TTrafficDelegate::progressBarRect(const QRect& cell) {
    // Half the cell minus 12, capped at 90: a 150-pixel cell gives 63, a 300-pixel cell gives 90,
    // and a 20-pixel cell gives -2, which becomes 0. The rect is inset 6 from the left and 4 from
    // the top and bottom.
    const int width = std::min(90, cell.width() / 2 - 12);
    return {cell.left() + 6, cell.top() + 4, std::max(width, 0), std::max(cell.height() - 8, 0)};
}

const QColor& TTrafficDelegate::barColor() {
    // Built once on first use, so the returned reference stays valid for every call.
    static const QColor green(0, 160, 0);
    return green;
}

void TTrafficDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // initStyleOption fills opt.text from the display role, along with the state and the font used
    // below.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = opt.widget;
    // The selection in the highlight colours only while the list has the focus.
    const bool selected = opt.state & QStyle::State_Selected;
    const bool focused = view && view->hasFocus();
    const QColor back = !selected ? opt.palette.color(QPalette::Base)
                        : focused ? opt.palette.color(QPalette::Highlight)
                                  : opt.palette.color(QPalette::Button);
    const QColor text = selected && focused ? opt.palette.color(QPalette::HighlightedText)
                                            : opt.palette.color(QPalette::Text);
    // Saving and restoring keeps the pen and the bold font from leaking into cells painted later.
    painter->save();
    painter->fillRect(opt.rect, back);
    painter->setPen(text);
    const QRect cell = opt.rect;
    const QRect textRect = cell.adjusted(6, 0, -6, 0);
    const int align = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    switch (index.column()) {
    case TTrafficModel::ColAction: {
        QFont bold = opt.font;
        bold.setBold(true);
        const QString number = QStringLiteral("#%1: ").arg(index.row() + 1);
        painter->setFont(bold);
        QRect used;
        // The number is drawn bold first; used receives its bounding box so the action can start
        // right after it.
        painter->drawText(textRect, align, number, &used);
        painter->setFont(opt.font);
        // Spans from just past the number to the text's right edge, so its width is
        // textRect.right() minus used.right().
        const QRect rest(used.right() + 1, textRect.top(), textRect.right() - used.right(), textRect.height());
        // The action comes from ActionRole, not opt.text, because the display text already
        // contains the number.
        const QString action = index.data(TTrafficModel::ActionRole).toString();
        // Elided with the normal font's metrics, matching the font just set back.
        painter->drawText(rest, align, QFontMetrics(opt.font).elidedText(action, Qt::ElideRight, rest.width()));
        break;
    }
    case TTrafficModel::ColInfo:
        painter->drawText(textRect, align, opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, textRect.width()));
        break;
    case TTrafficModel::ColProgress: {
        const QRect bar = progressBarRect(cell);
        // The bar is drawn only when it is more than 2 pixels each way, so an inner area is left
        // inside the 1-pixel frame.
        if (bar.width() > 2 && bar.height() > 2) {
            qDrawShadePanel(painter, bar, opt.palette, true, 1);
            const QRect inner = bar.adjusted(1, 1, -1, -1);
            painter->fillRect(inner, opt.palette.color(QPalette::Midlight));
            const int percent = std::clamp(index.data(TTrafficModel::PercentRole).toInt(), 0, 100);
            // The filled part is proportional to the inner width: an 88-pixel inner area at 50 %
            // fills 44 pixels, and at 33 % lround(29.04) fills 29.
            const int done = static_cast<int>(std::lround(inner.width() * percent / 100.0));
            if (done > 0) painter->fillRect(QRect(inner.left(), inner.top(), done, inner.height()), barColor());
        }
        // The text starts 7 pixels right of the bar's frame and takes the rest of the cell.
        const QRect after(bar.right() + 7, cell.top(), cell.right() - bar.right() - 7, cell.height());
        painter->drawText(after, align, opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, after.width()));
        break;
    }
    default:
        break;
    }
    painter->restore();
}

QSize TTrafficDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The row is at least the font height plus 8, leaving room for the bar's 4-pixel insets at top
    // and bottom.
    s.setHeight(std::max(s.height(), option.fontMetrics.height() + 8));
    return s;
}

TLVTraffic::TLVTraffic(QWidget* parent)
    : QTreeView(parent), model_(new TTrafficModel(this)), delegate_(new TTrafficDelegate(this)) {
    // Model and delegate were created with the view as parent, so the view owns both.
    setModel(model_);
    setItemDelegate(delegate_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    // Header clicks are off, so the rows keep their pool order.
    header()->setSectionsClickable(false);
    header()->setStretchLastSection(false);
    // 200 pixels cut the part numbers off a download's action, the part
    // that changes; the column takes what a usual one needs.
    QFont bold = font();
    bold.setBold(true);
    // The width is a sample bold number plus a sample action in the normal font, with 16 pixels of
    // room around the text.
    const int usual = QFontMetrics(bold).horizontalAdvance(QStringLiteral("#88: ")) +
                      fontMetrics().horizontalAdvance(QStringLiteral("Download [Article 888/888] [Part 8888/8888]")) + 16;
    setColumnWidth(TTrafficModel::ColAction, std::max(200, usual));
    setColumnWidth(TTrafficModel::ColInfo, 250);
    setColumnWidth(TTrafficModel::ColProgress, 200);
}

}  // namespace qor
