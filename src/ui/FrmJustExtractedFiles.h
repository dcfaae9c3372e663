#pragma once
// "Extracted files": every file the extraction wrote during this run, in
// an attachment list with its commands, plus the switches to show the
// window on a new file and to select each new file.

#include <QWidget>

#include "ui/FrameAttachments.h"

class QAction;

namespace qor::ui {

class TCoolBar;
class TLayout;

class TFrame_JustExtractedFiles : public TFrame_Attachments {
    Q_OBJECT
public:
    explicit TFrame_JustExtractedFiles(QWidget* parent = nullptr);
    bool autoOpen() const;
    void setAutoOpen(bool on);
    void setAutoSelect(bool on);
    QAction* closeAction() const { return close_; }

private:
    QAction *close_, *clear_, *autoOpen_, *autoSelect_;
};

class TFormJustExtractedFiles : public QWidget {
    Q_OBJECT
public:
    explicit TFormJustExtractedFiles(QWidget* parent = nullptr);
    TFrame_JustExtractedFiles& frame() { return *frame_; }
    // A file the extraction wrote; answers whether the window wants to be
    // shown for it (auto-open on and hidden).
    bool fileWritten(const QString& path);

    void saveLayout(TLayout& layout);
    void loadLayout(const TLayout& layout);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TFrame_JustExtractedFiles* frame_;
};

}  // namespace qor::ui
