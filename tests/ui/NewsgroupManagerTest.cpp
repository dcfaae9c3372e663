// The newsgroup manager and the chooser: searching a server's list (also
// one too big for the event loop), sorting it, arranging categories, and
// downloading the list from a news server.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QToolBar>

#include "catalogue/Categories.h"
#include "catalogue/Job_GetGroupList.h"
#include "catalogue/Newsgroups.h"
#include "newsd/NewsServer.h"
#include "ui/FrameCategories.h"
#include "ui/FrmChooseNewsgroups.h"
#include "ui/FrmNewsgroupManager.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::newsd::Fault;
using qor::test::readFile;
using qor::test::writeFile;

namespace {

// Returns the names in the order the view shows them.
std::vector<std::string> rowsOf(const TLVNewsgroups& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.rowCount(); ++i) out.push_back(v.nameAt(i));
    return out;
}

// The tree as "Category: group group" lines.
std::vector<std::string> treeOf(const QTreeWidget& tree) {
    std::vector<std::string> out;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* root = tree.topLevelItem(i);
        // The category name always ends with ':', so a category with no groups shows as "Name:".
        std::string line = root->text(0).toStdString() + ":";
        for (int j = 0; j < root->childCount(); ++j) line += " " + root->child(j)->text(0).toStdString();
        out.push_back(line);
    }
    return out;
}

// Each test has the one server "demo" and the main window open.
class NewsgroupManagerTest : public UiFixture {
protected:
    void SetUp() override {
        defineServers({"demo"});
        openWindow();
    }
    // The manager is destroyed before the fixture's own teardown; it was built with the engine and
    // with the main window as its parent.
    void TearDown() override {
        manager.reset();
        UiFixture::TearDown();
    }

    // Writes the saved newsgroup list for "demo" with the given counts, so open() reads it.
    void writeList(const std::vector<std::pair<std::string, int64_t>>& groups) {
        TNewsgroupList l;
        std::vector<TNewsgroupEntry> entries;
        for (const auto& [n, c] : groups) entries.push_back({n, c});
        l.setCounts(std::move(entries));
        l.saveToFile(home.newsgroupListFile("demo"));
    }
    // The window for "demo", shown and through its opening steps.
    TFormNewsgroupManager& open(bool downloadAnswer = false) {
        // Shows the manager for "demo". Every question is recorded and answered with
        // downloadAnswer. Errors are collected. The download hook counts its calls and resumes the
        // engine. It then waits until the tree is filled and no filter is running.
        manager = std::make_unique<TFormNewsgroupManager>(*engine, "demo", window.get());
        manager->ask = [this, downloadAnswer](const QString& q) {
            questions.push_back(q);
            return downloadAnswer;
        };
        manager->showError = [this](const QString& e) { errors.push_back(e); };
        manager->beforeDownload = [this] {
            ++hooks;
            engine->resumeAll();
        };
        manager->show();
        EXPECT_TRUE(waitFor([&] { return manager->tree->topLevelItemCount() > 0 && !manager->filtering(); }));
        return *manager;
    }
    // Typing starts a delayed filter, so filtering is already true right after the text changes;
    // the wait lets it finish.
    void search(const QString& text) {
        manager->editSearch->setText(text);
        EXPECT_TRUE(manager->filtering()) << "the filter waits for the typing to stop";
        ASSERT_TRUE(waitFor([&] { return !manager->filtering(); }));
    }
    // Finds a category by exact text and, when a group is given, one of its groups by exact text;
    // otherwise returns null.
    QTreeWidgetItem* node(const std::string& category, const std::string& group = {}) {
        for (int i = 0; i < manager->tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* root = manager->tree->topLevelItem(i);
            if (root->text(0).toStdString() != category) continue;
            if (group.empty()) return root;
            for (int j = 0; j < root->childCount(); ++j)
                if (root->child(j)->text(0).toStdString() == group) return root->child(j);
        }
        return nullptr;
    }
    void select(const std::string& category, const std::string& group = {}) {
        QTreeWidgetItem* item = node(category, group);
        ASSERT_TRUE(item) << category << " " << group;
        manager->tree->setCurrentItem(item);
    }

    std::unique_ptr<TFormNewsgroupManager> manager;
    std::vector<QString> questions, errors;
    int hooks = 0;
};

// The favourites file lists Videos before Chat; the tree sorts them by name, so Chat comes first.
TEST_F(NewsgroupManagerTest, OpeningShowsTheListAndTheCategoriesSortedByName) {
    writeList({{"alt.binaries.pictures", 300}, {"alt.chat", 20}, {"comp.lang.c", 20}});
    writeFile(home.favouritesFile("demo"), "[Videos]\nalt.binaries.movies=\n[Chat]\nalt.chat=\n");
    TFormNewsgroupManager& m = open();
    EXPECT_EQ(m.title(), "Newsgroup-Manager for server demo");
    EXPECT_EQ(m.windowTitle(), "Trevasso");
    EXPECT_TRUE(questions.empty()) << "a list and categories exist: nothing to offer";
    EXPECT_EQ(rowsOf(*m.listView), (std::vector<std::string>{"alt.binaries.pictures", "alt.chat", "comp.lang.c"}));
    EXPECT_EQ(m.statusText(), "Newsgroups: 3");
    EXPECT_EQ(treeOf(*m.tree), (std::vector<std::string>{"Chat: alt.chat", "Videos: alt.binaries.movies"}));
    EXPECT_TRUE(m.tree->topLevelItem(1)->isExpanded());
    EXPECT_EQ(m.tree->currentItem(), m.tree->topLevelItem(0)) << "the first node is selected";
    // Favourites show their picture in the list.
    const QModelIndex chat = m.listView->model().index(1, 0), c = m.listView->model().index(2, 0);
    EXPECT_NE(chat.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
              c.data(Qt::DecorationRole).value<QIcon>().cacheKey());
    // Counts appear in column 1 as text, aligned right.
    EXPECT_EQ(m.listView->model().index(0, 1).data().toString(), "300");
    EXPECT_TRUE(m.listView->model().index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>().testFlag(
        Qt::AlignRight));
}

// The matching is case-insensitive. Each plain word must occur in the name, and a word with a
// leading '-' must not. A lone '-' is ignored, and an empty search shows everything.
TEST_F(NewsgroupManagerTest, SearchWordsFilterAfterTheTypingStops) {
    writeList({{"alt.binaries.pictures", 1},
               {"alt.binaries.pictures.erotica", 1},
               {"alt.pictures.bin", 1},
               {"alt.pic", 1},
               {"comp.bin", 1}});
    TFormNewsgroupManager& m = open();
    struct Case {
        QString text;
        std::vector<std::string> rows;
    } cases[] = {
        {"Pic BIN -erot", {"alt.binaries.pictures", "alt.pictures.bin"}},
        {"  pic  -  ", {"alt.binaries.pictures", "alt.binaries.pictures.erotica", "alt.pic", "alt.pictures.bin"}},
        {"-alt", {"comp.bin"}},
        {"nothing", {}},
        {"", {"alt.binaries.pictures", "alt.binaries.pictures.erotica", "alt.pic", "alt.pictures.bin", "comp.bin"}},
    };
    for (const Case& c : cases) {
        // Worked case: "Pic BIN -erot" keeps alt.binaries.pictures and alt.pictures.bin. It drops
        // the erotica group for "erot", alt.pic for lacking "bin", and comp.bin for lacking "pic".
        search(c.text);
        EXPECT_EQ(rowsOf(*m.listView), c.rows) << c.text.toStdString();
        EXPECT_EQ(m.statusText(), QString("Newsgroups: %1").arg(c.rows.size())) << c.text.toStdString();
    }
}

// i % 3 == 0 names a "pictures" group and the rest "sounds"; counts cycle through 0 to 6.
TEST_F(NewsgroupManagerTest, ABigListIsSearchedOffTheEventLoopAndOnlyTheLastSearchCounts) {
    std::vector<std::pair<std::string, int64_t>> groups;
    for (int i = 0; i < 150000; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "alt.binaries.%s.g%06d", i % 3 == 0 ? "pictures" : "sounds", i);
        groups.emplace_back(name, i % 7);
    }
    writeList(groups);
    TFormNewsgroupManager& m = open();
    ASSERT_EQ(m.listView->rowCount(), 150000);
    // The total is shown with a thousands separator.
    EXPECT_EQ(m.statusText(), "Newsgroups: 150,000");

    // Two searches back to back: the first one's result never shows.
    m.editSearch->setText("sounds");
    // applyFilter() starts at once, without the typing delay.
    m.applyFilter();
    EXPECT_TRUE(m.filtering()) << "a list this big is filtered on a thread";
    m.editSearch->setText("pictures g00001");
    // The second search replaces the first while the first is still running.
    m.applyFilter();
    ASSERT_TRUE(waitFor([&] { return !m.filtering(); }));
    // pictures among g000010..g000019: every third number.
    EXPECT_EQ(rowsOf(*m.listView), (std::vector<std::string>{"alt.binaries.pictures.g000012",
                                                              "alt.binaries.pictures.g000015",
                                                              "alt.binaries.pictures.g000018"}));
    // Handles any queued events, so a late result from the first search would show here if it were
    // still delivered.
    QCoreApplication::processEvents();
    EXPECT_EQ(m.listView->rowCount(), 3) << "a cancelled search's result never arrives later";
}

// Sorting by count puts c.group (9) first, then the two groups with 5 by name, then d.group (0).
TEST_F(NewsgroupManagerTest, SortingByCountKeepsEqualCountsByNameAndTheSelection) {
    writeList({{"b.group", 5}, {"a.group", 5}, {"c.group", 9}, {"d.group", 0}});
    TFormNewsgroupManager& m = open();
    // Selecting by name ignores letter case.
    ASSERT_TRUE(m.listView->selectName("A.GROUP"));
    m.listView->sortBy(1);
    EXPECT_EQ(rowsOf(*m.listView), (std::vector<std::string>{"c.group", "a.group", "b.group", "d.group"}));
    EXPECT_EQ(m.listView->selectedName(), "a.group") << "the selection follows its row";
    EXPECT_EQ(m.listView->selectedRow(), 1);
    // A search keeps the column's order.
    search("group -d");
    EXPECT_EQ(rowsOf(*m.listView), (std::vector<std::string>{"c.group", "a.group", "b.group"}));
    m.listView->sortBy(0);
    EXPECT_EQ(rowsOf(*m.listView), (std::vector<std::string>{"a.group", "b.group", "c.group"}));
}

// An empty tree starts with "Category"; new ones are numbered from 2.
TEST_F(NewsgroupManagerTest, CategoriesAreAddedRenamedAndDeleted) {
    TFormNewsgroupManager& m = open();
    EXPECT_EQ(treeOf(*m.tree), (std::vector<std::string>{"Category:"})) << "an empty tree gets one category";
    EXPECT_EQ(m.addCategory(false), "Category2");
    EXPECT_EQ(m.addCategory(false), "Category3");

    struct Case {
        std::string from, typed;
        bool renamed;
        std::string result;
    } cases[] = {
        {"Category2", "a.b", true, "a b"},
        {"a b", "  Holiday: pics?  ", true, "Holiday  pics"},
        {"Category3", "category", false, "Category3"},  // another category's name
        {"Category3", " . ", false, "Category3"},       // nothing left
        {"Category3", "[Videos]=", true, "Videos"},     // a section name cannot hold these
        {"Videos", "VIDEOS", true, "VIDEOS"},           // its own name in other letters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.renameCategory(c.from, c.typed), c.renamed) << c.typed;
        EXPECT_TRUE(m.categories().hasCategory(c.result)) << c.typed;
        EXPECT_TRUE(node(c.result)) << c.typed;
    }
    // With a category selected, it can be deleted or renamed, but there is no group to remove.
    select("Holiday  pics");
    EXPECT_TRUE(m.actDeleteCategory->isEnabled());
    EXPECT_TRUE(m.actRenameCategory->isEnabled());
    EXPECT_FALSE(m.actRemoveGroup->isEnabled());
    m.actDeleteCategory->trigger();
    EXPECT_EQ(treeOf(*m.tree), (std::vector<std::string>{"Category:", "VIDEOS:"}));
}

// A new category opens an editor in the tree. Return keeps it, with '.' turned into a space as in
// renaming. Escape removes it. The final tree keeps creation order.
TEST_F(NewsgroupManagerTest, ANewCategoryIsNamedInPlaceAndEscapeDropsIt) {
    TFormNewsgroupManager& m = open();
    // Typed and confirmed.
    m.actAddCategory->trigger();
    QWidget* editor = m.tree->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor)) << "the name is being edited";
    qobject_cast<QLineEdit*>(editor)->setText("My.Pictures");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return node("My Pictures") != nullptr; }));
    // Confirmed without a change: it stays.
    m.actAddCategory->trigger();
    editor = m.tree->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    QTest::keyClick(editor, Qt::Key_Return);
    // There is no state to wait for when the name is unchanged, so a short pause lets the edit
    // finish.
    QTest::qWait(50);
    EXPECT_TRUE(node("Category2"));
    // Escape: gone again.
    m.actAddCategory->trigger();
    editor = m.tree->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return node("Category3") == nullptr; }));
    EXPECT_EQ(treeOf(*m.tree), (std::vector<std::string>{"Category:", "My Pictures:", "Category2:"}));
}

// dropGroup takes the target category, the group and its source category; an empty source means
// the list.
TEST_F(NewsgroupManagerTest, GroupsMoveBetweenCategoriesAndComeFromTheList) {
    writeList({{"alt.binaries.art", 1}, {"alt.binaries.movies", 1}, {"alt.binaries.pictures", 1}});
    writeFile(home.favouritesFile("demo"), "[Pictures]\nalt.binaries.art=\n[Videos]\nalt.binaries.movies=\n");
    TFormNewsgroupManager& m = open();
    const auto pictureOf = [&](int row) {
        return m.listView->model().index(row, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey();
    };
    const qint64 favourite = pictureOf(0), plain = pictureOf(2);
    ASSERT_NE(favourite, plain);

    // A row onto a category.
    EXPECT_TRUE(m.dropGroup("Pictures", "alt.binaries.pictures", {}));
    EXPECT_EQ(m.tree->currentItem(), node("Pictures", "alt.binaries.pictures")) << "the new node is selected";
    EXPECT_EQ(pictureOf(2), favourite);
    // A category takes a group only once, whatever the letter case.
    EXPECT_FALSE(m.dropGroup("Pictures", "ALT.BINARIES.PICTURES", {})) << "a category holds a group once";

    // A group node onto another category moves; onto its own (or one of its groups) is refused.
    struct Case {
        std::string target, group, from;
        bool taken;
    } cases[] = {
        {"Videos", "alt.binaries.art", "Pictures", true},
        {"Videos", "alt.binaries.art", "Videos", false},
        {"Videos", "alt.binaries.movies", "Pictures", false},  // the target holds it
        {"Missing", "alt.binaries.movies", "Videos", false},
    };
    // The cases run in order: the second relies on the first having moved alt.binaries.art into
    // Videos. onDrop is asked only when the target exists, so "Missing" reaches dropGroup alone.
    for (const Case& c : cases) {
        // What the tree answers while a drag hovers over a category, and the drop itself.
        if (node(c.target)) {
            EXPECT_EQ(m.tree->onDrop(c.target, c.group, c.from, false), c.taken) << c.target;
        }
        EXPECT_EQ(m.dropGroup(c.target, c.group, c.from), c.taken) << c.target << " " << c.group;
    }
    // A dropped group comes last; saving sorts.
    EXPECT_EQ(treeOf(*m.tree), (std::vector<std::string>{"Pictures: alt.binaries.pictures",
                                                          "Videos: alt.binaries.movies alt.binaries.art"}));
    // A group node stands for its category.
    EXPECT_EQ(TTVManagerCategories::categoryOf(node("Videos", "alt.binaries.movies")), "Videos");

    // "Add newsgroup to favourites" needs a row and a node.
    select("Pictures", "alt.binaries.pictures");
    // With no list row selected, the action is disabled even though a node is selected.
    m.listView->clearSelection();
    EXPECT_FALSE(m.actAddToFavourites->isEnabled());
    ASSERT_TRUE(m.listView->selectName("alt.binaries.movies"));
    EXPECT_TRUE(m.actAddToFavourites->isEnabled());
    // The group goes into the category of the selected node, here Pictures through one of its
    // group nodes.
    m.actAddToFavourites->trigger();
    EXPECT_TRUE(node("Pictures", "alt.binaries.movies"));

    // Double-click on a group node removes it; the list loses its picture when no category holds it.
    select("Pictures", "alt.binaries.pictures");
    EXPECT_TRUE(m.actRemoveGroup->isEnabled());
    // After the removal no category holds alt.binaries.pictures, so its row gets back the plain
    // icon.
    emit m.tree->itemDoubleClicked(node("Pictures", "alt.binaries.pictures"), 0);
    EXPECT_EQ(node("Pictures", "alt.binaries.pictures"), nullptr);
    EXPECT_EQ(pictureOf(2), plain);
}

// The drag events are sent straight to the viewport. A drop counts only when it is accepted as a
// copy.
TEST_F(NewsgroupManagerTest, DropEventsOnTheTreeMoveGroups) {
    writeList({{"alt.a", 1}, {"alt.b", 1}});
    writeFile(home.favouritesFile("demo"), "[One]\nalt.a=\n[Two]\nalt.x=\n");
    TFormNewsgroupManager& m = open();
    QWidget* viewport = m.tree->viewport();
    // Each move or drop follows an enter, which makes the tree the drag's target.
    const auto enter = [&](const QMimeData& data, QPoint where) {
        QDragEnterEvent e(where, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &e);
        return e.isAccepted();
    };
    // What a drag of a list row or of a tree node carries.
    const auto dragOf = [&](QAbstractItemModel& model, const QModelIndex& index) {
        return std::unique_ptr<QMimeData>(model.mimeData({index}));
    };
    const auto at = [&](const std::string& category, const std::string& group = {}) {
        return m.tree->visualItemRect(node(category, group)).center();
    };
    const auto hover = [&](const QMimeData& data, QPoint where) {
        if (!enter(data, where)) return false;
        QDragMoveEvent e(where, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &e);
        return e.isAccepted();
    };
    const auto drop = [&](const QMimeData& data, QPoint where) {
        if (!enter(data, where)) return false;
        QDropEvent e(where, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &e);
        return e.isAccepted() && e.dropAction() == Qt::CopyAction;
    };

    // A row of the list onto a group node: into that group's category.
    ASSERT_TRUE(m.listView->selectName("alt.b"));
    // The list model's data for the selected row, as a drag from the list would carry it.
    const auto row = dragOf(m.listView->model(), m.listView->model().index(m.listView->selectedRow(), 0));
    ASSERT_TRUE(row);
    // Dropping a row on a group node adds the group to that node's category, Two.
    EXPECT_TRUE(hover(*row, at("Two", "alt.x")));
    EXPECT_TRUE(drop(*row, at("Two", "alt.x")));
    EXPECT_TRUE(node("Two", "alt.b"));
    EXPECT_FALSE(hover(*row, at("Two"))) << "a second time is refused";

    // A group node onto another category moves it; onto its own is refused.
    const auto moved = dragOf(*m.tree->model(), m.tree->indexFromItem(node("One", "alt.a")));
    ASSERT_TRUE(moved);
    EXPECT_FALSE(hover(*moved, at("One")));
    EXPECT_TRUE(drop(*moved, at("Two")));
    EXPECT_EQ(treeOf(*m.tree), (std::vector<std::string>{"One:", "Two: alt.x alt.b alt.a"}));
    // Categories themselves do not move.
    EXPECT_FALSE(m.tree->model()->mimeData({m.tree->indexFromItem(node("One"))}));
}

// Cancel writes nothing. OK saves categories sorted by name, with CRLF line ends and an empty line
// between sections. An empty category is not kept in either case.
TEST_F(NewsgroupManagerTest, OkSavesSortedCategoriesAndCancelSavesNothing) {
    writeList({{"alt.a", 1}, {"alt.b", 1}});
    writeFile(home.favouritesFile("demo"), "[Zoo]\nalt.a=\n");
    const std::string before = readFile(home.favouritesFile("demo"));
    {
        TFormNewsgroupManager& m = open();
        // addCategory returns the new name, which is then renamed to Apes.
        m.renameCategory(m.addCategory(false), "Apes");
        m.dropGroup("Apes", "alt.b", {});
        m.addCategory(false);  // empty: not kept
        m.buttonCancel->click();
        EXPECT_EQ(m.result(), QDialog::Rejected);
        EXPECT_EQ(readFile(home.favouritesFile("demo")), before);
    }
    TFormNewsgroupManager& m = open();
    m.renameCategory(m.addCategory(false), "Apes");
    m.dropGroup("Apes", "alt.b", {});
    m.addCategory(false);
    m.buttonOK->click();
    EXPECT_EQ(m.result(), QDialog::Accepted);
    EXPECT_EQ(readFile(home.favouritesFile("demo")), "[Apes]\r\nalt.b=\r\n\r\n[Zoo]\r\nalt.a=\r\n");
}

// With no favourites for the server, the standard categories are offered. open(true) accepts, and
// they are copied whole, alt.gone included.
TEST_F(NewsgroupManagerTest, StandardCategoriesAreOfferedToAServerWithoutAny) {
    writeList({{"alt.a", 1}});
    writeFile(home.defFavFile(), "[Std]\nalt.a=\nalt.gone=\n");
    TFormNewsgroupManager& m = open(true);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].startsWith("Would you like to create standard categories")) << questions[0].toStdString();
    EXPECT_EQ(treeOf(*m.tree), (std::vector<std::string>{"Std: alt.a alt.gone"}));

    // Groups the server's list lacks go, after asking; their category stays.
    m.removeUnavailableGroups();
    EXPECT_EQ(questions.back(), "Would you like to remove all newsgroups, which are not listed in the server list?");
    EXPECT_EQ(treeOf(*m.tree), (std::vector<std::string>{"Std: alt.a"}));
}

TEST_F(NewsgroupManagerTest, FavouritesAreSavedAsAndMergedFromFiles) {
    writeFile(home.favouritesFile("demo"), "[Pictures]\nalt.a=\n");
    TFormNewsgroupManager& m = open();
    const std::string file = data.file("mine");
    // ".fv" is appended by default; with false, the name is used as given.
    m.saveFavouritesAs(file);
    EXPECT_EQ(readFile(file + ".fv"), "[Pictures]\r\nalt.a=\r\n") << "\".fv\" appended";
    m.saveFavouritesAs(data.file("plain"), false);
    EXPECT_EQ(readFile(data.file("plain")), "[Pictures]\r\nalt.a=\r\n");

    writeFile(data.file("more.fv"), "[pictures]\nalt.b=\n[Videos]\nalt.v=\n");
    // "[pictures]" merges into the existing Pictures whatever the letter case, with its groups
    // appended; Videos is added as a new category.
    m.addFavouritesFrom(data.file("more.fv"));
    EXPECT_EQ(treeOf(*m.tree), (std::vector<std::string>{"Pictures: alt.a alt.b", "Videos: alt.v"}));
    m.saveFavouritesAs(data.file("sub/x.fv"));
    EXPECT_EQ(readFile(data.file("sub/x.fv")), "[Pictures]\r\nalt.a=\r\nalt.b=\r\n\r\n[Videos]\r\nalt.v=\r\n");
    EXPECT_EQ(errors.size(), 0u) << "folders are created";
    // "blocker" is a file, so a folder of that name cannot be created and the save fails.
    writeFile(data.file("blocker"), "a file");
    m.saveFavouritesAs(data.file("blocker/x.fv"));
    EXPECT_EQ(errors.size(), 1u) << "a failed save is shown";
}

// Runs against an in-process news server, whose port goes into the server definition.
class NewsgroupDownloadTest : public NewsgroupManagerTest {
protected:
    void SetUp() override {
        news.start();
        defineServers({"demo"}, news.port());
        openWindow();
    }
    newsd::NewsServer news;
};

// 3001 groups in all. The LIST reply is slowed, so the download is still running when the checks
// below look at the window.
TEST_F(NewsgroupDownloadTest, AnEmptyListIsOfferedForDownloadAndFetched) {
    for (int i = 0; i < 3000; ++i) news.addGroup("alt.binaries.test" + std::to_string(i));
    news.addGroup("Alt.Binaries.Pictures");
    news.addArticle("Alt.Binaries.Pictures", "From: a@b\nSubject: s\nNewsgroups: alt.binaries.pictures\n\nbody\n");
    news.addFault(Fault::trickle("LIST", 8000, 50));
    TFormNewsgroupManager& m = open(true);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Would you like to download the list of available newsgroups from the server?");
    ASSERT_TRUE(m.job()) << "the download runs";
    EXPECT_EQ(hooks, 1) << "the servers are resumed first";
    // While the download runs, these widgets are disabled.
    for (QWidget* w : std::initializer_list<QWidget*>{m.tree, m.listView, m.editSearch, m.buttonOK, m.buttonDownload,
                                                      m.toolBarCategories})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(m.listView->rowCount(), 0);
    // Neither closing nor typing while it runs.
    m.close();
    EXPECT_TRUE(m.isVisible());
    m.editSearch->setText("x");
    EXPECT_FALSE(m.filtering());

    ASSERT_TRUE(waitFor([&] { return m.job() == nullptr; }, 60000));
    // The message after << is built only when the expectation fails, so front() is reached only
    // when errors is not empty.
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_TRUE(m.listView->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !m.filtering(); }));
    // The search box's text applies to the new list.
    EXPECT_EQ(m.listView->rowCount(), 0);
    search("pictures");
    // The name stored on the server as "Alt.Binaries.Pictures" is listed in lower case, with the
    // count of its one article.
    EXPECT_EQ(rowsOf(*m.listView), (std::vector<std::string>{"alt.binaries.pictures"}));
    EXPECT_EQ(m.listView->countAt(0), 1);
    search("");
    EXPECT_EQ(m.listView->rowCount(), 3001);
    EXPECT_EQ(m.newsgroups().count(), 3001u);
    TNewsgroupList onDisk;
    onDisk.loadFromFile(home.newsgroupListFile("demo"));
    EXPECT_EQ(onDisk.count(), 3001u);
    m.close();
    EXPECT_FALSE(m.isVisible());
}

TEST_F(NewsgroupDownloadTest, CancelStopsTheDownloadFirstAndARefusalIsShown) {
    for (int i = 0; i < 2000; ++i) news.addGroup("alt.g" + std::to_string(i));
    writeFile(home.favouritesFile("demo"), "[A]\nalt.g1=\n");
    news.addFault(Fault::delay("LIST", 3000));
    TFormNewsgroupManager& m = open();
    // No list file exists, so the download is offered once; open() answers false here.
    EXPECT_EQ(questions.size(), 1u) << "no list yet: its download is offered (and declined here)";
    m.startDownload();
    ASSERT_TRUE(m.job());
    // While a job runs, Cancel stops the job and leaves the window open.
    m.buttonCancel->click();
    EXPECT_TRUE(m.isVisible()) << "Cancel cancels the download, not the window";
    ASSERT_TRUE(waitFor([&] { return m.job() == nullptr; }));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(m.buttonOK->isEnabled());

    news.clearFaults();
    // A 502 reply to LIST gives exactly one error, which contains the code.
    news.addFault(Fault::reply("LIST", 502, "Access denied"));
    m.startDownload();
    ASSERT_TRUE(waitFor([&] { return m.job() == nullptr; }, 60000));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].indexOf("502"), -1) << errors[0].toStdString();
    // With no job left, Cancel closes the window.
    m.buttonCancel->click();
    EXPECT_FALSE(m.isVisible());
}

// "ghost" is no defined server, so the download cannot start. It reports one error naming the
// server, leaves no job and no override cursor, and leaves the widgets enabled.
TEST_F(NewsgroupManagerTest, ADownloadThatCannotStartIsShownAndLeavesTheWindowUsable) {
    TFormNewsgroupManager m(*engine, "ghost", window.get());
    m.ask = [](const QString&) { return false; };
    m.showError = [this](const QString& e) { errors.push_back(e); };
    m.show();
    ASSERT_TRUE(waitFor([&] { return m.tree->topLevelItemCount() > 0; }));
    m.actDownload->trigger();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].indexOf("ghost"), -1) << errors[0].toStdString();
    EXPECT_EQ(m.job(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{m.tree, m.listView, m.editSearch, m.buttonOK, m.buttonDownload})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    m.buttonCancel->click();
    EXPECT_FALSE(m.isVisible());
}

TEST_F(NewsgroupDownloadTest, AWindowThatGoesFirstCancelsItsDownload) {
    for (int i = 0; i < 4000; ++i) news.addGroup("alt.g" + std::to_string(i));
    news.addFault(Fault::trickle("LIST", 4000, 50));
    TFormNewsgroupManager& m = open(true);
    ASSERT_TRUE(m.job());
    // Progress reaches the status bar while the list arrives.
    ASSERT_TRUE(waitFor([&] { return !m.statusText().isEmpty(); }));
    // Destroying the manager mid-download cancels its job; the engine then holds no list job for
    // "demo".
    manager.reset();
    ASSERT_TRUE(waitFor([&] { return engine->groupListJob("demo") == nullptr; }));
    QTest::qWait(200);  // the job's last events find no window
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(NewsgroupManagerTest, TheMainWindowOpensTheManagerForItsServer) {
    std::vector<std::string> opened;
    // Replaces the manager dialog: it records the server and writes a favourites file, which the
    // categories panel must read afterwards.
    window->newsgroupManager = [&](QWidget*, TEngine&, const std::string& server) {
        opened.push_back(server);
        writeFile(home.favouritesFile(server), "[New]\nalt.new=\n");
        return true;
    };
    QAction* item = window->categoriesFrame().newsgroupManagerAction();
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{"demo"}));
    EXPECT_EQ(window->categoriesFrame().statusText(), "1 newsgroups in 1 categories") << "the panel reads the saved file";
}

// --- the chooser ---

TEST(ChooseNewsgroups, RecipientsAreChosenFromFavouritesOrTheWholeList) {
    // The chooser gets a list, favourites and current recipients.
    TFormChooseNewsgroups w;
    TNewsgroupList list;
    list.setCounts({{"alt.pictures", 10}, {"alt.pictures.erotica", 2}, {"alt.test", 5}, {"comp.test", 7}});
    w.setNewsgroups(list);
    // "ALT.TEST" and "alt.test" count as one favourite, so favourites-only shows two rows.
    w.setFavourites({"ALT.TEST", "alt.pictures", "alt.test"});
    w.setRecipients({"misc.test", "alt.pictures"});
    w.show();
    EXPECT_EQ(w.title(), "Choose newsgroups");
    EXPECT_EQ(w.statusText(), "Selected newsgroups: 2");
    // Recipients in name order, with counts from the list (0 when it lacks one).
    EXPECT_EQ(rowsOf(*w.listRecipients), (std::vector<std::string>{"alt.pictures", "misc.test"}));
    EXPECT_EQ(w.listRecipients->countAt(1), 0);
    EXPECT_TRUE(w.checkFavouritesOnly->isChecked());
    EXPECT_EQ(rowsOf(*w.listAvailable), (std::vector<std::string>{"alt.pictures", "alt.test"}));

    // Unchecking favourites-only shows all four groups of the list.
    w.checkFavouritesOnly->click();
    EXPECT_EQ(w.listAvailable->rowCount(), 4);
    w.editSearch->setText("Test -COMP");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.filtering(); }, 5000));
    EXPECT_EQ(rowsOf(*w.listAvailable), (std::vector<std::string>{"alt.test"}));

    // Double-click adds once (any letter case), double-click on a recipient removes it.
    emit w.listAvailable->rowActivated(0);
    w.addRecipient("ALT.TEST");
    EXPECT_EQ(w.recipients(), (std::vector<std::string>{"misc.test", "alt.pictures", "alt.test"}));
    // In the sorted view, row 2 is misc.test.
    emit w.listRecipients->rowActivated(2);  // misc.test
    EXPECT_EQ(w.recipientsText(), "alt.pictures,alt.test");
    EXPECT_EQ(w.statusText(), "Selected newsgroups: 2");
}

}  // namespace
