// newsd as its own program: serves a folder and prints the port it bound.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/ByteSink.h"
#include "common/StrTools.h"
#include "newsd/SyntheticGroup.h"
#include "support/TestSupport.h"
#include "transport/NNTPConnection.h"

// Declared here so that posix_spawn below can hand the test's own environment to newsd.
extern char** environ;

using namespace qor;

namespace {

// newsd started with these arguments; stopped with SIGTERM at the end.
class NewsdProcess {
public:
    // Starts newsd with its stdout piped back and takes the first line printed as the port. If the
    // pipe cannot be made, it returns at once with pid_ and port_ still 0, so port() reports 0 and
    // the tests' ASSERT_GT stops them.
    explicit NewsdProcess(std::vector<std::string> args) {
        // args is taken by value, so inserting the program path as argv[0] changes only this copy,
        // which outlives the spawn.
        args.insert(args.begin(), QOR_NEWSD_PATH);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, stdout becomes the pipe's write end and the read end is closed, so only
        // the port line and later output reach the parent.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A failed spawn leaves pid_ at 0, so neither the destructor nor stop() signals anything.
        if (posix_spawn(&pid_, QOR_NEWSD_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed above, a spawn that failed gives EOF at once, so
        // first stays empty. Reading one byte at a time stops exactly at the first newline.
        std::string first;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
        ::close(out[0]);
        // The fallback 0 covers an empty or non-numeric line. A printed "41234" gives port 41234.
        port_ = parseInt32Or(first, 0);
    }
    // stop() sets pid_ to 0, so a test that already called stop() is not signalled or waited on a
    // second time here.
    ~NewsdProcess() {
        if (pid_ > 0) stop();
    }
    int port() const { return port_; }
    // The exit status after SIGTERM.
    int stop() {
        ::kill(pid_, SIGTERM);
        // -1 marks a failed waitpid, which no exit status from the child can equal.
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) status = -1;
        pid_ = 0;
        return status;
    }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace

TEST(NewsdProgram, ServesAFolderOnThePortItPrints) {
    test::TempDir dir;
    const std::string article =
        "From: a <a@x>\nSubject: from disk (1/1)\nMessage-ID: <disk@x>\n\nline one\n.dot line\n";
    // The file name 7 becomes the article number, so GROUP must report first 7.
    test::writeFile(dir.file("data/alt.disk/7"), article);
    // A name that is not a number is expected to be skipped: the count below stays 1.
    test::writeFile(dir.file("data/alt.disk/notes.txt"), "not an article");

    // Port 0 lets the system choose a free port, which is why newsd must print the one it bound.
    NewsdProcess newsd({"--port", "0", "--data", dir.file("data")});
    ASSERT_GT(newsd.port(), 0);

    TNNTPConnection conn;
    conn.host = "127.0.0.1";
    conn.port = newsd.port();
    conn.timeout = 5000;
    conn.connect();
    const GroupReply g = conn.groupInfo("alt.disk");
    EXPECT_EQ(g.count, 1);
    EXPECT_EQ(g.first, 7);
    StringSink sink;
    ASSERT_TRUE(conn.articleByNumber(7, 0, sink));
    // The text must match the file byte for byte, including ".dot line", so dot-stuffing is undone
    // on the way back.
    EXPECT_EQ(sink.text, article);
    conn.disconnect();

    const int status = newsd.stop();
    // SIGTERM must end newsd with exit code 0, not by the signal itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A made-up group of a million articles: its range in GROUP and LIST, any
// slice of it by XOVER, the range's ends clipped.
TEST(NewsdProgram, SyntheticGroup) {
    NewsdProcess newsd({"--synthetic-group", "alt.binaries.big", "1000000", "--port", "0"});
    ASSERT_GT(newsd.port(), 0);
    TNNTPConnection conn;
    conn.host = "127.0.0.1";
    conn.port = newsd.port();
    conn.timeout = 5000;
    conn.connect();
    std::vector<std::string> list;
    conn.onListLine = [&](std::string_view l) { list.emplace_back(l); };
    conn.listGroups();
    // The LIST line reads as name, highest, lowest and posting flag.
    EXPECT_EQ(list, (std::vector<std::string>{"alt.binaries.big 1000000 1 y"}));
    const GroupReply g = conn.groupInfo("alt.binaries.big");
    EXPECT_EQ(g.count, 1000000);
    EXPECT_EQ(g.first, 1);
    EXPECT_EQ(g.last, 1000000);

    // A local copy of the same group gives the overview lines the server is expected to send.
    const newsd::SyntheticGroup made("alt.binaries.big", 1000000);
    struct Case {
        int64_t first, last, servedFirst, servedLast;
    };
    // The third case asks past the end: 999999 to 1000005 is served as 999999 to 1000000, two
    // lines.
    for (const Case& c : {Case{1, 3, 1, 3}, Case{499990, 500010, 499990, 500010}, Case{999999, 1000005, 999999, 1000000}}) {
        std::vector<std::string> lines;
        conn.onXOverLine = [&](std::string_view l, int64_t) { lines.emplace_back(l); };
        conn.xoverRange(c.first, c.last);
        ASSERT_EQ(lines.size(), static_cast<size_t>(c.servedLast - c.servedFirst + 1)) << c.first;
        for (int64_t n = c.servedFirst; n <= c.servedLast; ++n)
            EXPECT_EQ(lines[static_cast<size_t>(n - c.servedFirst)], made.overviewLine(n));
    }
    // A slice larger than one piece of the reply arrives whole.
    int64_t seen = 0;
    // Counts each line whose first tab-separated field is a positive article number.
    conn.onXOverLine = [&](std::string_view l, int64_t) { seen += parseInt64Or(l.substr(0, l.find('\t')), 0) > 0; };
    conn.xoverRange(1, 20000);
    EXPECT_EQ(seen, 20000);
    conn.disconnect();
}

TEST(NewsdProgram, UsageErrors) {
    // 99999 is above the largest TCP port, so the value is refused as a usage error with code 2.
    const test::RunResult r = test::runProgram({QOR_NEWSD_PATH, "--port", "99999"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--port needs a number"), std::string::npos);
    EXPECT_EQ(test::runProgram({QOR_NEWSD_PATH, "--help"}).exitCode, 0);
    const test::RunResult bad = test::runProgram({QOR_NEWSD_PATH, "--synthetic-group", "alt.big", "-5"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--synthetic-group needs"), std::string::npos);
    // Each value fails a different way: below 0, above 60000, not a plain number, and empty.
    for (const char* latency : {"-1", "60001", "50ms", ""}) {
        SCOPED_TRACE(latency);
        const test::RunResult r = test::runProgram({QOR_NEWSD_PATH, "--latency", latency});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--latency needs milliseconds from 0 to 60000"), std::string::npos) << r.err;
    }
    const test::RunResult missing = test::runProgram({QOR_NEWSD_PATH, "--latency"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("--latency needs a value"), std::string::npos) << missing.err;
}

// The greeting and every reply after it wait out the latency: a connection
// and a GROUP take at least two of them.
TEST(NewsdProgram, Latency) {
    NewsdProcess newsd({"--synthetic-group", "alt.binaries.big", "10", "--latency", "200", "--port", "0"});
    ASSERT_GT(newsd.port(), 0);
    const auto start = std::chrono::steady_clock::now();
    TNNTPConnection conn;
    conn.host = "127.0.0.1";
    conn.port = newsd.port();
    conn.timeout = 5000;
    conn.connect();
    EXPECT_EQ(conn.groupInfo("alt.binaries.big").count, 10);
    // The greeting and the GROUP reply each wait 200 ms, so at least 400 ms must pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    conn.disconnect();
}
