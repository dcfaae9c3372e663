// The NZB tab, its questions and its window: what an import asks and keeps,
// what a removal deletes for each answer, and that links in a download
// folder are removed as links, never followed.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidget>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileTools.h"
#include "common/SizeText.h"
#include "config/Settings.h"
#include "headers/MessageHeaderManager.h"
#include "download/Job_DownloadArticles.h"
#include "headers/NZB.h"
#include "ui/SBHighlight.h"
#include "ui/FormNzbFiles.h"
#include "ui/NzbActions.h"
#include "ui/NzbOpener.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::readFile;
using qor::test::writeFile;

namespace {

// One "file" element announcing total parts, with the given segments.
std::string nzbText(const std::string& subject, int total, const std::vector<int>& segments) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
        " <file poster=\"poster@example.com\" date=\"1700000000\" subject=\"" +
        subject + " (1/" + std::to_string(total) + ")\">\n  <groups><group>alt.binaries.test</group></groups>\n"
        "  <segments>\n";
    for (int n : segments)
        s += "   <segment bytes=\"1000\" number=\"" + std::to_string(n) + "\">" + subject + "." + std::to_string(n) +
             "@example.com</segment>\n";
    return s + "  </segments>\n </file>\n</nzb>\n";
}

// lstat looks at a link itself, not its target, so a removed link reads as gone even when its
// target still exists.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> namesIn(const TNZBList& list) {
    std::vector<std::string> names;
    list.namesTo(names);
    return names;
}

// --- the removal, without windows ---

class NzbRemovalTest : public ::testing::Test {
protected:
    void SetUp() override { prepare(); }

    // Four entries, each with a download folder holding a file.
    void prepare() {
        home.ensureDataFolder();
        // Download folders are looked up under attDestPath, so folder(name) is the path the
        // removal is expected to ask about and delete.
        settings.attDestPath = downloads.path();
        // prepare runs again for each table case, so the list is emptied before the four names are
        // imported anew.
        list.clear();
        TMessageHeaderManager manager(&home);
        for (const char* name : {"alpha", "beta", "gamma", "delta"}) {
            const std::string nzb = data.file(std::string(name) + ".nzb");
            writeFile(nzb, nzbText(name, 2, {1, 2}));
            importNZBFile(nzb, list, manager);
            fillFolder(name);
        }
        // Saving here gives savedNames a file to compare against the in-memory list after each
        // removal.
        list.saveToFile(home.nzbListFile());
    }

    std::string folder(const std::string& name) const { return downloads.file(name); }
    void fillFolder(const std::string& name) const {
        ::mkdir(folder(name).c_str(), 0700);
        writeFile(folder(name) + "/file.bin", "data");
    }
    std::vector<std::string> savedNames() const {
        TNZBList saved;
        saved.loadFromFile(home.nzbListFile());
        return namesIn(saved);
    }
    // The hooks record, in call order, each name handed to release and to removed, so tests can
    // check order as well as membership.
    TNzbRemoval remove(const std::vector<std::string>& names) {
        TNzbRemovalHooks hooks;
        hooks.release = [this](const std::string& n) { released.push_back(n); };
        hooks.removed = [this](const std::string& n) { removed.push_back(n); };
        return removeNzbFiles(names, list, home, settings, prompts, hooks);
    }

    // data holds the NZB files and the home folder, downloads is the download destination, and
    // outside holds the targets the link test points at.
    qor::test::TempDir data, downloads, outside;
    THomePath home{data.file("home")};
    TSettings settings;
    TNZBList list;
    TScriptedNzbPrompts prompts;
    std::vector<std::string> released, removed;
};

// Traces for the four names, removed from delta backwards. "one by one" deletes delta and beta and
// keeps gamma and alpha. "no to all after a yes" deletes delta, keeps gamma, and asks nothing
// more. "cancel" deletes delta, then stops with gamma, beta and alpha still listed.
TEST_F(NzbRemovalTest, EachFolderAnswerDecidesForItsNameOrForTheRest) {
    using A = TNzbFolderAnswer;
    struct Case {
        const char* what;
        std::vector<A> answers;
        std::vector<std::string> asked;
        std::vector<std::string> foldersLeft;
        std::vector<std::string> entriesLeft;
        bool cancelled;
    };
    // The selection is alpha..delta; removal runs from its end.
    const std::vector<Case> cases = {
        {"one by one", {A::Yes, A::No, A::Yes, A::No}, {"delta", "gamma", "beta", "alpha"}, {"alpha", "gamma"}, {}, false},
        {"yes to all", {A::YesToAll}, {"delta"}, {}, {}, false},
        {"no to all after a yes", {A::Yes, A::NoToAll}, {"delta", "gamma"}, {"alpha", "beta", "gamma"}, {}, false},
        {"cancel stops the rest", {A::Yes, A::Cancel}, {"delta", "gamma"}, {"alpha", "beta", "gamma"},
         {"alpha", "beta", "gamma"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        // With this off, the removal options are not asked, so each case is driven only by its
        // folder answers.
        settings.lastNZBPromptOnRemove = false;
        // One fixture serves every case, so answers and records from the previous case are cleared
        // first.
        prompts = {};
        prompts.folderAnswers.assign(c.answers.begin(), c.answers.end());
        released.clear();
        removed.clear();
        const TNzbRemoval r = remove({"alpha", "beta", "gamma", "delta"});
        EXPECT_EQ(r.cancelled, c.cancelled);
        EXPECT_TRUE(r.errors.empty());
        std::vector<std::string> asked;
        for (const auto& q : prompts.folderAsked) {
            asked.push_back(q.name);
            EXPECT_EQ(q.folder, folder(q.name));
        }
        // Questions stop after a "to all" answer or Cancel. The offer of the "to all" buttons
        // holds for delta, with three names after it, and gamma, with two, but not for beta, with
        // one, or alpha, with none.
        EXPECT_EQ(asked, c.asked);
        // "... to all" only while two or more names follow.
        for (const auto& q : prompts.folderAsked)
            EXPECT_EQ(q.offerAll, q.name == "delta" || q.name == "gamma") << q.name;
        std::vector<std::string> folders;
        for (const char* n : {"alpha", "beta", "gamma", "delta"})
            if (exists(folder(n))) folders.push_back(n);
        EXPECT_EQ(folders, c.foldersLeft);
        // The in-memory list and the saved list file must agree, so the removal saves the list
        // after it changes.
        EXPECT_EQ(namesIn(list), c.entriesLeft);
        EXPECT_EQ(savedNames(), c.entriesLeft);
        for (const char* n : {"alpha", "beta", "gamma", "delta"}) {
            const bool kept = std::find(c.entriesLeft.begin(), c.entriesLeft.end(), n) != c.entriesLeft.end();
            EXPECT_EQ(exists(home.nzbDbFolder(n)), kept) << n << ": the database goes with its entry";
            // The removed hook fires for exactly the names taken off the list; a kept entry is
            // never reported.
            EXPECT_EQ(std::find(removed.begin(), removed.end(), n) == removed.end(), kept) << n;
        }
    }
}

TEST_F(NzbRemovalTest, TheOptionsAreAskedStoredAndCanCancel) {
    // Refusing the options dialog cancels before anything happens: nothing is released, all four
    // entries stay saved and alpha's folder remains.
    prompts.optionsOk = false;
    TNzbRemoval r = remove({"alpha"});
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(prompts.optionsAsked, 1);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(savedNames().size(), 4u);
    EXPECT_TRUE(exists(folder("alpha")));

    prompts.optionsOk = true;
    // The stored checks below expect these three values as: do not delete the folder, ask if it is
    // not empty, and do not prompt on remove.
    prompts.optionsAnswer = TNzbRemoveOptions{false, true, false};
    r = remove({"alpha", "beta"});
    EXPECT_FALSE(r.cancelled);
    // Removal runs from the end of the selection, so beta goes before alpha, and the release hook
    // sees the same order.
    EXPECT_EQ(r.removed, (std::vector<std::string>{"beta", "alpha"}));
    EXPECT_EQ(released, (std::vector<std::string>{"beta", "alpha"}));
    EXPECT_TRUE(prompts.folderAsked.empty()) << "folders are kept: nothing to ask";
    EXPECT_TRUE(exists(folder("alpha")) && exists(folder("beta")));
    TSettings stored;
    ASSERT_TRUE(stored.loadFromFile(home.optionsFile()).ok());
    EXPECT_FALSE(stored.lastNZBDeleteDownloadFolder);
    EXPECT_TRUE(stored.lastNZBAskIfNotEmpty);
    EXPECT_FALSE(stored.lastNZBPromptOnRemove);

    // Not asked again; the stored options apply.
    settings.lastNZBDeleteDownloadFolder = true;
    // The count stays at two because the answer not to prompt again was taken into the in-memory
    // settings too. Deletion is switched back on above, so gamma's non-empty folder is asked
    // about, and the empty script answers No.
    r = remove({"gamma"});
    EXPECT_EQ(prompts.optionsAsked, 2);
    EXPECT_EQ(prompts.folderAsked.size(), 1u);
    EXPECT_TRUE(exists(folder("gamma"))) << "answered No";
}

TEST_F(NzbRemovalTest, FoldersGoWithoutAQuestionWhenEmptyOrWhenNotToAsk) {
    settings.lastNZBPromptOnRemove = false;
    ::unlink((folder("alpha") + "/file.bin").c_str());  // alpha's folder is empty now
    // Asking only applies to a non-empty folder, so the emptied folder is deleted without a
    // question.
    settings.lastNZBAskIfNotEmpty = true;
    remove({"alpha"});
    EXPECT_TRUE(prompts.folderAsked.empty());
    EXPECT_FALSE(exists(folder("alpha")));

    // With asking off, non-empty folders are deleted without a question as well.
    settings.lastNZBAskIfNotEmpty = false;
    remove({"beta", "gamma"});
    EXPECT_TRUE(prompts.folderAsked.empty());
    EXPECT_FALSE(exists(folder("beta")));
    EXPECT_FALSE(exists(folder("gamma")));

    // An entry gone meanwhile is only taken off the screen.
    remove({"beta"});
    // Removing a name that is no longer listed still reports it through the removed hook.
    EXPECT_EQ(removed.back(), "beta");
    // None of the three calls touched delta, which was never selected.
    EXPECT_TRUE(exists(folder("delta")));
}

TEST_F(NzbRemovalTest, LinksAreRemovedAsLinksNeverFollowed) {
    settings.lastNZBPromptOnRemove = false;
    // Outside the download folder: a file and a folder the links point to.
    writeFile(outside.file("keep.txt"), "precious");
    ::mkdir(outside.file("dir").c_str(), 0700);
    writeFile(outside.file("dir/inner.txt"), "also precious");
    // Links inside alpha's folder: one to a file and one to a folder outside, one going up to the
    // downloads folder, and one nested a level down.
    ASSERT_EQ(::symlink(outside.file("keep.txt").c_str(), (folder("alpha") + "/to-file").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("dir").c_str(), (folder("alpha") + "/to-dir").c_str()), 0);
    // "up" resolves to the downloads folder itself, so following it would reach gamma and delta;
    // the checks at the end catch that.
    ASSERT_EQ(::symlink("..", (folder("alpha") + "/up").c_str()), 0);
    ::mkdir((folder("alpha") + "/sub").c_str(), 0700);
    ASSERT_EQ(::symlink(outside.file("dir").c_str(), (folder("alpha") + "/sub/deeper").c_str()), 0);
    // beta's download folder is itself a link to a folder elsewhere.
    ::unlink((folder("beta") + "/file.bin").c_str());
    ::rmdir(folder("beta").c_str());
    // beta's download folder becomes a link to the outside folder instead of a real folder.
    ASSERT_EQ(::symlink(outside.file("dir").c_str(), folder("beta").c_str()), 0);

    // One Yes per name: both folders must be asked about, because neither counts as empty.
    prompts.folderAnswers = {TNzbFolderAnswer::Yes, TNzbFolderAnswer::Yes};
    const TNzbRemoval r = remove({"alpha", "beta"});
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    ASSERT_EQ(prompts.folderAsked.size(), 2u) << "a link is not an empty folder";
    // Only the links and alpha's real folder are gone; the outside targets they pointed at keep
    // their contents.
    EXPECT_FALSE(exists(folder("alpha")));
    EXPECT_FALSE(exists(folder("beta")));
    EXPECT_EQ(readFile(outside.file("keep.txt")), "precious");
    EXPECT_EQ(readFile(outside.file("dir/inner.txt")), "also precious");
    EXPECT_TRUE(exists(folder("gamma"))) << "the link to the parent took nothing with it";
    EXPECT_TRUE(exists(folder("delta") + "/file.bin"));
}

// --- the dialogs ---

TEST(NzbDialogs, TheInfoDialogShowsTheFileAndHandsBackTheChoices) {
    TMH_Statistics stats;
    stats.files = 1234;
    stats.parts = 56789;
    // 3.5 GiB; the label is compared against sizeText of the same value rather than a fixed
    // string.
    stats.size = 3.5 * 1024 * 1024 * 1024;
    stats.incomplete = 2;
    // The fields, as the checks below read them, are download articles, download mode, add to list
    // and prompt on add.
    TNzbAddChoices preset{true, 2, false, true};
    TFormNZBInfo dialog(stats, preset);
    EXPECT_EQ(dialog.windowTitle(), "Trevasso");
    // Counts are shown through formatNumber with no decimals.
    EXPECT_EQ(dialog.labelArticles->text().toStdString(), formatNumber(1234, 0));
    EXPECT_EQ(dialog.labelParts->text().toStdString(), formatNumber(56789, 0));
    EXPECT_EQ(dialog.labelVolume->text().toStdString(), sizeText(stats.size));
    // Any incomplete count above zero shows the label bold and red; with zero it stays plain, as
    // the second dialog checks.
    EXPECT_TRUE(dialog.labelIncomplete->font().bold());
    EXPECT_TRUE(dialog.labelIncomplete->styleSheet().contains("red"));
    TNzbAddChoices back = dialog.choices();
    EXPECT_EQ(back.downloadMode, 2);
    EXPECT_FALSE(back.addToList);
    // Unchecking download disables the mode choice.
    dialog.checkDownload->setChecked(false);
    EXPECT_FALSE(dialog.comboMode->isEnabled());
    dialog.checkAddToList->setChecked(true);
    dialog.checkAskAgain->setChecked(false);
    back = dialog.choices();
    EXPECT_FALSE(back.downloadArticles);
    EXPECT_TRUE(back.addToList);
    EXPECT_FALSE(back.promptOnAdd);

    stats.incomplete = 0;
    TFormNZBInfo whole(stats, preset);
    EXPECT_FALSE(whole.labelIncomplete->font().bold());
    EXPECT_TRUE(whole.labelIncomplete->styleSheet().isEmpty());

    // The count passed in appears in the message text.
    TFormNZBIncorrect incorrect(3);
    EXPECT_TRUE(incorrect.labelText->text().startsWith("The NZB-file contains 3 article(s) with incomplete"));
    // The dialog is shown first so that clicking Cancel closes it and sets its result.
    incorrect.show();
    incorrect.buttonCancel->click();
    EXPECT_EQ(incorrect.result(), QDialog::Rejected);
}

TEST(NzbDialogs, TheFolderQuestionAnswersPerButtonAndExplorerKeepsItOpen) {
    struct Case {
        // A pointer to the button member lets one loop click each button on a fresh dialog.
        QPushButton* TFormNZBRemoveFolder::*button;
        TNzbFolderAnswer answer;
        int result;
    };
    const Case cases[] = {
        {&TFormNZBRemoveFolder::buttonYes, TNzbFolderAnswer::Yes, QDialog::Accepted},
        {&TFormNZBRemoveFolder::buttonYesToAll, TNzbFolderAnswer::YesToAll, QDialog::Accepted},
        {&TFormNZBRemoveFolder::buttonNo, TNzbFolderAnswer::No, QDialog::Accepted},
        {&TFormNZBRemoveFolder::buttonNoToAll, TNzbFolderAnswer::NoToAll, QDialog::Accepted},
        {&TFormNZBRemoveFolder::buttonCancel, TNzbFolderAnswer::Cancel, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        // Passing true for offerAll enables the "to all" buttons, so every answer can be clicked.
        TFormNZBRemoveFolder dialog("set", "/downloads/set", true);
        dialog.show();
        (dialog.*c.button)->click();
        EXPECT_EQ(dialog.answer(), c.answer);
        EXPECT_EQ(dialog.result(), c.result);
        // Every answer button closes the dialog; only Cancel rejects it.
        EXPECT_FALSE(dialog.isVisible());
    }
    // With offerAll false, both "to all" buttons are disabled.
    TFormNZBRemoveFolder single("set", "/downloads/set", false);
    EXPECT_EQ(single.labelName->text(), "NZB-file set");
    EXPECT_TRUE(single.labelFolder->text().endsWith("not empty.\n\n/downloads/set"));
    EXPECT_FALSE(single.buttonYesToAll->isEnabled());
    EXPECT_FALSE(single.buttonNoToAll->isEnabled());
    std::vector<std::string> opened;
    // The folder opener is replaced, so no file manager starts and the requested path is only
    // recorded.
    single.openFolder = [&](const std::string& f) {
        opened.push_back(f);
        return true;
    };
    single.show();
    single.buttonExplorer->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"/downloads/set"}));
    // Opening the folder leaves the question open and unanswered.
    EXPECT_TRUE(single.isVisible());
    single.reject();  // Esc or the close box
    // Closing without a button counts as Cancel.
    EXPECT_EQ(single.answer(), TNzbFolderAnswer::Cancel);
}

// --- in the window ---

class NzbTabTest : public UiFixture {
protected:
    void SetUp() override { defineServers({"news1"}, 9); }  // never reached: jobs are queued for later

    // The subject is the file name up to its first dot, so "show.nzb" gives entries named "show".
    // The default {1, 2, 3} of 3 parts makes a complete file.
    std::string writeNzb(const std::string& fileName, const std::vector<int>& segments = {1, 2, 3}) {
        const std::string path = data.file(fileName);
        writeFile(path, nzbText(fileName.substr(0, fileName.find('.')), 3, segments));
        return path;
    }
    // Importing finishes asynchronously, so this waits up to 20 seconds for nzbOpened. Its second
    // and third arguments carry success and message, and the call returns false on timeout.
    bool open(const std::string& path) {
        QSignalSpy opened(window.get(), &TFormMainQor46::nzbOpened);
        window->openNzbFile(QString::fromStdString(path));
        if (!opened.wait(20000)) return false;
        lastOk = opened.at(0).at(1).toBool();
        lastMessage = opened.at(0).at(2).toString();
        return true;
    }
    std::vector<std::string> boxNames() {
        std::vector<std::string> names;
        QComboBox* box = window->nzbFrame().comboFiles;
        for (int i = 0; i < box->count(); ++i) names.push_back(box->itemData(i).toString().toStdString());
        return names;
    }
    std::vector<std::string> savedNames() const {
        TNZBList saved;
        saved.loadFromFile(home.nzbListFile());
        return namesIn(saved);
    }
    // Jobs queued later: none starts against the unreachable server.
    void answerLater(bool addToList = true, bool askAgain = true) {
        nzbPrompts->infoAnswer = TNzbAddChoices{true, 2, addToList, askAgain};
    }
    bool lastOk = false;
    QString lastMessage;
};

TEST_F(NzbTabTest, AnImportAsksShowsTheFileAndKeepsWhatTheUserChose) {
    openWindow();
    // Adding to the list with ask-again off means later imports reuse the stored choices without
    // asking.
    answerLater(true, false);
    ASSERT_TRUE(open(writeNzb("show.nzb")));
    ASSERT_TRUE(lastOk) << lastMessage.toStdString();
    ASSERT_EQ(nzbPrompts->infoAsked.size(), 1u);
    // writeNzb's default makes one file of three parts.
    EXPECT_EQ(nzbPrompts->infoAsked[0].files, 1);
    EXPECT_EQ(nzbPrompts->infoAsked[0].parts, 3);
    EXPECT_TRUE(nzbPrompts->incorrectAsked.empty());
    TFrame_NZBArticles& frame = window->nzbFrame();
    EXPECT_EQ(boxNames(), (std::vector<std::string>{"show"}));
    EXPECT_EQ(frame.current(), "show");
    EXPECT_EQ(frame.statusPanels().panelText(0), "show");
    // The article list fills in the background, so it is polled rather than read at once.
    EXPECT_TRUE(waitFor([&] { return frame.list().count() == 1; })) << "the article list shows its file";
    EXPECT_EQ(frame.statusPanels().panelText(1), "Articles: 1");
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"show"}));
    ASSERT_EQ(engine->jobQueue().count(), 1u);
    EXPECT_EQ(engine->jobQueue().item(0).state(), TJobState::Deactivated) << "Later";
    TSettings stored;
    ASSERT_TRUE(stored.loadFromFile(home.optionsFile()).ok());
    // The chosen mode and the no-ask choice are written to the options file.
    EXPECT_EQ(stored.lastNZBDownloadMode, 2);
    EXPECT_FALSE(stored.lastNZBPromptOnAdd);

    // The same file again: the entry is shown, nothing else happens.
    frame.deselect();
    // Reopening the same path only reselects the existing entry: no question, no new job, no
    // second box entry.
    ASSERT_TRUE(open(data.file("show.nzb")));
    EXPECT_TRUE(lastOk);
    EXPECT_EQ(frame.current(), "show");
    EXPECT_EQ(nzbPrompts->infoAsked.size(), 1u);
    EXPECT_EQ(engine->jobQueue().count(), 1u);
    EXPECT_EQ(boxNames().size(), 1u);

    // Another file of the same name, not asked any more: the stored choices.
    ::mkdir(data.file("other").c_str(), 0700);
    // A file with the same stem from another folder gets the next free name, "show-2".
    const std::string second = data.file("other/show.nzb");
    std::string secondText = nzbText("second", 2, {1, 2});
    // The head element goes right after the nzb opening tag: the first '>' after "<nzb" closes
    // that tag.
    secondText.insert(secondText.find('>', secondText.find("<nzb")) + 1,
                      "<head><meta type=\"password\">from the file</meta></head>");
    writeFile(second, secondText);
    ASSERT_TRUE(open(second));
    EXPECT_EQ(nzbPrompts->infoAsked.size(), 1u);
    EXPECT_EQ(boxNames(), (std::vector<std::string>{"show", "show-2"}));
    EXPECT_EQ(frame.current(), "show-2");
    ASSERT_EQ(engine->jobQueue().count(), 2u);
    // The job keeps the NZB file's password: the file may be gone when it is needed.
    const auto* job = dynamic_cast<const TJob_DownloadArticles*>(&engine->jobQueue().item(1));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->password(), "from the file");
    // The first file had no password meta, so its job's password is empty.
    EXPECT_EQ(dynamic_cast<const TJob_DownloadArticles&>(engine->jobQueue().item(0)).password(), "");
}

TEST_F(NzbTabTest, ACancelledOrDeclinedImportLeavesNoEntryAndNoJob) {
    openWindow();
    struct Case {
        const char* what;
        std::vector<int> segments;
        bool continueIncorrect;
        bool infoOk;
        std::optional<TNzbAddChoices> answer;
        bool incorrectAsked;
        bool infoAsked;
    };
    const Case cases[] = {
        {"info cancelled", {1, 2, 3}, true, false, {}, false, true},
        {"neither job nor list", {1, 2, 3}, true, true, TNzbAddChoices{false, 0, false, true}, false, true},
        {"damaged, cancelled", {1, 3}, false, true, {}, true, false},
    };
    // Each case gets a new file name, so none is taken for a reopening of an earlier one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *nzbPrompts = {};
        // "neither job nor list" accepts the dialog but chooses neither, which still leaves
        // nothing behind.
        nzbPrompts->continueIncorrect = c.continueIncorrect;
        nzbPrompts->infoOk = c.infoOk;
        nzbPrompts->infoAnswer = c.answer;
        ASSERT_TRUE(open(writeNzb("declined" + std::to_string(++n) + ".nzb", c.segments)));
        // Declining is not a failure: the open reports success even when nothing is kept.
        EXPECT_TRUE(lastOk) << lastMessage.toStdString();
        // Segments {1, 3} of 3 leave one file with a missing part, so the damage question receives
        // 1. Declining it skips the info dialog.
        EXPECT_EQ(nzbPrompts->incorrectAsked, c.incorrectAsked ? std::vector<int64_t>{1} : std::vector<int64_t>{});
        EXPECT_EQ(nzbPrompts->infoAsked.size(), c.infoAsked ? 1u : 0u);
        EXPECT_TRUE(boxNames().empty());
        EXPECT_TRUE(window->nzbFrame().current().empty());
        EXPECT_TRUE(savedNames().empty());
        EXPECT_EQ(engine->jobQueue().count(), 0u);
    }
    // A damaged file the user goes on with: asked both, listed.
    *nzbPrompts = {};
    answerLater();
    ASSERT_TRUE(open(writeNzb("holes.nzb", {1, 3})));
    EXPECT_EQ(nzbPrompts->incorrectAsked, std::vector<int64_t>{1});
    ASSERT_EQ(nzbPrompts->infoAsked.size(), 1u);
    // The missing part reaches the info dialog's statistics as one incomplete file.
    EXPECT_EQ(nzbPrompts->infoAsked[0].incomplete, 1);
    EXPECT_EQ(boxNames(), (std::vector<std::string>{"holes"}));
    EXPECT_EQ(engine->jobQueue().count(), 1u);
}

TEST_F(NzbTabTest, RemoveTakesTheShownFileWithoutAnswersForAll) {
    openWindow();
    answerLater();
    ASSERT_TRUE(open(writeNzb("first.nzb")));
    ASSERT_TRUE(open(writeNzb("second.nzb")));
    TFrame_NZBArticles& frame = window->nzbFrame();
    // The file opened last is the one shown.
    ASSERT_EQ(frame.current(), "second");
    ::mkdir(downloads.file("second").c_str(), 0700);
    // The folder is made non-empty so that removing its entry asks about it.
    writeFile(downloads.file("second/got.bin"), "x");
    nzbPrompts->folderAnswers = {TNzbFolderAnswer::Yes};
    // The remove button acts only on the shown file. A single name means the "to all" answers are
    // not offered.
    frame.buttonRemove->click();
    EXPECT_EQ(nzbPrompts->optionsAsked, 1);
    ASSERT_EQ(nzbPrompts->folderAsked.size(), 1u);
    EXPECT_FALSE(nzbPrompts->folderAsked[0].offerAll);
    EXPECT_FALSE(exists(downloads.file("second")));
    EXPECT_FALSE(exists(home.nzbDbFolder("second")));
    EXPECT_EQ(boxNames(), (std::vector<std::string>{"first"}));
    // With its file removed, the tab shows nothing, empties the article list and disables remove.
    EXPECT_TRUE(frame.current().empty());
    EXPECT_EQ(frame.statusPanels().panelText(0), "<no NZB-file selected>");
    EXPECT_EQ(frame.list().count(), 0);
    EXPECT_FALSE(frame.buttonRemove->isEnabled());
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"first"}));
}

TEST_F(NzbTabTest, TheFilesWindowListsViewsAndRemovesThenCloses) {
    openWindow();
    answerLater();
    for (const char* f : {"one.nzb", "two.nzb", "three.nzb"}) ASSERT_TRUE(open(writeNzb(f)));
    TFrame_NZBArticles& frame = window->nzbFrame();
    frame.buttonFiles->click();
    TFormNZBFiles* files = frame.filesWindow();
    ASSERT_TRUE(files && files->isVisible());
    ASSERT_EQ(files->listFiles->topLevelItemCount(), 3);
    EXPECT_EQ(files->statusText(), "3 NZB-files");
    EXPECT_EQ(files->listFiles->headerItem()->text(0), "NZB-File");
    EXPECT_EQ(files->listFiles->headerItem()->text(1), "Origin");
    // Rows follow import order, and the origin column holds the folder the NZB file came from.
    EXPECT_EQ(files->listFiles->topLevelItem(1)->text(0), "two");
    EXPECT_EQ(files->listFiles->topLevelItem(1)->text(1).toStdString(), data.path());

    files->selectNames({"one"});
    EXPECT_TRUE(files->buttonView->isEnabled());
    // Viewing makes the selected entry the shown one in the tab.
    files->buttonView->click();
    EXPECT_EQ(frame.current(), "one");
    std::vector<std::string> opened;
    // The folder opener is stubbed, so the button's path is only recorded.
    frame.openFolder = [&](const std::string& f) {
        opened.push_back(f);
        return true;
    };
    files->buttonFolder->click();
    // The folder button opens the selected entry's download folder.
    EXPECT_EQ(opened, (std::vector<std::string>{downloads.file("one")}));

    // Two of three: no folders to ask about; the list is shown anew.
    files->selectNames({"one", "three"});
    files->buttonRemove->click();
    // The status text counts the entries left after the removal.
    EXPECT_EQ(files->statusText(), "1 NZB-files");
    EXPECT_TRUE(files->isVisible());
    EXPECT_EQ(boxNames(), (std::vector<std::string>{"two"}));
    EXPECT_TRUE(frame.current().empty()) << "the shown one went";

    files->buttonSelectAll->click();
    // Select all disables itself once every row is selected.
    EXPECT_FALSE(files->buttonSelectAll->isEnabled());
    files->buttonRemove->click();
    EXPECT_FALSE(files->isVisible()) << "closes when empty";
    EXPECT_TRUE(boxNames().empty());
    EXPECT_TRUE(savedNames().empty());
}

TEST_F(NzbTabTest, AddChoosesAFileRemembersItsFolderAndImportsIt) {
    openWindow();
    answerLater();
    const std::string path = writeNzb("added.nzb");
    // The file chooser is stubbed. It records the folder offered and returns the prepared file.
    engine->settings().lastNZBOpenPath = "/start/here";
    QString offered;
    window->nzbFrame().chooseFile = [&](QWidget*, const QString& folder) {
        offered = folder;
        return QString::fromStdString(path);
    };
    // The spy is attached before the click so that the signal cannot be missed.
    QSignalSpy opened(window.get(), &TFormMainQor46::nzbOpened);
    window->nzbFrame().buttonAdd->click();
    ASSERT_TRUE(opened.wait(20000));
    EXPECT_EQ(offered, "/start/here");
    // The chosen file's folder replaces the remembered one, both in memory and in the options
    // file.
    EXPECT_EQ(engine->settings().lastNZBOpenPath, data.path());
    TSettings stored;
    ASSERT_TRUE(stored.loadFromFile(home.optionsFile()).ok());
    EXPECT_EQ(stored.lastNZBOpenPath, data.path());
    EXPECT_EQ(window->nzbFrame().current(), "added");
}

TEST_F(NzbTabTest, TheShownFilesDownloadFromTheListByMessageId) {
    openWindow();
    nzbPrompts->infoAnswer = TNzbAddChoices{false, 0, true, true};  // listed, no job
    // The source name is the file name without ".nzb", space included.
    const std::string path = data.file("two files.nzb");
    std::string text = nzbText("first", 2, {1, 2});
    // The second file element announces three parts but lists only 1 and 3. It is spliced in
    // before the first text's closing nzb tag, giving one NZB with two files.
    const std::string second = nzbText("second", 3, {1, 3});
    const size_t at = second.find(" <file");
    text.insert(text.find("</nzb>"), second.substr(at, second.find("</nzb>") - at));
    text.insert(text.find('>', text.find("<nzb")) + 1, "<head><meta type=\"password\">listed</meta></head>");
    writeFile(path, text);
    ASSERT_TRUE(open(path));
    ASSERT_EQ(engine->jobQueue().count(), 0u);
    TFrame_NZBArticles& frame = window->nzbFrame();
    // Both files appear in the article list.
    ASSERT_TRUE(waitFor([&] { return frame.list().count() == 2; }));
    EXPECT_EQ(frame.sourceName(), "two files");

    // Only the file with a part missing: the filter buttons pick it.
    frame.filterButton(0)->click();
    // Filtering runs in the background, so the wait needs the list to be idle as well as showing
    // one file.
    ASSERT_TRUE(waitFor([&] { return !frame.list().busy() && frame.list().count() == 1; }));
    // A second click lifts the filter and both files return.
    frame.filterButton(0)->click();
    ASSERT_TRUE(waitFor([&] { return !frame.list().busy() && frame.list().count() == 2; }));

    frame.list().selectAll();
    // Downloading later from the list makes one deactivated job covering both selected files.
    frame.action(TFrame_Articles::CmdDownloadLater)->trigger();
    ASSERT_EQ(engine->jobQueue().count(), 1u);
    const auto* job = dynamic_cast<const TJob_DownloadArticles*>(&engine->jobQueue().item(0));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->sourceKind, TSourceKind::Nzb);
    EXPECT_EQ(job->sourceName, "two files");
    EXPECT_EQ(job->filesTotal(), 2);
    EXPECT_EQ(job->state(), TJobState::Deactivated);
    // The job is bound to the only server defined in SetUp.
    EXPECT_EQ(job->serverName(), "news1");
    EXPECT_EQ(job->password(), "listed") << "taken from the NZB file when the job is made";
}

TEST_F(NzbTabTest, TheListOfImportedFilesIsReadAtStart) {
    // The list file is written before the window opens, so the window must read it at start.
    home.ensureDataFolder();
    TNZBList list;
    {
        // The manager lives only inside this block, so it is destroyed before the list is saved
        // and the window opens.
        TMessageHeaderManager manager(&home);
        importNZBFile(writeNzb("kept.nzb"), list, manager);
    }
    list.saveToFile(home.nzbListFile());
    openWindow();
    EXPECT_EQ(boxNames(), (std::vector<std::string>{"kept"}));
    // Entries read at start are listed, but none is shown until one is picked.
    EXPECT_TRUE(window->nzbFrame().current().empty());
    // Picking the entry in the combo box shows it and loads its single article.
    window->nzbFrame().comboFiles->setCurrentIndex(0);
    EXPECT_EQ(window->nzbFrame().current(), "kept");
    EXPECT_TRUE(waitFor([&] { return window->nzbFrame().list().count() == 1; }));
    EXPECT_EQ(window->nzbFrame().statusPanels().panelText(1), "Articles: 1");
}

}  // namespace
