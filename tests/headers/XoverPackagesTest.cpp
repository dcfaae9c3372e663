/*
 * Tests the package list that splits a range of article numbers into fixed-size packages, hands
 * them out for requests, stores each reply in a file and gives them back strictly in list order. A
 * list is built for a direction and a folder. nextToRequest then marks the packages Requested, and
 * storeReply writes the lines of a range that matches a package exactly and marks it Received.
 * takeHead only yields the first package once it is received. Destroying packages, rebuilding or
 * clearing the list deletes the files written so far.
 */
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "headers/XoverPackages.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::listDir;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

using Range = std::pair<int64_t, int64_t>;
constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;
constexpr auto kUp = TPackageDirection::Ascending;
constexpr auto kDown = TPackageDirection::Descending;

// Flattens the list into (first, last) pairs in list order, so a whole build can be compared with
// one expected vector.
std::vector<Range> ranges(const TPackageList& list) {
    std::vector<Range> out;
    for (size_t i = 0; i < list.count(); ++i) out.emplace_back(list.at(i).first, list.at(i).last);
    return out;
}

// Requests every package of the list.
void requestAll(TPackageList& list) {
    // The loop body is empty on purpose: each call marks the next Waiting package Requested, and
    // the loop ends when none is left.
    int64_t a = 0, b = 0;
    while (list.nextToRequest(a, b)) {
    }
}

}  // namespace

TEST(XoverPackages, BuildCoversTheRangeInPackagesOfTheSize) {
    // Each case gives the direction, the first number, the package size and the last number. It
    // lists the packages expected in list order and the sum of their sizes.
    const struct {
        TPackageDirection direction;
        int64_t first, size, last;
        std::vector<Range> expected;
        int64_t covered;
    } cases[] = {
        {kUp, 1, 10, 25, {{1, 10}, {11, 20}, {21, 25}}, 25},
        {kDown, 1, 10, 25, {{16, 25}, {6, 15}, {1, 5}}, 25},
        {kUp, 1, 10, 20, {{1, 10}, {11, 20}}, 20},
        {kDown, 1, 10, 20, {{11, 20}, {1, 10}}, 20},
        {kUp, 7, 10, 7, {{7, 7}}, 1},
        {kDown, 7, 10, 7, {{7, 7}}, 1},
        {kUp, 1, 1, 3, {{1, 1}, {2, 2}, {3, 3}}, 3},
        {kUp, 1, 0, 25, {}, 0},
        {kDown, 1, 0, 25, {}, 0},
        {kUp, 1, -10, 25, {}, 0},
        {kDown, 1, kMin, 25, {}, 0},
        {kUp, 10, 10, 9, {}, 0},
        {kDown, 10, 10, 9, {}, 0},
        // Near the top: a + size - 1 must not overflow.
        {kUp, kMax - 25, 10, kMax, {{kMax - 25, kMax - 16}, {kMax - 15, kMax - 6}, {kMax - 5, kMax}}, 26},
        {kDown, kMax - 25, 10, kMax, {{kMax - 9, kMax}, {kMax - 19, kMax - 10}, {kMax - 25, kMax - 20}}, 26},
        {kUp, kMax - 5, kMax, kMax, {{kMax - 5, kMax}}, 6},
        {kDown, kMax - 5, kMax, kMax, {{kMax - 5, kMax}}, 6},
        {kUp, kMax, 100, kMax, {{kMax, kMax}}, 1},
        // Near zero and below: b - size + 1 must not overflow either.
        {kDown, -5, 10, 7, {{-2, 7}, {-5, -3}}, 13},
        {kDown, 0, kMax, 0, {{0, 0}}, 1},
        {kDown, kMin, 10, kMin + 15, {{kMin + 6, kMin + 15}, {kMin, kMin + 5}}, 16},
        {kUp, kMin, 10, kMin + 15, {{kMin, kMin + 9}, {kMin + 10, kMin + 15}}, 16},
        // The whole 64-bit range: the sum of the sizes saturates.
        {kUp, kMin, kMax, kMax, {{kMin, -2}, {-1, kMax - 2}, {kMax - 1, kMax}}, kMax},
        {kDown, kMin, kMax, kMax, {{1, kMax}, {kMin + 2, 0}, {kMin, kMin + 1}}, kMax},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.direction == kUp ? "up " : "down ") << c.first << ".." << c.last
                                        << " size " << c.size);
        // Ascending lists start packages at first; descending lists count them back from last. For
        // example, down 1..25 with size 10 gives 16-25, 6-15 and 1-5, covering 10+10+5 = 25
        // numbers.
        TPackageList list(c.direction);
        // Building a real range first shows that a second build drops the earlier packages; a
        // leftover 500..600 package would show up in every case's ranges.
        list.buildPackages(dir.path(), 500, 10, 600);  // replaced by the build below
        // Size 0 or below, or first above last, yields no packages. In the whole-range case the
        // first package is kMin..kMin+kMax-1 = -2, and coveredNumbers stops at kMax instead of
        // wrapping.
        list.buildPackages(dir.path(), c.first, c.size, c.last);
        EXPECT_EQ(ranges(list), c.expected);
        EXPECT_EQ(list.coveredNumbers(), c.covered);
        for (size_t i = 0; i < list.count(); ++i) EXPECT_EQ(list.at(i).state, TPackageState::Waiting);
    }
}

TEST(XoverPackages, BuildMakesAtMostTheCapAndKeepsItsStartSide) {
    TempDir dir;
    // Both directions are built over an unbounded range, so only the cap limits them, and each
    // must keep the packages nearest its own start.
    const size_t cap = TPackageList::kMaxPackagesPerBuild;
    const int64_t covered = static_cast<int64_t>(cap) * 100;

    TPackageList up(kUp);
    up.buildPackages(dir.path(), 1, 100, kMax);
    ASSERT_EQ(up.count(), cap);
    EXPECT_EQ(up.at(0).first, 1);
    EXPECT_EQ(up.at(cap - 1).last, covered);
    EXPECT_EQ(up.coveredNumbers(), covered);

    TPackageList down(kDown);
    down.buildPackages(dir.path(), kMin, 100, kMax);
    ASSERT_EQ(down.count(), cap);
    EXPECT_EQ(down.at(0).last, kMax);
    // The descending list begins at kMax, so after cap packages of 100 its last package starts at
    // kMax - cap*100 + 1.
    EXPECT_EQ(down.at(cap - 1).first, kMax - covered + 1);

    // A range the cap covers exactly is not cut.
    up.buildPackages(dir.path(), 1, 100, covered);
    ASSERT_EQ(up.count(), cap);
    EXPECT_EQ(up.at(cap - 1).last, covered);
}

TEST(XoverPackages, FileIsTheFolderJoinedWithTheRange) {
    TempDir dir;
    TPackageList list(kUp);
    list.buildPackages(dir.path(), kMax - 7, 8, kMax);
    ASSERT_EQ(list.count(), 1u);
    // The file name is the folder, one slash, then first and last joined by a dash, using signed
    // decimal numbers.
    EXPECT_EQ(list.at(0).file, dir.path() + "/9223372036854775800-9223372036854775807");
    list.buildPackages(dir.path() + "/", -3, 10, 4);
    // A folder with a trailing slash gets no second slash, and a negative first number simply
    // keeps its minus sign ("-3-4").
    EXPECT_EQ(list.at(0).file, dir.path() + "/-3-4");
}

TEST(XoverPackages, RequestsGoOutInListOrder) {
    TempDir dir;
    TPackageList list(kDown);
    list.buildPackages(dir.path(), 1, 10, 25);
    std::vector<Range> asked;
    int64_t a = 0, b = 0;
    while (list.nextToRequest(a, b)) asked.emplace_back(a, b);
    EXPECT_EQ(asked, (std::vector<Range>{{16, 25}, {6, 15}, {1, 5}}));
    for (size_t i = 0; i < list.count(); ++i) EXPECT_EQ(list.at(i).state, TPackageState::Requested);
    EXPECT_FALSE(list.nextToRequest(a, b));
}

TEST(XoverPackages, ReplyIsStoredInListDirection) {
    const struct {
        TPackageDirection direction;
        std::vector<std::string> lines;
    } cases[] = {
        {kUp, {"28", "29", "30"}},
        {kDown, {"30", "29", "28"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string folder = dir.file("pkg/sub");  // created on demand
        TPackageList list(c.direction);
        list.buildPackages(folder, 21, 10, 30);
        requestAll(list);
        // The same three lines are sent for both directions; a descending list stores them
        // reversed, each ended by CR LF.
        ASSERT_TRUE(list.storeReply(21, 30, {"28", "29", "30"}));
        EXPECT_EQ(list.at(0).state, TPackageState::Received);
        EXPECT_EQ(readFile(list.at(0).file), c.lines[0] + "\r\n" + c.lines[1] + "\r\n" + c.lines[2] + "\r\n");
        EXPECT_EQ(readPackageFile(list.at(0).file), c.lines);
        // Only the package's own file remains in the folder, which storeReply created along with
        // its missing parent folders.
        EXPECT_EQ(listDir(folder), std::vector<std::string>{"21-30"});  // no temporary file left
    }
}

TEST(XoverPackages, ReplyLinesRoundTripAndNeverSplit) {
    TempDir dir;
    TPackageList list(kUp);
    list.buildPackages(dir.path(), 1, 10, 10);
    requestAll(list);
    // The lines cover tabs, an empty line, an embedded NUL (hence the explicit length 10), high
    // bytes, embedded CR and LF, a lone CR and blanks.
    const std::vector<std::string> lines = {
        "1\tsubject (1/2)\tjoe\tdate\t<a@b>\t\t100\t2",
        "",
        std::string("nul\0inside", 10),
        "\xff\xfe high bytes \x7f",
        "line\rwith\ncr and\r\nlf",
        "\r",
        "  ",
    };
    ASSERT_TRUE(list.storeReply(1, 10, lines));
    std::vector<std::string> expected = lines;
    expected[4] = "line with cr and  lf";  // CR and LF become spaces
    expected[5] = " ";
    EXPECT_EQ(readPackageFile(list.at(0).file), expected);

    // Storing again for the same range overwrites the file, and an empty reply leaves a
    // zero-length file.
    ASSERT_TRUE(list.storeReply(1, 10, {}));  // an empty reply replaces the file
    EXPECT_EQ(readFile(list.at(0).file), "");
    EXPECT_TRUE(readPackageFile(list.at(0).file).empty());
}

TEST(XoverPackages, ReplyForAnUnknownRangeChangesNothing) {
    TempDir dir;
    const std::string folder = dir.file("pkg");
    TPackageList list(kDown);
    list.buildPackages(folder, 1, 10, 30);
    requestAll(list);
    // Only an exact match of a package's first and last is accepted. Ranges that are off by one,
    // outside, spanning several packages or covering everything are all refused.
    for (const Range& r : {Range{22, 30}, Range{21, 29}, Range{31, 40}, Range{0, 0}, Range{1, 30}, Range{kMin, kMax}}) {
        SCOPED_TRACE(testing::Message() << r.first << "-" << r.second);
        EXPECT_FALSE(list.storeReply(r.first, r.second, {"x"}));
    }
    for (size_t i = 0; i < list.count(); ++i) EXPECT_EQ(list.at(i).state, TPackageState::Requested);
    // A refused reply writes nothing, so the folder, which is created only on demand, never
    // appears.
    EXPECT_FALSE(fileExists(folder));
}

TEST(XoverPackages, PackagesAreTakenStrictlyInListOrder) {
    TempDir dir;
    TPackageList list(kUp);
    list.buildPackages(dir.path(), 1, 10, 30);
    // A freshly built list has no Received head, so nothing can be taken yet.
    EXPECT_FALSE(list.headReady());
    requestAll(list);
    ASSERT_TRUE(list.storeReply(21, 30, {"c"}));
    ASSERT_TRUE(list.storeReply(11, 20, {"b"}));
    // Later packages are in, the first is still requested.
    EXPECT_FALSE(list.headReady());
    // takeHead returns null and removes nothing while the head is not Received, even when later
    // packages are.
    EXPECT_EQ(list.takeHead(), nullptr);
    EXPECT_EQ(list.count(), 3u);

    ASSERT_TRUE(list.storeReply(1, 10, {"a"}));
    std::vector<std::string> filed;
    // Once the head arrives, the received packages come out one by one in list order, so the lines
    // join up as a, b, c.
    while (list.headReady()) {
        PackagePtr p = list.takeHead();
        ASSERT_NE(p, nullptr);
        for (const std::string& line : readPackageFile(p->file)) filed.push_back(line);
    }
    EXPECT_EQ(filed, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.takeHead(), nullptr);
}

TEST(XoverPackages, DestroyingPackagesDeletesTheirFiles) {
    TempDir dir;
    auto list = std::make_unique<TPackageList>(kUp);
    list->buildPackages(dir.path(), 1, 10, 40);
    requestAll(*list);
    // Stores the four packages 1-10, 11-20, 21-30 and 31-40, one file each.
    for (int64_t a = 1; a <= 31; a += 10) ASSERT_TRUE(list->storeReply(a, a + 9, {"x"}));
    EXPECT_EQ(listDir(dir.path()).size(), 4u);

    PackagePtr head = list->takeHead();
    ASSERT_TRUE(fileExists(head->file));
    // Dropping the taken package deletes its file; the packages still in the list keep theirs.
    head.reset();
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"11-20", "21-30", "31-40"}));

    // A rebuild clears the old packages, received or not.
    list->buildPackages(dir.path(), 100, 10, 120);
    EXPECT_TRUE(listDir(dir.path()).empty());

    requestAll(*list);
    ASSERT_TRUE(list->storeReply(100, 109, {"y"}));
    list->clearPackages();
    EXPECT_TRUE(listDir(dir.path()).empty());

    list->buildPackages(dir.path(), 100, 10, 120);
    requestAll(*list);
    ASSERT_TRUE(list->storeReply(110, 119, {"y"}));
    list.reset();
    EXPECT_TRUE(listDir(dir.path()).empty());

    // A package whose file is gone already is fine.
    TPackage lone;
    lone.state = TPackageState::Received;
    lone.file = dir.file("missing");
}

TEST(XoverPackages, FolderThatCannotBeWrittenThrows) {
    TempDir dir;
    writeFile(dir.file("plain"), "a file, not a folder");
    // Both a plain file used as the folder and a folder below that file make writing impossible.
    for (const std::string& folder : {dir.file("plain"), dir.file("plain/below")}) {
        SCOPED_TRACE(folder);
        TPackageList list(kUp);
        list.buildPackages(folder, 1, 10, 10);
        requestAll(list);
        // A failed write raises EFileError and leaves the package Requested, so it is neither
        // counted as received nor taken.
        EXPECT_THROW(list.storeReply(1, 10, {"x"}), EFileError);
        EXPECT_EQ(list.at(0).state, TPackageState::Requested);
        EXPECT_FALSE(list.headReady());
    }
    EXPECT_EQ(readFile(dir.file("plain")), "a file, not a folder");
    // The failed attempts neither change the plain file nor leave any other entry behind.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"plain"});
}

TEST(XoverPackages, ReadingAPackageFile) {
    const struct {
        std::string data;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},         // LF alone is accepted too
        {"a\r\nb", {"a", "b"}},         // a last line without its end
        {"\r\n\r\n", {"", ""}},
        {"a\rb\r\n", {"a\rb"}},         // a lone CR stays in its line
        {"a\r", {"a\r"}},
        {"\n", {""}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        writeFile(dir.file("p"), c.data);
        EXPECT_EQ(readPackageFile(dir.file("p")), c.lines);
    }
    // A missing path and a folder both raise EFileError rather than yielding an empty list.
    EXPECT_THROW(readPackageFile(dir.file("missing")), EFileError);
    EXPECT_THROW(readPackageFile(dir.path()), EFileError);  // a folder
}
