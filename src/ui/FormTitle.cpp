/*
 * Provides a dialog base with a fixed-height black title band above an empty body widget, and
 * keeps the window caption fixed to the program name.
 */
#include "ui/FormTitle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qor {

namespace {
constexpr const char* kProgramTitle = "Trevasso";
}

TFormTitle::TFormTitle(QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The band is white text on black and filled with its own background colour.
    band_ = new QLabel(this);
    band_->setObjectName("TitleBand");
    band_->setFixedHeight(24);
    band_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    band_->setAutoFillBackground(true);
    QPalette palette = band_->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    band_->setPalette(palette);
    QFont font("Tahoma");
    font.setPixelSize(17);
    band_->setFont(font);
    // A title is text, never markup.
    band_->setTextFormat(Qt::PlainText);
    layout->addWidget(band_);
    body_ = new QWidget(this);
    layout->addWidget(body_, 1);
    setWindowTitle(kProgramTitle);
}

void TFormTitle::setTitle(const QString& title) {
    title_ = title;
    // The title is stored unchanged, and the band shows it after one leading space that pads it
    // off the left edge.
    band_->setText(" " + title);
    // The caption stays the program name whatever title the band shows.
    setWindowTitle(kProgramTitle);
}

}  // namespace qor
