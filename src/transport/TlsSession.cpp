/*
 * Runs a TLS client session over a connected TSocket with OpenSSL. handshake builds the context
 * and session, attaches a BIO that sends with MSG_NOSIGNAL, and picks one of three checks: the
 * system trust store, a pinned SHA-256 fingerprint, or none. It then drives SSL_connect against
 * one deadline, using the socket's waits. read loops until it gets data, a close, an error or a
 * timeout, while write makes one attempt and tells the caller which poll event to wait for. Each
 * call clears the OpenSSL error queue first, so error text belongs to that call; failures are
 * logged with "** " and thrown as typed exceptions.
 */
#include "transport/TlsSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace qor {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// Drains the whole error queue and joins the entries with "; ", so the queue is empty afterwards.
std::string openSslErrors() {
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? "unknown TLS error" : text;
}

// A literal IPv4 or IPv6 address is checked as an IP and never sent as the server name.
bool isIpAddress(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A socket BIO whose writes pass MSG_NOSIGNAL; the stock one uses write().
int bioWrite(BIO* b, const char* data, int len) {
    // The descriptor is stored as an integer in the BIO data. EAGAIN and EINTR set the retry flag,
    // so OpenSSL reports SSL_ERROR_WANT_WRITE instead of a failure.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    const ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

// recv returning 0 passes through as end of stream; EAGAIN and EINTR become SSL_ERROR_WANT_READ.
int bioRead(BIO* b, char* data, int len) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    const ssize_t n = ::recv(fd, data, static_cast<size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return static_cast<int>(n);
}

int bioPuts(BIO* b, const char* text) { return bioWrite(b, text, static_cast<int>(std::strlen(text))); }

// Only a flush is answered as done, since each write goes straight to send.
long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

// Built once on first use, since function-local static initialization is thread-safe, and shared
// by every session.
BIO_METHOD* noSigpipeMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_puts(m, bioPuts);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

}  // namespace

// SSL_set_bio takes ownership of the single BIO used for both directions, so it is freed with the
// SSL object.
bool attachSocketNoSigpipe(SSL* ssl, int fd) {
    BIO* bio = BIO_new(noSigpipeMethod());
    if (!bio) return false;
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    SSL_set_bio(ssl, bio, bio);
    return true;
}

// Bytes 0xAB 0x0C give "AB:0C".
std::string formatFingerprint(const unsigned char* digest, size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        if (i) s += ':';
        s += kHex[digest[i] >> 4];
        s += kHex[digest[i] & 15];
    }
    return s;
}

// Colons and spaces may appear anywhere, and digits may be upper or lower case. Exactly 64 hex
// digits are needed; an odd count leaves high set and fails.
bool parseSha256Fingerprint(std::string_view text, unsigned char out[32]) {
    int n = 0;
    int high = -1;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        if (high < 0) {
            high = v;
        } else {
            if (n >= 32) return false;
            out[n++] = static_cast<unsigned char>(high << 4 | v);
            high = -1;
        }
    }
    return n == 32 && high < 0;
}

// The session is freed before the context it was made from.
TTlsSession::~TTlsSession() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
}

void TTlsSession::handshake(const TTlsSettings& settings, int limitMs, std::string& fingerprint) {
    const std::string& host = socket_.host();
    const std::string hostPort = socket_.hostPort();
    auto fail = [&](const std::string& message) {
        socket_.log("** " + message);
        throw ETlsError(message);
    };
    warning_.clear();
    unsigned char pin[32];
    const bool pinned = !settings.pinSha256.empty();
    if (pinned && !parseSha256Fingerprint(settings.pinSha256, pin))
        fail("The pinned certificate fingerprint is not a SHA-256 value: " + settings.pinSha256);
    // A pin replaces the chain check, and allowUntrusted turns it off.
    const bool verify = !settings.allowUntrusted && !pinned;

    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) fail("Cannot set up TLS: " + openSslErrors());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // A peer that closes without close_notify has simply closed.
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_default_verify_paths(ctx_);
    if (!settings.caFile.empty() && SSL_CTX_load_verify_locations(ctx_, settings.caFile.c_str(), nullptr) != 1)
        fail("Cannot load trusted certificates from " + settings.caFile + ": " + openSslErrors());
    SSL_CTX_set_verify(ctx_, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

    SSL* ssl = ssl_ = SSL_new(ctx_);
    if (!ssl || !attachSocketNoSigpipe(ssl, socket_.fd())) fail("Cannot set up TLS: " + openSslErrors());
    // With partial writes, SSL_write may take part of the data, matching send; the moving buffer
    // mode lets a retried write pass a different address.
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        // SNI is sent and the certificate name must match host; a wildcard must cover a whole
        // label.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
    }

    // One deadline covers every round, so the whole handshake gets limitMs rather than each wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(ssl);
        if (r == 1) break;
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !socket_.wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                                                   static_cast<int>(left.count())))
                fail("TLS handshake with " + hostPort + " timed out");
            continue;
        }
        // A refused certificate is reported by its verification error instead of the generic
        // handshake failure.
        const long v = SSL_get_verify_result(ssl);
        if (verify && v != X509_V_OK)
            fail("Certificate of " + host + " refused: " + X509_verify_cert_error_string(v));
        fail("TLS handshake with " + hostPort + " failed: " +
             (e == SSL_ERROR_SYSCALL && errno ? errnoText(errno) : openSslErrors()));
    }

    // The fingerprint is computed in every mode, so the caller gets it even when nothing is
    // verified; the pin is compared on the raw 32 bytes.
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) fail("The server " + hostPort + " sent no certificate");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLen = 0;
    const int digested = X509_digest(cert, EVP_sha256(), md, &mdLen);
    X509_free(cert);
    if (!digested || mdLen != 32) fail("Cannot compute the certificate fingerprint: " + openSslErrors());
    fingerprint = formatFingerprint(md, mdLen);
    if (pinned && std::memcmp(md, pin, 32) != 0)
        fail("Certificate of " + host + " refused: its SHA-256 fingerprint " + fingerprint + " is not the pinned one");
    if (!verify && !pinned) {
        // Without verification, the result is still read so the warning can name what would have
        // failed.
        const long v = SSL_get_verify_result(ssl);
        warning_ = "certificate of " + host + " not verified" +
                   (v != X509_V_OK ? std::string(" (") + X509_verify_cert_error_string(v) + ")" : std::string()) +
                   "; untrusted certificates are allowed for this server";
    }
}

std::string TTlsSession::protocol() const {
    if (!ssl_) return {};
    return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

bool TTlsSession::pending() const { return ssl_ && SSL_pending(ssl_) > 0; }

// Each wait gets the full limitMs rather than a shared deadline. SSL_ERROR_SYSCALL with errno 0
// counts as the peer closing.
size_t TTlsSession::read(char* buffer, size_t capacity, int limitMs) {
    for (;;) {
        short waitFor = POLLIN;
        ERR_clear_error();
        const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(capacity, INT32_MAX)));
        if (n > 0) return static_cast<size_t>(n);
        const int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e == SSL_ERROR_WANT_WRITE) {
            waitFor = POLLOUT;
        } else if (e != SSL_ERROR_WANT_READ) {
            if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;
            const std::string why = e == SSL_ERROR_SYSCALL ? errnoText(errno) : openSslErrors();
            socket_.log("** Receive failed: " + why);
            throw ESocketError("Receive from " + socket_.host() + " failed: " + why);
        }
        if (!socket_.wait(waitFor, limitMs)) {
            socket_.log("** Timeout while reading");
            throw EReadTimeoutError();
        }
    }
}

// Makes a single attempt; returning 0 with waitFor set lets sendAll wait and call again.
size_t TTlsSession::write(const char* data, size_t size, short& waitFor) {
    ERR_clear_error();
    const int n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
    if (n > 0) return static_cast<size_t>(n);
    const int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_WANT_READ) {
        waitFor = POLLIN;
    } else if (e == SSL_ERROR_WANT_WRITE) {
        waitFor = POLLOUT;
    } else {
        const std::string why = e == SSL_ERROR_SYSCALL && errno ? errnoText(errno) : openSslErrors();
        socket_.log("** Send failed: " + why);
        throw ESocketError("Send to " + socket_.host() + " failed: " + why);
    }
    return 0;
}

// Sends close_notify once and does not wait for the peer's reply; the result is ignored.
void TTlsSession::closeNotify() {
    if (!ssl_) return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
}

}  // namespace qor
