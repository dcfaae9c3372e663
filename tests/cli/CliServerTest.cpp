// qor-cli server add/list/remove, and the network commands with a server name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "newsd/NewsServer.h"
#include "servers/ServerDefs.h"
#include "support/TestSupport.h"

using qor::newsd::NewsServer;
using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;

TEST(CliServer, AddListRemoveKeepThePasswordPrivate) {
    TempDir dir;
    const std::string data = dir.file("data");
    // Only the first line becomes the password; the second line is ignored.
    qor::test::writeFile(dir.file("pw"), "s3cret\nignored\n");
    // --tls without --port gives port 563, as checked below.
    auto r = runCli({"server", "add", "news1", "--host", "news.example.net", "--tls", "--user", "bob",
                     "--password-file", dir.file("pw"), "--connections", "8"},
                    data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // No password file here: the password is taken from the QOR_PASSWORD environment variable.
    r = runCli({"server", "add", "news2", "--host", "h2", "--port", "8119"}, data, {{"QOR_PASSWORD", "envpw"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // servers.dat must be readable and writable by its owner only.
    struct stat st {};
    ASSERT_EQ(::stat((data + "/servers.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The password is not stored as plain text, yet loadFromFile recovers it.
    EXPECT_EQ(readFile(data + "/servers.dat").find("s3cret"), std::string::npos);
    qor::TServerDefs defs;
    defs.loadFromFile(data + "/servers.dat");
    ASSERT_EQ(defs.count(), 2u);
    EXPECT_EQ(defs.item(0).password, "s3cret");
    EXPECT_EQ(defs.item(0).port, 563);
    EXPECT_EQ(defs.item(0).maxConnections, 8);
    EXPECT_EQ(defs.item(1).password, "envpw");
    EXPECT_EQ(defs.item(1).port, 8119);

    // The list shows password=yes but never the password itself.
    r = runCli({"server", "list"}, data);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.out.find("envpw"), std::string::npos);
    EXPECT_NE(r.out.find("news1\tnews.example.net:563\ttls\tuser=bob\tpassword=yes\tconnections=8"), std::string::npos)
        << r.out;
    // Names match whatever their case: NEWS1 removes news1 and leaves news2.
    r = runCli({"server", "remove", "NEWS1"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runCli({"server", "list"}, data);
    EXPECT_EQ(r.out.find("news1"), std::string::npos);
    EXPECT_NE(r.out.find("news2"), std::string::npos);
}

TEST(CliServer, Refusals) {
    TempDir dir;
    ASSERT_EQ(runCli({"server", "add", "taken", "--host", "h"}, dir.path()).exitCode, 0);
    const std::string before = readFile(dir.file("servers.dat"));
    // A password is accepted only from a file or the environment, so --password is an unknown
    // option; usage errors exit with 2, an unknown server with 1, and servers.dat must stay
    // unchanged.
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    } cases[] = {
        {{"server", "add", "a/b", "--host", "h"}, 2, "special characters"},
        {{"server", "add", "TAKEN", "--host", "h"}, 2, "Server name already exists"},
        {{"server", "add", "x"}, 2, "--host is required"},
        {{"server", "add", "x", "--host", "h", "--port", "0"}, 2, "The port must be"},
        {{"server", "add", "x", "--host", "h", "--tls", "--insecure", "--pin", std::string(64, 'a')}, 2, "not both"},
        {{"server", "add", "x", "--host", "h", "--tls", "--pin", "abc"}, 2, "SHA-256 fingerprint"},
        {{"server", "add", "x", "--host", "h", "--insecure"}, 2, "only makes sense with TLS"},
        {{"server", "add", "x", "--host", "h", "--password", "p"}, 2, "Unknown option: --password"},
        {{"server", "remove", "nothere"}, 1, "No server \"nothere\""},
        {{"server", "frob"}, 2, "Unknown action"},
    };
    for (const Case& c : cases) {
        const auto r = runCli(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exit) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(dir.file("servers.dat")), before);
}

// fetch takes a server name from servers.dat in place of an address, with that server's connection
// limit.
TEST(CliServer, FetchByServerNameUsesThePoolsConnections) {
    NewsServer news;
    news.addGroup("alt.test");
    std::vector<std::string> ids;
    // Twelve articles, each with its own message-id, more than the three connections allowed, so
    // connections must be reused.
    for (int i = 0; i < 12; ++i) {
        const std::string id = "pool" + std::to_string(i) + "@x";
        news.addArticle("alt.test", "Subject: s\r\nMessage-ID: <" + id + ">\r\n\r\nbody " + std::to_string(i) + "\r\n");
        ids.push_back(id);
    }
    news.start();
    TempDir dir;
    const std::string data = dir.file("data");
    ASSERT_EQ(runCli({"server", "add", "local", "--host", "127.0.0.1", "--port", std::to_string(news.port()),
                      "--connections", "3"},
                     data)
                  .exitCode,
              0);
    std::vector<std::string> args = {"fetch", "local"};
    args.insert(args.end(), ids.begin(), ids.end());
    // An id the server lacks; it makes the exit code 1 while the others are still written.
    args.push_back("missing@x");
    args.push_back("-o");
    args.push_back(dir.file("out"));
    const auto r = runCli(args, data);
    EXPECT_EQ(r.exitCode, 1);  // the missing one
    EXPECT_NE(r.err.find("missing@x: no such article"), std::string::npos) << r.err;
    for (const std::string& id : ids) {
        // Files in out have LF line ends: each CR directly before an LF is dropped from the
        // server's text to build the expected content.
        std::string expected = news.articleText(id);
        std::string lf;
        for (size_t i = 0; i < expected.size(); ++i)
            if (!(expected[i] == '\r' && i + 1 < expected.size() && expected[i + 1] == '\n')) lf += expected[i];
        EXPECT_EQ(readFile(dir.file("out/" + id)), lf) << id;
        EXPECT_NE(r.out.find(dir.file("out/" + id)), std::string::npos);
    }
    EXPECT_EQ(qor::test::listDir(dir.file("out")).size(), ids.size());  // the private cache is gone
    EXPECT_EQ(news.connectionCount(), 3);  // the server's three connections, each reused
}

TEST(CliServer, OverByServerName) {
    NewsServer news;
    news.addGroup("alt.test");
    news.addArticle("alt.test", "Subject: hello\r\nFrom: a@b\r\nMessage-ID: <o1@x>\r\n\r\nbody\r\n");
    news.start();
    TempDir dir;
    ASSERT_EQ(runCli({"server", "add", "local", "--host", "127.0.0.1", "--port", std::to_string(news.port())},
                     dir.path())
                  .exitCode,
              0);
    const auto r = runCli({"over", "local", "alt.test"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // rfind with position 0 tests that the output starts with article number 1, the subject and
    // the sender, tab separated.
    EXPECT_EQ(r.out.rfind("1\thello\ta@b\t", 0), 0u) << r.out;
    const auto bad = runCli({"over", "nosuch", "alt.test"}, dir.path());
    EXPECT_EQ(bad.exitCode, 1);
    // An unknown name is reported together with the names servers.dat holds.
    EXPECT_NE(bad.err.find("No server \"nosuch\" in servers.dat (known: local)"), std::string::npos) << bad.err;
}
