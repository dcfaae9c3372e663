// qor-cli groups and category: the newsgroup list from a server and the
// categories of favourites, with their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/FileTools.h"
#include "newsd/NewsServer.h"
#include "support/TestSupport.h"

using qor::newsd::Fault;
using qor::newsd::NewsServer;
using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Each test gets a fake news server with four groups, including "bad=name", which the LIST reading
// must drop. Three articles go into the TV group. The server is registered as news1 in the data
// folder through the CLI itself.
class CliCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        news.addGroup("alt.binaries.pictures");
        news.addGroup("Alt.Binaries.TV");
        news.addGroup("comp.lang.c");
        news.addGroup("bad=name");
        for (int i = 0; i < 3; ++i) news.addArticle("alt.binaries.tv", "Subject: s\r\nFrom: a@b\r\n\r\nbody\r\n");
        news.start();
        const auto r = runCli({"server", "add", "news1", "--host", "127.0.0.1", "--port", std::to_string(news.port())},
                              data);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Where a refresh stores the server's list; a later groups call without --refresh reads this
    // file.
    std::string listFile() const { return data + "/Servers/news1/Newsgroups.dat"; }
    // Where category edits store the favourites of news1.
    std::string favourites() const { return data + "/Servers/news1/Favourites.dat"; }

    NewsServer news;
    TempDir dir;
    // Initialised from dir, which is declared earlier and so constructed first.
    std::string data = dir.file("home");
};

// Without a stored list, groups exits 1 and suggests --refresh. Server names match without regard
// to case. The refresh lowercases names, drops "bad=name", counts the three articles and writes
// the list file.
TEST_F(CliCatalogue, GroupsFetchesFiltersAndLimits) {
    auto r = runCli({"groups", "news1"}, data);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--refresh"), std::string::npos) << r.err;

    r = runCli({"groups", "NEWS1", "--refresh"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "alt.binaries.pictures 0\nalt.binaries.tv 3\ncomp.lang.c 0\n");
    EXPECT_NE(r.err.find("Newsgroup list of news1: 3 groups"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(listFile()), "alt.binaries.pictures=0\r\nalt.binaries.tv=3\r\ncomp.lang.c=0\r\n");

    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--match", "ALT.*"}, "alt.binaries.pictures 0\nalt.binaries.tv 3\n"},
        {{"--match", "*.?v"}, "alt.binaries.tv 3\n"},
        {{"--limit", "1"}, "alt.binaries.pictures 0\n"},
        {{"--match", "*c*", "--limit", "2"}, "alt.binaries.pictures 0\ncomp.lang.c 0\n"},
        {{"--limit", "0"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> a{"groups", "news1"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        r = runCli(a, data);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // A negative limit is a usage error (exit 2), while an unknown server is exit 1.
    EXPECT_EQ(runCli({"groups", "news1", "--limit", "-1"}, data).exitCode, 2);
    EXPECT_EQ(runCli({"groups", "nosuch"}, data).exitCode, 1);

    // A hand-edited list out of order is read sorted, and said so.
    writeFile(listFile(), "zz.last=1\r\naa.first=2\r\n");
    r = runCli({"groups", "news1"}, data);
    EXPECT_EQ(r.out, "aa.first 2\nzz.last 1\n");
    EXPECT_NE(r.err.find("out of order"), std::string::npos) << r.err;
}

// When LIST is answered with 502, the command exits 1 and reports the code. The stored file stays
// byte for byte as before, and the old list is still printed.
TEST_F(CliCatalogue, GroupsRefreshThatFailsSaysWhyAndKeepsTheList) {
    ASSERT_EQ(runCli({"groups", "news1", "--refresh"}, data).exitCode, 0);
    const std::string before = readFile(listFile());
    news.addFault(Fault::reply("LIST", 502, "Access denied"));
    const auto r = runCli({"groups", "news1", "--refresh"}, data);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("502"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(listFile()), before);
    EXPECT_EQ(r.out, "alt.binaries.pictures 0\nalt.binaries.tv 3\ncomp.lang.c 0\n");
}

// Steps run in order against one favourites file, so each step relies on the state the earlier
// ones left. Category names compare without regard to case. add-group creates a missing category,
// accepts a group the list does not hold with a warning, and refuses names with brackets, "=" or
// line breaks.
TEST_F(CliCatalogue, CategoriesAreEditedAndListedWithCounts) {
    ASSERT_EQ(runCli({"groups", "news1", "--refresh"}, data).exitCode, 0);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // part of stderr
    } steps[] = {
        {{"category", "add", "TV"}, 2, "kept only with a newsgroup"},
        {{"category", "add", "TV", "alt.binaries.tv", "alt.binaries.pictures"}, 0, ""},
        {{"category", "add", "tv", "comp.lang.c"}, 1, "exists already"},
        {{"category", "add-group", "Code", "comp.lang.c"}, 0, ""},
        {{"category", "add-group", "code", "COMP.LANG.C"}, 0, "already"},
        {{"category", "add-group", "Code", "alt.unknown"}, 0, "does not hold alt.unknown"},
        {{"category", "add-group", "Bad]Name", "comp.lang.c"}, 1, "\"[\", \"]\" or \"=\""},
        {{"category", "add-group", "Code", "alt.x=y"}, 1, "\"=\", \"[\" or \"]\""},
        {{"category", "add-group", "Code", "alt.x\nalt.y"}, 1, "line breaks"},
        {{"category", "remove-group", "code", "ALT.UNKNOWN"}, 0, ""},
        {{"category", "remove-group", "code", "alt.unknown"}, 1, "does not hold"},
        {{"category", "rename", "code", "Programming"}, 0, ""},
        {{"category", "rename", "Programming", "tv"}, 1, "exists already"},
        {{"category", "rename", "nosuch", "x"}, 1, "no category"},
        {{"category", "remove", "nosuch"}, 1, "no category"},
        {{"category", "frobnicate"}, 2, "Unknown action"},
    };
    for (const auto& s : steps) {
        const auto r = runCli(s.args, data);
        EXPECT_EQ(r.exitCode, s.exitCode) << s.args[1] << ": " << r.err;
        // An empty expected text is found in any stderr, so those steps check only the exit code.
        EXPECT_NE(r.err.find(s.err), std::string::npos) << s.args[1] << ": " << r.err;
    }
    auto r = runCli({"category", "list"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each group is listed with the count from the stored list file. The file keeps one
    // "[category]" section per category, with "name=" lines and a blank line between sections.
    EXPECT_EQ(r.out,
              "TV\n  alt.binaries.pictures (0) \n  alt.binaries.tv (3) \nProgramming\n  comp.lang.c (0) \n"
              "3 newsgroups in 2 categories\n");
    EXPECT_EQ(readFile(favourites()),
              "[TV]\r\nalt.binaries.pictures=\r\nalt.binaries.tv=\r\n\r\n[Programming]\r\ncomp.lang.c=\r\n");

    // Removing a category's last group deletes the category too, which the "is gone" note reports.
    r = runCli({"category", "remove-group", "Programming", "comp.lang.c"}, data);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("is gone"), std::string::npos) << r.err;
    EXPECT_EQ(runCli({"category", "remove", "tv", "--server", "news1"}, data).exitCode, 0);
    r = runCli({"category", "list"}, data);
    EXPECT_EQ(r.out, "0 newsgroups in 0 categories\n");
}

// A damaged favourites file is still listed from its readable lines and copied to ".bad". A write
// is refused until --force, which rewrites from what was read and keeps the ".bad" copy.
TEST_F(CliCatalogue, ADamagedCategoriesFileIsNotRewrittenWithoutForce) {
    const std::string damaged = "[TV]\r\nalt.binaries.tv=\r\nnot a line\r\n";
    writeFile(favourites(), damaged);
    auto r = runCli({"category", "list"}, data);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("Favourites.dat.bad"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "TV\n  alt.binaries.tv (0) \n1 newsgroups in 1 categories\n");
    r = runCli({"category", "add-group", "TV", "comp.lang.c"}, data);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(favourites()), damaged);
    r = runCli({"category", "add-group", "TV", "comp.lang.c", "--force"}, data);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(favourites()), "[TV]\r\nalt.binaries.tv=\r\ncomp.lang.c=\r\n");
    EXPECT_EQ(readFile(favourites() + ".bad"), damaged);
}

// Once there are two servers, category commands need --server (exit 2). An unknown server exits 1.
// Adding to news2 creates that server's own favourites file.
TEST_F(CliCatalogue, TheServerMustBeNamedWhenThereAreSeveral) {
    ASSERT_EQ(runCli({"server", "add", "news2", "--host", "127.0.0.1", "--port", "9"}, data).exitCode, 0);
    auto r = runCli({"category", "list"}, data);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--server"), std::string::npos) << r.err;
    EXPECT_EQ(runCli({"category", "add-group", "X", "alt.x", "--server", "news2"}, data).exitCode, 0);
    EXPECT_EQ(runCli({"category", "list", "--server", "nosuch"}, data).exitCode, 1);
    EXPECT_TRUE(qor::fileExists(data + "/Servers/news2/Favourites.dat"));
}

}  // namespace

// Runs only when an INN2 address is available, and otherwise skips.
TEST(CliCatalogueInn, GroupsOfINN2) {
    const std::string addr = qor::test::innAddress();
    if (addr.empty()) GTEST_SKIP() << "INN2 is not running: scripts/services/inn.sh start starts it";
    TempDir dir;
    const std::string data = dir.file("home");
    // Splits at the last colon so the host part may itself contain colons.
    const size_t colon = addr.rfind(':');
    ASSERT_EQ(runCli({"server", "add", "inn", "--host", addr.substr(0, colon), "--port", addr.substr(colon + 1)}, data)
                  .exitCode,
              0);
    const auto r = runCli({"groups", "inn", "--refresh", "--match", "qor.test*"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("qor.test "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("qor.test.binaries "), std::string::npos) << r.out;
    EXPECT_EQ(runCli({"category", "add", "Tests", "qor.test", "qor.test.binaries"}, data).exitCode, 0);
    const auto list = runCli({"category", "list"}, data);
    EXPECT_NE(list.out.find("2 newsgroups in 1 categories"), std::string::npos) << list.out;
}
