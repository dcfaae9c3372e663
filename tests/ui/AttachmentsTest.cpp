// The attachment lists and their commands, the window of extracted files,
// the join dialog and the manual-extraction dialog.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "articles/TestArticles.h"
#include "common/FileTools.h"
#include "jobs/Job_ExtractManual.h"
#include "ui/FormJob.h"
#include "ui/FrameAttachments.h"
#include "ui/FrmEditExtractEML.h"
#include "ui/FrmEditUnSplit.h"
#include "ui/FrmJustExtractedFiles.h"
#include "ui/FrmMessage.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::TempDir;
using qor::test::writeFile;
using qor::test::readFile;

namespace {

// Turns a std::string path into the QString that the frame and dialog APIs take; every temp-dir
// path passes through here.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Writes a solid red picture of the given size, in the format QPixmap picks from the extension.
// ASSERT_TRUE inside a void helper only returns from the helper, so a failed save does not stop
// the calling test.
void savePicture(const std::string& path, int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::red);
    ASSERT_TRUE(p.save(q(path)));
}

// Replaces every outside effect of the frame with a recorder: errors, opened files, opened folders
// and unpacker starts each land in their own list. No dialog, viewer, file manager or unpacker is
// ever started.
class AttachmentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame.onError = [this](const QString& t) { errors << t; };
        frame.openPath = [this](const QString& p) {
            opened << p;
            return true;
        };
        frame.openFolderPath = [this](const QString& p) {
            folders << p;
            return true;
        };
        frame.startUnpacker = [this](const QString& p) { unpacked << p; };
        // The folder question always answers the target directory, so copy and move go there
        // without a dialog.
        frame.askFolder = [this](QWidget*) { return q(target.path()); };
    }
    // File names only, in list order, so expectations need not repeat the temp-dir prefix.
    QStringList names() const {
        QStringList out;
        for (const QString& p : frame.paths()) out << QFileInfo(p).fileName();
        return out;
    }

    // dir holds the files under test; target receives the copied and moved ones.
    TempDir dir, target;
    TFrame_Attachments frame;
    QStringList errors, opened, folders, unpacked;
};

TEST_F(AttachmentsTest, AddingFindsRenamedFilesAndListsEachFileOnce) {
    writeFile(dir.file("movie.avi"), "m");
    writeFile(dir.file("film"), "joined");
    writeFile(dir.file("a.bin"), "a");
    // Differs from a.bin only by case. The expectation lists both, which relies on a
    // case-sensitive file system.
    writeFile(dir.file("A.BIN"), "another file on this file system");
    // sub must exist so that sub/../a.bin names a.bin itself; that path is then expected to be
    // refused as a duplicate.
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    // Each case holds a path for addFile and whether it must add a row. The order matters:
    // movie.avi.incomplete is listed as movie.avi, so the plain movie.avi after it is refused, and
    // film.001 is taken as the joined film. Missing files are refused, with or without the marker.
    struct Case {
        std::string path;
        bool added;
    } cases[] = {
        {dir.file("movie.avi.incomplete"), true},  // the marker was taken off since
        {dir.file("movie.avi"), false},            // the same file
        {dir.file("film.001"), true},              // joined since: the whole file
        {dir.file("a.bin"), true},
        {dir.file("sub/../a.bin"), false},
        {dir.file("A.BIN"), true},
        {dir.file("gone.txt"), false},
        {dir.file("gone.txt.incomplete"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(frame.addFile(q(c.path)), c.added) << c.path;
    // The list shows the substituted names: film for film.001, and movie.avi for
    // movie.avi.incomplete.
    EXPECT_EQ(names(), (QStringList{"movie.avi", "film", "a.bin", "A.BIN"}));
    EXPECT_EQ(frame.statusText().trimmed(), "Files: 4");
    // After four adds, only the last one added is selected.
    EXPECT_EQ(frame.selectedPaths(), QStringList{q(dir.file("A.BIN"))}) << "auto-select takes the newest alone";

    // addFiles: auto-select applies to the first row added only.
    frame.clearList();
    EXPECT_EQ(frame.statusText().trimmed(), "Files: 0");
    // gone.txt is skipped because it does not exist. a.bin is the first row actually added and
    // takes the selection. film is added after it and leaves the selection alone.
    frame.addFiles({q(dir.file("gone.txt")), q(dir.file("a.bin")), q(dir.file("film"))});
    EXPECT_EQ(frame.selectedPaths(), QStringList{q(dir.file("a.bin"))});
    // With autoSelect off, adding a file leaves the selection where it was.
    frame.autoSelect = false;
    frame.addFile(q(dir.file("movie.avi")));
    EXPECT_EQ(frame.selectedPaths(), QStringList{q(dir.file("a.bin"))});
}

TEST_F(AttachmentsTest, PreviewShowsPicturesShrunkTextsAndUtf16AndNothingElse) {
    savePicture(dir.file("wide.png"), 2000, 1000);
    savePicture(dir.file("small.bmp"), 20, 10);
    // The explicit length of 10 is needed because the bytes contain NULs; the const char*
    // constructor would stop at the first one.
    const std::string utf16("\xff\xfeH\0i\0 \0\xfc\0", 10);  // "Hi \u00fc"
    writeFile(dir.file("unicode.txt"), utf16);
    writeFile(dir.file("info.nfo"), "plain\nlines");
    // A lone byte that is not valid UTF-8 is still expected to read as "café", so undecodable text
    // falls back to a single-byte reading.
    writeFile(dir.file("cp1252.txt"), "caf\xe9");
    // It has a picture extension but no picture data, and is expected to get no preview. The kind
    // follows decoding, not the name alone.
    writeFile(dir.file("broken.jpg"), "not a picture");
    writeFile(dir.file("data.bin"), "x");
    struct Case {
        const char* file;
        TFrame_Attachments::Preview kind;
        const char* text;
    } cases[] = {
        {"unicode.txt", TFrame_Attachments::Preview::Text, "Hi \u00fc"},
        {"info.nfo", TFrame_Attachments::Preview::Text, "plain\nlines"},
        {"cp1252.txt", TFrame_Attachments::Preview::Text, "caf\u00e9"},
        {"small.bmp", TFrame_Attachments::Preview::Picture, ""},
        {"broken.jpg", TFrame_Attachments::Preview::None, ""},
        {"data.bin", TFrame_Attachments::Preview::None, ""},
    };
    for (const Case& c : cases) {
        frame.addFile(q(dir.file(c.file)));
        // The row just added is always the last one, so this selects exactly that file.
        frame.selectRow(frame.count() - 1);
        EXPECT_EQ(frame.previewKind(), c.kind) << c.file;
        EXPECT_EQ(frame.previewText(), QString::fromUtf8(c.text)) << c.file;
    }
    frame.selectAll();
    EXPECT_EQ(frame.previewKind(), TFrame_Attachments::Preview::None) << "several selected: no preview";

    // Shrunk with the aspect kept, never enlarged, centred.
    struct Fit {
        QSize pane, picture;
        QRect want;
    } fits[] = {
        {{500, 400}, {2000, 1000}, {0, 75, 500, 250}},
        {{500, 400}, {1000, 2000}, {150, 0, 200, 400}},
        {{500, 400}, {100, 50}, {200, 175, 100, 50}},
        {{500, 400}, {500, 400}, {0, 0, 500, 400}},
        {{500, 400}, {600, 100}, {0, 158, 500, 83}},
    };
    // The width in the message tells which case failed.
    for (const Fit& f : fits) EXPECT_EQ(TPicturePane::fitRect(f.pane, f.picture), f.want) << f.picture.width();
    frame.addFile(q(dir.file("wide.png")));
    frame.selectRow(frame.count() - 1);
    EXPECT_EQ(frame.previewKind(), TFrame_Attachments::Preview::Picture);
    // Resizing to the first case's pane must give the same rectangle, so the live pane places
    // pictures as fitRect does.
    frame.picturePane()->resize(500, 400);
    EXPECT_EQ(frame.picturePane()->pictureRect(), QRect(0, 75, 500, 250));
}

TEST_F(AttachmentsTest, CommandsFollowTheSelectionAndActOnTheFiles) {
    writeFile(dir.file("set.nzb"), "<nzb/>");
    writeFile(dir.file("archive.part01.rar"), "Rar!");
    writeFile(dir.file("tool.exe"), "MZ");
    writeFile(dir.file("film.002"), "2");
    writeFile(dir.file("video.avi.incomplete"), "v");
    writeFile(dir.file("keep.txt"), "k");
    // The row numbers in the cases below are the indexes in this order.
    for (const char* f : {"set.nzb", "archive.part01.rar", "tool.exe", "film.002", "video.avi.incomplete", "keep.txt"})
        frame.addFile(q(dir.file(f)));
    // For each selected row, only the listed type-specific commands may be enabled. The .exe row
    // enables none of them.
    struct Case {
        int row;
        QStringList enabled;
    } cases[] = {
        {0, {"Import NZB-file..."}},
        {1, {"Entpacken/UnRAR..."}},
        {2, {}},
        {3, {"Combine ###-files..."}},
        {4, {"Remove .incomplete (by renaming)"}},
    };
    const QStringList specific = {"Import NZB-file...", "Entpacken/UnRAR...", "Combine ###-files...",
                                  "Remove .incomplete (by renaming)"};
    for (const Case& c : cases) {
        frame.selectRow(c.row);
        for (const QString& a : specific)
            EXPECT_EQ(frame.action(a)->isEnabled(), c.enabled.contains(a)) << c.row << " " << a.toStdString();
        // The general commands stay on for any single selected row, whatever its type.
        EXPECT_TRUE(frame.action("Open download folder...")->isEnabled());
        EXPECT_TRUE(frame.action("Remove selection")->isEnabled());
        EXPECT_TRUE(frame.action("Select all")->isEnabled());
    }
    // With every row selected: Select all has nothing left to do, and opening a folder or
    // importing needs exactly one row.
    frame.selectAll();
    EXPECT_FALSE(frame.action("Select all")->isEnabled());
    EXPECT_FALSE(frame.action("Open download folder...")->isEnabled()) << "one row only";
    EXPECT_FALSE(frame.action("Import NZB-file...")->isEnabled());
    // With nothing selected there is nothing to move.
    frame.clearSelection();
    EXPECT_FALSE(frame.action("Move selected files to another folder...")->isEnabled());

    // Import and unpack hand the path on; nothing runs a shell.
    QStringList nzbs;
    // Import only emits the path; the receiver decides what to do with it.
    QObject::connect(&frame, &TFrame_Attachments::openAsNzb, [&](const QString& p) { nzbs << p; });
    frame.selectRow(0);
    frame.action("Import NZB-file...")->trigger();
    EXPECT_EQ(nzbs, QStringList{q(dir.file("set.nzb"))});
    frame.selectRow(1);
    frame.action("Entpacken/UnRAR...")->trigger();
    EXPECT_EQ(unpacked, QStringList{q(dir.file("archive.part01.rar"))});
    // A throwing starter must not escape unpack. Its message is expected word for word in onError.
    frame.startUnpacker = [](const QString&) { throw std::runtime_error("Cannot start qorpak: not found"); };
    frame.unpack();
    EXPECT_EQ(errors, QStringList{"Cannot start qorpak: not found"});
    errors.clear();

    // Double-click opens, but never a program: not by its name, its mode or its content.
    frame.openRow(2);
    frame.openRow(5);
    EXPECT_EQ(opened, QStringList{q(dir.file("keep.txt"))});
    EXPECT_EQ(errors.size(), 1) << "tool.exe";
    errors.clear();
    {
        // Each file is a program by a different sign: the .sh name, a desktop launcher, the
        // execute bits of mode 0755, and a #! first line under a harmless name. All four must be
        // refused.
        TempDir other;
        writeFile(other.file("run.sh"), "#!/bin/sh\necho hi\n");
        writeFile(other.file("launcher.desktop"), "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
        writeFile(other.file("marked.dat"), "x");
        ::chmod(other.file("marked.dat").c_str(), 0755);
        writeFile(other.file("script.dat"), "#!/bin/sh\nrm -rf ~\n");
        // A frame of its own keeps its refusals apart, while `opened` still holds keep.txt from
        // above. So a size of 1 means nothing here was opened.
        TFrame_Attachments programs;
        QStringList refused;
        programs.onError = [&](const QString& t) { refused << t; };
        programs.openPath = [&](const QString& p) {
            opened << p;
            return true;
        };
        for (const char* f : {"run.sh", "launcher.desktop", "marked.dat", "script.dat"}) {
            programs.addFile(q(other.file(f)));
            programs.openRow(programs.count() - 1);
        }
        EXPECT_EQ(opened.size(), 1) << opened.join(' ').toStdString();
        EXPECT_EQ(refused.size(), 4);
    }

    // The folder of the file; a folder that is gone asks for the download folder.
    int downloadFolder = 0;
    QObject::connect(&frame, &TFrame_Attachments::openDownloadFolder, [&] { ++downloadFolder; });
    frame.selectRow(5);
    // Row 5 is keep.txt, so the folder handed on is dir itself.
    frame.openFolder();
    EXPECT_EQ(folders, QStringList{q(dir.path())});
    // When the folder cannot be opened, the frame emits openDownloadFolder instead of reporting an
    // error.
    frame.openFolderPath = [](const QString&) { return false; };
    frame.openFolder();
    EXPECT_EQ(downloadFolder, 1);

    // ".incomplete" off by renaming; the row follows.
    frame.selectRow(4);
    frame.action("Remove .incomplete (by renaming)")->trigger();
    EXPECT_TRUE(fileExists(dir.file("video.avi")));
    EXPECT_FALSE(fileExists(dir.file("video.avi.incomplete")));
    EXPECT_EQ(frame.paths()[4], q(dir.file("video.avi")));
    // ... but never over a file that is there.
    writeFile(dir.file("clash.bin.incomplete"), "new");
    writeFile(dir.file("clash.bin"), "old");
    frame.addFile(q(dir.file("clash.bin.incomplete")));
    frame.removeIncompleteMarks();
    EXPECT_EQ(qor::test::readFile(dir.file("clash.bin")), "old");
    EXPECT_EQ(errors.size(), 1);
    errors.clear();

    // Copy keeps the rows, move takes the moved ones off; a file of that
    // name in the target is never replaced.
    writeFile(target.file("keep.txt"), "theirs");
    frame.selectRow(3);
    // The false adds row 5 to the selection instead of replacing it; the copy of film.002 below
    // shows row 3 stays selected.
    frame.selectRow(5, false);
    frame.copySelected();
    EXPECT_EQ(qor::test::readFile(target.file("film.002")), "2");
    EXPECT_EQ(qor::test::readFile(target.file("keep.txt")), "theirs");
    // One error for keep.txt, while film.002 is still copied: one failed file does not stop the
    // rest.
    EXPECT_EQ(errors.size(), 1) << "keep.txt is there already";
    errors.clear();
    ::unlink(target.file("film.002").c_str());
    const int before = frame.count();
    frame.selectRow(3);
    frame.selectRow(5, false);
    // film.002 moves and its row goes. keep.txt is blocked by the target's file, so it stays both
    // on disk and in the list, and the count drops by one.
    frame.moveSelected();
    EXPECT_FALSE(fileExists(dir.file("film.002")));
    EXPECT_EQ(qor::test::readFile(target.file("film.002")), "2");
    EXPECT_TRUE(fileExists(dir.file("keep.txt")));
    EXPECT_EQ(frame.count(), before - 1);
    EXPECT_FALSE(frame.paths().contains(q(dir.file("film.002"))));
}

// --- joining ---

class JoinTest : public ::testing::Test {
protected:
    TempDir dir;
    QStringList errors;
    // Errors must be routed before prepare, which lists the set around the given file and can
    // already report.
    void prepare(TFormEditUnSplit& d, const std::string& file) {
        d.onError = [this](const QString& t) { errors << t; };
        d.prepare(q(dir.file(file)));
    }
    // Each row as "number size", from the first two columns.
    QStringList rows(const TFormEditUnSplit& d) const {
        QStringList out;
        for (int i = 0; i < d.list()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* it = d.list()->topLevelItem(i);
            out << it->text(0) + " " + it->text(1);
        }
        return out;
    }
};

TEST_F(JoinTest, AGapIsShownMissingAndFilledWithZeroBytesWhenAsked) {
    writeFile(dir.file("film.001"), "AAAA");
    writeFile(dir.file("film.002"), "BBBB");
    writeFile(dir.file("film.004"), "DDDD");
    // None of these belongs to the film set: piece 000 is not counted, 0003 has another digit
    // width, and txt is not a number.
    writeFile(dir.file("film.000"), "zero is no piece");
    writeFile(dir.file("film.0003"), "other width");
    writeFile(dir.file("film.txt"), "no number");
    TFormEditUnSplit d;
    prepare(d, "film.002");
    EXPECT_EQ(d.nameEdit()->text(), "film");
    EXPECT_EQ(d.nameEdit()->toolTip().toStdString(), dir.file("film"));
    // 003 shows as missing between 001 and 004. The size is 3 pieces of 4 bytes, 12 in all.
    EXPECT_EQ(rows(d), (QStringList{"001 4", "002 4", "003 <missing>", "004 4"}));
    // Two warnings: the gap, and a last piece as large as the others.
    EXPECT_EQ(d.infoText(), "Missing files: 1\nLast part has same size - there are probably parts missing");
    EXPECT_TRUE(d.infoVisible());
    EXPECT_EQ(d.statusText(), "Size: 12");
    EXPECT_FALSE(d.deleteBox()->isChecked()) << "not ticked while there are warnings";
    EXPECT_TRUE(d.expandBox()->isEnabled());

    // Without filling, the gap stops the join and nothing is written.
    EXPECT_FALSE(d.start());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("film.003")) << errors[0].toStdString();
    EXPECT_FALSE(fileExists(dir.file("film")));
    EXPECT_FALSE(d.busy());

    // Filling puts a piece's worth of zero bytes, 4 here, in place of 003. The explicit length 16
    // keeps the NULs in the expected string.
    d.expandBox()->setChecked(true);
    d.deleteBox()->setChecked(true);
    ASSERT_TRUE(d.start());
    EXPECT_EQ(qor::test::readFile(dir.file("film")), std::string("AAAABBBB\0\0\0\0DDDD", 16));
    // Delete removes only the pieces that were joined; film.000 and film.0003 were never in the
    // set.
    for (const char* piece : {"film.001", "film.002", "film.004"}) EXPECT_FALSE(fileExists(dir.file(piece))) << piece;
    EXPECT_TRUE(fileExists(dir.file("film.000")));
    EXPECT_TRUE(fileExists(dir.file("film.0003")));
}

TEST_F(JoinTest, AnExistingOutputIsReplacedOnlyWhenTheUserSaysSo) {
    writeFile(dir.file("doc.01"), "one-");
    writeFile(dir.file("doc.02"), "two");
    writeFile(dir.file("doc"), "older file");
    TFormEditUnSplit d;
    prepare(d, "doc.01");
    // The digit width, two here, is taken from the chosen file, and rows keep it.
    EXPECT_EQ(rows(d), (QStringList{"01 4", "02 3"}));
    EXPECT_FALSE(d.infoVisible());
    // With no warnings, delete starts ticked. Expand is disabled since there is no gap to fill.
    EXPECT_TRUE(d.deleteBox()->isChecked()) << "ticked when nothing is odd";
    EXPECT_FALSE(d.expandBox()->isEnabled());
    QString asked;
    // Saying no to the overwrite makes start return false and keeps the older file.
    d.askOverwrite = [&](const QString& question) {
        asked = question;
        return false;
    };
    // Unticked so that the pieces survive the second start and can be checked.
    d.deleteBox()->setChecked(false);
    EXPECT_FALSE(d.start());
    EXPECT_EQ(asked.toStdString(), "File " + dir.file("doc") + " already exists. Overwrite?");
    EXPECT_EQ(qor::test::readFile(dir.file("doc")), "older file");
    d.askOverwrite = [](const QString&) { return true; };
    ASSERT_TRUE(d.start());
    EXPECT_EQ(qor::test::readFile(dir.file("doc")), "one-two");
    EXPECT_TRUE(fileExists(dir.file("doc.01"))) << "kept: delete was not ticked";
    // Exactly these three entries: the join leaves no working file behind.
    EXPECT_EQ(qor::test::listDir(dir.path()), (std::vector<std::string>{"doc", "doc.01", "doc.02"}))
        << "no working file left";
}

TEST_F(JoinTest, APieceGoneSinceListingFailsAndLeavesNothing) {
    writeFile(dir.file("x.001"), "1");
    writeFile(dir.file("x.002"), "2");
    TFormEditUnSplit d;
    prepare(d, "x.001");
    ::unlink(dir.file("x.002").c_str());
    EXPECT_FALSE(d.start());
    EXPECT_EQ(errors.size(), 1);
    // The failure writes no output and leaves x.001 alone.
    EXPECT_EQ(qor::test::listDir(dir.path()), std::vector<std::string>{"x.001"});

    // A name without a number: the whole name, three digits; a piece added
    // by hand joins the list.
    writeFile(dir.file("notes.txt"), "n");
    writeFile(dir.file("other/notes.txt.007"), "7");
    TFormEditUnSplit plain;
    prepare(plain, "notes.txt");
    // A name with no numeric suffix becomes the whole base name, with three digits and no pieces.
    EXPECT_EQ(plain.set().baseName, "notes.txt");
    EXPECT_EQ(plain.set().width, 3);
    EXPECT_TRUE(plain.set().pieces.empty());
    // A piece from another folder is accepted when its base name matches. x.001 has another base
    // and is refused.
    EXPECT_TRUE(plain.addPiece(q(dir.file("other/notes.txt.007"))));
    EXPECT_FALSE(plain.addPiece(q(dir.file("x.001"))));
    // Adding piece 007 shows seven rows, 001 to 006 presumably as missing, with the added piece
    // made current.
    EXPECT_EQ(plain.list()->topLevelItemCount(), 7);
    EXPECT_EQ(plain.list()->currentItem(), plain.list()->topLevelItem(6));
}

TEST_F(JoinTest, CombiningFromTheListReplacesThePiecesByTheJoinedFile) {
    for (const char* f : {"film.001", "film.002", "film.003"}) writeFile(dir.file(f), "xx");
    writeFile(dir.file("other.bin"), "o");
    TFrame_Attachments frame;
    // Runs the dialog without showing it and returns start's result, the way the frame's command
    // expects.
    frame.joinPieces = [this](QWidget*, const QString& piece) {
        TFormEditUnSplit d;
        d.onError = [this](const QString& t) { errors << t; };
        d.prepare(piece);
        return d.start();
    };
    for (const char* f : {"film.001", "other.bin", "film.002", "film.003"}) frame.addFile(q(dir.file(f)));
    // Row 2 is film.002. Combining its set removes all three piece rows, wherever they stand, and
    // appends the joined film.
    frame.selectRow(2);
    frame.action("Combine ###-files...")->trigger();
    EXPECT_TRUE(errors.isEmpty());
    QStringList names;
    for (const QString& p : frame.paths()) names << QFileInfo(p).fileName();
    EXPECT_EQ(names, (QStringList{"other.bin", "film"}));
    // Three pieces of "xx" give six bytes.
    EXPECT_EQ(qor::test::readFile(dir.file("film")), "xxxxxx");
}

// The copy runs on a thread of its own; these hold it at the start of a
// piece and act from the window's event loop meanwhile.
class JoinWhileRunningTest : public JoinTest {
protected:
    // f[4] is the digit after "f.00", so each piece is 1000 copies of its own digit, and the
    // output's order can be checked.
    JoinWhileRunningTest() {
        for (const char* f : {"f.001", "f.002", "f.003"}) writeFile(dir.file(f), std::string(1000, f[4]));
    }
    // Runs start() with the copy held at the beginning of piece `at`; once
    // the dialog shows that piece, `during` runs on the window's thread and
    // then the copy goes on (a cancel lets it go at once).
    bool startHeldAt(TFormEditUnSplit& d, const std::string& at, const std::function<void()>& during) {
        // Atomics, because the copy thread writes held while the timer on the window thread reads
        // it, and the other way round for release.
        std::atomic<bool> held{false}, release{false};
        // Called on the copy thread before each piece. For piece `at` it waits in 5 ms steps, up
        // to 2000 steps or 10 s, until released or cancelled, so a broken run cannot hang.
        d.beforePiece = [&](const std::string& piece) {
            if (piece != at) return;
            held = true;
            for (int i = 0; i < 2000 && !release && !d.cancelRequested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        QTimer timer;
        timer.setInterval(2);
        // The timer can only fire because start() keeps the event loop running while it waits.
        // Acting only once currentText shows the held piece proves the progress reached the
        // window.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!held || d.currentText() != q(at)) return;
            // Stopped first so that `during` runs once only.
            timer.stop();
            ranDuring = true;
            during();
            // Released only after `during`, so the copy stays held until the window-side checks
            // and actions are done.
            release = true;
        });
        timer.start();
        return d.start();
    }
    // Lets each test tell whether `during` ran at all.
    bool ranDuring = false;
};

TEST_F(JoinWhileRunningTest, CancelCloseOrAFailureHalfwayLeaveNoOutputAndTheOldOneWhole) {
    enum Act { Cancel, Close, BreakPiece };
    const struct {
        const char* name;
        Act act;
        bool oldOutput;
    } cases[] = {
        {"cancel over an old output", Cancel, true},
        {"closing the window", Close, false},
        {"a piece unreadable halfway, over an old output", BreakPiece, true},
        {"a piece unreadable halfway", BreakPiece, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        // Undoes the last case: drops the output, and removes the directory a BreakPiece case left
        // in place of f.002 before rewriting the piece.
        ranDuring = false;
        ::unlink(dir.file("f").c_str());
        ::rmdir(dir.file("f.002").c_str());
        writeFile(dir.file("f.002"), std::string(1000, '2'));
        if (c.oldOutput) writeFile(dir.file("f"), "older file");
        // Snapshot used to show the failed join added and removed nothing.
        std::vector<std::string> before = qor::test::listDir(dir.path());

        TFormEditUnSplit d;
        prepare(d, "f.001");
        // Yes to overwriting, so cases with an old output reach the copy.
        d.askOverwrite = [](const QString&) { return true; };
        const bool joined = startHeldAt(d, "f.002", [&] {
            // The window answers and shows where the copy is.
            EXPECT_TRUE(d.busy());
            EXPECT_FALSE(d.startButton()->isEnabled());
            EXPECT_FALSE(d.overallBar()->isHidden());
            // Held at the start of f.002, one of three pieces is done: 1/3 gives 33. The piece bar
            // is still 0.
            EXPECT_EQ(d.overallBar()->value(), 33);
            EXPECT_EQ(d.pieceBar()->value(), 0);
            switch (c.act) {
            case Cancel:
                // Rejecting while busy asks the copy to stop instead of just closing.
                d.reject();
                EXPECT_TRUE(d.cancelRequested());
                break;
            case Close:
                // Close is refused while joining, but it still requests a cancel.
                EXPECT_FALSE(d.close()) << "not while joining";
                EXPECT_TRUE(d.cancelRequested());
                break;
            case BreakPiece:
                // A directory under the piece's name makes reading it fail partway through the
                // join.
                ASSERT_EQ(::unlink(dir.file("f.002").c_str()), 0);
                ASSERT_EQ(::mkdir(dir.file("f.002").c_str(), 0755), 0);
                break;
            }
        });
        EXPECT_TRUE(ranDuring) << "the progress never reached the window";
        // After any of the three, the dialog is back to idle with its progress cleared.
        EXPECT_FALSE(joined);
        EXPECT_FALSE(d.busy());
        EXPECT_TRUE(d.startButton()->isEnabled());
        EXPECT_EQ(d.overallBar()->value(), 0);
        EXPECT_EQ(d.currentText(), "");
        if (c.act == BreakPiece) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains("f.002")) << errors[0].toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
        }
        if (c.oldOutput) {
            EXPECT_EQ(qor::test::readFile(dir.file("f")), "older file");
        }
        // The same listing as before: no partial output, no working file, the old output intact.
        EXPECT_EQ(qor::test::listDir(dir.path()), before) << "nothing new, nothing gone";
    }
}

TEST_F(JoinWhileRunningTest, TheCopyGoesOnAfterTheWindowWasBusyAndEndsJoined) {
    TFormEditUnSplit d;
    prepare(d, "f.001");
    d.deleteBox()->setChecked(false);
    QStringList seen;
    EXPECT_TRUE(startHeldAt(d, "f.003", [&] {
        seen << d.currentText();
        // Two of three pieces done: 2/3 is 66.7, shown as 67.
        EXPECT_EQ(d.overallBar()->value(), 67);
    }));
    // Only f.003 was seen, because the timer stops after its first match.
    EXPECT_EQ(seen, QStringList{"f.003"});
    EXPECT_TRUE(errors.isEmpty());
    // All three pieces in order, 3000 bytes.
    EXPECT_EQ(qor::test::readFile(dir.file("f")), std::string(1000, '1') + std::string(1000, '2') + std::string(1000, '3'));
}

TEST_F(JoinWhileRunningTest, AWindowDestroyedWhileJoiningCancelsAndWaitsForTheCopy) {
    writeFile(dir.file("f"), "older file");
    const std::vector<std::string> before = qor::test::listDir(dir.path());
    // On the heap because `during` deletes it while its own start() is still running.
    auto* d = new TFormEditUnSplit;
    prepare(*d, "f.001");
    d->askOverwrite = [](const QString&) { return true; };
    std::vector<std::string> afterDelete;
    // Destroying the window must cancel the copy and wait for it. The listing taken right after
    // the delete already equals the one before, and start reports no join.
    EXPECT_FALSE(startHeldAt(*d, "f.002", [&] {
        delete d;
        // Taken back by the time the window is gone, not later.
        afterDelete = qor::test::listDir(dir.path());
    }));
    EXPECT_EQ(afterDelete, before);
    EXPECT_EQ(qor::test::readFile(dir.file("f")), "older file");
}

// --- the manual-extraction dialog ---

TEST(ExtractDialogTest, FilesComeInPathOrderAndMoveUpAndDown) {
    TempDir dir;
    TFormEditExtractEML d(q(dir.path()));
    QStringList errors;
    int asked = 0;
    d.onError = [&](const QString& t) { errors << t; };
    // Returns b.nws twice and A.nws in between. The list is expected sorted by path with the
    // duplicate dropped.
    d.askFiles = [&](QWidget*, const QString&) {
        ++asked;
        return QStringList{q(dir.file("b.nws")), q(dir.file("A.nws")), q(dir.file("b.nws"))};
    };
    EXPECT_EQ(d.statusText(), "Files: 0");
    EXPECT_FALSE(d.action("Start")->isEnabled());
    // With an empty list, start first asks for files, once, and then returns false without
    // starting.
    EXPECT_FALSE(d.start()) << "an empty list asks for files first";
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(d.files(), (QStringList{q(dir.file("A.nws")), q(dir.file("b.nws"))}));
    EXPECT_EQ(d.statusText(), "Files: 2");
    // The last row added is selected. Being the bottom row, it can move up but not down.
    EXPECT_TRUE(d.list()->topLevelItem(1)->isSelected()) << "the last added is selected";
    EXPECT_TRUE(d.action("Up")->isEnabled());
    EXPECT_FALSE(d.action("Down")->isEnabled());
    // -1 moves the selected file one place up.
    d.moveSelected(-1);
    EXPECT_EQ(d.files(), (QStringList{q(dir.file("b.nws")), q(dir.file("A.nws"))}));
    EXPECT_FALSE(d.action("Up")->isEnabled());
    EXPECT_TRUE(d.action("Down")->isEnabled());
    d.list()->selectAll();
    // Moving works on a single file only; removing does not.
    EXPECT_FALSE(d.action("Up")->isEnabled()) << "one file at a time";
    EXPECT_TRUE(d.action("Remove")->isEnabled());

    // A folder of only spaces counts as empty.
    d.folderEdit()->setText("   ");
    EXPECT_FALSE(d.start());
    EXPECT_EQ(errors, QStringList{"Field is required"});
    // Surrounding spaces are trimmed and the sub/.. step is taken out, giving dir/out.
    d.folderEdit()->setText(" " + q(dir.path()) + "/sub/../out ");
    EXPECT_TRUE(d.start());
    EXPECT_EQ(d.folder().toStdString(), dir.file("out"));
    // With all rows selected, removing empties the list.
    d.removeSelected();
    EXPECT_TRUE(d.files().isEmpty());
}

// --- the window of extracted files, through the main window ---

class ExtractedFilesTest : public UiFixture {
protected:
    void SetUp() override {
        // One news server defined, then the main window opened for each test.
        defineServers({"news1"});
        openWindow();
    }
};

TEST_F(ExtractedFilesTest, AManualExtractionFillsTheWindowWhichOpensItself) {
    TempDir in;
    // 3000 random bytes from seed 7, uuencoded into an article so the extracted file can be
    // compared byte for byte.
    const std::string data = qor::test::randomBytes(3000, 7);
    writeFile(in.file("post.nws"), qor::test::uuArticle("a file", "id1@x", {"text"}, {{"payload.bin", data}}));
    TFormJustExtractedFiles& w = window->extractedFilesWindow();
    EXPECT_FALSE(w.isVisible());
    window->extractFromFiles({q(in.file("post.nws"))}, q(downloads.file("manual")));
    // The extraction runs as a job, so the file shows up only later; waitFor polls until it does.
    ASSERT_TRUE(waitFor([&] { return w.frame().count() == 1; }));
    EXPECT_TRUE(w.isVisible()) << "auto-open shows the hidden window";
    EXPECT_EQ(w.frame().paths()[0].toStdString(), downloads.file("manual/payload.bin"));
    EXPECT_EQ(qor::test::readFile(downloads.file("manual/payload.bin")), data);
    ASSERT_TRUE(waitFor([&] { return window->jobWindow().isVisible(); })) << "the finished job is shown";

    // Auto-open off: the window stays hidden.
    w.close();
    w.frame().setAutoOpen(false);
    writeFile(in.file("second.bin"), "s");
    EXPECT_FALSE(w.fileWritten(q(in.file("second.bin"))));
    EXPECT_EQ(w.frame().count(), 2);
    w.frame().action("Select all")->trigger();
    EXPECT_EQ(w.frame().selectedPaths().size(), 2);
}

TEST_F(ExtractedFilesTest, SwitchesAndViewStylesAreKeptInTheLayout) {
    TFormJustExtractedFiles& w = window->extractedFilesWindow();
    // Defaults of the extracted-files window: auto-open and auto-select on, list view.
    EXPECT_TRUE(w.frame().autoOpen());
    EXPECT_TRUE(w.frame().autoSelect);
    EXPECT_EQ(w.frame().viewStyle(), TFrame_Attachments::List);
    w.frame().setAutoOpen(false);
    w.frame().setAutoSelect(false);
    w.frame().setViewStyle(TFrame_Attachments::Report);
    // The message window's frame gets a different style, to show each frame keeps its own.
    window->messageWindow().attachments().setViewStyle(TFrame_Attachments::Icons);
    // Closing and reopening the main window must bring back both frames' settings from the saved
    // layout.
    closeWindow();
    openWindow();
    TFormJustExtractedFiles& again = window->extractedFilesWindow();
    EXPECT_FALSE(again.frame().autoOpen());
    EXPECT_FALSE(again.frame().autoSelect);
    EXPECT_EQ(again.frame().viewStyle(), TFrame_Attachments::Report);
    EXPECT_EQ(window->messageWindow().attachments().viewStyle(), TFrame_Attachments::Icons);
}

}  // namespace
