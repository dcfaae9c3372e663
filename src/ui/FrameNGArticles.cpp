/*
 * Builds the newsgroup article frame's filter row (search text, size in KB, date list) and its
 * header-download menu, and turns them into snapshot requests on the inherited message list. Typed
 * text waits for a single-shot timer, while Go, Enter, size edits and date changes ask for a
 * snapshot at once. Every request goes through filter(), which reads the applied text and sizes
 * rather than the live boxes. selectGroup opens or creates the group's database before any
 * snapshot, and downloadHeaders queues a header job whose callbacks keep a guarded pointer back to
 * the frame. While such a job for the shown group runs, a repeating timer rebuilds the list when
 * the file count changes.
 */
#include "ui/FrameNGArticles.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "common/DateTime.h"
#include "shell/Engine.h"
#include "transport/NNTPParsers.h"
#include "ui/FrmHeaderRange.h"
#include "ui/FrmMain.h"
#include "ui/LVMessageHeaders.h"
#include "ui/UiText.h"

namespace qor::ui {

// The header actions start disabled because no database is shown yet, and updateHeaderCommands
// emits headersAvailable(false) at once so listeners start in step.
TFrame_NGArticles::TFrame_NGArticles(TEngine& engine, QWidget* parent)
    : TFrame_Articles(engine, TypeNewsgroup, parent) {
    setObjectName("Frame_NGArticles");
    buildControls();
    buildHeaderMenu();
    updateHeaderCommands();
}

// The empty strings sit at indexes 1 and 10. dateBounds gives them, like "all" at index 0, a from
// and a to of 0.
QStringList TFrame_NGArticles::dateEntries() {
    return {"all",         "",           "today",       "last 2 days", "last 3 days",
            "last 7 days", "last 14 days", "last 30 days", "last 60 days", "last 90 days",
            "",            "older than 30 days", "older than 60 days", "older than 90 days"};
}

// Entries 2 to 9 set only a lower bound and entries 11 to 13 only an upper one, each by
// subtracting a table value from today. Entry 4, "last 3 days", gives from = today - 2, which
// covers today and the two days before it. Entry 12, "older than 60 days", gives to = today - 60.
// The first two kFromDays slots only keep the indexes aligned and are never read.
void TFrame_NGArticles::dateBounds(int entry, double today, double& from, double& to) {
    from = 0;
    to = 0;
    static constexpr int kFromDays[] = {-1, -1, 0, 1, 2, 6, 13, 29, 59, 89};
    static constexpr int kToDays[] = {30, 60, 90};
    if (entry >= 2 && entry <= 9) from = today - kFromDays[entry];
    if (entry >= 11 && entry <= 13) to = today - kToDays[entry - 11];
}

void TFrame_NGArticles::buildControls() {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    topArea()->addLayout(row);

    row->addWidget(new QLabel("Search:", this));
    search_ = new QLineEdit(this);
    search_->setObjectName("SearchText");
    search_->setClearButtonEnabled(true);
    row->addWidget(search_, 2);
    auto* go = new QPushButton("Go", this);
    auto* all = new QPushButton("All", this);
    row->addWidget(go);
    row->addWidget(all);
    row->addSpacing(12);

    row->addWidget(new QLabel("Size (KB):", this));
    sizeFrom_ = new QSpinBox(this);
    sizeTo_ = new QSpinBox(this);
    // Both boxes hold 0 to 30000 KB, which is at most 30,720,000 bytes once applySize converts the
    // value.
    for (QSpinBox* s : {sizeFrom_, sizeTo_}) {
        s->setRange(0, 30000);
        s->setAccelerated(true);
        row->addWidget(s);
    }
    auto* sizeGo = new QPushButton("Go", this);
    auto* sizeAll = new QPushButton("All", this);
    row->addWidget(sizeGo);
    row->addWidget(sizeAll);
    row->addSpacing(12);

    date_ = new QComboBox(this);
    date_->setObjectName("DateFilter");
    date_->addItems(dateEntries());
    row->addWidget(date_);
    row->addStretch(1);

    // The live timer repeats. headerDownloadStarted starts it and headerDownloadEnded stops it.
    liveTimer_ = new QTimer(this);
    liveTimer_->setInterval(kLiveRefreshMs);
    connect(liveTimer_, &QTimer::timeout, this, [this] { liveRefreshTick(); });
    typeAhead_ = new QTimer(this);
    typeAhead_->setSingleShot(true);
    typeAhead_->setInterval(kTypeAheadMs);
    // Go, Enter and the type-ahead timeout share this step. Comparing the box with appliedText_
    // skips a rebuild when nothing changed, for example when Go is pressed twice. Without a
    // database the text is only recorded, and filter() uses it at the next snapshot.
    auto applyText = [this] {
        typeAhead_->stop();
        if (search_->text() == appliedText_) return;
        appliedText_ = search_->text();
        if (database()) requestSnapshot();
    };
    // Each keystroke restarts the single-shot timer, so a burst of typing ends in a single timeout
    // 400 ms after the last key.
    connect(search_, &QLineEdit::textChanged, typeAhead_, qOverload<>(&QTimer::start));
    connect(typeAhead_, &QTimer::timeout, this, applyText);
    connect(search_, &QLineEdit::returnPressed, this, applyText);
    connect(go, &QPushButton::clicked, this, applyText);
    // setSearchText blocks the box's signals, so clearing the box here starts no type-ahead. The
    // empty text is applied directly.
    connect(all, &QPushButton::clicked, this, [this] { setSearchText({}, true); });

    // The KB values are widened to int64_t before multiplying by 1024, then stored even when no
    // database is shown.
    auto applySize = [this] {
        appliedSizeMin_ = int64_t{sizeFrom_->value()} * 1024;
        appliedSizeMax_ = int64_t{sizeTo_->value()} * 1024;
        if (database()) requestSnapshot();
    };
    connect(sizeGo, &QPushButton::clicked, this, applySize);
    // editingFinished also fires when focus leaves a box. The comparison with the applied values
    // keeps tabbing through the boxes from rebuilding the list.
    for (QSpinBox* s : {sizeFrom_, sizeTo_}) connect(s, &QAbstractSpinBox::editingFinished, this, [this, applySize] {
        if (int64_t{sizeFrom_->value()} * 1024 != appliedSizeMin_ || int64_t{sizeTo_->value()} * 1024 != appliedSizeMax_)
            applySize();
    });
    connect(sizeAll, &QPushButton::clicked, this, [this, applySize] {
        sizeFrom_->setValue(0);
        sizeTo_->setValue(0);
        applySize();
    });
    // The date choice is not stored. filter() reads the combo at every snapshot, so any later
    // snapshot also uses it.
    connect(date_, &QComboBox::currentIndexChanged, this, [this] {
        if (database()) requestSnapshot();
    });

    // Typing in the list goes on in the search box.
    connect(&list(), &TLVMessageHeaders::typeAhead, this, [this](const QString& text) {
        // Focus moves first so the insert lands in the search box. The insert then fires
        // textChanged and starts the type-ahead timer like typing would.
        search_->setFocus();
        search_->insert(text);
    });

    menu()->addSeparator();
    actBlacklist_ = menu()->addAction("Add sender to blacklist");
    connect(actBlacklist_, &QAction::triggered, this, [this] {
        const std::vector<std::string> senders = list().selectedSenders();
        if (!senders.empty()) emit blacklistRequested(senders);
    });
    // Each subject command gets a shortcut scoped to the frame and its children. It is also added
    // to the frame itself, so the key works without opening the menu.
    auto addSubject = [this](const char* caption, const QKeySequence& key, bool search, bool wildcards) {
        QAction* a = menu()->addAction(caption);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        connect(a, &QAction::triggered, this, [this, search, wildcards] { useSelectedSubject(search, wildcards); });
        return a;
    };
    addSubject("Search this subject", QKeySequence(Qt::CTRL | Qt::Key_A), true, false);
    addSubject("Search this subject (replacing digits by wildcards)", QKeySequence(Qt::CTRL | Qt::Key_S), true, true);
    addSubject("Copy this subject", QKeySequence(Qt::CTRL | Qt::Key_D), false, false);
    addSubject("Copy this subject (replacing digits by wildcards)", QKeySequence(Qt::CTRL | Qt::Key_F), false, true);
    actCopySubject_ = menu()->addAction("Copy subject to clipboard");
    actCopySubject_->setShortcut(QKeySequence::Copy);
    actCopySubject_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(actCopySubject_);
    connect(actCopySubject_, &QAction::triggered, this, [this] {
        const std::string subject = list().selectedSubject();
        // The clipboard gets the same display form of the subject that the list shows, not the raw
        // header text.
        if (!subject.empty()) QApplication::clipboard()->setText(screenText(displaySubject(subject)));
    });
    // Blacklisting works on any selection, but copying needs exactly one selected row.
    connect(&list(), &TLVMessageHeaders::rowSelectionChanged, this, [this] {
        const int64_t n = list().selectedCount();
        actBlacklist_->setEnabled(n > 0);
        actCopySubject_->setEnabled(n == 1);
    });
}

// Each mode's action is kept in headerActions_ so headerAction and updateHeaderCommands can find
// it. Only actions with a key are added to the frame, so Range and Reset are reachable through the
// menu alone.
void TFrame_NGArticles::buildHeaderMenu() {
    headersMenu_ = new QMenu(this);
    auto add = [this](const char* caption, const QKeySequence& key, TGroupHeadersMode mode) {
        QAction* a = headersMenu_->addAction(caption);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            addAction(a);
        }
        connect(a, &QAction::triggered, this, [this, mode] { downloadHeaders(mode); });
        headerActions_.emplace_back(mode, a);
    };
    add("Download new headers", QKeySequence(Qt::Key_F10), TGroupHeadersMode::New);
    add("Download all remaining headers", QKeySequence(Qt::CTRL | Qt::Key_F10), TGroupHeadersMode::AllRemaining);
    add("Download  3000 more headers", QKeySequence(Qt::SHIFT | Qt::Key_F10), TGroupHeadersMode::More);
    add("Download a range...", {}, TGroupHeadersMode::Range);
    headersMenu_->addSeparator();
    add("Reset newsgroup and download all headers", {}, TGroupHeadersMode::Reset);
    headersMenu_->addSeparator();
    // The auto-download toggle is kept out of headerActions_, so it stays enabled without a
    // database. selectGroup reads it only when it has just created the group's database.
    actAutoDownload_ = headersMenu_->addAction("On first entry, download all headers");
    actAutoDownload_->setCheckable(true);
    actAutoDownload_->setChecked(true);
}

// This is a linear search. It returns nullptr for a mode that has no action.
QAction* TFrame_NGArticles::headerAction(TGroupHeadersMode mode) const {
    for (const auto& [m, a] : headerActions_)
        if (m == mode) return a;
    return nullptr;
}

// Every mode action is enabled only while a database is shown, and the signal lets other widgets
// follow the same state.
void TFrame_NGArticles::updateHeaderCommands() {
    const bool on = database() != nullptr;
    for (const auto& [m, a] : headerActions_) a->setEnabled(on);
    emit headersAvailable(on);
}

// The filter is built fresh for each snapshot from the applied text and sizes, the current date
// entry, the categories and hidden flag, and the engine's current blacklist.
TSnapshotFilter TFrame_NGArticles::filter() const {
    TSnapshotFilter f;
    f.text = engineText(appliedText_);
    f.includeHidden = includeHidden();
    f.categories = categories();
    f.blacklist = engine_.blacklist().items();
    f.sizeMin = appliedSizeMin_;
    f.sizeMax = appliedSizeMax_;
    // "Today" is the user's day.
    const QDateTime midnight(QDate::currentDate(), QTime(0, 0));
    dateBounds(date_->currentIndex(), dateTimeFromUnix(midnight.toSecsSinceEpoch()), f.dateFrom, f.dateTo);
    return f;
}

void TFrame_NGArticles::requestSnapshot() {
    if (!database()) return;
    list().startFilteredSnapshot(filter(), sortCode());
}

// The signal blocker keeps setText from starting the type-ahead timer, and stop() drops any typing
// still pending. With search false the box shows the text but appliedText_ keeps its old value, so
// the list stays as it was until the user applies it.
void TFrame_NGArticles::setSearchText(const QString& text, bool search) {
    const QSignalBlocker block(search_);
    search_->setText(text);
    typeAhead_->stop();
    if (!search) return;
    appliedText_ = text;
    if (database()) requestSnapshot();
}

void TFrame_NGArticles::useSelectedSubject(bool search, bool wildcardDigits) {
    const std::string subject = list().selectedSubject();
    if (subject.empty()) return;
    std::string text = displaySubject(subject);
    if (wildcardDigits)
        for (char& c : text)
            if (c >= '0' && c <= '9') c = '?';
    setSearchText(screenText(text), search);
    if (!search) search_->setFocus();
}

std::vector<std::string> TFrame_NGArticles::articleNewsgroups() const {
    if (group_.empty()) return {};
    return {group_};
}

// The early return needs the same server and group, compared case-insensitively, and an open
// database. Any other call releases the current database first. If the first openNG call returns
// null, the second call's database counts as newly created. An empty server or group leaves
// nothing shown and only updates the status and commands.
void TFrame_NGArticles::selectGroup(const std::string& server, const std::string& group) {
    if (iequals(server, server_) && iequals(group, group_) && database()) return;
    releaseDatabase();
    group_.clear();
    server_ = server;
    liveCount_ = -1;
    if (!group.empty() && !server.empty()) {
        TMessageHeaderManager& manager = engine_.headerManager();
        bool created = false;
        TNGHeaders* db = manager.openNG(server, group, true);
        if (!db) {
            db = manager.openNG(server, group, false);
            created = true;
        }
        group_ = group;
        showDatabase(db, server);
        // The box is cleared without searching and then appliedText_ is cleared, so the new group
        // is listed without the old group's search text.
        setSearchText({}, false);
        appliedText_.clear();
        updateHeaderCommands();
        requestSnapshot();
        // Headers are fetched automatically only for a database created just now, and only while
        // the menu toggle is checked.
        if (created && actAutoDownload_->isChecked()) downloadHeaders(TGroupHeadersMode::New);
        return;
    }
    updateStatus();
    updateHeaderCommands();
}

// The call refuses without a database or a group. A reset first needs a yes, which the askYesNo
// hook answers when it is set and a message box answers otherwise.
bool TFrame_NGArticles::downloadHeaders(TGroupHeadersMode mode) {
    if (!database() || group_.empty()) return false;
    const QString name = QString("(%1 - %2)").arg(screenText(server_), screenText(group_));
    if (mode == TGroupHeadersMode::Reset) {
        const QString question =
            QString("By resetting a newsgroup, all the newsgroup's downloaded headers will be deleted, and therefore "
                    "Trevasso will not know, which articles has already been processed.\r\n\r\nResetting a newsgroup "
                    "is for cases, in which the software detected a database error, or if you wish to reset the "
                    "newsgroup explicitly.\r\n\r\nWould you like to reset newsgroup %1?")
                .arg(screenText(group_));
        const bool yes = askYesNo ? askYesNo(question)
                                  : QMessageBox::question(this, TFormMainQor46::kTitle, question,
                                                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        if (!yes) return false;
    }
    // moreLimit is assigned after applySettings, so the job always gets the default limit whatever
    // the settings hold.
    auto job = std::make_unique<TJob_GetGroupHeaders>(engine_.pool(), engine_.headerManager(), engine_.home(),
                                                      engine_.dispatcher(), server_, group_);
    job->mode = mode;
    job->applySettings(engine_.settings());
    job->moreLimit = TJob_GetGroupHeaders::kDefaultMoreLimit;
    // The job's callbacks can run after this frame is gone, so they hold a QPointer and check it
    // first. The server and group are copied so the callbacks still report this download after
    // another group is selected. shown() asks for a snapshot only while that same group is still
    // on screen.
    QPointer<TFrame_NGArticles> self(this);
    const std::string server = server_, group = group_;
    auto shown = [self, server, group] {
        return self && iequals(self->server_, server) && iequals(self->group_, group);
    };
    job->onStarted = [self, name, shown, server, group](TJob_GetGroupHeaders&) {
        if (!self) return;
        self->blink(name + " - Header download started");
        self->headerDownloadStarted(server, group);
        if (shown()) self->requestSnapshot();
    };
    job->onFinished = [self, name, shown, server, group](TJob_GetGroupHeaders&) {
        if (!self) return;
        self->blink(name + " - Header download finished");
        self->headerDownloadEnded(server, group);
        if (shown()) self->requestSnapshot();
    };
    if (mode == TGroupHeadersMode::Range) {
        // A destroyed frame, or a refusal through askRange, leaves a range of 0 to 0. Without
        // askRange the range dialog gets the range to fill in.
        job->onRange = [self, group](TJob_GetGroupHeaders&, TGroupHeadersRange& range) {
            if (!self) {
                range.rangeLow = range.rangeHigh = 0;
                return;
            }
            int64_t first = 0, last = 0;
            if (self->askRange) {
                if (!self->askRange(range, first, last)) first = last = 0;
                range.rangeLow = first;
                range.rangeHigh = last;
                return;
            }
            TFormHeaderRange::ask(self, screenText(group), range);
        };
    }
    // If the queue refuses the job, beforeRemove is called on it here, and base destroys it when
    // the method returns.
    std::unique_ptr<TBaseJob> base = std::move(job);
    if (!engine_.jobQueue().addJob(base, true, false)) {
        base->beforeRemove();
        blink("Header donwload already running on this newsgroup");
        return false;
    }
    blink(name + " - Header download added to queue");
    return true;
}

// A multiset with lower-case keys lets two running downloads of the same group each count.
// Different spellings of one group also match the same key.
void TFrame_NGArticles::headerDownloadStarted(const std::string& server, const std::string& group) {
    downloading_.insert({toLowerAscii(server), toLowerAscii(group)});
    liveCount_ = -1;
    liveTimer_->start();
}

// Erasing through the found iterator removes one entry, not every entry for the group. The timer
// stops only when no download of any group is left.
void TFrame_NGArticles::headerDownloadEnded(const std::string& server, const std::string& group) {
    const auto it = downloading_.find({toLowerAscii(server), toLowerAscii(group)});
    if (it != downloading_.end()) downloading_.erase(it);
    if (downloading_.empty()) liveTimer_->stop();
}

bool TFrame_NGArticles::liveRefreshing() const {
    return database() && !group_.empty() && downloading_.count({toLowerAscii(server_), toLowerAscii(group_)}) > 0;
}

bool TFrame_NGArticles::liveRefreshTick() {
    if (!liveRefreshing()) return false;
    // Files filed into rows already listed show at once.
    list().viewport()->update();
    // One rebuild at a time: a running one (or the user's re-sort) goes on.
    if (list().busy()) return false;
    // A larger selection would be dropped by the rebuild; the one at the
    // download's end still comes.
    if (list().selectedCount() > TLVMessageHeaders::kMaxRestoredSelection) return false;
    // Counts of 1200 at the last snapshot and 1200 now give no rebuild, while 1250 rebuilds and
    // stores 1250. headerDownloadStarted sets the count to -1, so the first tick after a start
    // always rebuilds.
    const int64_t files = database()->fileCount();
    if (files == liveCount_) return false;
    liveCount_ = files;
    // Rows that showed out of order for a moment every few seconds would
    // jump under the user's eyes.
    list().startFilteredSnapshot(filter(), sortCode(), true);
    return true;
}

}  // namespace qor::ui
