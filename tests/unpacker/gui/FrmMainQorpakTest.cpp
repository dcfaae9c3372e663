// The Qorpak window, offscreen, with real archives and answers given in
// place of the dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <functional>
#include <sys/stat.h>

#include "common/FileTools.h"
#include "support/RarFixture.h"
#include "support/TestSupport.h"
#include "unpacker/QorpakOptions.h"
#include "unpacker/gui/FrmMainQorpak.h"

namespace qor {
namespace {

using test::TempDir;

// Answers the window's questions from fields and callbacks the test sets. An unset callback
// answers false, as a cancelled dialog would. Messages and where each file dialog would open are
// recorded for the checks.
struct FakePrompts : TQorpakPrompts {
    std::function<bool(int maxLen, QString&)> password;
    std::function<bool(QString&)> volume;
    QStringList messages;
    QString archiveChoice, folderChoice;
    QStringList asked;  // what the file dialogs were opened on

    bool askPassword(QWidget*, int maxLen, QString& pw) override { return password ? password(maxLen, pw) : false; }
    bool findVolume(QWidget*, QString& path) override { return volume ? volume(path) : false; }
    QString chooseArchive(QWidget*, const QString& folder, const QString& name) override {
        // Recorded as "folder|name" so one string shows both where the chooser starts and what it
        // preselects.
        asked << folder + "|" + name;
        return archiveChoice;
    }
    QString chooseFolder(QWidget*, const QString& start, const QPoint&) override {
        asked << start;
        return folderChoice;
    }
    void showMessage(QWidget*, const QString& text) override { messages << text; }
};

QString q(const std::string& s) { return QString::fromStdString(s); }

class QorpakWindowTest : public ::testing::Test {
protected:
    // Kept inside the temporary folder, so each test starts without saved options unless it writes
    // some first.
    std::string options() const { return tmp.file("config/Trevasso/qorpak.ini"); }
    std::string dir() const { return tmp.file("dl"); }

    // A set of RAR volumes in dl/ named base.partN.rar; answers their paths.
    std::vector<std::string> makeSet(const std::string& base, const std::map<std::string, std::string>& files,
                                     std::vector<std::string> switches = {"-m0", "-v100k"}) {
        // The source tree lies outside dl/, so listing dl/ finds only what rar wrote there.
        const std::string src = tmp.file("src-" + base);
        test::makeTree(src, files);
        ensureDir(dir(), 0755);
        const std::string first = joinPath(dir(), base + ".rar");
        test::makeRar(first, src, switches);
        std::vector<std::string> vols;
        // A prefix match on base plus a dot keeps this set's volumes. It skips the extraction
        // folder dl/base, which has no dot, and any other set in dl/.
        for (const std::string& n : test::listDir(dir()))
            if (n.rfind(base + ".", 0) == 0) vols.push_back(joinPath(dir(), n));
        if (vols.empty()) vols.push_back(first);
        return vols;
    }

    TempDir tmp;
    FakePrompts prompts;
};

// 1,100,000 bytes cut at -v100k give at least ten volumes, so the names carry two-digit numbers
// such as part03.
TEST_F(QorpakWindowTest, ThirdVolumeSelectsTheFirstAndProposesTheDestination) {
    QOR_SKIP_WITHOUT_RAR();
    const std::vector<std::string> vols = makeSet("movie", {{"m.bin", test::noiseBytes(1100000, 1)}});
    ASSERT_GE(vols.size(), 10u);  // two-digit numbers
    const std::string third = joinPath(dir(), "movie.part03.rar");
    ASSERT_TRUE(fileExists(third));

    TFormMainQorpak w(&prompts, options());
    // Starting from the third volume still selects part01. The destination is proposed as the
    // set's base name in the volumes' folder.
    w.handleCommandLine({q(third)});
    EXPECT_EQ(w.comboSourceFilename->currentText(), q(joinPath(dir(), "movie.part01.rar")));
    EXPECT_EQ(w.comboSourceFilename->count(), 2);
    EXPECT_EQ(w.comboSourceFilename->toolTip(), q(joinPath(dir(), "movie.part01.rar")));
    EXPECT_EQ(w.editDestPath->text(), q(joinPath(dir(), "movie")));

    // With a remembered destination parent, the set's name goes below it.
    TQorpakOptions o;
    o.lastDestPath = "/home/u/Unpacked";
    o.save(options());
    TFormMainQorpak w2(&prompts, options());
    EXPECT_EQ(w2.editDestPath->text(), "/home/u/Unpacked");
    w2.handleCommandLine({"--", q(third)});
    EXPECT_EQ(w2.editDestPath->text(), "/home/u/Unpacked/movie");
}

TEST_F(QorpakWindowTest, OldStyleVolumeSelectsTheRarVolume) {
    ensureDir(dir(), 0755);
    for (const char* n : {"old.rar", "old.r00", "old.r01"}) test::writeFile(joinPath(dir(), n), "x");
    TFormMainQorpak w(&prompts, options());
    // From old.r01 the search lands on old.rar, and the second argument has no effect on the
    // selection.
    w.handleCommandLine({q(joinPath(dir(), "old.r01")), "ignored"});
    EXPECT_EQ(w.comboSourceFilename->currentText(), q(joinPath(dir(), "old.rar")));
    // Choosing it again adds nothing.
    w.selectSource(q(joinPath(dir(), "old.r01")));
    EXPECT_EQ(w.comboSourceFilename->count(), 2);
    // Something that is no file is ignored.
    TFormMainQorpak w2(&prompts, options());
    // A folder and a missing file are both dropped without adding an entry.
    w2.handleCommandLine({q(dir())});
    w2.handleCommandLine({q(joinPath(dir(), "missing.rar"))});
    EXPECT_EQ(w2.comboSourceFilename->count(), 0);
}

TEST_F(QorpakWindowTest, EmptyFieldsAreRequired) {
    TFormMainQorpak w(&prompts, options());
    w.show();
    // Offscreen, hasFocus only reports true for a widget in the active window, so the window is
    // made active first.
    QApplication::setActiveWindow(&w);
    w.editDestPath->clear();
    // The source is checked before the destination. Each check reports and focuses its field.
    // Nothing is saved or logged, so the checks run before options are written.
    w.buttonStart->click();
    EXPECT_EQ(prompts.messages, QStringList{"Field is required"});
    EXPECT_TRUE(w.comboSourceFilename->hasFocus());
    w.comboSourceFilename->setEditText("/x/a.rar");
    w.buttonStart->click();
    EXPECT_EQ(prompts.messages, (QStringList{"Field is required", "Field is required"}));
    EXPECT_TRUE(w.editDestPath->hasFocus());
    EXPECT_FALSE(fileExists(options()));
    EXPECT_TRUE(w.logLines().isEmpty());
}

TEST_F(QorpakWindowTest, SuccessfulRunShowsProgressSavesOptionsAndCloses) {
    QOR_SKIP_WITHOUT_RAR();
    const std::map<std::string, std::string> files{{"sub/data.bin", test::noiseBytes(3000000, 2)},
                                                   {"readme.txt", "read me\n"}};
    // 3,000,000 bytes at -v1m give several volumes, so progress must move across them. The source
    // readme is read-only to test the permission of the extracted copy.
    const std::vector<std::string> vols = makeSet("set", files, {"-m0", "-v1m"});
    ::chmod(joinPath(tmp.file("src-set"), "readme.txt").c_str(), 0444);

    TFormMainQorpak w(&prompts, options());
    QStringList titles;
    QObject::connect(&w, &QWidget::windowTitleChanged, [&](const QString& t) { titles << t; });
    w.show();
    w.selectSource(q(vols[0]));
    const std::string dest = joinPath(dir(), "set");
    EXPECT_EQ(w.editDestPath->text(), q(dest));
    w.buttonStart->click();

    // On success the window closes itself and the log holds only the finish line.
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.logLines(), QStringList{"*** Finished"});
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_EQ(test::readTree(dest), (std::map<std::string, std::string>{
                                        {"readme.txt", "read me\n"}, {"sub", test::kFolder}, {"sub/data.bin", files.at("sub/data.bin")}}));
    // Progress named every volume, counted in the title and the labels.
    EXPECT_EQ(w.touchedArchives, (std::set<std::string, ILess>(vols.begin(), vols.end())));
    EXPECT_EQ(w.touchedFiles, (std::set<std::string, ILess>{"readme.txt", "sub/data.bin"}));
    // At least two titles show a one-decimal percentage and the current file's name. The last
    // title has no progress part.
    EXPECT_GE(titles.filter(QRegularExpression("^[0-9]+\\.[0-9]% - data\\.bin - Qor-UnRAR$")).size(), 2)
        << titles.join(" | ").toStdString();
    EXPECT_EQ(titles.last(), "Qor-UnRAR");
    // labelInfo2 ends on the member's path and bytes done out of its size, written with thousands
    // separators.
    EXPECT_TRUE(QRegularExpression("^sub/data\\.bin \\([0-9,]+ / 3,000,000\\)$").match(w.labelInfo2->text()).hasMatch())
        << w.labelInfo2->text().toStdString();
    // The volumes stay; the read-only file is writable for its owner again.
    for (const std::string& v : vols) EXPECT_TRUE(fileExists(v));
    struct stat st {};
    ASSERT_EQ(::stat(joinPath(dest, "readme.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    // Both saved paths are dl: the destination remembered is the parent of dl/set, not the set
    // folder. Lines end with CRLF.
    EXPECT_EQ(test::readFile(options()),
              "[Options]\r\nLastSourcePath=" + dir() + "\r\nLastDestPath=" + dir() + "\r\nDeleteRarFiles=0\r\n");
}

TEST_F(QorpakWindowTest, DeleteRarFilesRemovesOnlyTheVolumesProgressNamed) {
    QOR_SKIP_WITHOUT_RAR();
    const std::vector<std::string> vols = makeSet("set", {{"data.bin", test::noiseBytes(250000, 3)}});
    // A second set in the same folder must survive, so deletion follows the volumes progress
    // named, not a pattern in the folder.
    const std::vector<std::string> other = makeSet("other", {{"o.bin", test::noiseBytes(250000, 4)}});
    TFormMainQorpak w(&prompts, options());
    w.show();
    w.selectSource(q(vols[0]));
    w.checkDeleteRarFiles->setChecked(true);
    w.buttonStart->click();
    EXPECT_EQ(w.logLines(), QStringList{"*** Finished"});
    EXPECT_FALSE(w.isVisible());
    for (const std::string& v : vols) EXPECT_FALSE(fileExists(v)) << v;
    for (const std::string& v : other) EXPECT_TRUE(fileExists(v)) << v;
    TQorpakOptions o;
    o.load(options());
    EXPECT_TRUE(o.deleteRarFiles);
}

// A first run fills dl/set without deleting. The second run proposes the same folder and must
// finish without a refusal, then delete the volumes.
TEST_F(QorpakWindowTest, ARunRepeatedIntoTheSameFolderSucceedsAndDeletesTheVolumes) {
    QOR_SKIP_WITHOUT_RAR();
    const std::map<std::string, std::string> files{{"data.bin", test::noiseBytes(250000, 5)}, {"a.txt", "a\n"}};
    const std::vector<std::string> vols = makeSet("set", files);
    const std::string dest = joinPath(dir(), "set");
    {
        TFormMainQorpak w(&prompts, options());
        w.show();
        w.selectSource(q(vols[0]));
        w.buttonStart->click();
        ASSERT_EQ(w.logLines(), QStringList{"*** Finished"});
    }
    for (const std::string& v : vols) ASSERT_TRUE(fileExists(v)) << v;
    TFormMainQorpak w(&prompts, options());
    w.show();
    w.selectSource(q(vols[0]));
    ASSERT_EQ(w.editDestPath->text(), q(dest));
    w.checkDeleteRarFiles->setChecked(true);
    w.buttonStart->click();
    EXPECT_EQ(w.logLines(), QStringList{"*** Finished"});
    EXPECT_FALSE(w.isVisible());
    for (const std::string& v : vols) EXPECT_FALSE(fileExists(v)) << v;
    EXPECT_EQ(test::readTree(dest), files);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(QorpakWindowTest, PasswordIsAskedWhileTheWindowIsBusy) {
    QOR_SKIP_WITHOUT_RAR();
    const std::vector<std::string> vols = makeSet("enc", {{"secret.txt", "hidden\n"}}, {"-psecret"});
    TFormMainQorpak w(&prompts, options());
    w.show();
    int asked = 0;
    // Runs inside the extraction, so it sees the window in its busy state. 511 is the length the
    // window passes for a password.
    prompts.password = [&](int maxLen, QString& pw) {
        ++asked;
        EXPECT_EQ(maxLen, 511);
        EXPECT_TRUE(w.busy);
        EXPECT_FALSE(w.buttonStart->isEnabled());
        EXPECT_FALSE(w.editDestPath->isEnabled());
        EXPECT_EQ(w.buttonCancel->text(), "Cancel");
        EXPECT_TRUE(w.panelProgress->isVisible());
        EXPECT_EQ(w.labelInfo1->text(), "enc.rar");
        EXPECT_GE(w.height(), 400);
        // The window refuses to close meanwhile.
        w.close();
        EXPECT_TRUE(w.isVisible());
        pw = "secret";
        return true;
    };
    w.selectSource(q(vols[0]));
    w.buttonStart->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.logLines(), QStringList{"*** Finished"});
    EXPECT_EQ(test::readFile(joinPath(dir(), "enc/secret.txt")), "hidden\n");
}

TEST_F(QorpakWindowTest, CancelLogsAbortedKeepsTheArchivesAndStaysOpen) {
    QOR_SKIP_WITHOUT_RAR();
    const std::vector<std::string> vols = makeSet("enc", {{"secret.bin", test::noiseBytes(200000, 5)}}, {"-psecret"});
    TFormMainQorpak w(&prompts, options());
    w.show();
    // Pressing Cancel during the question only marks the request; the password still comes back
    // true. The run must then stop on its own.
    prompts.password = [&](int, QString& pw) {
        w.buttonCancel->click();
        EXPECT_TRUE(w.cancelRequested);
        pw = "secret";
        return true;
    };
    w.selectSource(q(vols[0]));
    w.checkDeleteRarFiles->setChecked(true);
    w.buttonStart->click();
    // Aborted runs keep the volumes even with deletion checked, extract nothing, and leave the
    // window open and idle with Close on its button.
    EXPECT_EQ(w.logLines(), QStringList{"*** ABORTED"});
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.busy);
    EXPECT_TRUE(w.buttonStart->isEnabled());
    EXPECT_EQ(w.buttonCancel->text(), "Close");
    EXPECT_FALSE(w.panelProgress->isVisible());
    EXPECT_TRUE(w.panelLog->isVisible());
    EXPECT_TRUE(fileExists(vols[0]));
    EXPECT_TRUE(test::readTree(joinPath(dir(), "enc")).empty());
    // Cancelling the password question stops the run the same way.
    prompts.password = [](int, QString&) { return false; };
    w.buttonStart->click();
    EXPECT_EQ(w.logLines(), QStringList{"*** ABORTED"});
}

TEST_F(QorpakWindowTest, ErrorsAreLoggedAndNothingIsDeleted) {
    QOR_SKIP_WITHOUT_RAR();
    const std::string data = test::noiseBytes(150000, 6);
    const std::vector<std::string> vols = makeSet("bad", {{"broken.bin", data}, {"fine.txt", "fine\n"}}, {"-m0"});
    // -m0 stores the data uncompressed, so a 64-byte slice of it appears in the first volume.
    // flipByteAt uses that slice to damage broken.bin's bytes there.
    test::flipByteAt(vols[0], data.substr(70000, 64));
    TFormMainQorpak w(&prompts, options());
    w.show();
    w.selectSource(q(vols[0]));
    w.checkDeleteRarFiles->setChecked(true);
    w.buttonStart->click();
    // The error line gives a number and text, then the archive and member, a blank line and the
    // abort. fine.txt is still extracted.
    EXPECT_EQ(w.logLines(), (QStringList{"*** Error: 12 - bad archive data (damaged/incomplete?)", "    Archive: " + q(vols[0]),
                                          "    File: broken.bin", "", "*** ABORTED"}));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(fileExists(vols[0]));
    EXPECT_EQ(test::readTree(joinPath(dir(), "bad")), (std::map<std::string, std::string>{{"fine.txt", "fine\n"}}));
}

TEST_F(QorpakWindowTest, RefusedMembersAreLogged) {
    QOR_SKIP_WITHOUT_RAR();
    // No switches: a single archive without volumes. The user's own mine.txt differs and must not
    // be overwritten, while new.txt is still written.
    const std::vector<std::string> vols = makeSet("mine", {{"mine.txt", "archive\n"}, {"new.txt", "new\n"}}, {});
    test::writeFile(joinPath(dir(), "mine/mine.txt"), "user\n");
    TFormMainQorpak w(&prompts, options());
    w.show();
    w.selectSource(q(vols[0]));
    w.buttonStart->click();
    EXPECT_EQ(w.logLines(), (QStringList{"*** Refused: file exists, not overwritten", "    Archive: " + q(vols[0]),
                                          "    File: mine.txt", "", "*** ABORTED"}));
    EXPECT_EQ(test::readFile(joinPath(dir(), "mine/mine.txt")), "user\n");
    EXPECT_EQ(test::readFile(joinPath(dir(), "mine/new.txt")), "new\n");
}

TEST_F(QorpakWindowTest, MissingVolumeIsFoundThroughTheDialogOrCancelled) {
    QOR_SKIP_WITHOUT_RAR();
    const std::map<std::string, std::string> files{{"v.bin", test::noiseBytes(250000, 7)}};
    const std::vector<std::string> vols = makeSet("set", files);
    // 250,000 bytes at -v100k give exactly three volumes; the second is moved and renamed so it
    // cannot be found by name.
    ASSERT_EQ(vols.size(), 3u);
    ensureDir(tmp.file("moved"), 0755);
    const std::string moved = joinPath(tmp.file("moved"), "renamed.rar");
    ASSERT_EQ(::rename(vols[1].c_str(), moved.c_str()), 0);

    TFormMainQorpak w(&prompts, options());
    w.show();
    w.selectSource(q(vols[0]));
    QStringList asked;
    // Refusing the question aborts before v.bin is written. The question names the missing
    // volume's expected path.
    prompts.volume = [&](QString& path) {
        asked << path;
        return false;
    };
    w.buttonStart->click();
    EXPECT_EQ(asked, QStringList{q(vols[1])});
    EXPECT_EQ(w.logLines(), QStringList{"*** ABORTED"});
    EXPECT_FALSE(fileExists(joinPath(dir(), "set/v.bin")));

    // The moved file answers for the second volume and the real third volume answers any later
    // question. The run must continue across the renamed file.
    prompts.volume = [&](QString& path) {
        path = path == q(vols[1]) ? q(moved) : q(vols[2]);
        return true;
    };
    w.buttonStart->click();
    EXPECT_EQ(w.logLines(), QStringList{"*** Finished"});
    EXPECT_EQ(test::readFile(joinPath(dir(), "set/v.bin")), files.at("v.bin"));
}

TEST_F(QorpakWindowTest, MissingLibraryIsShownAndTheWindowReturnsToIdle) {
    ensureDir(dir(), 0755);
    test::writeFile(joinPath(dir(), "x.rar"), "x");
    // The third argument names a library that cannot be loaded. The single message must name the
    // package to install, and the busy state, button and wait cursor must all be undone.
    TFormMainQorpak w(&prompts, options(), "libqor-absent.so.5");
    w.show();
    w.selectSource(q(joinPath(dir(), "x.rar")));
    w.buttonStart->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].contains("Install the package libunrar5")) << prompts.messages[0].toStdString();
    EXPECT_FALSE(w.busy);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.buttonStart->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QorpakWindowTest, UnwritableOptionsStopTheStart) {
    ensureDir(dir(), 0755);
    test::writeFile(joinPath(dir(), "x.rar"), "x");
    test::writeFile(tmp.file("blocker"), "a file where the folder should be");
    // The options path lies below a regular file, so saving fails. The one message, the empty log
    // and the missing dl/x show that options are saved before extraction starts.
    TFormMainQorpak w(&prompts, tmp.file("blocker/qorpak.ini"));
    w.show();
    w.selectSource(q(joinPath(dir(), "x.rar")));
    w.buttonStart->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(w.logLines().isEmpty());
    EXPECT_FALSE(fileExists(joinPath(dir(), "x")));
}

TEST_F(QorpakWindowTest, BrowseButtonsOpenWhereTheFieldsPoint) {
    ensureDir(dir(), 0755);
    test::writeFile(joinPath(dir(), "a.rar"), "x");
    TQorpakOptions o;
    o.lastSourcePath = "/last/source";
    o.save(options());
    TFormMainQorpak w(&prompts, options());
    prompts.archiveChoice = q(joinPath(dir(), "a.rar"));
    // An empty source field opens in the remembered folder with no name; a filled one opens in
    // that file's folder on its name. A destination that is not yet a folder opens its parent, and
    // the chosen folder replaces the field.
    w.buttonBrowseSource->click();  // empty field: the last folder, no name
    w.buttonBrowseSource->click();  // now the chosen file's folder and name
    prompts.folderChoice = "/chosen";
    w.editDestPath->setText(q(joinPath(dir(), "not-yet")));
    w.buttonBrowseDest->click();  // not a folder yet: its parent
    EXPECT_EQ(prompts.asked, (QStringList{"/last/source|", q(dir()) + "|a.rar", q(dir())}));
    EXPECT_EQ(w.editDestPath->text(), "/chosen");
}

TEST(FolderDialogPositionTest, StaysOnTheScreen) {
    const QRect screen(0, 0, 1000, 800);
    const QSize dlg(300, 200);
    // The dialog is centred over the window: 100 + (400 − 300) / 2 = 150 and 100 + (300 − 200) / 2
    // = 150. The other cases push it back onto the screen, and a dialog larger than the screen
    // goes to its top-left corner.
    EXPECT_EQ(folderDialogPosition(QRect(100, 100, 400, 300), dlg, screen), QPoint(150, 150));
    EXPECT_EQ(folderDialogPosition(QRect(900, 700, 400, 300), dlg, screen), QPoint(600, 500));
    EXPECT_EQ(folderDialogPosition(QRect(-500, -500, 400, 300), dlg, screen), QPoint(0, 0));
    EXPECT_EQ(folderDialogPosition(QRect(100, 100, 400, 300), QSize(2000, 2000), screen), QPoint(0, 0));
}

TEST(QorpakProgramTest, HeadlessModeNeedsNoDisplay) {
    QOR_SKIP_WITHOUT_RAR();
    TempDir tmp;
    test::makeTree(tmp.file("src"), {{"a.txt", "a\n"}});
    test::makeRar(tmp.file("a.rar"), tmp.file("src"));
    // A platform name that does not exist and an empty DISPLAY prove that --extract never opens a
    // display. Each extracted file is printed as "OK name". Without --to the program exits with
    // code 2.
    const test::RunResult r = test::runProgram({QORPAK_PATH, "--extract", tmp.file("a.rar"), "--to", tmp.file("out")},
                                               {{"QT_QPA_PLATFORM", "none-such"}, {"DISPLAY", ""}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "OK a.txt\n");
    EXPECT_EQ(test::readFile(tmp.file("out/a.txt")), "a\n");
    const test::RunResult usage = test::runProgram({QORPAK_PATH, "--extract", tmp.file("a.rar")});
    EXPECT_EQ(usage.exitCode, 2);
}

}  // namespace
}  // namespace qor
