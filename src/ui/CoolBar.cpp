/*
 * Arranges tool bar bands in rows: every change to the band list is followed by relayout, which
 * rebuilds all rows from that list alone.
 */
#include "ui/CoolBar.h"

#include <QHBoxLayout>
#include <QToolBar>
#include <QVBoxLayout>

namespace qor::ui {

TCoolBar::TCoolBar(const QString& name, QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
    setObjectName(name);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

void TCoolBar::addBand(QToolBar* bar, bool rowBreak) {
    bar->setParent(this);
    bands_.push_back({bar, rowBreak, 0});
    relayout();
}

bool TCoolBar::moveBand(const QString& name, size_t index) {
    for (size_t i = 0; i < bands_.size(); ++i) {
        if (bands_[i].bar->objectName().compare(name, Qt::CaseInsensitive) != 0) continue;
        const Band b = bands_[i];
        bands_.erase(bands_.begin() + static_cast<ptrdiff_t>(i));
        // The index counts after the band's removal and is clamped to the end, e.g. index 9 with
        // three bands puts the band last.
        bands_.insert(bands_.begin() + static_cast<ptrdiff_t>(std::min(index, bands_.size())), b);
        relayout();
        return true;
    }
    return false;
}

void TCoolBar::setBand(size_t index, bool rowBreak, int width) {
    if (index >= bands_.size()) return;
    bands_[index].rowBreak = rowBreak;
    bands_[index].width = width;
    relayout();
}

void TCoolBar::relayout() {
    // Only layout items are deleted; the tool bars stay children of this widget and are added
    // again below.
    while (QLayoutItem* row = rows_->takeAt(0)) {
        if (QLayout* l = row->layout())
            while (QLayoutItem* it = l->takeAt(0)) delete it;
        delete row;
    }
    QHBoxLayout* row = nullptr;
    for (size_t i = 0; i < bands_.size(); ++i) {
        const Band& b = bands_[i];
        // Rows start at the first band and at each later band with rowBreak, e.g. flags false,
        // true, false give rows [0] and [1, 2].
        if (!row || (b.rowBreak && i > 0)) {
            if (row) row->addStretch(1);
            row = new QHBoxLayout;
            row->setSpacing(4);
            rows_->addLayout(row);
        }
        b.bar->setMinimumWidth(b.width > 0 ? b.width : 0);
        row->addWidget(b.bar);
    }
    if (row) row->addStretch(1);
}

}  // namespace qor::ui
