/*
 * Manages server definitions on a private copy. Every button command changes defs_ and then
 * rebuilds the tree with fillList, whose rows follow defs_ order, so a row number is also a
 * definition index. Three flags record what the session did and are read after exec: the list was
 * edited, the current server was edited, deleted or replaced, and Use was chosen.
 * showServerManager builds the form from the engine's list and writes the copy back through
 * replaceServerDefs only when it changed; execServerManager wraps that by cancelling the running
 * jobs first and resuming the queue afterwards.
 */
#include "ui/FrmServerManager.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/StrTools.h"
#include "shell/Engine.h"
#include "ui/FrmServerDef.h"

namespace qor {

namespace {

// Caption of the question and error boxes.
constexpr const char* kBoxTitle = "Trevasso";

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QPushButton* button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // Not auto-default: focusing one of these buttons does not make Enter press it.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

TFormServerManager::TFormServerManager(const TServerDefs& defs, const std::string& currentServer, QWidget* parent)
    : TFormTitle(parent), current_(currentServer) {
    setTitle("Server-Manager");
    defs_.assign(defs);
    // Default editor: a modal TFormServerDef parented here; def is overwritten only on Accepted,
    // so Cancel leaves the caller's copy as it was.
    editDefinition = [this](TServerDef& def, const TServerDefs& existing, bool adding) {
        TFormServerDef editor(def, existing, adding, this);
        if (editor.exec() != QDialog::Accepted) return false;
        def = editor.definition();
        return true;
    };

    listServers = new QTreeWidget(this);
    listServers->setObjectName("ListServers");
    listServers->setHeaderLabels({"Name", "Host", "Port", "Connections"});
    listServers->setRootIsDecorated(false);
    listServers->setSelectionMode(QAbstractItemView::SingleSelection);
    listServers->setAllColumnsShowFocus(true);
    // Headers cannot be clicked, so the rows keep fillList's order, which selectedName relies on
    // when it uses the row number as an index into defs_.
    listServers->header()->setSectionsClickable(false);
    listServers->setColumnWidth(0, 160);
    listServers->setColumnWidth(1, 200);
    listServers->setColumnWidth(2, 60);
    labelStatus = new QLabel(this);
    labelStatus->setObjectName("LabelStatus");

    buttonAdd = button(this, "ButtonAdd", "Add...");
    buttonEdit = button(this, "ButtonEdit", "Edit...");
    buttonDelete = button(this, "ButtonDelete", "Delete");
    buttonUse = button(this, "ButtonUse", "Use !");
    buttonClose = button(this, "ButtonClose", "Close");
    connect(buttonAdd, &QPushButton::clicked, this, &TFormServerManager::add);
    connect(buttonEdit, &QPushButton::clicked, this, &TFormServerManager::editSelected);
    connect(buttonDelete, &QPushButton::clicked, this, &TFormServerManager::deleteSelected);
    connect(buttonUse, &QPushButton::clicked, this, &TFormServerManager::useSelected);
    connect(buttonClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(listServers, &QTreeWidget::itemDoubleClicked, this, [this] { editSelected(); });
    connect(listServers, &QTreeWidget::itemSelectionChanged, this, &TFormServerManager::updateButtons);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {buttonAdd, buttonEdit, buttonDelete, buttonUse}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(buttonClose);
    auto* middle = new QHBoxLayout;
    middle->addWidget(listServers, 1);
    middle->addLayout(buttons);
    auto* layout = new QVBoxLayout(body());
    layout->addLayout(middle, 1);
    layout->addWidget(labelStatus);
    resize(620, 320);

    // Starts with the current server selected, when it is in the list.
    fillList(current_);
}

void TFormServerManager::fillList(const std::string& select) {
    listServers->clear();
    for (size_t i = 0; i < defs_.count(); ++i) {
        const TServerDef& d = defs_.item(i);
        auto* item = new QTreeWidgetItem(listServers, {qs(d.name), qs(d.host), QString::number(d.port),
                                                       QString::number(d.maxConnections)});
        // Names match case-insensitively; an empty select leaves no row selected.
        if (!select.empty() && iequals(d.name, select)) listServers->setCurrentItem(item);
    }
    labelStatus->setText(QStringLiteral("%1 servers defined").arg(defs_.count()));
    // Called directly so the buttons match the selection after a rebuild that selected nothing.
    updateButtons();
}

void TFormServerManager::updateButtons() {
    const bool selected = selectedIndex() >= 0;
    buttonEdit->setEnabled(selected);
    buttonDelete->setEnabled(selected);
    buttonUse->setEnabled(selected);
}

int TFormServerManager::selectedIndex() const {
    const QList<QTreeWidgetItem*> items = listServers->selectedItems();
    // Returns -1 without a selection; otherwise the row number, which is also the definition's
    // index in defs_.
    return items.isEmpty() ? -1 : listServers->indexOfTopLevelItem(items.front());
}

std::string TFormServerManager::selectedName() const {
    const int i = selectedIndex();
    // A row outside defs_ gives an empty name, which every command treats as no selection.
    return i >= 0 && static_cast<size_t>(i) < defs_.count() ? defs_.item(static_cast<size_t>(i)).name : std::string();
}

void TFormServerManager::selectIndex(int index) {
    // topLevelItem returns null for any row out of range, -1 included, and then the selection is
    // cleared.
    if (QTreeWidgetItem* item = listServers->topLevelItem(index))
        listServers->setCurrentItem(item);
    else
        listServers->clearSelection();
}

void TFormServerManager::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show counts; later shows of the same window do not reopen the editor.
    if (shownOnce_) return;
    shownOnce_ = true;
    // Nothing to manage yet: straight to the first definition.
    if (defs_.count() == 0) QTimer::singleShot(0, this, &TFormServerManager::add);
}

void TFormServerManager::add() {
    TServerDef d;
    // A placeholder the editor shows; adding=true makes the editor check the name against defs_.
    d.name = "My server";
    if (!editDefinition(d, defs_, true)) return;
    // Stores the accepted definition under its typed name, marks the list changed and selects the
    // new row.
    defs_.add(d.name).assign(d);
    defsChanged_ = true;
    fillList(d.name);
}

void TFormServerManager::editSelected() {
    const std::string name = selectedName();
    if (name.empty()) return;
    // The name comes from a row built from defs_, so find has a matching entry.
    TServerDef d = *defs_.find(name);
    if (!editDefinition(d, defs_, false)) return;
    // Restores the original name whatever the editor returned, so the entry is written back under
    // the same name.
    d.name = name;
    defs_.add(name).assign(d);
    defsChanged_ = true;
    // Editing the current server counts as a change of it, so the caller selects it again with the
    // new settings.
    if (iequals(name, current_)) currentChanged_ = true;
    fillList(name);
}

void TFormServerManager::deleteSelected() {
    // The row number is taken before removal, so the selection can stay at the same position
    // afterwards.
    const int index = selectedIndex();
    const std::string name = selectedName();
    if (name.empty()) return;
    defs_.remove(name);
    defsChanged_ = true;
    if (iequals(name, current_)) {
        current_.clear();
        currentChanged_ = true;
    }
    fillList({});
    // Keeps the selection at the same position or on the new last row. With three servers,
    // deleting row 2 gives min(2, 1) = 1; deleting the only server gives min(0, -1) = -1, which
    // clears the selection.
    selectIndex(std::min(index, static_cast<int>(defs_.count()) - 1));
}

void TFormServerManager::useSelected() {
    const std::string name = selectedName();
    if (name.empty()) return;
    // Choosing the server that is already current (case-insensitively) is not a change, but
    // useChosen_ still tells the caller to select it now.
    if (!iequals(name, current_)) currentChanged_ = true;
    current_ = name;
    useChosen_ = true;
    accept();
}

// Runs the manager modally on a copy of the engine's list; shown is set once exec returns, whether
// the window closed through Close or Use.
TServerManagerOutcome showServerManager(QWidget* parent, TEngine& engine, const std::string& currentServer,
                                        const std::function<void(TFormServerManager&)>& prepare) {
    TServerManagerOutcome out;
    TFormServerManager form(engine.serverDefs(), currentServer, parent);
    if (prepare) prepare(form);
    form.exec();
    out.shown = true;
    out.currentServer = form.currentServer();
    out.currentServerChanged = form.currentServerChanged();
    out.useChosen = form.useChosen();
    // A list only looked at is not written back: a servers.dat that was
    // read in part stays as it is.
    if (!form.defsChanged()) return out;
    out.defsChanged = true;
    try {
        // The engine returns how many queued jobs it removed. A throw leaves removedJobs at 0,
        // records the message in saveError and shows it, while defsChanged stays true.
        out.removedJobs = engine.replaceServerDefs(form.defs());
    } catch (const std::exception& e) {
        out.saveError = e.what();
        QMessageBox::critical(parent, kBoxTitle, QStringLiteral("The servers could not be saved: %1").arg(qs(e.what())));
    }
    return out;
}

// Returns a default outcome, with shown false, when the user answers No; the question only comes
// up when the engine is started and runs at least one job.
TServerManagerOutcome execServerManager(QWidget* parent, TEngine& engine, const std::string& currentServer,
                                        const std::function<void(TFormServerManager&)>& prepare) {
    const bool started = engine.started();
    if (started && engine.status().runningJobs > 0 &&
        QMessageBox::question(parent, kBoxTitle, "Cancel all running jobs?",
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return {};
    // New definitions take effect on new connections; no job may run on
    // the old ones meanwhile.
    const bool wasActive = started && engine.jobQueue().active();
    // Cancels whenever the engine is started, also when no job runs and so no question was asked.
    if (started) engine.cancelAllRunningJobs();
    // Resumes the queue on leaving this function, after the manager has closed and any write-back
    // has run, and also when showServerManager throws; only a queue that was active before is
    // resumed.
    struct Resume {
        TEngine& engine;
        bool active;
        ~Resume() {
            if (active) engine.resumeAll();
        }
    } resume{engine, wasActive};
    return showServerManager(parent, engine, currentServer, prepare);
}

}  // namespace qor
