/*
 * Asks where the next volume of a set is. The edit starts on the expected path, Browse opens a
 * file dialog at that path's folder and name, and OK accepts only a path that exists. The message
 * box and the file dialog are called through function members set in the constructor, so they can
 * be swapped before exec.
 */
#include "unpacker/gui/FrmUnRarFind.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "unpacker/gui/QorpakPrompts.h"

namespace qor {

TFormUnRarFind::TFormUnRarFind(const QString& expectedPath, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Next RAR-file required");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("The following file could not be found. Enter the filename with path:", this));
    auto* row = new QHBoxLayout;
    editFileName = new QLineEdit(expectedPath, this);
    editFileName->setObjectName("EditFileName");
    editFileName->setMinimumWidth(420);
    buttonBrowse = new QPushButton("Browse...", this);
    row->addWidget(editFileName);
    row->addWidget(buttonBrowse);
    layout->addLayout(row);
    // okCancelRow connects only Cancel, so OK goes to okClicked below rather than straight to
    // accept.
    layout->addLayout(okCancelRow(this, buttonOK, buttonCancel));

    showMessage = [this](const QString& text) { QMessageBox::warning(this, kMessageBoxTitle, text); };
    chooseFile = [this](const QString& folder, const QString& name) {
        return QFileDialog::getOpenFileName(this, "Choose the next RAR-archive file", folder + "/" + name,
                                            "*.rar (*.rar);;*.r* (*.r*);;*.* (*.*)");
    };
    connect(buttonOK, &QPushButton::clicked, this, &TFormUnRarFind::okClicked);
    connect(buttonBrowse, &QPushButton::clicked, this, &TFormUnRarFind::browseClicked);
}

QString TFormUnRarFind::fileName() const { return editFileName->text().trimmed(); }

void TFormUnRarFind::okClicked() {
    const QString name = fileName();
    // Emptiness is checked first; any existing path passes, a folder included, since
    // QFileInfo::exists does not tell the two apart.
    const char* problem = name.isEmpty()               ? "Field is required"
                          : !QFileInfo::exists(name) ? "Specified file not found"
                                                     : nullptr;
    if (problem) {
        showMessage(problem);
        editFileName->setFocus();
        return;
    }
    accept();
}

void TFormUnRarFind::browseClicked() {
    const QFileInfo expected(fileName());
    // Browse starts from the folder and name of the typed text; a cancelled dialog leaves the
    // field unchanged.
    const QString chosen = chooseFile(expected.path(), expected.fileName());
    if (!chosen.isEmpty()) editFileName->setText(chosen);
}

}  // namespace qor
