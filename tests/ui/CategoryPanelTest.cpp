// The category panel of the "Newsgroups" tab: the tree with its counts, the
// status line, the pop-up menu and its answers in the main window.

#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QSplitter>
#include <QToolButton>

#include "catalogue/Categories.h"
#include "catalogue/Newsgroups.h"
#include "ui/FrameCategories.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::readFile;
using qor::test::writeFile;

namespace {

// One emission of selectionChanged: the server, the groups it covers, the selected group and its
// category.
struct Selection {
    std::string server;
    std::vector<std::string> groups;
    std::string group, category;
};

// Tests the panel on its own. SetUp writes a categories file with Pictures (two groups) and Videos
// (one), plus a group list with counts for two of the groups, so alt.binaries.art has none.
class CategoryPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(categories, "[Pictures]\nalt.binaries.pictures=\nalt.binaries.art=\n[Videos]\nalt.binaries.movies=\n");
        TNewsgroupList list;
        list.setCount("alt.binaries.pictures", 1234567);
        list.setCount("alt.binaries.movies", 42);
        list.saveToFile(groups);
        // Every selectionChanged is appended to seen, so each test can count the emissions and
        // read their arguments.
        QObject::connect(&frame, &TFrame_Categories::selectionChanged,
                         [this](const std::string& server, const std::vector<std::string>& g, const std::string& group,
                                const std::string& category) { seen.push_back({server, g, group, category}); });
        // Shown at a fixed size so the viewport can be grabbed and item rectangles have a visible
        // area.
        frame.resize(320, 240);
        frame.show();
    }

    void load(const std::string& server = "demo") { frame.loadServer(server, groups, categories); }
    // An empty group looks up the category node itself. The lookups are case-insensitive, as the
    // checks below rely on.
    QTreeWidgetItem* item(const std::string& category, const std::string& group = {}) {
        return frame.tree().itemOf(category, group);
    }
    QImage picture() {
        // Pending repaints are processed first so the grab shows the latest counts.
        QCoreApplication::processEvents();
        return frame.tree().viewport()->grab().toImage();
    }

    qor::test::TempDir dir;
    std::string categories = dir.file("Favourites.dat"), groups = dir.file("Newsgroups.dat");
    TFrame_Categories frame;
    std::vector<Selection> seen;
};

TEST_F(CategoryPanelTest, AServerShowsItsCategoriesGroupsAndCounts) {
    load();
    QTreeWidget& tree = frame.tree();
    EXPECT_EQ(tree.objectName(), "TVCategories");
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), "Pictures");
    ASSERT_EQ(tree.topLevelItem(0)->childCount(), 2);
    // Groups are sorted within a category, so "art" comes before "pictures" even though the file
    // lists it second.
    EXPECT_EQ(tree.topLevelItem(0)->child(0)->text(0), "alt.binaries.art") << "groups in their sorted order";
    EXPECT_EQ(tree.topLevelItem(1)->text(0), "Videos");
    EXPECT_TRUE(tree.topLevelItem(0)->isExpanded());
    EXPECT_EQ(frame.statusText(), "3 newsgroups in 2 categories");

    TCategoryCountDelegate& d = frame.countDelegate();
    const auto countAt = [&](QTreeWidgetItem* i) { return d.countText(tree.indexFromItem(i)); };
    // Counts use thousands separators and a space on each side, and the lookup ignores case.
    EXPECT_EQ(countAt(item("pictures", "ALT.BINARIES.PICTURES")), " (1,234,567) ");
    EXPECT_EQ(countAt(item("Pictures", "alt.binaries.art")), " (0) ") << "a group the list lacks";
    EXPECT_EQ(countAt(item("Videos")), "") << "categories have no count";
    // The count is drawn in the row, so the row asks for room for it.
    const QModelIndex pictures = tree.indexFromItem(item("Pictures", "alt.binaries.pictures"));
    QStyleOptionViewItem opt;
    opt.initFrom(&tree);
    // The delegate widens the plain size hint by the width of the count text. The -1 turns
    // EXPECT_GT into "at least".
    EXPECT_GT(d.sizeHint(opt, pictures).width(),
              QStyledItemDelegate().sizeHint(opt, pictures).width() + opt.fontMetrics.horizontalAdvance("(1,234,567)") - 1);
}

TEST_F(CategoryPanelTest, MissingOrNoServerLeavesThePanelEmpty) {
    struct Case {
        const char* name;
        std::string server, list, cats;
        bool manager;
    };
    const Case cases[] = {
        {"no server", "", groups, categories, false},
        {"server without files", "demo", dir.file("none.dat"), dir.file("none.fv"), true},
        {"server, no files given", "demo", "", "", true},
    };
    // With the manager available, its action is enabled only where a server is named, as the
    // manager column of the cases shows.
    frame.setNewsgroupManagerAvailable(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a populated panel, so what is checked is that loading empties it.
        load();
        frame.loadServer(c.server, c.list, c.cats);
        EXPECT_EQ(frame.tree().topLevelItemCount(), 0);
        EXPECT_EQ(frame.statusText(), "0 newsgroups in 0 categories");
        EXPECT_EQ(frame.newsgroupManagerAction()->isEnabled(), c.manager);
        for (QAction* a : {frame.expandAllAction(), frame.collapseAllAction(), frame.removeNewsgroupAction()})
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    }
}

TEST_F(CategoryPanelTest, TheSelectionSetsTheMenuAndTellsTheOwner) {
    load();
    EXPECT_TRUE(frame.expandAllAction()->isEnabled());
    EXPECT_TRUE(frame.collapseAllAction()->isEnabled());
    EXPECT_FALSE(frame.removeNewsgroupAction()->isEnabled());
    // The manager action stays disabled until setNewsgroupManagerAvailable says a window can
    // answer it.
    EXPECT_FALSE(frame.newsgroupManagerAction()->isEnabled()) << "no manager window answers it yet";
    frame.setNewsgroupManagerAvailable(true);
    QSignalSpy manager(&frame, &TFrame_Categories::newsgroupManagerRequested);
    frame.newsgroupManagerAction()->trigger();
    ASSERT_EQ(manager.count(), 1);

    frame.tree().setCurrentItem(item("Pictures"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].server, "demo");
    // A category selection reports every group in it, sorted, with an empty group. Remove stays
    // disabled because only a group can be removed.
    EXPECT_EQ(seen[0].groups, (std::vector<std::string>{"alt.binaries.art", "alt.binaries.pictures"}));
    EXPECT_EQ(seen[0].group, "");
    EXPECT_EQ(seen[0].category, "Pictures");
    EXPECT_FALSE(frame.removeNewsgroupAction()->isEnabled());

    frame.tree().setCurrentItem(item("Videos", "alt.binaries.movies"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].groups, std::vector<std::string>{"alt.binaries.movies"});
    EXPECT_EQ(seen[1].group, "alt.binaries.movies");
    EXPECT_EQ(seen[1].category, "Videos");
    EXPECT_TRUE(frame.removeNewsgroupAction()->isEnabled());

    QSignalSpy remove(&frame, &TFrame_Categories::removeNewsgroupRequested);
    frame.removeNewsgroupAction()->trigger();
    ASSERT_EQ(remove.count(), 1);
    // Argument 1 is the group and argument 2 its category.
    EXPECT_EQ(remove[0][1].value<std::string>(), "alt.binaries.movies");
    EXPECT_EQ(remove[0][2].value<std::string>(), "Videos");

    frame.tree().clearSelection();
    EXPECT_FALSE(frame.removeNewsgroupAction()->isEnabled());
    // Clearing the selection emits nothing, but it does disable Remove.
    EXPECT_EQ(seen.size(), 2u) << "nothing selected: only the menu changes";
    EXPECT_TRUE(frame.expandAllAction()->isEnabled());

    // A new server starts without a selection.
    frame.tree().setCurrentItem(item("Videos", "alt.binaries.movies"));
    // Loading another server drops the selection, along with the Remove action it enabled.
    load("other");
    EXPECT_FALSE(frame.removeNewsgroupAction()->isEnabled());
    EXPECT_EQ(frame.tree().selectedItems().size(), 0);
}

TEST_F(CategoryPanelTest, CountChangesOfThePanelsServerArePainted) {
    load("Demo");
    const QModelIndex movies = frame.tree().indexFromItem(item("Videos", "alt.binaries.movies"));
    const QImage before = picture();
    // Server names are compared case-insensitively ("Demo" against "DEMO"). A count from another
    // server changes neither the text nor a single pixel.
    frame.updateCount("elsewhere", "alt.binaries.movies", 9999999);
    EXPECT_EQ(picture(), before) << "another server's count";
    EXPECT_EQ(frame.countDelegate().countText(movies), " (42) ");

    frame.updateCount("DEMO", "alt.binaries.movies", 9999999);
    EXPECT_EQ(frame.countDelegate().countText(movies), " (9,999,999) ");
    EXPECT_NE(picture(), before);
    // A group the list did not hold gets its count too.
    frame.updateCount("demo", "alt.binaries.art", 7);
    EXPECT_EQ(frame.countDelegate().countText(frame.tree().indexFromItem(item("Pictures", "alt.binaries.art"))), " (7) ");
}

TEST_F(CategoryPanelTest, RemovingAGroupNodeKeepsTheRestOfTheTreeAsItWas) {
    load();
    item("Videos")->setExpanded(false);
    frame.tree().setCurrentItem(item("Pictures", "alt.binaries.art"));
    ASSERT_TRUE(frame.removeNewsgroupAction()->isEnabled());

    // A node is removed only when the server matches. An unknown group leaves the tree and its
    // counts as they were.
    frame.removeGroupNode("other", "Pictures", "alt.binaries.art");
    EXPECT_NE(item("Pictures", "alt.binaries.art"), nullptr) << "another server's favourite";
    frame.removeGroupNode("demo", "Pictures", "alt.binaries.nothere");
    EXPECT_EQ(frame.statusText(), "3 newsgroups in 2 categories");

    // The match ignores case. The tree is rebuilt with each category's expansion kept, and the
    // selection on the removed node is lost.
    frame.removeGroupNode("DEMO", "pictures", "ALT.BINARIES.ART");
    EXPECT_EQ(item("Pictures", "alt.binaries.art"), nullptr);
    EXPECT_NE(item("Pictures", "alt.binaries.pictures"), nullptr);
    EXPECT_EQ(frame.statusText(), "2 newsgroups in 2 categories");
    EXPECT_FALSE(item("Videos")->isExpanded()) << "the user's collapsed category stays collapsed";
    EXPECT_TRUE(item("Pictures")->isExpanded());
    EXPECT_FALSE(frame.removeNewsgroupAction()->isEnabled()) << "the selected node is gone";

    // Another selection survives the rebuild.
    frame.tree().setCurrentItem(item("Videos", "alt.binaries.movies"));
    frame.removeGroupNode("demo", "Pictures", "alt.binaries.pictures");
    ASSERT_NE(item("Videos", "alt.binaries.movies"), nullptr);
    EXPECT_TRUE(item("Videos", "alt.binaries.movies")->isSelected());
    EXPECT_TRUE(frame.removeNewsgroupAction()->isEnabled());
    // The emptied category stays until the next load, and its groups are no longer counted in the
    // status.
    EXPECT_EQ(item("Pictures")->childCount(), 0) << "an emptied category stays until the next load";
    EXPECT_EQ(frame.statusText(), "1 newsgroups in 2 categories");
}

TEST_F(CategoryPanelTest, ExpandAndCollapseAllBringTheSelectionIntoView) {
    std::string text = "[Many]\n";
    // 60 groups (group100 to group159) at 320x240 push group159 well below the visible area.
    for (int i = 0; i < 60; ++i) text += "alt.binaries.group" + std::to_string(100 + i) + "=\n";
    text += "[Last]\nalt.binaries.zzz=\n";
    writeFile(categories, text);
    load();
    frame.collapseAllAction()->trigger();
    for (int i = 0; i < frame.tree().topLevelItemCount(); ++i) EXPECT_FALSE(frame.tree().topLevelItem(i)->isExpanded());

    frame.expandAllAction()->trigger();
    QTreeWidgetItem* late = item("Many", "alt.binaries.group159");
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->parent()->isExpanded());
    // With nothing selected, expanding all scrolls to the first node.
    EXPECT_TRUE(frame.tree().viewport()->rect().intersects(frame.tree().visualItemRect(item("Many"))))
        << "without a selection the first node is shown";

    frame.tree().setCurrentItem(late);
    frame.tree().scrollToTop();
    frame.collapseAllAction()->trigger();
    frame.expandAllAction()->trigger();
    // Layout settles before the item's rectangle is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.tree().viewport()->rect().intersects(frame.tree().visualItemRect(late)));
}

TEST_F(CategoryPanelTest, ShowNewsgroupsHidesAndShowsThePanel) {
    load();
    QAction* show = frame.showNewsgroupsAction();
    EXPECT_TRUE(show->isChecked());
    // The action is checkable and starts checked. Triggering it hides the panel, and triggering it
    // again shows it.
    show->trigger();
    EXPECT_FALSE(show->isChecked());
    EXPECT_FALSE(frame.isVisible());
    show->trigger();
    EXPECT_TRUE(frame.isVisible());
}

// --- in the main window ---

class CategoryWindowTest : public UiFixture {
protected:
    void writeCategories(const std::string& server, const std::string& text) {
        // Each server has its own favourites file under home.
        writeFile(home.favouritesFile(server), text);
    }
    TFrame_Categories& frame() { return window->categoriesFrame(); }
};

TEST_F(CategoryWindowTest, TheNewsgroupsTabFollowsTheCurrentServerAndItsCounts) {
    defineServers({"alpha", "beta"});
    writeCategories("alpha", "[Alpha things]\nalt.binaries.a=\n");
    writeCategories("beta", "[Beta one]\nalt.binaries.b=\n[Beta two]\nalt.binaries.c=\n");
    TNewsgroupList list;
    list.setCount("alt.binaries.b", 10);
    list.saveToFile(home.newsgroupListFile("beta"));
    openWindow();
    // The first defined server is current after opening, so alpha's categories are loaded.
    ASSERT_EQ(window->currentServer(), "alpha");
    EXPECT_EQ(frame().statusText(), "1 newsgroups in 1 categories");
    EXPECT_TRUE(window->tabs().widget(TFormMainQor46::TabNewsgroups)->isAncestorOf(&frame()));

    window->selectServer("beta");
    EXPECT_EQ(frame().panel().server(), "beta");
    EXPECT_EQ(frame().statusText(), "2 newsgroups in 2 categories");
    // A count change in the engine reaches the panel asynchronously, so its text is awaited.
    ASSERT_TRUE(engine->updateGroupCount("beta", "alt.binaries.b", 2500));
    const QModelIndex b = frame().tree().indexFromItem(frame().tree().itemOf("Beta one", "alt.binaries.b"));
    ASSERT_TRUE(waitFor([&] { return frame().countDelegate().countText(b) == " (2,500) "; }, 5000));

    // An empty server name empties the tree.
    window->selectServer("");
    EXPECT_EQ(frame().tree().topLevelItemCount(), 0);

    // The Newsgroups menu button brings the panel's menu, the way back to a hidden panel.
    window->tabs().setCurrentIndex(TFormMainQor46::TabNewsgroups);
    // Menu button 1 carries the panel's menu only while the Newsgroups tab is current.
    EXPECT_EQ(window->menuButton(1)->menu(), frame().menu());
    EXPECT_TRUE(window->menuButton(1)->isEnabled());
    window->tabs().setCurrentIndex(TFormMainQor46::TabCurrentJobs);
    EXPECT_EQ(window->menuButton(1)->menu(), nullptr);
}

TEST_F(CategoryWindowTest, RemoveNewsgroupTakesTheGroupOutOfTheFileAndTheTree) {
    defineServers({"alpha"});
    writeCategories("alpha", "[Pics]\nalt.binaries.a=\nalt.binaries.b=\n[Solo]\nalt.binaries.c=\n");
    openWindow();
    frame().tree().setCurrentItem(frame().tree().itemOf("Pics", "alt.binaries.b"));
    frame().removeNewsgroupAction()->trigger();
    EXPECT_EQ(frame().tree().itemOf("Pics", "alt.binaries.b"), nullptr);
    TCategoryList saved;
    // The removal is written to the file. Pics keeps alt.binaries.a and both categories remain.
    ASSERT_TRUE(saved.loadFromFile(home.favouritesFile("alpha")).ok());
    ASSERT_EQ(saved.count(), 2u);
    EXPECT_EQ(saved.items(0).groups(), std::vector<std::string>{"alt.binaries.a"});

    // The last group of a category: the category is gone from the file.
    frame().tree().setCurrentItem(frame().tree().itemOf("Solo", "alt.binaries.c"));
    frame().removeNewsgroupAction()->trigger();
    ASSERT_TRUE(saved.loadFromFile(home.favouritesFile("alpha")).ok());
    // Removing the last group of Solo takes the whole category out of the file. No message is
    // shown for either removal.
    EXPECT_EQ(saved.count(), 1u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(CategoryWindowTest, ADamagedCategoriesFileIsShownButNotRewritten) {
    defineServers({"alpha"});
    const std::string damaged = "[Pics]\nalt.binaries.a=\nthis line is no group\nalt.binaries.b=\n";
    writeCategories("alpha", damaged);
    openWindow();
    // A damaged file produces one message naming Favourites.dat.bad. The readable groups (a and b)
    // are still shown.
    ASSERT_EQ(messages.size(), 1u) << "the user hears the file was damaged";
    EXPECT_NE(messages[0].indexOf("Favourites.dat.bad"), -1) << messages[0].toStdString();
    EXPECT_EQ(frame().statusText(), "2 newsgroups in 1 categories") << "what could be read is shown";

    frame().tree().setCurrentItem(frame().tree().itemOf("Pics", "alt.binaries.a"));
    frame().removeNewsgroupAction()->trigger();
    ASSERT_EQ(messages.size(), 2u);
    // Removing from a damaged file is refused with a "not changed" message. The file stays byte
    // for byte as it was and the node stays in the tree.
    EXPECT_NE(messages[1].indexOf("not changed"), -1) << messages[1].toStdString();
    EXPECT_EQ(qor::test::readFile(home.favouritesFile("alpha")), damaged);
    EXPECT_NE(frame().tree().itemOf("Pics", "alt.binaries.a"), nullptr);
}

}  // namespace
