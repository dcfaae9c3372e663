#include "ui/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QRegularExpression>
#include <QTabWidget>
#include <QThread>
#include <functional>

#include "jobs/JobQueue.h"
#include "shell/Engine.h"
#include "ui/FormJob.h"
#include "ui/FrmServerDef.h"
#include "ui/FrmServerManager.h"
#include "common/FileTools.h"
#include "ui/FrameCategories.h"
#include "ui/FrameJobs.h"
#include "ui/FrameNGArticles.h"
#include "ui/FrameXPATArticles.h"
#include "ui/FrmMain.h"

namespace qor::ui {

namespace {

QString fileName(QString caption) {
    caption = caption.toLower();
    caption.replace(QRegularExpression("[^a-z0-9]+"), "-");
    return caption;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(40);
    }
}

// Chooses in the panel the first group whose database is there (newsgroups)
// or the first category (search), so the tab shows its articles.
void chooseInPanel(TFrame_Categories& panel, const std::function<bool(const std::string&)>& hasDatabase) {
    QTreeWidget& tree = panel.tree();
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = tree.topLevelItem(i);
        if (!hasDatabase) {
            tree.setCurrentItem(category);
            return;
        }
        for (int j = 0; j < category->childCount(); ++j) {
            const TCategoryNode* node = TTVCategoriesView::nodeOf(category->child(j));
            if (node && hasDatabase(node->text)) {
                tree.setCurrentItem(category->child(j));
                return;
            }
        }
    }
}

void waitForList(TFrame_Articles& frame) {
    frame.list().waitForThreads();
    if (frame.list().count() > 0) frame.list().selectRows({0}, 0);
}

}  // namespace

QStringList saveScreenshots(TFormMainQor46& window, const QString& folder) {
    QDir().mkpath(folder);
    QStringList written;
    auto save = [&](QWidget& w, const QString& name) {
        settle();
        const QString path = QDir(folder).filePath("qor-" + name + ".png");
        if (w.grab().save(path)) written << path;
    };
    QTabWidget& tabs = window.tabs();
    const int previous = tabs.currentIndex();
    for (int i = 0; i < tabs.count(); ++i) {
        if (!tabs.isTabVisible(i)) continue;
        tabs.setCurrentIndex(i);
        if (i == TFormMainQor46::TabCurrentJobs || i == TFormMainQor46::TabFinishedJobs) {
            TFrameJobsBase& frame = i == TFormMainQor46::TabCurrentJobs ? static_cast<TFrameJobsBase&>(window.jobsFrame())
                                                                         : window.finishedFrame();
            if (frame.list().rowCount() > 0) frame.list().selectRow(0);
        }
        if (i == TFormMainQor46::TabNewsgroups && !window.ngArticlesFrame().database()) {
            const std::string server = window.currentServer();
            const THomePath& home = window.engine().home();
            chooseInPanel(window.categoriesFrame(), [&](const std::string& group) {
                return isDirectory(home.newsgroupDbFolder(server, group));
            });
            waitForList(window.ngArticlesFrame());
        }
        if (i == TFormMainQor46::TabXPAT && !window.xpatArticlesFrame().database()) {
            chooseInPanel(window.xpatCategoriesFrame(), {});
            waitForList(window.xpatArticlesFrame());
        }
        save(window, "tab-" + fileName(tabs.tabText(i)));
    }
    // The job window, for the first finished job (its files) or else the first current one.
    TEngine& engine = window.engine();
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
        TFormServerManager manager(engine.serverDefs(), first, &window);
        manager.show();
        save(manager, "server-manager");
        manager.close();
        TFormServerDef editor(engine.serverDefs().item(0), engine.serverDefs(), false, &window);
        editor.show();
        save(editor, "server-definition");
        editor.close();
    }
    tabs.setCurrentIndex(previous);
    return written;
}

}  // namespace qor::ui
