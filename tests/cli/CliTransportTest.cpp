// qor-cli fetch, over and xpat against newsd.
#include <gtest/gtest.h>

#include <string>

#include "common/StrTools.h"
#include "newsd/NewsServer.h"
#include "support/TestSupport.h"

using qor::newsd::Fault;
using qor::newsd::NewsServer;
using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;

namespace {

std::string article(const std::string& id, const std::string& subject, const std::string& body) {
    return "From: poster <p@x>\r\nSubject: " + subject + "\r\nDate: Tue, 05 Feb 2008 11:11:12 +0100\r\nMessage-ID: <" +
           id + ">\r\n\r\n" + body;
}

class CliNetTest : public ::testing::Test {
protected:
    void SetUp() override { start(qor::newsd::Options{}); }
    void start(const qor::newsd::Options& o) {
        server = std::make_unique<NewsServer>(o);
        server->addGroup("alt.test");
        server->addArticle("alt.test", article("one@x", "file.rar (1/2)", "body one\r\n..dot\r\n"));
        server->addArticle("alt.test", article("dir/two@x", "file.rar (2/2)", "body two\r\n"));
        server->addArticle("alt.test", article("three@x", "other.nfo", "nfo\r\n"));
        server->start();
        url = "nntp://127.0.0.1:" + std::to_string(server->port());
    }
    std::unique_ptr<NewsServer> server;
    std::string url;
    TempDir dir;
};

}  // namespace

TEST_F(CliNetTest, FetchWritesEachArticle) {
    const std::string out = dir.file("out");
    auto r = runCli({"fetch", url, "one@x", "<dir/two@x>", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string one = "From: poster <p@x>\nSubject: file.rar (1/2)\nDate: Tue, 05 Feb 2008 11:11:12 +0100\n"
                            "Message-ID: <one@x>\n\nbody one\n..dot\n";
    EXPECT_EQ(readFile(out + "/one@x"), one);
    const auto lines = qor::splitLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "220 " + std::to_string(one.size()) + " " + out + "/one@x");
    // The "/" cannot stay in a name: a readable prefix and a hash of the id.
    ASSERT_EQ(lines[1].rfind("220 ", 0), 0u) << lines[1];
    const std::string two = lines[1].substr(lines[1].find(' ', 4) + 1);
    EXPECT_EQ(two.rfind(out + "/dir-two@x~", 0), 0u) << two;
    EXPECT_NE(readFile(two).find("body two"), std::string::npos);

    // A missing article: its line says so, the rest is still fetched, exit 1.
    r = runCli({"fetch", url, "missing@x", "three@x", "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.substr(0, 8), "430 0 -\n");
    EXPECT_NE(r.out.find("/three@x\n"), std::string::npos);
    EXPECT_NE(r.err.find("missing@x: 430 "), std::string::npos) << r.err;
    EXPECT_EQ(qor::test::listDir(out).size(), 3u);
}

TEST_F(CliNetTest, IdsThatCleanAlikeGoToFilesOfTheirOwn) {
    // Ids as a common posting tool writes them: they differ only after "?".
    server->addArticle("alt.test", article("set?1=0:768000", "set (1/2)", "first half\r\n"));
    server->addArticle("alt.test", article("set?2=768000:768000", "set (2/2)", "second half\r\n"));
    const std::string out = dir.file("out");
    const auto r = runCli({"fetch", url, "set?1=0:768000", "set?2=768000:768000", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto files = qor::test::listDir(out);
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& f : files) EXPECT_EQ(f.rfind("set~", 0), 0u) << f;
    const std::string a = readFile(out + "/" + files[0]), b = readFile(out + "/" + files[1]);
    EXPECT_NE(a.find("first half") == std::string::npos, b.find("first half") == std::string::npos);
    EXPECT_NE(a.find("second half") == std::string::npos, b.find("second half") == std::string::npos);
}

TEST_F(CliNetTest, FetchCutOffLeavesNoFile) {
    server->addFault(Fault::closeAfter("ARTICLE", 40));
    const std::string out = dir.file("out");
    const auto r = runCli({"fetch", url, "one@x", "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Connection closed"), std::string::npos) << r.err;
    EXPECT_TRUE(qor::test::listDir(out).empty());
}

TEST_F(CliNetTest, OverPrintsParsedLinesAndCountsSkipped) {
    server->addRawOverviewLine("alt.test", "garbage line without tabs");
    server->addRawOverviewLine("alt.test", "17\tno id\tx\tdate\t\t\t5\t1");
    auto r = runCli({"over", url, "alt.test"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "1\tfile.rar (1/2)\tposter <p@x>\t2008-02-05T10:11:12Z\tone@x\t" +
                  std::to_string(server->articleText("one@x").size()) + "\t2\n"
                  "2\tfile.rar (2/2)\tposter <p@x>\t2008-02-05T10:11:12Z\tdir/two@x\t" +
                  std::to_string(server->articleText("dir/two@x").size()) + "\t1\n"
                  "3\tother.nfo\tposter <p@x>\t2008-02-05T10:11:12Z\tthree@x\t" +
                  std::to_string(server->articleText("three@x").size()) + "\t1\n");
    EXPECT_EQ(r.err, "Skipped lines: 2\n");

    r = runCli({"over", url, "alt.test", "2-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 2), "2\t");
    r = runCli({"over", url, "alt.test", "3", "--raw"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 12), "3\tother.nfo\t");
    EXPECT_NE(r.out.find("\tXref: newsd alt.test:3\n"), std::string::npos);
}

TEST_F(CliNetTest, XpatPrintsMatches) {
    const auto r = runCli({"xpat", url, "alt.test", "1-", "*(?/2)"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1\tfile.rar (1/2)\n2\tfile.rar (2/2)\n");
}

TEST_F(CliNetTest, ServerRefusalsPrintTheReply) {
    auto r = runCli({"over", url, "no.such.group"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("411 No such newsgroup"), std::string::npos) << r.err;
    server->addFault(Fault::greeting400());
    r = runCli({"xpat", url, "alt.test", "1-", "*"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("400 Service temporarily unavailable"), std::string::npos) << r.err;
}

TEST_F(CliNetTest, PasswordFromFileOrEnvironmentOnly) {
    start(qor::newsd::Options{false, "", "", "bob", "pa ss", true, 0});
    const std::string authed = "nntp://bob@127.0.0.1:" + std::to_string(server->port());
    qor::test::writeFile(dir.file("pw"), "pa ss\n");
    auto r = runCli({"xpat", authed, "alt.test", "1-", "other*", "--password-file", dir.file("pw"), "--log"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3\tother.nfo\n");
    EXPECT_NE(r.err.find("<- AUTHINFO PASS xxxxx"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pa ss"), std::string::npos);

    r = runCli({"xpat", authed, "alt.test", "1-", "other*"}, "", {{"QOR_PASSWORD", "pa ss"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = runCli({"xpat", authed, "alt.test", "1-", "other*"}, "", {{"QOR_PASSWORD", "wrong"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("481 "), std::string::npos) << r.err;
    r = runCli({"xpat", authed, "alt.test", "1-", "*", "--password-file", dir.file("nope")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot read the password file"), std::string::npos) << r.err;
}

TEST(CliNetUsage, BadArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"fetch", "nntp://bob:secret@host", "a@b"}, "not in the URL"},
        {{"fetch", "http://host", "a@b"}, "must start with nntp://"},
        {{"fetch", "nntp://host:0", "a@b"}, "The port must be"},
        {{"fetch", "nntp://host:99999", "a@b"}, "The port must be"},
        {{"fetch", "nntp://", "a@b"}, "names no host"},
        {{"fetch", "nntp://host"}, "Too few arguments"},
        {{"over", "nntp://host"}, "Too few arguments"},
        {{"xpat", "nntp://host", "g", "1-"}, "Too few arguments"},
        {{"fetch", "nntp://host", "a@b", "--password", "x"}, "Unknown option: --password"},
    };
    for (const Case& c : cases) {
        const auto r = runCli(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    for (const char* cmd : {"fetch", "over", "xpat"}) {
        const auto r = runCli({cmd, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("--password-file"), std::string::npos);
    }
}

TEST(CliNetTls, VerifiedByDefaultAndExplicitFlags) {
    TempDir dir;
    const auto pki = qor::newsd::makeTestPki(dir.file("pki"));
    qor::newsd::Options o;
    o.tls = true;
    o.certFile = pki.selfSignedCert;
    o.keyFile = pki.selfSignedKey;
    NewsServer server(o);
    server.addGroup("alt.test");
    server.addArticle("alt.test", article("one@x", "s", "b\r\n"));
    server.start();
    const std::string url = "nntps://localhost:" + std::to_string(server.port());

    auto r = runCli({"xpat", url, "alt.test", "1-", "*"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("self-signed certificate"), std::string::npos) << r.err;

    r = runCli({"xpat", url, "alt.test", "1-", "*", "--insecure"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: certificate of localhost not verified"), std::string::npos) << r.err;

    r = runCli({"xpat", url, "alt.test", "1-", "*", "--pin", qor::newsd::certificateFingerprint(pki.selfSignedCert)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1\ts\n");
}
