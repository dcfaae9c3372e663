#include "ui/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QRegularExpression>
#include <QTabWidget>
#include <QElapsedTimer>
#include <QThread>

#include "jobs/JobQueue.h"
#include "shell/Engine.h"
#include "ui/FormJob.h"
#include "ui/FrameBrowser.h"
#include "ui/FrmServerDef.h"
#include "ui/FrmServerManager.h"
#include "ui/FrameJobs.h"
#include "ui/FrmMain.h"
#include "ui/FrmOptions.h"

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
        if (i == TFormMainQor46::TabBrowser) {
            // The first web link, given a few seconds to load.
            TFrame_Browser& browser = window.browserFrame();
            for (const TWebLink& l : browser.links) {
                if (!isUsableWebLink(l) || l.isSeparator()) continue;
                browser.navigate(QString::fromStdString(l.url));
                QElapsedTimer waited;
                waited.start();
                while (browser.view() && !browser.pageShown() && waited.elapsed() < 8000) {
                    QApplication::processEvents();
                    QThread::msleep(20);
                }
                tabs.setCurrentIndex(i);
                break;
            }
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
    // "Settings", every page.
    {
        TFormOptions options(engine, &window);
        options.show();
        for (int i = 0; i < options.pages->count(); ++i) {
            options.pages->setCurrentIndex(i);
            save(options, "settings-" + fileName(options.pages->tabText(i)));
        }
        options.close();
    }
    tabs.setCurrentIndex(previous);
    return written;
}

}  // namespace qor::ui
