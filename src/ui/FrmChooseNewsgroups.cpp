/*
 * This is the recipient chooser of the article composer. The server's full list sits behind a
 * shared pointer that is handed to an asynchronous filter, whose finished rows replace the
 * "available" list. Typing restarts a 500 ms single-shot timer, so the filter runs once after a
 * pause; the favourites box filters at once. Double-clicking moves a name between the two lists,
 * and each change redraws the recipients with their counts. chooseNewsgroups loads the server's
 * files, fills the form in the order list, favourites, recipients, and runs it modally.
 */
#include "ui/FrmChooseNewsgroups.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>

#include "catalogue/Categories.h"
#include "common/StrTools.h"
#include "config/HomePath.h"

namespace qor::ui {

TFormChooseNewsgroups::TFormChooseNewsgroups(QWidget* parent)
    : TFormTitle(parent), list_(std::make_shared<TNewsgroupList>()), filter_(new TNewsgroupFilter(this)) {
    setObjectName("FormChooseNewsgroups");
    setTitle("Choose newsgroups");
    auto* info1 = new QLabel(
        "A newsgroup can be added to (or removed from) the recipient list by double clicking the newsgroup name.", this);
    auto* info2 = new QLabel(
        "To search for newsgroups, enter words (divided by a space character). A leading minus-sign (-) will exclude "
        "this word.\r\n\r\nExample: pic bin -erot",
        this);
    for (QLabel* l : {info1, info2}) {
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Half the window wide whatever the text: room for its wrapped lines.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The labels are fixed at six text lines high, and the horizontal policy lets the grid
        // columns decide their width.
        l->setFixedHeight(l->fontMetrics().lineSpacing() * 6);
    }
    listRecipients = new TLVNewsgroups(this);
    listRecipients->setObjectName("LVRecipients");
    listRecipients->setColumnClicksEnabled(false);
    listRecipients->setDragEnabled(false);
    listAvailable = new TLVNewsgroups(this);
    listAvailable->setObjectName("LVAvailable");
    listAvailable->setDragEnabled(false);
    for (TLVNewsgroups* v : {listRecipients, listAvailable}) {
        // Both views ask the form whether a group is a favourite. The answer comes from a binary
        // search, so favourites_ must stay sorted with ILess.
        v->isFavourite() = [this](const std::string& g) { return isFavourite(g); };
        v->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    }
    editSearch = new QLineEdit(this);
    editSearch->setObjectName("EditSearch");
    editSearch->setClearButtonEnabled(true);
    checkFavouritesOnly = new QCheckBox("show favourites only", this);
    checkFavouritesOnly->setObjectName("CheckFavouritesOnly");
    checkFavouritesOnly->setChecked(true);
    auto* bar = new QStatusBar(this);
    bar->setSizeGripEnabled(false);
    status_ = new QLabel(bar);
    bar->addWidget(status_, 1);
    buttonOK = new QPushButton("OK", this);
    buttonOK->setObjectName("ButtonOK");
    buttonCancel = new QPushButton("Cancel", this);
    buttonCancel->setObjectName("ButtonCancel");
    buttonCancel->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(info1, 0, 0);
    grid->addWidget(new QLabel("Post article to:", this), 1, 0);
    grid->addWidget(listRecipients, 2, 0, 3, 1);
    grid->addWidget(info2, 0, 1);
    grid->addWidget(new QLabel("Available newsgroups:", this), 1, 1);
    grid->addWidget(editSearch, 2, 1);
    grid->addWidget(checkFavouritesOnly, 3, 1);
    grid->addWidget(listAvailable, 4, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bar, 1);
    buttons->addWidget(buttonOK);
    buttons->addWidget(buttonCancel);
    auto* layout = new QVBoxLayout(body());
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);
    resize(720, 480);
    setMinimumSize(560, 360);

    searchTimer_.setSingleShot(true);
    searchTimer_.setInterval(500);
    connect(&searchTimer_, &QTimer::timeout, this, &TFormChooseNewsgroups::applyFilter);
    // Every keystroke restarts the timer. Typing "pic bin" quickly runs the filter once, 500 ms
    // after the last key.
    connect(editSearch, &QLineEdit::textChanged, this, [this] { searchTimer_.start(); });
    connect(checkFavouritesOnly, &QCheckBox::clicked, this, &TFormChooseNewsgroups::applyFilter);
    filter_->onFinished = [this](TNewsgroupRows rows) { listAvailable->showRows(std::move(rows)); };
    connect(listAvailable, &TLVNewsgroups::rowActivated, this,
            [this](int row) { addRecipient(listAvailable->nameAt(row)); });
    connect(listRecipients, &TLVNewsgroups::rowActivated, this,
            [this](int row) { removeRecipient(listRecipients->nameAt(row)); });
    connect(buttonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    showRecipients();
}

void TFormChooseNewsgroups::setNewsgroups(const TNewsgroupList& list) {
    // A fresh list replaces list_ rather than the old one being overwritten in place. Then the
    // recipients are redrawn with the new counts, and a new filter run rebuilds the available
    // rows.
    auto copy = std::make_shared<TNewsgroupList>();
    copy->assign(list);
    list_ = std::move(copy);
    showRecipients();
    applyFilter();
}

void TFormChooseNewsgroups::setFavourites(std::vector<std::string> favourites) {
    // Sorting and removing duplicates with the same case-blind order keeps isFavourite's binary
    // search valid. For example, {"alt.b", "Alt.A", "alt.a"} becomes two entries: one spelling of
    // alt.a, then alt.b.
    std::sort(favourites.begin(), favourites.end(), ILess());
    favourites.erase(std::unique(favourites.begin(), favourites.end(), IEqual()), favourites.end());
    favourites_ = std::move(favourites);
    applyFilter();
}

void TFormChooseNewsgroups::setRecipients(std::vector<std::string> recipients) {
    recipients_.clear();
    // Each name goes through addRecipient, so it is trimmed, dropped when empty, and skipped when
    // it is a case-blind duplicate. For example, {" a.b ", "A.B", ""} becomes {"a.b"}.
    for (const std::string& r : recipients) addRecipient(r);
    showRecipients();
}

bool TFormChooseNewsgroups::isFavourite(const std::string& group) const {
    return std::binary_search(favourites_.begin(), favourites_.end(), group, ILess());
}

std::string TFormChooseNewsgroups::recipientsText() const {
    std::string text;
    // Names are joined by commas without spaces: {"a.b", "c.d"} gives "a.b,c.d"; no recipients
    // give an empty string.
    for (const std::string& r : recipients_) text += (text.empty() ? "" : ",") + r;
    return text;
}

void TFormChooseNewsgroups::addRecipient(const std::string& group) {
    const std::string name = trim(group);
    if (name.empty()) return;
    // The first spelling wins, so adding "A.B" after "a.b" leaves the list unchanged.
    for (const std::string& r : recipients_)
        if (iequals(r, name)) return;
    recipients_.push_back(name);
    showRecipients();
}

void TFormChooseNewsgroups::removeRecipient(const std::string& group) {
    // The match ignores case. Because addRecipient never stores duplicates, removing the first
    // match removes the group entirely.
    const auto it = std::find_if(recipients_.begin(), recipients_.end(),
                                 [&](const std::string& r) { return iequals(r, group); });
    if (it == recipients_.end()) return;
    recipients_.erase(it);
    showRecipients();
}

void TFormChooseNewsgroups::showRecipients() {
    TNewsgroupList shown;
    std::vector<TNewsgroupEntry> entries;
    // Each recipient's count is looked up in the full server list, so a group missing from that
    // list still shows in the order it was chosen.
    for (const std::string& r : recipients_) entries.push_back({r, list_->countOf(r)});
    shown.setCounts(std::move(entries));
    listRecipients->showList(&shown);
    status_->setText(QStringLiteral("Selected newsgroups: %1").arg(recipients_.size()));
}

void TFormChooseNewsgroups::applyFilter() {
    // Stopping the timer stops a pending keystroke from starting a second identical run.
    // filtering() stays true until neither the timer nor the filter is active.
    searchTimer_.stop();
    filter_->start(list_, parseSearchWords(editSearch->text().toStdString()), favourites_,
                   checkFavouritesOnly->isChecked(), listAvailable->sortColumn());
}

QString TFormChooseNewsgroups::statusText() const { return status_->text(); }

bool chooseNewsgroups(QWidget* parent, const THomePath& home, const std::string& server,
                      std::vector<std::string>& recipients) {
    TFormChooseNewsgroups window(parent);
    TNewsgroupList list;
    list.loadFromFile(home.newsgroupListFile(server));
    TCategoryList categories;
    categories.loadFromFile(home.favouritesFile(server));
    std::vector<std::string> favourites;
    categories.allGroups(favourites);
    // Favourites go in after the list and recipients last, so the first filter run already knows
    // the favourites.
    window.setNewsgroups(list);
    window.setFavourites(std::move(favourites));
    window.setRecipients(recipients);
    // On Cancel the caller's recipients are left untouched.
    if (window.exec() != QDialog::Accepted) return false;
    recipients = window.recipients();
    return true;
}

}  // namespace qor::ui
