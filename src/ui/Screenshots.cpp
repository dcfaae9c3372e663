/*
 * Drives the main window through each visible tab and a series of dialogs, saving a PNG of each
 * into folder and answering the paths that were written. Before every grab, the save lambda calls
 * settle so that queued events and painting can finish. Article tabs with no open database first
 * get a group or category chosen, and then wait for their list threads; the NZB tab first selects
 * its first file. Dialogs are built on the stack from the engine's first job, server, NZB and
 * newsgroup list, or from made-up demo data, then shown, saved and closed. saveMessageScreenshots
 * receives the same lambda, and the tab that was current before is selected again at the end.
 */
#include "ui/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QRegularExpression>
#include <QTabWidget>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "articles/DownloadList.h"
#include "catalogue/Categories.h"
#include "catalogue/Newsgroups.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NZB.h"
#include "headers/NZBHeaders.h"
#include "jobs/JobQueue.h"
#include "shell/Engine.h"
#include "ui/FormJob.h"
#include "ui/FormNzbFiles.h"
#include "ui/FormPartList.h"
#include "ui/FrmChooseNewsgroups.h"
#include "ui/FrmNewsgroupManager.h"
#include "ui/FrameBrowser.h"
#include "ui/FrmServerDef.h"
#include "ui/FrmServerManager.h"
#include "common/FileTools.h"
#include "ui/FrameCategories.h"
#include "ui/FrameJobs.h"
#include "ui/FrameNGArticles.h"
#include "ui/FrameNzbArticles.h"
#include "ui/FrameXPATArticles.h"
#include "ui/FrmXPATSearch.h"
#include "ui/FrmMain.h"
#include "ui/NzbDialogs.h"
#include "ui/FrmOptions.h"

namespace qor::ui {

namespace {

// Lower-cases the caption and turns each run of other characters into one hyphen, so "Current
// Jobs" gives "current-jobs"; characters at the ends can become hyphens too, so "&Jobs" gives
// "-jobs".
QString fileName(QString caption) {
    caption = caption.toLower();
    caption.replace(QRegularExpression("[^a-z0-9]+"), "-");
    return caption;
}

// Five rounds of event processing with 40 ms pauses, about 200 ms in all, so that layouts,
// repaints and posted calls are done before a grab.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(40);
    }
}

// Chooses in the panel the first group whose database is there (newsgroups)
// or the first category (search), so the tab shows its articles.
void chooseInPanel(TFrame_Categories& panel, const std::function<bool(const std::string&)>& hasDatabase) {
    // Nothing is chosen when no child of any category passes the check.
    QTreeWidget& tree = panel.tree();
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = tree.topLevelItem(i);
        // Without a predicate, the first category is chosen at once; with one, the children of
        // every category are searched in order.
        if (!hasDatabase) {
            tree.setCurrentItem(category);
            return;
        }
        for (int j = 0; j < category->childCount(); ++j) {
            // Children that have no node are skipped.
            const TCategoryNode* node = TTVCategoriesView::nodeOf(category->child(j));
            if (node && hasDatabase(node->text)) {
                tree.setCurrentItem(category->child(j));
                return;
            }
        }
    }
}

void waitForList(TFrame_Articles& frame) {
    // The wait comes first so that the rows exist; the first row is selected only when the list is
    // not empty.
    frame.list().waitForThreads();
    if (frame.list().count() > 0) frame.list().selectRows({0}, 0);
}

}  // namespace

QStringList saveScreenshots(TFormMainQor46& window, const QString& folder) {
    QDir().mkpath(folder);
    QStringList written;
    // Only grabs that were saved are added to the list; a failed write is skipped without a
    // message.
    auto save = [&](QWidget& w, const QString& name) {
        settle();
        const QString path = QDir(folder).filePath("qor-" + name + ".png");
        if (w.grab().save(path)) written << path;
    };
    QTabWidget& tabs = window.tabs();
    const int previous = tabs.currentIndex();
    // The NZB tab shows the first imported file (the demo's set).
    TFrame_NZBArticles& nzb = window.nzbFrame();
    if (nzb.nzbList().count() > 0) {
        nzb.selectNzb(nzb.nzbList().item(0).name);
        // Waits up to 100 settles, about 20 seconds, for the list to stop being busy.
        for (int i = 0; i < 100 && nzb.list().busy(); ++i) settle();
    }
    for (int i = 0; i < tabs.count(); ++i) {
        // Hidden tabs get no picture.
        if (!tabs.isTabVisible(i)) continue;
        tabs.setCurrentIndex(i);
        if (i == TFormMainQor46::TabCurrentJobs || i == TFormMainQor46::TabFinishedJobs) {
            TFrameJobsBase& frame = i == TFormMainQor46::TabCurrentJobs ? static_cast<TFrameJobsBase&>(window.jobsFrame())
                                                                         : window.finishedFrame();
            if (frame.list().rowCount() > 0) frame.list().selectRow(0);
        }
        // Only when no group is open yet; the predicate accepts a group whose database folder
        // exists for the current server.
        if (i == TFormMainQor46::TabNewsgroups && !window.ngArticlesFrame().database()) {
            const std::string server = window.currentServer();
            const THomePath& home = window.engine().home();
            chooseInPanel(window.categoriesFrame(), [&](const std::string& group) {
                return isDirectory(home.newsgroupDbFolder(server, group));
            });
            waitForList(window.ngArticlesFrame());
        }
        if (i == TFormMainQor46::TabXPAT && !window.xpatArticlesFrame().database()) {
            // An empty predicate makes chooseInPanel take the first category.
            chooseInPanel(window.xpatCategoriesFrame(), {});
            waitForList(window.xpatArticlesFrame());
        }
        if (i == TFormMainQor46::TabBrowser) {
            // The first web link, given a few seconds to load.
            TFrame_Browser& browser = window.browserFrame();
            for (const TWebLink& l : browser.links) {
                // Unusable links and separators are skipped, and the break means only the first
                // remaining link is loaded.
                if (!isUsableWebLink(l) || l.isSeparator()) continue;
                browser.navigate(QString::fromStdString(l.url));
                QElapsedTimer waited;
                waited.start();
                // Waits at most 8000 ms for the page, and stops early when the browser has no
                // view.
                while (browser.view() && !browser.pageShown() && waited.elapsed() < 8000) {
                    QApplication::processEvents();
                    QThread::msleep(20);
                }
                tabs.setCurrentIndex(i);
                break;
            }
        }
        // The whole window is grabbed, named after the tab's caption.
        save(window, "tab-" + fileName(tabs.tabText(i)));
    }
    // The job window, for the first finished job (its files) or else the first current one.
    TEngine& engine = window.engine();
    // A finished job is preferred, then a current one; with neither, there is no job-window
    // picture.
    const TBaseJob* job = engine.finishedQueue().count() > 0 ? &engine.finishedQueue().item(0)
                          : engine.jobQueue().count() > 0    ? &engine.jobQueue().item(0)
                                                             : nullptr;
    if (job) {
        window.showJobDetails(job);
        save(window.jobWindow(), "job-window");
        window.jobWindow().close();
    }
    // The server manager and the editor on the first definition.
    if (engine.serverDefs().count() > 0) {
        const std::string first = engine.serverDefs().item(0).name;
        // These dialogs live on the stack with window as parent and are destroyed when the block
        // ends.
        TFormServerManager manager(engine.serverDefs(), first, &window);
        manager.show();
        save(manager, "server-manager");
        manager.close();
        TFormServerDef editor(engine.serverDefs().item(0), engine.serverDefs(), false, &window);
        editor.show();
        save(editor, "server-definition");
        editor.close();
    }
    // The NZB questions and window, on the shown NZB file.
    if (!nzb.current().empty()) {
        TMH_Statistics stats;
        TMessageHeaderManager& manager = engine.headerManager();
        // When the NZB cannot be opened, stats keep their default values; an opened database is
        // handed back with release.
        if (TNZBHeaders* db = manager.openNZB(nzb.current(), true)) {
            stats = db->getStatistics();
            manager.release(db);
        }
        const TSettings& s = engine.settings();
        // The info dialog starts from the last-used NZB settings.
        TFormNZBInfo info(stats, {s.lastNZBDownloadArticles, s.lastNZBDownloadMode, s.lastNZBAddToList, true}, &window);
        info.show();
        save(info, "nzb-info");
        info.close();
        TFormNZBIncorrect incorrect(2, &window);
        incorrect.show();
        save(incorrect, "nzb-incorrect");
        incorrect.close();
        TFormNZBRemoveOptions options({s.lastNZBDeleteDownloadFolder, s.lastNZBAskIfNotEmpty, true}, &window);
        options.show();
        save(options, "nzb-remove");
        options.close();
        TFormNZBRemoveFolder folderQuestion(nzb.current(), nzbDownloadFolder(s.attDestPath, nzb.current()), true,
                                            &window);
        folderQuestion.show();
        save(folderQuestion, "nzb-remove-folder");
        folderQuestion.close();
        nzb.showFilesWindow();
        // filesWindow may give null, and then there is no picture.
        if (TFormNZBFiles* files = nzb.filesWindow()) {
            files->selectNames({nzb.current()});
            save(*files, "nzb-files");
            files->close();
        }
    }
    // The newsgroup manager and the chooser on the current server's list.
    if (const std::string server = window.currentServer(); !server.empty()) {
        TFormNewsgroupManager manager(engine, server, &window);
        // Any question the manager asks through ask is answered no without a dialog, so nothing
        // modal stops the run.
        manager.ask = [](const QString&) { return false; };
        manager.show();
        settle();
        manager.opened();
        // Up to 100 settles for filtering to finish before anything is selected.
        for (int i = 0; i < 100 && manager.filtering(); ++i) settle();
        manager.listView->selectName("alt.binaries.pictures");
        manager.selectNode("Pictures");
        save(manager, "newsgroup-manager");
        manager.reject();

        TFormChooseNewsgroups chooser(&window);
        TNewsgroupList list;
        // The chooser is filled from the server's saved newsgroup list and its favourites file.
        list.loadFromFile(engine.home().newsgroupListFile(server));
        TCategoryList categories;
        categories.loadFromFile(engine.home().favouritesFile(server));
        std::vector<std::string> favourites;
        categories.allGroups(favourites);
        chooser.setNewsgroups(list);
        chooser.setFavourites(favourites);
        chooser.setRecipients({"alt.binaries.qor.demo"});
        chooser.show();
        save(chooser, "choose-newsgroups");
        chooser.reject();
    }
    // The part list on a file posted with a re-post of two parts and one part lost.
    {
        // A file of 8 parts: index 5 gets no entry, so one part is lost, and indexes 2 and 6 get a
        // second entry each as a re-post.
        TDLFileInfo file(1, 8, 5600000, "demo@example.com", "[Demo] holiday-video.part01.rar \x1f yEnc");
        for (size_t i = 0; i < 8; ++i) {
            if (i == 5) continue;
            TDLPartInfo& p = file.parts.item(i).add();
            p.messageId = "part" + std::to_string(i + 1) + "of8.demo@qor.example";
            p.bytes = 716800;
            if (i == 2 || i == 6) {
                TDLPartInfo& r = file.parts.item(i).add();
                r.messageId = "repost" + std::to_string(i + 1) + "of8.demo@qor.example";
                r.bytes = 716800;
            }
        }
        TFormPartList& parts = window.partListWindow();
        parts.showFile(window.currentServer(), TFormPartList::FrameNewsgroup, {"alt.binaries.qor.demo"}, file,
                       "alt.binaries.qor.demo");
        parts.tree()->expandAll();
        parts.tree()->setCurrentItem(parts.tree()->topLevelItem(2)->child(1));
        parts.show();
        save(parts, "part-list");
        parts.close();
    }
    // "XPAT-Search" as an advanced search of the demo's posts fills it.
    {
        // The search fields are filled so that the dialog opens with content.
        TXPATParams params;
        params.searchText = "holiday video";
        params.phraseMode = TXPATPhraseMode::Any;
        params.phrases = {"part01", "mkv"};
        TFormXPATSearch dialog(params, &window);
        dialog.show();
        save(dialog, "xpat-search");
        dialog.close();
    }
    // "Settings", every page.
    {
        TFormOptions options(engine, &window);
        options.show();
        // One picture per settings page, named after the page's tab text.
        for (int i = 0; i < options.pages->count(); ++i) {
            options.pages->setCurrentIndex(i);
            save(options, "settings-" + fileName(options.pages->tabText(i)));
        }
        options.close();
    }
    // It uses the same save lambda, so its pictures are counted in written too.
    saveMessageScreenshots(window, save);
    tabs.setCurrentIndex(previous);
    return written;
}

}  // namespace qor::ui
