/*
 * Runs the db command end to end through runCli. It files a saved overview reply into the header
 * database of one server and group, then lists the files and parts built from it and checks the
 * counts the import reports. Every call passes the same --server and --group pair and the same
 * data folder, so later commands read what the import wrote. A second test checks that each
 * refusal has its own exit code and message and creates no server folder.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/FileTools.h"
#include "support/TestSupport.h"

using qor::test::runCli;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Builds one overview line as tab-separated fields: article number, subject, sender, a fixed date,
// the message-id in angle brackets, an empty references field, the byte count and a line count of
// 100, ended by CRLF.
std::string over(int64_t number, const std::string& subject, const std::string& from, const std::string& id,
                 int64_t bytes) {
    return std::to_string(number) + "\t" + subject + "\t" + from + "\tTue, 05 Feb 2008 10:11:12 +0000\t<" + id +
           ">\t\t" + std::to_string(bytes) + "\t100\r\n";
}

}  // namespace

TEST(CliDb, ImportListAndParts) {
    TempDir dir;
    const std::string data = dir.file("home");
    // A reply as a server sends it, with a status line and the final dot.
    writeFile(dir.file("over.txt"), "224 Overview information follows\r\n" +
                                        over(3000000001LL, "\"a.rar\" yEnc (1/2)", "Poster <p@x>", "p1@x", 700) +
                                        over(3000000002LL, "\"a.rar\" yEnc (2/2)", "Poster <p@x>", "p2@x", 700) +
                                        over(3000000002LL, "\"a.rar\" yEnc (2/2)", "Poster <p@x>", "p2@x", 700) +
                                        "garbage line\r\n" + over(7, "single post", "Other", "s@x", 1500) + ".\r\n" +
                                        over(8, "after the end", "Other", "e@x", 1));
    // The server and group options are the same for every call, so every command below works on
    // one database.
    const std::vector<std::string> where = {"--server", "news.example.com", "--group", "alt.binaries.test"};
    // Takes the action words by value and appends the server and group options after them.
    auto args = [&](std::vector<std::string> a) {
        a.insert(a.end(), where.begin(), where.end());
        return a;
    };
    auto r = runCli(args({"db", "import-over", dir.file("over.txt")}), data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Five lines are counted between the status line and the final dot: three distinct numbered
    // lines, a repeat of article 3000000002 and the garbage line. The line after the dot is never
    // counted. Only the garbage line is skipped, and the repeat adds no part, so three parts are
    // filed in two files.
    EXPECT_EQ(r.out, "Lines:     5\nNew files: 2\nNew parts: 3\nSkipped:   1\n");

    r = runCli(args({"db", "files"}), data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "FID\tSubject\tSender\tParts\tSize\tDate\n"
              "1\t\"a.rar\" yEnc (*/*)\tPoster <p@x>\t2/2\t1.4 KB\t2008-02-05T10:11:12Z\n"
              "2\tsingle post\tOther\t1/1\t1.5 KB\t2008-02-05T10:11:12Z\n");
    r = runCli(args({"db", "files", "--limit", "1"}), data);
    // With --limit 1 only the header line and one file line remain, two newlines in all.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);

    r = runCli(args({"db", "parts", "1"}), data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Article numbers above the 32-bit range are printed whole, and the Message-ID column stays
    // empty.
    EXPECT_EQ(r.out, "Part\tArticle\tBytes\tMessage-ID\n1/2\t3000000001\t700\t\n2/2\t3000000002\t700\t\n");

    // Filing the same lines again adds nothing.
    r = runCli(args({"db", "import-over", dir.file("over.txt")}), data);
    // Lines and Skipped are counted afresh, but every part is already filed, so both "New" counts
    // are zero.
    EXPECT_EQ(r.out, "Lines:     5\nNew files: 0\nNew parts: 0\nSkipped:   1\n");
}

TEST(CliDb, Refusals) {
    TempDir dir;
    // Usage errors end with exit code 2 and failures found at run time with 1. The message may
    // appear anywhere in the error output.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"db"}, 2, "Missing action"},
        {{"db", "frobnicate"}, 2, "Unknown action: frobnicate"},
        {{"db", "files", "--group", "g"}, 2, "Missing --server"},
        {{"db", "files", "--server", "s"}, 2, "Missing --group"},
        {{"db", "files", "--server", "s", "--group", "g"}, 1, "No header database for group g on server s"},
        {{"db", "parts", "--server", "s", "--group", "g", "0"}, 2, "FID must be a whole number"},
        {{"db", "import-over", dir.file("missing"), "--server", "s", "--group", "g"}, 1, "missing"},
    };
    for (const auto& c : cases) {
        auto r = runCli(c.args, dir.file("home"));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // None of the refused commands may create the Servers folder in the data folder.
    EXPECT_FALSE(qor::fileExists(dir.file("home/Servers"))) << "nothing created";
    // Help needs neither --server nor --group and lists the import-over usage.
    auto r = runCli({"db", "--help"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("db import-over OVERFILE"), std::string::npos);
}
