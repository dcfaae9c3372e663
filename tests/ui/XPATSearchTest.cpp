// The XPAT tab's "Advanced..." search, offscreen: the parameter dialog's
// fields and OK's checks, and the search job it queues.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "jobs/Job_SearchXPAT.h"
#include "ui/FrameXPATArticles.h"
#include "ui/FrmXPATSearch.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;

namespace {

// The dialog is filled from p, so each control reflects one field: StartsWith checks the first
// radio button, NoneOf selects combo index 3, and the two phrases are joined with a newline.
TEST(XPATSearchDialog, ShowsTheParametersWithTheirCaptions) {
    TXPATParams p;
    p.matchMode = TXPATMatchMode::StartsWith;
    p.searchText = "big file";
    p.phraseMode = TXPATPhraseMode::NoneOf;
    p.phrases = {"sample", "nfo"};
    p.ignoreCase = false;
    TFormXPATSearch d(p);
    EXPECT_EQ(d.title(), "XPAT-Search");
    EXPECT_EQ(d.windowTitle(), "Trevasso");
    EXPECT_EQ(d.radioStartsWith->text(), "Subject starts with");
    EXPECT_EQ(d.radioContains->text(), "Subject contains");
    EXPECT_EQ(d.checkIgnoreCase->text(), "Ignore spelling (A=a)");
    // The combo index equals the TXPATPhraseMode value, as the cast in the next test relies on;
    // index 0 is the mode that takes no phrases.
    ASSERT_EQ(d.comboPhraseMode->count(), 4);
    EXPECT_EQ(d.comboPhraseMode->itemText(1), "contains all of the following phrases");
    EXPECT_EQ(d.comboPhraseMode->itemText(2), "contains at least one of the following phrases");
    EXPECT_EQ(d.comboPhraseMode->itemText(3), "does not contain any of the following phrases");

    EXPECT_TRUE(d.radioStartsWith->isChecked());
    EXPECT_FALSE(d.radioContains->isChecked());
    EXPECT_EQ(d.editSearchText->text(), "big file");
    EXPECT_EQ(d.comboPhraseMode->currentIndex(), 3);
    EXPECT_EQ(d.memoPhrases->toPlainText(), "sample\nnfo");
    EXPECT_TRUE(d.memoPhrases->isEnabled());
    EXPECT_FALSE(d.checkIgnoreCase->isChecked());
    // Without phrases to ask for, the phrase lines are off.
    d.comboPhraseMode->setCurrentIndex(0);
    EXPECT_FALSE(d.memoPhrases->isEnabled());

    // The defaults: contains, no phrases, letter case ignored.
    TFormXPATSearch fresh{TXPATParams()};
    EXPECT_TRUE(fresh.radioContains->isChecked());
    EXPECT_EQ(fresh.comboPhraseMode->currentIndex(), 0);
    EXPECT_TRUE(fresh.checkIgnoreCase->isChecked());
}

TEST(XPATSearchDialog, OKTakesTrimmedParametersOrRefusesWithAMessage) {
    const struct {
        const char* name;
        QString text;
        int phraseMode;
        QString phrases;
        // An empty message marks a case that OK accepts; taken then lists the phrases expected
        // after trimming.
        const char* message;  // empty: taken
        std::vector<std::string> taken;
    } cases[] = {
        {"no text", "", 0, "", "Please enter a search text", {}},
        {"blanks only", "   ", 1, "x", "Please enter a search text", {}},
        {"all of no phrase", "movie", 1, "", "Please enter at least one phrase", {}},
        {"any of blank lines", "movie", 2, " \n\n  ", "Please enter at least one phrase", {}},
        {"none of no phrase", "movie", 3, "\n", "Please enter at least one phrase", {}},
        {"phrases trimmed, blank lines dropped", " movie ", 2, " 1080p \n\n x264", "", {"1080p", "x264"}},
        {"phrases of mode none not taken", "movie", 0, "1080p", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFormXPATSearch d{TXPATParams()};
        d.editSearchText->setText(c.text);
        d.comboPhraseMode->setCurrentIndex(c.phraseMode);
        d.memoPhrases->setPlainText(c.phrases);
        // Starts-with and case-sensitive are set in every case, so an accepted result can be told
        // apart from the defaults.
        d.radioStartsWith->setChecked(true);
        d.checkIgnoreCase->setChecked(false);
        TXPATParams p;
        // A sentinel text shows whether a refusal wrote anything into p.
        p.searchText = "before";
        QString message;
        const bool taken = d.takeParams(p, message);
        // *c.message == 0 tests for the empty string, so taken must be true exactly when no
        // message is expected.
        EXPECT_EQ(taken, *c.message == 0);
        if (!taken) {
            EXPECT_EQ(message, c.message);
            EXPECT_EQ(p.searchText, "before") << "a refusal leaves the parameters";
            // OK shows the message and keeps the dialog open.
            QString shown;
            // showMessage replaces the message box, which would block offscreen, and records what
            // OK tried to show.
            d.showMessage = [&](QWidget*, const QString& text) { shown = text; };
            d.show();
            d.buttonOk->click();
            EXPECT_EQ(shown, c.message);
            EXPECT_TRUE(d.isVisible());
            continue;
        }
        EXPECT_EQ(p.searchText, "movie");
        EXPECT_EQ(p.matchMode, TXPATMatchMode::StartsWith);
        EXPECT_EQ(static_cast<int>(p.phraseMode), c.phraseMode);
        // Mode 0 keeps no phrases even when lines were typed. Mode 2 trims " 1080p " and drops the
        // blank line, which gives {"1080p", "x264"}.
        EXPECT_EQ(p.phrases, c.taken);
        EXPECT_FALSE(p.ignoreCase);
    }
}

// Runs the XPAT frame of the full main window with a single server named "local".
class XPATFrameTest : public UiFixture {
protected:
    void SetUp() override {
        defineServers({"local"}, 1);  // nothing listens
        openWindow();
        // Jobs stay in the queue as they were made.
        engine->jobQueue().setActive(false);
    }
    TFrame_XPATArticles& frame() { return window->xpatArticlesFrame(); }
    // Returns the newest queue item as a search job, or null when the queue is empty or its last
    // item is another kind of job.
    const TJob_SearchXPAT* lastJob() {
        const size_t n = engine->jobQueue().count();
        return n ? dynamic_cast<const TJob_SearchXPAT*>(&engine->jobQueue().item(n - 1)) : nullptr;
    }
};

TEST_F(XPATFrameTest, AdvancedRunsTheDialogAndQueuesTheSearchAsGoDoes) {
    TFrame_XPATArticles& f = frame();
    EXPECT_FALSE(f.advancedButton()->isEnabled()) << "nothing chosen to search";
    EXPECT_EQ(f.advancedButton()->text(), "Advanced...");
    f.selectSearch("local", "Movies", "", {"alt.binaries.a", "alt.binaries.b"});
    ASSERT_TRUE(f.advancedButton()->isEnabled());

    // The real dialog, answered as a user would; it starts from the search box.
    f.searchBox()->setText("big file 1080p");
    bool seen = false;
    // The button's click returns only after the dialog has closed, so the answers are scheduled on
    // a zero timer that fires while the dialog runs. An ASSERT inside the lambda leaves only the
    // lambda, so seen stays false and the check after the click reports it.
    QTimer::singleShot(0, [&] {
        TFormXPATSearch* d = nullptr;
        // The frame creates the dialog itself, so it is found among the visible top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* x = qobject_cast<TFormXPATSearch*>(w); x && x->isVisible()) d = x;
        ASSERT_NE(d, nullptr);
        seen = true;
        // The box text "big file 1080p" is split: the first word becomes the search text, and the
        // other words become "all of" phrases (index 1), one per line.
        EXPECT_EQ(d->editSearchText->text(), "big");
        EXPECT_EQ(d->comboPhraseMode->currentIndex(), 1);
        EXPECT_EQ(d->memoPhrases->toPlainText(), "file\n1080p");
        d->radioStartsWith->setChecked(true);
        d->editSearchText->setText("Big File");
        d->comboPhraseMode->setCurrentIndex(3);
        d->memoPhrases->setPlainText("sample");
        d->checkIgnoreCase->setChecked(false);
        d->buttonOk->click();
    });
    f.advancedButton()->click();
    ASSERT_TRUE(seen);
    const TJob_SearchXPAT* job = lastJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->serverName(), "local");
    EXPECT_EQ(job->searchName(), "Movies");
    EXPECT_EQ(job->groups(), (std::vector<std::string>{"alt.binaries.a", "alt.binaries.b"}));
    EXPECT_EQ(job->params().matchMode, TXPATMatchMode::StartsWith);
    EXPECT_EQ(job->params().searchText, "Big File");
    EXPECT_EQ(job->params().phraseMode, TXPATPhraseMode::NoneOf);
    EXPECT_EQ(job->params().phrases, std::vector<std::string>{"sample"});
    EXPECT_FALSE(job->params().ignoreCase);
    // The queued message names the server and category in brackets.
    EXPECT_EQ(f.blinkText(), "(local - Movies) - XPAT-search added to queue");

    // Cancel queues nothing; the next dialog starts from the last advanced search.
    TXPATParams offered;
    // askParams stands in for the dialog. Returning false acts as Cancel, and offered keeps what
    // the dialog would have started from.
    f.askParams = [&](QWidget*, TXPATParams& p) {
        offered = p;
        return false;
    };
    EXPECT_FALSE(f.advancedSearch());
    EXPECT_EQ(engine->jobQueue().count(), 1u);
    EXPECT_EQ(offered.searchText, "Big File");
    EXPECT_EQ(offered.phraseMode, TXPATPhraseMode::NoneOf);

    // The same search names again while one waits: refused as from "Go".
    f.askParams = [](QWidget*, TXPATParams& p) {
        p.searchText = "other";
        return true;
    };
    EXPECT_FALSE(f.advancedSearch());
    EXPECT_EQ(engine->jobQueue().count(), 1u);
    EXPECT_EQ(f.blinkText(), "XPAT-search already running on this category/newsgroup");

    // One group of the category searches that group alone.
    f.selectSearch("local", "Movies", "alt.binaries.b", {"alt.binaries.a", "alt.binaries.b"});
    EXPECT_TRUE(f.advancedSearch());
    job = lastJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->groups(), std::vector<std::string>{"alt.binaries.b"});
    EXPECT_EQ(job->sourceName(), "Movies\\alt.binaries.b");
    // The text comes from the askParams above, which still answers "other".
    EXPECT_EQ(job->params().searchText, "other");
}

}  // namespace
