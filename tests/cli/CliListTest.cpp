/*
 * Imports a fixed overview text into the header database of one server and group, then runs
 * qor-cli list with filters, sorts, limits and a blacklist and checks the FID column it prints.
 * SetUp imports six overview lines, and the listing groups them into five files: the two "big.mkv"
 * articles become one file, and so do the two halves of the rar. Every call through run() appends
 * the same --server and --group, so each case names only its command and options. fidsOf reduces a
 * listing to a comma-joined list of FIDs that can be compared as one string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/StrTools.h"
#include "support/TestSupport.h"

using qor::test::runCli;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Builds one tab-separated overview line ending in CRLF: number, subject, sender, date, a message
// id made from the number, an empty field, the byte count and a fixed 100.
std::string over(int64_t number, const std::string& subject, const std::string& from, const std::string& date,
                 int64_t bytes) {
    return std::to_string(number) + "\t" + subject + "\t" + from + "\t" + date + "\t<" + std::to_string(number) +
           "@x>\t\t" + std::to_string(bytes) + "\t100\r\n";
}

// The FID column of a listing, without its heading.
std::string fidsOf(const std::string& out) {
    std::string r;
    for (const std::string& line : qor::splitLines(out)) {
        // rfind at position 0 is a prefix test: only the heading line starts with "FID" and a tab.
        if (line.rfind("FID\t", 0) == 0) continue;
        if (!r.empty()) r += ',';
        r += line.substr(0, line.find('\t'));
    }
    return r;
}

class CliList : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder is a subfolder that does not exist yet; the import itself must create
        // it.
        data_ = dir_.file("home");
        // FIDs 1..5; sizes past 4 GiB for the 3-part file.
        writeFile(dir_.file("over.txt"),
                  over(3000000001LL, "\"big.mkv\" yEnc (1/3)", "Bob <b@x>", "Sat, 02 Mar 2024 23:59:00 +0000",
                       1500000000) +
                      over(3000000002LL, "\"big.mkv\" yEnc (2/3)", "Bob <b@x>", "Sat, 02 Mar 2024 23:59:00 +0000",
                           1500000000) +
                      over(11, "Movie.PART1.rar (1/2)", "The SPAMMER <s@x>", "Sun, 03 Mar 2024 00:00:00 +0000",
                           5000) +
                      over(12, "notes.nfo", "Ann <a@x>", "Fri, 01 Mar 2024 08:00:00 +0000", 100) +
                      over(13, "another.nfo", "Ann <a@x>", "Fri, 01 Mar 2024 09:00:00 +0000", 100) +
                      over(14, "zz.txt", "Carl <c@x>", "Sat, 02 Mar 2024 12:00:00 +0000", 100));
        auto r = run({"db", "import-over", dir_.file("over.txt")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    qor::test::RunResult run(std::vector<std::string> a) {
        // The server and group go after the command's own arguments.
        for (const char* w : {"--server", "news.example.com", "--group", "alt.binaries.test"}) a.push_back(w);
        return runCli(a, data_);
    }

    TempDir dir_;
    std::string data_;
};

}  // namespace

TEST_F(CliList, PrintsTheSnapshotAndItsTime) {
    auto r = run({"list", "--sort", "size", "--desc", "--limit", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "FID\tSubject\tSender\tParts\tSize\tDate\tCategory\n"
              "1\t\"big.mkv\" yEnc (*/*)\tBob <b@x>\t3\t4.2 GB\t2024-03-02T23:59:00Z\t2\n"
              "2\tMovie.PART1.rar (*/*)\tThe SPAMMER <s@x>\t2\t9.8 KB\t2024-03-03T00:00:00Z\t2\n");
    // The summary on stderr still counts all five files, since --limit cuts only the printed rows.
    EXPECT_NE(r.err.find("5 of 5 files in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" ms (filter "), std::string::npos) << r.err;
}

TEST_F(CliList, FiltersAndSorts) {
    const struct {
        std::vector<std::string> args;
        const char* fids;
    } cases[] = {
        {{}, "1,2,3,4,5"},
        {{"--filter", "part1"}, "2"},
        {{"--filter", "MOVIE*rar"}, "2"},
        {{"--filter", "*"}, "1,2,3,4,5"},
        {{"--min-size", "4294967296"}, "1"},  // beyond 32 bits
        {{"--max-size", "100"}, "3,4,5"},
        {{"--min-size", "100", "--max-size", "10000"}, "2,3,4,5"},
        {{"--since", "2024-03-02"}, "1,2,5"},
        {{"--until", "2024-03-02"}, "1,3,4,5"},  // the whole day, 23:59 included
        {{"--since", "2024-03-01T08:30:00Z", "--until", "2024-03-01"}, "4"},
        {{"--category", "0"}, "3,4,5"},
        {{"--category", "2,5"}, "1,2"},
        {{"--sort", "subject"}, "1,4,2,3,5"},
        {{"--sort", "date"}, "3,4,5,1,2"},
        {{"--sort", "date", "--desc"}, "2,1,5,4,3"},
        {{"--sort", "sender"}, "4,3,1,5,2"},
        {{"--sort", "parts", "--desc"}, "1,2,4,3,5"},
        {{"--sort", "size", "--filter", "nfo"}, "4,3"},
        {{"--limit", "0"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> a{"list"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        auto r = run(a);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // On failure the message gives the first option and the option count, which picks out the
        // case that failed.
        EXPECT_EQ(fidsOf(r.out), c.fids) << (c.args.empty() ? std::string() : c.args[0]) << " " << c.args.size();
    }
}

TEST_F(CliList, SendersOfTheBlacklistAreLeftOut) {
    // Entries are separated by CRLF and match without regard to case: "*spammer*" drops "The
    // SPAMMER <s@x>", and the second line drops both files sent as "Ann <a@x>".
    writeFile(data_ + "/blacklist.dat", "*spammer*\r\nann <A@X>\r\n");
    auto r = run({"list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fidsOf(r.out), "1,5");
    // The summary counts only what the blacklist lets through.
    EXPECT_NE(r.err.find("2 of 5 files"), std::string::npos) << r.err;
    r = run({"list", "--no-blacklist"});
    EXPECT_EQ(fidsOf(r.out), "1,2,3,4,5");
}

TEST_F(CliList, Refusals) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"list", "--sort", "colour"}, 2, "Unknown sort: colour"},
        {{"list", "--desc"}, 2, "--desc needs --sort"},
        {{"list", "--since", "yesterday"}, 2, "--since must be a date"},
        {{"list", "--until", "2024-02-30"}, 2, "--until must be a date"},
        {{"list", "--since", "2024-03-01T25:00"}, 2, "--since must be a date"},
        {{"list", "--category", "6"}, 2, "--category takes category numbers 0 to 5"},
        {{"list", "--min-size", "-1"}, 2, "--min-size"},
        {{"list", "extra"}, 2, ""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // runCli is called directly so run() does not add its own group; a group that was never
    // imported fails with code 1.
    auto r = runCli({"list", "--server", "s", "--group", "other.group"}, data_);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("No header database for group other.group on server s"), std::string::npos) << r.err;
}
