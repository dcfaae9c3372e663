/*
 * The program's main window builds the menus, the two toolbars and six tabs: NZB, newsgroup and
 * XPAT article frames, current and finished job lists, and a browser. Below the tabs sits a
 * traffic area. After construction, startUp starts the engine and connects the window to it.
 * connectEngine chains the window's handlers onto the job and extract queue callbacks and keeps
 * the previous handlers so the destructor can put them back. Article frames ask for downloads and
 * views through signals; the window turns these into jobs on the engine's queue. The window also
 * handles server selection, the caption's progress percentage, the status panels, the suspend
 * highlight, layout saving, and an ordered shutdown in closeEvent.
 */
#include "ui/FrmMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "jobs/JobQueue.h"
#include "shell/Engine.h"
#include "transport/NNTPParsers.h"
#include "catalogue/Categories.h"
#include "download/Job_DownloadArticles.h"
#include "ui/FormJob.h"
#include "articles/DownloadList.h"
#include "jobs/Job_GetMsg.h"
#include "jobs/Job_GetMsgHeaders.h"
#include "ui/FrameArticles.h"
#include "ui/FormPartList.h"
#include "ui/FrmChooseNewsgroups.h"
#include "jobs/Job_PostMessage.h"
#include "ui/FrmCreateMessage.h"
#include "ui/FrameAttachments.h"
#include "jobs/Job_ExtractManual.h"
#include "ui/FrmEditExtractEML.h"
#include "ui/FrmJustExtractedFiles.h"
#include "ui/FrmMessage.h"
#include "ui/FrameCategories.h"
#include "ui/FrameNGArticles.h"
#include "ui/FrameXPATArticles.h"
#include "ui/FrameJobs.h"
#include "ui/FrameNzbArticles.h"
#include "ui/FrameBrowser.h"
#include "ui/FrmOptions.h"
#include "ui/Layout.h"
#include "ui/NzbOpener.h"
#include "ui/SBHighlight.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

// Indexed by the Tab constants in buildTabs, so this order has to match those constants.
const char* const kTabNames[] = {"NZB", "Newsgroups", "XPAT", "Current jobs", "Finished jobs", "WEB-Browser"};
const char* const kMenuButtons[] = {"File", "Newsgroups", "Headers", "Articles", "View options",
                                    "Jobs", "Options",    "Tools",   "?"};
// Indexes into kMenuButtons and menuButtons_, in the same order as the captions above.
enum { MenuFile, MenuNewsgroups, MenuHeaders, MenuArticles, MenuViewOptions, MenuJobs, MenuOptions, MenuTools, MenuHelp };

// Indexed by openHelp's topic. Topic 0 is the general help and 3 the settings page. Topics 11 to
// 20 belong to the "How can I" entries, and 20 also serves as the compose window's help.
const char* const kHelpFiles[] = {"index.htm",        "serverman.htm",    "newsgroupman.htm", "settings.htm",
                                  "newsgroups.htm",   "xpat.htm",         "nzb.htm",          "jobs.htm",
                                  "partlist.htm",     "message.htm",      "extracted.htm",    "howsearch.htm",
                                  "howextern.htm",    "howselect.htm",    "howdownload1.htm", "howdownload2.htm",
                                  "howdownload3.htm", "howrepair.htm",    "howunpack.htm",    "howcombine.htm",
                                  "howpost.htm"};
// Entry i opens help topic 11 + i. For example, the first entry opens kHelpFiles[11],
// "howsearch.htm".
const char* const kHowCanI[] = {"... search for articles?",
                                "... use external search engines?",
                                "... select articles in the article list?",
                                "... download a single part article?",
                                "... download a multi part article?",
                                "... download series of articles?",
                                "... repair downloaded articles?",
                                "... unpack from downloaded RAR-files?",
                                "... combine downloaded .001-, .002- ... files?",
                                "... create and post a new article?"};

QWidget* emptyPage(const QString& name, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(name);
    return page;
}

// Only local files whose name ends in .nzb in any letter case pass. A file named A.NZB does; a
// remote URL never does.
bool isNzbUrl(const QUrl& url) { return url.isLocalFile() && url.toLocalFile().endsWith(".nzb", Qt::CaseInsensitive); }

}  // namespace

// The build order matters. buildToolBars attaches menus and actSuspend_ created in buildMenus, and
// buildTabs uses linksMenu_. The frames created in buildTabs, such as frameNzb_, are used further
// down in this constructor.
TFormMainQor46::TFormMainQor46(TEngine& engine, QWidget* parent)
    : QMainWindow(parent), engine_(engine), opener_(new TNzbOpener(engine, this)) {
    setObjectName("FormMainQor46");
    setWindowTitle(kTitle);
    setAcceptDrops(true);
    resize(1000, 700);
    buildMenus();
    buildToolBars();
    buildTabs();

    status_ = new TSBHighlight(this);
    // Five panels, in this order: running jobs, pending jobs, requests, speed and extract queue.
    // refreshStatusPanels and bandwidthTick address them by these indexes.
    for (int w : {120, 120, 150, 150, 120}) status_->addPanel(w);
    setStatusBar(status_);

    formJob_ = new TFormJob(this);
    connect(formJob_, &TFormJob::openAsNzb, this, &TFormMainQor46::openNzbFile);
    formPartList_ = new TFormPartList(this);
    // The part list reports only a frame type. articleFrameOf turns that type back into the
    // article frame it came from, so the same download and view paths serve both.
    formPartList_->onDownloadArticles = [this](const std::string& server, bool now, bool start, TDownloadList& list,
                                               const std::string& sourceName, int frameType) {
        downloadFromFrame(articleFrameOf(frameType), server, now, start, list, sourceName, frameType);
    };
    formPartList_->onViewArticle = [this](const std::string& server, int alternative, int part,
                                          const std::vector<std::string>& groups, const TDLFileInfo& file,
                                          const std::string& source, int frameType) {
        viewPart(articleFrameOf(frameType), server, groups, file, source, frameType, false, part, alternative);
    };
    formPartList_->onViewHeaders = [this](const std::string& server, int alternative, int part,
                                          const std::vector<std::string>& groups, const TDLFileInfo& file,
                                          const std::string& source, int frameType) {
        viewPart(articleFrameOf(frameType), server, groups, file, source, frameType, true, part, alternative);
    };
    formMessage_ = new TFormMessage(this);
    formMessage_->onReply = [this](const TReplyRequest& r) { openComposeWindow(r.server, r.draft.newsgroups, &r); };
    connect(&formMessage_->attachments(), &TFrame_Attachments::openAsNzb, this, &TFormMainQor46::openNzbFile);
    connect(&formMessage_->attachments(), &TFrame_Attachments::openDownloadFolder, this,
            &TFormMainQor46::openDownloadFolder);
    formExtracted_ = new TFormJustExtractedFiles(this);
    connect(&formExtracted_->frame(), &TFrame_Attachments::openAsNzb, this, &TFormMainQor46::openNzbFile);
    connect(&formExtracted_->frame(), &TFrame_Attachments::openDownloadFolder, this,
            &TFormMainQor46::openDownloadFolder);

    // The bandwidth timer drives bandwidthTick once a second. The blink timer fires once, 2
    // seconds after a blink starts, and clears the red suspend button.
    bandwidthTimer_.setInterval(1000);
    connect(&bandwidthTimer_, &QTimer::timeout, this, &TFormMainQor46::bandwidthTick);
    blinkTimer_.setInterval(2000);
    blinkTimer_.setSingleShot(true);
    connect(&blinkTimer_, &QTimer::timeout, this, [this] {
        blink_ = false;
        updateSuspendUi();
    });
    // The opener writes into the NZB frame's list. It asks that frame whether the list may be
    // written and whether a file's statistics justify adding it.
    opener_->list = &frameNzb_->nzbList();
    opener_->listWritable = [this] { return frameNzb_->listWritable(); };
    opener_->decide = [this](const std::string&, const TMH_Statistics& stats) { return frameNzb_->decideAdd(stats); };
    connect(opener_, &TNzbOpener::alreadyListed, frameNzb_, [this](const std::string& name) {
        frameNzb_->selectNzb(name);
    });
    connect(opener_, &TNzbOpener::listed, frameNzb_, &TFrame_NZBArticles::entryAdded);
    connect(opener_, &TNzbOpener::unlisted, frameNzb_, &TFrame_NZBArticles::entryRemoved);
    connect(frameNzb_, &TFrame_NZBArticles::importRequested, this, &TFormMainQor46::openNzbFile);
    connect(frameNzb_, &TFrame_NZBArticles::message, this, [this](const QString& text, bool error) {
        showMessage(text, error);
    });
    connect(opener_, &TNzbOpener::opened, this, [this](const QString& path, bool ok, const QString& message) {
        // Failures are shown only once startUp has finished. Listeners always get the nzbOpened
        // signal, whatever the outcome.
        if (!ok && started_) showMessage(message, true);
        emit nzbOpened(path, ok, message);
    });
    buildTray();
    refreshStatusPanels();
}

TFormMainQor46::~TFormMainQor46() {
    // The engine may outlive the window: nothing may call back into it. Once
    // the window has shut the engine down, its queues are gone already; the
    // engine's own events may still come from jobs freed after the shutdown.
    engine_.onStatusChanged = nullptr;
    engine_.onExtractError = nullptr;
    engine_.onQueueFailure = nullptr;
    engine_.onGroupCountChanged = nullptr;
    // When closeEvent has run, shutdown has already taken the queues down. When startUp never ran,
    // connectEngine never chained anything. Either way there is nothing to put back.
    if (closing_ || !started_) return;
    TJobQueue& q = engine_.jobQueue();
    // Puts back the handlers that connectEngine found, so the engine keeps its own counting
    // without this window. Handlers the window set outright are cleared instead.
    q.onJobInserted = previous_.inserted;
    q.onJobRemoved = previous_.removed;
    q.onJobStatusChanged = previous_.status;
    q.onJobProgressChanged = previous_.progress;
    q.onAddToFinished = previous_.toFinished;
    engine_.extractQueue().onAttReady = previous_.attReady;
    q.onJobMoved = nullptr;
    q.onJobFileCountChanged = nullptr;
    q.onBlinkInactive = nullptr;
    TFinishedJobQueue& f = engine_.finishedQueue();
    f.onJobInserted = nullptr;
    f.onJobMoved = nullptr;
    f.onJobRemoved = nullptr;
    engine_.onStatusChanged = nullptr;
    engine_.onExtractError = nullptr;
    engine_.onQueueFailure = nullptr;
    engine_.onGroupCountChanged = nullptr;
}

// --- building ---

void TFormMainQor46::buildMenus() {
    fileMenu_ = new QMenu("File", this);
    QAction* openNzb = fileMenu_->addAction("Open NZB-file...");
    openNzb->setShortcut(QKeySequence::Open);
    connect(openNzb, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Open NZB-file", {}, "NZB-files (*.nzb);;All files (*)");
        if (!path.isEmpty()) openNzbFile(path);
    });
    actServerManager_ = fileMenu_->addAction("Server-Manager...");
    connect(actServerManager_, &QAction::triggered, this, &TFormMainQor46::openServerManager);
    QAction* compose = fileMenu_->addAction("Create new article...");
    compose->setShortcut(Qt::Key_F7);
    // F7 goes to the shown article frame first, so a new article gets that frame's newsgroups.
    // Only outside article tabs does it fall back to the current server with no groups.
    connect(compose, &QAction::triggered, this, [this] {
        // From an article list: to its newsgroups.
        if (TFrame_Articles* f = articleFrame(tabs_->currentIndex())) {
            f->action(TFrame_Articles::CmdCreateArticle)->trigger();
            return;
        }
        openComposeWindow(currentServer_, {});
    });
    actSuspend_ = fileMenu_->addAction("Suspend all servers");
    actSuspend_->setCheckable(true);
    // NumLock and Pause both toggle suspension.
    actSuspend_->setShortcuts({QKeySequence(Qt::Key_NumLock), QKeySequence(Qt::Key_Pause)});
    connect(actSuspend_, &QAction::triggered, this, [this] { toggleSuspend(); });
    QAction* cancelAll = fileMenu_->addAction("Cancel all running jobs");
    cancelAll->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Escape));
    connect(cancelAll, &QAction::triggered, this, &TFormMainQor46::cancelAllRunningJobs);
    fileMenu_->addSeparator();
    QAction* exitAction = fileMenu_->addAction("Exit");
    exitAction->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_F4), QKeySequence::Quit});
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    toolsMenu_ = new QMenu("Tools", this);
    // The dialog starts in the attachment destination folder. Files are extracted only when the
    // dialog is accepted.
    connect(toolsMenu_->addAction("Extract from EML-/NWS-files..."), &QAction::triggered, this, [this] {
        TFormEditExtractEML dialog(QString::fromStdString(engine_.settings().attDestPath), this);
        if (dialog.exec() == QDialog::Accepted) extractFromFiles(dialog.files(), dialog.folder());
    });
    connect(toolsMenu_->addAction("Start UnRAR..."), &QAction::triggered, this, [this] {
        // The unpacker is looked for beside the program's executable and started detached. A
        // missing file, a file that is not executable, or a failed start gives one error message.
        const QString qorpak = QCoreApplication::applicationDirPath() + "/qorpak";
        if (!QFileInfo(qorpak).isExecutable() || !QProcess::startDetached(qorpak, {}))
            showMessage("Cannot start " + qorpak, true);
    });

    optionsMenu_ = new QMenu("Options", this);
    connect(optionsMenu_->addAction("Settings..."), &QAction::triggered, this, &TFormMainQor46::openOptions);

    helpMenu_ = new QMenu("?", this);
    QAction* help = helpMenu_->addAction("Help");
    help->setShortcut(Qt::Key_F1);
    connect(help, &QAction::triggered, this, [this] { openHelp(0); });
    connect(helpMenu_->addAction("Info..."), &QAction::triggered, this, &TFormMainQor46::showInfo);

    // This menu has no title; it opens only from the "How can I" toolbar button.
    howMenu_ = new QMenu(this);
    for (int i = 0; i < 10; ++i)
        connect(howMenu_->addAction(kHowCanI[i]), &QAction::triggered, this, [this, i] { openHelp(11 + i); });

    serverMenu_ = new QMenu(this);
    serverGroup_ = new QActionGroup(this);
    // Exclusive, so at most one server entry is checked. rebuildServerMenu adds the entries.
    serverGroup_->setExclusive(true);
    linksMenu_ = new QMenu(this);
    linksMenu_->setObjectName("MenuWebLinks");
    linksMenu_->addSeparator();
    connect(linksMenu_->addAction("Customize..."), &QAction::triggered, this,
            [this] { guarded([this] { frameBrowser_->customizeLinks(); }); });

    // Shortcuts work wherever the focus is in this window.
    for (QMenu* m : {fileMenu_, toolsMenu_, optionsMenu_, helpMenu_}) addActions(m->actions());
}

void TFormMainQor46::buildToolBars() {
    auto* menuBar = new QToolBar("Menu", this);
    menuBar->setObjectName("ToolBarMenu");
    menuBar->setMovable(false);
    menuBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Nine buttons, one for each kMenuButtons entry. Only File, Options, Tools and ? get fixed
    // menus here; updateToolBars hands out the others for each tab.
    for (int i = 0; i < 9; ++i) {
        auto* b = new QToolButton(menuBar);
        b->setText(kMenuButtons[i]);
        b->setPopupMode(QToolButton::InstantPopup);
        b->setAutoRaise(true);
        menuBar->addWidget(b);
        menuButtons_[static_cast<size_t>(i)] = b;
    }
    menuButtons_[MenuFile]->setMenu(fileMenu_);
    menuButtons_[MenuOptions]->setMenu(optionsMenu_);
    menuButtons_[MenuTools]->setMenu(toolsMenu_);
    menuButtons_[MenuHelp]->setMenu(helpMenu_);
    addToolBar(menuBar);
    addToolBarBreak();

    auto* buttons = new QToolBar("Buttons", this);
    buttons->setObjectName("ToolBarButtons");
    buttons->setMovable(false);
    buttons->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto add = [&](const QString& caption, const QString& hint, QStyle::StandardPixmap icon) {
        QAction* a = buttons->addAction(style()->standardIcon(icon), caption);
        a->setToolTip(hint);
        return a;
    };
    QAction* serverButton = add("Server-Manager", "Server-Manager", QStyle::SP_ComputerIcon);
    connect(serverButton, &QAction::triggered, this, &TFormMainQor46::openServerManager);
    serverButton->setMenu(serverMenu_);
    if (auto* b = qobject_cast<QToolButton*>(buttons->widgetForAction(serverButton)))
        b->setPopupMode(QToolButton::MenuButtonPopup);
    QAction* suspend = add("Suspend", "Suspend all servers", QStyle::SP_MediaPause);
    suspend->setCheckable(true);
    connect(suspend, &QAction::triggered, this, [this] { toggleSuspend(); });
    suspendButton_ = qobject_cast<QToolButton*>(buttons->widgetForAction(suspend));
    // The toolbar button mirrors the File menu's check state. Both trigger toggleSuspend, which
    // lets the engine decide the new state.
    connect(actSuspend_, &QAction::toggled, suspend, &QAction::setChecked);
    actNGManager_ = add("Newsgroup-Manager", "Newsgroup-Manager", QStyle::SP_FileDialogListView);
    connect(actNGManager_, &QAction::triggered, this, [this] { openNewsgroupManager(currentServer_); });
    actHeaders_ = add("Headers", "Download all new headers", QStyle::SP_BrowserReload);
    actDownload_ = add("Download", "Download/Extract selected articles", QStyle::SP_ArrowDown);
    actView_ = add("View", "View the selected article", QStyle::SP_FileDialogContentsView);
    connect(actHeaders_, &QAction::triggered, this, [this] {
        // Headers acts only on the Newsgroups tab, and there it fetches just the new headers.
        if (tabs_->currentIndex() == TabNewsgroups) guarded([this] { frameNGArticles_->downloadHeaders(TGroupHeadersMode::New); });
    });
    connect(actDownload_, &QAction::triggered, this, [this] {
        if (TFrame_Articles* f = articleFrame(tabs_->currentIndex())) guarded([f] { f->download(TFrame_Articles::ModeNormal); });
    });
    connect(actView_, &QAction::triggered, this, [this] {
        if (TFrame_Articles* f = articleFrame(tabs_->currentIndex())) guarded([f] { f->viewSelected(false); });
    });
    actFiles_ = add("Files", "Open window \"Extracted files\"", QStyle::SP_FileIcon);
    connect(actFiles_, &QAction::triggered, this, &TFormMainQor46::showExtractedFiles);
    actFolder_ = add("Folder", "Open download folder", QStyle::SP_DirOpenIcon);
    connect(actFolder_, &QAction::triggered, this, &TFormMainQor46::openDownloadFolder);
    actSettings_ = add("Settings", "Settings", QStyle::SP_FileDialogDetailedView);
    connect(actSettings_, &QAction::triggered, this, &TFormMainQor46::openOptions);
    QAction* links = add("WEB-Links", "Web-Links", QStyle::SP_DriveNetIcon);
    links->setMenu(linksMenu_);
    QAction* how = add("How can I", "How can I...?", QStyle::SP_MessageBoxQuestion);
    how->setMenu(howMenu_);
    for (QAction* a : {links, how})
        if (auto* b = qobject_cast<QToolButton*>(buttons->widgetForAction(a))) b->setPopupMode(QToolButton::InstantPopup);
    addToolBar(buttons);
}

void TFormMainQor46::buildTabs() {
    auto* central = new QWidget(this);
    auto* box = new QVBoxLayout(central);
    box->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Vertical, central);
    tabs_ = new QTabWidget(splitter_);
    tabs_->setObjectName("PageControl");
    // Each tab index gets its page here. The frames created along the way fill the member pointers
    // that the rest of the window relies on.
    for (int i = 0; i < TabCount; ++i) {
        QWidget* page = nullptr;
        if (i == TabCurrentJobs) {
            frameJobs_ = new TFrame_JobQueue(engine_.jobQueue(), tabs_);
            page = frameJobs_;
        } else if (i == TabFinishedJobs) {
            frameFinished_ = new TFrame_FinishedJobs(engine_.finishedQueue(), tabs_);
            page = frameFinished_;
        } else if (i == TabNewsgroups) {
            page = buildNewsgroupsPage();
        } else if (i == TabNZB) {
            frameNzb_ = new TFrame_NZBArticles(engine_, tabs_);
            wireArticleFrame(frameNzb_, TabNZB);
            page = frameNzb_;
        } else if (i == TabXPAT) {
            page = buildXPATPage();
        } else if (i == TabBrowser) {
            frameBrowser_ = new TFrame_Browser(engine_.home(), tabs_);
            page = frameBrowser_;
        } else {
            // The article and browser frames fill these pages.
            page = emptyPage(QString("Tab") + kTabNames[i], tabs_);
        }
        pages_[static_cast<size_t>(i)] = page;
        tabs_->addTab(page, kTabNames[i]);
    }
    tabs_->setStyleSheet("QTabBar::tab:selected { font-weight: bold; }");
    // Both job lists raise the same requests and share one set of handlers.
    for (TFrameJobsBase* frame : {static_cast<TFrameJobsBase*>(frameJobs_), static_cast<TFrameJobsBase*>(frameFinished_)}) {
        connect(frame, &TFrameJobsBase::openDownloadFolder, this, &TFormMainQor46::openDownloadFolder);
        connect(frame, &TFrameJobsBase::showExtractedFiles, this, &TFormMainQor46::showExtractedFiles);
        connect(frame, &TFrameJobsBase::cancelAllRunningJobs, this, &TFormMainQor46::cancelAllRunningJobs);
        connect(frame, &TFrameJobsBase::showJobDetails, this, [this](TBaseJob* job) { showJobDetails(job); });
    }
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { updateToolBars(); });
    // The browser follows a moved data folder through the engine's paths.
    frameBrowser_->downloadFolder = [this] {
        const std::string& folder = engine_.settings().attDestPath;
        return folder.empty() ? engine_.home().defaultDownloadFolder() : folder;
    };
    frameBrowser_->linksMenu = linksMenu_;
    connect(frameBrowser_, &TFrame_Browser::showRequested, this, [this] { tabs_->setCurrentIndex(TabBrowser); });
    connect(frameBrowser_, &TFrame_Browser::nzbDownloaded, this, &TFormMainQor46::openNzbFile);
    frameBrowser_->loadLinks();
    frameBrowser_->buildLinksMenu(*linksMenu_);

    // The traffic pages of the servers go here.
    trafficArea_ = new QStackedWidget(splitter_);
    trafficArea_->setObjectName("Traffic");
    auto* placeholder = new QLabel(trafficArea_);
    placeholder->setObjectName("TrafficPlaceholder");
    trafficArea_->addWidget(placeholder);
    splitter_->addWidget(tabs_);
    splitter_->addWidget(trafficArea_);
    // When the window resizes, the tabs take the change and the traffic area keeps its height.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    splitter_->setSizes({500, 150});
    box->addWidget(splitter_);
    setCentralWidget(central);
}

QWidget* TFormMainQor46::buildNewsgroupsPage() {
    auto* page = new QSplitter(Qt::Horizontal, tabs_);
    page->setObjectName("TabNewsgroups");
    // Neither side can be collapsed to nothing, so the category tree cannot be dragged away
    // entirely.
    page->setChildrenCollapsible(false);
    frameCategories_ = new TFrame_Categories(page);
    frameNGArticles_ = new TFrame_NGArticles(engine_, page);
    page->addWidget(frameCategories_);
    page->addWidget(frameNGArticles_);
    page->setStretchFactor(0, 0);
    page->setStretchFactor(1, 1);
    page->setSizes({300, 600});
    // Only the Newsgroups page offers the newsgroup manager; the XPAT categories never enable it.
    frameCategories_->setNewsgroupManagerAvailable(true);
    connect(frameCategories_, &TFrame_Categories::newsgroupManagerRequested, this,
            &TFormMainQor46::openNewsgroupManager);
    connect(frameCategories_, &TFrame_Categories::removeNewsgroupRequested, this,
            [this](const std::string& server, const std::string& group, const std::string& category) {
                guarded([&] { removeFavourite(server, category, group); });
            });
    connect(frameCategories_, &TFrame_Categories::selectionChanged, this,
            [this](const std::string& server, const std::vector<std::string>&, const std::string& group,
                   const std::string&) { guarded([&] { frameNGArticles_->selectGroup(server, group); }); });
    connect(frameNGArticles_, &TFrame_NGArticles::blacklistRequested, this,
            [this](const std::vector<std::string>& senders) {
                guarded([&] {
                    // When no sender was new, the blacklist is neither saved nor reapplied.
                    if (engine_.blacklist().addSenders(senders) == 0) return;
                    engine_.blacklist().saveToFile(engine_.home().blacklistFile());
                    // Requests a fresh snapshot of the article list, so posts from the newly
                    // blacklisted senders drop out.
                    frameNGArticles_->requestSnapshot();
                });
            });
    connect(frameNGArticles_, &TFrame_NGArticles::headersAvailable, this, [this] { updateToolBars(); });
    wireArticleFrame(frameNGArticles_, TabNewsgroups);
    return page;
}

QWidget* TFormMainQor46::buildXPATPage() {
    auto* page = new QSplitter(Qt::Horizontal, tabs_);
    page->setObjectName("TabXPAT");
    page->setChildrenCollapsible(false);
    frameXPATCategories_ = new TFrame_Categories(page);
    frameXPATCategories_->setObjectName("Frame_XPATCategories");
    frameXPATArticles_ = new TFrame_XPATArticles(engine_, page);
    page->addWidget(frameXPATCategories_);
    page->addWidget(frameXPATArticles_);
    page->setStretchFactor(0, 0);
    page->setStretchFactor(1, 1);
    page->setSizes({300, 600});
    connect(frameXPATCategories_, &TFrame_Categories::removeNewsgroupRequested, this,
            [this](const std::string& server, const std::string& group, const std::string& category) {
                guarded([&] { removeFavourite(server, category, group); });
            });
    connect(frameXPATCategories_, &TFrame_Categories::selectionChanged, this,
            [this](const std::string& server, const std::vector<std::string>& groups, const std::string& group,
                   const std::string& category) {
                // Unlike the Newsgroups page, the XPAT search also receives the category and the
                // full list of groups of the selection.
                guarded([&] { frameXPATArticles_->selectSearch(server, category, group, groups); });
            });
    wireArticleFrame(frameXPATArticles_, TabXPAT);
    return page;
}

TFrame_Articles* TFormMainQor46::articleFrame(int tab) const {
    // An index outside the tab range gives null, so callers can pass any current index.
    if (tab < 0 || tab >= TabCount) return nullptr;
    return articleFrames_[static_cast<size_t>(tab)];
}

TFrame_Articles* TFormMainQor46::articleFrameOf(int frameType) const {
    // Frame type 2 maps to the NZB tab and 1 to the XPAT tab. Any other value maps to the
    // Newsgroups tab.
    return articleFrame(frameType == 2 ? TabNZB : frameType == 1 ? TabXPAT : TabNewsgroups);
}

void TFormMainQor46::wireArticleFrame(TFrame_Articles* frame, int tab) {
    // Registers the frame under its tab. articleFrame, closeEvent and the options dialog's move
    // step all find it through this slot.
    articleFrames_[static_cast<size_t>(tab)] = frame;
    // Lets the list ask, for each file id, whether a queued job is already downloading it.
    frame->list().onIsDownloading = [this, frame](int32_t fid) { return isDownloading(*frame, fid); };
    connect(frame, &TFrame_Articles::downloadArticles, this,
            [this](TFrame_Articles* f, const std::string& server, bool now, bool start, TDownloadList& list,
                   const std::string& source, int type) { downloadFromFrame(f, server, now, start, list, source, type); });
    connect(frame, &TFrame_Articles::viewArticle, this,
            [this](TFrame_Articles* f, const std::string& server, const std::vector<std::string>& groups,
                   const TDLFileInfo& file, const std::string& source,
                   int type) { viewFromFrame(f, server, groups, file, source, type, false); });
    connect(frame, &TFrame_Articles::viewHeaders, this,
            [this](TFrame_Articles* f, const std::string& server, const std::vector<std::string>& groups,
                   const TDLFileInfo& file, const std::string& source,
                   int type) { viewFromFrame(f, server, groups, file, source, type, true); });
    connect(frame, &TFrame_Articles::createArticle, this,
            [this](TFrame_Articles*, const std::string& server, const std::vector<std::string>& groups) {
                guarded([&] { openComposeWindow(server.empty() ? currentServer_ : server, groups); });
            });
    // F7 belongs to the window's own command, which asks the shown frame
    // first; two live F7 shortcuts would cancel each other.
    frame->action(TFrame_Articles::CmdCreateArticle)->setShortcutContext(Qt::WidgetShortcut);
    connect(frame, &TFrame_Articles::openExtracted, this, [this] { showExtractedFiles(); });
    connect(frame, &TFrame_Articles::cancelAllJobs, this, [this] { cancelAllRunningJobs(); });
    connect(frame, &TFrame_Articles::selectionChanged, this, [this, frame](TFrame_Articles*, bool download, bool view) {
        // A frame that is not on the shown tab leaves the Download and View buttons alone.
        if (articleFrame(tabs_->currentIndex()) != frame) return;
        actDownload_->setEnabled(download);
        actView_->setEnabled(view);
    });
}

bool TFormMainQor46::isDownloading(const TFrame_Articles& frame, int32_t fid) const {
    // Before start-up and during closing, the queue cannot be asked, so nothing counts as
    // downloading.
    if (closing_ || !started_) return false;
    const TJobQueue& q = engine_.jobQueue();
    const std::string source = frame.sourceName();
    // A linear pass over every queued job, matching on server, frame type, file id and source
    // name.
    for (size_t i = 0; i < q.count(); ++i)
        if (q.item(i).matches(frame.server(), frame.frameType(), fid, source)) return true;
    return false;
}

void TFormMainQor46::downloadFromFrame(TFrame_Articles* frame, const std::string& server, bool now, bool start,
                                       const TDownloadList& list, const std::string& source, int frameType) {
    guarded([&] {
        // After a single-file download is queued, that file's row is repainted to show its new
        // state. Larger lists are not repainted here.
        if (downloadArticles(server, list, source, frameType, now, start) && list.count() == 1 && frame)
            frame->list().repaintFid(list.item(0).fileId);
    });
}

bool TFormMainQor46::downloadArticles(const std::string& server, const TDownloadList& list, const std::string& source,
                                      int frameType, bool now, bool start) {
    // An empty list queues nothing and reports no error.
    if (list.count() == 0) return false;
    if (server.empty()) throw EQorError("Choose a server before downloading");
    auto job = TJob_DownloadArticles::create(list, engine_.settings(), engine_.home(), &engine_.pool(),
                                             &engine_.headerManager(), &engine_.extractQueue(), server,
                                             static_cast<TSourceKind>(frameType), source,
                                             engine_.includeList().items(), engine_.excludeList().items());
    // A null job from create means nothing was queued. The caller then skips its repaint.
    if (!job) return false;
    if (job->sourceKind == TSourceKind::Nzb) job->setPassword(job->passwordFromNzbList());
    std::unique_ptr<TBaseJob> base = std::move(job);
    // Normal: activated; now: started at once too; later: added inactive.
    if (!engine_.jobQueue().addJob(base, start, now)) {
        // beforeRemove runs while the refused job still exists, and the unique_ptr then frees the
        // job when it goes out of scope.
        base->beforeRemove();
        throw EQorError("These articles are being downloaded already");
    }
    return true;
}

void TFormMainQor46::viewFromFrame(TFrame_Articles* frame, const std::string& server,
                                   const std::vector<std::string>& newsgroups, const TDLFileInfo& file,
                                   const std::string& source, int frameType, bool headersOnly) {
    // One part carried by one article is fetched at once; for any other
    // file the user picks the article in the part list.
    if (file.parts.count() != 1 || file.parts.item(0).count() != 1) {
        showPartList(server, frameType, newsgroups, file, source);
        return;
    }
    viewPart(frame, server, newsgroups, file, source, frameType, headersOnly, 1, 0);
}

void TFormMainQor46::viewPart(TFrame_Articles* frame, const std::string& server,
                              const std::vector<std::string>& newsgroups, const TDLFileInfo& file,
                              const std::string& source, int frameType, bool headersOnly, int part, int alternative) {
    guarded([&] {
        if (server.empty()) throw EQorError("Choose a server before viewing an article");
        const int32_t partNumber = part;
        const TDLPartInfo* candidate = nullptr;
        // part counts from 1 and alternative from 0. Part 2, alternative 0 is
        // file.parts.item(1).item(0). Any index outside the file leaves candidate null.
        if (part >= 1 && static_cast<size_t>(part) <= file.parts.count() && alternative >= 0 &&
            static_cast<size_t>(alternative) < file.parts.item(static_cast<size_t>(part - 1)).count())
            candidate = &file.parts.item(static_cast<size_t>(part - 1)).item(static_cast<size_t>(alternative));
        if (!candidate || !candidate->fetchable(newsgroups.size()))
            throw EQorError("This article cannot be fetched: it has neither a message-id nor a group and number");
        TMsgSource src;
        src.serverName = server;
        src.sourceKind = static_cast<TSourceKind>(frameType);
        src.group = source;
        src.fileNumber = file.fileId;
        src.subject = file.subject;
        src.partNumber = partNumber;
        src.messageId = candidate->messageId;
        // A group is given only when the candidate's index lies inside newsgroups; otherwise the
        // article is fetched without selecting a group.
        if (candidate->groupIndex >= 0 && static_cast<size_t>(candidate->groupIndex) < newsgroups.size())
            src.groupToSelect = newsgroups[static_cast<size_t>(candidate->groupIndex)];
        src.articleNumber = candidate->articleNumber;
        const std::string subject = replaceControlChars(file.subject);
        // These callbacks run when the job has finished, which may be after the window or the
        // frame is gone. The guarded pointers then read null, and that part is skipped.
        QPointer<TFormMainQor46> self(this);
        QPointer<TFrame_Articles> from(frame);
        const int32_t fid = file.fileId;
        std::unique_ptr<TBaseJob> base;
        if (headersOnly) {
            auto job = std::make_unique<TJob_GetMsgHeaders>(engine_.pool(), server, source, subject, "");
            job->source = src;
            job->onFetched = [self, from, fid](TJob_GetMsgHeaders& j) {
                if (from) from->list().repaintFid(fid);
                if (self) self->showFetchedHeaders(j);
            };
            base = std::move(job);
        } else {
            auto job = std::make_unique<TJob_GetMsg>(engine_.pool(), engine_.home(), engine_.extractQueue(), server,
                                                     source, subject,
                                                     file.size ? sizeText(static_cast<double>(file.size)) : "");
            job->source = src;
            job->partCount = static_cast<int32_t>(file.parts.count());
            job->size = candidate->bytes;
            job->singlePart = file.parts.count() == 1;
            job->extraction.destFolder = engine_.settings().attDestPath;
            job->extraction.includeMasks = engine_.includeList().items();
            job->extraction.excludeMasks = engine_.excludeList().items();
            job->onFetched = [self, from, fid](TJob_GetMsg& j) {
                if (from) from->list().repaintFid(fid);
                if (self) self->showFetchedArticle(j);
            };
            base = std::move(job);
        }
        // View jobs are activated and started at once. A refused job is freed without a message.
        if (!engine_.jobQueue().addJob(base, true, true)) {
            base->beforeRemove();
            return;
        }
        if (frame) frame->list().repaintFid(fid);
    });
}

void TFormMainQor46::repaintArticleLists(const TBaseJob& job) {
    const auto* d = dynamic_cast<const TJob_DownloadArticles*>(&job);
    // Only download jobs mark rows in the article lists; other job kinds leave them alone.
    if (!d) return;
    const int tab = d->sourceKind == TSourceKind::Nzb ? TabNZB : d->sourceKind == TSourceKind::XpatResult ? TabXPAT : TabNewsgroups;
    // The whole visible part of the list is repainted, because the job may affect any of its rows.
    if (TFrame_Articles* f = articleFrame(tab)) f->list().viewport()->update();
}

void TFormMainQor46::loadCategories() {
    const std::string& server = currentServer_;
    // Without a server, both category trees are emptied.
    if (server.empty()) {
        frameCategories_->loadServer({}, {}, {});
        frameXPATCategories_->loadServer({}, {}, {});
        return;
    }
    const THomePath& home = engine_.home();
    frameCategories_->loadServer(server, home.newsgroupListFile(server), home.favouritesFile(server));
    frameXPATCategories_->loadServer(server, home.newsgroupListFile(server), home.favouritesFile(server));
    // Both trees load the same files, but only the Newsgroups tree's result is reported, so a
    // damaged file is announced once.
    const LoadResult& r = frameCategories_->panel().categoriesLoad();
    // The message names the file and the copy kept of it.
    if (r.status == LoadStatus::Unreadable) showMessage(screenText(r.message), false);
}

void TFormMainQor46::removeFavourite(const std::string& server, const std::string& category,
                                     const std::string& group) {
    // The favourites are read from disk each time rather than taken from the trees. The change is
    // saved before either tree is touched.
    const std::string file = engine_.home().favouritesFile(server);
    TCategoryList list;
    const LoadResult r = list.loadFromFile(file);
    // Saving what could be read of a damaged file would drop the rest of it.
    if (r.status == LoadStatus::Unreadable)
        throw EQorError("The categories of " + server + " are not changed: " + r.message);
    list.removeGroup(category, group);
    list.saveToFile(file);
    frameCategories_->removeGroupNode(server, category, group);
    frameXPATCategories_->removeGroupNode(server, category, group);
}

void TFormMainQor46::setTrafficWidget(QWidget* widget) {
    // Every earlier page is taken out and deleted later, including the first placeholder, so the
    // area holds only the new widget.
    while (trafficArea_->count() > 0) {
        QWidget* old = trafficArea_->widget(0);
        trafficArea_->removeWidget(old);
        old->deleteLater();
    }
    trafficArea_->addWidget(widget);
}

void TFormMainQor46::buildTray() {
    trayMenu_ = new QMenu(this);
    // The tray menu is built even without a tray, so actTraySuspend_ always exists for
    // updateSuspendUi.
    connect(trayMenu_->addAction("Open"), &QAction::triggered, this, [this] { handOver({}); });
    actTraySuspend_ = trayMenu_->addAction("Suspend all servers");
    actTraySuspend_->setCheckable(true);
    connect(actTraySuspend_, &QAction::triggered, this, [this] { toggleSuspend(); });
    connect(trayMenu_->addAction("Cancel all running jobs"), &QAction::triggered, this,
            &TFormMainQor46::cancelAllRunningJobs);
    connect(trayMenu_->addAction("Exit"), &QAction::triggered, this, &QWidget::close);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ArrowDown), this);
    tray_->setToolTip(kTitle);
    tray_->setContextMenu(trayMenu_);
    // A double click brings the window back, even from hidden. A single click only raises a window
    // that is already visible.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick) {
            handOver({});
        } else if (r == QSystemTrayIcon::Trigger && isVisible()) {
            raise();
            activateWindow();
        }
    });
    tray_->show();
}

// --- start-up ---

void TFormMainQor46::startUp(const QString& nzbArgument) {
    // Runs once; any later call returns at once.
    if (started_) return;
    // The layout is loaded before the engine starts, while the job frames are still empty.
    loadLayout();
    updateCaption();
    const TEngineStartReport report = engine_.start();
    for (const std::string& m : report.messages) showMessage(screenText(m), false);
    // A change of a queue rewrites its file at most once a second, on a later
    // turn of the loop, not inside every click: 10,000 jobs take a while to write.
    for (TSimpleJobQueue* q : {static_cast<TSimpleJobQueue*>(&engine_.jobQueue()),
                               static_cast<TSimpleJobQueue*>(&engine_.finishedQueue())})
        q->setWriteBehind(engine_.dispatcher(), systemClock(), Millis(1000));
    // The window's handlers are in place before the frames are filled, so no job inserted or
    // removed from here on is missed.
    connectEngine();
    frameNzb_->loadList();
    frameJobs_->fill();
    frameFinished_->fill();
    // Jobs already running at start enter the caption's average.
    for (size_t i = 0; i < engine_.jobQueue().count(); ++i) trackRunning(engine_.jobQueue().item(i));
    rebuildServerMenu();
    // The window opens on the jobs tab when jobs are waiting, and on Newsgroups otherwise.
    tabs_->setCurrentIndex(engine_.jobQueue().count() > 0 ? TabCurrentJobs : TabNewsgroups);
    updateToolBars();
    bandwidthTimer_.start();
    // Set before the NZB argument is opened below, so a failure with it is shown to the user.
    started_ = true;

    const TServerDefs& defs = engine_.serverDefs();
    const std::string& last = engine_.settings().lastServerName;
    // Prefers the last used server if it still exists, then the first defined server, then none.
    if (!last.empty() && defs.find(last))
        selectServer(defs.find(last)->name);
    else if (defs.count() == 0)
        selectServer({});
    else
        selectServer(defs.item(0).name);
    refreshStatusPanels();
    if (defs.count() == 0)
        QTimer::singleShot(0, this, &TFormMainQor46::openServerManager);  // once the window is up
    else
        QTimer::singleShot(0, this, [this] { offerNewsgroupManager(currentServer_); });
    if (!nzbArgument.isEmpty()) {
        // A failure at start-up is no reason to stop; the user sees the file missing.
        try {
            openNzbFile(nzbArgument);
        } catch (...) {
        }
    }
}

void TFormMainQor46::connectEngine() {
    TExtractQueue& x = engine_.extractQueue();
    // The extract queue's earlier handler is called first and is kept in previous_ for the
    // destructor.
    auto written = x.onAttReady;
    x.onAttReady = [this, written](TExtractQueue& queue, const std::string& path) {
        if (written) written(queue, path);
        // The window is raised only when it asks for it (auto-open, hidden) and the active window
        // allows a tool window.
        if (formExtracted_->fileWritten(QString::fromStdString(path)) && mayShowToolWindow(formExtracted_))
            showExtractedFiles();
    };
    TJobQueue& q = engine_.jobQueue();
    // The engine keeps its counters through the same events: chain, never replace.
    previous_ = {q.onJobInserted, q.onJobRemoved, q.onJobStatusChanged, q.onJobProgressChanged, q.onAddToFinished,
                 written};
    auto inserted = q.onJobInserted;
    q.onJobInserted = [this, inserted](TSimpleJobQueue& queue, TBaseJob& job, size_t i) {
        if (inserted) inserted(queue, job, i);
        frameJobs_->jobInserted(job, i);
        trackRunning(job);
    };
    auto removed = q.onJobRemoved;
    q.onJobRemoved = [this, removed](TSimpleJobQueue& queue, TBaseJob& job, size_t i) {
        if (removed) removed(queue, job, i);
        frameJobs_->jobRemoved(i);
        running_.erase(&job);
        // A job that leaves for the finished queue is looked at there (below);
        // any other is freed and must never be matched again.
        if (!isEndState(job.state()) || job.isWaiting()) formJob_->forget(job);
        updateCaption();
    };
    auto toFinished = q.onAddToFinished;
    q.onAddToFinished = [this, toFinished](TJobQueue& queue, std::unique_ptr<TBaseJob> job) {
        // Asked before the hand-over: a job the finished queue lets go may be freed at once.
        if (job && engine_.finishedQueue().autoRemoves(*job)) formJob_->forget(*job);
        if (toFinished) toFinished(queue, std::move(job));
    };
    // The move, file count and blink handlers are set outright rather than chained, which is why
    // the destructor clears them to null.
    q.onJobMoved = [this](TSimpleJobQueue&, TBaseJob&, size_t from, size_t to) { frameJobs_->jobMoved(from, to); };
    auto status = q.onJobStatusChanged;
    q.onJobStatusChanged = [this, status](TJobQueue& queue, TBaseJob& job, size_t i) {
        if (status) status(queue, job, i);
        frameJobs_->jobStatusChanged(job, i);
        trackRunning(job);
        repaintArticleLists(job);
        if (job.state() == TJobState::Error) {
            // On an error, the job's details come up when tool windows may appear. Otherwise only
            // a details window already showing this job is refreshed.
            if (mayShowToolWindow(formJob_)) showJobDetails(&job);
            else if (formJob_->job() == &job) formJob_->showJob(job);
        } else if (formJob_->job() == &job) {
            // A job that ends is shown in full. Any other change only updates the state shown for
            // it.
            if (job.state() == TJobState::Canceled || job.state() == TJobState::Finished)
                formJob_->showJob(job);
            else
                formJob_->showStatus(static_cast<int>(job.state()));
        }
    };
    auto progress = q.onJobProgressChanged;
    q.onJobProgressChanged = [this, progress](TJobQueue& queue, TBaseJob& job, size_t i) {
        if (progress) progress(queue, job, i);
        frameJobs_->jobProgressChanged(job, i);
        auto it = running_.find(&job);
        // The caption is rebuilt only when the job's clamped progress differs from the value
        // stored for it, not on every progress event.
        if (it != running_.end() && it->second != TLVJobs::clampProgress(job.progressValue())) {
            it->second = TLVJobs::clampProgress(job.progressValue());
            updateCaption();
        }
    };
    q.onJobFileCountChanged = [this](TJobQueue&, TBaseJob& job, size_t i) {
        frameJobs_->jobFileCountChanged(job, i);
        repaintArticleLists(job);
    };
    q.onBlinkInactive = [this](TJobQueue&) {
        // Turns the suspend button red; the single-shot blink timer clears it after 2 seconds.
        blink_ = true;
        updateSuspendUi();
        blinkTimer_.start();
    };
    TFinishedJobQueue& f = engine_.finishedQueue();
    f.onJobInserted = [this](TSimpleJobQueue&, TBaseJob& job, size_t i) { frameFinished_->jobInserted(job, i); };
    f.onJobMoved = [this](TSimpleJobQueue&, TBaseJob&, size_t from, size_t to) { frameFinished_->jobMoved(from, to); };
    f.onJobRemoved = [this](TSimpleJobQueue&, TBaseJob& job, size_t i) {
        frameFinished_->jobRemoved(i);
        // The details window stops referring to a job the finished queue has let go.
        formJob_->forget(job);
    };
    engine_.onStatusChanged = [this](const TEngineStatus&) { refreshStatusPanels(); };
    engine_.onExtractError = [this](const std::string& message) {
        showMessage("Error in Extract-Queue:\r\n\r\n" + screenText(message), false);
    };
    engine_.onQueueFailure = [this](const std::string& file, const std::string& message) {
        showMessage(screenText("Cannot save " + file + ": " + message), true);
    };
    // Header jobs learn counts on their own threads.
    engine_.onGroupCountChanged = [this](const std::string& server, const std::string& group, int64_t count) {
        // The callback runs on the header job's thread. Handing it to this window's thread keeps
        // the category trees changed only there.
        QMetaObject::invokeMethod(this, [this, server, group, count] {
            frameCategories_->updateCount(server, group, count);
            frameXPATCategories_->updateCount(server, group, count);
        });
    };
}

void TFormMainQor46::trackRunning(const TBaseJob& job) {
    // running_ maps each running job to its clamped progress. A job that stops running is erased,
    // and the caption changes whenever a job enters, leaves, or keeps running.
    const bool was = running_.count(&job) > 0;
    if (job.isRunning())
        running_[&job] = TLVJobs::clampProgress(job.progressValue());
    else
        running_.erase(&job);
    if (was != job.isRunning() || job.isRunning()) updateCaption();
}

// --- caption, panels, suspend ---

QString TFormMainQor46::captionText() const {
    QString caption = currentServer_.empty() ? QString(kTitle) : screenText(currentServer_) + " - " + kTitle;
    if (!running_.empty()) {
        int64_t sum = 0;
        for (const auto& [job, percent] : running_) sum += percent;
        // The caption shows the integer average of the running jobs' percentages. For jobs at 30
        // and 55, 85 / 2 gives "42% - " in front of the server and title.
        caption = QString::number(sum / static_cast<int64_t>(running_.size())) + "% - " + caption;
    }
    return caption;
}

void TFormMainQor46::updateCaption() {
    const QString c = captionText();
    // The title is set only when the text changes, since progress events arrive often.
    if (windowTitle() != c) setWindowTitle(c);
}

QString TFormMainQor46::speedText(double bytesPerSecond, int speedView) {
    return QString::fromStdString(qor::speedText(bytesPerSecond, speedView == 1));
}

void TFormMainQor46::refreshStatusPanels() {
    const TEngineStatus s = engine_.status();
    status_->setPanel(0, "Running jobs: " + QString::fromStdString(formatCount(s.runningJobs)), s.runningJobs > 0);
    status_->setPanel(1, "Pending jobs: " + QString::fromStdString(formatCount(s.pendingJobs)), s.pendingJobs > 0);
    status_->setPanel(2, QString("Requests: %1 (pending: %2)").arg(s.activeRequests).arg(s.pendingRequests),
                      s.activeRequests + s.pendingRequests > 0);
    status_->setPanel(4, "Extract-Queue: " + QString::fromStdString(formatCount(s.extractRequests)), false);
    // The speed panel is filled here only once, at 0. After that bandwidthTick owns it.
    if (status_->panelText(3).isEmpty()) status_->setPanel(3, "Speed: " + speedText(0, engine_.settings().speedView), false);
    // Brings the suspend controls into line when the engine changed its state on its own.
    if (engine_.suspended() != actSuspend_->isChecked()) updateSuspendUi();
}

void TFormMainQor46::bandwidthTick() {
    // Stopping and then restarting puts the next tick a full second after this one ends, however
    // long the saves take. While closing, the timer is not restarted.
    bandwidthTimer_.stop();
    guarded([this] {
        if (onBandwidthTick) onBandwidthTick();
        // The queues are written here only once their write-behind delay has come due.
        engine_.jobQueue().saveIfDue();
        engine_.finishedQueue().saveIfDue();
        const TEngineStatus s = engine_.pollStatus();
        status_->setPanel(3, "Speed: " + speedText(s.speed, engine_.settings().speedView), s.speed > 0);
    });
    if (!closing_) bandwidthTimer_.start();
}

void TFormMainQor46::toggleSuspend() {
    guarded([this] {
        // Resuming ends any blink still showing.
        if (engine_.suspended()) {
            blinkTimer_.stop();
            blink_ = false;
        }
        engine_.toggleSuspend();
    });
    // Runs outside the guard, so the controls show the engine's real state even when toggling
    // failed.
    updateSuspendUi();
}

void TFormMainQor46::cancelAllRunningJobs() {
    guarded([this] { engine_.cancelAllRunningJobs(); });
    updateSuspendUi();
}

void TFormMainQor46::updateSuspendUi() {
    const bool on = engine_.suspended();
    // setChecked also updates the toolbar button through its toggled connection.
    actSuspend_->setChecked(on);
    if (actTraySuspend_) actTraySuspend_->setChecked(on);
    if (suspendButton_)
        suspendButton_->setStyleSheet(blink_ ? "QToolButton { background-color: red; color: white; }" : QString());
}

// --- servers ---

void TFormMainQor46::rebuildServerMenu() {
    // Old entries are deleted later, since one of them may be the action whose trigger is running
    // now.
    for (QAction* a : serverGroup_->actions()) {
        serverGroup_->removeAction(a);
        serverMenu_->removeAction(a);
        a->deleteLater();
    }
    const TServerDefs& defs = engine_.serverDefs();
    for (size_t i = 0; i < defs.count(); ++i) {
        const std::string name = defs.item(i).name;
        QAction* a = serverMenu_->addAction(screenText(name));
        a->setCheckable(true);
        a->setData(QString::fromStdString(name));
        // Names are compared without regard to case, so the check mark follows the current server
        // however it is written.
        a->setChecked(iequals(name, currentServer_));
        serverGroup_->addAction(a);
        // The name is captured by value, so the entry stays valid after the loop. Choosing a
        // server also offers the newsgroup manager when its files are missing.
        connect(a, &QAction::triggered, this, [this, name] {
            selectServer(name, true);
            offerNewsgroupManager(name);
        });
    }
}

void TFormMainQor46::selectServer(const std::string& name, bool) {
    currentServer_ = name;
    updateCaption();
    engine_.settings().lastServerName = name;
    // A failed save of the settings is shown, but the server change goes on.
    try {
        engine_.settings().saveToFile(engine_.home().optionsFile());
    } catch (const std::exception& e) {
        showMessage(screenText(e.what()), true);
    }
    for (QAction* a : serverGroup_->actions())
        a->setChecked(iequals(a->data().toString().toStdString(), name));
    bool xpat = false;
    if (!name.empty()) {
        if (const TServerDef* d = engine_.serverDefs().find(name)) xpat = d->xpatSupported;
    }
    // Leaves the XPAT tab before hiding it, for a server that does not support XPAT.
    if (!xpat && tabs_->currentIndex() == TabXPAT) tabs_->setCurrentIndex(TabNewsgroups);
    tabs_->setTabVisible(TabXPAT, xpat);
    guarded([this] {
        // Both article frames are emptied; the categories reloaded below drive the next selection.
        frameNGArticles_->selectGroup({}, {});
        frameXPATArticles_->selectSearch({}, {}, {}, {});
    });
    frameNzb_->setServer(name);
    loadCategories();
    updateToolBars();
    if (onServerSelected) onServerSelected(name);
}

void TFormMainQor46::openServerManager() {
    emit serverManagerRequested();
    // Without a serverManager callback, only the signal goes out.
    if (!serverManager) return;
    guarded([&] {
        const TServerManagerOutcome o = serverManager(this, engine_, currentServer_);
        // When the manager was not shown, the menu and the selection stay as they are.
        if (!o.shown) return;
        rebuildServerMenu();
        if (o.useChosen || o.currentServerChanged) selectServer(o.currentServer, o.useChosen);
    });
    updateSuspendUi();
}

void TFormMainQor46::openNewsgroupManager(const std::string& server) {
    if (server.empty()) return;
    emit newsgroupManagerRequested(server);
    if (!newsgroupManager) return;
    guarded([&] {
        // The manager saves the categories and may have fetched the list.
        if (newsgroupManager(this, engine_, server)) selectServer(currentServer_);
        else loadCategories();
    });
    updateSuspendUi();
}

void TFormMainQor46::offerNewsgroupManager(const std::string& server) {
    if (server.empty() || !newsgroupManager || closing_) return;
    const THomePath& home = engine_.home();
    // The manager is offered only while the server's newsgroup list file or favourites file is
    // still missing.
    if (fileExists(home.newsgroupListFile(server)) && fileExists(home.favouritesFile(server))) return;
    openNewsgroupManager(server);
}

// --- tabs and tool bars ---

void TFormMainQor46::updateToolBars() {
    const int tab = tabs_->currentIndex();
    // The Jobs menu exists only on the two job tabs.
    QMenu* jobs = tab == TabCurrentJobs ? frameJobs_->menu() : tab == TabFinishedJobs ? frameFinished_->menu() : nullptr;
    menuButtons_[MenuJobs]->setMenu(jobs);
    for (int i : {MenuNewsgroups, MenuHeaders, MenuArticles, MenuViewOptions})
        menuButtons_[static_cast<size_t>(i)]->setMenu(nullptr);  // their frames bring them
    // Also the way back to a hidden panel.
    if (tab == TabNewsgroups) menuButtons_[MenuNewsgroups]->setMenu(frameCategories_->menu());
    if (tab == TabXPAT) menuButtons_[MenuNewsgroups]->setMenu(frameXPATCategories_->menu());
    TFrame_Articles* frame = articleFrame(tab);
    if (frame) {
        menuButtons_[MenuArticles]->setMenu(frame->menu());
        menuButtons_[MenuViewOptions]->setMenu(frame->viewOptionsMenu());
    }
    if (tab == TabNewsgroups) menuButtons_[MenuHeaders]->setMenu(frameNGArticles_->headersMenu());
    // Any menu button without a menu for this tab is disabled.
    for (QToolButton* b : menuButtons_) b->setEnabled(b->menu() != nullptr);
    // Download, View and Headers act on article frames.
    for (QAction* a : {actHeaders_, actDownload_, actView_}) a->setEnabled(false);
    if (frame) {
        const int64_t selected = frame->list().selectedCount();
        actDownload_->setEnabled(selected > 0);
        // Download needs at least one selected row; View needs exactly one.
        actView_->setEnabled(selected == 1);
    }
    if (tab == TabNewsgroups) actHeaders_->setEnabled(frameNGArticles_->database() != nullptr);
    // Even on the XPAT tab, the Newsgroup-Manager button follows the Newsgroups tree's action, the
    // only one made available.
    actNGManager_->setEnabled((tab == TabNewsgroups || tab == TabXPAT) &&
                              frameCategories_->newsgroupManagerAction()->isEnabled());
    actFolder_->setEnabled(true);
}

// --- NZB files ---

void TFormMainQor46::openNzbFile(const QString& path) {
    // Imported now it would land in the folder being copied, after its copy.
    if (engine_.movingDataFolder()) {
        // Files queued here are opened by the options dialog's afterMove step once the move is
        // done.
        nzbsDuringMove_ << path;
        return;
    }
    const int previous = tabs_->currentIndex();
    // The NZB tab is shown while the file is read; the tab that was current before is restored
    // afterwards.
    tabs_->setCurrentIndex(TabNZB);
    guarded([&] {
        if (currentServer_.empty()) throw EQorError("Choose a server before opening an NZB-file");
        // The opener receives an absolute path, so a relative command-line argument still
        // resolves.
        opener_->open(QFileInfo(path).absoluteFilePath().toStdString(), currentServer_);
    });
    tabs_->setCurrentIndex(previous);
}

void TFormMainQor46::handOver(const QString& argument) {
    // Brings the window back from minimized and from hidden, which the tray's minimize handling
    // uses.
    if (isMinimized() || !isVisible()) showNormal();
    show();
    if (!argument.isEmpty()) {
        openNzbFile(argument);
        raise();
        activateWindow();
    }
}

void TFormMainQor46::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // A drag is accepted when at least one of its URLs is a local .nzb file.
    if (std::any_of(urls.begin(), urls.end(), isNzbUrl)) event->acceptProposedAction();
}

void TFormMainQor46::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls())
        if (isNzbUrl(url)) openNzbFile(url.toLocalFile());
    event->acceptProposedAction();
}

// --- tool windows and helpers ---

bool TFormMainQor46::mayShowToolWindow(QWidget* tool) const {
    // With the check off, tool windows may always come up.
    if (!requireActiveForToolWindows) return true;
    const QWidget* active = QApplication::activeWindow();
    // A tool window may appear only while this window, the job window, the message window or the
    // extracted files window is active, and never over itself. When another application is active,
    // the answer is false.
    return active && active != tool &&
           (active == this || active == formJob_ || active == formMessage_ || active == formExtracted_);
}

void TFormMainQor46::showJobDetails(const TBaseJob* job) {
    if (!job) return;
    formJob_->showJob(*job);
    formJob_->show();
    formJob_->raise();
}

void TFormMainQor46::showPartList(const std::string& server, int frameType, const std::vector<std::string>& newsgroups,
                                  const TDLFileInfo& file, const std::string& sourceName) {
    // The part list is always filled; the check below only decides whether it also comes up.
    formPartList_->showFile(server, frameType, newsgroups, file, sourceName);
    if (!mayShowToolWindow(formPartList_)) return;
    formPartList_->show();
    formPartList_->raise();
}

void TFormMainQor46::showFetchedArticle(const TJob_GetMsg& job) {
    // Jobs that did not finish, or that left no article file, show nothing.
    if (job.state() != TJobState::Finished || job.articleFile.empty()) return;
    // Filled in any case; it comes up only while the user works in the program.
    formMessage_->showArticle(job.serverName(), job.articleFile, job.extractedFiles, job.extractResult2,
                              job.extractResult1);
    if (!mayShowToolWindow(formMessage_)) return;
    formMessage_->show();
    formMessage_->raise();
}

void TFormMainQor46::showFetchedHeaders(const TJob_GetMsgHeaders& job) {
    // A header fetch that did not finish, or that returned no lines, shows nothing.
    if (job.state() != TJobState::Finished || job.headerLines.empty()) return;
    formMessage_->showHeaders(job.serverName(), job.headerLines);
    if (!mayShowToolWindow(formMessage_)) return;
    formMessage_->show();
    formMessage_->raise();
}

TFormCreateMessage* TFormMainQor46::openComposeWindow(const std::string& server, const std::vector<std::string>& groups,
                                                      const TReplyRequest* reply) {
    // Each call makes a new window owned by this one, so several articles can be composed at once.
    auto* form = new TFormCreateMessage(this);
    form->serverNames = engine_.serverDefs().getNames();
    form->server = server;
    form->senderName = engine_.settings().lastFromName;
    form->senderAddress = engine_.settings().lastFromEmail;
    form->newsgroups = groups;
    // A reply carries over its subject, references and body; a new article starts with these
    // empty.
    if (reply) {
        form->subject = reply->draft.subject;
        form->references = reply->draft.references;
        form->body = reply->draft.body;
    }
    form->chooseNewsgroups = [this](QWidget* parent, const std::string& server, std::vector<std::string>& chosen) {
        return ui::chooseNewsgroups(parent, engine_.home(), server, chosen);
    };
    form->onPost = [this](TFormCreateMessage& f) { postComposed(f); };
    form->onHelp = [this] { openHelp(20); };
    form->showFor(reply != nullptr);
    if (onComposeOpened) onComposeOpened(*form);
    return form;
}

void TFormMainQor46::postComposed(TFormCreateMessage& form) {
    TSettings& settings = engine_.settings();
    // The sender is remembered for the next compose window, even when posting fails later.
    settings.lastFromName = form.senderName;
    settings.lastFromEmail = form.senderAddress;
    guarded([&] { settings.saveToFile(engine_.home().optionsFile()); });
    auto job = std::make_unique<TJob_PostMessage>(&engine_.pool(), form.server, joinQuoted(form.newsgroups),
                                                  form.subject,
                                                  TJob_PostMessage::attachmentsInfo(form.attachments.size()));
    job->setServerName(form.server);
    job->setMessage({.senderName = form.senderName,
                     .senderAddress = form.senderAddress,
                     .newsgroups = form.newsgroups,
                     .references = form.references,
                     .subject = form.subject,
                     .body = form.body,
                     .attachments = form.attachments,
                     .newsreader = kTitle});
    std::unique_ptr<TBaseJob> base = std::move(job);
    const int mode = form.sendMode;
    // A refused job is dropped with the unique_ptr.
    engine_.jobQueue().addJob(base, mode != TFormCreateMessage::Spaeter, mode == TFormCreateMessage::Sofort);
}

void TFormMainQor46::extractFromFiles(const QStringList& files, const QString& folder) {
    // An empty selection creates no job.
    if (files.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(engineText(f));
    auto job = std::make_unique<TJob_ExtractManual>(engine_.extractQueue(), std::move(paths), engineText(folder));
    job->extraction.includeMasks = engine_.includeList().items();
    job->extraction.excludeMasks = engine_.excludeList().items();
    // The details window comes up when the extraction ends, so the user sees the result.
    job->onFinished = [this](TJob_ExtractManual& j) { showJobDetails(&j); };
    std::unique_ptr<TBaseJob> base = std::move(job);
    // The job is activated and started at once.
    engine_.jobQueue().addJob(base, true, true);
}

void TFormMainQor46::openDownloadFolder() {
    const std::string folder = engine_.settings().attDestPath;
    // With no download folder set, nothing happens and no message is shown.
    if (folder.empty()) return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
        showMessage("Cannot open the download folder " + screenText(folder), true);
}

void TFormMainQor46::showExtractedFiles() {
    formExtracted_->show();
    formExtracted_->raise();
}

// --- settings ---

void TFormMainQor46::openOptions() {
    TFormOptions dialog(engine_, this);
    dialog.onHelp = [this] { openHelp(3); };
    std::string server, nzb;
    // Before the data folder moves, the current server and NZB are remembered. All servers are
    // deselected, jobs are cancelled, and every list releases its database, so nothing holds files
    // inside the folder.
    dialog.beforeMove = [this, &server, &nzb] {
        server = currentServer_;
        nzb = frameNzb_->current();
        selectServer({});
        cancelAllRunningJobs();
        engine_.cancelGroupListJobs();
        // The lists give their databases back: a database moves closed.
        frameNzb_->deselect();
        for (TFrame_Articles* f : articleFrames_)
            if (f) guarded([f] { f->releaseDatabase(); });
    };
    dialog.moveRefusal = [this]() -> QString {
        // An empty string allows the move; any text refuses it and explains why.
        if (opener_->busy()) return "An NZB-file is being read; the Qor folder can be moved when it is done.";
        return {};
    };
    dialog.afterMove = [this, &server, &nzb] {
        // The new folder's location is written to the locator file when one is known, so the next
        // start finds it.
        if (!locatorFile.empty()) guarded([this] { engine_.home().saveLocation(locatorFile); });
        if (onDataFolderMoved) onDataFolderMoved(QString::fromStdString(engine_.home().path()));
        selectServer(server);
        if (!nzb.empty()) frameNzb_->selectNzb(nzb);
        // std::exchange empties the waiting list before replaying it. A file queued again during
        // the replay is therefore kept for the next move and not replayed in this loop.
        const QStringList waiting = std::exchange(nzbsDuringMove_, {});
        for (const QString& path : waiting) openNzbFile(path);
    };
    if (prepareOptions) prepareOptions(dialog);
    // execOptions, when set, runs the dialog in place of its own execute. The settings are applied
    // only when the dialog was accepted.
    if (!(execOptions ? execOptions(dialog) : dialog.execute())) return;
    applyOptions(dialog);
}

void TFormMainQor46::applyOptions(const TFormOptions& dialog) {
    TSettings& s = engine_.settings();
    // The server may have changed meanwhile (a move selects it again).
    const std::string server = s.lastServerName;
    s.assign(dialog.settings);
    // The dialog's copy carries the server from when it opened. The value kept here is the one the
    // move may have selected since.
    s.lastServerName = server;
    engine_.blacklist().assign(dialog.blacklist);
    engine_.includeList().assign(dialog.includeList);
    engine_.excludeList().assign(dialog.excludeList);
    const THomePath& home = engine_.home();
    // All four files are written in one guard, so the first failure skips the rest.
    guarded([&] {
        s.saveToFile(home.optionsFile());
        engine_.blacklist().saveToFile(home.blacklistFile());
        engine_.includeList().saveToFile(home.attInclFile());
        engine_.excludeList().saveToFile(home.attExclFile());
    });
    // Runs even when saving failed, so the new settings take effect for this run.
    guarded([this] { engine_.applySettings(); });
    refreshStatusPanels();
}

void TFormMainQor46::openHelp(int topic) {
    const QString file = QString::fromStdString(joinPath(THomePath::helpFolder(), kHelpFiles[topic]));
    // A missing help file and a failed open give the same message.
    if (!QFileInfo::exists(file) || !QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        showMessage("Cannot open the help file " + file, true);
}

void TFormMainQor46::showInfo() {
    QDialog box(this);
    box.setWindowTitle("Info");
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(makeTitleBand("Info", &box));
    auto* icon = new QLabel(&box);
    icon->setPixmap(windowIcon().pixmap(48, 48));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel("Version: 4.6.0.4", &box), 0, Qt::AlignHCenter);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &box);
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    box.exec();
}

void TFormMainQor46::showMessage(const QString& text, bool error) {
    // When an onMessage hook is set, it takes every message and no box opens.
    if (onMessage) {
        onMessage(text, error);
        return;
    }
    // Never a nested loop inside an engine event: the box opens on its own.
    auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Warning, kTitle, text, QMessageBox::Ok, this);
    // The box deletes itself on close; open returns at once rather than running a nested event
    // loop.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TFormMainQor46::guarded(const std::function<void()>& command) {
    try {
        // Only std::exception and its subclasses are caught and shown. Any other exception passes
        // on to the caller.
        command();
    } catch (const std::exception& e) {
        showMessage(screenText(e.what()), true);
    }
}

// --- layout ---

void TFormMainQor46::loadLayout() {
    TLayout layout(engine_.home().layoutFile());
    // Each window reads its own section; the section is set before each call.
    layout.setSection("Frame_JobQueue");
    frameJobs_->loadLayout(layout);
    layout.setSection("Frame_FinishedJobs");
    frameFinished_->loadLayout(layout);
    layout.setSection("FormJob");
    formJob_->loadLayout(layout);
    layout.setSection("FormPartList");
    formPartList_->loadLayout(layout);
    layout.setSection("Frame_Browser");
    frameBrowser_->setAllowNewWindow(layout.readBool("AllowNewWindow", false));
    layout.setSection("FormMessage");
    formMessage_->loadLayout(layout);
    layout.setSection("FormJustExtractedFiles");
    formExtracted_->loadLayout(layout);
    layout.setSection("Main");
    // The normal state is set first, so the saved rectangle applies to the unmaximized window.
    setWindowState(Qt::WindowNoState);
    QRect r;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && layout.loadWindowRect(r, screen->size())) {
        move(r.topLeft());
        resize(r.size());
    }
    // Windows open maximized unless the layout says otherwise.
    if (layout.readBool("Maximized", true)) setWindowState(Qt::WindowMaximized);
    // The splitter has no sizes of its own before the window is first shown.
    const int traffic = layout.readInteger("Traffic", 150, 0, 5000);
    const int total = std::max(splitter_->height(), 600);
    // With no stored value the window is treated as 600 tall and traffic as 150, giving sizes
    // {450, 150}. A stored 5000 gives {100, 5000}, because the tabs keep at least 100.
    splitter_->setSizes({std::max(total - traffic, 100), traffic});
}

void TFormMainQor46::saveLayout() {
    TLayout layout(engine_.home().layoutFile(), false);
    layout.setSection("Frame_JobQueue");
    frameJobs_->saveLayout(layout);
    layout.setSection("Frame_FinishedJobs");
    frameFinished_->saveLayout(layout);
    layout.setSection("FormJob");
    formJob_->saveLayout(layout);
    layout.setSection("FormPartList");
    formPartList_->saveLayout(layout);
    layout.setSection("Frame_Browser");
    layout.writeBool("AllowNewWindow", frameBrowser_->allowNewWindow());
    layout.setSection("FormMessage");
    formMessage_->saveLayout(layout);
    layout.setSection("FormJustExtractedFiles");
    formExtracted_->saveLayout(layout);
    layout.setSection("Main");
    layout.writeBool("Maximized", isMaximized());
    layout.writeInteger("Traffic", splitter_->sizes().value(1));
    // When the window is maximized or minimized, the normal geometry is saved, so the next start
    // restores the unmaximized size.
    const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : frameGeometry();
    layout.saveWindowRect(normal);
    layout.save();
}

// --- closing ---

void TFormMainQor46::closeEvent(QCloseEvent* event) {
    // A second close, after shutdown has begun, is accepted at once without asking again.
    if (closing_) {
        event->accept();
        return;
    }
    if (confirmExit &&
        QMessageBox::question(this, kTitle, "Exit Trevasso?", QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    closing_ = true;
    // Timers stop first, so no tick saves queues or polls the engine while it shuts down.
    bandwidthTimer_.stop();
    blinkTimer_.stop();
    // The lists stop their threads and give their databases back before the engine closes them.
    for (TFrame_Articles* f : articleFrames_)
        if (f) guarded([f] { f->releaseDatabase(); });
    formJob_->close();
    formPartList_->close();
    formMessage_->close();
    formExtracted_->close();
    // The opener stops and the NZB frame shuts down before the engine does.
    opener_->stop();
    frameNzb_->shutDown();
    // The layout is saved while the windows and splitter still hold their sizes.
    saveLayout();
    guarded([this] { engine_.shutdown(true); });
    if (tray_) tray_->hide();
    event->accept();
}

void TFormMainQor46::changeEvent(QEvent* event) {
    // Minimised with a tray icon, the window leaves the task bar.
    if (event->type() == QEvent::WindowStateChange && tray_ && isMinimized())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
    QMainWindow::changeEvent(event);
}

}  // namespace qor::ui
