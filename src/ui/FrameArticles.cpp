/*
 * Builds the article pane that subclasses share: a top area, a row of filter buttons, the header
 * list, a bold message panel that shows for a moment, and a three-panel status line, plus the
 * context menu and the view-options menu. The filter buttons and Refresh call the subclass's
 * requestSnapshot only while a database is shown. List signals keep the status line and the
 * enabled state of the commands current. Commands read the list's selection and turn it into
 * signals that carry the server, the source name and the frame type; the list holds the database
 * pointer, and showDatabase and releaseDatabase pass it to and from the engine's header manager.
 */
#include "ui/FrameArticles.h"

#include <QAction>
#include <QDesktopServices>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "articles/DownloadList.h"
#include "common/FileTools.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "shell/Engine.h"
#include "ui/FrmMain.h"
#include "ui/SBHighlight.h"
#include "ui/UiText.h"

namespace qor::ui {
namespace {

// Tooltips of the filter buttons, indexed like the buttons and like the bits of categories(); the
// last one belongs to the hidden filter.
constexpr std::array<const char*, TFrame_Articles::kFilterButtons> kFilterCaptions{
    "Show unprocessed articles",
    "Show unprocessed articles (having duplicates)",
    "Show unprocessed articles (with missing parts)",
    "Show articles, which did not exist on the server anymore",
    "Show processed articles, which did not contain files",
    "Show processed articles, which did contain files",
    "Show hidden articles",
};

// Drawn at run time for the last filter button, which has no category icon: an eye outline, its
// pupil and a diagonal stroke across both.
QIcon hiddenIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.drawEllipse(QRectF(1.5, 4.5, 13, 7));
    p.setBrush(QColor(90, 90, 90));
    p.drawEllipse(QRectF(6, 6, 4, 4));
    p.drawLine(2, 14, 14, 2);
    return QIcon(pm);
}

// The cast truncates toward zero, so a summary value of 12.9 shows as 12.
QString countText(double v) { return QString::fromStdString(formatCount(static_cast<int64_t>(v))); }

}  // namespace

// Newsgroup frames start sorted by date, XPAT and NZB frames by subject, and each passes its own
// second argument to sortCode.
TFrame_Articles::TFrame_Articles(TEngine& engine, FrameType type, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      type_(type),
      sortCode_(type == TypeNewsgroup ? qor::sortCode(kSortDate, true) : qor::sortCode(kSortSubject, false)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    top_ = new QVBoxLayout;
    top_->setContentsMargins(4, 4, 4, 0);
    box->addLayout(top_);
    filterRow_ = new QHBoxLayout;
    filterRow_->setContentsMargins(4, 0, 4, 0);
    filterRow_->setSpacing(1);
    box->addLayout(filterRow_);

    // XPAT frames get the list's alternative column set.
    list_ = new TLVMessageHeaders(engine.dispatcher(), this);
    list_->setColumns(type == TypeXPAT);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    box->addWidget(list_, 1);

    // The panel stays hidden until blink() shows it; the single-shot timer hides it again after
    // 1500 ms.
    blink_ = new QLabel(this);
    blink_->setObjectName("BlinkPanel");
    QFont bold = blink_->font();
    bold.setBold(true);
    blink_->setFont(bold);
    blink_->setContentsMargins(6, 2, 6, 2);
    blink_->hide();
    box->addWidget(blink_);
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setSingleShot(true);
    blinkTimer_->setInterval(1500);
    connect(blinkTimer_, &QTimer::timeout, blink_, &QWidget::hide);

    // Panels 0 to 2 hold the source name, the article count and the selection count, as
    // updateStatus fills them.
    status_ = new TSBHighlight(this);
    status_->setSizeGripEnabled(false);
    status_->addPanel(260);
    status_->addPanel(150);
    status_->addPanel(150);
    box->addWidget(status_);

    // The menus must exist before updateCommands, at the end of the constructor, reads every
    // action.
    buildFilters();
    buildMenus();

    // A selection change refreshes the counts and the commands; a new snapshot changes only the
    // counts.
    connect(list_, &TLVMessageHeaders::rowSelectionChanged, this, [this] {
        updateStatus();
        updateCommands();
    });
    connect(list_, &TLVMessageHeaders::snapshotTaken, this, [this] { updateStatus(); });
    connect(list_, &TLVMessageHeaders::sortRequested, this, &TFrame_Articles::clickColumn);
    connect(list_, &TLVMessageHeaders::rowActivated, this, &TFrame_Articles::activateRow);
    // The menu pops up at the click, mapped from viewport coordinates to the screen.
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(list_->viewport()->mapToGlobal(at)); });
    updateStatus();
    updateCommands();
}

TFrame_Articles::~TFrame_Articles() {
    // Whoever listens may be going too.
    blockSignals(true);
    // The list is blocked too, so its selection and snapshot signals do not reach this frame while
    // releaseDatabase clears it.
    list_->blockSignals(true);
    // A destructor must not let an exception escape, so a failed release is swallowed here.
    try {
        releaseDatabase();
    } catch (...) {
        // The manager keeps a database it could not close; shutdown retries it.
    }
}

void TFrame_Articles::buildFilters() {
    for (int i = 0; i < kFilterButtons; ++i) {
        auto* b = new QToolButton(this);
        b->setCheckable(true);
        // Every category starts checked and the hidden filter unchecked.
        b->setChecked(i < kFilterButtons - 1);
        b->setAutoRaise(true);
        b->setToolTip(kFilterCaptions[static_cast<size_t>(i)]);
        b->setIcon(i < kFilterButtons - 1 ? TMessageHeadersDelegate::categoryIcon(i) : hiddenIcon());
        b->setObjectName(QString("Filter%1").arg(i));
        // Without a database a toggle changes only the button.
        connect(b, &QToolButton::toggled, this, [this] {
            if (database()) requestSnapshot();
        });
        filters_[static_cast<size_t>(i)] = b;
        filterRow_->addWidget(b);
        // The extra space sets the hidden filter apart from the six categories.
        if (i == kFilterButtons - 2) filterRow_->addSpacing(8);
    }
    filterRow_->addStretch(1);
}

void TFrame_Articles::buildMenus() {
    menu_ = new QMenu(this);
    // Keyed actions are also added to the frame, so their shortcuts work while the menu is closed;
    // the WidgetWithChildren context limits them to this frame and its children, so several frames
    // can carry the same keys. Every Command before CmdCount is added below, so action() never
    // returns null for them.
    auto add = [this](Command c, const char* caption, const QKeySequence& key, auto&& slot) {
        QAction* a = menu_->addAction(caption);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            addAction(a);
        }
        connect(a, &QAction::triggered, this, slot);
        actions_[static_cast<size_t>(c)] = a;
    };
    // The three download entries differ only in the now and start flags that download() derives
    // from the mode.
    add(CmdDownload, "Download/Extract selected articles", QKeySequence(Qt::Key_F2), [this] { download(ModeNormal); });
    add(CmdDownloadNow, "Download/Extract selected articles NOW", QKeySequence(Qt::SHIFT | Qt::Key_F2),
        [this] { download(ModeNow); });
    add(CmdDownloadLater, "Download/Extract selected articles LATER", QKeySequence(Qt::CTRL | Qt::Key_F2),
        [this] { download(ModeLater); });
    menu_->addSeparator();
    add(CmdView, "View selected article...", QKeySequence(Qt::Key_F4), [this] { viewSelected(false); });
    add(CmdViewHeaders, "View the selected article's message headers...", QKeySequence(Qt::CTRL | Qt::Key_F4),
        [this] { viewSelected(true); });
    menu_->addSeparator();
    // The captions map to the state values passed on: unprocessed is 0 and processed is 3.
    add(CmdUnprocessed, "Set selected articles to \"unprocessed\"", QKeySequence(Qt::SHIFT | Qt::Key_F8),
        [this] { setStateOfSelected(0); });
    add(CmdProcessed, "Set selected articles to \"processed\"", QKeySequence(Qt::Key_F8),
        [this] { setStateOfSelected(3); });
    add(CmdHidden, "Set selected articles to \"hidden\"", {}, [this] { setHiddenOfSelected(1); });
    add(CmdVisible, "Set selected articles to \"visible\"", {}, [this] { setHiddenOfSelected(0); });
    menu_->addSeparator();
    // When the showInfo hook is set, it takes the place of the message box.
    add(CmdInfo, "Info about the selected articles...", QKeySequence(Qt::SHIFT | Qt::Key_F9), [this] {
        const QString text = selectionInfoText();
        if (showInfo)
            showInfo(text);
        else
            QMessageBox::information(this, TFormMainQor46::kTitle, text);
    });
    add(CmdSelectAll, "Select all", {}, [this] { list_->selectAll(); });
    add(CmdRemoveSelection, "Remove selection", {}, [this] { list_->clearSelection(); });
    menu_->addSeparator();
    add(CmdCreateArticle, "Create new article...", QKeySequence(Qt::Key_F7),
        [this] { emit createArticle(this, server_, articleNewsgroups()); });
    // Nothing happens when downloadFolder finds no existing folder; when the openFolder hook is
    // set, it replaces the desktop call.
    add(CmdOpenFolder, "Open download folder...", QKeySequence(Qt::Key_F3), [this] {
        const std::string folder = downloadFolder();
        if (folder.empty()) return;
        if (openFolder)
            openFolder(folder);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    });
    add(CmdOpenExtracted, "Open window \"Extracted files\"...", QKeySequence(Qt::Key_F6),
        [this] { emit openExtracted(this); });
    add(CmdCancelAll, "Cancel all running jobs", QKeySequence(Qt::SHIFT | Qt::Key_Escape),
        [this] { emit cancelAllJobs(this); });

    // The view menu is separate from the context menu; the frame exposes it through
    // viewOptionsMenu.
    viewMenu_ = new QMenu(this);
    actHints_ = viewMenu_->addAction("View hints");
    actHints_->setCheckable(true);
    actHints_->setChecked(false);
    connect(actHints_, &QAction::toggled, this, [this](bool on) { list_->setHints(on); });
    actRefresh_ = viewMenu_->addAction("Refresh");
    actRefresh_->setShortcut(QKeySequence(Qt::Key_F5));
    actRefresh_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Refresh is added to the frame for the same reason as the context menu's keyed actions.
    addAction(actRefresh_);
    connect(actRefresh_, &QAction::triggered, this, [this] {
        if (database()) requestSnapshot();
    });
}

// Bit i is set when category button i is checked: with buttons 0 and 2 checked the set is 1 | 4 =
// 5. The last button is not a category and never adds a bit.
TCategorySet TFrame_Articles::categories() const {
    TCategorySet set = 0;
    for (int i = 0; i < kFilterButtons - 1; ++i)
        if (filters_[static_cast<size_t>(i)]->isChecked()) set |= static_cast<TCategorySet>(1u << i);
    return set;
}

bool TFrame_Articles::includeHidden() const { return filters_[kFilterButtons - 1]->isChecked(); }

// The previous database is released first, so the frame holds at most one; a null db leaves the
// list empty but still records the server.
void TFrame_Articles::showDatabase(TMessageHeaders* db, const std::string& server) {
    releaseDatabase();
    server_ = server;
    list_->setDatabase(db);
    updateStatus();
    updateCommands();
}

// The pointer is read before setDatabase(nullptr) drops it, and it goes back to the manager only
// after the list no longer uses it; with nothing shown, only the status and the commands are
// refreshed.
void TFrame_Articles::releaseDatabase() {
    TMessageHeaders* db = list_->database();
    // The list's threads read the database: they stop first.
    list_->setDatabase(nullptr);
    updateStatus();
    updateCommands();
    if (db) engine_.headerManager().release(db);
}

std::vector<std::string> TFrame_Articles::articleNewsgroups() const {
    std::vector<std::string> groups;
    TMessageHeaders* db = database();
    if (db) db->getNewsgroups(groups);
    // A search over several groups has no one group to post to.
    if (db && db->kind() == THeadersKind::XPAT && groups.size() > 1) groups.clear();
    return groups;
}

// Nothing is emitted for an empty selection. Normal mode sends now false and start true, Now sends
// both true, and Later sends both false.
void TFrame_Articles::download(DownloadMode mode) {
    TDownloadList list;
    list_->addSelectedToDownloadList(list);
    if (list.count() == 0) return;
    // The list is a local passed by reference, so receivers must use or copy it before the emit
    // returns.
    emit downloadArticles(this, server_, mode == ModeNow, mode != ModeLater, list, sourceName(), type_);
    list_->viewport()->update();
}

// This needs exactly one selected row and a database; a row the list cannot describe as a file is
// ignored.
void TFrame_Articles::viewSelected(bool headersOnly) {
    if (list_->selectedCount() != 1 || !database()) return;
    std::unique_ptr<TDLFileInfo> info = list_->downloadInfoOfSelected();
    if (!info) return;
    std::vector<std::string> groups;
    database()->getNewsgroups(groups);
    if (headersOnly)
        emit viewHeaders(this, server_, groups, *info, sourceName(), type_);
    else
        emit viewArticle(this, server_, groups, *info, sourceName(), type_);
}

void TFrame_Articles::setStateOfSelected(uint8_t state) { list_->setStateOfSelected(state); }

void TFrame_Articles::setHiddenOfSelected(uint8_t hidden) {
    // Hidden rows leave a list that does not show hidden files.
    list_->setHiddenOfSelected(hidden, hidden != 0 && !includeHidden());
    // The article count changes when hidden rows leave the list.
    updateStatus();
}

// The new code is derived from the current code and the clicked column, then kept in sortCode_ and
// applied to the rows.
void TFrame_Articles::clickColumn(int column) {
    sortCode_ = TLVMessageHeaders::clickedSortCode(sortCode_, column);
    list_->resort(sortCode_);
}

void TFrame_Articles::activateRow() {
    TMH_Display d;
    if (list_->selectedCount() != 1 || !list_->selectedDisplay(d)) return;
    // The row is viewed when it is a single part and dbClickMode1 is 0, or whenever completeness
    // is non-zero; otherwise it is downloaded. A one-part article with the setting at 1 and
    // completeness 0 is downloaded.
    const bool view = (d.totalParts == 1 && engine_.settings().dbClickMode1 == 0) || d.completeness != 0;
    if (view)
        viewSelected(false);
    else
        download(ModeNormal);
}

QString TFrame_Articles::selectionInfoText() const {
    const TSelectionSummary s = list_->selectionSummary();
    QString groups;
    // Group names are joined with ", ", without a leading separator.
    for (const std::string& g : s.groups) groups += (groups.isEmpty() ? "" : ", ") + screenText(g);
    return QString("Selected articles: %1\nParts: %2\nSize: %3\nNewsgroups: %4")
        .arg(countText(static_cast<double>(s.count)), countText(s.parts),
             QString::fromStdString(sizeText(s.size)), groups);
}

// Empty when no destination is set or when no candidate folder exists on disk.
std::string TFrame_Articles::downloadFolder() const {
    const TSettings& st = engine_.settings();
    if (st.attDestPath.empty()) return {};
    // The download job's rule for its folder.
    if (st.attDestSubFolder || type_ == TypeNZB) {
        const std::string sub = joinPath(st.attDestPath, fileNameFromText(sourceName(), "download"));
        if (isDirectory(sub)) return sub;
    }
    return isDirectory(st.attDestPath) ? st.attDestPath : std::string();
}

// A second call within the 1500 ms replaces the text and restarts the timer.
void TFrame_Articles::blink(const QString& text) {
    blink_->setText(text);
    blink_->show();
    blinkTimer_->start();
}

QString TFrame_Articles::blinkText() const { return blink_->text(); }
bool TFrame_Articles::blinkVisible() const { return !blink_->isHidden(); }

void TFrame_Articles::updateStatus() {
    // Panel 0 shows the subclass's noSourceText when there is no database or the source name is
    // empty.
    const std::string source = database() ? sourceName() : std::string();
    status_->setPanel(0, source.empty() ? noSourceText() : screenText(source), false);
    status_->setPanel(1, QString("Articles: %1").arg(countText(static_cast<double>(list_->count()))), false);
    status_->setPanel(2, QString("Selected: %1").arg(countText(static_cast<double>(list_->selectedCount()))), false);
}

// Commands on the selection need at least one row, and viewing needs exactly one. Select all is
// off when the list is empty or already fully selected. The signal passes the same two flags to
// listeners.
void TFrame_Articles::updateCommands() {
    const int64_t selected = list_->selectedCount();
    const bool any = selected > 0, one = selected == 1;
    for (Command c : {CmdDownload, CmdDownloadNow, CmdDownloadLater, CmdUnprocessed, CmdProcessed, CmdHidden,
                      CmdVisible, CmdInfo, CmdRemoveSelection})
        action(c)->setEnabled(any);
    action(CmdView)->setEnabled(one);
    action(CmdViewHeaders)->setEnabled(one);
    action(CmdSelectAll)->setEnabled(list_->count() > 0 && selected < list_->count());
    emit selectionChanged(this, any, one);
}

}  // namespace qor::ui
