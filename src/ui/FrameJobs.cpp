/*
 * Builds the two job-list frames, each a list view over a job queue with a cool-bar toolbar and a
 * context menu. TFrameJobsBase mirrors queue notifications (insert, remove, move) into list rows.
 * It also keeps counts_, the number of rows per status 0 to 6, which each subclass's
 * updateCommands reads along with per-status counts of the selected rows. TFrame_JobQueue adds
 * commands that activate, move, start, cancel and remove jobs. TFrame_FinishedJobs adds removal
 * plus three auto-remove switches saved with the layout. muted_ holds back command updates while a
 * loop removes several jobs, and a single update follows at the end.
 */
#include "ui/FrameJobs.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "jobs/JobQueue.h"
#include "ui/CoolBar.h"
#include "ui/Layout.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

// Status values a job may be activated from. updateCommands sums counts_ and the selection counts
// over the same three values, so they must change together.
bool canActivate(int s) { return s == 0 || s == 4 || s == 5; }

}  // namespace

// Child widgets take this frame as parent and are deleted with it; the toolbar lives as a band of
// the cool bar.
TFrameJobsBase::TFrameJobsBase(TSimpleJobQueue& queue, const QString& name, QWidget* parent)
    : QWidget(parent),
      queue_(queue),
      coolBar_(new TCoolBar("CoolBar", this)),
      tools_(new QToolBar(this)),
      lv_(new TLVJobs(this)),
      menu_(new QMenu("Jobs", this)) {
    setObjectName(name);
    tools_->setObjectName("ToolBarJobs");
    tools_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    coolBar_->addBand(tools_);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(coolBar_);
    box->addWidget(lv_, 1);
    lv_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lv_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { menu_->popup(lv_->viewport()->mapToGlobal(p)); });
    // Activating a row opens the details only when exactly one row is selected.
    connect(lv_, &TLVJobs::activatedRow, this, [this](int) { showDetailsOfSelection(); });
    // Every selection change re-evaluates which commands are enabled.
    connect(lv_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateCommands(); });
}

// With live false, the key only appears beside the menu item; the action is not added to the
// frame, so the frame does not handle the key.
QAction* TFrameJobsBase::addCommand(const QString& text, const QKeySequence& key, bool live) {
    QAction* a = menu_->addAction(text);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        // WidgetWithChildrenShortcut limits the key to times when focus is inside this frame.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        if (live) addAction(a);  // the key works wherever the frame has the focus
    }
    return a;
}

// Searches menu items first, then toolbar buttons, by exact text. The first match wins, so a menu
// item hides a button with the same text.
QAction* TFrameJobsBase::action(const QString& text) const {
    for (QAction* a : menu_->actions())
        if (a->text() == text) return a;
    for (QAction* a : tools_->actions())
        if (a->text() == text) return a;
    return nullptr;
}

void TFrameJobsBase::addOutwardCommands() {
    menu_->addSeparator();
    connect(addCommand("Open download folder...", Qt::Key_F3), &QAction::triggered, this,
            &TFrameJobsBase::openDownloadFolder);
    connect(addCommand("Open window \"Extracted files\"...", Qt::Key_F6), &QAction::triggered, this,
            &TFrameJobsBase::showExtractedFiles);
    // The window's own item takes the key; two would cancel each other out.
    connect(addCommand("Cancel all running jobs", QKeySequence(Qt::SHIFT | Qt::Key_Escape), false), &QAction::triggered,
            this, &TFrameJobsBase::cancelAllRunningJobs);
}

void TFrameJobsBase::showDetailsOfSelection() {
    const auto rows = lv_->selectedRows();
    // The row must be a valid index into the queue before the job is handed out by address;
    // anything other than exactly one selected row does nothing.
    if (rows.size() != 1 || static_cast<size_t>(rows[0]) >= queue_.count()) return;
    emit showJobDetails(&queue_.item(static_cast<size_t>(rows[0])));
}

void TFrameJobsBase::countRow(int status, int delta) {
    // Status values outside 0..6 are not counted.
    if (status >= 0 && status < 7) counts_[static_cast<size_t>(status)] += delta;
}

void TFrameJobsBase::fillAll() {
    lv_->fillFrom(queue_);
    // counts_ is rebuilt from the freshly filled rows rather than adjusted.
    counts_ = {};
    for (int i = 0; i < lv_->rowCount(); ++i) countRow(lv_->rowStatus(i), 1);
    updateCommands();
}

void TFrameJobsBase::jobInserted(const TBaseJob& job, size_t index) {
    // The new row is counted under the job's current state.
    lv_->insertRow(static_cast<int>(index), job);
    countRow(static_cast<int>(job.state()), 1);
    if (!muted_) updateCommands();
}

void TFrameJobsBase::jobRemoved(size_t index) {
    const int i = static_cast<int>(index);
    if (i >= lv_->rowCount()) return;
    // The row's shown status is used, so the count drops under the same status it was counted
    // with. Indices past the last row are ignored.
    countRow(lv_->rowStatus(i), -1);
    lv_->deleteRow(i);
    if (!muted_) updateCommands();
}

// counts_ is unchanged by a move, and commands are not re-evaluated here.
void TFrameJobsBase::jobMoved(size_t from, size_t to) { lv_->moveRow(static_cast<int>(from), static_cast<int>(to)); }

// Per-status counts of the selected rows, with the same 0..6 range rule as counts_.
std::array<int, 7> TFrameJobsBase::selectedStates() const {
    std::array<int, 7> n{};
    for (int r : lv_->selectedRows()) {
        const int s = lv_->rowStatus(r);
        if (s >= 0 && s < 7) ++n[static_cast<size_t>(s)];
    }
    return n;
}

void TFrameJobsBase::saveLayout(TLayout& layout) {
    layout.saveCoolBar(*coolBar_);
    layout.saveColumns("LVJobs", *lv_);
}

void TFrameJobsBase::loadLayout(const TLayout& layout) {
    layout.loadCoolBar(*coolBar_);
    layout.loadColumns("LVJobs", *lv_);
}

// --- current jobs ---

TFrame_JobQueue::TFrame_JobQueue(TJobQueue& queue, QWidget* parent)
    : TFrameJobsBase(queue, "Frame_JobQueue", parent), jobs_(queue) {
    actActivateAll_ = addCommand("Activate all");
    actDeactivateAll_ = addCommand("Deactivate all");
    menu_->addSeparator();
    actUp_ = addCommand("Move up");
    actDown_ = addCommand("Move down");
    menu_->addSeparator();
    actInfo_ = addCommand("Info about selected job...");
    actStart_ = addCommand("Start selected job now");
    actCancel_ = addCommand("Cancel selected job");
    actActivate_ = addCommand("Activate selected jobs");
    actDeactivate_ = addCommand("Deactivate selected jobs");
    actRemove_ = addCommand("Remove selected jobs", Qt::Key_Delete);
    menu_->addSeparator();
    actSelectAll_ = addCommand("Select all", QKeySequence::SelectAll);
    actUnselect_ = addCommand("Remove selection");
    addOutwardCommands();

    connect(actActivateAll_, &QAction::triggered, this, &TFrame_JobQueue::activateAll);
    connect(actDeactivateAll_, &QAction::triggered, this, &TFrame_JobQueue::deactivateAll);
    connect(actUp_, &QAction::triggered, this, [this] { moveSelected(-1); });
    connect(actDown_, &QAction::triggered, this, [this] { moveSelected(1); });
    connect(actInfo_, &QAction::triggered, this, &TFrame_JobQueue::showDetailsOfSelection);
    connect(actStart_, &QAction::triggered, this, &TFrame_JobQueue::startSelectedNow);
    connect(actCancel_, &QAction::triggered, this, &TFrame_JobQueue::cancelSelected);
    connect(actActivate_, &QAction::triggered, this, &TFrame_JobQueue::activateSelected);
    connect(actDeactivate_, &QAction::triggered, this, &TFrame_JobQueue::deactivateSelected);
    connect(actRemove_, &QAction::triggered, this, &TFrame_JobQueue::removeSelected);
    connect(actSelectAll_, &QAction::triggered, lv_, &QAbstractItemView::selectAll);
    connect(actUnselect_, &QAction::triggered, lv_, &QAbstractItemView::clearSelection);

    // The tool buttons follow their menu items.
    auto button = [this](const QString& text, QAction* item) {
        QAction* b = tools_->addAction(text);
        b->setToolTip(item->text());
        // The button triggers the menu item, so each command has only one connection to its
        // handler. The button's enabled state copies the item's on every change, starting now.
        connect(b, &QAction::triggered, item, &QAction::trigger);
        connect(item, &QAction::changed, b, [b, item] { b->setEnabled(item->isEnabled()); });
        b->setEnabled(item->isEnabled());
    };
    button("Up", actUp_);
    button("Down", actDown_);
    button("Info", actInfo_);
    button("Start now", actStart_);
    button("Cancel", actCancel_);
    button("Activate", actActivate_);
    button("Deactivate", actDeactivate_);
    button("Remove", actRemove_);
    // Sets the initial enabled states once all actions exist.
    updateCommands();
}

void TFrame_JobQueue::updateCommands() {
    const auto sel = lv_->selectedRows();
    const auto s = selectedStates();
    const bool one = sel.size() == 1;
    // Start and Cancel split on whether the single selected row is in status 2 or 3.
    const bool anyRunning = s[2] + s[3] > 0;
    actActivateAll_->setEnabled(counts_[0] + counts_[4] + counts_[5] > 0);
    actDeactivateAll_->setEnabled(counts_[1] > 0);
    // Example: in a five-row list, selecting row 4 leaves Up on (4 > 0) and Down off (5 < 5
    // fails); selecting row 0 is the reverse.
    actUp_->setEnabled(one && sel[0] > 0);
    actDown_->setEnabled(one && sel[0] + 1 < lv_->rowCount());
    actInfo_->setEnabled(one);
    actStart_->setEnabled(one && !anyRunning);
    actCancel_->setEnabled(one && anyRunning);
    actActivate_->setEnabled(s[0] + s[4] + s[5] > 0);
    actDeactivate_->setEnabled(s[1] > 0);
    // Remove counts selected rows in statuses 0, 1, 4 and 5; selected rows in 2, 3 or 6 do not
    // count toward it.
    actRemove_->setEnabled(s[0] + s[1] + s[4] + s[5] > 0);
    // Select all stays enabled until every row is selected.
    actSelectAll_->setEnabled(static_cast<int>(sel.size()) < lv_->rowCount());
    actUnselect_->setEnabled(!sel.empty());
}

void TFrame_JobQueue::jobStatusChanged(const TBaseJob& job, size_t index) {
    const int i = static_cast<int>(index);
    if (i >= lv_->rowCount()) return;
    // The old status is read from the row before it is refilled, so the count moves from the old
    // status to the new one.
    countRow(lv_->rowStatus(i), -1);
    countRow(static_cast<int>(job.state()), 1);
    lv_->fillRow(i, job);  // an ended job shows its final texts
    if (!muted_) updateCommands();
}

void TFrame_JobQueue::jobProgressChanged(const TBaseJob& job, size_t index) {
    // Progress updates only the row's text and bar; counts and commands are left alone.
    lv_->setRowProgressText(static_cast<int>(index), screenText(job.progressText()));
    lv_->setRowProgress(static_cast<int>(index), job.progressValue());
}

void TFrame_JobQueue::jobFileCountChanged(const TBaseJob& job, size_t index) {
    lv_->setRowFileCount(static_cast<int>(index), job.fileCount());
}

void TFrame_JobQueue::activateAll() {
    // Each job's state is checked at call time with canActivate, the same rule that enables
    // Activate all.
    for (size_t i = 0; i < jobs_.count(); ++i)
        if (canActivate(static_cast<int>(jobs_.item(i).state()))) jobs_.activateJob(i);
}

void TFrame_JobQueue::deactivateAll() {
    for (size_t i = 0; i < jobs_.count(); ++i)
        if (jobs_.item(i).state() == TJobState::Activated) jobs_.deactivateJob(i);
}

void TFrame_JobQueue::moveSelected(int delta) {
    const auto sel = lv_->selectedRows();
    if (sel.size() != 1) return;
    const int to = sel[0] + delta;
    // The target is checked against the queue's count. Moving a row changes which of Up and Down
    // apply, hence the update afterwards.
    if (to < 0 || to >= static_cast<int>(jobs_.count())) return;
    jobs_.move(static_cast<size_t>(sel[0]), static_cast<size_t>(to));
    updateCommands();
}

void TFrame_JobQueue::startSelectedNow() {
    const auto sel = lv_->selectedRows();
    if (sel.size() != 1) return;
    const size_t i = static_cast<size_t>(sel[0]);
    TBaseJob& job = jobs_.item(i);
    if (job.isRunning()) return;
    // A job that is not yet activated is activated first.
    if (job.state() != TJobState::Activated) jobs_.activateJob(i);
    // Activation may reorder, remove or start jobs, so the job is started only if index i still
    // holds the same job and that job is still activated.
    if (i < jobs_.count() && &jobs_.item(i) == &job && job.state() == TJobState::Activated) jobs_.startJob(i);
}

void TFrame_JobQueue::cancelSelected() {
    const auto sel = lv_->selectedRows();
    if (sel.size() != 1) return;
    // Cancel acts only on a running job.
    if (jobs_.item(static_cast<size_t>(sel[0])).isRunning()) jobs_.cancelJob(static_cast<size_t>(sel[0]));
}

void TFrame_JobQueue::activateSelected() {
    // Jobs are held by identity: activating one may start another and move rows.
    std::vector<TBaseJob*> picked;
    for (int r : lv_->selectedRows()) picked.push_back(&jobs_.item(static_cast<size_t>(r)));
    for (TBaseJob* job : picked)
        if (jobs_.contains(*job) && canActivate(static_cast<int>(job->state()))) jobs_.activateJob(jobs_.indexOf(*job));
}

void TFrame_JobQueue::deactivateSelected() {
    const auto sel = lv_->selectedRows();
    // Walks the selection from its last row to its first.
    for (auto r = sel.rbegin(); r != sel.rend(); ++r)
        if (jobs_.item(static_cast<size_t>(*r)).state() == TJobState::Activated)
            jobs_.deactivateJob(static_cast<size_t>(*r));
}

void TFrame_JobQueue::removeSelected() {
    const auto sel = lv_->selectedRows();
    // muted_ stops each jobRemoved call from re-evaluating commands; one update follows the loop.
    muted_ = true;
    for (auto r = sel.rbegin(); r != sel.rend(); ++r) {
        const size_t i = static_cast<size_t>(*r);
        // Running jobs and rows past the queue's end are skipped. When the rows come in ascending
        // order, removing from the back only shifts rows already handled.
        if (i < jobs_.count() && !jobs_.item(i).isRunning()) {
            try {
                jobs_.remove(i);
            } catch (...) {
                // On an exception the frame is unmuted and refreshed before rethrowing, so later
                // notifications update commands again.
                muted_ = false;
                updateCommands();
                throw;
            }
        }
    }
    muted_ = false;
    updateCommands();
}

// --- finished jobs ---

TFrame_FinishedJobs::TFrame_FinishedJobs(TFinishedJobQueue& queue, QWidget* parent)
    : TFrameJobsBase(queue, "Frame_FinishedJobs", parent), finished_(queue) {
    actInfo_ = addCommand("Info about selected job...");
    actRemove_ = addCommand("Remove selected jobs", Qt::Key_Delete);
    menu_->addSeparator();
    actSelectAll_ = addCommand("Select all", QKeySequence::SelectAll);
    actUnselect_ = addCommand("Remove selection");
    addOutwardCommands();
    connect(actInfo_, &QAction::triggered, this, &TFrame_FinishedJobs::showDetailsOfSelection);
    connect(actRemove_, &QAction::triggered, this, &TFrame_FinishedJobs::removeSelected);
    connect(actSelectAll_, &QAction::triggered, lv_, &QAbstractItemView::selectAll);
    connect(actUnselect_, &QAction::triggered, lv_, &QAbstractItemView::clearSelection);

    QAction* info = tools_->addAction("Info...");
    info->setIconText("Info...");  // Qt drops the dots from button texts otherwise
    connect(info, &QAction::triggered, actInfo_, &QAction::trigger);
    // The buttons copy the menu items' enabled state on each change.
    connect(actInfo_, &QAction::changed, info, [info, this] { info->setEnabled(actInfo_->isEnabled()); });
    QAction* remove = tools_->addAction("Remove");
    connect(remove, &QAction::triggered, actRemove_, &QAction::trigger);
    connect(actRemove_, &QAction::changed, remove, [remove, this] { remove->setEnabled(actRemove_->isEnabled()); });

    auto* autoMenu = new QMenu(this);
    const char* const texts[] = {"remove jobs containing RAR-/ZIP-/PAR-files", "remove jobs containing 1 file",
                                 "remove jobs containing more files"};
    // Index i picks the queue setter (0 for PAR, 1 for Files1, 2 for Files2) and also names the
    // layout key.
    for (int i = 0; i < 3; ++i) {
        QAction* a = autoMenu->addAction(texts[i]);
        a->setCheckable(true);
        autoRemove_[static_cast<size_t>(i)] = a;
        connect(a, &QAction::toggled, this, [this, i](bool on) {
            if (i == 0) finished_.setAutoRemovePAR(on);
            if (i == 1) finished_.setAutoRemoveFiles1(on);
            if (i == 2) finished_.setAutoRemoveFiles2(on);
        });
    }
    auto* autoButton = new QToolButton(tools_);
    autoButton->setText("Auto-remove");
    autoButton->setMenu(autoMenu);
    autoButton->setPopupMode(QToolButton::InstantPopup);
    tools_->addWidget(autoButton);
    updateCommands();
}

void TFrame_FinishedJobs::updateCommands() {
    const auto sel = lv_->selectedRows();
    // Info needs exactly one selected row; Remove and Remove selection need at least one.
    actInfo_->setEnabled(sel.size() == 1);
    actRemove_->setEnabled(!sel.empty());
    actSelectAll_->setEnabled(static_cast<int>(sel.size()) < lv_->rowCount());
    actUnselect_->setEnabled(!sel.empty());
}

void TFrame_FinishedJobs::removeSelected() {
    const auto sel = lv_->selectedRows();
    // Follows the same pattern as the current-jobs removal: muted while removing backwards,
    // skipping running jobs and rows past the end, with one update afterwards.
    muted_ = true;
    for (auto r = sel.rbegin(); r != sel.rend(); ++r) {
        const size_t i = static_cast<size_t>(*r);
        if (i < finished_.count() && !finished_.item(i).isRunning()) finished_.remove(i);
    }
    muted_ = false;
    updateCommands();
}

void TFrame_FinishedJobs::saveLayout(TLayout& layout) {
    TFrameJobsBase::saveLayout(layout);
    // Each switch is saved as AutoRemove0..2, after the base layout.
    for (int i = 0; i < 3; ++i) layout.writeBool("AutoRemove" + std::to_string(i), autoRemove_[static_cast<size_t>(i)]->isChecked());
}

void TFrame_FinishedJobs::loadLayout(const TLayout& layout) {
    TFrameJobsBase::loadLayout(layout);
    // setChecked fires toggled when the state changes, so loading also passes each switch to the
    // queue; a missing key reads as false.
    for (int i = 0; i < 3; ++i) autoRemove_[static_cast<size_t>(i)]->setChecked(layout.readBool("AutoRemove" + std::to_string(i), false));
}

}  // namespace qor::ui
