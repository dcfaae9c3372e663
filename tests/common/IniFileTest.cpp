/*
 * Checks IniFile, which holds sections of key=value pairs looked up by case-insensitive names:
 * set, serialize and save write it out, while parse, parseReporting, load and loadReporting read
 * it back. The tests pin down the written layout, what parsing keeps from damaged text and which
 * problems it reports, and that a value cannot smuggle a new line into the file.
 */
#include <gtest/gtest.h>

#include "common/IniFile.h"
#include "support/TestSupport.h"

using namespace qor;

// Sections and keys keep the order and spelling of their first set; a later set in other case
// updates the same section, and a blank line separates sections.
TEST(IniFile, KeepsOrderAndWritesCrLf) {
    IniFile ini;
    ini.set("news2", "Host", "b.example");
    ini.set("news1", "Host", "a.example");
    ini.set("news1", "Port", "563");
    ini.set("NEWS2", "port", "119");  // same section, other case
    EXPECT_EQ(ini.serialize(),
              "[news2]\r\nHost=b.example\r\nport=119\r\n\r\n[news1]\r\nHost=a.example\r\nPort=563\r\n");
}

TEST(IniFile, ParsesLfAndCrLfAndIgnoresNoise) {
    IniFile ini;
    // Lines may end in LF or CR LF, spaces around key and value are trimmed, a value runs from the
    // first '=' to the end, and keys outside a section or lines without '=' are dropped.
    ini.parse("stray=1\n; comment\n[Options]\r\n  HomePath = /home/u/Qor Home \nnoequals\n[Other]\nk=v=w\n");
    EXPECT_EQ(ini.value("options", "homepath"), "/home/u/Qor Home");
    EXPECT_EQ(ini.value("Other", "K"), "v=w");
    EXPECT_FALSE(ini.get("Options", "stray"));
    EXPECT_EQ(ini.value("Missing", "x", "def"), "def");
    ASSERT_EQ(ini.sections().size(), 2u);
}

TEST(IniFile, DuplicateSectionsMergeAndLaterKeysWin) {
    IniFile ini;
    // The second [srv] reopens the first, so Port is overwritten with 2 while Host is kept.
    ini.parse("[Srv]\nPort=1\nHost=h\n[srv]\nPort=2\n");
    ASSERT_EQ(ini.sections().size(), 1u);
    EXPECT_EQ(ini.value("SRV", "Port"), "2");
    EXPECT_EQ(ini.value("SRV", "Host"), "h");
}

// Each problem names its 1-based line; a section line without its closing bracket leaves the keys
// after it outside any section until the next valid header.
TEST(IniFile, ParseReportsWhatAWrittenFileNeverHolds) {
    struct Case {
        std::string text;
        std::vector<std::string> problems;
    } cases[] = {
        {"; comment\n# comment\n\n[a]\r\nk=v\r\n  k2 = v \n", {}},
        {"stray=1\n[a]\nk=v\n", {"line 1: a key outside any section"}},
        {"[a]\nnoequals\n=v\n", {"line 2: neither a section nor key=value", "line 3: neither a section nor key=value"}},
        {"[a\nk=v\n[b]\nk=v\n",
         {"line 1: a section name without its closing bracket", "line 2: a key outside any section"}},
        {"[a]b]\nk=v\n", {"line 1: text after the section name's closing bracket"}},
        {"[a]\nk=1\n[A]\nk=2\n", {"line 3: section \"A\" a second time"}},
        {std::string("[a]\n\0\x01\x02", 7), {"line 2: neither a section nor key=value"}},
    };
    for (const Case& c : cases) {
        IniFile ini;
        EXPECT_EQ(ini.parseReporting(c.text), c.problems) << c.text;
    }
    // What it reads is what parse reads: keys of a broken section line
    // join no other section.
    IniFile ini;
    ini.parseReporting("[a]\nk=1\n[b\nk=2\n");
    EXPECT_EQ(ini.value("a", "k"), "1");
    IniFile written;
    written.set("x", "k", "v");
    written.set("y", "k", "");
    // Text written by serialize, even with an empty value, reads back with no problems.
    EXPECT_TRUE(IniFile().parseReporting(written.serialize()).empty());
}

TEST(IniFile, ValuesCannotInjectLines) {
    IniFile ini;
    // The CR and the LF inside the value are each written as one space, so "L2=stolen" stays part
    // of Host.
    ini.set("S", "Host", "evil\r\nL2=stolen");
    IniFile back;
    back.parse(ini.serialize());
    EXPECT_FALSE(back.get("S", "L2"));
    EXPECT_EQ(back.value("S", "Host"), "evil  L2=stolen");
}

TEST(IniFile, LoadReportingTellsMissingUnreadableAndDamaged) {
    qor::test::TempDir dir;
    IniFile ini;
    std::vector<std::string> problems{"earlier"};
    // A missing file leaves the problem list as it was.
    EXPECT_EQ(ini.loadReporting(dir.file("none.ini"), problems).status, LoadStatus::Missing);
    EXPECT_EQ(problems, std::vector<std::string>{"earlier"});

    qor::test::writeFile(dir.file("bad.ini"), "[A]\nk=v\nnoise\n");
    EXPECT_TRUE(ini.loadReporting(dir.file("bad.ini"), problems).ok());
    EXPECT_EQ(ini.value("A", "k"), "v");
    ASSERT_EQ(problems.size(), 2u);  // added to, not replaced
    EXPECT_NE(problems[1].find("line 3"), std::string::npos) << problems[1];

    problems.clear();
    ensureDir(dir.file("folder.ini"));
    // A folder cannot be read: one problem is added and the IniFile is left with no sections, not
    // even those loaded before.
    EXPECT_FALSE(ini.loadReporting(dir.file("folder.ini"), problems).ok());
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_TRUE(ini.sections().empty());
}

TEST(IniFile, RoundTripThroughDisk) {
    qor::test::TempDir dir;
    IniFile ini;
    EXPECT_EQ(ini.load(dir.file("x.ini")).status, LoadStatus::Missing);
    ini.set("A", "k1", "v1");
    ini.set("B", "k2", "");
    // Removing a key that does not exist changes nothing.
    ini.removeKey("A", "nothing");
    // save creates the missing sub folder.
    ini.save(dir.file("sub/x.ini"));
    IniFile back;
    ASSERT_TRUE(back.load(dir.file("sub/x.ini")).ok());
    EXPECT_EQ(back.serialize(), ini.serialize());
    // removeSection matches the name regardless of case.
    back.removeSection("a");
    EXPECT_FALSE(back.hasSection("A"));
}
