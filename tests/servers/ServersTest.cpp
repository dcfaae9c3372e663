/*
 * Tests the server definition list: the defaults a new entry gets, lookup by name without regard
 * to case, the round trip through servers.dat with the login scrambled and the file private to its
 * owner, lenient reading of missing or bad values, and the checks on a new server name. Each test
 * builds its own TServerDefs. The file tests write into a TempDir and read the result back.
 */
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

#include "servers/Servers.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::TempDir;

TEST(ServerDefs, ResetValuesAndAdd) {
    TServerDefs defs;
    // add returns a reference to the stored entry. Comparing addresses below shows that a second
    // add of the same name returns this entry instead of making a new one.
    TServerDef& a = defs.add("News1");
    EXPECT_EQ(a.Port, 119);
    EXPECT_EQ(a.MaxConnections, 4);
    EXPECT_EQ(a.Timeout, 3);
    EXPECT_EQ(a.TimeoutRetries, 2);
    EXPECT_TRUE(a.IsSearchServer);
    EXPECT_TRUE(a.XPATsupported);
    EXPECT_FALSE(a.Secure);
    EXPECT_EQ(&defs.add("NEWS1"), &a);  // existing name in any case
    EXPECT_EQ(defs.count(), 1u);
    defs.add("b");
    // Names keep the spelling they were first added with, and the list keeps the order of adding.
    EXPECT_EQ(defs.getNames(), (std::vector<std::string>{"News1", "b"}));
    // Removing by a differently cased name drops News1, so b moves to index 0.
    defs.remove("news1");
    EXPECT_EQ(defs.indexOf("b"), 0);
}

TEST(ServerDefs, FileRoundTripIsPrivateAndScrambled) {
    TempDir dir;
    TServerDefs defs;
    TServerDef& d = defs.add("news1");
    d.Host = "news.example.net";
    d.Port = 563;
    d.Secure = true;
    d.UserName = "user";
    d.Password = std::string(40, 'p') + "!";  // longer than the padding
    d.MaxConnections = 8;
    d.PinSHA256 = "ab12";
    TServerDef& e = defs.add("news2");
    e.AllowUntrusted = true;
    e.IsSearchServer = false;
    // A fixed seed makes the scrambled output the same on every run.
    SeededRandom random(7);
    // The sub folder does not exist yet, so saving must create it before writing the file.
    defs.saveToFile(dir.file("sub/servers.dat"), random);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("sub/servers.dat").c_str(), &st), 0);
    // Only the owner may read or write the file, because it holds the login.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = qor::test::readFile(dir.file("sub/servers.dat"));
    // Neither the user name nor a run of the password appears in the file as plain text.
    EXPECT_EQ(text.find("user"), std::string::npos);
    EXPECT_EQ(text.find("pppp"), std::string::npos);
    // rfind at position 0 tests for a prefix. The section header, Host and Port come first with
    // CRLF line ends, and the scrambled login under L1 follows right after Port.
    EXPECT_EQ(text.rfind("[news1]\r\nHost=news.example.net\r\nPort=563\r\nL1=", 0), 0u);

    TServerDefs back;
    back.loadFromFile(dir.file("sub/servers.dat"));
    ASSERT_EQ(back.count(), 2u);
    const TServerDef& b = back.item(0);
    EXPECT_EQ(b.Host, "news.example.net");
    EXPECT_EQ(b.Port, 563);
    EXPECT_TRUE(b.Secure);
    EXPECT_EQ(b.UserName, "user");
    // The 41-character password comes back unchanged from scrambling and unscrambling.
    EXPECT_EQ(b.Password, d.Password);
    EXPECT_EQ(b.MaxConnections, 8);
    EXPECT_EQ(b.PinSHA256, "ab12");
    // news1 never set AllowUntrusted, so it reads back false.
    EXPECT_FALSE(b.AllowUntrusted);
    EXPECT_TRUE(back.item(1).AllowUntrusted);
    EXPECT_FALSE(back.item(1).IsSearchServer);
}

TEST(ServerDefs, ReadingDefaultsAndMerging) {
    TempDir dir;
    // The file uses plain LF line ends, a non-numeric TimeoutRetries, a second section [A] that
    // matches [a] without regard to case, and a boolean that cannot be read.
    qor::test::writeFile(dir.file("servers.dat"),
                         "[a]\nHost=h\nTimeout=5\nTimeoutRetries=many\n"
                         "[A]\nHost=second\n"
                         "[c]\nSecure=x\nIsSearchServer=0\n");
    TServerDefs defs;
    defs.loadFromFile(dir.file("servers.dat"));
    // The two spellings of a count as one entry, so only a and c remain.
    ASSERT_EQ(defs.count(), 2u);
    EXPECT_EQ(defs.item(0).Port, 119);           // missing key
    EXPECT_EQ(defs.item(0).TimeoutRetries, 2);   // unreadable value
    EXPECT_EQ(defs.item(0).Timeout, 5);          // kept as read
    EXPECT_EQ(defs.item(0).Host, "second");      // same name: later keys win
    // Secure=x is not read as true.
    EXPECT_FALSE(defs.item(1).Secure);
    EXPECT_FALSE(defs.item(1).IsSearchServer);
    // Loading a missing file empties the list instead of keeping the old entries.
    defs.loadFromFile(dir.file("none"));
    EXPECT_EQ(defs.count(), 0u);
}

TEST(ServerDefs, ScramblingIsRandomButReversible) {
    SeededRandom random(1);
    struct Case {
        std::string text;
        std::string back;
    } cases[] = {
        {"", ""},
        {"secret", "secret"},
        {"trailing   ", "trailing"},  // blanks at the ends are lost
        {std::string(50, 'K'), std::string(50, 'K')},
        {"\xe4\xf6\xfc", "\xe4\xf6\xfc"},
    };
    // Every scrambled string is at least 67 characters long, whatever the length of the input,
    // from empty up to 50 characters.
    for (const Case& c : cases) {
        const std::string s = scrambleLogin(c.text, random);
        EXPECT_GE(s.size(), 67u);
        EXPECT_EQ(unscrambleLogin(s), c.back) << c.text;
    }
    std::set<std::string> seen;
    // Each call draws from the random source, so twenty scrambles of the same text give more than
    // one result.
    for (int i = 0; i < 20; ++i) seen.insert(scrambleLogin("same", random));
    EXPECT_GT(seen.size(), 1u);
    // Strings that are too short or not in the scrambled form unscramble to empty.
    EXPECT_EQ(unscrambleLogin("AB"), "");
    EXPECT_EQ(unscrambleLogin("zzzzK"), "");
}

TEST(ServerDefs, NameChecks) {
    TServerDefs defs;
    defs.add("news1");
    EXPECT_EQ(checkServerName("", defs), "Field is required");
    EXPECT_EQ(checkServerName("NEWS1", defs), "Server name already exists");
    // A slash and a name made only of dots are refused as special characters. A space inside a
    // name is allowed, and an empty result means the name is accepted.
    EXPECT_NE(checkServerName("a/b", defs).find("special characters"), std::string::npos);
    EXPECT_NE(checkServerName("..", defs).find("special characters"), std::string::npos);
    EXPECT_EQ(checkServerName("My server", defs), "");
}
