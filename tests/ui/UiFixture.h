/*
 * Sets up window tests: saves server definitions into a temporary home, starts an engine on that
 * home with a Qt dispatcher, opens the main window on the engine offscreen, and tears both down.
 * defineServers writes the servers file that openWindow's engine loads, so it has to be called
 * first. The window's exit confirmation, message and server-manager hooks are redirected into
 * fields that the tests read, so no step waits for a user. TStepJob is a queue job whose outcome
 * each test drives by hand.
 */
#pragma once
// A real main window on a real engine in a data folder of its own, offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "jobs/BaseJob.h"
#include "jobs/JobQueue.h"
#include "servers/ServerDefs.h"
#include "shell/Engine.h"
#include "support/TestSupport.h"
#include "NzbScript.h"
#include "ui/FrameNzbArticles.h"
#include "ui/FrmMain.h"
#include "ui/QtDispatcher.h"

namespace qor::ui::test {

// A job that does what the test tells it: runs until told, fails, reports.
class TStepJob : public TBaseJob {
public:
    explicit TStepJob(std::string server, std::string subject = "subject")
        : TBaseJob(TJobKind::Other, std::move(server), "source", std::move(subject), "details") {
        setTitle("Step job");
    }
    std::string serverName() const override { return info1; }
    void failWith(const std::string& message) { fail(message); }
    void succeed() { finish(TJobState::Finished); }

protected:
    // Starting only marks the job running and does no work, so it stays running until the test
    // calls succeed or failWith.
    void startWork() override { setState(TJobState::Running); }
};

class UiFixture : public ::testing::Test {
protected:
    void TearDown() override { closeWindow(); }

    // Every name gets a server on the loopback address with the same port and XPAT flag.
    void defineServers(const std::vector<std::string>& names, int port = 119, bool xpat = true) {
        TServerDefs defs;
        for (const std::string& n : names) {
            TServerDef& d = defs.add(n);
            d.host = "127.0.0.1";
            d.port = port;
            d.xpatSupported = xpat;
        }
        home.ensureDataFolder();
        defs.saveToFile(home.serversFile());
    }

    void openWindow(const QString& nzb = {}) {
        TEngineOptions o;
        o.createMissingFiles = true;
        engine = std::make_unique<TEngine>(home, dispatcher, o);
        engine->loadFiles();
        // Attachments are sent to the separate downloads folder, not to anywhere under the home
        // data folder.
        engine->settings().attDestPath = downloads.path();
        window = std::make_unique<TFormMainQor46>(*engine);
        window->confirmExit = false;
        window->requireActiveForToolWindows = false;
        // Messages are collected in order instead of being shown; the second argument is ignored.
        window->onMessage = [this](const QString& text, bool) { messages.push_back(text); };
        // A modal question would wait for ever offscreen.
        window->nzbFrame().prompts = nzbPrompts;
        // Counts each serverManagerRequested signal, so tests can check how often it fired.
        QObject::connect(window.get(), &TFormMainQor46::serverManagerRequested, [this] { ++serverManagerShown; });
        window->startUp(nzb);
        window->show();
    }

    // The window is closed before the engine it was built on is shut down. Each step is skipped
    // once it has been reset, so a test may close early and TearDown still calls this.
    void closeWindow() {
        if (window) {
            window->close();
            window.reset();
        }
        if (engine) {
            engine->shutdown();
            // The jobs it let go are freed by queued calls that touch the pool.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            engine.reset();
        }
    }

    // The raw pointer is taken before ownership moves into the queue through base, so the returned
    // reference names the job that the queue now holds.
    TStepJob& addJob(const std::string& server, bool activate, bool start, const std::string& subject = "subject") {
        auto job = std::make_unique<TStepJob>(server, subject);
        TStepJob* raw = job.get();
        std::unique_ptr<TBaseJob> base = std::move(job);
        EXPECT_TRUE(engine->jobQueue().addJob(base, activate, start));
        return *raw;
    }

    // Runs the Qt event loop until pred holds or ms milliseconds have passed, 30 seconds by
    // default, and returns whether pred held.
    static bool waitFor(const std::function<bool()>& pred, int ms = 30000) { return QTest::qWaitFor(pred, ms); }

    qor::test::TempDir data, downloads;
    // home is built from a path inside data, so data must be declared before it.
    THomePath home{data.file("home")};
    TQtDispatcher dispatcher;
    std::unique_ptr<TEngine> engine;
    std::unique_ptr<TFormMainQor46> window;
    std::vector<QString> messages;
    // openWindow gives the NZB frame this same object, so tests can set it up through the fixture.
    std::shared_ptr<TScriptedNzbPrompts> nzbPrompts = std::make_shared<TScriptedNzbPrompts>();
    int serverManagerShown = 0;
};

}  // namespace qor::ui::test
