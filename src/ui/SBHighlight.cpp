/*
 * Shows a status bar of fixed-width, sunken label panels added in order by addPanel and addressed
 * by index. setPanel changes a label only when its text or highlight really changed. A panel's
 * width grows to fit its text but never shrinks. paintPanel starts from the bar's palette and, for
 * highlighted panels, swaps in highlightBackground and highlightText.
 */
#include "ui/SBHighlight.h"

#include <QLabel>

namespace qor::ui {

TSBHighlight::TSBHighlight(QWidget* parent) : QStatusBar(parent) { setSizeGripEnabled(true); }

void TSBHighlight::addPanel(int width, Qt::Alignment align) {
    auto* l = new QLabel(this);
    l->setFixedWidth(width);
    // Vertical centring is added to whatever horizontal alignment the caller asks for.
    l->setAlignment(align | Qt::AlignVCenter);
    l->setAutoFillBackground(true);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    addWidget(l);
    panels_.push_back({l, false});
    paintPanel(panels_.back());
}

void TSBHighlight::setPanel(int index, const QString& text, bool highlighted) {
    // Indexes out of range are ignored, and the same rule holds in panelText and panelHighlighted.
    if (index < 0 || index >= panelCount()) return;
    Panel& p = panels_[static_cast<size_t>(index)];
    // One blank before and after the text, on one line.
    const QString shown = " " + QString(text).replace('\n', ' ') + " ";
    if (p.label->text() != shown) {
        p.label->setText(shown);
        // The widths are the least; a larger font widens the panel instead of cutting the text.
        const int need = p.label->fontMetrics().horizontalAdvance(shown) + 2 * p.label->frameWidth() + 4;
        if (need > p.label->width()) p.label->setFixedWidth(need);
    }
    if (p.highlighted != highlighted) {
        p.highlighted = highlighted;
        paintPanel(p);
    }
}

QString TSBHighlight::panelText(int index) const {
    if (index < 0 || index >= panelCount()) return {};
    // trimmed drops the blanks setPanel added, and with them any blanks at the ends of the
    // caller's own text.
    return panels_[static_cast<size_t>(index)].label->text().trimmed();
}

bool TSBHighlight::panelHighlighted(int index) const {
    return index >= 0 && index < panelCount() && panels_[static_cast<size_t>(index)].highlighted;
}

void TSBHighlight::paintPanel(Panel& p) {
    // Starting from the bar's palette lets a panel that is no longer highlighted go back to the
    // normal colours.
    QPalette pal = palette();
    if (p.highlighted) {
        pal.setColor(QPalette::Window, highlightBackground);
        pal.setColor(QPalette::WindowText, highlightText);
    }
    p.label->setPalette(pal);
}

}  // namespace qor::ui
