/*
 * Edits an ordered list of web links held in the tree itself: each row is one link, with title and
 * URL converted to screen text on the way in and back to engine text in links(). Selecting a row
 * copies it into the two edit fields. Add appends the fields as a new row and Update overwrites
 * the selected row; both then select that row and clear the fields. updateButtons runs after every
 * selection or field change and enables each command only when the fields and the selection allow
 * it.
 */
#include "ui/FrmWebLinks.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/UiText.h"

namespace qor::ui {

namespace {

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

}  // namespace

TFormWebLinks::TFormWebLinks(const std::vector<TWebLink>& links, QWidget* parent) : TFormTitle(parent) {
    setObjectName("FormWebLinks");
    setTitle("Customize Web-Links");
    list = new QTreeWidget(this);
    list->setObjectName("ListLinks");
    list->setHeaderLabels({"Title", "URL"});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->resizeSection(0, 180);
    // setRow with the current row count appends, since no item exists there yet.
    for (const TWebLink& l : links) setRow(list->topLevelItemCount(), l);
    editTitle = new QLineEdit(this);
    editTitle->setObjectName("EditTitle");
    editUrl = new QLineEdit(this);
    editUrl->setObjectName("EditUrl");
    buttonAdd = button(this, "ButtonAdd", "Add");
    buttonUpdate = button(this, "ButtonUpdate", "Update");
    buttonSeparator = button(this, "ButtonSeparator", "Separator");
    buttonRemove = button(this, "ButtonRemove", "Remove");
    buttonUp = button(this, "ButtonUp", "Up");
    buttonDown = button(this, "ButtonDown", "Down");
    buttonClose = button(this, "ButtonClose", "Close");
    buttonClose->setDefault(false);
    buttonAdd->setAutoDefault(false);

    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Fields are filled only when the current item is actually selected; clearing the
        // selection leaves the typed text in place.
        if (QTreeWidgetItem* item = list->currentItem(); item && item->isSelected()) {
            editTitle->setText(item->text(0));
            editUrl->setText(item->text(1));
        }
        updateButtons();
    });
    connect(editTitle, &QLineEdit::textChanged, this, &TFormWebLinks::updateButtons);
    connect(editUrl, &QLineEdit::textChanged, this, &TFormWebLinks::updateButtons);
    // selectRow comes first because its selection signal copies the row into the fields; the clear
    // afterwards empties them for the next entry.
    auto taken = [this](int row) {
        selectRow(row);
        editTitle->clear();
        editUrl->clear();
    };
    connect(buttonAdd, &QPushButton::clicked, this, [this, taken] {
        const int row = list->topLevelItemCount();
        setRow(row, fields());
        taken(row);
    });
    connect(buttonUpdate, &QPushButton::clicked, this, [this, taken] {
        const int row = selectedRow();
        if (row < 0) return;
        setRow(row, fields());
        taken(row);
    });
    connect(buttonSeparator, &QPushButton::clicked, this, [this] {
        // A separator is a row with title "-" and no URL, inserted above the selected row or
        // appended; it bypasses the usability check, and updateButtons never disables this button.
        const int row = selectedRow() >= 0 ? selectedRow() : list->topLevelItemCount();
        list->insertTopLevelItem(row, new QTreeWidgetItem(QStringList{"-", ""}));
        updateButtons();
    });
    connect(buttonRemove, &QPushButton::clicked, this, [this] {
        const int row = selectedRow();
        if (row < 0) return;
        // takeTopLevelItem removes the item from the tree and hands it over, so it is deleted
        // here.
        delete list->takeTopLevelItem(row);
        // Selects the same position or the new last row; on an emptied list, -1 selects nothing.
        selectRow(std::min(row, list->topLevelItemCount() - 1));
    });
    connect(buttonUp, &QPushButton::clicked, this, [this] { moveRow(-1); });
    connect(buttonDown, &QPushButton::clicked, this, [this] { moveRow(1); });
    connect(buttonClose, &QPushButton::clicked, this, &QDialog::accept);

    auto* form = new QFormLayout;
    form->addRow("Title:", editTitle);
    form->addRow("URL:", editUrl);
    form->addRow("", new QLabel("URL must start with http:// or https:// ", this));
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {buttonAdd, buttonUpdate, buttonSeparator, buttonRemove, buttonUp, buttonDown}) side->addWidget(b);
    side->addStretch(1);
    side->addWidget(buttonClose);
    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(list, 1);
    left->addLayout(form);
    top->addLayout(left, 1);
    top->addLayout(side);
    auto* layout = new QVBoxLayout(body());
    layout->addLayout(top);
    resize(640, 420);
    updateButtons();
}

// Separators come out as title "-" with an empty URL, in row order.
std::vector<TWebLink> TFormWebLinks::links() const {
    std::vector<TWebLink> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        out.push_back({engineText(item->text(0)), engineText(item->text(1))});
    }
    return out;
}

int TFormWebLinks::selectedRow() const {
    const QList<QTreeWidgetItem*> items = list->selectedItems();
    return items.isEmpty() ? -1 : list->indexOfTopLevelItem(items.first());
}

void TFormWebLinks::selectRow(int row) {
    // Cleared first so at most one row ends up selected; a row out of range leaves none.
    list->clearSelection();
    if (QTreeWidgetItem* item = list->topLevelItem(row)) {
        list->setCurrentItem(item);
        item->setSelected(true);
    }
    updateButtons();
}

TWebLink TFormWebLinks::fields() const {
    // Both fields are trimmed, so leading or trailing spaces never reach a row.
    return {engineText(editTitle->text().trimmed()), engineText(editUrl->text().trimmed())};
}

void TFormWebLinks::setRow(int row, const TWebLink& link) {
    // Overwrites the row's texts when the row exists, otherwise inserts a new item at that
    // position.
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item) {
        item = new QTreeWidgetItem;
        list->insertTopLevelItem(row, item);
    }
    item->setText(0, screenText(link.title));
    item->setText(1, screenText(link.url));
}

void TFormWebLinks::moveRow(int by) {
    const int row = selectedRow();
    const int to = row + by;
    // by is -1 (up) or 1 (down); no selection or a move past either end does nothing, e.g. Up on
    // row 0 gives to = -1.
    if (row < 0 || to < 0 || to >= list->topLevelItemCount()) return;
    // The same item object is taken out and reinserted, then selected again at its new row.
    QTreeWidgetItem* item = list->takeTopLevelItem(row);
    list->insertTopLevelItem(to, item);
    selectRow(to);
}

void TFormWebLinks::updateButtons() {
    const int row = selectedRow();
    const int count = list->topLevelItemCount();
    // Add needs usable fields and Update also needs a selection; Down is off on the last row, e.g.
    // with 3 rows and row 2 selected, 2 < 2 fails.
    const bool usable = isUsableWebLink(fields());
    buttonAdd->setEnabled(usable);
    buttonUpdate->setEnabled(usable && row >= 0);
    buttonRemove->setEnabled(row >= 0);
    buttonUp->setEnabled(row > 0);
    buttonDown->setEnabled(row >= 0 && row < count - 1);
}

}  // namespace qor::ui
