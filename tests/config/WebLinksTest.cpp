// "links.dat" and the address history of the browser tab.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/WebLinks.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

TEST(WebLinks, WhichLinesAreShown) {
    struct Case {
        const char* line;
        TWebLink link;
        bool usable;
    } cases[] = {
        {"Search\thttps://example.org/?q=nzb", {"Search", "https://example.org/?q=nzb"}, true},
        {"Plain\thttp://example.org", {"Plain", "http://example.org"}, true},
        {"Upper\tHTTP://example.org", {"Upper", "HTTP://example.org"}, false},
        {"Mixed\tHttps://example.org", {"Mixed", "Https://example.org"}, false},
        {"\thttps://example.org", {"", "https://example.org"}, false},
        {"Ftp\tftp://example.org", {"Ftp", "ftp://example.org"}, false},
        {"No address", {"No address", ""}, false},
        {"-", {"-", ""}, true},
        {"-\tanything at all", {"-", ""}, true},
        {"Tabbed\thttps://a\tb", {"Tabbed", "https://a\tb"}, true},
        {" Blank\thttps://example.org", {" Blank", "https://example.org"}, true},
    };
    for (const Case& c : cases) {
        const std::vector<TWebLink> links = parseWebLinks(std::string(c.line) + "\r\n");
        ASSERT_EQ(links.size(), 1u) << c.line;
        EXPECT_EQ(links[0], c.link) << c.line;
        EXPECT_EQ(isUsableWebLink(links[0]), c.usable) << c.line;
    }
}

// A missing file loads as no links, and saving creates the sub folder. Each link is written as
// name, tab, address, CRLF, so a separator ends in a bare tab. webLinksText turns each CR and LF
// into a space, and a tab inside the name into a space as well.
TEST(WebLinks, TheFileReadsBackAsWritten) {
    TempDir d;
    const std::string file = d.file("sub/links.dat");
    EXPECT_TRUE(loadWebLinks(file).empty()) << "a missing file gives no links";
    const std::vector<TWebLink> links = {
        {"Search", "https://example.org/"}, {"-", ""}, {"Old", "http://old.example"}};
    saveWebLinks(file, links);
    EXPECT_EQ(readFile(file), "Search\thttps://example.org/\r\n-\t\r\nOld\thttp://old.example\r\n");
    EXPECT_EQ(loadWebLinks(file), links);

    // Lines end in LF too; empty lines and the missing last line break are no trouble.
    writeFile(file, "A\thttps://a\n\r\n\nB\thttps://b");
    EXPECT_EQ(loadWebLinks(file), (std::vector<TWebLink>{{"A", "https://a"}, {"B", "https://b"}}));
    // What would split a line cannot reach the file.
    EXPECT_EQ(webLinksText({{"Two\r\nlines\tx", "https://a\r\nQUIT"}}), "Two  lines x\thttps://a  QUIT\r\n");
}

// Each new address goes in at index 0, and past 100 entries the oldest falls off, so after 101
// adds the list runs from site/101 down to site/2. An address already present is not added again:
// its index is answered (site/50 sits at 51, after site/101 to site/51), and the size and the
// front stay as they were.
TEST(WebLinks, TheHistoryKeepsTheNewestHundred) {
    std::vector<std::string> history;
    for (int i = 1; i <= 101; ++i) EXPECT_EQ(addToAddressHistory(history, "https://site/" + std::to_string(i)), 0u);
    ASSERT_EQ(history.size(), 100u);
    EXPECT_EQ(history.front(), "https://site/101");
    EXPECT_EQ(history.back(), "https://site/2");
    // One already there is chosen where it stands.
    EXPECT_EQ(addToAddressHistory(history, "https://site/50"), 51u);
    EXPECT_EQ(history.size(), 100u);
    EXPECT_EQ(history.front(), "https://site/101");
}
