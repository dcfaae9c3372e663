// The main window: first start, server selection, status panels, closing.
#include <QAction>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTabWidget>
#include <QUrl>

#include "common/FileTools.h"
#include "ui/FrameJobs.h"
#include "ui/SBHighlight.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;

namespace {

class MainWindowTest : public UiFixture {};

// With an empty home folder, opening creates the options and servers files, shows the Newsgroups
// tab and, since no server exists, opens the server manager once, counted by serverManagerShown.
TEST_F(MainWindowTest, AFirstStartCreatesTheFilesShowsNewsgroupsAndAsksForAServer) {
    openWindow();
    EXPECT_TRUE(fileExists(home.optionsFile()));
    EXPECT_TRUE(fileExists(home.serversFile()));
    EXPECT_EQ(window->tabs().currentIndex(), TFormMainQor46::TabNewsgroups);
    EXPECT_EQ(window->windowTitle(), "Trevasso");
    ASSERT_TRUE(waitFor([&] { return serverManagerShown == 1; }, 5000)) << "no servers: the server manager opens";
    EXPECT_TRUE(window->serverMenu()->actions().isEmpty());
}

TEST_F(MainWindowTest, TheLastServerIsSelectedAgainOrElseTheFirst) {
    defineServers({"alpha", "beta"});
    {
        // The saved last server is written in upper case to check that the lookup ignores case.
        TSettings s;
        s.loadFromHome(home);
        s.lastServerName = "BETA";
        s.saveToFile(home.optionsFile());
    }
    openWindow();
    EXPECT_EQ(window->currentServer(), "beta") << "found without regard to case";
    EXPECT_EQ(window->windowTitle(), "beta - Trevasso");
    ASSERT_EQ(window->serverMenu()->actions().size(), 2);
    EXPECT_TRUE(window->serverMenu()->actions().at(1)->isChecked());
    EXPECT_EQ(serverManagerShown, 0);

    // Picking a server from the menu moves the single check mark to it.
    window->serverMenu()->actions().at(0)->trigger();
    EXPECT_EQ(window->currentServer(), "alpha");
    EXPECT_TRUE(window->serverMenu()->actions().at(0)->isChecked());
    EXPECT_FALSE(window->serverMenu()->actions().at(1)->isChecked());
    closeWindow();

    // beta no longer exists, so the first server defined is chosen.
    defineServers({"gamma", "delta"});  // the last one is gone
    openWindow();
    EXPECT_EQ(window->currentServer(), "gamma");
}

TEST_F(MainWindowTest, AServerWithoutXpatHidesTheXpatTab) {
    // The third argument turns XPAT off for the server; selecting it while the XPAT tab is current
    // hides that tab and falls back to Newsgroups.
    defineServers({"plain"}, 119, false);
    openWindow();
    window->tabs().setCurrentIndex(TFormMainQor46::TabXPAT);
    window->selectServer("plain");
    EXPECT_FALSE(window->tabs().isTabVisible(TFormMainQor46::TabXPAT));
    EXPECT_EQ(window->tabs().currentIndex(), TFormMainQor46::TabNewsgroups);
}

TEST_F(MainWindowTest, StatusPanelsCountAndHighlight) {
    defineServers({"news1"});
    openWindow();
    TSBHighlight& bar = window->statusPanels();
    // Five panels: running jobs, pending jobs, requests, speed and the extract queue; the running
    // panel is plain at 0 and highlighted at 1.
    ASSERT_EQ(bar.panelCount(), 5);
    EXPECT_EQ(bar.panelText(0), "Running jobs: 0");
    EXPECT_FALSE(bar.panelHighlighted(0));
    EXPECT_EQ(bar.panelText(2), "Requests: 0 (pending: 0)");
    EXPECT_EQ(bar.panelText(4), "Extract-Queue: 0");
    // One job runs, then the queue is suspended so a second activated job waits as pending.
    addJob("news1", true, true);
    window->toggleSuspend();
    addJob("news1", true, false);
    EXPECT_EQ(bar.panelText(0), "Running jobs: 1");
    EXPECT_TRUE(bar.panelHighlighted(0));
    EXPECT_EQ(bar.panelText(1), "Pending jobs: 1");
    EXPECT_TRUE(bar.panelHighlighted(1));
    EXPECT_TRUE(window->suspendAction()->isChecked());
    // A bandwidth tick with no traffic refreshes the speed panel to 0 kbit/s.
    window->bandwidthTick();
    EXPECT_EQ(bar.panelText(3), "Speed: 0 kbit/s");
}

TEST_F(MainWindowTest, ClosingCancelsRunningJobsAndNothingRunsByItselfAfterwards) {
    defineServers({"news1"});
    openWindow();
    TStepJob& running = addJob("news1", true, true);
    ASSERT_TRUE(running.isRunning());
    // Closing cancels the running job, writes the layout file and leaves no job running.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(fileExists(home.layoutFile()));
    EXPECT_EQ(engine->status().runningJobs, 0);
}

TEST_F(MainWindowTest, OnlyNzbFilesMayBeDropped) {
    defineServers({"news1"});
    openWindow();
    QSignalSpy opened(window.get(), &TFormMainQor46::nzbOpened);
    struct Case {
        const char* file;
        bool accepted;
    };
    // The extension check ignores case, so set.NZB is accepted while picture.jpg is refused at
    // drag enter and never dropped.
    for (const Case& c : {Case{"set.NZB", true}, Case{"picture.jpg", false}}) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(data.file(c.file)))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted) << c.file;
        if (!c.accepted) continue;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
    }
    // A single nzbOpened signal, for the accepted file, shows the refused one opened nothing.
    ASSERT_TRUE(opened.wait(10000));
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(opened.at(0).at(0).toString().endsWith("set.NZB"));
}

}  // namespace
