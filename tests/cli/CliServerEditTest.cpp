// qor-cli server edit, and the names and logins server add stores.
#include <gtest/gtest.h>

#include "servers/ServerDefs.h"
#include "support/TestSupport.h"

using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Runs server list against the data folder and returns its standard output; a failing exit code is
// reported but the output is still returned.
std::string listLine(const std::string& data) {
    const auto r = runCli({"server", "list"}, data);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace

TEST(CliServerEdit, ChangesOnlyTheGivenFields) {
    TempDir dir;
    const std::string data = dir.path();
    // Only the first line of the password file is used, its newline dropped: the password read
    // back later is "first".
    writeFile(dir.file("pw"), "first\n");
    // Starts with eight connections, no XPAT and no compression, so each step's list line shows
    // which fields that step changed.
    ASSERT_EQ(runCli({"server", "add", "News", "--host", "h1", "--user", "bob", "--password-file", dir.file("pw"),
                      "--connections", "8", "--no-xpat", "--no-compress"},
                     data)
                  .exitCode,
              0);
    // 64 hex characters, the length of a SHA-256 fingerprint.
    const std::string pin(64, 'a');
    // Each line is the whole list output after its step: host h2 keeps port 119, --tls moves it to
    // 563, the explicit 8563 survives --no-tls, and --user "" shows as user=-.
    struct Step {
        std::vector<std::string> args;
        const char* line;
    } steps[] = {
        {{"--host", "h2"},
         "News\th2:119\tplain\tuser=bob\tpassword=yes\tconnections=8\ttimeout=3min\tretries=2\tpipeline=2\tsearch\n"},
        {{"--tls"}, "News\th2:563\ttls\tuser=bob\tpassword=yes\tconnections=8\ttimeout=3min\tretries=2\tpipeline=2\tsearch\n"},
        {{"--pin", pin, "--xpat", "--no-search"},
         "News\th2:563\ttls, pinned\tuser=bob\tpassword=yes\tconnections=8\ttimeout=3min\tretries=2\tpipeline=2\txpat\n"},
        {{"--insecure", "--port", "8563", "--timeout", "5", "--retries", "0"},
         "News\th2:8563\ttls, any certificate\tuser=bob\tpassword=yes\tconnections=8\ttimeout=5min\tretries=0\tpipeline=2\txpat\n"},
        {{"--verify", "--no-tls", "--user", "", "--connections", "2"},
         "News\th2:8563\tplain\tuser=-\tpassword=yes\tconnections=2\ttimeout=5min\tretries=0\tpipeline=2\txpat\n"},
        {{"--compress"},
         "News\th2:8563\tplain\tuser=-\tpassword=yes\tconnections=2\ttimeout=5min\tretries=0\tpipeline=2\txpat\tcompress\n"},
        {{"--no-compress", "--no-xpat"},
         "News\th2:8563\tplain\tuser=-\tpassword=yes\tconnections=2\ttimeout=5min\tretries=0\tpipeline=2\n"},
        {{"--pipeline", "1"},
         "News\th2:8563\tplain\tuser=-\tpassword=yes\tconnections=2\ttimeout=5min\tretries=0\tpipeline=1\n"},
    };
    // Steps build on each other, so their order matters; the server is addressed as news though it
    // was added as News.
    for (const Step& s : steps) {
        std::vector<std::string> args = {"server", "edit", "news"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        const auto r = runCli(args, data);
        ASSERT_EQ(r.exitCode, 0) << s.args[0] << ": " << r.err;
        EXPECT_EQ(listLine(data), s.line) << s.args[0];
    }
    // server list shows neither the password nor the pin, so the file is read back to check them.
    qor::TServerDefs defs;
    ASSERT_TRUE(defs.loadFromFile(dir.file("servers.dat")).ok());
    EXPECT_EQ(defs.item(0).password, "first") << "no --password-file: the password stays";
    EXPECT_EQ(defs.item(0).pinSHA256, "") << "--insecure drops the pin";
    writeFile(dir.file("pw2"), "second\n");
    ASSERT_EQ(runCli({"server", "edit", "News", "--password-file", dir.file("pw2")}, data).exitCode, 0);
    ASSERT_TRUE(defs.loadFromFile(dir.file("servers.dat")).ok());
    EXPECT_EQ(defs.item(0).password, "second");
    // Edits under another spelling keep the name as it was added.
    EXPECT_EQ(defs.item(0).name, "News");
}

TEST(CliServerEdit, CompressionIsOnForAFileWrittenBeforeTheSetting) {
    TempDir dir;
    // A file with only Host and Port, CRLF line ends and no Compress key.
    writeFile(dir.file("servers.dat"), "[old]\r\nHost=h\r\nPort=119\r\n");
    // Unset keys take their defaults: four connections, a three-minute timeout, two retries,
    // pipeline 2, and search, XPAT and compression all on.
    EXPECT_EQ(listLine(dir.path()),
              "old\th:119\tplain\tuser=-\tpassword=no\tconnections=4\ttimeout=3min\tretries=2\tpipeline=2\tsearch\txpat\tcompress\n");
    ASSERT_EQ(runCli({"server", "edit", "old", "--no-compress"}, dir.path()).exitCode, 0);
    // Turning compression off writes Compress=0 explicitly rather than dropping the key.
    EXPECT_NE(readFile(dir.file("servers.dat")).find("Compress=0"), std::string::npos);
    EXPECT_EQ(listLine(dir.path()).find("compress"), std::string::npos);
}

TEST(CliServerEdit, RefusalsLeaveTheFileAlone) {
    TempDir dir;
    // The file after one add; every refusal below must leave it byte for byte the same.
    ASSERT_EQ(runCli({"server", "add", "taken", "--host", "h"}, dir.path()).exitCode, 0);
    const std::string before = readFile(dir.file("servers.dat"));
    // Usage errors exit with 2, an unknown server with 1; each message is looked for as a
    // substring of standard error. An add under an existing name in other case points to the edit
    // command.
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    } cases[] = {
        {{"server", "add", "TAKEN", "--host", "h"}, 2, "qor-cli server edit TAKEN"},
        {{"server", "edit", "nothere", "--host", "h"}, 1, "No server \"nothere\""},
        {{"server", "edit", "taken", "--host", ""}, 2, "The host is required"},
        {{"server", "edit", "taken", "--insecure"}, 2, "only makes sense with TLS"},
        {{"server", "edit", "taken", "--tls", "--no-tls"}, 2, "not both"},
        {{"server", "edit", "taken", "--compress", "--no-compress"}, 2, "not both"},
        {{"server", "edit", "taken", "--tls", "--pin", "ab", "--verify"}, 2, "not both"},
        {{"server", "edit", "taken", "--port", "x"}, 2, "The port must be a whole number, not \"x\""},
        {{"server", "edit", "taken", "--connections", "101"}, 2, "Connections must be a whole number from 1 to 100"},
        {{"server", "edit", "taken", "--user", "a\nb"}, 2, "A user name cannot hold"},
        {{"server", "edit", "taken", "--pipeline", "0"}, 2, "Pipelining must be a whole number from 1 to 16"},
        {{"server", "edit", "taken", "--pipeline", "17"}, 2, "Pipelining must be a whole number from 1 to 16"},
        {{"server", "edit"}, 2, "Too few arguments"},
        {{"server", "add", "a]b", "--host", "h"}, 2, "A server name cannot hold \"]\""},
        {{"server", "add", "pad ", "--host", "h"}, 2, "cannot begin or end with a blank"},
        {{"server", "add", std::string(256, 'n'), "--host", "h"}, 2, "at most 255 bytes"},
    };
    for (const Case& c : cases) {
        const auto r = runCli(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exit) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Checked once after all cases, so any refusal that wrote to the file shows here.
    EXPECT_EQ(readFile(dir.file("servers.dat")), before);
    const auto help = runCli({"server", "--help"});
    EXPECT_NE(help.out.find("server edit NAME"), std::string::npos);
    EXPECT_EQ(help.out.find("redefines"), std::string::npos);
}

TEST(CliServerEdit, LoginsAreStoredExactly) {
    TempDir dir;
    // Blanks around the user name and around the password line are kept; only the line's newline
    // is dropped.
    writeFile(dir.file("pw"), " pass word \n");
    ASSERT_EQ(runCli({"server", "add", "s", "--host", "h", "--user", " bob ", "--password-file", dir.file("pw")},
                     dir.path())
                  .exitCode,
              0);
    qor::TServerDefs defs;
    ASSERT_TRUE(defs.loadFromFile(dir.file("servers.dat")).ok());
    EXPECT_EQ(defs.item(0).userName, " bob ");
    EXPECT_EQ(defs.item(0).password, " pass word ");
    // A four-byte file with a NUL inside the password; the edit is refused with exit code 1, not
    // 2.
    writeFile(dir.file("nul"), std::string("p\0w\n", 4));
    const auto r = runCli({"server", "edit", "s", "--password-file", dir.file("nul")}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("holds a NUL character"), std::string::npos) << r.err;
}
