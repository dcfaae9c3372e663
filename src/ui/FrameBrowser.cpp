/*
 * Decides how the browser tab runs and what happens to downloads, then drives the engine view
 * through the address box and tool bar. The view is made lazily by ensureView on the first
 * navigate; if engineProblem finds a reason it cannot run, the stack's page 0 shows that reason
 * and offers the desktop's browser for pending_ instead. navigate, back, forward and refresh reset
 * navigations_, which loadStarted and documentCompleted count to tell when the page the user asked
 * for has finished. Downloads go through planDownload, and NZB files end in nzbDownloaded. The
 * links list feeds the menu that buildLinksMenu rebuilds after customizeLinks saves it.
 */
#include "ui/FrameBrowser.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <unistd.h>

#include "common/FileExtTools.h"
#include "common/FileTools.h"
#include "ui/FrmWebLinks.h"
#include "ui/UiText.h"

#ifdef QOR_HAVE_WEBENGINE
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

namespace qor::ui {

#ifdef QOR_HAVE_WEBENGINE
// The engine's view; a page's request for a new window goes to the frame.
class TBrowserView : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;
    // Supplies the view for a page's new window; unset or returning null means the engine opens
    // none.
    std::function<QWebEngineView*()> onNewWindow;

protected:
    // The window type is ignored: tabs, dialogs and windows are all handled alike.
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType) override {
        return onNewWindow ? onNewWindow() : nullptr;
    }
};
#else
// Without the engine this plain widget only gives TBrowserView* a complete type; view_ stays null
// throughout.
class TBrowserView : public QWidget {};
#endif

// QDir::filePath joins the two parts, so an absolute fileName would be returned unchanged.
QString TBrowserDownloadPlan::path() const { return QDir(folder).filePath(fileName); }

// Only the last path part of wanted is kept, so a name such as "../x" cannot leave folder.
QString TFrame_Browser::freeFileName(const QString& folder, const QString& wanted) {
    const QString safe =
        QString::fromStdString(fileNameFromText(QFileInfo(wanted).fileName().toStdString(), "download"));
    const QFileInfo info(safe);
    // completeBaseName is everything before the last dot, so "a.tar.gz" splits into "a.tar" and
    // ".gz". A name like ".hidden" has an empty base and is kept whole, with no suffix.
    const QString base = info.completeBaseName().isEmpty() ? safe : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty() ? QString() : "." + info.suffix();
    QString name = base + suffix;
    // A dangling symlink fails exists(), so isSymLink also counts it as taken. With "report.pdf"
    // and "report (1).pdf" present, the loop returns "report (2).pdf".
    for (int i = 1; QFileInfo::exists(QDir(folder).filePath(name)) || QFileInfo(QDir(folder).filePath(name)).isSymLink(); ++i)
        name = base + " (" + QString::number(i) + ")" + suffix;
    return name;
}

TBrowserDownloadPlan TFrame_Browser::planDownload(const QString& mimeType, const QString& suggestedName,
                                                  const QString& downloadFolder,
                                                  const std::function<QString(const QString&)>& askSavePath) {
    TBrowserDownloadPlan plan;
    // The free name is worked out first because the NZB case uses it directly and the other case
    // offers it in the dialog.
    const QString proposed = freeFileName(downloadFolder, suggestedName);
    // NZB files never reach the dialog: they are written straight into the download folder under
    // the free name.
    if (isNzbDownload(mimeType, suggestedName)) {
        plan.action = TBrowserDownloadPlan::ImportNzb;
        plan.folder = downloadFolder;
        plan.fileName = proposed;
        return plan;
    }
    const QString chosen = askSavePath ? askSavePath(QDir(downloadFolder).filePath(proposed)) : QString();
    // No askSavePath, or an empty answer, leaves the default action Drop.
    if (chosen.isEmpty()) return plan;
    const QFileInfo info(chosen);
    plan.action = TBrowserDownloadPlan::Save;
    // The chosen path is split as given and is not run through freeFileName.
    plan.folder = info.absolutePath();
    plan.fileName = info.fileName();
    return plan;
}

QString TFrame_Browser::downloadEndedText(const TBrowserDownloadPlan& plan, bool completed, const QString& reason) {
    if (completed) return "Saved " + plan.fileName + " in " + plan.folder;
    // For example, reason "Network error" gives "The download of a.zip failed: Network error"; an
    // empty reason ends the sentence after "failed".
    return "The download of " + plan.fileName + " failed" + (reason.isEmpty() ? QString() : ": " + reason);
}

QString TFrame_Browser::engineProblem() {
#ifndef QOR_HAVE_WEBENGINE
    return "This program was built without a browser engine (Qt WebEngine).";
#else
    // The check only applies to root, and either environment switch counts as turning the sandbox
    // off.
    if (::geteuid() == 0) {
        const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--no-sandbox") && qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "1")
            return "The browser engine does not run for the administrator (root) inside its sandbox. Start the "
                   "program as a normal user, or set QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox to run the engine "
                   "without its sandbox.";
    }
    // The engine draws through OpenGL (a GPU, or a software driver).
    QOffscreenSurface surface;
    // A throwaway offscreen surface and context test whether OpenGL can be made current here; both
    // are destroyed on return.
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return "The browser engine needs OpenGL, which this display does not offer (no GPU or driver, platform \"" +
               QGuiApplication::platformName() + "\").";
    context.doneCurrent();
    return {};
#endif
}

bool TFrame_Browser::isNzbDownload(const QString& mimeType, const QString& fileName) {
    // The MIME type is compared without letter case; the name test is left to isNzbFile.
    return mimeType.compare("application/x-nzb", Qt::CaseInsensitive) == 0 || isNzbFile(fileName.toStdString());
}

TFrame_Browser::TFrame_Browser(const THomePath& home, QWidget* parent) : QWidget(parent), home_(home) {
    setObjectName("Frame_Browser");
    // Default seams open the desktop's handler and a native save dialog; tests replace them.
    openExternally = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    chooseSavePath = [](QWidget* parent, const QString& proposed) {
        return QFileDialog::getSaveFileName(parent, "Save the download as", proposed);
    };

    auto* bar = new QToolBar(this);
    bar->setObjectName("ToolBarBrowser");
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    actUrl = bar->addAction("URL:");
    addressBox = new QComboBox(bar);
    addressBox->setObjectName("AddressBox");
    addressBox->setEditable(true);
    // NoInsert keeps typed text out of the list, because navigate rebuilds the items from history_
    // itself.
    addressBox->setInsertPolicy(QComboBox::NoInsert);
    addressBox->setMaxVisibleItems(20);
    addressBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->addWidget(addressBox);
    actBack = bar->addAction("Back");
    actForward = bar->addAction("Forward");
    actStop = bar->addAction("Stop");
    actRefresh = bar->addAction("Refresh");
    actAddLink = bar->addAction("Add current page to WEB-Links");
    actAllowNew = bar->addAction("Allow new browser window");
    actAllowNew->setCheckable(true);
    // The tool button is kept so flashAllowNew can colour it; it is null if the bar made no
    // button.
    buttonAllowNew = qobject_cast<QToolButton*>(bar->widgetForAction(actAllowNew));

    connect(actUrl, &QAction::triggered, this, [this] { addressBox->setFocus(); });
    connect(addressBox->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        // Typed text is trimmed before navigating; a chosen list item goes through as it is.
        navigate(addressBox->currentText().trimmed());
        focusPage();
    });
    connect(addressBox, &QComboBox::activated, this, [this](int i) {
        navigate(addressBox->itemText(i));
        focusPage();
    });
    connect(actBack, &QAction::triggered, this, &TFrame_Browser::back);
    connect(actForward, &QAction::triggered, this, &TFrame_Browser::forward);
    connect(actStop, &QAction::triggered, this, &TFrame_Browser::stop);
    connect(actRefresh, &QAction::triggered, this, &TFrame_Browser::refresh);
    connect(actAddLink, &QAction::triggered, this, [this] { customizeLinks(addressBox->currentText().trimmed()); });

    stack_ = new QStackedWidget(this);
    // The fallback page is added first and so is stack index 0, which showFallback selects; a view
    // added later sits after it.
    auto* fallback = new QWidget(stack_);
    fallback->setObjectName("BrowserFallback");
    auto* fl = new QVBoxLayout(fallback);
    reason_ = new QLabel(fallback);
    reason_->setObjectName("BrowserProblem");
    reason_->setWordWrap(true);
    reason_->setTextFormat(Qt::PlainText);
    buttonOpenExternally = new QPushButton("Open in the desktop's browser", fallback);
    buttonOpenExternally->setObjectName("ButtonOpenExternally");
    // It stays disabled until showFallback sees a pending address.
    buttonOpenExternally->setEnabled(false);
    connect(buttonOpenExternally, &QPushButton::clicked, this, [this] {
        const QUrl url = QUrl::fromUserInput(pending_);
        // An address fromUserInput cannot turn into a valid URL does nothing; only a failed launch
        // is reported.
        if (url.isValid() && !openExternally(url)) statusLine->setText("The desktop's browser did not start");
    });
    fl->addStretch(1);
    fl->addWidget(reason_);
    fl->addWidget(buttonOpenExternally, 0, Qt::AlignLeft);
    fl->addStretch(2);
    stack_->addWidget(fallback);

    statusLine = new QLabel(this);
    statusLine->setObjectName("BrowserStatus");
    statusLine->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(stack_, 1);
    layout->addWidget(statusLine);
    // Before any navigation, page 0 acts as the start page with this prompt.
    reason_->setText("Choose a web link or type an address.");
}

TFrame_Browser::~TFrame_Browser() = default;

bool TFrame_Browser::allowNewWindow() const { return actAllowNew->isChecked(); }
void TFrame_Browser::setAllowNewWindow(bool on) { actAllowNew->setChecked(on); }

void TFrame_Browser::showFallback(const QString& reason) {
    problem_ = reason;
    reason_->setText(reason + "\n\nThe pages can be opened in the desktop's browser instead.");
    // navigate sets pending_ before calling ensureView, so a failure during navigation offers that
    // address.
    buttonOpenExternally->setEnabled(!pending_.isEmpty());
    for (QAction* a : {actBack, actForward, actStop, actRefresh}) a->setEnabled(false);
    stack_->setCurrentIndex(0);
}

bool TFrame_Browser::ensureView() {
    if (view_) return true;
    // The engine is tried only once. Later calls return false, and navigate re-shows the stored
    // problem_.
    if (triedView_) return false;
    triedView_ = true;
    const QString problem = engineProblem();
    if (!problem.isEmpty()) {
        showFallback(problem);
        return false;
    }
#ifdef QOR_HAVE_WEBENGINE
    view_ = new TBrowserView(stack_);
    view_->setObjectName("WebBrowser");
    stack_->addWidget(view_);
    stack_->setCurrentWidget(view_);
    // Every request for a window reaches the switch, which decides.
    view_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    view_->onNewWindow = [this]() -> QWebEngineView* {
        // Refusing a window returns null and flashes the switch to show why nothing opened.
        if (!allowNewWindow()) {
            flashAllowNew();
            return nullptr;
        }
        // Each new window is its own top-level view that deletes itself on close. It shares the
        // same callback, so windows opened from it follow the same switch.
        auto* w = new TBrowserView;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->onNewWindow = view_->onNewWindow;
        w->resize(900, 700);
        w->show();
        return w;
    };
    connect(view_, &QWebEngineView::loadStarted, this, [this] { ++navigations_; });
    connect(view_, &QWebEngineView::loadFinished, this, &TFrame_Browser::documentCompleted);
    connect(view_->page(), &QWebEnginePage::linkHovered, statusLine, &QLabel::setText);
    connect(view_->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    statusLine->setText("The page's process ended unexpectedly; Refresh loads it again.");
            });
    connect(view_->page()->profile(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* download) {
                const QString folder =
                    QString::fromStdString(downloadFolder ? downloadFolder() : home_.defaultDownloadFolder());
                QDir().mkpath(folder);
                const TBrowserDownloadPlan plan =
                    planDownload(download->mimeType(), download->downloadFileName(), folder,
                                 [this](const QString& proposed) { return chooseSavePath(this, proposed); });
                if (plan.action == TBrowserDownloadPlan::Drop) {
                    download->cancel();
                    statusLine->setText("Download cancelled");
                    return;
                }
                download->setDownloadDirectory(plan.folder);
                download->setDownloadFileName(plan.fileName);
                if (plan.action == TBrowserDownloadPlan::Save) statusLine->setText("Downloading " + plan.fileName + "...");
                connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download, plan] {
                    const bool completed = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
                    // A completed NZB download emits its final path and no status text.
                    if (plan.action == TBrowserDownloadPlan::ImportNzb && completed) {
                        emit nzbDownloaded(QDir(download->downloadDirectory()).filePath(download->downloadFileName()));
                        return;
                    }
                    // The finished flag can change while the state still reads in progress, so
                    // nothing is reported until there is a final state.
                    if (download->state() == QWebEngineDownloadRequest::DownloadInProgress) return;
                    statusLine->setText(plan.action == TBrowserDownloadPlan::ImportNzb
                                            ? "The NZB-file could not be downloaded: " + download->interruptReasonString()
                                            : downloadEndedText(plan, completed, download->interruptReasonString()));
                });
                // Accepting comes last, once the directory, name and finish handler are set.
                download->accept();
            });
    return true;
#else
    return false;
#endif
}

void TFrame_Browser::navigate(const QString& address) {
    // An empty address does nothing: it changes neither the history nor the view.
    if (address.isEmpty()) return;
    stop();
    statusLine->clear();
    // The counter starts at zero so only the loads of this navigation are counted toward showing
    // the page.
    navigations_ = 0;
    // addToAddressHistory returns where the address ended up in history_, and that item is
    // selected after the box is refilled.
    const size_t at = addToAddressHistory(history_, engineText(address));
    addressBox->clear();
    for (const std::string& h : history_) addressBox->addItem(screenText(h));
    addressBox->setCurrentIndex(static_cast<int>(at));
    pending_ = address;
    // pending_ is set first, so the fallback button opens this address.
    if (!ensureView()) {
        showFallback(problem_.isEmpty() ? engineProblem() : problem_);
        return;
    }
#ifdef QOR_HAVE_WEBENGINE
    view_->setUrl(QUrl::fromUserInput(address));
#endif
}

void TFrame_Browser::back() {
#ifdef QOR_HAVE_WEBENGINE
    if (!view_) return;
    stop();
    statusLine->clear();
    navigations_ = 0;
    view_->back();
#endif
}

void TFrame_Browser::forward() {
#ifdef QOR_HAVE_WEBENGINE
    if (!view_) return;
    stop();
    statusLine->clear();
    navigations_ = 0;
    view_->forward();
#endif
}

void TFrame_Browser::stop() {
#ifdef QOR_HAVE_WEBENGINE
    if (view_) view_->stop();
#endif
}

void TFrame_Browser::refresh() {
#ifdef QOR_HAVE_WEBENGINE
    if (!view_) return;
    stop();
    statusLine->clear();
    navigations_ = 0;
    view_->reload();
#endif
}

void TFrame_Browser::documentCompleted(bool) {
#ifdef QOR_HAVE_WEBENGINE
    const QUrl url = view_->url();
    // Only the load that brings the count back to one shows the page. For a load that starts a
    // second one before finishing, the count goes 1, 2, then 1 at the first finish (not shown),
    // and the second finish shows it. The ok flag is not looked at, and about:blank never counts
    // as shown.
    if (navigations_ == 1 && url.toString() != "about:blank") {
        addressBox->setEditText(url.toString());
        pageShown_ = true;
        emit showRequested();
        focusPage();
    }
    // The count never goes below zero, even for loads that finish after navigate reset it.
    if (navigations_ > 0) --navigations_;
#endif
}

void TFrame_Browser::focusPage() {
    // Until a page was shown, the focus stays where it is, usually the address box.
    if (view_ && pageShown_) view_->setFocus();
}

void TFrame_Browser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    focusPage();
}

void TFrame_Browser::flashAllowNew() {
    if (!buttonAllowNew) return;
    buttonAllowNew->setStyleSheet("QToolButton { background-color: red; color: white; }");
    // The button is the timer's context, so the reset is dropped if the button is gone.
    QTimer::singleShot(1500, buttonAllowNew, [b = buttonAllowNew] { b->setStyleSheet({}); });
}

void TFrame_Browser::loadLinks() { links = loadWebLinks(home_.linksFile()); }

void TFrame_Browser::saveLinks() { saveWebLinks(home_.linksFile(), links); }

void TFrame_Browser::buildLinksMenu(QMenu& menu) {
    QList<QAction*> actions = menu.actions();
    // All actions but the last two go; deleteLater defers their deletion to the event loop, which
    // matters if one of them is still being triggered.
    for (qsizetype i = 0; i + 2 < actions.size(); ++i) {
        menu.removeAction(actions[i]);
        actions[i]->deleteLater();
    }
    // The first action left, the "-" item, is the insertion point, so the links keep list order
    // above it. With an empty menu this is null and the links are appended.
    QAction* before = menu.actions().value(0);
    for (const TWebLink& l : links) {
        if (!isUsableWebLink(l)) continue;
        if (l.isSeparator()) {
            menu.insertSeparator(before);
            continue;
        }
        auto* a = new QAction(screenText(l.title), &menu);
        a->setData(screenText(l.url));
        // The URL is captured by value, so the action keeps working after links changes.
        connect(a, &QAction::triggered, this, [this, url = screenText(l.url)] {
            emit showRequested();
            navigate(url);
        });
        menu.insertAction(before, a);
    }
}

void TFrame_Browser::customizeLinks(const QString& address) {
    // The editor works on a copy of links; nothing changes until links is read back below.
    TFormWebLinks editor(links, this);
    if (!address.isEmpty()) editor.editUrl->setText(address);
    if (execLinkEditor)
        execLinkEditor(editor);
    else
        editor.exec();
    // The run's result is not checked; the list is read back from the editor either way.
    links = editor.links();
    try {
        saveLinks();
    } catch (const std::exception& e) {
        // Only std::exception is caught here; the menu is still rebuilt after a failed save.
        statusLine->setText(screenText(e.what()));
    }
    if (linksMenu) buildLinksMenu(*linksMenu);
}

}  // namespace qor::ui
