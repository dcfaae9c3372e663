#pragma once
// The main window of qor: tabs, menus, tool bars, the status bar, the
// server selection and the commands, on top of the engine owner. It holds
// no engine state of its own: rows and panels are copies that follow the
// engine's events.

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include "ui/FrmServerManager.h"

class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QToolBar;
class QToolButton;

namespace qor {
class TBaseJob;
class TDownloadList;
struct TDLFileInfo;
class TEngine;
class TExtractQueue;
class TJob_GetMsg;
class TJob_GetMsgHeaders;
class TJobQueue;
class TSimpleJobQueue;
struct TEngineStatus;
}  // namespace qor

namespace qor::ui {

class TFormCreateMessage;
class TFormJob;
class TFrame_Articles;
class TFormPartList;
class TFrame_Browser;
class TFormJustExtractedFiles;
class TFormMessage;
struct TReplyRequest;
class TFrame_Categories;
class TFrame_NGArticles;
class TFrame_XPATArticles;
class TFrame_FinishedJobs;
class TFrame_JobQueue;
class TFrame_NZBArticles;
class TFormOptions;
class TNzbOpener;
class TSBHighlight;

class TFormMainQor46 : public QMainWindow {
    Q_OBJECT
public:
    enum Tab { TabNZB, TabNewsgroups, TabXPAT, TabCurrentJobs, TabFinishedJobs, TabBrowser, TabCount };
    static constexpr const char* kTitle = "Trevasso";

    // The engine has loaded its files (loadFiles) but is not started.
    explicit TFormMainQor46(TEngine& engine, QWidget* parent = nullptr);
    ~TFormMainQor46() override;

    // The steps of the first show: layout, engine start, server selection,
    // the command line's NZB file. Called once, before show().
    void startUp(const QString& nzbArgument = {});
    // A second start's argument (empty: only show the window).
    void handOver(const QString& argument);
    // The open-file command: the file is imported into the NZB tab and, as
    // the user decides, goes to a download job of the current server.
    void openNzbFile(const QString& path);

    // --- seams the server manager and traffic pages plug into ---
    // The whole server-manager command (ask, cancel, show, apply, resume);
    // unset in tests, where a modal dialog would block.
    std::function<TServerManagerOutcome(QWidget* parent, TEngine& engine, const std::string& current)> serverManager;
    // The "Newsgroup-Manager" for a server (true: closed with "OK"); unset in tests.
    std::function<bool(QWidget* parent, TEngine& engine, const std::string& server)> newsgroupManager;
    // Runs in the bandwidth tick before the status is polled (traffic pages).
    std::function<void()> onBandwidthTick;
    // A server became the current one (the traffic page follows it).
    std::function<void(const std::string& server)> onServerSelected;
    // Puts the traffic pages below the tabs in place of the empty page.
    void setTrafficWidget(QWidget* widget);

    // --- what tests look at ---
    TEngine& engine() { return engine_; }
    TFrame_JobQueue& jobsFrame() { return *frameJobs_; }
    TFrame_FinishedJobs& finishedFrame() { return *frameFinished_; }
    TFrame_Categories& categoriesFrame() { return *frameCategories_; }
    TFrame_NZBArticles& nzbFrame() { return *frameNzb_; }
    TNzbOpener& nzbOpener() { return *opener_; }
    TFrame_NGArticles& ngArticlesFrame() { return *frameNGArticles_; }
    TFrame_Categories& xpatCategoriesFrame() { return *frameXPATCategories_; }
    TFrame_XPATArticles& xpatArticlesFrame() { return *frameXPATArticles_; }
    TFrame_Browser& browserFrame() { return *frameBrowser_; }
    QMenu* linksMenu() const { return linksMenu_; }
    TFormJob& jobWindow() { return *formJob_; }
    TFormPartList& partListWindow() { return *formPartList_; }
    TFormMessage& messageWindow() { return *formMessage_; }
    TFormJustExtractedFiles& extractedFilesWindow() { return *formExtracted_; }
    TSBHighlight& statusPanels() { return *status_; }
    QTabWidget& tabs() { return *tabs_; }
    QToolButton* menuButton(int i) const { return menuButtons_.at(static_cast<size_t>(i)); }
    QAction* suspendAction() const { return actSuspend_; }
    QMenu* serverMenu() const { return serverMenu_; }
    const std::string& currentServer() const { return currentServer_; }
    bool blinking() const { return blink_; }
    // Asks "Exit Trevasso?" before closing (off in tests).
    bool confirmExit = true;
    // Tool windows open on events only while the user works in the program;
    // tests that have no window manager to activate windows switch this off.
    bool requireActiveForToolWindows = true;
    // A message for the user (error or warning); tests catch them here.
    std::function<void(const QString& text, bool error)> onMessage;

    // An article frame's requests answered by the window: downloads, views,
    // the commands it shares, and which of its files a download job holds.
    void wireArticleFrame(TFrame_Articles* frame, int tab);
    void downloadFromFrame(TFrame_Articles* frame, const std::string& server, bool now, bool start,
                           const TDownloadList& list, const std::string& source, int frameType);
    void viewFromFrame(TFrame_Articles* frame, const std::string& server, const std::vector<std::string>& newsgroups,
                       const TDLFileInfo& file, const std::string& source, int frameType, bool headersOnly);
    // A single-article (or headers) job for source `alternative` (0-based) of part `part` (1-based).
    void viewPart(TFrame_Articles* frame, const std::string& server, const std::vector<std::string>& newsgroups,
                  const TDLFileInfo& file, const std::string& source, int frameType, bool headersOnly, int part,
                  int alternative);
    bool isDownloading(const TFrame_Articles& frame, int32_t fid) const;

    // "Settings": the dialog, then its copies into the engine and their files.
    void openOptions();
    void applyOptions(const TFormOptions& dialog);
    // Where a moved data folder is recorded; empty: nowhere (a folder named
    // for this run, tests).
    std::string locatorFile;
    // The data folder moved (the single-instance socket follows it).
    std::function<void(const QString& folder)> onDataFolderMoved;
    // Seams for tests: set up the dialog, and run it instead of the modal loop.
    std::function<void(TFormOptions&)> prepareOptions;
    std::function<bool(TFormOptions&)> execOptions;

    void selectServer(const std::string& name, bool fromUser = false);
    void openServerManager();
    void openNewsgroupManager(const std::string& server);
    // A server chosen from the drop-down or at start-up that has no group
    // list or no categories yet gets the newsgroup manager.
    void offerNewsgroupManager(const std::string& server);
    void toggleSuspend();
    void cancelAllRunningJobs();
    void showJobDetails(const TBaseJob* job);
    // The part list window on one file of an article list (frame type: 0
    // newsgroup, 1 XPAT search, 2 NZB file).
    void showPartList(const std::string& server, int frameType, const std::vector<std::string>& newsgroups,
                      const TDLFileInfo& file, const std::string& sourceName);
    // A download job for the list: activated (start), started at once too
    // (now), or else added inactive; false when there is nothing to download,
    // an error when the queue holds these articles already.
    bool downloadArticles(const std::string& server, const TDownloadList& list, const std::string& sourceName,
                          int frameType, bool now = false, bool start = true);
    // A fetch job's end: the article (text, files) or its header lines in
    // the message window, when the job finished with them.
    void showFetchedArticle(const TJob_GetMsg& job);
    void showFetchedHeaders(const TJob_GetMsgHeaders& job);
    // A compose window for a new article to the groups, or for a reply; it
    // frees itself when closed.
    TFormCreateMessage* openComposeWindow(const std::string& server, const std::vector<std::string>& groups,
                                          const TReplyRequest* reply = nullptr);
    // The compose window's "Post": its sender becomes the default, then the post job.
    void postComposed(TFormCreateMessage& form);
    // A manual extraction job for the article files, into the folder.
    void extractFromFiles(const QStringList& files, const QString& folder);
    // Every compose window right after it is filled (tests answer its dialogs here).
    std::function<void(TFormCreateMessage&)> onComposeOpened;
    void refreshStatusPanels();
    void bandwidthTick();
    // The caption: overall progress, server, program.
    QString captionText() const;
    static QString speedText(double bytesPerSecond, int speedView);

signals:
    void serverManagerRequested();
    void newsgroupManagerRequested(const std::string& server);
    void nzbOpened(const QString& path, bool ok, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void buildToolBars();
    void buildTabs();
    void buildTray();
    QWidget* buildNewsgroupsPage();
    QWidget* buildXPATPage();
    // The article frame of a tab, or none.
    TFrame_Articles* articleFrame(int tab) const;
    // The article frame of a list kind (0 newsgroup, 1 XPAT search, 2 NZB file).
    TFrame_Articles* articleFrameOf(int frameType) const;
    // Download jobs mark their files in the list of their source's kind.
    void repaintArticleLists(const TBaseJob& job);
    // The current server's categories into the panel.
    void loadCategories();
    // From the server's categories file, then from the panel.
    void removeFavourite(const std::string& server, const std::string& category, const std::string& group);
    void connectEngine();
    void rebuildServerMenu();
    void updateToolBars();
    void updateSuspendUi();
    void updateCaption();
    void showMessage(const QString& text, bool error);
    // Runs a command; an error it raises is shown, never lost.
    void guarded(const std::function<void()>& command);
    bool mayShowToolWindow(QWidget* tool) const;
    void openDownloadFolder();
    void showExtractedFiles();
    void openHelp(int topic);
    void showInfo();
    void saveLayout();
    void loadLayout();
    void trackRunning(const TBaseJob& job);

    TEngine& engine_;
    TNzbOpener* opener_;
    std::string currentServer_;
    bool started_ = false;
    bool closing_ = false;
    bool blink_ = false;

    QTabWidget* tabs_ = nullptr;
    std::array<QWidget*, TabCount> pages_{};
    QSplitter* splitter_ = nullptr;
    QStackedWidget* trafficArea_ = nullptr;
    TFrame_JobQueue* frameJobs_ = nullptr;
    TFrame_FinishedJobs* frameFinished_ = nullptr;
    TFrame_Categories* frameCategories_ = nullptr;
    TFrame_NZBArticles* frameNzb_ = nullptr;
    TFrame_NGArticles* frameNGArticles_ = nullptr;
    TFrame_Categories* frameXPATCategories_ = nullptr;
    TFrame_XPATArticles* frameXPATArticles_ = nullptr;
    std::array<TFrame_Articles*, TabCount> articleFrames_{};
    TFrame_Browser* frameBrowser_ = nullptr;
    TFormJob* formJob_ = nullptr;
    TFormPartList* formPartList_ = nullptr;
    TFormMessage* formMessage_ = nullptr;
    TFormJustExtractedFiles* formExtracted_ = nullptr;
    TSBHighlight* status_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;

    std::array<QToolButton*, 9> menuButtons_{};
    QMenu *fileMenu_ = nullptr, *optionsMenu_ = nullptr, *toolsMenu_ = nullptr, *helpMenu_ = nullptr,
          *howMenu_ = nullptr, *serverMenu_ = nullptr, *linksMenu_ = nullptr, *trayMenu_ = nullptr;
    QActionGroup* serverGroup_ = nullptr;
    QAction *actSuspend_ = nullptr, *actTraySuspend_ = nullptr, *actServerManager_ = nullptr,
            *actNGManager_ = nullptr, *actHeaders_ = nullptr, *actDownload_ = nullptr, *actView_ = nullptr,
            *actFiles_ = nullptr, *actFolder_ = nullptr, *actSettings_ = nullptr;
    QToolButton* suspendButton_ = nullptr;

    QTimer bandwidthTimer_;
    QTimer blinkTimer_;
    // The engine's own handlers of the queue events the window chains onto.
    struct {
        std::function<void(TSimpleJobQueue&, TBaseJob&, size_t)> inserted, removed;
        std::function<void(TJobQueue&, TBaseJob&, size_t)> status, progress;
        std::function<void(TJobQueue&, std::unique_ptr<TBaseJob>)> toFinished;
        std::function<void(TExtractQueue&, const std::string&)> attReady;
    } previous_;
    // Running jobs and their progress, for the caption (never a walk of the queue).
    std::unordered_map<const TBaseJob*, int> running_;
    // NZB files handed over while the data folder moves: opened after it.
    QStringList nzbsDuringMove_;
};

}  // namespace qor::ui
