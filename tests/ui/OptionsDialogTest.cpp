// "Settings" with real widgets: every check of OK on its page and field,
// the copies handed back only on OK, moving the data folder from the
// dialog (also when it fails halfway or the user says No) and the ".nzb"
// association switched on and off in XDG folders of the test's own.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "ui/FrameNzbArticles.h"
#include "common/HomePathDefs.h"
#include "ui/FrmOptions.h"
#include "ui/SingleInstance.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Fixture for the options dialog. The dialog's folder chooser, question box, message box and
// association tool are replaced with recorders, so no test opens a real window or needs a user.
class OptionsTest : public UiFixture {
protected:
    // The old XDG values are kept in saved, so TearDown can put them back after pointing both
    // variables into the test's own temporary folder.
    void SetUp() override {
        // The association goes into folders of the test's own.
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            if (const char* was = ::getenv(v)) saved.emplace_back(v, was);
        ::setenv("XDG_DATA_HOME", xdg.file("data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", xdg.file("config").c_str(), 1);
        // The server must be defined before the window opens, so that selectServer can find it.
        defineServers({"news1"});
        openWindow();
        window->selectServer("news1");
        // The window calls this hook on each dialog it opens. Tests that build a TFormOptions
        // themselves call it by hand, so their dialog gets the same recorders.
        window->prepareOptions = [this](TFormOptions& d) {
            // The association's external tool is stubbed to answer -1, so no outside command runs
            // during a test.
            d.association.runTool = [](const QString&, const QStringList&, QString&) { return -1; };
            // Each call records the title and start folder and returns whatever the test put into
            // folder.
            d.chooseFolder = [this](QWidget*, const QString& title, const QString& start) {
                titles << title;
                starts << start;
                return folder;
            };
            // Each question is recorded and answered with the fixture's answer flag, which is yes
            // unless a test sets it to false.
            d.ask = [this](QWidget*, const QString& text) {
                questions << text;
                return answer;
            };
            // Messages are sorted by their error flag, so tests can check errors and plain notes
            // apart.
            d.showMessage = [this](QWidget*, const QString& text, bool error) {
                (error ? errors : notes) << text;
            };
        };
    }
    // The base teardown runs first, so the window is gone before the environment changes back.
    // Variables that were unset at the start stay unset.
    void TearDown() override {
        UiFixture::TearDown();
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Runs the command; step works on the open dialog and says whether it
    // closes with OK (the dialog's own checks decide then).
    bool runOptions(const std::function<bool(TFormOptions&)>& step) {
        // The result stays false if the window never calls execOptions, or if the step declines.
        bool accepted = false;
        // This replaces the dialog's modal run. fill() loads the settings into the widgets before
        // the step touches them.
        window->execOptions = [&](TFormOptions& d) {
            d.fill();
            // A step that returns false leaves without clicking OK, which acts like Cancel:
            // nothing is handed back.
            if (!step(d)) return false;
            // Clicking OK runs the dialog's checks. Only when they all pass does the result become
            // Accepted.
            d.buttonOK->click();
            accepted = d.result() == QDialog::Accepted;
            return accepted;
        };
        window->openOptions();
        return accepted;
    }

    // Temporary root for the test's XDG data, config and runtime folders.
    TempDir xdg;
    std::vector<std::pair<std::string, std::string>> saved;
    // The folder the fake chooser returns, set by each test before it clicks a Browse or Change
    // button.
    QString folder;
    bool answer = true;
    // These lists collect across every dialog the test opens. Tests clear them when they need a
    // fresh count.
    QStringList titles, starts, questions, errors, notes;
};

}  // namespace

// Each case starts a fresh dialog on a different page, changes one field and clicks OK. A failing
// check must show its one message, switch to its page and focus its field.
TEST_F(OptionsTest, EachCheckFailsOnItsPageWithItsFieldFocused) {
    struct Case {
        const char* what;
        std::function<void(TFormOptions&)> change;
        QString message;  // empty: OK passes
        // page and field are read only when message is not empty.
        int page;
        std::function<QWidget*(TFormOptions&)> field;
    } cases[] = {
        {"blank download folder", [](TFormOptions& d) { d.editAttDestPath->setText("   "); }, "Field is required",
         TFormOptions::PageDownloadFolder, [](TFormOptions& d) { return d.editAttDestPath; }},
        {"two @", [](TFormOptions& d) { d.editFromEmail->setText("a@b@example.com"); }, "Invalid email address",
         TFormOptions::PageOther, [](TFormOptions& d) { return d.editFromEmail; }},
        {"..", [](TFormOptions& d) { d.editFromEmail->setText("john..doe@example.com"); }, "Invalid email address",
         TFormOptions::PageOther, [](TFormOptions& d) { return d.editFromEmail; }},
        {".. in the domain", [](TFormOptions& d) { d.editFromEmail->setText("john@example..com"); },
         "Invalid email address", TFormOptions::PageOther, [](TFormOptions& d) { return d.editFromEmail; }},
        {"empty local part", [](TFormOptions& d) { d.editFromEmail->setText("@example.com"); },
         "Invalid email address", TFormOptions::PageOther, [](TFormOptions& d) { return d.editFromEmail; }},
        {"one-letter top label", [](TFormOptions& d) { d.editFromEmail->setText("john@example.c"); },
         "Invalid email address", TFormOptions::PageOther, [](TFormOptions& d) { return d.editFromEmail; }},
        {"blank inside", [](TFormOptions& d) { d.editFromEmail->setText("john doe@example.com"); },
         "Invalid email address", TFormOptions::PageOther, [](TFormOptions& d) { return d.editFromEmail; }},
        {"name with #", [](TFormOptions& d) { d.editFromName->setText("John #1"); },
         "Invalid character in the name field", TFormOptions::PageOther,
         [](TFormOptions& d) { return d.editFromName; }},
        {"address before name",
         [](TFormOptions& d) {
             // Both fields are wrong here, but only the address message is expected, so the
             // address is checked before the name.
             d.editFromName->setText("John #1");
             // This one value is refused only because it has no "@".
             d.editFromEmail->setText("nobody");
         },
         "Invalid email address", TFormOptions::PageOther, [](TFormOptions& d) { return d.editFromEmail; }},
        {"domain without a dot", [](TFormOptions& d) { d.editFromEmail->setText("john@localhost"); }, "", 0, {}},
        {"umlaut in the name", [](TFormOptions& d) { d.editFromName->setText(QString::fromUtf8("J\xC3\xA4ger")); },
         "", 0, {}},
        {"blanks around", [](TFormOptions& d) { d.editFromEmail->setText("  john@example.com "); }, "", 0, {}},
    };
    // The trace names the failing case in any report, since all the cases share one test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's error list lives across cases, so it is emptied for each one.
        errors.clear();
        // A stack dialog is built per case and never goes through the window, so the hook is
        // applied by hand next.
        TFormOptions d(*engine);
        window->prepareOptions(d);
        d.fill();
        // The dialog starts on a page none of the failing cases expects, so a page switch made by
        // OK can be seen.
        d.pages->setCurrentIndex(TFormOptions::PageQorFolder);
        c.change(d);
        // The dialog is shown so that staying open can be checked with isVisible after the refused
        // OK.
        d.show();
        d.buttonOK->click();
        if (c.message.isEmpty()) {
            EXPECT_EQ(d.result(), QDialog::Accepted);
            EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
            continue;
        }
        // Exactly one message per failure: the first failed check stops the others.
        EXPECT_EQ(errors, QStringList{c.message});
        EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
        EXPECT_EQ(d.pages->currentIndex(), c.page);
        EXPECT_EQ(d.focusWidget(), c.field(d));
        // The dialog's own copy of the settings still matches the engine's, so a refused OK
        // changed neither.
        EXPECT_EQ(d.settings.lastOptionsPage, engine->settings().lastOptionsPage) << "nothing is handed back";
        d.close();
    }
}

// The first run declines before OK. The second changes nearly every field, then checks the
// engine's values and the four files on disk.
TEST_F(OptionsTest, OkHandsEverythingBackAndSavesItCancelChangesNothing) {
    engine->blacklist().setItems({"spammer@x"});
    // The options file is kept byte for byte to prove Cancel writes nothing.
    const std::string before = readFile(home.optionsFile());
    EXPECT_FALSE(runOptions([](TFormOptions& d) {
        d.editAttDestPath->setText("/elsewhere");
        d.memoBlacklist->clear();
        return false;
    }));
    EXPECT_EQ(readFile(home.optionsFile()), before);
    EXPECT_EQ(engine->blacklist().items(), std::vector<std::string>{"spammer@x"});

    // Every value set here is read back from engine->settings() after OK, and some also from disk.
    ASSERT_TRUE(runOptions([](TFormOptions& d) {
        d.editAttDestPath->setText("  /data/downloads  ");
        d.checkSubFolder->setChecked(false);
        d.memoInclude->setPlainText("  *.mkv \n\n*.nfo\n   ");
        d.buttonStandard->click();
        EXPECT_TRUE(d.memoInclude->toPlainText().isEmpty()) << "\"Standard\" empties the include list";
        d.memoInclude->setPlainText("*.avi");
        // The appended entry has blanks around it and an empty line after it. The later count of
        // 19 with "*.js" last shows both were trimmed away.
        d.memoExclude->setPlainText(d.memoExclude->toPlainText() + "\n  *.js  \n");
        d.checkXPAT->setChecked(true);
        // Turning XPAT on enables the dependent other-servers box.
        EXPECT_TRUE(d.checkXPATOtherServers->isEnabled());
        d.checkXPATOtherServers->setChecked(true);
        // Turning incomplete extraction off disables its extension box.
        d.checkIncomplete->setChecked(false);
        EXPECT_FALSE(d.checkIncompleteExt->isEnabled());
        // The stored value is 20, so 20 is the spin box's maximum.
        d.spinArticleJobs->setValue(99);  // beyond the range: the largest allowed
        d.spinArticleConnections->setValue(12);
        d.spinHeaderJobs->setValue(2);
        d.spinHeaderConnections->setValue(4);
        // The combo's text is what gets stored: "5000" becomes headersPackageSize 5000.
        d.comboPackageSize->setCurrentText("5000");
        d.spinMaxArticleMB->setValue(64);
        // This yields exactly {"a@b", "c@d"}: lines are trimmed, and the blank line in between is
        // dropped.
        d.memoBlacklist->setPlainText("a@b\n \n c@d ");
        d.checkNZBDownload->setChecked(false);
        d.comboNZBMode->setCurrentIndex(2);
        d.checkNZBAddToList->setChecked(false);
        d.checkNZBPromptAdd->setChecked(false);
        // Unchecking delete-folder disables the ask-if-not-empty box under it.
        d.checkNZBDeleteFolder->setChecked(false);
        EXPECT_FALSE(d.checkNZBAskIfNotEmpty->isEnabled());
        d.checkNZBPromptRemove->setChecked(false);
        EXPECT_TRUE(d.checkPostProcess->isChecked()) << "on by default";
        EXPECT_FALSE(d.checkPostProcessRemove->isChecked()) << "off by default";
        // The remove box is checked before post-processing is turned off. It is then disabled, yet
        // postProcessRemoveFiles is still saved as true.
        d.checkPostProcessRemove->setChecked(true);
        d.checkPostProcess->setChecked(false);
        EXPECT_FALSE(d.checkPostProcessRemove->isEnabled());
        d.editFromName->setText(" John Doe ");
        d.editFromEmail->setText("john@example.com");
        // Index 1 is stored as dbClickMode1 1, and the KByte radio button as speedView 1.
        d.comboDbClick->setCurrentIndex(1);
        d.radioKByte->setChecked(true);
        // The page showing when OK is clicked is saved as lastOptionsPage.
        d.pages->setCurrentIndex(TFormOptions::PageBlacklist);
        return true;
    }));
    const TSettings& s = engine->settings();
    EXPECT_EQ(s.attDestPath, "/data/downloads");
    EXPECT_FALSE(s.attDestSubFolder);
    EXPECT_TRUE(s.searchWithXPAT);
    EXPECT_TRUE(s.searchWithXPATOtherServers);
    EXPECT_FALSE(s.extractIncomplete);
    EXPECT_EQ(s.maxRunningArticleJobs, 20);
    EXPECT_EQ(s.maxConnectionsPerArticleJob, 12);
    EXPECT_EQ(s.maxRunningHeaderJobs, 2);
    EXPECT_EQ(s.maxConnectionsPerHeadersJob, 4);
    EXPECT_EQ(s.headersPackageSize, 5000);
    EXPECT_EQ(s.maxArticleMB, 64);
    EXPECT_FALSE(s.lastNZBDownloadArticles);
    EXPECT_EQ(s.lastNZBDownloadMode, 2);
    EXPECT_FALSE(s.lastNZBAddToList);
    EXPECT_FALSE(s.lastNZBPromptOnAdd);
    EXPECT_FALSE(s.lastNZBDeleteDownloadFolder);
    EXPECT_FALSE(s.lastNZBPromptOnRemove);
    EXPECT_FALSE(s.postProcess);
    EXPECT_TRUE(s.postProcessRemoveFiles);
    EXPECT_EQ(s.lastFromName, "John Doe");
    EXPECT_EQ(s.lastFromEmail, "john@example.com");
    EXPECT_EQ(s.dbClickMode1, 1);
    EXPECT_EQ(s.speedView, 1);
    EXPECT_EQ(s.lastOptionsPage, TFormOptions::PageBlacklist);
    // The selected server from SetUp is saved along with the options.
    EXPECT_EQ(s.lastServerName, "news1");
    EXPECT_EQ(engine->blacklist().items(), (std::vector<std::string>{"a@b", "c@d"}));
    EXPECT_EQ(engine->includeList().items(), std::vector<std::string>{"*.avi"});
    // "*.bas" first and "*.js" at index 18 mean the existing list held 18 entries, plus the one
    // added: 19.
    ASSERT_EQ(engine->excludeList().count(), 19u);
    EXPECT_EQ(engine->excludeList().get(0), "*.bas");
    EXPECT_EQ(engine->excludeList().get(18), "*.js");
    // All four files are written.
    TSettings read;
    // A fresh TSettings reads the file back, proving the values reached disk and not only memory.
    read.loadFromFile(home.optionsFile());
    EXPECT_EQ(read.maxConnectionsPerArticleJob, 12);
    EXPECT_EQ(read.lastFromName, "John Doe");
    // The list files are written one entry per line, each ending in CRLF.
    EXPECT_EQ(readFile(home.blacklistFile()), "a@b\r\nc@d\r\n");
    EXPECT_EQ(readFile(home.attInclFile()), "*.avi\r\n");
    // The new entry follows "*.vbs", which was the last one before.
    EXPECT_NE(readFile(home.attExclFile()).find("*.vbs\r\n*.js\r\n"), std::string::npos);

    // The dialog opens on the page it was left on; a package size that is
    // none of the items leaves the list without a choice, and OK takes 20000.
    engine->settings().headersPackageSize = 3000;
    // The KByte choice made in the previous run is read back into the radio buttons.
    ASSERT_TRUE(runOptions([](TFormOptions& d) {
        EXPECT_EQ(d.pages->currentIndex(), TFormOptions::PageBlacklist);
        EXPECT_EQ(d.comboPackageSize->currentIndex(), -1);
        EXPECT_TRUE(d.radioKByte->isChecked());
        return true;
    }));
    EXPECT_EQ(engine->settings().headersPackageSize, 20000);
}

// Browse opens the chooser only for a non-blank field. It starts at the trimmed path and writes
// the chosen folder back into the field.
TEST_F(OptionsTest, BrowseStartsAtTheTypedFolderOnly) {
    TFormOptions d(*engine);
    window->prepareOptions(d);
    folder = "/chosen/folder";
    // A field of blanks counts as empty.
    d.editAttDestPath->setText("  ");
    d.buttonBrowse->click();
    EXPECT_TRUE(titles.isEmpty()) << "no browser for an empty field";
    // The blanks around "/start" are trimmed before it is handed to the chooser.
    d.editAttDestPath->setText(" /start ");
    d.buttonBrowse->click();
    EXPECT_EQ(titles, QStringList{"Choose the folder, where the attachments should be saved."});
    EXPECT_EQ(starts, QStringList{"/start"});
    EXPECT_EQ(d.editAttDestPath->text(), "/chosen/folder");
}

// Changing the data folder moves everything at once. The move stands even though the dialog then
// closes with Cancel.
TEST_F(OptionsTest, TheDataFolderMovesAtOnceAndStaysMovedAfterCancel) {
    // The locator file lies under the test's XDG config folder, so the move records the new place
    // there.
    const std::string locator = xdg.file("config/Trevasso/qor.ini");
    window->locatorFile = locator;
    // A running job shows that the move can proceed while a download is active.
    TStepJob& job = addJob("news1", true, true);
    ASSERT_EQ(job.state(), TJobState::Running);
    std::vector<std::string> servers;
    window->onServerSelected = [&](const std::string& s) { servers.push_back(s); };
    // The target has a space in its last part and a parent folder that does not exist yet.
    const std::string target = data.file("moved/Qor Home");
    folder = QString::fromStdString(target);
    // The step clicks the button and then declines, so the dialog closes as with Cancel.
    EXPECT_FALSE(runOptions([&](TFormOptions& d) {
        d.buttonChangeDataFolder->click();
        EXPECT_EQ(d.editDataFolder->text(), folder);
        return false;  // Cancel
    }));
    // The chooser is opened once and starts at the current data folder.
    EXPECT_EQ(titles, QStringList{"Choose the new Qor-folder"});
    EXPECT_EQ(starts, QStringList{QString::fromStdString(home.path())});
    ASSERT_EQ(questions.size(), 1);
    // The question names the target first and then adds a note; only its start is checked.
    EXPECT_TRUE(questions[0].startsWith("Move the Qor-folder to " + folder + "?\n\nNote:\n\n"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    // The server is deselected (an empty name) for the move, then selected again.
    EXPECT_EQ(servers, (std::vector<std::string>{"", "news1"}));
    EXPECT_EQ(window->currentServer(), "news1");
    EXPECT_EQ(engine->home().path(), target);
    // After the move the old folder is gone, and its files are in the target.
    EXPECT_FALSE(fileExists(home.path()));
    EXPECT_TRUE(fileExists(target + "/servers.dat"));
    EXPECT_TRUE(fileExists(target + "/options.dat"));
    // The locator now points at the target, so a later start would find the folder there.
    EXPECT_EQ(THomePath::loadLocation(locator), target);
    // Files written from now on go to the new place.
    ASSERT_TRUE(runOptions([](TFormOptions& d) {
        d.editFromName->setText("Mover");
        return true;
    }));
    TSettings read;
    read.loadFromFile(target + "/options.dat");
    EXPECT_EQ(read.lastFromName, "Mover");
    EXPECT_FALSE(fileExists(home.path()));
}

// An NZB file shown in the frame is closed for the move and shown again from the new folder, and
// its queued job comes along.
TEST_F(OptionsTest, TheShownNzbFileMovesClosedAndIsShownAgain) {
    const std::string nzb = data.file("holiday.nzb");
    // A minimal NZB: one file, one group and one segment.
    writeFile(nzb, "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">"
                   "<file poster=\"p\" date=\"1\" subject=\"holiday (1/1)\"><groups><group>alt.test</group></groups>"
                   "<segments><segment bytes=\"10\" number=\"1\">h1@x</segment></segments></file></nzb>\n");
    nzbPrompts->infoAnswer = TNzbAddChoices{true, 2, true, true};  // a job for later: nothing runs
    // nzbOpened signals when the import has finished, which may be some time after openNzbFile
    // returns.
    QSignalSpy opened(window.get(), &TFormMainQor46::nzbOpened);
    window->openNzbFile(QString::fromStdString(nzb));
    ASSERT_TRUE(opened.wait(20000));
    const std::string shown = window->nzbFrame().current();
    ASSERT_FALSE(shown.empty());
    // The header manager has something open that the move must close and reopen.
    ASSERT_GT(engine->headerManager().openCount(), 0u);

    const std::string target = data.file("moved");
    folder = QString::fromStdString(target);
    // Only the move matters here, so the return value of runOptions is ignored.
    runOptions([](TFormOptions& d) {
        d.buttonChangeDataFolder->click();
        return false;
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    EXPECT_EQ(engine->home().path(), target);
    EXPECT_EQ(window->nzbFrame().current(), shown);
    EXPECT_GT(engine->headerManager().openCount(), 0u) << "shown again, from the new place";
    // The NZB's database folder is looked up under the new home.
    EXPECT_TRUE(fileExists(engine->home().nzbDbFolder(shown)));
    EXPECT_FALSE(fileExists(home.path()));
    EXPECT_EQ(engine->jobQueue().count(), 1u) << "the queued job came along";
}

// After a No, the running job is still cancelled and the server selected again. Refused targets
// also leave the home where it was.
TEST_F(OptionsTest, ANoOrARefusedTargetStillCancelsAndSelectsTheServerAgain) {
    std::vector<std::string> servers;
    window->onServerSelected = [&](const std::string& s) { servers.push_back(s); };
    // This job is started and running when the dialog opens.
    addJob("news1", true, true);
    folder = QString::fromStdString(data.file("other"));
    answer = false;
    runOptions([](TFormOptions& d) {
        d.buttonChangeDataFolder->click();
        return false;
    });
    // The question was asked once. With answer false, home stays unchanged.
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(engine->status().runningJobs, 0);
    EXPECT_EQ(engine->jobQueue().count(), 0u) << "the cancelled job went to the finished ones";
    EXPECT_EQ(servers, (std::vector<std::string>{"", "news1"}));
    EXPECT_EQ(engine->home().path(), home.path());

    // Into a folder that holds a "Cache" already: nothing moves.
    ensureDir(data.file("busy/Cache"));
    // "busy" already holds a "Cache", which clashes with the cache to be copied.
    folder = QString::fromStdString(data.file("busy"));
    answer = true;
    runOptions([](TFormOptions& d) {
        d.buttonChangeDataFolder->click();
        return false;
    });
    // One error names the clashing path, and the listing shows nothing was copied beside it.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QString::fromStdString("Destination already exists: " + data.file("busy/Cache"))))
        << errors[0].toStdString();
    EXPECT_EQ(engine->home().path(), home.path());
    EXPECT_EQ(qor::test::listDir(data.file("busy")), std::vector<std::string>{"Cache"});

    // Inside itself, or the folder itself: refused, or not even asked.
    errors.clear();
    questions.clear();
    // A target below the current home is refused with an error.
    folder = QString::fromStdString(home.path() + "/Sub");
    runOptions([](TFormOptions& d) {
        d.buttonChangeDataFolder->click();
        return false;
    });
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("The new folder lies inside the current Qor folder")) << errors[0].toStdString();
    // Choosing the current home is dropped before any question is asked.
    folder = QString::fromStdString(home.path());
    questions.clear();
    runOptions([](TFormOptions& d) {
        d.buttonChangeDataFolder->click();
        return false;
    });
    EXPECT_TRUE(questions.isEmpty());
    // The refused subfolder was never created.
    EXPECT_FALSE(fileExists(home.path() + "/Sub"));
}

// The copy fails deep in the cache after the servers and jobs have already been copied. The old
// folder must stay in use and unchanged.
TEST_F(OptionsTest, AMoveThatFailsHalfwayLeavesTheOldFolderInUseAndWhole) {
    // A path too long for the system in the new place, deep in the cache:
    // the jobs and servers are copied by then.
    std::string deep = home.cacheFolder();
    // Nineteen parts of 201 characters add 3819 characters below the cache folder.
    for (int i = 0; i < 19; ++i) deep += "/" + std::string(200, 'd');
    // The extra 7 is "/a.nws" plus a terminating zero. The file's full path must stay under 4096
    // in the old place. The target's two extra 200-character parts then push the same file past
    // that limit.
    ASSERT_LT(deep.size() + 7, 4096u);
    ensureDir(deep);
    writeFile(deep + "/a.nws", "article");
    std::string target = data.file(std::string(200, 't'));
    target += "/" + std::string(200, 'u');
    folder = QString::fromStdString(target);
    // The home's listing before the move, compared after the failure.
    const std::vector<std::string> before = qor::test::listDir(home.path());
    runOptions([](TFormOptions& d) {
        d.buttonChangeDataFolder->click();
        return false;
    });
    ASSERT_EQ(errors.size(), 1);
    // The error ends by naming the folder that stays in use.
    EXPECT_TRUE(errors[0].endsWith("The Qor folder stays in " + QString::fromStdString(home.path()) + "."))
        << errors[0].toStdString();
    EXPECT_EQ(engine->home().path(), home.path());
    EXPECT_EQ(qor::test::listDir(home.path()), before);
    EXPECT_EQ(readFile(deep + "/a.nws"), "article");
    // Even the newly made parent of the target is removed when the half copy is taken back.
    EXPECT_FALSE(fileExists(data.file(std::string(200, 't')))) << "the half copy is taken back";
    // The server is selected again after the failed move.
    EXPECT_EQ(window->currentServer(), "news1");
}

// Throwing EAbort from the progress hook acts like the user cancelling. That is reported as a
// note, not an error.
TEST_F(OptionsTest, ACancelledMoveTakesBackTheCopy) {
    ensureDir(home.cacheFolder() + "/01");
    writeFile(home.cacheFolder() + "/01/x.nws", "article");
    const std::string target = data.file("cancelled");
    folder = QString::fromStdString(target);
    runOptions([this](TFormOptions& d) {
        // The hook is called with each entry's path relative to the home. It throws at the one
        // cache file.
        d.onMoveProgress = [](const std::string& entry) {
            if (entry == "Cache/01/x.nws") throw EAbort();
        };
        d.buttonChangeDataFolder->click();
        // After the cancel, the field shows the old home again.
        EXPECT_EQ(d.editDataFolder->text().toStdString(), home.path());
        return false;
    });
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(notes, QStringList{"The move was cancelled. The Qor folder stays in " + QString::fromStdString(home.path()) + "."});
    EXPECT_EQ(engine->home().path(), home.path());
    EXPECT_FALSE(fileExists(target));
    EXPECT_EQ(readFile(home.cacheFolder() + "/01/x.nws"), "article");
}

// Switching the association on writes a desktop file under the test's XDG data folder. The box
// reflects that file, not the setting.
TEST_F(OptionsTest, TheAssociationIsSwitchedOnAndOffAndShownLive) {
    TFormOptions d(*engine);
    window->prepareOptions(d);
    d.fill();
    // The test's XDG folders start empty, so there is no association yet.
    EXPECT_FALSE(d.checkAssociated->isChecked());
    d.buttonAssociation->click();
    EXPECT_EQ(questions.last(), "Would you like to associate Trevasso with NZB-files?");
    EXPECT_TRUE(d.checkAssociated->isChecked());
    EXPECT_TRUE(d.settings.associateNZB);
    EXPECT_TRUE(QFile::exists(d.association.desktopFilePath()));
    EXPECT_TRUE(d.association.desktopFilePath().startsWith(QString::fromStdString(xdg.path())));
    EXPECT_TRUE(errors.isEmpty());

    // The box shows what is there, not the setting.
    TFormOptions again(*engine);
    window->prepareOptions(again);
    again.settings.associateNZB = false;
    again.fill();
    EXPECT_TRUE(again.checkAssociated->isChecked());

    // Answering No leaves the association as it is.
    answer = false;
    d.buttonAssociation->click();
    EXPECT_TRUE(d.checkAssociated->isChecked()) << "No changes nothing";
    answer = true;
    // With the box checked, the same button now offers removal.
    d.buttonAssociation->click();
    EXPECT_EQ(questions.last(), "Would you like to remove the association with NZB-files?");
    EXPECT_FALSE(d.checkAssociated->isChecked());
    EXPECT_FALSE(d.settings.associateNZB);
    EXPECT_FALSE(QFile::exists(d.association.desktopFilePath()));

    // A folder that cannot be written: the error, then that nothing changed.
    ASSERT_TRUE(QDir().rmdir(QString::fromStdString(xdg.file("data/applications"))));
    writeFile(xdg.file("data/applications"), "a file where the folder should be");
    d.buttonAssociation->click();
    // The first error comes from the failed write. The second says the setting was not changed.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[1], "The setting could not be changed");
    EXPECT_FALSE(d.checkAssociated->isChecked());
}

// The copy runs on its own thread while the window's event loop keeps going. The progress dialog
// shows bytes and a label, and its Cancel stops the copy.
TEST_F(OptionsTest, TheCopyRunsBesideTheWindowWithItsProgressAndStopsOnCancel) {
    // Two MiB in the servers' folder, copied before the cache, where the
    // copy is held until the test let it go on.
    ensureDir(home.path() + "/Servers/news1/Newsgroups/alt.test");
    // 2 << 20 is 2,097,152 bytes, far more than the one article in the cache.
    writeFile(home.path() + "/Servers/news1/Newsgroups/alt.test/FID.DAT", std::string(2 << 20, 'f'));
    ensureDir(home.cacheFolder() + "/01");
    writeFile(home.cacheFolder() + "/01/x.nws", "article");
    const std::vector<std::string> before = qor::test::listDir(home.path());
    const std::string target = data.file("new/place");
    folder = QString::fromStdString(target);
    // phase is shared between the copy thread, which waits in the hook, and the timer on the
    // window's thread.
    std::atomic<int> phase{0};  // 1: the copy waits at "Cache"; 2: it goes on
    int ticks = 0, valueHeld = -1;
    QString labelHeld, labelCancelling;
    bool cancelShown = false;
    QTimer watch;
    watch.setInterval(5);
    runOptions([&](TFormOptions& d) {
        // The hook runs on the copy thread. At the "Cache" entry it blocks until the timer moves
        // phase past 1.
        d.onMoveProgress = [&](const std::string& entry) {
            if (entry != "Cache") return;
            phase = 1;
            while (phase.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        // The window's loop goes on while the copy is held on its thread.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++ticks;
            // The lambda acts only while the copy is held and the progress dialog exists.
            if (phase.load() != 1 || !d.moveProgress) return;
            QProgressDialog& p = *d.moveProgress;
            // The latest figures arrive on a later turn of the loop.
            if (p.value() <= 0 || valueHeld >= 0) return;
            valueHeld = p.value();
            labelHeld = p.labelText();
            // The first push button found is taken as the progress dialog's Cancel.
            auto* cancel = p.findChild<QPushButton*>();
            cancelShown = cancel != nullptr;
            if (cancel) cancel->click();
            // The label is read right after the click to see the cancelling text.
            labelCancelling = p.labelText();
            // This releases the copy thread, which then finds the cancel and takes the copy back.
            phase = 2;
        });
        watch.start();
        d.buttonChangeDataFolder->click();
        watch.stop();
        // The progress dialog is gone once the click returns.
        EXPECT_EQ(d.moveProgress, nullptr);
        EXPECT_EQ(d.editDataFolder->text().toStdString(), home.path());
        return false;
    });
    EXPECT_GT(ticks, 1);
    // The servers' folder is most of the bytes.
    EXPECT_GT(valueHeld, TFormOptions::kMoveSteps / 2);
    EXPECT_LT(valueHeld, TFormOptions::kMoveSteps);
    EXPECT_FALSE(labelHeld.isEmpty());
    EXPECT_NE(labelHeld, "Preparing...");
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(labelCancelling, "Cancelling...");
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    EXPECT_EQ(notes, QStringList{"The move was cancelled. The Qor folder stays in " + QString::fromStdString(home.path()) + "."});
    EXPECT_EQ(engine->home().path(), home.path());
    EXPECT_FALSE(fileExists(data.file("new"))) << "the half copy is taken back";
    EXPECT_EQ(qor::test::listDir(home.path()), before);
    EXPECT_EQ(window->currentServer(), "news1");
    // The engine no longer reports a move in progress.
    EXPECT_FALSE(engine->movingDataFolder());
}

// A file handed over while the copy is paused is held back. It is imported only once the move is
// done, into the new folder.
TEST_F(OptionsTest, AnNzbFileHandedOverDuringTheMoveIsOpenedInTheNewFolder) {
    const std::string nzb = data.file("meanwhile.nzb");
    writeFile(nzb, "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">"
                   "<file poster=\"p\" date=\"1\" subject=\"meanwhile (1/1)\"><groups><group>alt.test</group></groups>"
                   "<segments><segment bytes=\"10\" number=\"1\">m1@x</segment></segments></file></nzb>\n");
    nzbPrompts->infoAnswer = TNzbAddChoices{true, 2, true, true};
    QSignalSpy opened(window.get(), &TFormMainQor46::nzbOpened);
    const std::string target = data.file("moved");
    folder = QString::fromStdString(target);
    std::atomic<int> phase{0};
    int openedDuringMove = -1;
    QTimer watch;
    watch.setInterval(5);
    // Once the copy waits at the servers file, a handover arrives. Zero openings right after show
    // the import was deferred.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (phase.load() != 1) return;
        // A second start hands a file over while the copy is halfway.
        window->handOver(QString::fromStdString(nzb));
        openedDuringMove = opened.count();
        phase = 2;
    });
    runOptions([&](TFormOptions& d) {
        d.onMoveProgress = [&](const std::string& entry) {
            // The copy pauses at the servers file, which is copied before the move ends.
            if (entry != kServersFile) return;
            phase = 1;
            while (phase.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        watch.start();
        d.buttonChangeDataFolder->click();
        watch.stop();
        return false;
    });
    EXPECT_EQ(openedDuringMove, 0) << "nothing is imported into the folder being copied";
    ASSERT_EQ(engine->home().path(), target);
    // The deferred import may already be done after the move, or may still come later.
    ASSERT_TRUE(opened.count() > 0 || opened.wait(20000));
    // Argument 1 of nzbOpened is the success flag and argument 2 is its message, shown on failure.
    EXPECT_TRUE(opened.at(0).at(1).toBool()) << opened.at(0).at(2).toString().toStdString();
    EXPECT_EQ(engine->jobQueue().count(), 1u);
    const std::string shown = window->nzbFrame().current();
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(fileExists(engine->home().nzbDbFolder(shown))) << "in the new folder";
    EXPECT_FALSE(fileExists(home.path())) << "the old one is gone whole";
}

// An error thrown on the copy thread reaches the window as one message. The old folder stays in
// use unchanged, and the half copy is removed.
TEST_F(OptionsTest, AFailureOnTheCopyThreadIsShownAndTheOldFolderStays) {
    const std::vector<std::string> before = qor::test::listDir(home.path());
    folder = QString::fromStdString(data.file("full/disk"));
    runOptions([](TFormOptions& d) {
        d.onMoveProgress = [](const std::string& entry) {
            // ENOSPC is the C library's "no space" error code. Its text is expected in the
            // message.
            if (entry == kServersFile) throw EFileError("Cannot write", entry, ENOSPC);
        };
        d.buttonChangeDataFolder->click();
        return false;
    });
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("No space left on device")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith("The Qor folder stays in " + QString::fromStdString(home.path()) + "."));
    EXPECT_EQ(engine->home().path(), home.path());
    EXPECT_EQ(qor::test::listDir(home.path()), before);
    // The target's new parent folder is removed too.
    EXPECT_FALSE(fileExists(data.file("full")));
}

// The running instance listens on a socket tied to the data folder. After a move it follows to the
// new folder, so a second start that reads the locator can still hand over its file.
TEST_F(OptionsTest, ASecondStartAfterTheMoveStillReachesTheRunningWindow) {
    // The runtime folder of the sockets, the test's own.
    const std::string runtime = xdg.file("run");
    // The runtime folder is made private, with mode 0700, for the sockets.
    ensureDir(runtime, 0700);
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
    // What the program does at start: one socket for the folder, and the
    // window's moves followed.
    TSingleInstance instance(TSingleInstance::defaultSocketPath(QString::fromStdString(home.path())));
    ASSERT_TRUE(instance.listen());
    // Files received on the socket go to the window's handover, just as at program start.
    QObject::connect(&instance, &TSingleInstance::received, window.get(), &TFormMainQor46::handOver);
    // On a move the instance must move its socket along; follow reports whether it did.
    window->onDataFolderMoved = [&](const QString& f) { EXPECT_TRUE(instance.follow(f)); };
    // The locator lies under the fixture's XDG config folder.
    window->locatorFile = locatorFilePath("qor");

    const std::string target = data.file("moved/Qor Home");
    folder = QString::fromStdString(target);
    runOptions([](TFormOptions& d) {
        d.buttonChangeDataFolder->click();
        return false;
    });
    ASSERT_EQ(engine->home().path(), target);
    ASSERT_EQ(THomePath::loadLocation(locatorFilePath("qor")), target);

    // The program started again without --data: it reads the locator file,
    // finds this one at the moved folder's socket, hands its file over, ends.
    const std::string nzb = data.file("later.nzb");
    writeFile(nzb, "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">"
                   "<file poster=\"p\" date=\"1\" subject=\"later (1/1)\"><groups><group>alt.test</group></groups>"
                   "<segments><segment bytes=\"10\" number=\"1\">l1@x</segment></segments></file></nzb>\n");
    nzbPrompts->infoAnswer = TNzbAddChoices{true, 2, true, true};
    QSignalSpy received(&instance, &TSingleInstance::received);
    QSignalSpy opened(window.get(), &TFormMainQor46::nzbOpened);
    // The real program starts offscreen with the same environment, so it finds the same locator
    // and runtime folder. Its error output is forwarded to the test's.
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The NZB path is the only argument.
    second.start(QOR_PATH, {QString::fromStdString(nzb)});
    // The second process must end within 30 s after handing its file over.
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitCode(), 0) << "the second start ends at once";
    // Exactly one handover arrived, and it carried the NZB path.
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString().toStdString(), nzb);
    EXPECT_TRUE(opened.count() > 0 || opened.wait(20000)) << "the running window took the file";
    EXPECT_EQ(engine->jobQueue().count(), 1u);
    // The runtime variable is set back to its old value.
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}
