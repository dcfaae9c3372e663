// COMPRESS DEFLATE against newsd: what each kind of server answers, the
// login before it, damaged and overlong compressed data, the faults on a
// compressed connection, and compression inside TLS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/ByteSink.h"
#include "newsd/NewsServer.h"
#include "support/TestSupport.h"
#include "transport/NNTPConnection.h"

using namespace qor;
using newsd::Fault;
using newsd::NewsServer;

namespace {

// Enough repetitive overview lines that compression can be required to shrink them to under a
// third.
constexpr int kArticles = 1500;

// Headers as binary posts carry them, so the overview lines look like a
// real group's: long subjects and senders that repeat with small changes.
void addPosts(NewsServer& server, const std::string& group) {
    for (int i = 1; i <= kArticles; ++i) {
        // Each file has 40 parts: i=41 gives file 2, part 1, and who = 14 % 23 = 14, so the
        // senders cycle through 23 names.
        const int file = (i - 1) / 40 + 1, part = (i - 1) % 40 + 1, who = file * 7 % 23;
        const std::string subject = "[" + std::to_string(file % 20 + 1) + "/20] - \"Some.Show.S01E" +
                                    std::to_string(file % 30 + 1) + ".1080p.WEB-DL.DDP5.1.H.264-GRP.part" +
                                    std::to_string(file) + ".rar\" yEnc (" + std::to_string(part) + "/40)";
        // Mixing i into the Message-ID keeps every id distinct while the rest of each header
        // repeats. The product is unsigned and wraps modulo 2^32.
        server.addArticle(group, "From: Poster" + std::to_string(who) + " <poster" + std::to_string(who) +
                                     "@example.com>\r\nNewsgroups: " + group + "\r\nSubject: " + subject +
                                     "\r\nDate: Tue, 05 Mar 2024 10:" + std::to_string(10 + i % 50) +
                                     ":00 +0000\r\nMessage-ID: <part" + std::to_string(part) + "of40." +
                                     std::to_string(i * 2654435761u) + "@powerpost.local>\r\n\r\nbody\r\n");
    }
}

class CompressionTest : public ::testing::Test {
protected:
    // Replaces any earlier server, so one test can restart with other options. conn keeps its
    // login fields between calls, but its timeout is reset to 5000 here.
    void serve(newsd::Options options = {}) {
        server = std::make_unique<NewsServer>(options);
        server->addGroup("alt.test");
        addPosts(*server, "alt.test");
        server->start();
        conn.host = "127.0.0.1";
        conn.port = server->port();
        conn.timeout = 5000;
    }

    // The overview lines of the whole group, and the bytes they took on the
    // wire and as read.
    std::vector<std::string> xoverAll(int64_t& wire, int64_t& plain) {
        std::vector<std::string> lines;
        // The callback holds a reference to this call's local vector, so it is set again on every
        // call.
        conn.onXOverLine = [&](std::string_view line, int64_t) { lines.emplace_back(line); };
        conn.selectGroup("alt.test");
        // The byte counters accumulate over the whole connection, so this XOVER's share is the
        // difference. "Wire" counts bytes as received, "plain" counts them after inflating.
        const int64_t wire0 = conn.receivedWireBytes(), plain0 = conn.receivedPlainBytes();
        conn.xoverRange(1, kArticles);
        wire = conn.receivedWireBytes() - wire0;
        plain = conn.receivedPlainBytes() - plain0;
        return lines;
    }

    std::unique_ptr<NewsServer> server;
    TNNTPConnection conn;
};

}  // namespace

TEST_F(CompressionTest, EveryKindOfServerGivesTheSameLines) {
    // Each case is one server behaviour. A nonzero capabilitiesCode injects that error reply to
    // CAPABILITIES.
    struct Case {
        const char* name;
        int capabilitiesCode;  // 0: the server knows CAPABILITIES
        bool offer;
        bool refuse;
        bool compressed;
    } cases[] = {
        {"no CAPABILITIES (500)", 500, true, false, false},
        {"no CAPABILITIES (501)", 501, true, false, false},
        {"capabilities without COMPRESS", 0, false, false, false},
        {"COMPRESS answered 403", 0, true, true, false},
        {"COMPRESS DEFLATE accepted", 0, true, false, true},
    };
    std::vector<std::string> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newsd::Options o;
        o.offerCompress = c.offer;
        o.refuseCompress = c.refuse;
        serve(o);
        if (c.capabilitiesCode) server->addFault(Fault::reply("CAPABILITIES", c.capabilitiesCode, "What?", -1));
        conn.connect();
        // Compression counts as offered only when CAPABILITIES succeeded and listed it.
        EXPECT_EQ(conn.compressionOffered(), c.offer && !c.capabilitiesCode);
        EXPECT_EQ(conn.askForCompression(), c.compressed);
        EXPECT_EQ(conn.compressed(), c.compressed);
        EXPECT_EQ(conn.askForCompression(), c.compressed) << "asked once per connection";
        // Together with the repeated ask above, this shows that at most one COMPRESS is sent; a
        // 403 refusal still counts as one.
        EXPECT_EQ(server->commandCount("COMPRESS"), c.offer && !c.capabilitiesCode ? 1 : 0);

        int64_t wire = 0, plain = 0;
        const std::vector<std::string> lines = xoverAll(wire, plain);
        ASSERT_EQ(lines.size(), static_cast<size_t>(kArticles));
        // The first case, uncompressed, sets the reference; every later case must match it line
        // for line.
        if (reference.empty()) reference = lines;
        EXPECT_EQ(lines, reference);
        if (c.compressed) {
            EXPECT_LT(wire * 3, plain) << wire << " bytes on the wire for " << plain;
        } else {
            EXPECT_EQ(wire, plain);
        }
        // Later commands on the same connection work either way.
        EXPECT_EQ(conn.groupInfo("alt.test").count, kArticles);
        // A second XOVER on the same connection checks that the compressed stream carries on past
        // the first reply.
        EXPECT_EQ(xoverAll(wire, plain), reference);
        conn.disconnect();
        conn.connect();
        EXPECT_FALSE(conn.compressed()) << "a new connection starts plain";
        conn.disconnect();
    }
}

TEST_F(CompressionTest, LoginComesFirstAndTheCapabilitiesAreReadAgain) {
    newsd::Options o;
    o.userName = "user";
    o.password = "secret";
    serve(o);
    conn.userName = "user";
    conn.password = "secret";
    conn.connect();
    // Before the login the list is refused, so nothing is offered yet. askForCompression logs in,
    // reads CAPABILITIES again, and only then sends COMPRESS, as the last four log entries show.
    EXPECT_FALSE(conn.compressionOffered()) << "the list before the login is refused (480)";
    ASSERT_TRUE(conn.askForCompression());
    EXPECT_TRUE(conn.authenticated());
    const std::vector<std::string> log = server->commandLog();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"AUTHINFO USER user", "AUTHINFO PASS xxxxxx", "CAPABILITIES",
                                        "COMPRESS DEFLATE"}));
    int64_t wire = 0, plain = 0;
    EXPECT_EQ(xoverAll(wire, plain).size(), static_cast<size_t>(kArticles));
    conn.disconnect();
    // QUIT is the server's last logged command, so it arrived and was read after compression
    // started.
    EXPECT_EQ(server->commandLog().back(), "QUIT") << "QUIT goes compressed and is understood";

    // Without a login name nothing is sent before COMPRESS, which the server refuses.
    conn.userName.clear();
    conn.connect();
    EXPECT_FALSE(conn.askForCompression());
    EXPECT_FALSE(conn.compressed());
    conn.disconnect();

    // A refused login leaves the connection plain and working where the
    // server never asks for one.
    serve();
    server->addFault(Fault::reply("AUTHINFO", 481, "Authentication failed"));
    conn.userName = "user";
    conn.password = "wrong";
    conn.connect();
    EXPECT_FALSE(conn.askForCompression());
    EXPECT_FALSE(conn.compressed());
    EXPECT_EQ(server->commandCount("COMPRESS"), 0);
    EXPECT_EQ(conn.groupInfo("alt.test").count, kArticles);
}

TEST_F(CompressionTest, DamagedOrOverlongCompressedDataClosesTheConnection) {
    serve();
    // 2u << 20 is 2,097,152 bytes of one letter, which deflates to a few KiB, so it tests the
    // line-length limit rather than the size on the wire.
    server->addRawOverviewLine("alt.test", std::string((2u << 20), 'a'));
    struct Case {
        const char* name;
        Fault fault;
        const char* message;
    } cases[] = {
        {"damaged at once", Fault::garble("XOVER", 0), "The server's compressed data is damaged"},
        {"damaged after a part", Fault::garble("XOVER", 5000), "The server's compressed data is damaged"},
        {"a line that inflates past the limit", Fault::reply("NOOP", 0, ""), "longer than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared for each case, so the previous case's garble does not carry over.
        server->clearFaults();
        server->addFault(c.fault);
        conn.connect();
        ASSERT_TRUE(conn.askForCompression());
        conn.selectGroup("alt.test");
        const int64_t wire0 = conn.receivedWireBytes();
        std::string message;
        try {
            // The range goes one past the posts so that the raw overlong line is included.
            conn.xoverRange(1, kArticles + 1);
        } catch (const ECompressedDataError& e) {
            message = e.what();
        } catch (const ELineTooLongError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_FALSE(conn.connected());
        // The connection closes once the limit is passed, long before 2 MiB of inflated data have
        // been read.
        EXPECT_LT(conn.receivedWireBytes() - wire0, 256 * 1024) << "a few KiB on the wire inflate to 2 MiB";
    }
}

TEST_F(CompressionTest, FaultsOnACompressedConnection) {
    serve();
    struct Case {
        const char* name;
        Fault fault;
        bool timesOut;
    } cases[] = {
        {"closed in the middle", Fault::closeAfter("XOVER", 3000), false},
        {"stalled in the middle", Fault::stall("XOVER", 3000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->addFault(c.fault);
        // The short timeout makes the stall case fail quickly with a read timeout; the close case
        // fails on end of stream instead.
        conn.timeout = 300;
        conn.connect();
        ASSERT_TRUE(conn.askForCompression());
        int64_t wire = 0, plain = 0;
        if (c.timesOut)
            EXPECT_THROW(xoverAll(wire, plain), EReadTimeoutError);
        else
            EXPECT_THROW(xoverAll(wire, plain), EConnectionClosedGracefully);
        conn.disconnect();
    }
}

TEST_F(CompressionTest, PostsGoOutCompressed) {
    serve();
    std::string article = "From: p <p@example.invalid>\r\nNewsgroups: alt.test\r\nSubject: big\r\n"
                          "Message-ID: <big.post@x>\r\n\r\n";
    // Every 40th line starts with a dot, so dot-stuffing is exercised through the compressed
    // stream.
    for (int i = 0; i < 3000; ++i) article += (i % 40 == 0 ? "." : "") + std::string(100, 'a' + i % 26) + "\r\n";
    conn.connect();
    ASSERT_TRUE(conn.askForCompression());
    TBufferedReadFile file;
    file.openMemory(article, "article");
    EXPECT_EQ(conn.post(file), "<big.post@x>");
    ASSERT_EQ(server->posted().size(), 1u);
    // The stored article matches the input byte for byte, so both the dot-stuffing and the
    // compression were undone correctly.
    EXPECT_EQ(server->posted()[0], article);
}

TEST(CompressionTls, CompressionInsideTls) {
    test::TempDir dir;
    const newsd::TestPki pki = newsd::makeTestPki(dir.path());
    newsd::Options o;
    o.tls = true;
    o.certFile = pki.serverCert;
    o.keyFile = pki.serverKey;
    NewsServer server(o);
    addPosts(server, "alt.test");
    server.start();
    TNNTPConnection conn;
    conn.useTLS = true;
    conn.host = "localhost";
    conn.port = server.port();
    conn.timeout = 5000;
    conn.tls.caFile = pki.caCert;
    std::vector<std::string> plainLines, packedLines;
    int64_t wire[2] = {0, 0}, plain[2] = {0, 0};
    // Pass 0 runs plain and pass 1 compressed, over the same TLS setup, so their wire byte counts
    // can be compared directly.
    for (int compress = 0; compress < 2; ++compress) {
        conn.connect();
        if (compress) {
            EXPECT_TRUE(conn.askForCompression());
        }
        EXPECT_EQ(conn.compressed(), compress == 1);
        std::vector<std::string>& lines = compress ? packedLines : plainLines;
        conn.onXOverLine = [&](std::string_view line, int64_t) { lines.emplace_back(line); };
        conn.selectGroup("alt.test");
        const int64_t w0 = conn.receivedWireBytes(), p0 = conn.receivedPlainBytes();
        conn.xoverRange(1, kArticles);
        wire[compress] = conn.receivedWireBytes() - w0;
        plain[compress] = conn.receivedPlainBytes() - p0;
        conn.disconnect();
    }
    EXPECT_EQ(plainLines.size(), static_cast<size_t>(kArticles));
    EXPECT_EQ(packedLines, plainLines);
    EXPECT_EQ(plain[1], plain[0]);
    EXPECT_LT(wire[1] * 3, wire[0]) << "TLS carries the compressed bytes";
}
