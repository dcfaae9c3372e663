// qorpak --extract, run in-process (the program only adds main()).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "support/RarFixture.h"
#include "support/TestSupport.h"
#include "unpacker/QorpakHeadless.h"

namespace qor {
namespace {

using test::TempDir;

// Sorting the stdout lines lets tests compare members whatever order they were reported in.
struct Outcome {
    int code;
    std::string out;
    std::string err;
    std::vector<std::string> sortedLines() const {
        std::vector<std::string> l = splitLines(out);
        std::sort(l.begin(), l.end());
        return l;
    }
};

// Runs the command in-process with string streams in place of stdout and stderr. library is the
// unrar library to load, the real one by default.
Outcome headless(const std::vector<std::string>& args, const std::string& library = kUnRARLibrary) {
    std::ostringstream out, err;
    const int code = runQorpakHeadless(args, out, err, library);
    return {code, out.str(), err.str()};
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class QorpakHeadlessTest : public ::testing::Test {
protected:
    // Each test builds archives with test::makeRar, so the fixture is skipped through
    // QOR_SKIP_WITHOUT_RAR.
    void SetUp() override { QOR_SKIP_WITHOUT_RAR(); }
    TempDir tmp;
    std::string src() const { return tmp.file("src"); }
    std::string out() const { return tmp.file("out"); }
};

TEST_F(QorpakHeadlessTest, OneLinePerMemberAndExitZeroWhenAllVerified) {
    test::makeTree(src(), {{"a.txt", "a\n"}, {"sub/b.bin", test::noiseBytes(250000, 7)}, {"empty/", ""}});
    const std::string set = tmp.file("set.rar");
    // -m0 stores without compression and -v100k splits into 100 KB volumes, so the 250000-byte
    // member spans set.part1 to set.part3.rar.
    test::makeRar(set, src(), {"-m0", "-v100k"});

    // Given the third volume, it starts with the first.
    const Outcome r = headless({"--extract", tmp.file("set.part3.rar"), "--to", out()});
    EXPECT_EQ(r.code, 0) << r.err;
    // Folders are reported with a trailing slash, and sub/ gets its own line although only a file
    // was placed in it.
    EXPECT_EQ(r.sortedLines(), (std::vector<std::string>{"OK a.txt", "OK empty/", "OK sub/", "OK sub/b.bin"}));
    EXPECT_TRUE(contains(r.err, "Starting with the first volume: " + tmp.file("set.part1.rar") + "\n"));
    EXPECT_TRUE(iendsWith(r.err, "*** Finished\n"));
    EXPECT_EQ(test::readFile(joinPath(out(), "sub/b.bin")), test::noiseBytes(250000, 7));
}

TEST_F(QorpakHeadlessTest, FailuresAreNamedPerMemberAndLogged) {
    const std::string data = test::noiseBytes(100000, 8);
    test::makeTree(src(), {{"broken.bin", data}, {"mine.txt", "archive\n"}});
    const std::string archive = tmp.file("x.rar");
    test::makeRar(archive, src(), {"-m0"});
    // With -m0 the member's raw bytes appear in the archive, so flipping a byte found from
    // data.substr(5000, 64) damages broken.bin alone.
    test::flipByteAt(archive, data.substr(5000, 64));
    test::writeFile(joinPath(out(), "mine.txt"), "user\n");

    const Outcome r = headless({"--extract", archive, "--to", out()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.sortedLines(), (std::vector<std::string>{"FAILED broken.bin: 12 - bad archive data (damaged/incomplete?)",
                                                         "REFUSED mine.txt: file exists, not overwritten"}));
    // Each problem is logged as a headline followed by indented Archive and File lines and a blank
    // line.
    EXPECT_TRUE(contains(r.err, "*** Error: 12 - bad archive data (damaged/incomplete?)\n    Archive: " + archive +
                                    "\n    File: broken.bin\n\n"));
    EXPECT_TRUE(contains(r.err, "*** Refused: file exists, not overwritten\n    Archive: " + archive +
                                    "\n    File: mine.txt\n\n"));
    EXPECT_TRUE(iendsWith(r.err, "*** ABORTED\n"));
    EXPECT_EQ(test::readFile(joinPath(out(), "mine.txt")), "user\n");
}

// Each case extracts into a fresh folder, changes a.txt, then extracts again. An identical file
// counts as PRESENT and keeps exit 0, while any difference, even a link to equal bytes, is refused
// and leaves a.txt as it was.
TEST_F(QorpakHeadlessTest, ARunRepeatedIntoTheSameFolderFindsItsFiles) {
    const std::string bin = test::noiseBytes(250000, 9);
    test::makeTree(src(), {{"a.txt", "a\n"}, {"sub/b.bin", bin}, {"empty.txt", ""}, {"folder/", ""}});
    const std::string set = tmp.file("set.rar");
    test::makeRar(set, src(), {"-m0", "-v100k"});
    const std::string first = tmp.file("set.part1.rar");
    // What is in the way of a.txt when the run is repeated.
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        int code;
        const char* line;
        const char* after;  // a.txt then
    } cases[] = {
        {"the same file", [](const std::string&) {}, 0, "PRESENT a.txt", "a\n"},
        {"same size, other bytes", [](const std::string& p) { test::writeFile(p, "b\n"); }, 1,
         "REFUSED a.txt: file exists, not overwritten", "b\n"},
        {"other size", [](const std::string& p) { test::writeFile(p, "longer\n"); }, 1,
         "REFUSED a.txt: file exists, not overwritten", "longer\n"},
        {"a link to the same bytes",
         [&](const std::string& p) {
             test::writeFile(tmp.file("elsewhere"), "a\n");
             removeFile(p);
             ASSERT_EQ(::symlink(tmp.file("elsewhere").c_str(), p.c_str()), 0);
         },
         1, "REFUSED a.txt: file exists, not overwritten", "a\n"},
    };
    for (const Case& c : cases) {
        const std::string dest = tmp.file(std::string("out-") + c.what);
        ASSERT_EQ(headless({"--extract", first, "--to", dest}).code, 0) << c.what;
        c.change(joinPath(dest, "a.txt"));
        const Outcome r = headless({"--extract", first, "--to", dest});
        EXPECT_EQ(r.code, c.code) << c.what << r.err;
        // Apart from a.txt, folders are reported OK again and unchanged files PRESENT.
        std::vector<std::string> lines{c.line, "OK folder/", "OK sub/", "PRESENT empty.txt", "PRESENT sub/b.bin"};
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(r.sortedLines(), lines) << c.what;
        EXPECT_TRUE(iendsWith(r.err, c.code == 0 ? "*** Finished\n" : "*** ABORTED\n")) << c.what << r.err;
        EXPECT_EQ(test::readFile(joinPath(dest, "a.txt")), c.after) << c.what;
        EXPECT_EQ(test::readFile(joinPath(dest, "sub/b.bin")), bin) << c.what;
        // No temporary files are left, whether the run finished or aborted.
        EXPECT_TRUE(test::leftoverTempFiles(dest).empty()) << c.what;
    }
    EXPECT_TRUE(contains(headless({"--help"}).out, "PRESENT <name>"));
}

TEST_F(QorpakHeadlessTest, PasswordComesFromTheFirstLineOfTheFile) {
    test::makeTree(src(), {{"secret.txt", "hidden\n"}});
    const std::string archive = tmp.file("enc.rar");
    test::makeRar(archive, src(), {"-psesame"});
    // Only the first line counts and its CRLF ending is not part of the password, so
    // "sesame\r\nignored" yields sesame.
    test::writeFile(tmp.file("right"), "sesame\r\nignored\n");
    test::writeFile(tmp.file("wrong"), "open\n");

    const Outcome right = headless({"--extract", archive, "--to", tmp.file("a"), "--password-file", tmp.file("right")});
    EXPECT_EQ(right.code, 0) << right.err;
    EXPECT_EQ(right.out, "OK secret.txt\n");
    EXPECT_EQ(test::readFile(joinPath(tmp.file("a"), "secret.txt")), "hidden\n");

    const Outcome wrong = headless({"--extract", archive, "--to", tmp.file("b"), "--password-file", tmp.file("wrong")});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(wrong.out, "FAILED secret.txt: 24 - wrong password\n");

    const Outcome none = headless({"--extract", archive, "--to", tmp.file("c")});
    EXPECT_EQ(none.code, 1);
    // Without a password the member is ABORTED and nothing is written to the destination.
    EXPECT_EQ(none.out, "ABORTED secret.txt\n");
    EXPECT_TRUE(contains(none.err, "password protected"));
    EXPECT_TRUE(test::listDir(tmp.file("c")).empty());

    const Outcome missing = headless({"--extract", archive, "--to", tmp.file("d"), "--password-file", tmp.file("nope")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(contains(missing.err, "Password file not found"));
}

TEST_F(QorpakHeadlessTest, MissingVolumeStopsTheRun) {
    test::makeTree(src(), {{"big.bin", test::noiseBytes(250000, 9)}});
    test::makeRar(tmp.file("set.rar"), src(), {"-m0", "-v100k"});
    // Without part2 the single member cannot be completed, so not even part of big.bin is written.
    removeFile(tmp.file("set.part2.rar"));

    const Outcome r = headless({"--extract", tmp.file("set.part1.rar"), "--to", out()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "ABORTED big.bin\n");
    EXPECT_TRUE(contains(r.err, "*** Missing volume: " + tmp.file("set.part2.rar") + "\n"));
    EXPECT_TRUE(test::listDir(out()).empty());
}

TEST(QorpakHeadlessUsageTest, UsageErrorsExitTwo) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--extract"}, "--extract needs a value"},
        {{"--extract", "a.rar"}, "--to is missing"},
        {{"--to", "dir"}, "--extract is missing"},
        {{"--extract", "a.rar", "--to", "d", "--extract", "b.rar"}, "--extract given twice"},
        {{"--extract", "a.rar", "--to", "d", "--verbose"}, "Unknown argument: --verbose"},
        {{"--extract", "", "--to", "d"}, "--extract needs a value"},
    };
    for (const auto& c : cases) {
        const Outcome r = headless(c.args);
        EXPECT_EQ(r.code, 2);
        // rfind(..., 0) == 0 is a prefix test: stderr starts with the specific message and then
        // carries the usage text. An empty --extract value counts as a missing value.
        EXPECT_TRUE(r.err.rfind(c.message + "\n", 0) == 0) << r.err;
        EXPECT_TRUE(contains(r.err, "Usage: qorpak"));
    }
    const Outcome help = headless({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.rfind("Usage: qorpak", 0) == 0);
    // Only an argument list that starts the headless mode counts; a plain archive path or no
    // arguments does not.
    EXPECT_TRUE(isQorpakHeadlessCall({"--extract", "x"}));
    EXPECT_FALSE(isQorpakHeadlessCall({"/path/x.rar"}));
    EXPECT_FALSE(isQorpakHeadlessCall({}));
}

TEST(QorpakHeadlessUsageTest, MissingLibraryIsAClearMessage) {
    TempDir tmp;
    // A library that cannot be loaded ends with exit 1 and install advice on stderr, and nothing
    // on stdout.
    const Outcome r = headless({"--extract", tmp.file("x.rar"), "--to", tmp.file("out")}, "libqor-absent.so.5");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "Install the package libunrar5")) << r.err;
    EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace qor
