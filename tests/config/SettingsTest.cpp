/*
 * Tests TSettings: its defaults, how options.dat is written, how the reader treats odd values and
 * damaged or foreign files, how setValue checks keys and ranges, and how the download-folder
 * default follows the data folder. The last test covers the pattern lists: exclude list, include
 * list and blacklist. loadText writes a text into options.dat and loads it into a fresh TSettings,
 * so every case starts from the defaults.
 */
#include <gtest/gtest.h>

#include "common/HomePathDefs.h"
#include "config/Settings.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::TempDir;

namespace {

// result is optional for callers that only want the loaded values. Every call overwrites the same
// options.dat, so cases sharing one TempDir never see each other's text.
TSettings loadText(const TempDir& dir, const std::string& text, LoadResult* result = nullptr) {
    qor::test::writeFile(dir.file("options.dat"), text);
    TSettings s;
    const LoadResult r = s.loadFromFile(dir.file("options.dat"));
    if (result) *result = r;
    return s;
}

}  // namespace

// saveToFile creates the missing folders. The text starts with the header and AttDestPath and uses
// CRLF line ends. Booleans are written as 0 or 1. Keys whose string value is empty are left out,
// while a number such as LastOptionsPage is written even when it is 0.
TEST(Settings, DefaultsAndFreshFile) {
    TempDir dir;
    TSettings s;
    EXPECT_EQ(s.maxRunningArticleJobs, 3);
    EXPECT_EQ(s.headersPackageSize, 20000);
    EXPECT_EQ(s.maxArticleMB, 128);
    EXPECT_TRUE(s.associateNZB);
    EXPECT_EQ(s.attDestPath, defaultDownloadFolder());
    s.saveToFile(dir.file("new/folder/options.dat"));  // folders are created
    const std::string text = qor::test::readFile(dir.file("new/folder/options.dat"));
    EXPECT_EQ(text.rfind("[Options]\r\nAttDestPath=", 0), 0u);
    EXPECT_NE(text.find("\r\nAssociateNZB=1\r\n"), std::string::npos);
    EXPECT_EQ(text.find("LastServerName"), std::string::npos);  // empty strings are left out
    EXPECT_EQ(text.find("LastFromName"), std::string::npos);
    EXPECT_NE(text.find("LastOptionsPage=0\r\n"), std::string::npos);
}

// Each case checks one field. The header matches in any letter case but must start the file. An
// empty or unparsable number keeps its default. An 8-bit field keeps the low byte, so 257 gives 1.
// Any non-zero boolean is true. The download folder is trimmed, and a blank one gives the default.
// Key names match in any case, and the first occurrence wins. String values are kept untrimmed,
// '=' included.
TEST(Settings, ReadingRules) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* text;
        std::function<void(const TSettings&)> check;
    } cases[] = {
        {"header case ignored", "[OPTIONS]\nMaxRunningArticleJobs=7\n",
         [](const TSettings& s) { EXPECT_EQ(s.maxRunningArticleJobs, 7); }},
        {"leading blank makes file foreign", " [Options]\nMaxRunningArticleJobs=7\n",
         [](const TSettings& s) { EXPECT_EQ(s.maxRunningArticleJobs, 3); }},
        {"only header: defaults, AssociateNZB 0", "[Options]\r\n",
         [](const TSettings& s) {
             // A file that exists but lacks AssociateNZB reads it as off, although a fresh
             // TSettings has it on. Other missing keys keep their defaults.
             EXPECT_EQ(s.maxRunningArticleJobs, 3);
             EXPECT_TRUE(s.attDestSubFolder);
             EXPECT_FALSE(s.associateNZB);
         }},
        {"2 is true", "[Options]\nAttDestSubFolder=2\n", [](const TSettings& s) { EXPECT_TRUE(s.attDestSubFolder); }},
        {"letters give default", "[Options]\nMaxRunningArticleJobs=abc\n",
         [](const TSettings& s) { EXPECT_EQ(s.maxRunningArticleJobs, 3); }},
        {"empty gives default", "[Options]\nHeadersPackageSize=\n",
         [](const TSettings& s) { EXPECT_EQ(s.headersPackageSize, 20000); }},
        {"8-bit keeps low bits", "[Options]\nSpeedView=257\n", [](const TSettings& s) { EXPECT_EQ(s.speedView, 1); }},
        {"blank download folder", "[Options]\nAttDestPath=   \n",
         [](const TSettings& s) { EXPECT_EQ(s.attDestPath, defaultDownloadFolder()); }},
        {"download folder trimmed", "[Options]\nAttDestPath= /x/y \t\n",
         [](const TSettings& s) { EXPECT_EQ(s.attDestPath, "/x/y"); }},
        {"lower-case key, first one wins", "[Options]\nmaxrunningarticlejobs=5\nMaxRunningArticleJobs=9\n",
         [](const TSettings& s) { EXPECT_EQ(s.maxRunningArticleJobs, 5); }},
        {"string value kept as is", "[Options]\nLastFromName= Joe =x\n",
         [](const TSettings& s) { EXPECT_EQ(s.lastFromName, " Joe =x"); }},
        {"bad AssociateNZB reads 0", "[Options]\nAssociateNZB=yes\n",
         [](const TSettings& s) { EXPECT_FALSE(s.associateNZB); }},
    };
    // SCOPED_TRACE adds the case name to every failure message the check raises.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(loadText(dir, c.text));
    }
}

// Every key that TSettings::keys lists is compared in its text form through getValue. A key that
// saveToFile drops or loadFromFile misreads therefore fails here under its own name. The changed
// fields cover strings, booleans and small numbers.
TEST(Settings, RoundTripKeepsEveryValue) {
    TempDir dir;
    TSettings s;
    s.lastServerName = "news1";
    s.attDestPath = "/data/dl";
    s.searchWithXPAT = true;
    s.maxConnectionsPerArticleJob = 12;
    s.speedView = 1;
    s.lastNZBDownloadMode = 2;
    s.lastFromEmail = "me@example.com";
    s.associateNZB = false;
    s.lastOptionsPage = 4;
    s.saveToFile(dir.file("options.dat"));
    TSettings back;
    EXPECT_TRUE(back.loadFromFile(dir.file("options.dat")).ok());
    for (const std::string& key : TSettings::keys()) {
        std::string a, b;
        ASSERT_TRUE(s.getValue(key, a));
        ASSERT_TRUE(back.getValue(key, b));
        EXPECT_EQ(a, b) << key;
    }
}

// The save leaves the empty name out of the file, and back starts with "x". The test therefore
// shows that loading sets a missing string key to empty rather than keeping the old value.
TEST(Settings, EmptyNameRoundTripsAsEmpty) {
    TempDir dir;
    TSettings s;
    s.lastFromName = "";
    s.saveToFile(dir.file("options.dat"));
    TSettings back;
    back.lastFromName = "x";
    back.loadFromFile(dir.file("options.dat"));
    EXPECT_EQ(back.lastFromName, "");
}

// When the data folder was given for this run (second THomePath argument true), the default
// download folder is its Downloads folder. Otherwise it is the system default. The default applies
// to a missing file and to an empty or blank AttDestPath, but never to a named one. Emptying the
// value through setValue, or calling reset, also brings back the home's default.
TEST(Settings, TheDataFolderDecidesTheDefaultDownloadFolder) {
    TempDir dir;
    struct Case {
        bool given;  // the data folder was named for this run
        const char* options;
        std::string expected;
    } cases[] = {
        {true, nullptr, dir.file("Downloads")},
        {true, "[Options]\r\nAttDestPath=\r\n", dir.file("Downloads")},
        {true, "[Options]\r\nAttDestPath=  \r\n", dir.file("Downloads")},
        {true, "[Options]\r\nAttDestPath=/srv/dl\r\n", "/srv/dl"},
        {false, nullptr, defaultDownloadFolder()},
        {false, "[Options]\r\nAttDestPath=\r\n", defaultDownloadFolder()},
    };
    for (const Case& c : cases) {
        // The previous case's file is removed first, so a case without options really has no file.
        removeFile(dir.file("options.dat"));
        if (c.options) qor::test::writeFile(dir.file("options.dat"), c.options);
        const THomePath home(dir.path(), c.given);
        EXPECT_EQ(home.defaultDownloadFolder(), c.given ? dir.file("Downloads") : defaultDownloadFolder());
        TSettings s;
        s.loadFromHome(home);
        EXPECT_EQ(s.attDestPath, c.expected) << c.given << " " << (c.options ? c.options : "-");
        std::string error;
        ASSERT_TRUE(s.setValue("AttDestPath", "", error)) << error;
        EXPECT_EQ(s.attDestPath, home.defaultDownloadFolder()) << "emptied: the default again";
        s.reset();
        EXPECT_EQ(s.attDestPath, home.defaultDownloadFolder());
    }
}

// A missing file and an empty file both report Missing and leave the defaults in place. A file
// that does not start with the header is Unreadable: it is renamed to options.dat.bad, and the
// message names that file.
TEST(Settings, MissingAndForeignFiles) {
    TempDir dir;
    TSettings s;
    EXPECT_EQ(s.loadFromFile(dir.file("none")).status, LoadStatus::Missing);
    LoadResult r;
    loadText(dir, "", &r);
    EXPECT_EQ(r.status, LoadStatus::Missing);  // size 0: plain defaults
    loadText(dir, "garbage\x01\x02", &r);
    EXPECT_EQ(r.status, LoadStatus::Unreadable);
    EXPECT_NE(r.message.find("options.dat.bad"), std::string::npos);
    // The damaged file is kept, so a later save cannot destroy it.
    EXPECT_EQ(qor::test::readFile(dir.file("options.dat.bad")), "garbage\x01\x02");
}

// setValue matches keys in any case and explains a refusal in err. A refused value leaves the
// field as it was, so 5 stays after "0" is refused. A string with a line break is refused.
// SpeedView takes only 0 or 1, and MaxArticleMB takes 1 to 4096, so 0 and 4097 are refused.
TEST(Settings, SetValueChecksKeysAndRanges) {
    TSettings s;
    std::string err;
    EXPECT_TRUE(s.setValue("maxrunningarticlejobs", "5", err));
    EXPECT_EQ(s.maxRunningArticleJobs, 5);
    EXPECT_FALSE(s.setValue("NoSuchKey", "1", err));
    EXPECT_NE(err.find("Unknown setting"), std::string::npos);
    EXPECT_FALSE(s.setValue("MaxRunningArticleJobs", "0", err));
    EXPECT_FALSE(s.setValue("SpeedView", "2", err));
    EXPECT_FALSE(s.setValue("AttDestSubFolder", "yes", err));
    EXPECT_FALSE(s.setValue("LastFromName", "a\nb", err));
    EXPECT_EQ(s.maxRunningArticleJobs, 5);
    EXPECT_TRUE(s.setValue("LastNZBDownloadMode", "2", err));
    EXPECT_EQ(s.lastNZBDownloadMode, 2);
    EXPECT_FALSE(s.setValue("MaxArticleMB", "0", err));
    EXPECT_FALSE(s.setValue("MaxArticleMB", "4097", err));
    EXPECT_TRUE(s.setValue("MaxArticleMB", "4096", err));
    EXPECT_EQ(s.maxArticleMB, 4096);
}

// A fresh exclude list holds 18 standard masks, the first being '*.bas'. Saving an emptied list
// writes an empty file, and loading an empty file gives the standard list back instead of nothing.
// The blacklist ignores letter case for duplicates and lookups and keeps the first spelling.
// addSenders answers how many senders it added. Lists read LF line ends and a last line without a
// break. cleanListLines trims each line and drops the empty ones.
TEST(Lists, LoadSaveAndStandardExcludeList) {
    TempDir dir;
    TAttExcludeList excl;
    EXPECT_EQ(excl.count(), 18u);
    excl.clear();
    excl.saveToFile(dir.file("attexcl.dat"));
    EXPECT_EQ(qor::test::readFile(dir.file("attexcl.dat")), "");
    TAttExcludeList again;
    again.clear();
    again.loadFromFile(dir.file("attexcl.dat"));
    EXPECT_EQ(again.count(), 18u);  // an empty file gives the standard list back
    EXPECT_EQ(again.get(0), "*.bas");

    TBlacklist bl;
    EXPECT_EQ(bl.addSenders({"spam@x", "SPAM@X", "other"}), 2);
    bl.saveToFile(dir.file("blacklist.dat"));
    EXPECT_EQ(qor::test::readFile(dir.file("blacklist.dat")), "spam@x\r\nother\r\n");
    TBlacklist back;
    back.loadFromFile(dir.file("blacklist.dat"));
    EXPECT_EQ(back.indexOf("OTHER"), 1);
    EXPECT_EQ(back.addSenders({"Other"}), 0);

    TAttIncludeList incl;
    qor::test::writeFile(dir.file("attincl.dat"), "*.jpg\n*.rar");
    incl.loadFromFile(dir.file("attincl.dat"));
    EXPECT_EQ(incl.items(), (std::vector<std::string>{"*.jpg", "*.rar"}));
    EXPECT_EQ(cleanListLines({"  *.a ", "", "   ", "b"}), (std::vector<std::string>{"*.a", "b"}));
}
