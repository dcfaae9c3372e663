/*
 * Builds four modal dialogs on TFormTitle's body: the damaged-NZB warning, the import info with
 * its download choices, the removal options, and the question about a non-empty download folder.
 * TNzbDialogPrompts implements TNzbPrompts by building one of these on the stack over parent_,
 * running exec(), and turning the outcome into a bool or a TNzbFolderAnswer. The choices and
 * options passed in preset the widgets. They are written back to the caller only when the dialog
 * is accepted, so a cancelled dialog leaves the caller's struct as it was.
 */
#include "ui/NzbDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/SizeText.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

// Adds the row to box before any buttons exist, with a leading stretch, so buttons added later sit
// at the right edge. The layout is owned by box.
QHBoxLayout* buttonRow(QVBoxLayout* box) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    box->addLayout(row);
    return row;
}

// Formats with no decimal places; the counts are passed as double because that is what
// formatNumber takes.
QString numberText(double v) { return QString::fromStdString(formatNumber(v, 0)); }

}  // namespace

bool openFolderInShell(const std::string& folder) {
    // The path is turned into a file URL so the desktop opens it with its own handler; returns
    // openUrl's success flag.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

// --- "Incorrect NZB-file" ---

TFormNZBIncorrect::TFormNZBIncorrect(int64_t incompleteFiles, QWidget* parent) : TFormTitle(parent) {
    setObjectName("FormNZBIncorrect");
    setTitle("Incorrect NZB-file");
    // The layout and every widget hang off body(), so Qt deletes them together with the dialog.
    auto* box = new QVBoxLayout(body());
    labelHeadline = new QLabel("This NZB-file is damaged or incomplete!", body());
    QFont bold = labelHeadline->font();
    bold.setBold(true);
    labelHeadline->setFont(bold);
    labelText = new QLabel(
        QString("The NZB-file contains %1 article(s) with incomplete or incorrect information about the download! "
                "\n\nEven if there are PAR2-files, it cannot be guarranteed at this time, that all articles can be "
                "repaired completely.")
            .arg(incompleteFiles),
        body());
    labelText->setWordWrap(true);
    box->addWidget(labelHeadline);
    box->addWidget(labelText);
    QHBoxLayout* row = buttonRow(box);
    buttonContinue = new QPushButton("Continue", body());
    buttonCancel = new QPushButton("Cancel", body());
    // Enter continues the import rather than cancelling it.
    buttonContinue->setDefault(true);
    row->addWidget(buttonContinue);
    row->addWidget(buttonCancel);
    // accept and reject end exec() with Accepted or Rejected, which incorrectNzb turns into true
    // or false.
    connect(buttonContinue, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(460, 200);
}

// --- "Info about NZB-file" ---

TFormNZBInfo::TFormNZBInfo(const TMH_Statistics& stats, const TNzbAddChoices& choices, QWidget* parent)
    : TFormTitle(parent) {
    setObjectName("FormNZBInfo");
    setTitle("Info about NZB-file");
    auto* box = new QVBoxLayout(body());
    auto* grid = new QGridLayout;
    // Appends a caption and a right-aligned value label at grid->rowCount(), so each call goes
    // below the earlier ones. It returns the value label so it can be kept in a member.
    auto addRow = [&](const char* caption, const QString& value) {
        const int r = grid->rowCount();
        grid->addWidget(new QLabel(caption, body()), r, 0);
        auto* v = new QLabel(value, body());
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(v, r, 1);
        return v;
    };
    labelArticles = addRow("Number of articles:", numberText(static_cast<double>(stats.files)));
    labelParts = addRow("Number of parts:", numberText(stats.parts));
    labelVolume = addRow("Download volume:", QString::fromStdString(sizeText(stats.size)));
    labelIncomplete = addRow("incomplete articles:", numberText(static_cast<double>(stats.incomplete)));
    // Only a non-zero count of incomplete articles is drawn bold and red.
    if (stats.incomplete != 0) {
        QFont bold = labelIncomplete->font();
        bold.setBold(true);
        labelIncomplete->setFont(bold);
        labelIncomplete->setStyleSheet("color: red;");
    }
    // The value column takes all the extra width, which pushes the right-aligned numbers to the
    // dialog's edge.
    grid->setColumnStretch(1, 1);
    box->addLayout(grid);

    checkDownload = new QCheckBox("Create a download job for all articles", body());
    comboMode = new QComboBox(body());
    comboMode->addItems({"Normal", "Now", "Later"});
    auto* downloadRow = new QHBoxLayout;
    downloadRow->addWidget(checkDownload, 1);
    downloadRow->addWidget(comboMode);
    box->addLayout(downloadRow);
    checkAddToList = new QCheckBox("Add NZB-file to the list of NZB-files", body());
    checkAskAgain = new QCheckBox("Ask again next time", body());
    box->addWidget(checkAddToList);
    box->addWidget(checkAskAgain);
    QHBoxLayout* row = buttonRow(box);
    buttonOk = new QPushButton("OK", body());
    buttonCancel = new QPushButton("Cancel", body());
    buttonOk->setDefault(true);
    row->addWidget(buttonOk);
    row->addWidget(buttonCancel);

    checkDownload->setChecked(choices.downloadArticles);
    // A mode outside 0..2 falls back to Normal; for example 5 or -1 both select index 0. The index
    // order matches the items Normal, Now, Later.
    comboMode->setCurrentIndex(choices.downloadMode >= 0 && choices.downloadMode <= 2 ? choices.downloadMode : 0);
    // The enabled state is set by hand because the checkbox was checked before the connect below,
    // and toggled only fires on later changes.
    comboMode->setEnabled(choices.downloadArticles);
    connect(checkDownload, &QCheckBox::toggled, comboMode, &QWidget::setEnabled);
    checkAddToList->setChecked(choices.addToList);
    checkAskAgain->setChecked(choices.promptOnAdd);
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(420, 260);
}

// downloadMode is the combo's index, so it is always 0, 1 or 2 and matches the meaning used by
// TNzbAddChoices.
TNzbAddChoices TFormNZBInfo::choices() const {
    TNzbAddChoices c;
    c.downloadArticles = checkDownload->isChecked();
    c.downloadMode = comboMode->currentIndex();
    c.addToList = checkAddToList->isChecked();
    c.promptOnAdd = checkAskAgain->isChecked();
    return c;
}

// --- "Remove NZB-files": the options ---

TFormNZBRemoveOptions::TFormNZBRemoveOptions(const TNzbRemoveOptions& options, QWidget* parent) : TFormTitle(parent) {
    setObjectName("FormNZBRemoveOptions");
    setTitle("Remove NZB-files");
    auto* box = new QVBoxLayout(body());
    checkDeleteFolder = new QCheckBox("Delete associated download folder", body());
    checkAskIfNotEmpty = new QCheckBox("Prompt, if not empty", body());
    checkAskAgain = new QCheckBox("Ask again next time", body());
    box->addWidget(checkDeleteFolder);
    auto* indent = new QHBoxLayout;
    indent->addSpacing(20);
    indent->addWidget(checkAskIfNotEmpty);
    box->addLayout(indent);
    box->addWidget(checkAskAgain);
    QHBoxLayout* row = buttonRow(box);
    buttonOk = new QPushButton("OK", body());
    buttonCancel = new QPushButton("Cancel", body());
    buttonOk->setDefault(true);
    row->addWidget(buttonOk);
    row->addWidget(buttonCancel);
    checkDeleteFolder->setChecked(options.deleteDownloadFolder);
    checkAskIfNotEmpty->setChecked(options.askIfNotEmpty);
    // The same pattern as in the info dialog: the state is set first, then the connect keeps the
    // sub-option in step with its parent checkbox.
    checkAskIfNotEmpty->setEnabled(options.deleteDownloadFolder);
    connect(checkDeleteFolder, &QCheckBox::toggled, checkAskIfNotEmpty, &QWidget::setEnabled);
    checkAskAgain->setChecked(options.promptOnRemove);
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(360, 180);
}

TNzbRemoveOptions TFormNZBRemoveOptions::options() const {
    // The values are listed in the field order of TNzbRemoveOptions: delete folder, ask if not
    // empty, ask again.
    return {checkDeleteFolder->isChecked(), checkAskIfNotEmpty->isChecked(), checkAskAgain->isChecked()};
}

// --- "Remove NZB-files": the download folder is not empty ---

TFormNZBRemoveFolder::TFormNZBRemoveFolder(const std::string& name, const std::string& folder, bool offerAll,
                                           QWidget* parent)
    : TFormTitle(parent), folder_(folder) {
    setObjectName("FormNZBRemoveFolder");
    setTitle("Remove NZB-files");
    auto* box = new QVBoxLayout(body());
    labelName = new QLabel(QString("NZB-file %1").arg(screenText(name)), body());
    QFont bold = labelName->font();
    bold.setBold(true);
    labelName->setFont(bold);
    labelFolder =
        new QLabel(QString("The associated download folder is not empty.\n\n%1").arg(screenText(folder)), body());
    labelFolder->setWordWrap(true);
    // Lets the user select and copy the folder path from the label.
    labelFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labelQuestion = new QLabel("Would you like to delete the download folder?", body());
    box->addWidget(labelName);
    box->addWidget(labelFolder);
    box->addWidget(labelQuestion);
    auto* row = new QHBoxLayout;
    box->addLayout(row);
    // Each button made here stores its answer and then ends the dialog, rejecting only for Cancel.
    // answer_ starts as Cancel, so closing the window any other way also reads as Cancel.
    auto button = [&](const char* caption, TNzbFolderAnswer a) {
        auto* b = new QPushButton(caption, body());
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, a] {
            answer_ = a;
            if (a == TNzbFolderAnswer::Cancel)
                reject();
            else
                accept();
        });
        return b;
    };
    buttonYes = button("Yes", TNzbFolderAnswer::Yes);
    buttonYesToAll = button("Yes to all", TNzbFolderAnswer::YesToAll);
    buttonNo = button("No", TNzbFolderAnswer::No);
    buttonNoToAll = button("No to all", TNzbFolderAnswer::NoToAll);
    // Explorer is not made through button(), so clicking it does not end the dialog; it only hands
    // the folder to openFolder.
    buttonExplorer = new QPushButton("Explorer...", body());
    row->addWidget(buttonExplorer);
    buttonCancel = button("Cancel", TNzbFolderAnswer::Cancel);
    // Without offerAll, the two "to all" buttons are shown but cannot be pressed.
    buttonYesToAll->setEnabled(offerAll);
    buttonNoToAll->setEnabled(offerAll);
    // Enter picks No, so pressing Enter never deletes a folder.
    buttonNo->setDefault(true);
    connect(buttonExplorer, &QPushButton::clicked, this, [this] {
        // openFolder is a public member and may be emptied, so it is checked before the call; its
        // result is ignored.
        if (openFolder) openFolder(folder_);
    });
    resize(560, 200);
}

// --- the prompts as dialogs ---

bool TNzbDialogPrompts::incorrectNzb(int64_t incompleteFiles) {
    TFormNZBIncorrect dialog(incompleteFiles, parent_);
    return dialog.exec() == QDialog::Accepted;
}

bool TNzbDialogPrompts::nzbInfo(const TMH_Statistics& stats, TNzbAddChoices& choices) {
    TFormNZBInfo dialog(stats, choices, parent_);
    // On cancel, choices keep the values the caller passed in.
    if (dialog.exec() != QDialog::Accepted) return false;
    choices = dialog.choices();
    return true;
}

bool TNzbDialogPrompts::removeOptions(TNzbRemoveOptions& options) {
    TFormNZBRemoveOptions dialog(options, parent_);
    if (dialog.exec() != QDialog::Accepted) return false;
    options = dialog.options();
    return true;
}

TNzbFolderAnswer TNzbDialogPrompts::deleteFolder(const std::string& name, const std::string& folder, bool offerAll) {
    TFormNZBRemoveFolder dialog(name, folder, offerAll, parent_);
    // The exec() result is not needed: answer() already tells Cancel apart from the other buttons.
    dialog.exec();
    return dialog.answer();
}

}  // namespace qor::ui
