// The "WEB-Browser" tab: the links menu from "links.dat", the link editor's
// commands, the address history, the page that says why the browser engine
// cannot run here, and (where it runs) an NZB file from a page reaching the
// NZB import.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include "common/FileTools.h"
#include "ui/FrameBrowser.h"
#include "ui/FrmWebLinks.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::readFile;
using qor::test::writeFile;

namespace {

// Flattens a menu into its action texts, with each separator as "-", so a single list comparison
// checks both the order and the separators.
QStringList menuTexts(const QMenu& menu) {
    QStringList out;
    for (const QAction* a : menu.actions()) out << (a->isSeparator() ? "-" : a->text());
    return out;
}

// Each editor row becomes "title|url". A separator row has an empty address, so it reads "-|".
QStringList rows(const TFormWebLinks& f) {
    QStringList out;
    for (const TWebLink& l : f.links()) out << QString::fromStdString(l.title + "|" + l.url);
    return out;
}

// Adds nothing to UiFixture. It only gives the browser tests that use the main window their own
// suite name.
class BrowserTest : public UiFixture {};

}  // namespace

TEST_F(BrowserTest, TheLinksMenuShowsTheUsableLinksAboveCustomize) {
    home.ensureDataFolder();
    // Each line of the links file is a title, a tab and an address, ending in CRLF. The five lines
    // cover a usable link, an upper-case scheme, a separator, an empty title and a plain http
    // link.
    writeFile(home.linksFile(), "Search\thttps://search.example/\r\n"
                                "Shouting\tHTTPS://loud.example/\r\n"
                                "-\tanything\r\n"
                                "\thttps://untitled.example/\r\n"
                                "Plain\thttp://plain.example/\r\n");
    openWindow();
    QMenu& menu = *window->linksMenu();
    // Traced: "Shouting" is dropped for its upper-case scheme, "-" becomes a separator whatever
    // its address, and the untitled line is dropped. The fixed "-" and "Customize..." come last.
    EXPECT_EQ(menuTexts(menu), (QStringList{"Search", "-", "Plain", "-", "Customize..."}));
    // Built again: the old items go, the last two stay.
    TFrame_Browser& b = window->browserFrame();
    // Setting the frame's links directly and building again checks that a rebuild replaces the old
    // link items rather than adding to them.
    b.links = {{"Only", "https://only.example/"}};
    b.buildLinksMenu(menu);
    EXPECT_EQ(menuTexts(menu), (QStringList{"Only", "-", "Customize..."}));

    // A link shows the tab and goes to its address.
    QUrl opened;
    // Replacing openExternally stops the desktop browser from starting and records the address it
    // would have been given.
    b.openExternally = [&](const QUrl& u) {
        opened = u;
        return true;
    };
    // Starting on the NZB tab means the switch to the browser tab, when a link is triggered, can
    // be observed.
    window->tabs().setCurrentIndex(TFormMainQor46::TabNZB);
    // These checks need the page that explains the engine problem, so they run only where
    // engineProblem() is non-empty.
    if (!TFrame_Browser::engineProblem().isEmpty()) {
        menu.actions().first()->trigger();
        EXPECT_EQ(window->tabs().currentIndex(), TFormMainQor46::TabBrowser);
        EXPECT_EQ(b.addressBox->currentText(), "https://only.example/");
        // Where the engine cannot run, the tab says why and offers the desktop's browser.
        const QLabel* reason = b.findChild<QLabel*>("BrowserProblem");
        ASSERT_TRUE(reason);
        // The label's text begins with the engine problem itself, so the user sees the actual
        // reason.
        EXPECT_TRUE(reason->text().startsWith(TFrame_Browser::engineProblem())) << reason->text().toStdString();
        ASSERT_TRUE(b.buttonOpenExternally->isEnabled());
        b.buttonOpenExternally->click();
        EXPECT_EQ(opened, QUrl("https://only.example/"));
        // With no engine, nothing was loaded, and Back stays disabled.
        EXPECT_FALSE(b.actBack->isEnabled());
    }
}

TEST_F(BrowserTest, TheAddressHistoryKeepsTheNewestHundred) {
    openWindow();
    TFrame_Browser& b = window->browserFrame();
    // Where the engine runs, each navigate would load a real page, so the test only runs without
    // it.
    if (TFrame_Browser::engineProblem().isEmpty()) GTEST_SKIP() << "the engine would load every page";
    // 101 addresses go in, newest first at index 0. The 101st pushes out the oldest ("/1"),
    // leaving "/101" at index 0 and "/2" at index 99.
    for (int i = 1; i <= 101; ++i) b.navigate("https://site.example/" + QString::number(i));
    ASSERT_EQ(b.addressBox->count(), 100);
    EXPECT_EQ(b.addressBox->itemText(0), "https://site.example/101");
    EXPECT_EQ(b.addressBox->itemText(99), "https://site.example/2");
    // "/50" is already listed. Index k holds 101-k, so it stands at 51 and is selected there
    // without being moved to the top.
    b.navigate("https://site.example/50");
    EXPECT_EQ(b.addressBox->currentIndex(), 51) << "one already there is chosen where it stands";
    EXPECT_EQ(b.addressBox->itemText(0), "https://site.example/101");
}

// Runs without a main window. The editor is built from three links, with nothing selected and both
// fields empty.
TEST(WebLinkEditor, TheCommandsFollowTheSelection) {
    TFormWebLinks f({{"A", "https://a/"}, {"B", "https://b/"}, {"C", "https://c/"}});
    // Without a selection, Remove, Up and Down stay disabled. With empty fields, Add does too.
    EXPECT_FALSE(f.buttonRemove->isEnabled());
    EXPECT_FALSE(f.buttonUp->isEnabled());
    EXPECT_FALSE(f.buttonDown->isEnabled());
    EXPECT_FALSE(f.buttonAdd->isEnabled());

    // Selecting a row copies it into the fields. The first row cannot move up and the last cannot
    // move down.
    f.selectRow(0);
    EXPECT_EQ(f.editTitle->text(), "A");
    EXPECT_EQ(f.editUrl->text(), "https://a/");
    EXPECT_TRUE(f.buttonRemove->isEnabled());
    EXPECT_FALSE(f.buttonUp->isEnabled());
    EXPECT_TRUE(f.buttonDown->isEnabled());
    f.selectRow(2);
    EXPECT_TRUE(f.buttonUp->isEnabled());
    EXPECT_FALSE(f.buttonDown->isEnabled());

    // Add and Update only for a usable link; the fields are trimmed.
    struct Case {
        const char* title;
        const char* url;
        bool usable;
    } cases[] = {{"D", "https://d/", true},      {" D ", " http://d/ ", true}, {"", "https://d/", false},
                 {"D", "HTTPS://d/", false},     {"D", "ftp://d/", false},     {"D", "", false},
                 {"-", "", true}};
    for (const Case& c : cases) {
        f.editTitle->setText(c.title);
        f.editUrl->setText(c.url);
        EXPECT_EQ(f.buttonAdd->isEnabled(), c.usable) << c.title << " " << c.url;
        EXPECT_EQ(f.buttonUpdate->isEnabled(), c.usable) << c.title << " " << c.url;
    }
    f.editTitle->setText(" D ");
    f.editUrl->setText(" https://d/ ");
    // Add trims the fields, appends the link at the end, selects the new row (index 3) and clears
    // both fields.
    f.buttonAdd->click();
    EXPECT_EQ(rows(f), (QStringList{"A|https://a/", "B|https://b/", "C|https://c/", "D|https://d/"}));
    EXPECT_EQ(f.selectedRow(), 3);
    EXPECT_TRUE(f.editTitle->text().isEmpty());
    EXPECT_TRUE(f.editUrl->text().isEmpty());

    f.selectRow(1);
    f.editTitle->setText("Bee");
    // Update replaces the selected row in place, and the selection stays on it.
    f.buttonUpdate->click();
    EXPECT_EQ(rows(f), (QStringList{"A|https://a/", "Bee|https://b/", "C|https://c/", "D|https://d/"}));
    EXPECT_EQ(f.selectedRow(), 1);

    // The separator is inserted before the selected row, so it lands at index 1 and "Bee" moves to
    // 2.
    f.buttonSeparator->click();  // before the selected row
    EXPECT_EQ(rows(f), (QStringList{"A|https://a/", "-|", "Bee|https://b/", "C|https://c/", "D|https://d/"}));
    // With no selection, the separator is appended instead.
    f.list->clearSelection();
    f.buttonSeparator->click();  // at the end
    EXPECT_EQ(rows(f).last(), "-|");

    f.selectRow(0);
    // Row 0 ("A") swaps with the separator below it, and the selection follows it to row 1. Up
    // then swaps it back.
    f.buttonDown->click();
    EXPECT_EQ(rows(f).mid(0, 2), (QStringList{"-|", "A|https://a/"}));
    EXPECT_EQ(f.selectedRow(), 1);
    f.buttonUp->click();
    EXPECT_EQ(rows(f).first(), "A|https://a/");

    f.selectRow(2);
    // Removing "Bee" at row 2 leaves the selection on row 2, which is now "C".
    f.buttonRemove->click();
    EXPECT_EQ(rows(f), (QStringList{"A|https://a/", "-|", "C|https://c/", "D|https://d/", "-|"}));
    EXPECT_EQ(f.selectedRow(), 2) << "the row now at its place";
    f.selectRow(4);
    // Removing the last row (4) moves the selection to the new last row, 3.
    f.buttonRemove->click();
    EXPECT_EQ(f.selectedRow(), 3) << "or the last one";
}

TEST_F(BrowserTest, CustomizingSavesTheLinksAndBuildsTheMenuAgain) {
    openWindow();
    TFrame_Browser& b = window->browserFrame();
    // execLinkEditor stands in for running the dialog. The callback drives the editor directly and
    // returns true as if it was accepted.
    b.execLinkEditor = [](TFormWebLinks& f) {
        // The current address is put into the editor's address field before the editor opens.
        EXPECT_EQ(f.editUrl->text(), "https://current.example/page");
        f.editTitle->setText("Current");
        f.buttonAdd->click();
        // The new "Current" row is selected after Add, so the separator goes before it.
        f.buttonSeparator->click();
        f.buttonClose->click();
        return true;
    };
    b.addressBox->setEditText("https://current.example/page");
    b.actAddLink->trigger();
    // The file starts with no links. It is rewritten as title, tab and address with CRLF, and the
    // separator is saved with an empty address.
    EXPECT_EQ(readFile(home.linksFile()), "-\t\r\nCurrent\thttps://current.example/page\r\n");
    // After saving, the menu is rebuilt from the edited list, followed by the fixed tail.
    EXPECT_EQ(menuTexts(*window->linksMenu()), (QStringList{"-", "Current", "-", "Customize..."}));
}

TEST_F(BrowserTest, AnNzbFileFromAPageGoesToTheNzbImport) {
    const QString problem = TFrame_Browser::engineProblem();
    // Only where the engine can run, because a real page must be loaded and its download handled.
    if (!problem.isEmpty()) GTEST_SKIP() << "the browser engine cannot run here: " << problem.toStdString();
    // The import is expected to end in a download job, so a server is defined and selected first.
    defineServers({"news1"});
    openWindow();
    window->selectServer("news1");
    // A page server: "/" links to "/get", which answers with an NZB file.
    const QByteArray nzb =
        "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">"
        "<file poster=\"p\" date=\"1\" subject=\"web (1/1)\"><groups><group>alt.test</group></groups>"
        "<segments><segment bytes=\"10\" number=\"1\">web@x</segment></segments></file></nzb>\n";
    QTcpServer server;
    // Listening on the loopback address with port 0 picks a free port. serverPort() reports it for
    // the addresses below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        // Each request gets one full answer with Content-Length and Connection: close, and then
        // the socket is closed. The request path alone decides what is sent.
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &nzb] {
            const QByteArray request = s->readAll();
            QByteArray body, type;
            // "/get" answers as application/x-nzb. Every other path gets the HTML page that links
            // to it.
            if (request.startsWith("GET /get")) {
                body = nzb;
                type = "application/x-nzb";
            } else {
                body = "<html><body><a id=l href=\"/get\">the set</a></body></html>";
                type = "text/html";
            }
            s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
            s->disconnectFromHost();
        });
    });
    TFrame_Browser& b = window->browserFrame();
    QString received;
    // nzbDownloaded carries the path of the saved NZB file, and received records it.
    QObject::connect(&b, &TFrame_Browser::nzbDownloaded, [&](const QString& p) { received = p; });
    const QString base = "http://127.0.0.1:" + QString::number(server.serverPort());
    b.navigate(base + "/");
    // The first page must be shown before the download is started from the second address.
    ASSERT_TRUE(waitFor([&] { return b.pageShown(); }));
    b.navigate(base + "/get");
    ASSERT_TRUE(waitFor([&] { return !received.isEmpty(); }));
    // The file must lie under the downloads folder and hold exactly the bytes that were served.
    EXPECT_TRUE(received.startsWith(downloads.path().c_str())) << received.toStdString();
    EXPECT_EQ(readFile(received.toStdString()), nzb.toStdString());
    // The import runs asynchronously, so the job count is awaited rather than read at once.
    EXPECT_TRUE(waitFor([&] { return engine->jobQueue().count() == 1; })) << "the NZB import made a download job";
}

TEST(BrowserDownload, NzbFilesGoToTheImportOtherFilesWhereTheUserSaysNothingElse) {
    qor::test::TempDir d;
    const QString folder = QString::fromStdString(d.path());
    // These names are already taken in the folder, so planning must choose free ones: "set
    // (1).nzb", and "files (2).zip" because "(1)" is taken too.
    writeFile(d.file("set.nzb"), "taken");
    writeFile(d.file("files.zip"), "taken");
    writeFile(d.file("files (1).zip"), "taken");
    using A = TBrowserDownloadPlan;
    struct Case {
        const char* what;
        QString type, name;
        // The callback stands in for the save dialog. An empty answer means the dialog was
        // cancelled.
        QString answer;    // the save dialog's
        QString proposed;  // what it was asked with (empty: not asked)
        A::Action action;
        QString path;
    } cases[] = {
        {"NZB by type", "application/x-nzb", "results", "", "", A::ImportNzb, folder + "/results"},
        {"NZB by name, taken", "application/octet-stream", "set.nzb", "", "", A::ImportNzb, folder + "/set (1).nzb"},
        {"a file, saved elsewhere", "application/zip", "files.zip", "/else/where/mine.zip", folder + "/files (2).zip",
         A::Save, "/else/where/mine.zip"},
        {"a file, kept where proposed", "text/plain", "notes.txt", folder + "/notes.txt", folder + "/notes.txt",
         A::Save, folder + "/notes.txt"},
        {"the dialog cancelled", "application/zip", "x.zip", "", folder + "/x.zip", A::Drop, ""},
        {"a name leaving the folder", "text/plain", "../../etc/passwd", "", folder + "/passwd", A::Drop, ""},
        {"no name", "application/octet-stream", "", "", folder + "/download", A::Drop, ""},
        {"a name of bad characters", "text/plain", "a:b*c<d>.txt", "", folder + "/a-b-c-d-.txt", A::Drop, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString asked;
        // planDownload is called as a static function with no window. The callback records the
        // proposal it is given.
        const A plan = TFrame_Browser::planDownload(c.type, c.name, folder, [&](const QString& proposed) {
            asked = proposed;
            return c.answer;
        });
        EXPECT_EQ(asked, c.proposed);
        EXPECT_EQ(plan.action, c.action);
        // A dropped plan has no path worth checking.
        if (c.action != A::Drop) {
            EXPECT_EQ(plan.path(), c.path);
        }
    }
    // Planning only picks names. The taken file keeps its content.
    EXPECT_EQ(readFile(d.file("set.nzb")), "taken") << "nothing is written while planning";

    // A plan is built by hand to check the status texts for a download that succeeded and one that
    // failed.
    A saved{A::Save, "/data/dl", "mine.zip"};
    EXPECT_EQ(TFrame_Browser::downloadEndedText(saved, true, ""), "Saved mine.zip in /data/dl");
    EXPECT_EQ(TFrame_Browser::downloadEndedText(saved, false, "Network error"),
              "The download of mine.zip failed: Network error");
}

TEST_F(BrowserTest, AFileFromAPageIsSavedWhereTheUserChose) {
    const QString problem = TFrame_Browser::engineProblem();
    if (!problem.isEmpty()) GTEST_SKIP() << "the browser engine cannot run here: " << problem.toStdString();
    openWindow();
    const QByteArray zip("PK\x03\x04 not really a zip", 24);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &zip] {
            s->readAll();
            // Content-Disposition names the file "files.zip", which is the name proposed to the
            // dialog.
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; "
                     "filename=\"files.zip\"\r\nContent-Length: " +
                     QByteArray::number(zip.size()) + "\r\nConnection: close\r\n\r\n" + zip);
            s->disconnectFromHost();
        });
    });
    TFrame_Browser& b = window->browserFrame();
    QStringList proposals;
    // The chosen folder is created first so the save there can succeed.
    const std::string chosen = data.file("mine/files.zip");
    ensureDir(data.file("mine"));
    // chooseSavePath stands in for the save dialog. It records each proposal and returns the
    // chosen path.
    b.chooseSavePath = [&](QWidget*, const QString& proposed) {
        proposals << proposed;
        return QString::fromStdString(chosen);
    };
    QString nzb;
    QObject::connect(&b, &TFrame_Browser::nzbDownloaded, [&](const QString& p) { nzb = p; });
    b.navigate("http://127.0.0.1:" + QString::number(server.serverPort()) + "/files.zip");
    // The wait is 20 seconds because a real download must finish before the status reads "Saved".
    ASSERT_TRUE(waitFor([&] { return b.statusLine->text().startsWith("Saved"); }, 20000))
        << b.statusLine->text().toStdString();
    // Exactly one proposal is made: the downloads folder plus the server's file name.
    EXPECT_EQ(proposals, QStringList{QString::fromStdString(downloads.path()) + "/files.zip"});
    EXPECT_EQ(b.statusLine->text().toStdString(), "Saved files.zip in " + data.file("mine"));
    EXPECT_EQ(readFile(chosen), zip.toStdString());
    EXPECT_TRUE(nzb.isEmpty()) << "not an NZB file";
    // Nothing is left in the downloads folder, because the file went only where the user chose.
    EXPECT_FALSE(fileExists(downloads.path() + "/files.zip"));

    // Cancelled in the dialog: nothing is written anywhere.
    b.chooseSavePath = [&](QWidget*, const QString& proposed) {
        proposals << proposed;
        return QString();
    };
    b.navigate("http://127.0.0.1:" + QString::number(server.serverPort()) + "/again.zip");
    ASSERT_TRUE(waitFor([&] { return b.statusLine->text() == "Download cancelled"; }, 20000))
        << b.statusLine->text().toStdString();
    // The cancelled download still asked once, which makes two proposals in all.
    EXPECT_EQ(proposals.size(), 2);
    EXPECT_EQ(qor::test::listDir(downloads.path()), std::vector<std::string>{});
}

TEST_F(BrowserTest, APopUpIsRefusedUnlessAllowedAndTheSwitchFlashes) {
    const QString problem = TFrame_Browser::engineProblem();
    if (!problem.isEmpty()) GTEST_SKIP() << "the browser engine cannot run here: " << problem.toStdString();
    openWindow();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            // window.open runs in onload with no user gesture, which is a pop-up attempt.
            const QByteArray body = "<html><body onload=\"window.open('/other')\">pop</body></html>";
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
            s->disconnectFromHost();
        });
    });
    TFrame_Browser& b = window->browserFrame();
    // New windows start out disallowed.
    ASSERT_FALSE(b.allowNewWindow());
    // Pop-ups on load need the page's permission to open windows by script.
    b.navigate("http://127.0.0.1:" + QString::number(server.serverPort()) + "/");
    ASSERT_TRUE(waitFor([&] { return b.pageShown(); }));
    // A refused pop-up turns the switch's style red, and the style is later cleared again. Both
    // steps are waited for, up to 5 seconds each.
    EXPECT_TRUE(waitFor([&] { return b.buttonAllowNew->styleSheet().contains("red"); }, 5000));
    EXPECT_TRUE(waitFor([&] { return b.buttonAllowNew->styleSheet().isEmpty(); }, 5000)) << "for 1.5 seconds";
}
