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
    EditFileName = new QLineEdit(expectedPath, this);
    EditFileName->setObjectName("EditFileName");
    EditFileName->setMinimumWidth(420);
    ButtonBrowse = new QPushButton("Browse...", this);
    row->addWidget(EditFileName);
    row->addWidget(ButtonBrowse);
    layout->addLayout(row);
    layout->addLayout(okCancelRow(this, ButtonOK, ButtonCancel));

    showMessage = [this](const QString& text) { QMessageBox::warning(this, kMessageBoxTitle, text); };
    chooseFile = [this](const QString& folder, const QString& name) {
        return QFileDialog::getOpenFileName(this, "Choose the next RAR-archive file", folder + "/" + name,
                                            "*.rar (*.rar);;*.r* (*.r*);;*.* (*.*)");
    };
    connect(ButtonOK, &QPushButton::clicked, this, &TFormUnRarFind::okClicked);
    connect(ButtonBrowse, &QPushButton::clicked, this, &TFormUnRarFind::browseClicked);
}

QString TFormUnRarFind::fileName() const { return EditFileName->text().trimmed(); }

void TFormUnRarFind::okClicked() {
    const QString name = fileName();
    const char* problem = name.isEmpty()               ? "Field is required"
                          : !QFileInfo::exists(name) ? "Specified file not found"
                                                     : nullptr;
    if (problem) {
        showMessage(problem);
        EditFileName->setFocus();
        return;
    }
    accept();
}

void TFormUnRarFind::browseClicked() {
    const QFileInfo expected(fileName());
    const QString chosen = chooseFile(expected.path(), expected.fileName());
    if (!chosen.isEmpty()) EditFileName->setText(chosen);
}

}  // namespace qor
