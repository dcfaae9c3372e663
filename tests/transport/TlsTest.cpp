// TLS from the first byte: the peer is verified by default, and only the
// explicit settings let an untrusted certificate through.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>

#include "common/ByteSink.h"
#include "newsd/NewsServer.h"
#include "support/TestSupport.h"
#include "transport/NNTPConnection.h"

using namespace qor;
using newsd::NewsServer;

namespace {

// Each test gets its own newsd and connection, while the certificates of the test PKI are made
// once and shared by every test of the suite.
class TlsTest : public ::testing::Test {
protected:
    // The PKI is written into the temporary directory, so the directory has to exist first; both
    // live in static pointers because this hook is static.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        pki_ = new newsd::TestPki(newsd::makeTestPki(dir_->path()));
    }
    // Deletes in the reverse order of creation: the PKI goes before the directory that holds its
    // files.
    static void TearDownTestSuite() {
        delete pki_;
        delete dir_;
    }

    // A TLS newsd with the given certificate, and a client pointed at it.
    void serve(const std::string& cert, const std::string& key) {
        newsd::Options o;
        o.tls = true;
        o.certFile = cert;
        o.keyFile = key;
        server = std::make_unique<NewsServer>(o);
        server->addGroup("alt.test");
        std::string body;
        // About 20000 lines of 120 letters each, roughly 2.4 MB, so the article takes many reads;
        // every 50th line starts with "..", so the text holds lines that begin with a dot.
        for (int i = 0; i < 20000; ++i) body += (i % 50 == 0 ? ".." : "") + std::string(120, 'a' + i % 26) + "\r\n";
        server->addArticle("alt.test", "Subject: big\r\nMessage-ID: <big@x>\r\n\r\n" + body);
        server->start();
        // The settings are set again on every call, so a test that changes one (such as clearing
        // caFile) gets it back when it calls serve for its next case; the CA file of the test PKI
        // is what lets its chain verify.
        conn.useTLS = true;
        conn.host = "localhost";
        conn.port = server->port();
        conn.timeout = 5000;
        conn.tls.caFile = pki_->caCert;
    }

    // A refusal has to come as an ETlsError and leave the connection down; its text is returned
    // for the caller to search. A connect that succeeds records a failure and returns an empty
    // string, so the caller's find checks fail as well.
    std::string refusal() {
        try {
            conn.connect();
        } catch (const ETlsError& e) {
            EXPECT_FALSE(conn.connected());
            return e.what();
        }
        ADD_FAILURE() << "connected";
        return {};
    }

    // True once any log line carries the certificate warning; the log is kept across connects, so
    // this also sees warnings of earlier connects.
    bool warned() const {
        for (const std::string& l : conn.logLines())
            if (l.find("** Warning: certificate of") != std::string::npos) return true;
        return false;
    }

    static test::TempDir* dir_;
    static newsd::TestPki* pki_;
    std::unique_ptr<NewsServer> server;
    TNNTPConnection conn;
};

test::TempDir* TlsTest::dir_ = nullptr;
newsd::TestPki* TlsTest::pki_ = nullptr;

}  // namespace

TEST_F(TlsTest, ValidChainByNameAndAddress) {
    serve(pki_->serverCert, pki_->serverKey);
    conn.connect();
    // The fingerprint the client saw must be the one of the certificate the server was given.
    EXPECT_EQ(conn.peerFingerprint(), newsd::certificateFingerprint(pki_->serverCert));
    EXPECT_FALSE(warned());
    StringSink sink;
    ASSERT_TRUE(conn.articleById("big@x", 0, sink));
    std::string expected;
    // The sink's text has no CRs, so the expectation is the server's copy of the article with its
    // CRs removed.
    for (char c : server->articleText("big@x"))
        if (c != '\r') expected += c;
    EXPECT_EQ(sink.text, expected);
    conn.disconnect();

    conn.host = "127.0.0.1";  // the address is checked against the IP names
    conn.connect();
    EXPECT_TRUE(conn.connected());
    // The name goes out as SNI; an address does not.
    EXPECT_EQ(server->serverNames(), (std::vector<std::string>{"localhost", ""}));
    // Either TLS 1.2 or 1.3 is accepted, as long as a log line names the version that was
    // negotiated.
    bool sawVersion = false;
    for (const std::string& l : conn.logLines())
        sawVersion |= l.find(".. TLS TLSv1.3 ") != std::string::npos || l.find(".. TLS TLSv1.2 ") != std::string::npos;
    EXPECT_TRUE(sawVersion);
}

// Each case starts a fresh server with its own certificate; the reason is matched as a substring
// of the error text, next to the host it names.
TEST_F(TlsTest, RefusedCertificatesNameTheReason) {
    struct Case {
        const char* name;
        std::string cert, key;
        std::string host;
        bool systemStoreOnly;
        const char* reason;
    } cases[] = {
        {"wrong host", pki_->wrongHostCert, pki_->wrongHostKey, "localhost", false, "hostname mismatch"},
        {"wrong address", pki_->wrongHostCert, pki_->wrongHostKey, "127.0.0.1", false, "IP address mismatch"},
        {"self-signed", pki_->selfSignedCert, pki_->selfSignedKey, "localhost", false, "self-signed certificate"},
        {"expired", pki_->expiredCert, pki_->expiredKey, "localhost", false, "certificate has expired"},
        {"unknown CA", pki_->serverCert, pki_->serverKey, "localhost", true, "unable to get local issuer"},
    };
    for (const Case& c : cases) {
        serve(c.cert, c.key);
        conn.host = c.host;
        // With caFile empty only the system store is used, and it does not hold the test CA, so a
        // chain that is otherwise valid is refused.
        if (c.systemStoreOnly) conn.tls.caFile.clear();
        const std::string why = refusal();
        EXPECT_NE(why.find("Certificate of " + c.host + " refused"), std::string::npos) << c.name << ": " << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        // The refusal comes before any command reaches the server.
        EXPECT_TRUE(server->commandLog().empty());
    }
}

// With allowUntrusted the connect goes through but warns each time: once in the log with the "**
// Warning: " prefix, and once through onWarning with the text alone plus a note that the server
// allows untrusted certificates.
TEST_F(TlsTest, SelfSignedOnlyWithTheExplicitFlagOrAMatchingPin) {
    serve(pki_->selfSignedCert, pki_->selfSignedKey);
    conn.tls.allowUntrusted = true;
    std::vector<std::string> reported;
    conn.onWarning = [&](std::string_view text) { reported.emplace_back(text); };
    conn.connect();
    EXPECT_TRUE(warned());
    conn.groupInfo("alt.test");
    conn.disconnect();
    conn.connect();  // warned on every connect
    int warnings = 0;
    for (const std::string& l : conn.logLines())
        if (l.find("** Warning: certificate of localhost not verified (self-signed certificate)") != std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(reported, std::vector<std::string>(2, "certificate of localhost not verified (self-signed certificate); "
                                                    "untrusted certificates are allowed for this server"));
    conn.disconnect();

    conn.tls.allowUntrusted = false;
    // A pin that matches the self-signed certificate is enough on its own, with allowUntrusted
    // switched off.
    conn.tls.pinSha256 = newsd::certificateFingerprint(pki_->selfSignedCert);
    conn.connect();
    EXPECT_TRUE(conn.connected());
    conn.disconnect();

    // A pin in lower case without colons is the same pin.
    std::string plain;
    for (char c : conn.tls.pinSha256)
        if (c != ':') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    conn.tls.pinSha256 = plain;
    conn.connect();
    EXPECT_TRUE(conn.connected());
    conn.disconnect();
}

// A chain that verifies is still refused when the pin names another certificate, and a pin too
// short to be SHA-256 is refused with a message of its own.
TEST_F(TlsTest, PinDecidesEvenForATrustedChain) {
    serve(pki_->serverCert, pki_->serverKey);
    conn.tls.pinSha256 = newsd::certificateFingerprint(pki_->selfSignedCert);
    const std::string why = refusal();
    EXPECT_NE(why.find("is not the pinned one"), std::string::npos) << why;
    conn.tls.pinSha256 = "12:34";
    EXPECT_NE(refusal().find("not a SHA-256 value"), std::string::npos);
}

// No TLS on the server side: the client must fail in the handshake and name host and port, never
// carrying on in plain text. The short timeout limits how long it waits.
TEST_F(TlsTest, NeverFallsBackToPlainText) {
    NewsServer plain;
    plain.start();
    conn.useTLS = true;
    conn.host = "127.0.0.1";
    conn.port = plain.port();
    conn.timeout = 2000;
    const std::string why = refusal();
    EXPECT_NE(why.find("TLS handshake with 127.0.0.1:"), std::string::npos) << why;
}

TEST_F(TlsTest, WritingToAClosedPeerIsAnErrorNotASignal) {
    serve(pki_->serverCert, pki_->serverKey);
    server->addFault(newsd::Fault::closeAfter("GROUP", 0));
    conn.connect();
    EXPECT_THROW(conn.selectGroup("alt.test"), EConnectionClosedGracefully);
    // The peer is going away; once its socket is closed, a write without
    // care raises SIGPIPE and ends the whole program.
    bool failed = false;
    // Writes can still succeed while the close is on its way, so the test keeps writing for up to
    // 5 s until one fails with an ESocketError.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!failed && std::chrono::steady_clock::now() < until) {
        try {
            conn.writeLine("DATE");
        } catch (const ESocketError&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
}

TEST_F(TlsTest, APlainConnectionToATlsPortSaysSo) {
    serve(pki_->serverCert, pki_->serverKey);
    struct Case {
        const char* advice;
        const char* says;
    } cases[] = {{"nntps://", "this port speaks TLS: use nntps://"}, {"--tls", "this port speaks TLS: use --tls"}};
    for (const Case& c : cases) {
        conn.useTLS = false;
        // With a 200 ms probe a silent server is taken for TLS long before the timeout; the
        // assertion below allows at most 30 s. The advice text set here appears in the error
        // message.
        conn.timeout = 60000;  // a TLS server never greets first: without a look this would wait all of it
        conn.tlsProbeAfterMs = 200;
        conn.tlsAdvice = c.advice;
        const auto t0 = std::chrono::steady_clock::now();
        try {
            conn.connect();
            ADD_FAILURE() << "connected";
        } catch (const ETlsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        EXPECT_FALSE(conn.connected());
    }
    // The plain attempts sent no command the server understood.
    EXPECT_TRUE(server->commandLog().empty());
}
