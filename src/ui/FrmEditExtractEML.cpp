/*
 * Gathers article files on disk into an ordered list plus a destination folder, and ends the
 * dialog with OK from "Start". files_ holds the list: appending, removing and moving each change
 * it and then call refresh, which rebuilds the tree, the count and the selection. Selection
 * changes then enable or disable the toolbar actions through updateCommands. The file picker, the
 * folder picker and the error output are std::function members that start out as Qt dialogs, so a
 * caller can replace them.
 */
#include "ui/FrmEditExtractEML.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/StrTools.h"

namespace qor::ui {

TFormEditExtractEML::TFormEditExtractEML(const QString& folder, QWidget* parent)
    : TFormTitle(parent), list_(new QTreeWidget(this)), folder_(new QLineEdit(folder, this)), status_(new QLabel(this)) {
    setObjectName("FormEditExtractEML");
    setTitle("Extract from EML-/NWS-files");
    auto* box = new QVBoxLayout(body());
    auto* tools = new QToolBar(this);
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Each action goes into actions_ so action() can find it by its text, and is returned so
    // Start, Remove, Up and Down can be enabled later.
    auto add = [this, tools](const QString& text, auto slot) {
        QAction* a = tools->addAction(text);
        a->setIconText(text);  // kept with its dots
        connect(a, &QAction::triggered, this, slot);
        actions_ << a;
        return a;
    };
    start_ = add("Start", [this] { start(); });
    add("Cancel", [this] { reject(); });
    add("Add...", [this] { addFiles(); });
    remove_ = add("Remove", [this] { removeSelected(); });
    up_ = add("Up", [this] { moveSelected(-1); });
    down_ = add("Down", [this] { moveSelected(1); });
    box->addWidget(tools);

    auto* info = new QLabel(
        "Add one EML-file to the list if you want to extract from that file.\r\n\r\nAdd more EML-files to the list if "
        "they are multi-parts and should be combined. In this case the order is important. Use the buttons [Up] and "
        "[Down] for that purpose.",
        this);
    info->setWordWrap(true);
    info->setTextFormat(Qt::PlainText);
    box->addWidget(info);
    list_->setHeaderLabels({"File", "Folder"});
    list_->setColumnWidth(0, 200);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &TFormEditExtractEML::updateCommands);
    box->addWidget(list_, 1);
    box->addWidget(new QLabel("Folder, in which the extracted files should be saved:", this));
    auto* row = new QHBoxLayout;
    row->addWidget(folder_, 1);
    auto* browse = new QPushButton("Browse...", this);
    connect(browse, &QPushButton::clicked, this, [this] {
        // An empty answer, as from a cancelled picker, leaves the folder text as it was.
        if (!askFolder) return;
        const QString chosen = askFolder(this, folder_->text());
        if (!chosen.isEmpty()) folder_->setText(chosen);
    });
    row->addWidget(browse);
    box->addLayout(row);
    box->addWidget(status_);

    // The defaults are set after the controls exist; a caller may assign other pickers after
    // construction.
    askFiles = [](QWidget* parent, const QString& start) {
        return QFileDialog::getOpenFileNames(parent, "Choose the files belonging together", start,
                                             "NWS-files (*.nws);;EML-files (*.eml);;All files (*.*)");
    };
    askFolder = [](QWidget* parent, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, "Destination folder", start);
    };
    onError = [this](const QString& text) { QMessageBox::warning(this, "Trevasso", text); };
    resize(520, 420);
    // Row -1 does not exist, so nothing is selected, and updateCommands disables Start, Remove, Up
    // and Down for the empty list.
    refresh(-1);
}

QString TFormEditExtractEML::folder() const { return folder_->text(); }
QString TFormEditExtractEML::statusText() const { return status_->text(); }

// Matches the text given to addAction, dots included, e.g. "Add..."; nullptr when no action has
// that text.
QAction* TFormEditExtractEML::action(const QString& text) const {
    for (QAction* a : actions_)
        if (a->text() == text) return a;
    return nullptr;
}

void TFormEditExtractEML::addFiles() {
    if (!askFiles) return;
    // The picker opens in the folder of the last listed file, or with an empty start when the list
    // is empty.
    const QString start = files_.isEmpty() ? QString() : QFileInfo(files_.last()).absolutePath();
    appendFiles(askFiles(this, start));
}

void TFormEditExtractEML::appendFiles(QStringList chosen) {
    // Made absolute first, so a file given by a relative path and by an absolute path compares
    // equal below.
    for (QString& c : chosen) c = QFileInfo(c).absoluteFilePath();
    std::sort(chosen.begin(), chosen.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // std::unique only drops neighbours, hence the sort first: "B.eml", "a.eml", "A.EML" sort to
    // "a.eml", "A.EML", "B.eml" and end as "a.eml", "B.eml". Duplicates are dropped only within
    // this batch.
    chosen.erase(std::unique(chosen.begin(), chosen.end(),
                             [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }),
                 chosen.end());
    // A cancelled or empty choice leaves the list and its selection untouched.
    if (chosen.isEmpty()) return;
    files_ << chosen;
    refresh(static_cast<int>(files_.size()) - 1);
}

// Ascending row indices; removeSelected depends on that order.
std::vector<int> TFormEditExtractEML::selectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected()) rows.push_back(i);
    return rows;
}

void TFormEditExtractEML::removeSelected() {
    const std::vector<int> rows = selectedRows();
    // Removing from the highest index down keeps the lower indices still to be removed valid.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) files_.removeAt(*it);
    refresh(-1);
}

void TFormEditExtractEML::moveSelected(int delta) {
    const std::vector<int> rows = selectedRows();
    // Moves act only on exactly one selected row; a move past either end, e.g. row 0 with delta
    // -1, does nothing.
    if (rows.size() != 1) return;
    const int from = rows[0], to = from + delta;
    if (to < 0 || to >= files_.size()) return;
    files_.swapItemsAt(from, to);
    // The selection follows the moved file to its new row.
    refresh(to);
}

void TFormEditExtractEML::selectRow(int row) {
    list_->clearSelection();
    // An out-of-range row such as -1 leaves nothing selected, but the actions are still updated.
    if (QTreeWidgetItem* it = list_->topLevelItem(row)) {
        it->setSelected(true);
        list_->setCurrentItem(it);
        list_->scrollToItem(it);
    }
    updateCommands();
}

void TFormEditExtractEML::refresh(int select) {
    // The tree is rebuilt from files_, which drops the old selection; the caller passes the row to
    // select afterwards.
    list_->clear();
    for (const QString& f : files_) {
        const QFileInfo info(f);
        auto* row = new QTreeWidgetItem(list_);
        row->setText(0, info.fileName());
        row->setText(1, info.absolutePath());
    }
    status_->setText("Files: " + QString::fromStdString(formatCount(files_.size())));
    selectRow(select);
}

void TFormEditExtractEML::updateCommands() {
    const std::vector<int> rows = selectedRows();
    remove_->setEnabled(!rows.empty());
    up_->setEnabled(rows.size() == 1 && rows[0] > 0);
    down_->setEnabled(rows.size() == 1 && rows[0] + 1 < files_.size());
    start_->setEnabled(!files_.isEmpty());
}

// Can also be called directly, not only through the Start action, which is disabled while the list
// is empty.
bool TFormEditExtractEML::start() {
    const QString folder = folder_->text().trimmed();
    if (folder.isEmpty()) {
        // The trimmed text is written back, so a field of only spaces is left empty before it gets
        // the focus.
        folder_->setText(folder);
        folder_->setFocus();
        if (onError) onError("Field is required");
        return false;
    }
    // The folder is stored absolute and cleaned, e.g. "out/../x" becomes the absolute path of "x"
    // under the current directory.
    folder_->setText(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    if (files_.isEmpty()) {
        // With no files, "Start" opens the file picker instead of finishing; the user has to press
        // Start again.
        addFiles();
        return false;
    }
    accept();
    return true;
}

}  // namespace qor::ui
