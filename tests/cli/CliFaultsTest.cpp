// qor-cli against servers that fail: every retry is shown and counted
// against the server's limit, the end names the reason; warnings appear on
// every connect; a plain connection to a TLS port says so.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/FileTools.h"
#include "config/HomePath.h"
#include "demoset/PostSet.h"
#include "newsd/NewsServer.h"
#include "servers/ServerDefs.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::newsd::Fault;
using qor::newsd::NewsServer;
using qor::test::runCli;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Retries without the real pauses of ten seconds and more.
const std::map<std::string, std::string> kShortPauses{{"QOR_RETRY_PAUSE_MS", "10"}};

// Writes a servers file in the data folder with one server on the local address, allowing one
// connection and the given number of retries. The tls flag sets both secure and allowUntrusted, so
// a self-signed test certificate is accepted with a warning. ensureDir comes first because the
// data folder does not exist yet.
void writeServer(const std::string& data, const std::string& name, int port, bool tls = false, int retries = 1) {
    TServerDefs defs;
    TServerDef& d = defs.add(name);
    d.host = "127.0.0.1";
    d.port = port;
    d.maxConnections = 1;
    d.timeoutRetries = retries;
    d.secure = tls;
    d.allowUntrusted = tls;
    ensureDir(data);
    defs.saveToFile(THomePath(data).serversFile());
}

// One small file posted as one article; answers its message-id.
std::string postOne(NewsServer& news, const std::string& nzbPath) {
    // A 5000-byte file of seeded content, posted as a single article.
    postset::PostFile f;
    f.name = "one.bin";
    f.size = 5000;
    f.seed = 11;
    postset::PostOptions o;
    std::string id;
    // The callback adds each article to the group and keeps the last message-id, which for one
    // article is its only one.
    const auto entries = postset::postFiles({f}, o, [&](const postset::Article& a) {
        news.addArticle("alt.binaries.test", a.text);
        id = a.messageId;
    });
    // The NZB lists the posted entries for the download command.
    writeFile(nzbPath, postset::nzbText(entries, o));
    return id;
}

}  // namespace

// Each case pairs a fault with the reason the retry line must name and the last error line.
// Download prefixes that last line with "error:", get does not.
TEST(CliFaults, RetriesAreShownAndEndWithTheReason) {
    struct Case {
        const char* name;
        bool download;
        Fault fault;
        std::string reason;  // as the retry line names it
        std::string error;   // the last word of the run
    } cases[] = {
        {"get, closed in the middle of the article", false, Fault::closeAfter("ARTICLE", 200, -1),
         "Connection closed", "Connection closed"},
        {"get, 400 at the greeting", false, Fault::reply("", 400, "Service temporarily unavailable", -1),
         "400 Service temporarily unavailable", "Server news1 responds: 400 Service temporarily unavailable"},
        {"download, closed in the middle of the article", true, Fault::closeAfter("ARTICLE", 200, -1),
         "Connection closed", "error: Connection closed"},
        {"download, 400 at the greeting", true, Fault::reply("", 400, "Service temporarily unavailable", -1),
         "400 Service temporarily unavailable", "error: Server news1 responds: 400 Service temporarily unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string data = dir.file("data");
        NewsServer news;
        news.addGroup("alt.binaries.test");
        const std::string id = postOne(news, dir.file("one.nzb"));
        // The fault is added before start, so the first connection already meets it.
        news.addFault(c.fault);
        news.start();
        // The port is known only once the server has started, so the servers file is written after
        // start.
        writeServer(data, "news1", news.port());
        const std::vector<std::string> args =
            c.download ? std::vector<std::string>{"download", dir.file("one.nzb"), "--server", "news1", "-o",
                                                  dir.file("out")}
                       : std::vector<std::string>{"get", "news1", id, "-o", dir.file("out")};
        const auto r = runCli(args, data, kShortPauses);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // With timeoutRetries set to 1, exactly one retry line must appear and no line numbered 2.
        const size_t retry = r.err.find("news1: retry 1 of 1: " + c.reason + "\n");
        EXPECT_NE(retry, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("retry 2 of"), std::string::npos) << r.err;
        // rfind takes the last occurrence of the error. It must come after the retry line, so the
        // reason closes the run.
        const size_t end = r.err.rfind(c.error + "\n");
        ASSERT_NE(end, std::string::npos) << r.err;
        EXPECT_GT(end, retry) << r.err;
        EXPECT_EQ(news.connectionCount(), 2);  // the first try and the one retry
    }
}

TEST(CliFaults, AnUntrustedCertificateIsWarnedAboutOnEveryRun) {
    TempDir dir;
    // makeTestPki writes certificates into the temporary folder. The self-signed pair cannot be
    // verified, which is what triggers the warning.
    const newsd::TestPki pki = newsd::makeTestPki(dir.path());
    newsd::Options o;
    o.tls = true;
    o.certFile = pki.selfSignedCert;
    o.keyFile = pki.selfSignedKey;
    NewsServer news(o);
    news.addGroup("alt.binaries.test");
    const std::string id = postOne(news, dir.file("one.nzb"));
    news.start();
    // Both get and fetch run twice each, and every run must show the warning.
    const std::vector<std::vector<std::string>> commands = {
        {"get", "tls1", id, "-o", dir.file("out")},
        {"fetch", "tls1", id, "-o", dir.file("fetched")},
    };
    int runs = 0;
    for (const auto& args : commands) {
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(args[0] + " run " + std::to_string(run));
            // A data folder of its own each time: no article in its cache, so every run connects.
            const std::string data = dir.file("data" + std::to_string(++runs));
            writeServer(data, "tls1", news.port(), true);
            const auto r = runCli(args, data);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.err.find("warning: certificate of 127.0.0.1 not verified (self-signed certificate); "
                                 "untrusted certificates are allowed for this server\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

TEST(CliFaults, APlainConnectionToATlsPortSaysHowToAskForTls) {
    TempDir dir;
    const newsd::TestPki pki = newsd::makeTestPki(dir.path());
    newsd::Options o;
    o.tls = true;
    o.certFile = pki.serverCert;
    o.keyFile = pki.serverKey;
    NewsServer news(o);
    news.addGroup("alt.binaries.test");
    news.start();
    const std::string data = dir.file("data");
    // Two retries are allowed, so the absence of any retry line shows that the TLS diagnosis ends
    // the run at once.
    writeServer(data, "plain", news.port(), false, 2);
    const std::string port = std::to_string(news.port());
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"over", "nntp://127.0.0.1:" + port, "alt.binaries.test", "--timeout", "60"},
         "this port speaks TLS: use nntps://"},
        {{"get", "plain", "x@example.invalid", "-o", dir.file("out")}, "this port speaks TLS: use --tls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto r = runCli(c.args, data, kShortPauses);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("retry "), std::string::npos) << r.err;  // a TLS port stays one
    }
}
