// qor-cli get, head, post, extract, headers and search: the jobs through the queues, the
// pool and the extraction thread, against newsd in this process and INN2.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "articles/TestArticles.h"
#include "cache/ArticleCache.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "newsd/NewsServer.h"
#include "servers/ServerDefs.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::newsd::Fault;
using qor::newsd::NewsServer;
using qor::test::randomBytes;
using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;
using qor::test::uuArticle;
using qor::test::uuLines;
using qor::test::workingFiles;
using qor::test::writeFile;

// environ is passed to posix_spawn so the child program inherits this test's environment.
extern char** environ;

namespace {

// "posted <id>" lines of the post command, as message-ids without brackets.
std::vector<std::string> postedIds(const std::string& out) {
    // Keeps only lines that start with "posted <" and end with ">". substr(8, size - 9) drops the
    // eight-character prefix and the closing bracket, so "posted <a@b>" gives "a@b".
    std::vector<std::string> ids;
    for (const std::string& line : splitLines(out)) {
        if (line.rfind("posted <", 0) != 0 || line.back() != '>') continue;
        ids.push_back(line.substr(8, line.size() - 9));
    }
    return ids;
}

// Takes args by value, so a brace list at the call site can be extended with the ids.
std::vector<std::string> withIds(std::vector<std::string> args, const std::vector<std::string>& ids) {
    args.insert(args.end(), ids.begin(), ids.end());
    return args;
}

// A data folder whose servers.dat names one server.
void writeServer(const std::string& dataFolder, const std::string& name, const std::string& host, int port) {
    TServerDefs defs;
    TServerDef& d = defs.add(name);
    d.host = host;
    d.port = port;
    // Two connections let the pool open a second one when a command needs it.
    d.maxConnections = 2;
    defs.saveToFile(THomePath(dataFolder).serversFile());
}

// Fixture with one in-process news server holding alt.test, started in SetUp, and a data folder
// that names it news1. Members are built in declaration order, so dir exists before data and out
// are derived from it.
class CliJobCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        news.addGroup("alt.test");
        news.start();
        writeServer(data, "news1", "127.0.0.1", news.port());
    }
    // After every test no working files may remain in the cache folder or the output folder, so
    // each command must clean up on success and on failure alike.
    void TearDown() override {
        EXPECT_TRUE(workingFiles(THomePath(data).cacheFolder()).empty());
        EXPECT_TRUE(workingFiles(out).empty());
    }
    // Every command of a test uses the fixture's data folder, so it sees the servers file and the
    // cache that earlier commands left.
    qor::test::RunResult cli(std::vector<std::string> args) { return runCli(args, data); }

    NewsServer news;
    TempDir dir;
    std::string data = dir.file("data");
    std::string out = dir.file("out");
};

TEST_F(CliJobCmdTest, GetFetchesAndDecodesTheArticle) {
    // Each test gives randomBytes its own seed, so the content is reproducible and differs between
    // tests.
    const std::string pic = randomBytes(50000, 41);
    news.addArticle("alt.test", uuArticle("a picture", "pic@test", {"hello"}, {{"pic.bin", pic}}));
    // The message-id is given with brackets here and without them below (text@test); both forms
    // are accepted.
    const auto r = cli({"get", "news1", "<pic@test>", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "complete 50000 " + out + "/pic.bin\n");
    EXPECT_EQ(readFile(out + "/pic.bin"), pic);
    // The expected cache path is built with the same articleCacheFileName, from news1 and the id
    // without brackets. The article stays cached after decoding.
    const std::string cached = articleCacheFileName(THomePath(data).cacheFolder(), "news1", "", 0, "pic@test");
    EXPECT_NE(r.err.find("Article file: " + cached + "\n"), std::string::npos) << r.err;
    EXPECT_TRUE(fileExists(cached));
    // Not a terminal: one line per step.
    EXPECT_NE(r.err.find("Download message: Finished\n"), std::string::npos) << r.err;

    // A text-only article is no failure.
    news.addArticle("alt.test", uuArticle("just text", "text@test", {"only words"}, {}));
    // Exit 0 with empty standard output: an article with nothing to decode is reported only as a
    // note on standard error.
    const auto t = cli({"get", "news1", "text@test", "-o", out});
    EXPECT_EQ(t.exitCode, 0) << t.err;
    EXPECT_EQ(t.out, "");
    EXPECT_NE(t.err.find("The article holds no attachment"), std::string::npos);
}

TEST_F(CliJobCmdTest, GetOfSeveralArticlesDecodesThemAsOneFile) {
    // This local holds the file bytes and hides the fixture member of the same name. cli() still
    // uses the fixture's data folder.
    const std::string data = randomBytes(30000, 42);
    const std::vector<std::string> lines = uuLines("movie.avi", data);
    std::vector<std::string> ids;
    for (int p = 0; p < 3; ++p) {
        // Each part is a bare article with a subject numbered (p+1)/3 and its own message-id,
        // m0@test to m2@test.
        std::string a = "Subject: movie (" + std::to_string(p + 1) + "/3)\nMessage-ID: <m" + std::to_string(p) +
                        "@test>\n\n";
        // The uuencoded lines are split into thirds by index. With n lines, part p takes indexes
        // n*p/3 up to but not including n*(p+1)/3, so every line lands in exactly one part.
        for (size_t i = lines.size() * p / 3; i < lines.size() * (p + 1) / 3; ++i) a += lines[i] + "\n";
        news.addArticle("alt.test", a);
        ids.push_back("m" + std::to_string(p) + "@test");
    }
    // Passing all three ids to one get decodes them as a single file.
    const auto r = cli(withIds({"get", "news1", "-o", out}, ids));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "complete 30000 " + out + "/movie.avi\n");
    EXPECT_EQ(readFile(out + "/movie.avi"), data);

    // One of them gone: nothing is joined.
    const auto gone = cli({"get", "news1", "m0@test", "nothere@test", "-o", dir.file("out2")});
    EXPECT_EQ(gone.exitCode, 1);
    // The missing article is named by its bracketed id, and nothing reaches standard output.
    EXPECT_NE(gone.err.find("No such article on news1: <nothere@test>"), std::string::npos) << gone.err;
    EXPECT_EQ(gone.out, "");
}

TEST_F(CliJobCmdTest, GetAndHeadFailures) {
    news.addArticle("alt.test", uuArticle("x", "x@test", {"x"}, {}));
    // Exit 2 marks usage errors found before any connection. Exit 1 marks an unknown article,
    // server or file.
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* err;
    } cases[] = {
        {{"get", "news1", "gone@test", "-o", out}, 1, "No such article on news1: <gone@test>"},
        {{"head", "news1", "gone@test"}, 1, "No such article on news1: <gone@test>"},
        {{"get", "news9", "x@test", "-o", out}, 1, "Server news9 does not exist in"},
        {{"get", "news1"}, 2, "Too few arguments"},
        {{"get", "news1", "a b@test"}, 2, "Not a message-id: a b@test"},
        {{"get", "news1", "x@test", "x@test", "-o", out}, 2, "Message-id given twice: x@test"},
        {{"head", "news1", "x@test", "y@test"}, 2, "Unexpected argument: y@test"},
        {{"extract"}, 2, "Missing article file"},
        {{"extract", dir.file("none.nws"), "-o", out}, 1, "No such file"},
    };
    for (const Case& c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.err << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    news.addArticle("alt.test", uuArticle("y", "y@test", {"y"}, {}));
    // The fault is added only after the cases, so they all ran without it. From here on every
    // ARTICLE command gets 502, and the server's reply text is passed through into the error.
    news.addFault(Fault::reply("ARTICLE", 502, "Access denied"));
    const auto refused = cli({"get", "news1", "y@test", "-o", out});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Server news1 responds: 502 Access denied"), std::string::npos) << refused.err;
}

TEST_F(CliJobCmdTest, HeadPrintsTheHeaderLines) {
    news.addArticle("alt.test", uuArticle("a subject", "h@test", {"body"}, {}));
    const auto r = cli({"head", "news1", "h@test"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Subject: a subject\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Message-ID: <h@test>\n"), std::string::npos) << r.out;
    // Only the header is fetched, so the body text must not appear.
    EXPECT_EQ(r.out.find("body"), std::string::npos);
}

TEST_F(CliJobCmdTest, ExtractRunsAManualExtraction) {
    const std::string a = randomBytes(7000, 43);
    // The article file is written straight to disk rather than posted and carries two attachments.
    writeFile(dir.file("one.nws"), uuArticle("one", "", {}, {{"a.bin", a}, {"b.bin", "bee"}}));
    const auto r = cli({"extract", dir.file("one.nws"), "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Both attachments are decoded in article order, each with its own complete line and byte
    // count.
    EXPECT_EQ(r.out, "complete 7000 " + out + "/a.bin\ncomplete 3 " + out + "/b.bin\n");
    EXPECT_EQ(readFile(out + "/a.bin"), a);
    EXPECT_TRUE(fileExists(dir.file("one.nws")));  // the user's file stays
    EXPECT_NE(r.err.find("Extract from files: Finished"), std::string::npos) << r.err;
}

TEST_F(CliJobCmdTest, PostThenGetGivesTheSameBytes) {
    const std::string bin = randomBytes(40000, 44);
    writeFile(dir.file("file.bin"), bin);
    // The text ends in several blank lines. The posted article keeps the inner blank line, and the
    // uuencoded block follows after a single blank line.
    writeFile(dir.file("text.txt"), "Hello group\n\nsee the file\n\n\n");
    const auto p = cli({"post", "news1", "--group", "alt.test", "--subject", "a file", "--from", "Me <me@example.invalid>",
                        "--text", dir.file("text.txt"), "--attach", dir.file("file.bin")});
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const std::vector<std::string> ids = postedIds(p.out);
    ASSERT_EQ(ids.size(), 1u) << p.out;
    const std::vector<std::string> posted = news.posted();
    ASSERT_EQ(posted.size(), 1u);
    // The sender's display name is put in quotes, and the article goes out with CRLF line ends.
    EXPECT_NE(posted[0].find("From: \"Me\" <me@example.invalid>\r\n"), std::string::npos);
    EXPECT_NE(posted[0].find("\r\n\r\nHello group\r\n\r\nsee the file\r\n\r\nbegin 664 file.bin\r\n"), std::string::npos);

    // ids[0] has no brackets, which get accepts.
    const auto g = cli({"get", "news1", ids[0], "-o", out});
    ASSERT_EQ(g.exitCode, 0) << g.err;
    EXPECT_EQ(g.out, "complete 40000 " + out + "/file.bin\n");
    EXPECT_EQ(readFile(out + "/file.bin"), bin);
}

TEST_F(CliJobCmdTest, PostFailuresAndUsage) {
    writeFile(dir.file("t.txt"), "text\n");
    // The fault answers the final dot of the posted article, so the refusal comes only after the
    // text was sent.
    news.addFault(Fault::reply(".", 441, "Posting failed"));
    const auto refused = cli({"post", "news1", "--group", "alt.test", "--subject", "s", "--from", "a@b.c", "--text",
                              dir.file("t.txt")});
    EXPECT_EQ(refused.exitCode, 1);
    // A refused post still prints one result line, with - in place of a message-id.
    EXPECT_EQ(refused.out, "failed -\n");
    EXPECT_NE(refused.err.find("Server news1 responds: 441 Posting failed"), std::string::npos) << refused.err;

    // Each case leaves out or spoils one option and must exit with 2. The only exception is the
    // unreadable attachment, a run-time failure with exit 1.
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* err;
    } cases[] = {
        {{"post", "news1", "--subject", "s", "--text", dir.file("t.txt")}, 2, "Missing --group"},
        {{"post", "news1", "--group", "alt.test", "--text", dir.file("t.txt")}, 2, "Missing --subject"},
        {{"post", "news1", "--group", "alt.test", "--subject", "s", "--from", "a@b.c"}, 2,
         "You must enter text or add at least 1 attachment"},
        {{"post", "news1", "--group", "alt.test", "--subject", "s", "--text", dir.file("t.txt")}, 2,
         "A sender address is needed"},
        {{"post", "news1", "--group", "alt test", "--subject", "s", "--from", "a@b.c"}, 2, "Not a newsgroup name"},
        {{"post", "news1", "--group", "alt.test", "--subject", "s", "--from", "a@b.c", "--attach", dir.file("no.bin")},
         1, "no.bin"},
        {{"post", "news1", "--group", "alt.test", "--subject", "s", "--from", "a@b.c", "--text", dir.file("t.txt"),
          "--part-size", "10"},
         2, "--part-size must be a whole number from 1000"},
    };
    for (const Case& c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.err << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// A post put aside for later is a record of kind 2 in jobs.dat, which the
// jobs command reads.
TEST_F(CliJobCmdTest, PostLaterKeepsTheJobInTheQueueFile) {
    writeFile(dir.file("t.txt"), "later\n");
    const auto p = cli({"post", "news1", "--group", "alt.test", "--subject", "for later", "--from", "a@b.c",
                        "--text", dir.file("t.txt"), "--later"});
    ASSERT_EQ(p.exitCode, 0) << p.err;
    // With --later the job is queued deactivated instead of posted, so the server has received
    // nothing.
    EXPECT_EQ(p.out, "Queued 1 post job in jobs.dat, deactivated\n");
    EXPECT_TRUE(news.posted().empty());
    const auto j = cli({"jobs"});
    ASSERT_EQ(j.exitCode, 0) << j.err;
    // The jobs listing is matched in fixed-width columns, so a change in column spacing breaks
    // this check.
    EXPECT_NE(j.out.find("Post article  Deactivated  -         news1   for later"), std::string::npos) << j.out;

    // A second one is added behind it; the first stays as it was.
    const auto p2 = cli({"post", "news1", "--group", "alt.test", "--subject", "second", "--from", "a@b.c", "--text",
                         dir.file("t.txt"), "--later"});
    ASSERT_EQ(p2.exitCode, 0) << p2.err;
    const auto j2 = cli({"jobs"});
    EXPECT_NE(j2.out.find("for later"), std::string::npos);
    EXPECT_NE(j2.out.find("second"), std::string::npos);

    // A file this program cannot read whole is never rewritten.
    const std::string jobs = THomePath(data).jobsFile();
    // Four bytes are appended so that jobs.dat no longer reads whole.
    writeFile(jobs, readFile(jobs) + std::string("\x63\x00\x00\x00", 4));
    const std::string before = readFile(jobs);
    const auto p3 = cli({"post", "news1", "--group", "alt.test", "--subject", "third", "--from", "a@b.c", "--text",
                         dir.file("t.txt"), "--later"});
    EXPECT_EQ(p3.exitCode, 1);
    EXPECT_NE(p3.err.find("nothing was changed"), std::string::npos) << p3.err;
    // The third post must refuse with exit 1 and leave jobs.dat byte for byte as it was.
    EXPECT_EQ(readFile(jobs), before);
}

// Ctrl-C while the article comes in: the job is cancelled, the worker stops,
// and the program ends with 1, leaving no half article in the cache.
TEST_F(CliJobCmdTest, InterruptCancelsTheRunningJob) {
    news.addArticle("alt.test", uuArticle("big", "big@test", {}, {{"big.bin", randomBytes(100000, 47)}}));
    // The stall on ARTICLE keeps the transfer running long enough for the signal to arrive while
    // it is still in progress.
    news.addFault(Fault::stall("ARTICLE", 3000, -1));
    const std::string errFile = dir.file("err.txt");
    // The real program is spawned instead of using runCli, because the test must signal the
    // running process. Standard output goes to /dev/null and standard error to a file that is read
    // after the child exits.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{QOR_CLI_PATH, "--data", data, "get", "news1", "big@test", "-o", out};
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must outlive the spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits up to 30 seconds until the server has seen ARTICLE, so SIGINT lands during the
    // transfer and not before the job starts. On timeout the signal is sent anyway.
    while (news.commandCount("ARTICLE") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED requires a normal exit, so the program must handle SIGINT and end with a code
    // rather than be killed by the signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readFile(errFile);
    EXPECT_NE(err.find("Interrupted: cancelling the running jobs"), std::string::npos) << err;
    EXPECT_NE(err.find("<big@test>: Canceled"), std::string::npos) << err;
    // No cache file for the cancelled article may remain.
    EXPECT_FALSE(fileExists(articleCacheFileName(THomePath(data).cacheFolder(), "news1", "", 0, "big@test")));
}

// "127.0.0.1:PORT" from $QOR_INN_ADDR or the file scripts/services/inn.sh writes.
// Against INN2: a file posted as a series of articles with one uuencoded
// block running through them, and one article with text and two
// attachments; get of the posted articles gives the same bytes.
TEST(CliInn, PostThenGetRoundTrip) {
    // The address must end in :PORT. Without one the test is skipped, not failed.
    const std::string addr = qor::test::innAddress();
    const size_t colon = addr.rfind(':');
    if (addr.empty() || colon == std::string::npos)
        GTEST_SKIP() << "INN2 is not running: scripts/services/inn.sh start starts it (./scripts/test.sh does)";
    TempDir dir;
    const std::string data = dir.file("data");
    // The port part is parsed, with 0 when it is not a number.
    writeServer(data, "inn", addr.substr(0, colon), parseInt32Or(addr.substr(colon + 1), 0));
    const std::string big = randomBytes(150000, 45);
    const std::string small = randomBytes(46, 46);
    writeFile(dir.file("big.bin"), big);
    writeFile(dir.file("small.bin"), small);
    writeFile(dir.file("text.txt"), "two files\n");
    // The process id in the subject keeps runs against a shared server apart.
    const std::string tag = "qor-cli " + std::to_string(::getpid());

    auto p = runCli({"post", "inn", "--group", "qor.test.binaries", "--subject", tag + " series", "--from",
                     "tester@example.invalid", "--attach", dir.file("big.bin"), "--part-size", "50000"},
                    data);
    // A connect failure skips the test instead of failing it. "onnect" matches both
    // capitalisations of connect as well as connection.
    if (p.exitCode != 0 && p.err.find("onnect") != std::string::npos)
        GTEST_SKIP() << "INN2 at " << addr << " does not answer: " << p.err;
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const std::vector<std::string> series = postedIds(p.out);
    ASSERT_EQ(series.size(), 5u) << p.out;  // 150000 bytes uuencoded: about 206000

    // Passing all five ids to one get rebuilds the single file.
    auto g = runCli(withIds({"get", "inn", "-o", dir.file("out1")}, series), data);
    ASSERT_EQ(g.exitCode, 0) << g.err;
    EXPECT_EQ(g.out, "complete 150000 " + dir.file("out1/big.bin") + "\n");
    EXPECT_EQ(readFile(dir.file("out1/big.bin")), big);

    p = runCli({"post", "inn", "--group", "qor.test", "--subject", tag + " two files", "--from",
                "tester@example.invalid", "--text", dir.file("text.txt"), "--attach", dir.file("small.bin"), "--attach",
                dir.file("big.bin")},
               data);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const std::vector<std::string> one = postedIds(p.out);
    ASSERT_EQ(one.size(), 1u) << p.out;
    g = runCli({"get", "inn", one[0], "-o", dir.file("out2")}, data);
    ASSERT_EQ(g.exitCode, 0) << g.err;
    // The attachments come out in the order they were given to post.
    EXPECT_EQ(g.out, "complete 46 " + dir.file("out2/small.bin") + "\ncomplete 150000 " + dir.file("out2/big.bin") + "\n");
    EXPECT_EQ(readFile(dir.file("out2/small.bin")), small);
    EXPECT_EQ(readFile(dir.file("out2/big.bin")), big);

    const auto h = runCli({"head", "inn", one[0]}, data);
    ASSERT_EQ(h.exitCode, 0) << h.err;
    EXPECT_NE(h.out.find("Subject: " + tag + " two files\n"), std::string::npos) << h.out;
    // head shows the X-Newsreader header that the program adds to its posts.
    EXPECT_NE(h.out.find("X-Newsreader: Trevasso\n"), std::string::npos) << h.out;
}

}  // namespace

TEST_F(CliJobCmdTest, SearchListsTheHitsOfEveryGroup) {
    news.addGroup("alt.other");
    // Adds a minimal article with only a subject and a sender to the given group.
    auto post = [&](const std::string& group, const std::string& subject) {
        news.addArticle(group, "Subject: " + subject + "\r\nFrom: p <p@x>\r\n\r\nbody\r\n");
    };
    post("alt.test", "Movie [2024] mkv (1/2)");
    post("alt.other", "movie [2024] mkv (2/2)");
    post("alt.test", "Movie [2024] avi (1/1)");
    post("alt.test", "no match here");
    // Matching ignores case, so "Movie" and "movie" both hit, and --none avi drops the avi post.
    // The two mkv parts, one in each group, join into one file whose subject has the part number
    // cut off. It is listed with both groups and counted as 2 hits in 2 groups.
    auto r = cli({"search", "news1", "alt.test", "alt.other", "--text", "movie [2024]", "--none", "avi"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "FID\tSubject\tParts\tGroups\n1\tMovie [2024] mkv \t2/2\talt.test alt.other\n");
    EXPECT_NE(r.err.find("2 hits in 2 groups\n"), std::string::npos) << r.err;

    // --starts-with requires the subject to begin with the text, and --any keeps hits that contain
    // either word; only the avi post is left.
    r = cli({"search", "news1", "alt.test", "--text", "movie", "--starts-with", "--any", "avi", "--any", "nothing"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "FID\tSubject\tParts\tGroups\n1\tMovie [2024] avi \t1/1\talt.test\n");

    // A reply cut short: the hits that came are listed, the exit code says the rest is missing.
    for (int n = 1; n <= 200; ++n) post("alt.other", "many " + std::to_string(n));
    // The 200 extra subjects make the XPAT reply long enough for the fault to cut it off after
    // some hits have arrived. More than ten output lines must still be printed.
    news.addFault(Fault::closeAfter("XPAT", 1500));
    r = cli({"search", "news1", "alt.other", "--text", "many"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("XPAT-search in alt.other incomplete"), std::string::npos) << r.err;
    EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 10);

    // refuseXpat makes the server decline XPAT in that group, and the error carries the 503 code.
    news.refuseXpat("alt.other");
    r = cli({"search", "news1", "alt.other", "--text", "many"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("503"), std::string::npos) << r.err;

    // Each usage case is refused with exit 2 before any search: a missing or blank --text, no
    // group, more than one of the word options, or a bad group name.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } usage[] = {
        {{"search", "news1", "alt.test"}, "--text"},
        {{"search", "news1", "--text", "x"}, "at least one group"},
        {{"search", "news1", "alt.test", "--text", "  "}, "--text"},
        {{"search", "news1", "alt.test", "--text", "x", "--all", "a", "--none", "b"}, "one of --all"},
        {{"search", "news1", "bad group", "--text", "x"}, "Not a newsgroup name"},
    };
    for (const auto& c : usage) {
        r = cli(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(CliJobCmdTest, HeadersFilesTheGroupAndDbListsIt) {
    // 120 articles with distinct ids, each a one-part post, so db files lists 120 files plus its
    // header line, 121 newlines in all.
    for (int n = 1; n <= 120; ++n)
        news.addArticle("alt.test", "Subject: post " + std::to_string(n) + " (1/1)\r\nFrom: p <p@x>\r\nMessage-ID: <h" +
                                        std::to_string(n) + "@x>\r\nDate: Mon, 1 Jan 2024 00:00:00 GMT\r\n\r\nbody\r\n");
    // --mode all fetches the whole range of article numbers 1-120.
    auto r = cli({"headers", "news1", "alt.test", "--mode", "all"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Group alt.test on news1: 120 articles, 1-120\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Fetched 120 of 120 article numbers, 120 headers filed"), std::string::npos) << r.out;
    r = cli({"db", "files", "--server", "news1", "--group", "alt.test"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 121);

    // Nothing new: nothing fetched.
    r = cli({"headers", "news1", "alt.test"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Fetched 0 of 0 article numbers"), std::string::npos) << r.out;

    // --mode range needs a FIRST-LAST value. An unknown server or a group the server does not
    // carry is a run-time failure with exit 1.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } refusals[] = {
        {{"headers", "news1", "alt.test", "--mode", "sideways"}, 2, "--mode takes"},
        {{"headers", "news1", "alt.test", "--mode", "range"}, 2, "FIRST-LAST"},
        {{"headers", "nosuch", "alt.test"}, 1, "nosuch"},
        {{"headers", "news1", "alt.nosuch"}, 1, "No such newsgroup"},
    };
    for (const auto& c : refusals) {
        r = cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}
