// Categories of favourite groups, their file, and the tree and panel logic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/Categories.h"
#include "catalogue/TVCategories.h"
#include "common/Errors.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace qor::test;

namespace {

// Group names compare ignoring case: "ALT.B" is refused as a duplicate, the first spelling is
// kept, and sorting ignores case, so "Alt.A" comes first.
TEST(Categories, GroupsStaySortedAndOncePerName) {
    TCategory c("Pictures");
    EXPECT_TRUE(c.addGroup("alt.b"));
    EXPECT_TRUE(c.addGroup("Alt.A"));
    EXPECT_FALSE(c.addGroup("ALT.B"));
    EXPECT_TRUE(c.addGroup("alt.c"));
    EXPECT_EQ(c.groups(), (std::vector<std::string>{"Alt.A", "alt.b", "alt.c"}));
    EXPECT_TRUE(c.hasGroup("alt.a"));
    EXPECT_TRUE(c.removeGroup("ALT.C"));
    EXPECT_FALSE(c.removeGroup("alt.c"));
}

// Categories also match ignoring case, so "tv" finds "TV" and the count stays 2; indexes follow
// insertion order until sortByName.
TEST(Categories, ListOperations) {
    TCategoryList l;
    l.getOrAddCategory("TV").addGroup("alt.tv");
    l.getOrAddCategory("books").addGroup("alt.books");
    l.getOrAddCategory("tv").addGroup("alt.tv.more");
    EXPECT_EQ(l.count(), 2u);
    EXPECT_EQ(l.indexOfCategory("TV"), 0);
    EXPECT_EQ(l.indexOfCategory("Books"), 1);
    EXPECT_EQ(l.indexOfCategory("none"), -1);
    // Sorting ignores case, so "books" goes before "TV".
    l.sortByName();
    std::vector<std::string> names{"stale"};
    // categoryNames replaces what the vector held, while allGroups below appends after "kept".
    l.categoryNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"books", "TV"}));
    std::vector<std::string> groups{"kept"};
    l.allGroups(groups);
    EXPECT_EQ(groups, (std::vector<std::string>{"kept", "alt.books", "alt.tv", "alt.tv.more"}));
    // Both the category and the group match ignoring case; after the sort index 1 is TV.
    l.removeGroup("tv", "ALT.TV");
    EXPECT_EQ(l.items(1).groups(), (std::vector<std::string>{"alt.tv.more"}));
    EXPECT_TRUE(l.removeCategory("BOOKS"));
    EXPECT_FALSE(l.removeCategory("books"));
}

// The file lists categories in insertion order, each group sorted and written as "name=", with
// CRLF lines and a blank line between sections; "Empty" has no groups and is not written.
TEST(Categories, FileRoundTripDropsEmptyCategories) {
    TempDir dir;
    const std::string file = dir.file("Servers/news1/Favourites.dat");
    TCategoryList l;
    l.getOrAddCategory("Zeta").addGroup("alt.z");
    l.getOrAddCategory("Empty");
    l.getOrAddCategory("Alpha").addGroup("alt.b");
    l.getOrAddCategory("Alpha").addGroup("alt.a");
    l.saveToFile(file);
    EXPECT_EQ(readFile(file), "[Zeta]\r\nalt.z=\r\n\r\n[Alpha]\r\nalt.a=\r\nalt.b=\r\n");
    TCategoryList back;
    EXPECT_TRUE(back.loadFromFile(file).ok());
    std::vector<std::string> names;
    back.categoryNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha"}));
    EXPECT_EQ(back.items(1).groups(), (std::vector<std::string>{"alt.a", "alt.b"}));
}

// Lines starting ';' or '#' and blank lines are skipped, text after '=' is dropped, blanks around
// the name are trimmed, and "[FILMS]" merges into "Films", keeping the first spelling.
TEST(Categories, ReadingMergesSectionsAndIgnoresValuesAndComments) {
    TCategoryList l;
    const auto problems =
        l.addFromText("; a comment\n[Films]\nalt.films=123\n# note\n\n[FILMS]\nAlt.Films=\nalt.dvd=\n[Music]\nalt.mp3 = x\n");
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(l.count(), 2u);
    EXPECT_EQ(l.items(0).name, "Films");
    EXPECT_EQ(l.items(0).groups(), (std::vector<std::string>{"alt.dvd", "alt.films"}));
    EXPECT_EQ(l.items(1).groups(), (std::vector<std::string>{"alt.mp3"}));
}

// Merged sections keep the existing name ("films"); new categories go at the end.
TEST(Categories, AddFromFileMergesIntoWhatIsThere) {
    TempDir dir;
    writeFile(dir.file("extra.fv"), "[Films]\r\nalt.new=\r\n[Books]\r\nalt.books=\r\n");
    TCategoryList l;
    l.getOrAddCategory("films").addGroup("alt.old");
    l.getOrAddCategory("Own").addGroup("alt.own");
    EXPECT_TRUE(l.addFromFile(dir.file("extra.fv")).ok());
    std::vector<std::string> names;
    l.categoryNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"films", "Own", "Books"}));
    EXPECT_EQ(l.items(0).groups(), (std::vector<std::string>{"alt.new", "alt.old"}));
    // A missing file reports Missing and leaves the three categories as they were.
    EXPECT_EQ(l.addFromFile(dir.file("missing.fv")).status, LoadStatus::Missing);
    EXPECT_EQ(l.count(), 3u);
}

// Each bad name throws EQorError with a one-line reason; nothing is added on refusal, so the list
// stays empty.
TEST(Categories, NamesThatWouldBreakTheFileAreRefusedWithAReason) {
    TCategoryList l;
    struct Case {
        std::string category, group, says;
    } cases[] = {
        {"a]b", "alt.x", "\"[\", \"]\" or \"=\""},
        {"[x", "alt.x", "\"[\", \"]\" or \"=\""},
        {"a=b", "alt.x", "\"[\", \"]\" or \"=\""},
        {"two\r\nlines", "alt.x", "line breaks"},
        {"", "alt.x", "empty"},
        {" padded", "alt.x", "blank"},
        {"Good", "alt.x=", "\"=\", \"[\" or \"]\""},
        {"Good", "[alt.x]", "\"=\", \"[\" or \"]\""},
        {"Good", "alt.x\nalt.y", "line breaks"},
        {"Good", ";alt.x", "\";\" or \"#\""},
        {"Good", "alt x", "blanks"},
    };
    for (const Case& c : cases) {
        try {
            l.addGroupChecked(c.category, c.group);
            ADD_FAILURE() << c.category << " / " << c.group << " was taken";
        } catch (const EQorError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(l.count(), 0u);
    EXPECT_TRUE(l.addGroupChecked("Good", "alt.x"));
    // Repeating an accepted pair in other case returns false instead of throwing.
    EXPECT_FALSE(l.addGroupChecked("GOOD", "ALT.X"));
}

// A file with bad lines is copied unchanged to ".bad", the message names that copy, and only
// alt.films survives the load.
TEST(Categories, ADamagedFileIsKeptAsBadAndWhatCouldBeReadIsUsed) {
    TempDir dir;
    const std::string file = dir.file("Favourites.dat");
    const std::string damaged = "[Films]\r\nalt.films=\r\ngarbage line\r\nalt[x]=\r\n[Broken\r\nalt.lost=\r\n";
    writeFile(file, damaged);
    TCategoryList l;
    const LoadResult r = l.loadFromFile(file);
    EXPECT_EQ(r.status, LoadStatus::Unreadable);
    EXPECT_NE(r.message.find("Favourites.dat.bad"), std::string::npos) << r.message;
    EXPECT_EQ(readFile(file + ".bad"), damaged);
    ASSERT_EQ(l.count(), 1u);
    EXPECT_EQ(l.items(0).groups(), (std::vector<std::string>{"alt.films"}));
}

// Three categories holding ten groups, used by the tree and panel tests.
TCategoryList sample() {
    TCategoryList l;
    for (const char* g : {"alt.a1", "alt.a2", "alt.a3", "alt.a4"}) l.getOrAddCategory("A").addGroup(g);
    for (const char* g : {"alt.b1", "alt.b2", "alt.b3"}) l.getOrAddCategory("B").addGroup(g);
    for (const char* g : {"alt.c1", "alt.c2", "alt.c3"}) l.getOrAddCategory("C").addGroup(g);
    return l;
}

TEST(CategoryTree, BuildsEditsAndSavesBack) {
    TTVCategories t;
    t.loadCategories(sample());
    // 13 nodes: three category nodes plus ten group nodes.
    EXPECT_EQ(t.nodeCount(), 13u);
    // "b" names existing category B, so no node is made; a group for a category that does not
    // exist is refused too.
    EXPECT_EQ(t.addCategory("b"), nullptr);
    ASSERT_NE(t.addCategory("D"), nullptr);
    EXPECT_NE(t.addGroup("d", "alt.d1"), nullptr);
    EXPECT_EQ(t.addGroup("D", "ALT.D1"), nullptr);
    EXPECT_EQ(t.addGroup("none", "alt.x"), nullptr);
    EXPECT_TRUE(t.isFavourite("ALT.B2"));
    EXPECT_TRUE(t.categoryHasGroup("c", "alt.c3"));
    EXPECT_FALSE(t.categoryHasGroup("a", "alt.c3"));
    t.removeGroup("A", "alt.a2");
    t.deleteCategory("c");
    EXPECT_FALSE(t.isFavourite("alt.c1"));
    std::vector<std::string> groups;
    TTVCategories::groupsOf(*t.findCategory("a"), groups);
    EXPECT_EQ(groups, (std::vector<std::string>{"alt.a1", "alt.a3", "alt.a4"}));
    TCategoryList back;
    back.getOrAddCategory("stale");
    // saveCategories replaces the list's content, so "stale" is gone and deleted C is left out.
    t.saveCategories(back);
    std::vector<std::string> names;
    back.categoryNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "D"}));
    // Counts get thousands commas and one blank on each side.
    EXPECT_EQ(TTVCategories::countText(1234567), " (1,234,567) ");
}

TEST(CategoryPanel, LoadsAServerAndFollowsTheSelection) {
    TempDir dir;
    sample().saveToFile(dir.file("Favourites.dat"));
    // Each line is "group=count"; 5,000,000,000 needs more than 32 bits.
    writeFile(dir.file("Newsgroups.dat"), "alt.a1=12\r\nalt.b1=5000000000\r\n");
    TCategoryPanel p;
    p.loadServer("news1", dir.file("Newsgroups.dat"), dir.file("Favourites.dat"));
    // All ten groups count, including the eight with no line in Newsgroups.dat, which show 0.
    EXPECT_EQ(p.statusText(), "10 newsgroups in 3 categories");
    EXPECT_TRUE(p.menu().newsgroupManager);
    EXPECT_TRUE(p.menu().expandAll);
    EXPECT_FALSE(p.menu().removeNewsgroup);
    EXPECT_EQ(p.countOf("ALT.A1"), 12);
    EXPECT_EQ(p.countOf("alt.b1"), 5'000'000'000);
    EXPECT_EQ(p.countOf("alt.c1"), 0);

    std::vector<std::string> groups;
    std::string group, category;
    int fired = 0;
    p.onSelection = [&](const std::string& server, const std::vector<std::string>& g, const std::string& gr,
                        const std::string& cat) {
        ++fired;
        EXPECT_EQ(server, "news1");
        groups = g;
        group = gr;
        category = cat;
    };
    // Categories keep file order A, B, C, so the last root is C.
    const TCategoryNode& root = p.tree.roots().back();
    // Selecting a category gives all its groups and an empty group name; selecting a group node
    // gives only that group.
    p.select(&root);
    EXPECT_EQ(groups, (std::vector<std::string>{"alt.c1", "alt.c2", "alt.c3"}));
    EXPECT_EQ(group, "");
    EXPECT_EQ(category, "C");
    EXPECT_FALSE(p.menu().removeNewsgroup);
    p.select(&root.children.front());
    EXPECT_EQ(groups, (std::vector<std::string>{"alt.c1"}));
    EXPECT_EQ(group, "alt.c1");
    EXPECT_EQ(category, "C");
    EXPECT_TRUE(p.menu().removeNewsgroup);
    // Clearing the selection fires no callback, hence two calls in all.
    p.select(nullptr);
    EXPECT_FALSE(p.menu().removeNewsgroup);
    EXPECT_EQ(fired, 2);

    int repaints = 0;
    p.onRepaint = [&] { ++repaints; };
    // The server name matches ignoring case; a count for another server changes nothing and asks
    // for no repaint.
    p.updateCount("NEWS1", "alt.c1", 77);
    p.updateCount("other", "alt.c2", 88);
    EXPECT_EQ(p.countOf("alt.c1"), 77);
    EXPECT_EQ(p.countOf("alt.c2"), 0);
    EXPECT_EQ(repaints, 1);
    // Only the call for this server removes a node, so ten becomes nine.
    p.removeGroupNode("news1", "c", "ALT.C1");
    p.removeGroupNode("other", "c", "alt.c2");
    EXPECT_EQ(p.statusText(), "9 newsgroups in 3 categories");

    // An empty server name leaves the panel empty with its server menu items off.
    p.loadServer("", dir.file("Newsgroups.dat"), dir.file("Favourites.dat"));
    EXPECT_EQ(p.statusText(), "0 newsgroups in 0 categories");
    EXPECT_FALSE(p.menu().newsgroupManager);
    EXPECT_FALSE(p.menu().expandAll);
}

}  // namespace
