#pragma once
// Every question the Qorpak window asks the user goes through this
// interface, so tests can answer in place of the dialogs.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QDialog;
class QHBoxLayout;
class QPushButton;
class QWidget;

namespace qor {

// Title of Qorpak's message boxes.
inline constexpr const char* kMessageBoxTitle = "Trevasso";

class TQorpakPrompts {
public:
    virtual ~TQorpakPrompts() = default;
    // The password dialog; false when cancelled. At most maxLen characters.
    virtual bool askPassword(QWidget* parent, int maxLen, QString& password) = 0;
    // The missing-volume dialog, opened on the expected path; false when cancelled.
    virtual bool findVolume(QWidget* parent, QString& path) = 0;
    // The archive file dialog; empty when cancelled.
    virtual QString chooseArchive(QWidget* parent, const QString& folder, const QString& fileName) = 0;
    // The folder dialog at `pos`; empty when cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& start, const QPoint& pos) = 0;
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
};

// The real dialogs.
class TDialogPrompts : public TQorpakPrompts {
public:
    bool askPassword(QWidget* parent, int maxLen, QString& password) override;
    bool findVolume(QWidget* parent, QString& path) override;
    QString chooseArchive(QWidget* parent, const QString& folder, const QString& fileName) override;
    QString chooseFolder(QWidget* parent, const QString& start, const QPoint& pos) override;
    void showMessage(QWidget* parent, const QString& text) override;
};

// Where the folder dialog opens: 50 pixels right of and below the window's
// corner, its right and bottom edges at least 100 pixels inside the
// screen, never left of or above the screen.
QPoint folderDialogPosition(const QRect& window, const QSize& dialog, const QRect& screen);

// The "OK" (default) and "Cancel" buttons of a dialog, right-aligned;
// Cancel rejects, OK is the caller's to connect.
QHBoxLayout* okCancelRow(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel);

}  // namespace qor
