/*
 * Implements the prompt interface with modal Qt dialogs: the password and missing-volume dialogs,
 * file and folder pickers, and warning boxes. folderDialogPosition places the folder picker, and
 * okCancelRow builds the button row shared by the password and missing-volume dialogs.
 */
#include "unpacker/gui/QorpakPrompts.h"

#include <algorithm>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

#include "unpacker/gui/FrmUnRarFind.h"
#include "unpacker/gui/FrmUnRarPwd.h"

namespace qor {

bool TDialogPrompts::askPassword(QWidget* parent, int maxLen, QString& password) {
    TFormUnRarPwd dlg(maxLen, parent);
    // A cancelled dialog leaves `password` untouched.
    if (dlg.exec() != QDialog::Accepted) return false;
    password = dlg.password();
    return true;
}

bool TDialogPrompts::findVolume(QWidget* parent, QString& path) {
    TFormUnRarFind dlg(path, parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    // On OK the trimmed entry replaces the expected path; on cancel the path is left as it was.
    path = dlg.fileName();
    return true;
}

QString TDialogPrompts::chooseArchive(QWidget* parent, const QString& folder, const QString& fileName) {
    // Without a name, the dialog simply starts in the folder.
    const QString start = fileName.isEmpty() ? folder : folder + "/" + fileName;
    return QFileDialog::getOpenFileName(parent, "Choose a RAR-archive file", start,
                                        "RAR files (*.rar);;RAR files (*.r*);;All files (*.*)");
}

QString TDialogPrompts::chooseFolder(QWidget* parent, const QString& start, const QPoint& pos) {
    QFileDialog dlg(parent, "Choose the destination folder", start);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    // Only a dialog of our own can be placed.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.move(pos);
    // Cancelling, or accepting with nothing selected, gives an empty string.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
}

void TDialogPrompts::showMessage(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, kMessageBoxTitle, text);
}

QPoint folderDialogPosition(const QRect& window, const QSize& dialog, const QRect& screen) {
    // Example: window at (10,10), dialog 560x420, screen 1024x768 at (0,0) gives x = min(60, 1024
    // - 100 - 560 = 364) = 60 and y = min(60, 768 - 100 - 420 = 248) = 60. A window at (900,700)
    // gives (364,248). The final max keeps a dialog larger than the screen at its top-left corner.
    int x = window.left() + 50;
    int y = window.top() + 50;
    x = std::min(x, screen.right() + 1 - 100 - dialog.width());
    y = std::min(y, screen.bottom() + 1 - 100 - dialog.height());
    return {std::max(x, screen.left()), std::max(y, screen.top())};
}

QHBoxLayout* okCancelRow(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    ok = new QPushButton("OK", dialog);
    ok->setDefault(true);
    cancel = new QPushButton("Cancel", dialog);
    row->addWidget(ok);
    row->addWidget(cancel);
    // OK is left unconnected here.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

}  // namespace qor
