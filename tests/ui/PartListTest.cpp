// The part list window: parts and their candidate articles, choosing among
// them, and what it hands back to the main window.
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "headers/MessageHeaderManager.h"
#include "headers/MessageHeaders.h"
#include "headers/NZB.h"
#include "jobs/JobQueue.h"
#include "ui/FormPartList.h"
#include "ui/SBHighlight.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::writeFile;

namespace {

// Builds one candidate source for a part. The zero defaults mean no article number, no size and
// the first newsgroup; in the SourceTexts cases a zero size adds no "Size" text.
TDLPartInfo source(const std::string& messageId, int64_t number = 0, int64_t bytes = 0, int32_t group = 0) {
    TDLPartInfo p;
    p.messageId = messageId;
    p.articleNumber = number;
    p.bytes = bytes;
    p.groupIndex = group;
    return p;
}

// A file whose part i has the sources listed for it.
TDLFileInfo fileOf(const std::vector<std::vector<TDLPartInfo>>& parts) {
    // The file id 42 and size 123456 are checked again after the hand-over. parts.size() sets the
    // part count, so an empty inner vector leaves that part without a source, and the window
    // counts it as missing.
    TDLFileInfo f(42, parts.size(), 123456, "poster@example.com", "holiday \"pics\" \x1f yEnc");
    for (size_t i = 0; i < parts.size(); ++i)
        for (const TDLPartInfo& s : parts[i]) f.parts.item(i).add() = s;
    return f;
}

// One recorded onDownloadArticles call: the callback's arguments plus a copy of the list's single
// file, kept so it outlives the window's list.
struct Download {
    std::string server, source;
    bool now, start;
    int frame;
    std::vector<std::string> groups;
    TDLFileInfo file;
};

// One recorded view request. headers tells onViewHeaders apart from onViewArticle, and alternative
// and part are the indexes the window passed.
struct View {
    bool headers;
    int alternative, part;
};

class PartListTest : public ::testing::Test {
protected:
    // Wires every outgoing callback of the window to a recorder, so the tests check what the
    // window hands on without a main window behind it. ask records each question and returns
    // answer, which is false unless a test sets it.
    void SetUp() override {
        w.onDownloadArticles = [this](const std::string& server, bool now, bool start, TDownloadList& list,
                                      const std::string& sourceName, int frame) {
            // The window must hand over exactly one file per request. An ASSERT inside the lambda
            // only returns from the lambda, so a wrong count skips the recording and later size
            // checks fail.
            ASSERT_EQ(list.count(), 1u);
            downloads.push_back({server, sourceName, now, start, frame, list.newsgroups, list.item(0)});
        };
        w.onViewArticle = [this](const std::string&, int alt, int part, const std::vector<std::string>&,
                                 const TDLFileInfo&, const std::string&, int) { views.push_back({false, alt, part}); };
        w.onViewHeaders = [this](const std::string&, int alt, int part, const std::vector<std::string>&,
                                 const TDLFileInfo&, const std::string&, int) { views.push_back({true, alt, part}); };
        w.ask = [this](const QString& q) {
            questions.push_back(q);
            return answer;
        };
    }
    // Laying the window out with show and processEvents gives the items real rectangles, which
    // press and the pixel checks depend on.
    void show(const TDLFileInfo& file, std::vector<std::string> groups = {"alt.binaries.test"}) {
        w.showFile("news1", TFormPartList::FrameNewsgroup, groups, file, "alt.binaries.test");
        w.show();
        QCoreApplication::processEvents();
    }
    QTreeWidgetItem* part(int i) { return w.tree()->topLevelItem(i); }
    // Pictures of every node, part by part: "0", "1[4 3 3]", ...
    std::vector<std::string> pictures() {
        std::vector<std::string> out;
        for (int i = 0; i < w.tree()->topLevelItemCount(); ++i) {
            std::string s = std::to_string(TTVPartList::picture(part(i)));
            // Only parts with several sources have child rows, so a single-source or missing part
            // appears as its bare number without brackets.
            if (part(i)->childCount() > 0) {
                s += "[";
                for (int c = 0; c < part(i)->childCount(); ++c)
                    s += (c ? " " : "") + std::to_string(TTVPartList::picture(part(i)->child(c)));
                s += "]";
            }
            out.push_back(s);
        }
        return out;
    }
    void press(QTreeWidgetItem* item) {
        // Clicks the centre of the item's picture rectangle. A child's rectangle only lies in the
        // viewport once its part is expanded, so the tests expand before pressing.
        QTest::mouseClick(w.tree()->viewport(), Qt::LeftButton, {}, w.tree()->pictureRect(item).center());
    }

    // The window under test. The fixture is rebuilt for each test, so the window and every
    // recorder start empty.
    TFormPartList w;
    std::vector<Download> downloads;
    std::vector<View> views;
    std::vector<QString> questions;
    // Returned by ask. With false, any question makes extractAllParts give up.
    bool answer = false;
};

TEST_F(PartListTest, SourceTexts) {
    const std::vector<std::string> one{"alt.a"}, two{"alt.a", "alt.b"};
    // Case holds groups by reference. The vectors one and two live for the whole test, so the
    // references stay valid.
    struct Case {
        TDLPartInfo source;
        const std::vector<std::string>& groups;
        std::string text;
    } cases[] = {
        {source("id@x", 7, 1500, 1), two, "id@x - Size: 1,500"},  // the message-id wins
        {source("", 7, 0, 1), two, "alt.b: #7"},
        {source("", 7, 0, 1), one, "#7"},  // the group's index lies outside one group
        {source("", 7, 0, 0), one, "#7"},  // one group: not named
        {source("", 7, 0, -1), two, "#7"},
        {source("", 7, 640000, 0), two, "alt.a: #7 - Size: 640,000"},
    };
    // For example, group index 1 among two groups names "alt.b: #7". With one group the name is
    // dropped, both when the index fits and when it lies outside.
    for (const Case& c : cases) EXPECT_EQ(partSourceText(c.source, c.groups), c.text);
}

TEST_F(PartListTest, PartsOfOneSourceEachAreDownloadedWithoutAQuestion) {
    // Part 1 has a message-id and 100 bytes, and part 2 has only article number 12. This yields
    // the notes " (a@x - Size: 100)" and " (#12)".
    show(fileOf({{source("a@x", 0, 100)}, {source("", 12, 0)}}));
    EXPECT_EQ(w.subjectText(), "holiday \"pics\"  yEnc") << "the part marker removed";
    EXPECT_EQ(pictures(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(part(0)->text(0), "Part 1");
    EXPECT_EQ(w.tree()->noteOf(part(0)), " (a@x - Size: 100)");
    EXPECT_EQ(w.tree()->noteOf(part(1)), " (#12)");
    EXPECT_EQ(w.statusBar()->panelText(0), "Parts: 2");
    EXPECT_EQ(w.statusBar()->panelText(1), "Missing: 0");
    EXPECT_FALSE(w.statusBar()->panelHighlighted(1));
    EXPECT_FALSE(w.statusBar()->panelHighlighted(2));
    // No part has several sources, so the check and expand menus have nothing to act on.
    for (QAction* a : {w.menuCheckAll, w.menuUncheckAll, w.menuExpandAll, w.menuCollapseAll}) EXPECT_FALSE(a->isEnabled());
    EXPECT_TRUE(w.actExtractAll->isEnabled());
    // The note is drawn: the row's picture differs from an empty row's right of its label.
    w.tree()->resize(400, 200);
    const QImage shot = w.tree()->viewport()->grab().toImage();
    const QRect row = w.tree()->visualItemRect(part(0));
    // Starts 40 pixels right of the label text and compares up to 120 columns against the colour
    // two pixels inside the viewport's right edge, which is taken as the row's background.
    const int x = row.left() + w.tree()->fontMetrics().horizontalAdvance("Part 1") + 40;
    bool inked = false;
    for (int dx = 0; dx < 120 && !inked; ++dx)
        for (int y = row.top(); y <= row.bottom(); ++y)
            inked = inked || shot.pixelColor(x + dx, y) != shot.pixelColor(w.tree()->viewport()->width() - 2, y);
    EXPECT_TRUE(inked) << "the grey note behind the label";

    // Every part has exactly one source, so extract-all needs no question and hands over at once.
    w.actExtractAll->trigger();
    EXPECT_TRUE(questions.empty());
    ASSERT_EQ(downloads.size(), 1u);
    const Download& d = downloads[0];
    EXPECT_EQ(d.server, "news1");
    EXPECT_EQ(d.source, "alt.binaries.test");
    EXPECT_FALSE(d.now);
    EXPECT_TRUE(d.start);
    EXPECT_EQ(d.groups, (std::vector<std::string>{"alt.binaries.test"}));
    EXPECT_EQ(d.file.fileId, 42);
    EXPECT_EQ(d.file.size, 123456);
    EXPECT_EQ(d.file.subject, "holiday \"pics\" \x1f yEnc");
    ASSERT_EQ(d.file.parts.count(), 2u);
    EXPECT_EQ(d.file.parts.item(0).item(0).messageId, "a@x");
    EXPECT_EQ(d.file.parts.item(1).item(0).articleNumber, 12);
    EXPECT_FALSE(w.isVisible()) << "the window closes after the hand-over";
    EXPECT_EQ(w.tree()->topLevelItemCount(), 0);
    EXPECT_EQ(w.subjectText(), "");
}

TEST_F(PartListTest, PressingAnAlternativesPictureChoosesItOrLeavesNone) {
    // The first part has three sources and the second none. The second part's picture differs, and
    // the missing and duplicate panels count one each and are highlighted.
    show(fileOf({{source("a@x"), source("b@x"), source("c@x")}, {}}));
    EXPECT_EQ(pictures(), (std::vector<std::string>{"1[4 3 3]", "2"}));
    EXPECT_EQ(w.statusBar()->panelText(1), "Missing: 1");
    EXPECT_TRUE(w.statusBar()->panelHighlighted(1));
    EXPECT_EQ(w.statusBar()->panelText(2), "Duplicates: 1");
    EXPECT_TRUE(w.statusBar()->panelHighlighted(2));
    EXPECT_TRUE(w.menuCheckAll->isEnabled());
    EXPECT_EQ(w.tree()->noteOf(part(0)), "") << "parts of several sources have no note";
    EXPECT_EQ(part(0)->child(1)->text(0), "b@x");

    // Expanding first, with events processed, gives the children visible rectangles for press.
    part(0)->setExpanded(true);
    QCoreApplication::processEvents();
    press(part(0)->child(1));
    EXPECT_EQ(pictures()[0], "1[3 4 3]");
    press(part(0)->child(1));
    EXPECT_EQ(pictures()[0], "1[3 3 3]") << "pressing the choice leaves none";
    // A press beside the picture only selects.
    const QRect beside = w.tree()->pictureRect(part(0)->child(2));
    // Clicks 12 pixels right of the picture, on the label, which selects the row but leaves every
    // picture as it was.
    QTest::mouseClick(w.tree()->viewport(), Qt::LeftButton, {}, QPoint(beside.right() + 12, beside.center().y()));
    EXPECT_EQ(pictures()[0], "1[3 3 3]");
    EXPECT_TRUE(part(0)->child(2)->isSelected());

    // Check all gives the part without a choice its first alternative again. The second round
    // shows that a part whose choice was made by hand keeps that choice.
    w.menuCheckAll->trigger();
    EXPECT_EQ(pictures(), (std::vector<std::string>{"1[4 3 3]", "2"}));
    press(part(0)->child(2));
    w.menuCheckAll->trigger();
    EXPECT_EQ(pictures()[0], "1[3 3 4]") << "a part with a choice keeps it";
    w.menuUncheckAll->trigger();
    EXPECT_EQ(pictures()[0], "1[3 3 3]");
}

TEST_F(PartListTest, UnchosenPartsAreAskedAboutAndShown) {
    // Four parts: two alternatives, missing, one source, two alternatives. After uncheck all only
    // parts 0 and 3 lack a choice, so the question counts 2 and leaves out the missing part.
    show(fileOf({{source("a1@x"), source("a2@x")}, {}, {source("c@x")}, {source("d1@x"), source("d2@x")}}));
    w.menuUncheckAll->trigger();
    w.menuCollapseAll->trigger();
    // With answer false, nothing is handed over and the window stays open. Parts 0 and 3 are
    // expanded and selected for the user to choose in.
    EXPECT_FALSE(w.extractAllParts());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "You did not check 2 parts. \r\n\r\nContinue?") << "the missing part is not counted";
    EXPECT_TRUE(downloads.empty());
    EXPECT_TRUE(w.isVisible());
    for (int i : {0, 3}) {
        EXPECT_TRUE(part(i)->isExpanded()) << i;
        EXPECT_TRUE(part(i)->isSelected()) << i;
    }
    EXPECT_FALSE(part(1)->isSelected());

    // Yes: the parts without a choice, like the missing one, go empty.
    answer = true;
    // Choosing d2@x leaves only part 0 without a choice, so the second question counts 1.
    press(part(3)->child(1));
    EXPECT_TRUE(w.extractAllParts());
    EXPECT_EQ(questions.back(), "You did not check 1 parts. \r\n\r\nContinue?");
    ASSERT_EQ(downloads.size(), 1u);
    const TDLPartList& parts = downloads[0].file.parts;
    ASSERT_EQ(parts.count(), 4u);
    // The part without a choice and the missing part both go out with no source. Part 2 keeps its
    // only one, and part 3 keeps the chosen d2@x.
    EXPECT_EQ(parts.item(0).count(), 0u);
    EXPECT_EQ(parts.item(1).count(), 0u);
    ASSERT_EQ(parts.item(2).count(), 1u);
    EXPECT_EQ(parts.item(2).item(0).messageId, "c@x");
    ASSERT_EQ(parts.item(3).count(), 1u);
    EXPECT_EQ(parts.item(3).item(0).messageId, "d2@x");
    EXPECT_FALSE(w.isVisible());
}

TEST_F(PartListTest, ASingleArticleIsDownloadedViewedOrInspected) {
    show(fileOf({{source("a@x", 0, 777)}, {source("b1@x", 0, 10), source("b2@x", 0, 20)}, {}}));
    // Nothing selected, a part of several sources, a missing part: nothing to act on.
    for (QTreeWidgetItem* item : {static_cast<QTreeWidgetItem*>(nullptr), part(1), part(2)}) {
        w.tree()->setCurrentItem(item);
        // clearSelection is also called so that neither a current nor a selected item remains.
        if (!item) w.tree()->clearSelection();
        for (QAction* a : {w.actExtractSingle, w.actView, w.actViewHeaders, w.menuExtractSingle}) EXPECT_FALSE(a->isEnabled());
        // Calling the slots directly while their actions are disabled must do nothing as well.
        w.viewMessage();
        w.extractSinglePart();
    }
    EXPECT_TRUE(views.empty());
    EXPECT_TRUE(downloads.empty());

    w.tree()->setCurrentItem(part(0));
    EXPECT_TRUE(w.actExtractSingle->isEnabled());
    // A single extract hands over a one-part file sized by the article's 777 bytes, not the file's
    // 123456, and leaves the window open.
    w.menuExtractSingle->trigger();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].file.size, 777) << "the article's size";
    ASSERT_EQ(downloads[0].file.parts.count(), 1u);
    EXPECT_EQ(downloads[0].file.parts.item(0).item(0).messageId, "a@x");
    EXPECT_EQ(downloads[0].file.subject, "holiday \"pics\" \x1f yEnc");
    EXPECT_TRUE(w.isVisible()) << "the window stays open";

    part(1)->setExpanded(true);
    // The current row is b2@x, the second alternative of the second part. Each view reports
    // alternative 1 and part 2.
    w.tree()->setCurrentItem(part(1)->child(1));
    w.actView->trigger();
    w.menuViewHeaders->trigger();
    // Return and Space each add a request with the same indexes, giving four in all after the
    // article and header actions.
    QTest::keyClick(w.tree(), Qt::Key_Return);
    QTest::keyClick(w.tree(), Qt::Key_Space);
    ASSERT_EQ(views.size(), 4u);
    EXPECT_FALSE(views[0].headers);
    EXPECT_TRUE(views[1].headers);
    for (const View& v : views) {
        EXPECT_EQ(v.alternative, 1);
        EXPECT_EQ(v.part, 2);
    }
    // The current alternative's picture is unchanged after Space, so the first alternative still
    // carries the choice.
    EXPECT_EQ(pictures()[1], "1[4 3]") << "Space views; it does not choose";

    // Escape closes the window, and closing empties the tree.
    QTest::keyClick(w.tree(), Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.tree()->topLevelItemCount(), 0);
}

TEST_F(PartListTest, ARequestWithoutAnAnswerDoesNothing) {
    // The callbacks stay unset, so view and extract requests must be ignored, yet extractAllParts
    // still reports true. The frame is passed as the plain number 2.
    TFormPartList bare;
    bare.ask = [](const QString&) { return true; };
    bare.showFile("s", 2, {}, fileOf({{source("a@x")}}), "x.nzb");
    bare.tree()->setCurrentItem(bare.tree()->topLevelItem(0));
    bare.viewMessage();
    bare.viewHeaders();
    bare.extractSinglePart();
    EXPECT_TRUE(bare.extractAllParts());
    // An empty file has nothing to extract.
    bare.showFile("s", 2, {}, TDLFileInfo(1, 0, 0, "", ""), "x.nzb");
    EXPECT_FALSE(bare.actExtractAll->isEnabled());
    EXPECT_FALSE(bare.extractAllParts());
}

// A file of a header database: one part posted twice, one missing. The
// user's choice reaches the download job the main window queues.
class PartListWindowTest : public UiFixture {};

TEST_F(PartListWindowTest, AFileOfAHeaderDatabaseIsDownloadedAsChosen) {
    defineServers({"news1"});
    openWindow();
    // With the engine suspended, the queued download stays in the job queue, where the test can
    // inspect it.
    engine->suspendAll();
    const std::string nzb = data.file("holiday.nzb");
    // Two segments share number 1 and none has number 2. In the window this gives one part with
    // two alternatives, one missing part and one duplicate.
    writeFile(nzb,
              "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
              "<file poster=\"p@x\" date=\"1\" subject=\"holiday.jpg (1/3)\">\n"
              "<groups><group>alt.binaries.test</group></groups>\n<segments>\n"
              "<segment bytes=\"1000\" number=\"1\">first@x</segment>\n"
              "<segment bytes=\"1100\" number=\"1\">refill@x</segment>\n"
              "<segment bytes=\"900\" number=\"3\">third@x</segment>\n"
              "</segments>\n</file>\n</nzb>\n");
    TNZBList list;
    const TNZBImportResult imported = importNZBFile(nzb, list, engine->headerManager());
    ASSERT_EQ(imported.counts.fids.size(), 1u);
    // The database is released once createDownloadInfo has built the file, which the unique_ptr
    // then owns on its own.
    TNZBHeaders* db = engine->headerManager().openNZB(imported.name, true);
    ASSERT_TRUE(db);
    const std::unique_ptr<TDLFileInfo> file = db->createDownloadInfo(imported.counts.fids[0]);
    engine->headerManager().release(db);
    ASSERT_TRUE(file);

    TFormPartList& w = window->partListWindow();
    // An ask returning false means extractAllParts only succeeds if no question is needed.
    w.ask = [](const QString&) { return false; };
    window->showPartList("news1", TFormPartList::FrameNZB, {"alt.binaries.test"}, *file, imported.name);
    ASSERT_TRUE(w.isVisible());
    // The "(1/3)" marker is removed from the subject, which leaves the trailing space.
    EXPECT_EQ(w.subjectText(), "holiday.jpg ");
    EXPECT_EQ(w.missingCount(), 1);
    EXPECT_EQ(w.duplicateCount(), 1);
    QTreeWidgetItem* first = w.tree()->topLevelItem(0);
    ASSERT_EQ(first->childCount(), 2);
    EXPECT_EQ(first->child(1)->text(0), "refill@x - Size: 1,100");
    first->setExpanded(true);
    QCoreApplication::processEvents();
    // Pressing refill@x's picture chooses the second alternative, as in the part list tests.
    QTest::mouseClick(w.tree()->viewport(), Qt::LeftButton, {}, w.tree()->pictureRect(first->child(1)).center());

    ASSERT_TRUE(w.extractAllParts());
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(engine->jobQueue().count(), 1u);
    const TBaseJob& job = engine->jobQueue().item(0);
    EXPECT_EQ(job.serverName(), "news1");
    // The main window reported no message while queuing.
    EXPECT_TRUE(messages.empty());

    // A list without files makes no job.
    TDownloadList empty;
    // An empty list returns false and adds no job, so the count stays 1.
    EXPECT_FALSE(window->downloadArticles("news1", empty, imported.name, TFormPartList::FrameNZB));
    EXPECT_EQ(engine->jobQueue().count(), 1u);
}

}  // namespace
