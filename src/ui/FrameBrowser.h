#pragma once
// The "WEB-Browser" tab: a page of the browser engine (Qt WebEngine, where
// the program was built with it and it can run here) with its tool bar, the
// address history and the web links ("links.dat") that make the main
// window's "WEB-Links" menu. An NZB file a page offers is saved into the
// download folder and handed to the NZB import instead of a plain download;
// any other download asks where to go, starting in the download folder, so
// no page writes a file the user did not place.
// Where the engine cannot run, the tab says why and offers the desktop's
// browser for the address.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "config/HomePath.h"
#include "config/WebLinks.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QUrl;

namespace qor::ui {

class TBrowserView;

// What the tab does with a download a page started.
struct TBrowserDownloadPlan {
    enum Action { ImportNzb, Save, Drop };
    Action action = Drop;
    QString folder;    // where the file is written
    QString fileName;  // its name there
    QString path() const;
};

class TFrame_Browser : public QWidget {
    Q_OBJECT
public:
    TFrame_Browser(const THomePath& home, QWidget* parent = nullptr);
    ~TFrame_Browser() override;

    // Why the browser engine cannot run in this process; empty when it can.
    static QString engineProblem();
    // A download the NZB import takes: the type application/x-nzb or a
    // name ending ".nzb".
    static bool isNzbDownload(const QString& mimeType, const QString& fileName);
    // A name from a page made safe and free in folder: "name (1).ext" and on
    // when taken, "download" when nothing usable is left.
    static QString freeFileName(const QString& folder, const QString& wanted);
    // An NZB file goes under a free name into the download folder; any other
    // file where askSavePath puts it (asked with a free name in the download
    // folder; an empty answer drops the download).
    static TBrowserDownloadPlan planDownload(const QString& mimeType, const QString& suggestedName,
                                             const QString& downloadFolder,
                                             const std::function<QString(const QString& proposed)>& askSavePath);
    // The status line for a download that ended (completed or not, with the
    // engine's reason).
    static QString downloadEndedText(const TBrowserDownloadPlan& plan, bool completed, const QString& reason);

    void navigate(const QString& address);
    void back();
    void forward();
    void stop();
    void refresh();
    // The page's body gets the focus (once a page was shown).
    void focusPage();

    // The links from "links.dat" (missing or unreadable: none) / into it.
    void loadLinks();
    void saveLinks();
    // Every item of the menu but its last two ("-", "Customize...") goes;
    // the usable links come first, in list order.
    void buildLinksMenu(QMenu& menu);
    // The link editor on the links (the address filled in when given),
    // then the file saved and the menu built again (a failing save is
    // shown in the status line).
    void customizeLinks(const QString& address = {});

    std::vector<TWebLink> links;
    const std::vector<std::string>& history() const { return history_; }
    bool pageShown() const { return pageShown_; }
    int navigations() const { return navigations_; }
    bool allowNewWindow() const;
    void setAllowNewWindow(bool on);
    // The browser engine's page, or none (not built, cannot run, not yet needed).
    TBrowserView* view() const { return view_; }
    // The address the fallback page offers.
    QString pendingAddress() const { return pending_; }
    // What stops the engine here (shown on the fallback page); empty when it runs.
    QString problem() const { return problem_; }

    // Where NZB files from pages are saved (the download folder).
    std::function<std::string()> downloadFolder;
    // Seams: the desktop's browser; the link editor's modal run; the save
    // dialog for a download (the chosen path, empty: none).
    std::function<bool(const QUrl&)> openExternally;
    std::function<QString(QWidget* parent, const QString& proposed)> chooseSavePath;
    std::function<bool(class TFormWebLinks&)> execLinkEditor;
    // The menu the links go into (the main window's "WEB-Links").
    QMenu* linksMenu = nullptr;

    QComboBox* addressBox;
    QLabel* statusLine;
    QToolButton* buttonAllowNew;
    QAction *actUrl, *actBack, *actForward, *actStop, *actRefresh, *actAddLink, *actAllowNew;
    QPushButton* buttonOpenExternally;

signals:
    // A page was shown: the main window makes the tab the current one.
    void showRequested();
    // An NZB file from a page lies at path.
    void nzbDownloaded(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The engine's view, made when first needed; false when it cannot be.
    bool ensureView();
    void showFallback(const QString& reason);
    void flashAllowNew();
    void documentCompleted(bool ok);

    const THomePath& home_;  // the engine's: it follows a moved data folder
    std::vector<std::string> history_;
    QStackedWidget* stack_;
    QLabel* reason_;
    TBrowserView* view_ = nullptr;
    QString problem_;
    QString pending_;
    int navigations_ = 0;
    bool pageShown_ = false;
    bool triedView_ = false;
};

}  // namespace qor::ui
