// The message window (headers, text, files, save, reply) and the compose
// window (its checks, the sender dialog, posting through a post job, to
// INN2 and back).
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <ctime>
#include <unistd.h>

#include "articles/DownloadList.h"
#include "common/ByteSink.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "jobs/Job_GetMsg.h"
#include "jobs/Job_PostMessage.h"
#include "support/InnConnection.h"
#include "ui/FrameAttachments.h"
#include "ui/FrameNGArticles.h"
#include "ui/FrmCreateMessage.h"
#include "ui/FrmMessage.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::TempDir;
using qor::test::writeFile;
using qor::test::readFile;

namespace {

using Lines = std::vector<std::string>;

// Header lines shared by the message-window tests. Newsgroups is folded over two lines, with the
// second starting with a space. The ':', '/' and '?' in Subject feed the save-name check.
// Message-ID is the id a reply must quote and reference.
const Lines kHead = {"Path: news.example!not-for-mail",
                     "From: Ann Example <ann@example.com>",
                     "Newsgroups: alt.binaries.test,",
                     " alt.test",
                     "Subject: Holiday: pictures / part?",
                     "Date: Sun, 13 Dec 2026 10:00:00 GMT",
                     "Message-ID: <orig.1@example.com>"};

// Each test starts with two servers defined and the main window open; the message window under
// test belongs to that main window.
class MessageWindowTest : public UiFixture {
protected:
    void SetUp() override {
        defineServers({"news1", "news2"});
        openWindow();
    }
};

// The expectations use tab 0 for headers, 1 for text and 2 for files.
TEST_F(MessageWindowTest, AnArticleWithFilesOpensOnFilesAndHeadersOnlyHideTextAndFiles) {
    TempDir dir;
    writeFile(dir.file("a.nws"), "article");
    writeFile(dir.file("pic.jpg"), "jpeg");
    writeFile(dir.file("notes.txt"), "hello");
    TFormMessage& w = window->messageWindow();
    // The arguments are server, article file, attachment paths, text lines and header lines. The
    // first attachment becomes the only selected one.
    w.showArticle("news1", dir.file("a.nws"), {dir.file("pic.jpg"), dir.file("notes.txt")}, {"Hi", "there"}, kHead);
    // Fields 0 to 3 hold From, Date, Subject and Newsgroups, read from the header lines.
    EXPECT_EQ(w.field(0), "Ann Example <ann@example.com>");
    EXPECT_EQ(w.field(1), "Sun, 13 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(w.field(2), "Holiday: pictures / part?");
    // "alt.binaries.test," and " alt.test" are joined after the continuation's leading space is
    // dropped.
    EXPECT_EQ(w.field(3), "alt.binaries.test,alt.test") << "a folded Newsgroups header is one comma-joined value";
    EXPECT_TRUE(w.headerText().contains("Path: news.example!not-for-mail"));
    EXPECT_EQ(w.messageText(), "Hi\nthere");
    EXPECT_EQ(w.tabs()->currentIndex(), 2) << "Files";
    EXPECT_TRUE(w.tabs()->isTabVisible(1));
    EXPECT_TRUE(w.tabs()->isTabVisible(2));
    EXPECT_EQ(w.attachments().count(), 2);
    EXPECT_EQ(w.attachments().selectedPaths(), QStringList{QString::fromStdString(dir.file("pic.jpg"))});
    EXPECT_TRUE(w.saveAction()->isEnabled());
    EXPECT_TRUE(w.viewerAction()->isEnabled());

    // Without attachments the text is shown and the files tab is gone.
    w.showArticle("news1", dir.file("a.nws"), {}, {"only text"}, kHead);
    // Shown again with no attachments, the text tab is current and the files tab is hidden.
    EXPECT_EQ(w.tabs()->currentIndex(), 1);
    EXPECT_FALSE(w.tabs()->isTabVisible(2));
    EXPECT_EQ(w.attachments().count(), 0);

    // Headers only: just the header tab stays visible, saving and viewing are disabled, and the
    // article file is cleared.
    w.showHeaders("news2", kHead);
    EXPECT_EQ(w.tabs()->currentIndex(), 0);
    EXPECT_FALSE(w.tabs()->isTabVisible(1));
    EXPECT_FALSE(w.tabs()->isTabVisible(2));
    EXPECT_FALSE(w.saveAction()->isEnabled());
    EXPECT_FALSE(w.viewerAction()->isEnabled());
    EXPECT_EQ(w.messageText(), "");
    EXPECT_TRUE(w.articleFile().empty());

    // The viewer gets the article file; with headers only there is none.
    QStringList viewed;
    // Records each path in place of starting an external program; returning true reports that the
    // open worked.
    w.openPath = [&](const QString& p) {
        viewed << p;
        return true;
    };
    // Nothing is recorded, because showHeaders left no article file to open.
    w.openExternal();
    EXPECT_TRUE(viewed.isEmpty());
    w.showArticle("news1", dir.file("a.nws"), {}, {}, kHead);
    w.openExternal();
    EXPECT_EQ(viewed, QStringList{QString::fromStdString(dir.file("a.nws"))});

    // "Wrap lines" switches wrapping and the scroll bars.
    w.setWrapping(true);
    EXPECT_TRUE(w.wrapping());
    w.setWrapping(false);
    EXPECT_FALSE(w.wrapping());

    // The window is shown first so that close() acts on an open window; the checks after it show
    // that closing empties the fields.
    w.show();
    w.close();
    EXPECT_EQ(w.field(0), "") << "closing empties the window";
    EXPECT_EQ(w.headerText(), "");
}

// The compose hook captures the form the reply opens, so its fields can be read before it is
// closed.
TEST_F(MessageWindowTest, ReplyOpensTheComposeWindowQuotingAndReferencingTheArticle) {
    TFormCreateMessage* compose = nullptr;
    window->onComposeOpened = [&](TFormCreateMessage& f) { compose = &f; };
    TempDir dir;
    writeFile(dir.file("a.nws"), "article");
    Lines head = kHead;
    // With a References header present, the reply's References lists those ids first and then the
    // article's own Message-ID.
    head.push_back("References: <first@example.com>");
    window->messageWindow().showArticle("news2", dir.file("a.nws"), {}, {"line one", "line two"}, head);
    window->messageWindow().reply();
    ASSERT_NE(compose, nullptr);
    EXPECT_EQ(compose->title(), "Create reply");
    EXPECT_EQ(compose->serverBox()->currentText(), "news2");
    EXPECT_EQ(compose->toEdit()->text(), "alt.binaries.test,alt.test");
    EXPECT_EQ(compose->subjectEdit()->text(), "RE: Holiday: pictures / part?");
    EXPECT_EQ(compose->references, (Lines{"<first@example.com>", "<orig.1@example.com>"}));
    // Two empty lines for the answer, then an attribution built from From, then "news:" with the
    // id stripped of its angle brackets, then an empty line, then each text line prefixed with ">
    // ".
    EXPECT_EQ(compose->bodyEdit()->toPlainText(),
              "\n\nAnn Example <ann@example.com> wrote in message\nnews:orig.1@example.com\n\n> line one\n> line two");
    EXPECT_EQ(compose->attachmentList()->topLevelItemCount(), 0);
    EXPECT_EQ(compose->modeBox()->currentIndex(), 0);
    // The subject came filled from the article, so the focus goes to the text.
    EXPECT_EQ(compose->focusWidget(), compose->bodyEdit()) << "with a subject the text has the focus";
    compose->close();
}

// The server selected in the main window and the last sender stored in the settings carry over
// into the new compose window.
TEST_F(MessageWindowTest, CreateNewArticleOpensAnEmptyComposeWindowForTheCurrentServer) {
    window->selectServer("news2");
    engine->settings().lastFromName = "Last";
    engine->settings().lastFromEmail = "last@example.com";
    TFormCreateMessage* compose = nullptr;
    window->onComposeOpened = [&](TFormCreateMessage& f) { compose = &f; };
    QAction* command = nullptr;
    // Finds the command by its menu text; if several match, the last one found is used.
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == "Create new article...") command = a;
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isEnabled());
    command->trigger();
    ASSERT_NE(compose, nullptr);
    EXPECT_EQ(compose->title(), "Create new article");
    EXPECT_EQ(compose->serverBox()->currentText(), "news2");
    EXPECT_EQ(compose->serverBox()->count(), 2);
    // A sender with both parts is shown as the quoted name followed by the address in angle
    // brackets.
    EXPECT_EQ(compose->fromEdit()->text(), "\"Last\" <last@example.com>");
    EXPECT_EQ(compose->toEdit()->text(), "");
    EXPECT_EQ(compose->bodyEdit()->toPlainText(), "");
    EXPECT_EQ(compose->focusWidget(), compose->subjectEdit()) << "no subject yet: it has the focus";
    compose->close();
}

// As the cases show, filter 1 adds ".nws", 2 adds ".eml" and 3 adds ".txt", while 4 adds nothing.
// An extension that already matches the filter, in any letter case, is kept. Any other extension
// gets the filter's appended, so "raw.nws" with filter 3 becomes "raw.nws.txt". Missing folders
// such as new/sub are created.
TEST_F(MessageWindowTest, SaveAsAddsTheFilterExtensionOnceAndReplacesAnExistingFile) {
    TempDir dir;
    writeFile(dir.file("a.nws"), "Subject: x\r\n\r\nbody\r\n");
    TFormMessage& w = window->messageWindow();
    w.showArticle("news1", dir.file("a.nws"), {}, {"body"}, kHead);
    struct Case {
        const char* name;
        int filter;
        const char* written;
    } cases[] = {
        {"copy", 1, "copy.nws"},       {"copy.EML", 2, "copy.EML"},     {"mail.eml", 2, "mail.eml"},
        {"notes", 3, "notes.txt"},     {"raw.bin", 4, "raw.bin"},       {"raw.nws", 3, "raw.nws.txt"},
        {"new/sub/deep", 1, "new/sub/deep.nws"},
    };
    for (const Case& c : cases) {
        // The spaces around the name show that it is trimmed; the returned path is the file that
        // was actually written.
        const QString out = w.saveArticleTo("  " + QString::fromStdString(dir.file(c.name)) + " ", c.filter);
        EXPECT_EQ(out.toStdString(), dir.file(c.written)) << c.name;
        EXPECT_EQ(readFile(dir.file(c.written)), "Subject: x\r\n\r\nbody\r\n") << c.name;
        // The last save folder follows each write; after the final case it is the folder new/sub.
        EXPECT_EQ(w.lastSaveFolder().toStdString(), extractFileDir(dir.file(c.written)));
    }
    // A longer file already there must be replaced as a whole, with none of its old tail left
    // behind.
    writeFile(dir.file("old.nws"), "old and longer content");
    w.saveArticleTo(QString::fromStdString(dir.file("old.nws")), 1);
    EXPECT_EQ(readFile(dir.file("old.nws")), "Subject: x\r\n\r\nbody\r\n");

    // The dialog proposes the subject as a file name and starts in the
    // folder last used.
    QString folderAsked, proposed;
    // Stands in for the file dialog: it records the folder and name it is offered and sets the
    // filter through the reference parameter.
    w.askSaveName = [&](QWidget*, const QString& folder, const QString& name, int& filter) {
        folderAsked = folder;
        proposed = name;
        filter = 2;
        return QString::fromStdString(dir.file("viaDialog"));
    };
    w.saveAs();
    // Each ':', '/' and '?' becomes '-': "Holiday: pictures / part?" turns into "Holiday- pictures
    // - part-".
    EXPECT_EQ(proposed, "Holiday- pictures - part-");
    // The save of old.nws was the last one, so the folder offered is the temporary folder itself,
    // not new/sub.
    EXPECT_EQ(folderAsked.toStdString(), dir.path());
    // Filter 2 from the dialog adds ".eml" to "viaDialog".
    EXPECT_TRUE(fileExists(dir.file("viaDialog.eml")));

    // The article file gone: the copy fails with a message, nothing is written.
    QString error;
    w.onError = [&](const QString& t) { error = t; };
    ::unlink(dir.file("a.nws").c_str());
    w.askSaveName = [&](QWidget*, const QString&, const QString&, int& filter) {
        filter = 1;
        return QString::fromStdString(dir.file("lost"));
    };
    w.saveAs();
    // The error message names the missing article file, and no partial copy is left behind.
    EXPECT_TRUE(error.contains("a.nws")) << error.toStdString();
    EXPECT_FALSE(fileExists(dir.file("lost.nws")));
}

// --- the compose window ---

class ComposeWindowTest : public ::testing::Test {
protected:
    // Builds a standalone compose form with one server, a sender and one newsgroup. With
    // delete-on-close turned off, close() only hides it, and the unique_ptr deletes it. Each call
    // deletes the form made before, so only the newest pointer is valid. The sender and newsgroup
    // hooks count their calls and answer false, as a cancelled dialog would. onPost copies what
    // would be posted.
    TFormCreateMessage* make(Lines servers = {"news1"}, std::string address = "me@example.com") {
        auto* f = new TFormCreateMessage;
        f->setAttribute(Qt::WA_DeleteOnClose, false);
        owned.reset(f);
        f->serverNames = std::move(servers);
        f->server = "news1";
        f->senderName = "Me";
        f->senderAddress = std::move(address);
        f->newsgroups = {"alt.test"};
        // Messages are collected here instead of being shown in a box.
        f->onError = [this](const QString& t) { errors << t; };
        f->editSender = [this](QWidget*, std::string&, std::string&) {
            ++senderAsked;
            return false;
        };
        f->chooseNewsgroups = [this](QWidget*, const std::string&, Lines&) {
            ++groupsAsked;
            return false;
        };
        f->onPost = [this](TFormCreateMessage& form) {
            ++posted;
            postedBody = form.body;
            postedFiles = form.attachments;
            postedMode = form.sendMode;
            postedSubject = form.subject;
        };
        return f;
    }

    // Holds the one live form made by make().
    std::unique_ptr<TFormCreateMessage> owned;
    QStringList errors;
    int senderAsked = 0, groupsAsked = 0, posted = 0, postedMode = -1;
    Lines postedBody, postedFiles;
    std::string postedSubject;
};

// The cases follow the order of the checks: server, sender address, newsgroups, subject, then text
// or attachments. A failed check stops posting. A missing address or missing newsgroups opens its
// dialog, which is cancelled here, and gives no message. The other failures give a message.
TEST_F(ComposeWindowTest, PostChecksEachFieldInOrder) {
    TempDir dir;
    writeFile(dir.file("f.bin"), "12345");
    struct Case {
        const char* what;
        Lines servers;
        std::string address;
        Lines groups;
        QString subject;
        QString body;
        bool attach;
        const char* error;   // nullptr: no message
        int sender, choose;  // dialogs opened
        bool posts;
        // The text lines the post is expected to hand over.
        Lines body_;
    } cases[] = {
        {"no server", {}, "me@example.com", {"alt.test"}, "s", "t", false, "Field is required", 0, 0, false, {}},
        {"no address", {"news1"}, "", {"alt.test"}, "s", "t", false, nullptr, 1, 0, false, {}},
        {"no groups", {"news1"}, "me@example.com", {}, "s", "t", false, nullptr, 0, 1, false, {}},
        {"blank subject", {"news1"}, "me@example.com", {"alt.test"}, "   ", "t", false, "Field is required", 0, 0,
         false, {}},
        {"nothing to post", {"news1"}, "me@example.com", {"alt.test"}, "s", " \n\t\n", false,
         "You must enter text or add at least 1 attachment", 0, 0, false, {}},
        {"trailing blank lines dropped", {"news1"}, "me@example.com", {"alt.test"}, " s ", "text\n\n  \n\t", false,
         nullptr, 0, 0, true, {"text"}},
        {"attachment without text", {"news1"}, "me@example.com", {"alt.test"}, "s", "", true, nullptr, 0, 0, true, {}},
    };
    // In "trailing blank lines dropped", " s " is trimmed to "s", and "text\n\n  \n\t" loses its
    // trailing whitespace-only lines, leaving {"text"}.
    for (const Case& c : cases) {
        errors.clear();
        // The counters are reset for each case; make() also drops the form from the case before.
        senderAsked = groupsAsked = posted = 0;
        TFormCreateMessage* f = make(c.servers, c.address);
        f->newsgroups = c.groups;
        if (c.attach) f->attachments = {dir.file("f.bin")};
        f->showFor(false);
        f->subjectEdit()->setText(c.subject);
        f->bodyEdit()->setPlainText(c.body);
        EXPECT_EQ(f->post(), c.posts) << c.what;
        EXPECT_EQ(errors, c.error ? QStringList{c.error} : QStringList{}) << c.what;
        EXPECT_EQ(senderAsked, c.sender) << c.what;
        EXPECT_EQ(groupsAsked, c.choose) << c.what;
        EXPECT_EQ(posted, c.posts ? 1 : 0) << c.what;
        if (c.posts) {
            EXPECT_EQ(postedBody, c.body_) << c.what;
            EXPECT_EQ(postedSubject, "s") << c.what;
            EXPECT_EQ(postedFiles.size(), c.attach ? 1u : 0u) << c.what;
            // A successful post closes the window.
            EXPECT_FALSE(f->isVisible()) << c.what;
        } else {
            EXPECT_TRUE(f->isVisible()) << c.what << ": the window stays open";
        }
    }
    // The failing field has the focus.
    TFormCreateMessage* f = make({});
    f->showFor(false);
    f->post();
    EXPECT_EQ(f->focusWidget(), f->serverBox());
    // Default form with an empty subject: the subject gets the focus first. Once the subject is
    // filled, the empty text gets it.
    f = make();
    f->showFor(false);
    f->post();
    EXPECT_EQ(f->focusWidget(), f->subjectEdit());
    f->subjectEdit()->setText("s");
    f->post();
    EXPECT_EQ(f->focusWidget(), f->bodyEdit());
}

// TFormCreateMessage::Spaeter is shown as "Später". Combo index 1 posts as Sofort, and this test
// and the INN test both set the combo index to the enum value.
TEST_F(ComposeWindowTest, SendModeAttachmentsAndSenderText) {
    TempDir dir;
    // 1234 bytes are shown as "1,234" in the size column.
    writeFile(dir.file("a.bin"), std::string(1234, 'x'));
    writeFile(dir.file("b.bin"), "b");
    TFormCreateMessage* f = make();
    f->subject = "with files";
    f->sendMode = TFormCreateMessage::Spaeter;
    f->showFor(false);
    EXPECT_EQ(f->title(), "Create new article");
    EXPECT_EQ(f->fromEdit()->text(), "\"Me\" <me@example.com>");
    EXPECT_EQ(f->modeBox()->currentText(), "Später");
    f->addFiles({QString::fromStdString(dir.file("a.bin")), QString::fromStdString(dir.file("b.bin"))});
    // The status text reads "N attachments" for every count, "1 attachments" included.
    EXPECT_EQ(f->statusText(), "2 attachments");
    EXPECT_EQ(f->attachmentView(), TFormCreateMessage::Icons) << "icons first";
    // The report view shows name, full path and size, one column each.
    f->setAttachmentView(TFormCreateMessage::Report);
    QTreeWidgetItem* row = f->attachmentList()->topLevelItem(0);
    EXPECT_EQ(row->text(0), "a.bin");
    EXPECT_EQ(row->text(1).toStdString(), dir.file("a.bin"));
    EXPECT_EQ(row->text(2), "1,234");
    row->setSelected(true);
    f->removeSelectedFiles();
    EXPECT_EQ(f->statusText(), "1 attachments");
    f->modeBox()->setCurrentIndex(1);
    ASSERT_TRUE(f->post());
    EXPECT_EQ(postedMode, TFormCreateMessage::Sofort);
    EXPECT_EQ(postedFiles, Lines{dir.file("b.bin")});

    struct Case {
        const char* name;
        const char* address;
        const char* shown;
    } cases[] = {{"Me", "me@example.com", "\"Me\" <me@example.com>"},
                 {"Me", "", "Me"},
                 {"", "me@example.com", "me@example.com"},
                 {"", "", ""}};
    // Both parts give a quoted name with the address in angle brackets; one part alone is shown
    // bare; neither gives an empty string.
    for (const Case& c : cases) EXPECT_EQ(TFormCreateMessage::senderText(c.name, c.address), c.shown) << c.name;
}

// The address is checked before the name. A blank address gets one message. No '@', two '@' or a
// space gets another. A '"' in the name gets a third message and puts the focus on the name field.
// An empty name is accepted. Accepted values are trimmed.
TEST_F(ComposeWindowTest, SenderDialogChecksAddressThenName) {
    struct Case {
        const char* name;
        const char* address;
        const char* error;  // nullptr: accepted
        bool nameFocused;
    } cases[] = {
        {"Me", "   ", "Enter a formally correct email address.", false},
        {"Me", "no-at-sign", "Invalid email address", false},
        {"Me", "two@@example.com", "Invalid email address", false},
        {"Me", "sp ace@example.com", "Invalid email address", false},
        {"Quote\"d", "me@example.com", "Invalid character in the name field", true},
        {"", "me@example.com", nullptr, false},
        {"  Jörg Müller  ", "  me@example.com ", nullptr, false},
    };
    for (const Case& c : cases) {
        TFormEditSender d(QString::fromUtf8(c.name), c.address);
        QString error;
        d.onError = [&](const QString& t) { error = t; };
        d.show();
        // accept() runs the checks; when one fails, the dialog's result is not Accepted.
        d.accept();
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.name << " " << c.address;
            EXPECT_NE(d.result(), QDialog::Accepted);
            EXPECT_EQ(d.focusWidget(), c.nameFocused ? d.nameEdit() : d.addressEdit()) << c.address;
        } else {
            EXPECT_EQ(error, "") << c.name << " " << c.address;
            EXPECT_EQ(d.result(), QDialog::Accepted);
            // The name comes back trimmed, with its non-ASCII letters kept.
            EXPECT_EQ(d.name(), QString::fromUtf8(c.name).trimmed());
            EXPECT_EQ(d.address(), "me@example.com");
        }
    }
    // A name without an address: "Post" opens the sender dialog (above);
    // what it answers becomes the sender shown.
    TFormCreateMessage* f = make({"news1"}, "");
    f->editSender = [](QWidget*, std::string& name, std::string& address) {
        name = "New";
        address = "new@example.com";
        return true;
    };
    f->showFor(false);
    EXPECT_EQ(f->fromEdit()->text(), "Me");
    EXPECT_FALSE(f->post());
    EXPECT_EQ(f->fromEdit()->text(), "\"New\" <new@example.com>");
    EXPECT_EQ(posted, 0) << "the post waits for the next press";
}

// --- to INN2 and back ---

class ComposeInnTest : public UiFixture {};

// Returns an empty string when the connection or the ARTICLE request fails, so a caller can retry
// until something comes back.
std::string fetchArticle(const std::string& addr, const std::string& id) {
    TNNTPConnection conn;
    const std::string why = qor::test::connectToInn(conn, addr);
    if (!why.empty()) return {};
    StringSink sink;
    if (!conn.articleById(id, 0, sink)) return {};
    return sink.text;
}

// End-to-end test against a running INN2. It is skipped when no address is known, when the address
// has no colon, or when a probe connection fails.
TEST_F(ComposeInnTest, APostFromTheComposeWindowReachesTheServerAndAReplyReferencesIt) {
    const std::string addr = qor::test::innAddress();
    // The port is taken after the last colon; parseInt32Or falls back to 0.
    const size_t colon = addr.rfind(':');
    if (addr.empty() || colon == std::string::npos)
        GTEST_SKIP() << "INN2 is not running: scripts/services/inn.sh start starts it (./scripts/test.sh does)";
    {
        TNNTPConnection probe;
        const std::string why = qor::test::connectToInn(probe, addr);
        if (!why.empty()) GTEST_SKIP() << why;
    }
    defineServers({"inn"}, parseInt32Or(addr.substr(colon + 1), 0));
    openWindow();
    engine->settings().lastFromName = "Compose Test";
    engine->settings().lastFromEmail = "compose@example.invalid";
    TempDir dir;
    writeFile(dir.file("data.bin"), std::string("\x01\x02 binary\xff", 11));
    // The process id and the current time make the subject unique, so the article fetched back is
    // this run's and not one left on the server earlier.
    const std::string tag = "compose " + std::to_string(::getpid()) + " " + std::to_string(::time(nullptr));

    TFormCreateMessage* compose = window->openComposeWindow("inn", {"qor.test"});
    compose->subjectEdit()->setText(QString::fromStdString(tag));
    compose->bodyEdit()->setPlainText("Hello from the compose window\n\n");
    compose->addFiles({QString::fromStdString(dir.file("data.bin"))});
    compose->modeBox()->setCurrentIndex(TFormCreateMessage::Sofort);
    ASSERT_TRUE(compose->post());

    // Returns the first post job found in the finished queue, or null while there is none.
    auto postedJob = [&]() -> TJob_PostMessage* {
        for (size_t i = 0; i < engine->finishedQueue().count(); ++i)
            if (auto* p = dynamic_cast<TJob_PostMessage*>(&engine->finishedQueue().item(i))) return p;
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return postedJob() != nullptr; })) << "the post job ends in the finished queue";
    TJob_PostMessage* job = postedJob();
    ASSERT_EQ(job->state(), TJobState::Finished) << (job->errors.empty() ? "" : job->errors[0]);
    ASSERT_FALSE(job->postedMessageId.empty());
    // info2 carries the newsgroups and info4 the attachment count text.
    EXPECT_EQ(job->info2, "qor.test");
    EXPECT_EQ(job->info4, "1 attachment(s)");
    // The sender is the default from now on, in options.dat too.
    TSettings reread;
    reread.loadFromFile(home.optionsFile());
    EXPECT_EQ(reread.lastFromEmail, "compose@example.invalid");

    std::string id = job->postedMessageId;
    // "<x@y>" becomes "x@y": size-2 drops the first and last characters.
    if (id.front() == '<') id = id.substr(1, id.size() - 2);
    // INN files a posted article a moment after it took it.
    std::string article;
    // Retries for up to 30000 ms, because the article appears on the server only some time after
    // it was accepted.
    waitFor([&] { return !(article = fetchArticle(addr, id)).empty(); }, 30000);
    ASSERT_FALSE(article.empty()) << "ARTICLE <" << id << "> from INN2 (innd pauses itself while the load "
                                  << "average is above innwatch's limit: ctlinnd mode tells)";
    // The first empty line separates the headers from the body.
    const size_t split = article.find("\n\n");
    ASSERT_NE(split, std::string::npos);
    const Lines head = splitLines(article.substr(0, split));
    Lines text = splitLines(article.substr(split + 2));
    EXPECT_EQ(headerField(head, "subject:"), tag);
    EXPECT_EQ(headerField(head, "from:"), "\"Compose Test\" <compose@example.invalid>");
    EXPECT_EQ(headerField(head, "newsgroups:", ','), "qor.test");
    EXPECT_EQ(headerField(head, "x-newsreader:"), "Trevasso");
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text[0], "Hello from the compose window");
    // The file travels uuencoded: a "begin" line, then its name.
    EXPECT_NE(article.find("\nbegin 6"), std::string::npos) << "the file follows uuencoded";
    EXPECT_NE(article.find(" data.bin\n"), std::string::npos);

    // "View" in an article list: a single-article job fetches it into the
    // message window, and it is answered from there.
    TDLFileInfo file(1, 1, static_cast<int64_t>(article.size()), "compose@example.invalid", tag);
    file.parts.item(0).add().messageId = id;
    // Hidden first, so that waiting for the window to become visible detects the newly fetched
    // article.
    window->messageWindow().hide();
    emit window->ngArticlesFrame().viewArticle(&window->ngArticlesFrame(), "inn", {"qor.test"}, file, "qor.test", 0);
    ASSERT_TRUE(waitFor([&] { return window->messageWindow().isVisible(); }));
    TFormMessage& shown = window->messageWindow();
    ASSERT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.field(2).toStdString(), tag);
    EXPECT_EQ(shown.field(3), "qor.test");
    EXPECT_TRUE(shown.messageText().startsWith("Hello from the compose window"));
    ASSERT_EQ(shown.attachments().count(), 1);
    // The attachment is decoded into the download folder, byte for byte.
    EXPECT_EQ(shown.attachments().paths()[0].toStdString(), downloads.file("data.bin")) << "into the download folder";
    EXPECT_EQ(readFile(downloads.file("data.bin")), std::string("\x01\x02 binary\xff", 11));
    EXPECT_EQ(shown.tabs()->currentIndex(), 2) << "the files first";

    TFormCreateMessage* reply = nullptr;
    window->onComposeOpened = [&](TFormCreateMessage& f) { reply = &f; };
    shown.reply();
    ASSERT_NE(reply, nullptr);
    reply->modeBox()->setCurrentIndex(TFormCreateMessage::Sofort);
    ASSERT_TRUE(reply->post());
    TJob_PostMessage* answer = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // Accepts any post job other than the first, which is still in the queue.
        for (size_t i = 0; i < engine->finishedQueue().count(); ++i)
            if (auto* p = dynamic_cast<TJob_PostMessage*>(&engine->finishedQueue().item(i)); p && p != job)
                answer = p;
        return answer != nullptr;
    }));
    ASSERT_EQ(answer->state(), TJobState::Finished) << (answer->errors.empty() ? "" : answer->errors[0]);
    std::string answerId = answer->postedMessageId;
    if (!answerId.empty() && answerId.front() == '<') answerId = answerId.substr(1, answerId.size() - 2);
    std::string back;
    waitFor([&] { return !(back = fetchArticle(addr, answerId)).empty(); }, 30000);
    ASSERT_FALSE(back.empty());
    const Lines backHead = splitLines(back.substr(0, back.find("\n\n")));
    // The reply references the first article's id in angle brackets, prefixes the subject with
    // "RE: ", and quotes the body with the attribution line.
    EXPECT_EQ(headerField(backHead, "references:"), "<" + id + ">");
    EXPECT_EQ(headerField(backHead, "subject:"), "RE: " + tag);
    EXPECT_NE(back.find("\n> Hello from the compose window\n"), std::string::npos);
    EXPECT_NE(back.find("\nnews:" + id + "\n"), std::string::npos);
}

}  // namespace
