/*
 * Lists the files written by extraction in a small always-on-top tool window.
 * TFrame_JustExtractedFiles puts a toolbar row of its own above the attachment list it inherits.
 * That row holds Close, Clear list and two check switches, both on by default.
 * TFormJustExtractedFiles wraps the frame under a title band and owns the window's geometry and
 * its layout section. Each written file reaches the window through fileWritten, which also tells
 * the caller whether the window should now be shown.
 */
#include "ui/FrmJustExtractedFiles.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

#include "ui/FormJob.h"
#include "ui/Layout.h"

namespace qor::ui {

TFrame_JustExtractedFiles::TFrame_JustExtractedFiles(QWidget* parent) : TFrame_Attachments(parent) {
    setObjectName("Frame_JustExtractedFiles");
    // A row of its own above the list's commands.
    auto* bar = new QToolBar(this);
    bar->setObjectName("ToolBarExtractedFiles");
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Index 0 puts the toolbar above whatever the base class already placed in its vertical
    // layout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, bar);
    close_ = new QAction("Close", this);
    clear_ = new QAction("Clear list", this);
    autoOpen_ = new QAction("Auto-open on new files", this);
    autoSelect_ = new QAction("Auto-select new file", this);
    // Both switches start checked, so a first run without a saved layout auto-opens and
    // auto-selects.
    for (QAction* a : {autoOpen_, autoSelect_}) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    bar->addActions({close_, clear_});
    bar->addSeparator();
    bar->addActions({autoOpen_, autoSelect_});
    connect(clear_, &QAction::triggered, this, &TFrame_Attachments::clearList);
    // Auto-select is mirrored into the base class's autoSelect field on each toggle. Auto-open has
    // no such field and is read straight from the action's check state.
    connect(autoSelect_, &QAction::toggled, this, [this](bool on) { autoSelect = on; });
}

bool TFrame_JustExtractedFiles::autoOpen() const { return autoOpen_->isChecked(); }
void TFrame_JustExtractedFiles::setAutoOpen(bool on) { autoOpen_->setChecked(on); }
void TFrame_JustExtractedFiles::setAutoSelect(bool on) { autoSelect_->setChecked(on); }

TFormJustExtractedFiles::TFormJustExtractedFiles(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), frame_(new TFrame_JustExtractedFiles(this)) {
    setObjectName("FormJustExtractedFiles");
    setWindowTitle("Trevasso");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(makeTitleBand("Extracted files", this));
    box->addWidget(frame_, 1);
    // Close lives in the frame's toolbar, but it closes this whole tool window.
    connect(frame_->closeAction(), &QAction::triggered, this, &QWidget::close);
    connect(frame_, &TFrame_Attachments::previewDoubleClicked, this,
            [this] { isMaximized() ? showNormal() : showMaximized(); });
    const QSize designed(560, 420);
    setMinimumSize(designed);
    resize(designed);
    // Places the window 50 pixels in from the bottom-right corner of the primary screen's work
    // area. For a work area from (0,0) to (1919,1039), the top-left lands at (1919-50-560,
    // 1039-50-420), which is (1309, 569).
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect a = s->availableGeometry();
        move(a.right() - 50 - designed.width(), a.bottom() - 50 - designed.height());
    }
}

bool TFormJustExtractedFiles::fileWritten(const QString& path) {
    frame_->addFile(path);
    // The file is always listed. The answer is true only while auto-open is on and the window is
    // hidden, so an already visible window is not shown again.
    return frame_->autoOpen() && isHidden();
}

void TFormJustExtractedFiles::closeEvent(QCloseEvent* event) {
    // A window closed while maximized comes back at its normal size the next time it is shown.
    if (isMaximized()) showNormal();
    QWidget::closeEvent(event);
}

void TFormJustExtractedFiles::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormJustExtractedFiles::saveLayout(TLayout& layout) {
    layout.saveWindowRect(frameGeometry());
    layout.writeBool("AutoOpen", frame_->autoOpen());
    layout.writeBool("AutoSelect", frame_->autoSelect);
    layout.writeInteger("ViewStyle", frame_->viewStyle());
}

void TFormJustExtractedFiles::loadLayout(const TLayout& layout) {
    frame_->setAutoOpen(layout.readBool("AutoOpen", true));
    frame_->setAutoSelect(layout.readBool("AutoSelect", true));
    // The view style falls back to List and is confined to the range 0 to 3.
    frame_->setViewStyle(layout.readInteger("ViewStyle", TFrame_Attachments::List, 0, 3));
    QRect r;
    const QScreen* s = QGuiApplication::primaryScreen();
    if (s && layout.loadWindowRect(r, s->size())) {
        move(r.topLeft());
        // A saved size smaller than the designed 560×420 is grown to it. For example, 400×300
        // comes back as 560×420.
        resize(r.size().expandedTo(minimumSize()));
    }
}

}  // namespace qor::ui
