// The NZB reader, the filing of its findings, the list of imported NZB
// files, import and removal.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "common/DateTime.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NZB.h"
#include "headers/NZBParser.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Collects every file the parser reports through onFileFound, in the order they are reported, and
// passes "test.nzb" as the name of the input.
std::vector<TNZBFile> parse(const std::string& xml) {
    std::vector<TNZBFile> files;
    TNZBParser p;
    p.onFileFound = [&](TNZBParser&, const TNZBFile& f) { files.push_back(f); };
    p.parseBytes(xml, "test.nzb");
    return files;
}

// Wraps the given file elements in an nzb root with an XML declaration and a default namespace.
std::string nzb(const std::string& files) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n" +
           files + "</nzb>\n";
}

// The poster and the Unix date 1700000000 are fixed. Without a groups argument the file lists the
// single group alt.binaries.test.
std::string fileElement(const std::string& subject, const std::string& segments,
                        const std::string& groups = "<group>alt.binaries.test</group>") {
    return "<file poster=\"poster@example.com\" date=\"1700000000\" subject=\"" + subject + "\">\n<groups>" + groups +
           "</groups>\n<segments>\n" + segments + "</segments>\n</file>\n";
}

// The message id is the element's text. bytes defaults to 1000, so n segments of default size add
// up to n × 1000.
std::string segment(int number, const std::string& id, int64_t bytes = 1000) {
    return "<segment bytes=\"" + std::to_string(bytes) + "\" number=\"" + std::to_string(number) + "\">" + id +
           "</segment>\n";
}

// Part numbers in the order the parser stored the segments, which lets a test see that nothing was
// sorted.
std::vector<int32_t> numbers(const TNZBFile& f) {
    std::vector<int32_t> n;
    for (const TNZBSegment& s : f.segments) n.push_back(s.number);
    return n;
}

}  // namespace

// decodeNZBEntities runs after the XML parser's own decoding. The table shows that entity names
// are compared ignoring letter case, and that each rule is repeated until its text is gone, so
// "&amp;amp;amp;" ends as "&". "lt" is handled before "amp", so the "&Lt;" that "&amp;" produces
// is not decoded again. Numeric references may be decimal or hexadecimal. Values up to 255 are
// read as bytes of the Windows code page and come out as UTF-8 (150 becomes an en dash). An
// unreadable number is removed, a reference without its closing semicolon stays as it is, and a
// value beyond Unicode is dropped.
TEST(NZBEntities, TheSecondDecodingStep) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"&amp;amp;amp;", "&"},  // each rule until its text is gone
        {"&Lt;b&gT;", "<b>"},
        {"&AMP;Lt;", "&Lt;"},  // "&lt;" is done before "&amp;" makes a new one
        {"a&nbsp;b&NBSP;c", "a b c"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"caf&#233;", "caf\xC3\xA9"},      // a byte of the Windows code page ...
        {"&#150;", "\xE2\x80\x93"},        // ... en dash there
        {"&#8364;", "\xE2\x82\xAC"},       // above 255 the character itself
        {"&#;", "&#;"},
        {"a&#zz;b", "ab"},  // unreadable number: removed
        {"a&#12 and no end", "a&#12 and no end"},
        {"&#1114112;", ""},  // beyond Unicode
        {"&amp;#65;", "A"},  // text encoded twice is decoded twice
    };
    for (const auto& c : cases) EXPECT_EQ(decodeNZBEntities(c.in), c.out) << c.in;
}

TEST(NZBParser, ReadsFilesGroupsAndSegments) {
    // XML decoding turns "&amp;amp;" into "&amp;" and the second step turns it into "&". The
    // segments come in the order 3, 1, 2. The third id reads " <b@x> " after XML decoding. The
    // parser trims the blanks and drops one pair of angle brackets. The meta element is not a file
    // and is skipped.
    const auto files = parse(nzb(fileElement("My &amp;amp; file &quot;a.bin&quot; (1/3)",
                                             segment(3, "c@x") + segment(1, "a@x") + segment(2, " &lt;b@x&gt; "),
                                             "<group>alt.binaries.a</group><group>alt.binaries.b</group>") +
                                 "<meta>ignored</meta>\n"));
    ASSERT_EQ(files.size(), 1u);
    const TNZBFile& f = files[0];
    EXPECT_EQ(f.subject, "My & file \"a.bin\" (1/3)");
    EXPECT_EQ(f.poster, "poster@example.com");
    // The date attribute counts seconds since the Unix epoch and is converted with
    // dateTimeFromUnix.
    EXPECT_DOUBLE_EQ(f.date, dateTimeFromUnix(1700000000));
    EXPECT_EQ(f.groups, (std::vector<std::string>{"alt.binaries.a", "alt.binaries.b"}));
    EXPECT_EQ(numbers(f), (std::vector<int32_t>{3, 1, 2})) << "document order";
    EXPECT_EQ(f.segments[2].messageId, "b@x") << "blanks and one pair of brackets dropped";
    EXPECT_EQ(f.segments[0].bytes, 1000);
}

TEST(NZBParser, NamesIgnoreLetterCaseAndNamespaces) {
    // Elements and attributes are matched ignoring their namespace prefixes and letter case. The
    // second file has no poster, date or groups, and its segment has no attributes at all.
    const std::string xml =
        "<n:NZB xmlns:n=\"urn:x\"><n:FILE n:Subject=\"s\" POSTER=\"p\" Date=\"0\"><n:Groups><n:GROUP>alt.x</n:GROUP>"
        "</n:Groups><n:Segments><n:Segment Number=\"1\" BYTES=\"5\">id@x</n:Segment></n:Segments></n:FILE>"
        "<File subject=\"t\"><segments><segment>j@x</segment></segments></File></n:NZB>";
    const auto files = parse(xml);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].subject, "s");
    EXPECT_EQ(files[0].poster, "p");
    // A date of 0 means the epoch itself, while a missing date leaves the value at 0. So the two
    // are different values.
    EXPECT_DOUBLE_EQ(files[0].date, kUnixEpochDateTime) << "date 0 is 1 January 1970";
    EXPECT_EQ(files[0].groups, std::vector<std::string>{"alt.x"});
    ASSERT_EQ(files[0].segments.size(), 1u);
    EXPECT_EQ(files[0].segments[0].bytes, 5);
    EXPECT_EQ(files[1].segments[0].number, 1) << "a segment without number is part 1";
    EXPECT_EQ(files[1].date, 0);
}

TEST(NZBParser, AttributeValuesOutOfRange) {
    // A part number out of range drops the segment and is counted as such;
    // a size no article can have only makes that segment's size unknown.
    const struct {
        const char* attrs;
        int32_t number;  // 0: the segment is refused for its number
        int64_t bytes;
        int32_t unknownSizes;
    } cases[] = {
        {"number=\"7\" bytes=\"12\"", 7, 12, 0},
        {"number=\"abc\" bytes=\"x\"", 1, 0, 1},
        {"number=\"0\"", 0, 0, 0},
        {"number=\"-3\"", 0, 0, 0},
        {"number=\"1048577\"", 0, 0, 0},
        {"number=\"1048576\" bytes=\"-5\"", 1048576, 0, 1},
        {"number=\"99999999999999999999\"", 1, 0, 0},  // not a number at all
        {"number=\"2\" bytes=\"2147483647\"", 2, 2147483647, 0},
        {"number=\"2\" bytes=\"2147483648\"", 2, 0, 1},
        {"number=\"3\" bytes=\"9223372036854775807\"", 3, 0, 1},
        {"number=\"3\" bytes=\"99999999999999999999999\"", 3, 0, 1},
    };
    for (const auto& c : cases) {
        // Each case becomes a document with one file holding one segment whose id, id@x, is valid.
        const auto files = parse(nzb(std::string("<file subject=\"s\"><segments><segment ") + c.attrs +
                                     ">id@x</segment></segments></file>"));
        ASSERT_EQ(files.size(), 1u);
        // The id is always usable, so badSegments stays 0 whatever the attributes do.
        EXPECT_EQ(files[0].badSegments, 0) << c.attrs << ": the id is good";
        EXPECT_EQ(files[0].unknownSizes, c.unknownSizes) << c.attrs;
        if (c.number == 0) {
            EXPECT_TRUE(files[0].segments.empty()) << c.attrs;
            EXPECT_EQ(files[0].badNumbers, 1) << c.attrs;
        } else {
            EXPECT_EQ(files[0].badNumbers, 0) << c.attrs;
            ASSERT_EQ(files[0].segments.size(), 1u) << c.attrs;
            EXPECT_EQ(files[0].segments[0].number, c.number) << c.attrs;
            EXPECT_EQ(files[0].segments[0].bytes, c.bytes) << c.attrs;
        }
    }
    const struct {
        const char* date;
        double value;
    } dates[] = {{"0", kUnixEpochDateTime}, {"", 0}, {"soon", 0}, {"86400", kUnixEpochDateTime + 1},
                 {"99999999999999", 0}, {"1.5", 0}};
    // nzbDateTime accepts whole seconds only. "86400" gives the epoch plus 1, so one day is one
    // unit of the date value. Empty text, words, a fraction and "99999999999999" all give 0.
    for (const auto& d : dates) EXPECT_DOUBLE_EQ(nzbDateTime(d.date), d.value) << d.date;
}

TEST(NZBParser, BadIdsAndGroupsAreSkippedAndCounted) {
    // An id of 251 characters is refused as too long.
    const std::string longId(251, 'a');
    // The refused ids: one with a blank, one with a bracket inside, an empty one, one that is
    // empty after its brackets are dropped, one with a line feed, one with a character zero, and
    // the long one. That makes seven, leaving parts 1 and 9. Among the groups, one with a blank,
    // an empty one and one with a carriage return are refused, which makes three.
    const auto files = parse(nzb(fileElement(
        "s",
        segment(1, "good@x") + segment(2, "with space@x") + segment(3, "a&lt;b@x") + segment(4, "") +
            segment(5, "&lt;&gt;") + segment(6, "line&#10;break@x") + segment(7, "nul&#0;@x") + segment(8, longId) +
            segment(9, "ok@x"),
        "<group>alt.good</group><group>bad group</group><group></group><group>alt.cr&#13;lf</group>")));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(numbers(files[0]), (std::vector<int32_t>{1, 9}));
    EXPECT_EQ(files[0].badSegments, 7);
    EXPECT_EQ(files[0].groups, std::vector<std::string>{"alt.good"});
    EXPECT_EQ(files[0].badGroups, 3);
}

TEST(NZBParser, ACharacterZeroNeverCutsAnIdShort) {
    // The subject keeps the character zero as a byte of the text. Ids containing one are refused,
    // whether it was written in decimal or in hexadecimal.
    const auto files = parse(nzb(fileElement("a&#0;b", segment(1, "nul&#0;@x") + segment(2, "nul&#x0;") +
                                                           segment(3, "ok@x"))));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].subject, std::string("a\0b", 3));
    EXPECT_EQ(numbers(files[0]), std::vector<int32_t>{3});
    std::string raw = nzb(fileElement("s", segment(1, "nul@x") + segment(2, "ok@x")));
    // A raw zero byte is put right after "nul" in the document. The parser may refuse the whole
    // document, but it must never store the id cut short at that byte.
    raw.insert(raw.find("nul") + 3, 1, '\0');
    std::vector<TNZBFile> got;
    try {
        got = parse(raw);
    } catch (const EQorError&) {
        return;  // refusing the document is fine too
    }
    ASSERT_EQ(got.size(), 1u);
    for (const TNZBSegment& seg : got[0].segments) EXPECT_NE(seg.messageId, "nul");
}

TEST(NZBParser, NoDTDNoExternalEntityNoExpansion) {
    // A document type with entities of its own: nothing of it is loaded or
    // expanded, the references stay as text.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [\n"
        "<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        "<!ENTITY secret SYSTEM \"file:///etc/passwd\">\n]>\n"
        "<nzb><file subject=\"&c;&secret;\"><segments><segment>id@x</segment></segments></file></nzb>";
    const auto files = parse(xml);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].subject, "&c;&secret;");
}

TEST(NZBParser, DocumentsThatAreNotNZB) {
    // An empty input, an unclosed element and text that is not XML all throw EQorError. A root
    // without files yields nothing. Files nested deeper than the root's children are ignored. A
    // file without segments is still reported.
    EXPECT_THROW(parse(""), EQorError) << "an empty file is no document";
    EXPECT_THROW(parse("<nzb><file subject=\"x\">"), EQorError);
    EXPECT_THROW(parse("not xml at all"), EQorError);
    EXPECT_TRUE(parse("<nzb/>").empty());
    EXPECT_TRUE(parse("<nzb><head><file subject=\"deeper\"/></head></nzb>").empty()) << "only children of the root";
    const auto noSegments = parse(nzb("<file subject=\"s\"><groups><group>alt.x</group></groups></file>"));
    ASSERT_EQ(noSegments.size(), 1u);
    EXPECT_TRUE(noSegments[0].segments.empty());

    TempDir dir;
    TNZBParser p;
    // parseFile throws EFileError both for a missing path and for a directory.
    EXPECT_THROW(p.parseFile(dir.file("missing.nzb")), EFileError);
    EXPECT_THROW(p.parseFile(dir.path()), EFileError);
}

// --- filing ----------------------------------------------------------------------

class NZBFiling : public ::testing::Test {
protected:
    // Each test files into a fresh NZB database in its own temporary folder, which is closed again
    // at teardown.
    void SetUp() override { db.open(dir.file("db")); }
    void TearDown() override { db.close(); }
    // Each file is stored through fileNZBFile as soon as the parser reports it. The counts gather
    // totals over the whole document, including the fid of every file entry that was created.
    TNZBFilingCounts file(const std::string& xml) {
        TNZBFilingCounts counts;
        TNZBParser p;
        p.onFileFound = [&](TNZBParser&, const TNZBFile& f) { fileNZBFile(db, f, counts); };
        p.parseBytes(xml, "t.nzb");
        return counts;
    }
    TMH_Display display(int32_t fid) {
        TMH_Display d;
        // A fid that has no display entry is recorded as a test failure, and a default display is
        // returned.
        EXPECT_TRUE(db.getDisplay(fid, d));
        return d;
    }
    TempDir dir;
    TNZBHeaders db;
};

TEST_F(NZBFiling, MarkerTotalsAndCompleteness) {
    const struct {
        const char* subject;
        std::vector<int> segments;
        int32_t total;
        uint8_t completeness;
    } cases[] = {
        {"a.bin (1/3)", {1, 2, 3}, 3, 0},
        {"b.bin (1/3)", {1, 3}, 3, 2},
        {"c.bin no marker", {2, 3, 1}, 3, 0},  // several segments: all are fetched
        {"d.bin (1/2)", {1, 2, 3}, 3, 0},      // more segments than announced
        {"e.bin", {1}, 1, 0},
    };
    for (const auto& c : cases) {
        std::string segs;
        // Ids are made unique across files from the subject's first letter and the part number,
        // for example "b3@x".
        for (int n : c.segments) segs += segment(n, std::string(c.subject).substr(0, 1) + std::to_string(n) + "@x");
        const TNZBFilingCounts counts = file(nzb(fileElement(c.subject, segs)));
        ASSERT_EQ(counts.fids.size(), 1u) << c.subject;
        const TMH_Display d = display(counts.fids[0]);
        EXPECT_EQ(d.totalParts, c.total) << c.subject;
        EXPECT_EQ(d.completeness, c.completeness) << c.subject;
        auto info = db.createDownloadInfo(counts.fids[0]);
        ASSERT_TRUE(info);
        // The download info holds one slot per part up to the total. Each segment present fills
        // slot n - 1 with exactly one source.
        EXPECT_EQ(info->parts.count(), static_cast<size_t>(c.total));
        for (int n : c.segments) EXPECT_EQ(info->parts.item(static_cast<size_t>(n - 1)).count(), 1u) << c.subject;
    }
    const TMH_Statistics s = db.getStatistics();
    // Five files were filed, and only b.bin is incomplete.
    EXPECT_EQ(s.files, 5);
    EXPECT_EQ(s.incomplete, 1);
}

TEST_F(NZBFiling, TextsAreCleanedBeforeTheStore) {
    const TNZBFilingCounts counts =
        file(nzb(fileElement("a &amp;amp; b&#9;c&#31;d (1/1)", segment(1, "x@y")) +
                 "<file subject=\"s\" poster=\"evil&#13;&#10;poster\"><segments>" + segment(1, "z@y") +
                 "</segments></file>"));
    ASSERT_EQ(counts.fids.size(), 2u);
    const TMH_Display first = display(counts.fids[0]);
    EXPECT_EQ(first.subject, "a & b c d \x1f") << "controls blanked, then the marker";
    EXPECT_EQ(display(counts.fids[1]).sender, "evil  poster");
    std::vector<std::string> groups;
    db.getNewsgroups(groups);
    // Only the first file names a group, so the database lists exactly that one.
    EXPECT_EQ(groups, std::vector<std::string>{"alt.binaries.test"});
}

TEST_F(NZBFiling, CountsWhatWasSkipped) {
    // File a keeps part 1 and loses its second id. File b has only a bad id, and c has no
    // segments, so neither gets an entry. File d loses parts 0 and 2000000 to their numbers and
    // keeps part 1 with an impossible size. Totals: two segments filed, two bad ids, two bad
    // numbers, one unknown size, two empty files and two fids. Only a is incomplete.
    const TNZBFilingCounts c = file(nzb(fileElement("a (1/2)", segment(1, "a1@x") + segment(2, "bad id")) +
                                        fileElement("b", segment(1, "bad id")) + fileElement("c", "") +
                                        fileElement("d", segment(0, "d0@x") + segment(2000000, "d1@x") +
                                                             segment(1, "d2@x", 99999999999LL))));
    EXPECT_EQ(c.fileElements, 4);
    EXPECT_EQ(c.segments, 2);
    EXPECT_EQ(c.badSegments, 2) << "unusable ids only";
    EXPECT_EQ(c.badNumbers, 2) << "part numbers out of range are counted apart";
    EXPECT_EQ(c.unknownSizes, 1) << "an impossible size is unknown, the segment filed";
    EXPECT_EQ(c.emptyFiles, 2);
    EXPECT_EQ(c.fids.size(), 2u);
    EXPECT_EQ(db.getStatistics().incomplete, 1);
    EXPECT_EQ(display(c.fids[1]).size, 0) << "its size is unknown, not wrapped";
}

// --- the list of NZB files ----------------------------------------------------------

TEST(NZBList, NamesAreUniqueAndSafe) {
    // A name is the file name without its .nzb extension. A name already taken, compared ignoring
    // letter case, gets -2, -3 and so on. Square brackets become parentheses. A name that is empty
    // or made only of dots becomes "nzbfile". ':', '*' and '?' turn "a:b*c?" into "a-b-c".
    TNZBList list;
    const struct {
        const char* file;
        const char* name;
    } cases[] = {
        {"/in/My Post.nzb", "My Post"},
        {"/other/my post.nzb", "my post-2"},
        {"/third/MY POST.NZB", "MY POST-3"},
        {"/in/[group] set [1of2].nzb", "(group) set (1of2)"},
        {"/in/...nzb", "nzbfile"},
        {"/in/.nzb", "nzbfile-2"},
        {"/in/a:b*c?.nzb", "a-b-c"},
    };
    for (const auto& c : cases) {
        const size_t i = list.add(c.file, 100);
        EXPECT_EQ(list.item(i).name, c.name) << c.file;
        EXPECT_EQ(list.item(i).file, c.file);
    }
    // Adding the same path with the same size returns the existing entry's index instead of making
    // a new one.
    EXPECT_EQ(list.add("/in/My Post.nzb", 100), 0u) << "same path and size: the same entry";
    EXPECT_EQ(list.count(), std::size(cases));
    // find needs both the size and the path to match, and it compares paths with letter case; it
    // returns -1 when nothing matches.
    EXPECT_EQ(list.find("/in/My Post.nzb", 101), -1);
    EXPECT_EQ(list.find("/in/my post.nzb", 100), -1) << "paths differ in letter case here";
    EXPECT_EQ(list.indexOfName("MY POST"), 0);
    std::vector<std::string> names{"stale"};
    // namesTo replaces what the vector held, so "stale" is gone and one name per entry remains.
    list.namesTo(names);
    EXPECT_EQ(names.size(), list.count());

    // An entry made on a copy joins only under a name still free.
    TNZBList copy = list;
    const TNZBDef made = copy.item(copy.add("/in/fresh.nzb", 3));
    // The copy's new entry has a name still free in the original, so append adds it at index 7 and
    // returns that index. A second append of the same entry, a name differing only in case, and an
    // empty name all throw.
    EXPECT_EQ(list.append(made), std::size(cases));
    EXPECT_THROW(list.append(made), EQorError);
    EXPECT_THROW(list.append({"my POST", "/x.nzb", 1}), EQorError) << "letter case ignored";
    EXPECT_THROW(list.append({"", "/x.nzb", 1}), EQorError);
    EXPECT_EQ(list.count(), std::size(cases) + 1);
}

TEST(NZBList, FileRoundTripAndHostileEntries) {
    TempDir dir;
    TNZBList list;
    list.add("/a/one.nzb", 5000000000LL);
    list.add("/a/two.nzb", 7);
    // saveToFile creates the missing sub folder. Each entry becomes a bracketed section with File
    // and Size lines ending in CRLF, and a blank line separates the sections. A size above 32 bits
    // is written in full.
    list.saveToFile(dir.file("sub/nzb.dat"));
    EXPECT_EQ(readFile(dir.file("sub/nzb.dat")), "[one]\r\nFile=/a/one.nzb\r\nSize=5000000000\r\n\r\n"
                                                  "[two]\r\nFile=/a/two.nzb\r\nSize=7\r\n");
    TNZBList back;
    ASSERT_TRUE(back.loadFromFile(dir.file("sub/nzb.dat")).ok());
    ASSERT_EQ(back.count(), 2u);
    EXPECT_EQ(back.item(0).size, 5000000000LL);
    EXPECT_EQ(back.item(1).file, "/a/two.nzb");

    // "[..]" and "[a/b]" are refused as names. "[ok]" has an unreadable Size, which becomes 0.
    // "[OK]" is the same section again, and its File=/dup lands in "ok". "[fine]" is read
    // normally.
    const std::string hostile = "[..]\r\nFile=/x\r\n[ok]\r\nSize=bad\r\n[OK]\r\nFile=/dup\r\n[a/b]\r\nFile=/y\r\n"
                                "[fine]\r\nFile=/z.nzb\r\nSize=12\r\n";
    writeFile(dir.file("nzb.dat"), hostile);
    // Damage makes the status Unreadable, yet the usable entries are still loaded. The damaged
    // text is copied unchanged to a file with ".bad" appended to its name.
    EXPECT_EQ(back.loadFromFile(dir.file("nzb.dat")).status, LoadStatus::Unreadable);
    ASSERT_EQ(back.count(), 2u);
    EXPECT_EQ(back.item(0).name, "ok");
    EXPECT_EQ(back.item(0).file, "/dup") << "a section twice is one section";
    EXPECT_EQ(back.item(0).size, 0);
    EXPECT_EQ(back.item(1).name, "fine");
    EXPECT_EQ(readFile(dir.file("nzb.dat.bad")), hostile);
    // A missing file reports Missing and leaves the list empty.
    EXPECT_EQ(back.loadFromFile(dir.file("none.dat")).status, LoadStatus::Missing);
    EXPECT_EQ(back.count(), 0u);
}

TEST(NZBList, DamageIsReportedWithABadCopyAndTheRestIsRead) {
    const std::string good = "[good]\r\nFile=/a/good.nzb\r\nSize=7\r\n";
    struct Case {
        std::string text;
        const char* problem;  // null: not damaged
    } cases[] = {
        {good, nullptr},
        {good + "[nofile]\r\nSize=3\r\n", "\"nofile\" has no File"},
        {good + "[a/b]\r\nFile=/y\r\n", "\"a/b\" is not a usable name"},
        {good + "[ ]\r\nFile=/y\r\n", "\"\" is not a usable name"},
        {good + "[GOOD]\r\nFile=/z\r\n", "section \"GOOD\" a second time"},
        {good + "[half\r\n", "a section name without its closing bracket"},
        {"File=/b.nzb\r\n" + good + "\r\nrubbish\r\n", "line 1: a key outside any section; line 6: neither"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("nzb.dat");
        writeFile(path, c.text);
        TNZBList list;
        const LoadResult r = list.loadFromFile(path);
        // In every case the good entry written first is loaded, damaged or not.
        ASSERT_GE(list.count(), 1u) << c.text;
        EXPECT_EQ(list.item(0).name, "good");
        if (!c.problem) {
            EXPECT_TRUE(r.ok()) << r.message;
            EXPECT_FALSE(fileExists(path + ".bad"));
            continue;
        }
        EXPECT_EQ(r.status, LoadStatus::Unreadable) << c.text;
        // The message names the damaged path, the particular problem and the path of the copy. The
        // original file is left untouched.
        EXPECT_NE(r.message.find("\"" + path + "\" is damaged"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(c.problem), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(path + ".bad"), std::string::npos) << r.message;
        EXPECT_EQ(readFile(path + ".bad"), c.text);
        EXPECT_EQ(readFile(path), c.text);
    }
}

// --- import and removal ---------------------------------------------------------

class NZBImport : public ::testing::Test {
protected:
    // The home data folder must exist before anything is imported into it.
    void SetUp() override { home.ensureDataFolder(); }
    std::string writeNzb(const std::string& name, const std::string& content) {
        const std::string p = dir.file(name);
        writeFile(p, content);
        return p;
    }
    TempDir dir;
    THomePath home{dir.file("home")};
    // The manager places each NZB database in the folder the home path gives for its name.
    TMessageHeaderManager manager{&home};
    TNZBList list;
};

TEST_F(NZBImport, ImportsOnceAndStartsFromAnEmptyDatabase) {
    // a.bin has both of its two parts. b.bin announces three parts but lacks part 2, and its part
    // 3 is 500 bytes. That makes 2 + 3 = 5 parts, 4 segments, and one incomplete file.
    const std::string good = writeNzb(
        "set.nzb", nzb(fileElement("a.bin (1/2)", segment(1, "a1@x") + segment(2, "a2@x")) +
                       fileElement("b.bin (1/3)", segment(1, "b1@x") + segment(3, "b3@x", 500))));
    // Left behind by an entry of that name removed earlier.
    {
        // This database was filled before the list had any entry called "set". The statistics show
        // that the import empties it first, so the old segment is not counted.
        TNZBHeaders* stale = manager.openNZB("set", false);
        stale->addNZBSegment(1, "old@x", {}, 1, 0, 1, "old", "p");
        manager.release(stale);
    }
    const TNZBImportResult r = importNZBFile(good, list, manager);
    EXPECT_FALSE(r.alreadyImported);
    EXPECT_EQ(r.name, "set");
    EXPECT_EQ(r.stats.files, 2);
    EXPECT_EQ(r.stats.parts, 5);
    EXPECT_EQ(r.stats.incomplete, 1);
    EXPECT_EQ(r.stats.size, 2000 + 3000);
    EXPECT_EQ(r.counts.segments, 4);
    // The import releases every database it opened.
    EXPECT_EQ(manager.openCount(), 0u);
    char real[PATH_MAX];
    // The list stores the fully resolved real path of the imported file.
    ASSERT_TRUE(::realpath(good.c_str(), real));
    EXPECT_EQ(list.item(r.index).file, real);

    // The second import finds the file already in the list and adds no entry.
    const TNZBImportResult again = importNZBFile(good, list, manager);
    EXPECT_TRUE(again.alreadyImported);
    EXPECT_EQ(again.name, "set");
    EXPECT_EQ(list.count(), 1u);

    TNZBHeaders* db = manager.openNZB("set", true);
    ASSERT_TRUE(db);
    auto dl = nzbDownloadList(*db);
    manager.release(db);
    ASSERT_EQ(dl->count(), 2u);
    EXPECT_EQ(dl->item(0).subject, "a.bin \x1f");
    EXPECT_EQ(dl->item(1).parts.count(), 3u);
    // b.bin gets three part slots, and the slot for part 2 has no source.
    EXPECT_EQ(dl->item(1).parts.item(1).count(), 0u) << "part 2 has no source";
    EXPECT_EQ(dl->newsgroups, std::vector<std::string>{"alt.binaries.test"});
}

TEST_F(NZBImport, AFailedParseLeavesNoEntryAndNoDatabase) {
    list.add("/elsewhere/x.nzb", 1);
    // An empty document and an unclosed one both throw. Afterwards the list is unchanged, no
    // database folder exists for "bad", and nothing is left open.
    for (const std::string& content : {std::string(), std::string("<nzb><file subject=\"x\">")}) {
        const std::string bad = writeNzb("bad.nzb", content);
        EXPECT_THROW(importNZBFile(bad, list, manager), EQorError);
        EXPECT_EQ(list.count(), 1u);
        EXPECT_FALSE(fileExists(home.nzbDbFolder("bad")));
        EXPECT_EQ(manager.openCount(), 0u);
    }
    // A missing file throws EFileError.
    EXPECT_THROW(importNZBFile(dir.file("missing.nzb"), list, manager), EFileError);
}

TEST_F(NZBImport, TheDownloadListFollowsSubjectOrder) {
    // The files are filed out of order, and one subject is written in capitals.
    const std::string p = writeNzb("o.nzb", nzb(fileElement("set.part03.rar (1/1)", segment(1, "c@x")) +
                                                fileElement("set.PART01.rar (1/1)", segment(1, "a@x")) +
                                                fileElement("set.part02.rar (1/1)", segment(1, "b@x"))));
    const TNZBImportResult r = importNZBFile(p, list, manager);
    TNZBHeaders* db = manager.openNZB(r.name, true);
    auto all = nzbDownloadList(*db);
    // Even a chosen subset follows subject order: fids 0 and 2 are part03 and part02, and part02
    // comes first.
    auto some = nzbDownloadList(*db, {r.counts.fids[0], r.counts.fids[2]});
    manager.release(db);
    ASSERT_EQ(all->count(), 3u);
    EXPECT_EQ(all->item(0).parts.item(0).item(0).messageId, "a@x");
    EXPECT_EQ(all->item(1).parts.item(0).item(0).messageId, "b@x");
    EXPECT_EQ(all->item(2).parts.item(0).item(0).messageId, "c@x");
    ASSERT_EQ(some->count(), 2u);
    EXPECT_EQ(some->item(0).parts.item(0).item(0).messageId, "b@x");
}

TEST_F(NZBImport, RemovalStaysInsideItsFoldersAndNeverFollowsLinks) {
    const std::string p = writeNzb("show.nzb", nzb(fileElement("a (1/1)", segment(1, "a@x"))));
    const TNZBImportResult r = importNZBFile(p, list, manager);
    list.saveToFile(home.nzbListFile());
    const std::string downloads = dir.file("downloads");
    const std::string outside = dir.file("outside");
    writeFile(outside + "/keep.txt", "precious");
    writeFile(downloads + "/show/file.bin", "data");
    writeFile(downloads + "/show/sub/deeper.bin", "data");
    ASSERT_EQ(::symlink(outside.c_str(), (downloads + "/show/link").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (downloads + "/show/sub/filelink").c_str()), 0);

    // While another user has the database open nothing happens.
    TNZBHeaders* open = manager.openNZB(r.name, true);
    ASSERT_TRUE(open);
    // The lookup ignores letter case. While the database is in use the removal throws, and the
    // list and the downloads stay as they were.
    EXPECT_THROW(removeNZB(home, list, "SHOW", true, downloads), EQorError);
    EXPECT_EQ(list.count(), 1u);
    EXPECT_TRUE(fileExists(downloads + "/show/file.bin"));
    manager.release(open);

    // The entry, the download folder and the database folder all go, and the list file is
    // rewritten empty. Links inside the folder are removed without following them, so the file
    // they point to keeps its content.
    const TNZBRemoveResult done = removeNZB(home, list, "SHOW", true, downloads);
    EXPECT_TRUE(done.found);
    EXPECT_TRUE(done.downloadFolderDeleted);
    EXPECT_EQ(list.count(), 0u);
    EXPECT_FALSE(fileExists(downloads + "/show"));
    EXPECT_FALSE(fileExists(home.nzbDbFolder("show")));
    EXPECT_EQ(readFile(outside + "/keep.txt"), "precious");
    EXPECT_EQ(readFile(home.nzbListFile()), "");
    // A second removal finds no entry and reports found as false.
    EXPECT_FALSE(removeNZB(home, list, "show", true, downloads).found);

    // A download folder that is itself a link: the link goes, its target stays.
    const TNZBImportResult r2 = importNZBFile(p, list, manager);
    ASSERT_EQ(::symlink(outside.c_str(), (downloads + "/" + r2.name).c_str()), 0);
    removeNZB(home, list, r2.name, true, downloads);
    EXPECT_FALSE(fileExists(downloads + "/" + r2.name));
    EXPECT_EQ(readFile(outside + "/keep.txt"), "precious");
}

TEST(RemoveTreeInside, RefusesAnythingOutsideItsRoot) {
    // removeTreeInside needs an absolute root other than "/" and a target strictly inside it. A
    // target outside, a ".." escape, the root itself with or without a trailing slash, an empty
    // root and a relative root all throw EQorError. A path through a link throws EFileError. A
    // target that does not exist is accepted without error.
    TempDir dir;
    writeFile(dir.file("root/a/b.txt"), "x");
    writeFile(dir.file("other.txt"), "keep");
    const std::string root = dir.file("root");
    EXPECT_THROW(removeTreeInside(root, dir.file("other.txt")), EQorError);
    EXPECT_THROW(removeTreeInside(root, root + "/../other.txt"), EQorError);
    EXPECT_THROW(removeTreeInside(root, root), EQorError);
    EXPECT_THROW(removeTreeInside(root, root + "/"), EQorError);
    EXPECT_THROW(removeTreeInside("/", "/tmp"), EQorError);
    EXPECT_THROW(removeTreeInside("", "/tmp/x"), EQorError);
    EXPECT_THROW(removeTreeInside("relative", "relative/x"), EQorError);
    ASSERT_EQ(::symlink(dir.path().c_str(), (root + "/up").c_str()), 0);
    EXPECT_THROW(removeTreeInside(root, root + "/up/other.txt"), EFileError) << "no way through a link";
    EXPECT_EQ(readFile(dir.file("other.txt")), "keep");
    removeTreeInside(root, root + "/a");
    EXPECT_FALSE(fileExists(root + "/a"));
    removeTreeInside(root, root + "/missing");
}

TEST(NZBParser, ThePasswordOfTheHead) {
    // nzbPassword takes the first non-empty meta element of type password inside head. Element
    // names and the type value are compared ignoring case, the text is trimmed of blanks and its
    // entities are decoded. Metas outside head do not count. A missing file or a document that is
    // not well-formed gives an empty password.
    TempDir dir;
    struct Case {
        const char* what;
        std::string head;
        const char* password;
    } cases[] = {
        {"plain", "<head><meta type=\"password\">sesame</meta></head>", "sesame"},
        {"letter case, blanks, entities",
         "<head>\n  <meta type=\"category\">tv</meta>\n  <META Type=\"Password\"> a&amp;b &lt;c&gt; </META>\n</head>",
         "a&b <c>"},
        {"the first of two", "<head><meta type=\"password\">one</meta><meta type=\"password\">two</meta></head>", "one"},
        {"an empty one is none", "<head><meta type=\"password\"></meta><meta type=\"password\">x</meta></head>", "x"},
        {"other metas only", "<head><meta type=\"title\">t</meta></head>", ""},
        {"outside the head", "<meta type=\"password\">no</meta>", ""},
        {"none", "", ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("p.nzb");
        writeFile(path, "<?xml version=\"1.0\"?>\n<nzb>" + c.head + fileElement("a", segment(1, "a@b")) + "</nzb>\n");
        EXPECT_EQ(nzbPassword(path), c.password) << c.what;
    }
    EXPECT_EQ(nzbPassword(dir.file("missing.nzb")), "");
    writeFile(dir.file("bad.nzb"), "<nzb><head><meta type=\"password\">x</meta>");
    EXPECT_EQ(nzbPassword(dir.file("bad.nzb")), "") << "not well-formed: nothing is taken from it";
}
