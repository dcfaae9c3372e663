#include "ui/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QRegularExpression>
#include <QTabWidget>
#include <QThread>

#include "headers/MessageHeaderManager.h"
#include "headers/NZB.h"
#include "headers/NZBHeaders.h"
#include "jobs/JobQueue.h"
#include "shell/Engine.h"
#include "ui/FormJob.h"
#include "ui/FormNzbFiles.h"
#include "ui/FrmServerDef.h"
#include "ui/FrmServerManager.h"
#include "ui/FrameJobs.h"
#include "ui/FrameNzbArticles.h"
#include "ui/FrmMain.h"
#include "ui/NzbDialogs.h"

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
    // The NZB tab shows the first imported file (the demo's set).
    TFrame_NZBArticles& nzb = window.nzbFrame();
    if (nzb.nzbList().count() > 0) {
        nzb.selectNzb(nzb.nzbList().item(0).name);
        for (int i = 0; i < 100 && nzb.list().busy(); ++i) settle();
    }
    for (int i = 0; i < tabs.count(); ++i) {
        if (!tabs.isTabVisible(i)) continue;
        tabs.setCurrentIndex(i);
        if (i == TFormMainQor46::TabCurrentJobs || i == TFormMainQor46::TabFinishedJobs) {
            TFrameJobsBase& frame = i == TFormMainQor46::TabCurrentJobs ? static_cast<TFrameJobsBase&>(window.jobsFrame())
                                                                         : window.finishedFrame();
            if (frame.list().rowCount() > 0) frame.list().selectRow(0);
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
    // The NZB questions and window, on the shown NZB file.
    if (!nzb.current().empty()) {
        TMH_Statistics stats;
        TMessageHeaderManager& manager = engine.headerManager();
        if (TNZBHeaders* db = manager.openNZB(nzb.current(), true)) {
            stats = db->getStatistics();
            manager.release(db);
        }
        const TSettings& s = engine.settings();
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
        if (TFormNZBFiles* files = nzb.filesWindow()) {
            files->selectNames({nzb.current()});
            save(*files, "nzb-files");
            files->close();
        }
    }
    tabs.setCurrentIndex(previous);
    return written;
}

}  // namespace qor::ui
