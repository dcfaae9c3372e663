/*
 * Dialog listing the imported NZB files of a TNZBList, with buttons to view, open the download
 * folder of, or remove the selected entries. It does not change the list itself: each action emits
 * a signal carrying raw NZB names, and fill rebuilds the rows from the list while keeping the
 * selection by name. Button enablement follows the selection count through updateButtons.
 */
#include "ui/FormNzbFiles.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/FileTools.h"
#include "headers/NZB.h"
#include "ui/UiText.h"

namespace qor::ui {

TFormNZBFiles::TFormNZBFiles(const TNZBList& list, QWidget* parent) : TFormTitle(parent), list_(list) {
    setObjectName("FormNZBFiles");
    setTitle("Imported NZB-files");
    setModal(false);
    auto* box = new QVBoxLayout(body());
    auto* row = new QHBoxLayout;
    listFiles = new QTreeWidget(body());
    listFiles->setObjectName("LVNZBFiles");
    listFiles->setHeaderLabels({"NZB-File", "Origin"});
    listFiles->setRootIsDecorated(false);
    listFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listFiles->setSortingEnabled(false);
    listFiles->header()->resizeSection(0, 260);
    row->addWidget(listFiles, 1);
    auto* buttons = new QVBoxLayout;
    // Buttons stack in creation order in the right-hand column, so the calls below set their order
    // on screen.
    auto button = [&](const char* caption) {
        auto* b = new QPushButton(caption, body());
        buttons->addWidget(b);
        return b;
    };
    buttonView = button("View selected NZB-file");
    buttonFolder = button("Open Download folder...");
    buttonRemove = button("Remove selected NZB-files");
    buttons->addSpacing(12);
    buttonSelectAll = button("Select all");
    buttonSelectNone = button("Remove selection");
    buttons->addStretch(1);
    buttonClose = button("Close");
    row->addLayout(buttons);
    box->addLayout(row, 1);
    labelStatus = new QLabel(body());
    labelStatus->setObjectName("StatusBar");
    labelStatus->setFrameShape(QFrame::StyledPanel);
    box->addWidget(labelStatus);

    connect(buttonView, &QPushButton::clicked, this, &TFormNZBFiles::viewSelected);
    // Double-click goes through the same single-selection check as the View button.
    connect(listFiles, &QTreeWidget::itemDoubleClicked, this, [this] { viewSelected(); });
    connect(buttonFolder, &QPushButton::clicked, this, &TFormNZBFiles::openDownloadFolder);
    connect(buttonRemove, &QPushButton::clicked, this, &TFormNZBFiles::removeSelected);
    connect(buttonSelectAll, &QPushButton::clicked, listFiles, &QTreeWidget::selectAll);
    connect(buttonSelectNone, &QPushButton::clicked, listFiles, &QTreeWidget::clearSelection);
    connect(buttonClose, &QPushButton::clicked, this, &QDialog::close);  // Esc closes a dialog already
    connect(listFiles, &QTreeWidget::itemSelectionChanged, this, &TFormNZBFiles::updateButtons);
    resize(640, 380);
    fill();
}

void TFormNZBFiles::fill() {
    // Selection is saved by name before the rows are cleared and restored afterwards; names no
    // longer in the list stay unselected.
    const std::vector<std::string> selected = selectedNames();
    listFiles->clear();
    for (size_t i = 0; i < list_.count(); ++i) {
        const TNZBDef& d = list_.item(i);
        auto* item = new QTreeWidgetItem(listFiles);
        item->setText(0, screenText(d.name));
        // Selection and signals use the raw name kept in UserRole, not the displayed text from
        // screenText.
        item->setData(0, Qt::UserRole, QString::fromStdString(d.name));
        // The Origin column shows only the folder of the NZB file, with the full path in the
        // tooltip.
        item->setText(1, screenText(extractFileDir(d.file)));
        item->setToolTip(1, screenText(d.file));
    }
    selectNames(selected);
    labelStatus->setText(statusText());
    updateButtons();
}

QString TFormNZBFiles::statusText() const { return QString("%1 NZB-files").arg(listFiles->topLevelItemCount()); }

std::vector<std::string> TFormNZBFiles::selectedNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < listFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = listFiles->topLevelItem(i);
        if (item->isSelected()) names.push_back(item->data(0, Qt::UserRole).toString().toStdString());
    }
    return names;
}

void TFormNZBFiles::selectNames(const std::vector<std::string>& names) {
    QSet<QString> wanted;
    for (const std::string& n : names) wanted.insert(QString::fromStdString(n));
    for (int i = 0; i < listFiles->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = listFiles->topLevelItem(i);
        // Every row is set explicitly, so rows not named are deselected; duplicate names select
        // every row carrying them.
        item->setSelected(wanted.contains(item->data(0, Qt::UserRole).toString()));
    }
}

void TFormNZBFiles::updateButtons() {
    const size_t n = selectedNames().size();
    buttonView->setEnabled(n == 1);
    buttonFolder->setEnabled(n == 1);
    buttonRemove->setEnabled(n > 0);
    // Select all is disabled once every row is selected, e.g. 3 of 3; with no rows 0 < 0 disables
    // it too.
    buttonSelectAll->setEnabled(static_cast<int>(n) < listFiles->topLevelItemCount());
    buttonSelectNone->setEnabled(n > 0);
}

void TFormNZBFiles::viewSelected() {
    const std::vector<std::string> names = selectedNames();
    // View and folder act only on exactly one selection, matching the enabled state of their
    // buttons.
    if (names.size() == 1) emit viewRequested(names.front());
}

void TFormNZBFiles::openDownloadFolder() {
    const std::vector<std::string> names = selectedNames();
    if (names.size() == 1) emit openFolderRequested(names.front());
}

void TFormNZBFiles::removeSelected() {
    const std::vector<std::string> names = selectedNames();
    if (names.empty()) return;
    // The rows are rebuilt from the list right after emitting, and the dialog closes when the list
    // has become empty.
    emit removeRequested(names);
    fill();
    if (listFiles->topLevelItemCount() == 0) close();
}

}  // namespace qor::ui
