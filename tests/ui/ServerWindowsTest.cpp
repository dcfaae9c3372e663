// The server editor's checks and the server manager's commands, with real
// widgets; the whole "Server-Manager..." command against an engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "common/Dispatcher.h"
#include "common/FileTools.h"
#include "jobs/BaseJob.h"
#include "shell/Engine.h"
#include "support/TestSupport.h"
#include "ui/FrmServerDef.h"
#include "ui/FrmServerManager.h"

using namespace qor;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Two definitions that later checks treat as already defined. The editor's name check compares
// against them, so "NEWS2" clashes with "news2". The manager's "NEWS2" also selects "news2", so
// names are matched without regard to letter case.
TServerDefs twoServers() {
    TServerDefs defs;
    defs.add("news1").host = "news1.example.net";
    defs.add("news2").host = "news2.example.net";
    return defs;
}

// The editor as a test sees it: every message it shows is kept.
struct Editor {
    // The form's message hook is replaced so each message is collected into messages. No box then
    // opens that would need an answer, and a test can count and read what the dialog said.
    Editor(const TServerDef& def, const TServerDefs& existing, bool adding) : form(def, existing, adding) {
        form.showMessage = [this](QWidget*, const QString& text) { messages << text; };
    }
    // Clicks the real OK button, so the form's own checks decide. A failed check leaves the result
    // short of Accepted, which is how a test sees that the dialog stayed open.
    bool ok() {
        form.buttonOK->click();
        return form.result() == QDialog::Accepted;
    }
    TFormServerDef form;
    QStringList messages;
};

}  // namespace

TEST(ServerEditor, EachProblemIsShownAtItsFieldAndTheDialogStaysOpen) {
    const TServerDefs existing = twoServers();
    struct Case {
        const char* what;
        std::function<void(TFormServerDef&)> change;
        // Only the start is compared, so wording that follows the first words may differ without
        // breaking the case.
        const char* message;  // the start of it
        std::function<QWidget*(TFormServerDef&)> focus;
    } cases[] = {
        {"empty name", [](TFormServerDef& f) { f.editName->clear(); }, "Field is required",
         [](TFormServerDef& f) { return f.editName; }},
        {"special character", [](TFormServerDef& f) { f.editName->setText("a:b"); }, "Please do not enter special",
         [](TFormServerDef& f) { return f.editName; }},
        {"name taken", [](TFormServerDef& f) { f.editName->setText("NEWS2"); }, "Server name already exists",
         [](TFormServerDef& f) { return f.editName; }},
        {"empty host", [](TFormServerDef& f) { f.editHost->setText("  "); }, "Field is required",
         [](TFormServerDef& f) { return f.editHost; }},
        {"line break in the user name", [](TFormServerDef& f) { f.editUserName->setText("u\nQUIT"); },
         "A user name cannot hold", [](TFormServerDef& f) { return f.editUserName; }},
        {"pin without TLS", [](TFormServerDef& f) { f.editPin->setText(QString(64, 'a')); }, "Accepting any",
         [](TFormServerDef& f) { return f.editPin; }},
        {"bad pin",
         [](TFormServerDef& f) {
             // TLS is switched on so the short pin is judged on its own form, not refused for
             // lacking TLS as in the case above.
             f.checkSecure->setChecked(true);
             f.editPin->setText("abc");
         },
         "A pinned certificate needs", [](TFormServerDef& f) { return f.editPin; }},
    };
    // Each case starts from a fresh editor with a valid host, so the one change under test is the
    // only problem the form can find.
    for (const Case& c : cases) {
        TServerDef fresh;
        fresh.name = "My server";
        Editor e(fresh, existing, true);
        e.form.editHost->setText("news.example.net");
        c.change(e.form);
        // Focus is first put on a field other than the expected one. The final focus check can
        // then only pass if the dialog itself moved focus to the faulty field: the name for most
        // cases, the host when the name is what is expected.
        e.form.editName->setFocus();
        if (c.focus(e.form) == e.form.editName) e.form.editHost->setFocus();
        EXPECT_FALSE(e.ok()) << c.what;
        // Exactly one message: the checks stop at the first problem rather than reporting several.
        ASSERT_EQ(e.messages.size(), 1) << c.what;
        EXPECT_TRUE(e.messages[0].startsWith(c.message)) << c.what << ": " << e.messages[0].toStdString();
        EXPECT_EQ(e.form.focusWidget(), c.focus(e.form)) << c.what;
    }
}

// A new definition shows the defaults 119, 4, 3 and 2 and hides the password. Every edited field
// then comes back through definition().
TEST(ServerEditor, ANewDefinitionComesBackWithEveryField) {
    TServerDef fresh;
    fresh.name = "My server";
    Editor e(fresh, twoServers(), true);
    EXPECT_EQ(e.form.title(), "Server definition");
    EXPECT_EQ(e.form.band()->text(), " Server definition");
    EXPECT_EQ(e.form.windowTitle(), "Trevasso");
    EXPECT_EQ(e.form.editName->text(), "My server");
    EXPECT_EQ(e.form.spinPort->value(), 119);
    EXPECT_EQ(e.form.spinConnections->value(), 4);
    EXPECT_EQ(e.form.spinTimeout->value(), 3);
    EXPECT_EQ(e.form.spinRetries->value(), 2);
    EXPECT_EQ(e.form.editPassword->echoMode(), QLineEdit::Password);

    e.form.editName->setText("Grüße & Co");
    e.form.editHost->setText(" news.example.net ");
    // Checking TLS while the port still has its standard value 119 moves it to 563. A port of its
    // own is kept instead, as the edit test shows.
    e.form.checkSecure->setChecked(true);  // the standard port follows
    EXPECT_EQ(e.form.spinPort->value(), 563);
    e.form.editUserName->setText("me");
    e.form.editPassword->setText(" secret with blanks ");
    e.form.spinConnections->setValue(8);
    // The spin box's maximum clamps 9 to 5 before OK, so definition() reads 5.
    e.form.spinTimeout->setValue(9);  // beyond the limit: the box keeps it at 5
    e.form.checkXPAT->setChecked(false);
    ASSERT_TRUE(e.ok()) << e.messages.join("|").toStdString();
    const TServerDef d = e.form.definition();
    // The name keeps its non-ASCII letters and "&". The host's surrounding blanks are trimmed,
    // while the password's blanks are kept as typed.
    EXPECT_EQ(d.name, "Grüße & Co");
    EXPECT_EQ(d.host, "news.example.net");
    EXPECT_TRUE(d.secure);
    EXPECT_EQ(d.port, 563);
    EXPECT_EQ(d.userName, "me");
    EXPECT_EQ(d.password, " secret with blanks ");
    EXPECT_EQ(d.maxConnections, 8);
    EXPECT_EQ(d.timeout, 5);
    EXPECT_FALSE(d.xpatSupported);
    // No field is set for this one, yet it comes back true.
    EXPECT_TRUE(d.isSearchServer);
}

// In edit mode the name is read only. Its clash with itself in existing is allowed.
// timeoutOverrideMs has no field, and 1234 survives because the form starts from the given
// definition.
TEST(ServerEditor, AnEditedDefinitionKeepsItsNameAndWhatTheFieldsDoNotShow) {
    TServerDefs existing = twoServers();
    TServerDef d = *existing.find("news1");
    d.port = 8119;
    d.timeoutOverrideMs = 1234;
    Editor e(d, existing, false);
    EXPECT_TRUE(e.form.editName->isReadOnly());
    e.form.checkSecure->setChecked(true);
    EXPECT_EQ(e.form.spinPort->value(), 8119) << "a port of its own stays";
    e.form.editHost->setText("other.example.net");
    ASSERT_TRUE(e.ok()) << "its own name is no clash";
    EXPECT_EQ(e.form.definition().name, "news1");
    EXPECT_EQ(e.form.definition().host, "other.example.net");
    EXPECT_EQ(e.form.definition().timeoutOverrideMs, 1234);
}

namespace {

// The manager with its editor driven by a script: each call of the editor
// gets the real dialog, lets the script fill it and presses OK.
struct Manager {
    Manager(const TServerDefs& defs, const std::string& current) : form(defs, current) {
        // Replaces the manager's editor. Each call is counted and records adding and the incoming
        // name. A null script stands for Cancel and returns false. Otherwise the real dialog is
        // filled by the script and OK is pressed. Only an accepted dialog writes its definition
        // back into def.
        form.editDefinition = [this](TServerDef& def, const TServerDefs& existing, bool adding) {
            ++editorCalls;
            lastAdding = adding;
            lastName = def.name;
            if (!script) return false;
            Editor e(def, existing, adding);
            script(e.form);
            if (!e.ok()) return false;
            def = e.form.definition();
            return true;
        };
    }
    // Reads column 0 of the top-level items in list order, which is the order the manager keeps
    // its definitions in.
    QStringList names() const {
        QStringList n;
        for (int i = 0; i < form.listServers->topLevelItemCount(); ++i) n << form.listServers->topLevelItem(i)->text(0);
        return n;
    }
    TFormServerManager form;
    std::function<void(TFormServerDef&)> script;
    int editorCalls = 0;
    bool lastAdding = false;
    std::string lastName;
};

}  // namespace

// "NEWS2" selects "news2". Clearing the selection disables Edit, Delete and Use while Add stays
// enabled.
TEST(ServerManager, ListsTheServersWithTheCurrentOneSelected) {
    Manager m(twoServers(), "NEWS2");
    EXPECT_EQ(m.form.title(), "Server-Manager");
    EXPECT_EQ(m.names(), (QStringList{"news1", "news2"}));
    EXPECT_EQ(m.form.selectedName(), "news2");
    EXPECT_EQ(m.form.labelStatus->text(), "2 servers defined");
    for (QPushButton* b : {m.form.buttonEdit, m.form.buttonDelete, m.form.buttonUse}) EXPECT_TRUE(b->isEnabled());
    m.form.listServers->clearSelection();
    for (QPushButton* b : {m.form.buttonEdit, m.form.buttonDelete, m.form.buttonUse}) EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(m.form.buttonAdd->isEnabled());
    // Without a selection the commands do nothing.
    m.form.editSelected();
    m.form.deleteSelected();
    m.form.useSelected();
    EXPECT_EQ(m.editorCalls, 0);
    EXPECT_EQ(m.names().size(), 2);
    EXPECT_FALSE(m.form.defsChanged());
}

// Add, Cancel, edit by double click, delete and Use in one run, each step depending on the state
// the previous one left.
TEST(ServerManager, AddEditDeleteAndUse) {
    Manager m(twoServers(), "news1");

    // Add: a fresh definition named "My server".
    m.script = [](TFormServerDef& f) { f.editHost->setText("news3.example.net"); };
    // The manager hands the editor a definition already named "My server". The new row is appended
    // last and selected. currentServerChanged stays false because "news1" is untouched.
    m.form.buttonAdd->click();
    EXPECT_TRUE(m.lastAdding);
    EXPECT_EQ(m.lastName, "My server");
    EXPECT_EQ(m.names(), (QStringList{"news1", "news2", "My server"}));
    EXPECT_EQ(m.form.selectedName(), "My server");
    EXPECT_EQ(m.form.labelStatus->text(), "3 servers defined");
    EXPECT_TRUE(m.form.defsChanged());
    EXPECT_FALSE(m.form.currentServerChanged());

    // An editor closed with Cancel changes nothing.
    m.script = nullptr;
    m.form.buttonAdd->click();
    EXPECT_EQ(m.names().size(), 3);

    // Edit by double click: the current server, so it counts as changed.
    m.script = [](TFormServerDef& f) { f.spinConnections->setValue(9); };
    m.form.selectIndex(0);
    emit m.form.listServers->itemDoubleClicked(m.form.listServers->topLevelItem(0), 0);
    EXPECT_FALSE(m.lastAdding);
    EXPECT_EQ(m.form.defs().find("news1")->maxConnections, 9);
    EXPECT_EQ(m.form.defs().find("news1")->host, "news1.example.net");
    EXPECT_TRUE(m.form.currentServerChanged());
    EXPECT_EQ(m.form.currentServer(), "news1");

    // Deleting the current server leaves none current.
    m.form.buttonDelete->click();
    EXPECT_EQ(m.names(), (QStringList{"news2", "My server"}));
    EXPECT_EQ(m.form.currentServer(), "");
    EXPECT_EQ(m.form.selectedName(), "news2") << "the next one is selected";

    // "Use !" makes the selected one current and closes.
    m.form.show();
    m.form.selectIndex(1);
    m.form.buttonUse->click();
    EXPECT_EQ(m.form.currentServer(), "My server");
    EXPECT_TRUE(m.form.useChosen());
    EXPECT_EQ(m.form.result(), QDialog::Accepted);
    EXPECT_FALSE(m.form.isVisible());
    EXPECT_EQ(m.form.defs().getNames(), (std::vector<std::string>{"news2", "My server"}));
}

// Use on the already current server sets useChosen but reports no change of the current server.
TEST(ServerManager, ChoosingTheCurrentServerAgainIsNoChange) {
    Manager m(twoServers(), "news2");
    m.form.buttonUse->click();
    EXPECT_TRUE(m.form.useChosen());
    EXPECT_FALSE(m.form.currentServerChanged());
}

// With no definitions, showing the form opens Add by itself, after the show rather than inside it,
// so the test waits for the call. A second show does not repeat it.
TEST(ServerManager, WithoutDefinitionsAddOpensAtOnce) {
    Manager m(TServerDefs{}, "");
    m.script = [](TFormServerDef& f) {
        f.editName->setText("first");
        f.editHost->setText("h");
    };
    EXPECT_EQ(m.form.labelStatus->text(), "0 servers defined");
    m.form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.editorCalls == 1; }, 5000));
    EXPECT_EQ(m.names(), QStringList{"first"});
    // Only on the first showing.
    m.form.hide();
    m.form.show();
    QTest::qWait(20);
    EXPECT_EQ(m.editorCalls, 1);
}

namespace {

// A job that runs until it is told to end.
class THoldJob : public TBaseJob {
public:
    // A job of kind Other whose server is reported from info1.
    explicit THoldJob(std::string server) : TBaseJob(TJobKind::Other, std::move(server), "", "hold") {}
    std::string serverName() const override { return info1; }

protected:
    // Enters Running and never finishes by itself, so only a cancel ends it.
    void startWork() override { setState(TJobState::Running); }
};

// Answers the next message box with that button once it is up.
void answerNextBox(QMessageBox::StandardButton answer, QString* text) {
    // The message box runs its own event loop, so a timer started beforehand keeps firing inside
    // it. Every 5 ms it looks for an active modal QMessageBox. Once one is found, it keeps its
    // text, schedules its own deletion and clicks the given button; until then it does nothing.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        *text = box->text();
        poll->deleteLater();
        box->button(answer)->click();
    });
    poll->start(5);
}

class ServerManagerCommand : public ::testing::Test {
protected:
    // The servers file is written before the engine loads it, so the engine starts with news1 and
    // news2.
    void SetUp() override {
        home.ensureDataFolder();
        TServerDefs defs = twoServers();
        defs.saveToFile(home.serversFile());
        engine = std::make_unique<TEngine>(home, dispatcher, TEngineOptions{false, false, false});
        engine->loadFiles();
        engine->start();
    }
    void TearDown() override { engine->shutdown(); }

    // Runs the command: script fills the editor of an "Add...", act works
    // the window (it is closed afterwards unless act closed it).
    TServerManagerOutcome run(const std::string& current, std::function<void(TFormServerDef&)> script,
                              std::function<void(TFormServerManager&)> act = {}) {
        // execServerManager runs the window modally. The setup callback swaps in the scripted
        // editor and queues act with a zero timer. act therefore runs once the modal loop turns,
        // and Close is then pressed if act left the window open, so run always returns.
        return execServerManager(nullptr, *engine, current, [&](TFormServerManager& form) {
            form.editDefinition = [script](TServerDef& def, const TServerDefs& existing, bool adding) {
                Editor e(def, existing, adding);
                script(e.form);
                if (!e.ok()) return false;
                def = e.form.definition();
                return true;
            };
            QTimer::singleShot(0, &form, [&form, act] {
                if (act) act(form);
                if (form.isVisible()) form.buttonClose->click();
            });
        });
    }

    // Declaration order matters: data is built before home, which names a folder inside it.
    ManualDispatcher dispatcher;
    TempDir data;
    THomePath home{data.file("home")};
    std::unique_ptr<TEngine> engine;
};

}  // namespace

// Adding news3 and using it reaches the outcome, the live pool and the servers file in definition
// order.
TEST_F(ServerManagerCommand, AnAddedServerIsSavedReachesThePoolAndCanBeUsed) {
    const TServerManagerOutcome out = run(
        "news1",
        [](TFormServerDef& f) {
            f.editName->setText("news3");
            f.editHost->setText("news3.example.net");
        },
        [](TFormServerManager& form) {
            form.add();
            form.useSelected();
        });
    EXPECT_TRUE(out.shown);
    EXPECT_TRUE(out.defsChanged);
    EXPECT_EQ(out.saveError, "");
    EXPECT_TRUE(out.useChosen);
    EXPECT_EQ(out.currentServer, "news3");
    EXPECT_TRUE(out.currentServerChanged);
    EXPECT_NE(engine->pool().findServer("news3"), nullptr);
    TServerDefs stored;
    stored.loadFromFile(home.serversFile());
    EXPECT_EQ(stored.getNames(), (std::vector<std::string>{"news1", "news2", "news3"}));
    EXPECT_TRUE(engine->jobQueue().active()) << "the queue runs again as before";
}

// Index 1 is news2, the current server, so editing its port marks the current server as changed
// without a Use.
TEST_F(ServerManagerCommand, AnEditReachesThePoolAndTheFile) {
    const TServerManagerOutcome out = run(
        "news2", [](TFormServerDef& f) { f.spinPort->setValue(8119); },
        [](TFormServerManager& form) {
            form.selectIndex(1);
            form.editSelected();
        });
    EXPECT_TRUE(out.defsChanged);
    EXPECT_TRUE(out.currentServerChanged);
    EXPECT_FALSE(out.useChosen);
    EXPECT_EQ(engine->pool().findServer("news2")->def().port, 8119);
    TServerDefs stored;
    stored.loadFromFile(home.serversFile());
    EXPECT_EQ(stored.find("news2")->port, 8119);
}

// Nothing edited: the file must be byte for byte what it was.
TEST_F(ServerManagerCommand, ALookWithoutChangesWritesNothing) {
    const std::string before = readFile(home.serversFile());
    const TServerManagerOutcome out = run("news2", [](TFormServerDef&) {});
    EXPECT_TRUE(out.shown);
    EXPECT_FALSE(out.defsChanged);
    EXPECT_EQ(out.currentServer, "news2");
    EXPECT_FALSE(out.currentServerChanged);
    EXPECT_EQ(readFile(home.serversFile()), before);
}

// The job is running on news1 before the command starts, so the command first asks whether to
// cancel.
TEST_F(ServerManagerCommand, RunningJobsAreCancelledOnlyWhenTheUserAgrees) {
    auto job = std::make_unique<THoldJob>("news1");
    TBaseJob* raw = job.get();
    std::unique_ptr<TBaseJob> base = std::move(job);
    ASSERT_TRUE(engine->jobQueue().addJob(base, true, true));
    ASSERT_EQ(raw->state(), TJobState::Running);

    QString asked;
    // The answer is armed before run, because run blocks in the question's own loop. After No the
    // window is not shown and the job keeps running. After Yes it is shown and the job ends up
    // Canceled.
    answerNextBox(QMessageBox::No, &asked);
    TServerManagerOutcome out = run("news1", [](TFormServerDef&) {});
    EXPECT_EQ(asked, "Cancel all running jobs?");
    EXPECT_FALSE(out.shown);
    EXPECT_EQ(raw->state(), TJobState::Running);

    asked.clear();
    answerNextBox(QMessageBox::Yes, &asked);
    out = run("news1", [](TFormServerDef&) {});
    EXPECT_EQ(asked, "Cancel all running jobs?");
    EXPECT_TRUE(out.shown);
    EXPECT_EQ(raw->state(), TJobState::Canceled);
    EXPECT_TRUE(engine->jobQueue().active()) << "the queue runs again as before";
}

TEST_F(ServerManagerCommand, AFileThatCannotBeWrittenIsReportedAndTheEditStaysInUse) {
    ::unlink(home.serversFile().c_str());
    ASSERT_EQ(::mkdir(home.serversFile().c_str(), 0700), 0);
    writeFile(home.serversFile() + "/in the way", "x");
    QString shown;
    answerNextBox(QMessageBox::Ok, &shown);
    const TServerManagerOutcome out = run(
        "news1",
        [](TFormServerDef& f) {
            f.editName->setText("news3");
            f.editHost->setText("h3");
        },
        [](TFormServerManager& form) { form.add(); });
    EXPECT_TRUE(out.defsChanged);
    EXPECT_FALSE(out.saveError.empty());
    EXPECT_TRUE(shown.startsWith("The servers could not be saved: ")) << shown.toStdString();
    EXPECT_NE(engine->pool().findServer("news3"), nullptr);
    EXPECT_EQ(engine->serverDefs().indexOf("news3"), 2);
}
