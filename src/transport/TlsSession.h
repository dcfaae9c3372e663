#pragma once
// The TLS side of a connection: an OpenSSL client session over an open
// TSocket, with SNI, the judgement of the peer's certificate (chain and
// host name, an explicit allowance for untrusted ones, or a pinned
// fingerprint) and reads and writes that wait through the socket.

#include <cstddef>
#include <string>
#include <string_view>

#include "transport/Socket.h"

struct ssl_st;
struct ssl_ctx_st;

namespace qor {

// How the peer's certificate is judged. By default the chain must lead to a
// trusted root (the system store plus caFile) and name the host.
struct TTlsSettings {
    // Skip the chain and host checks; each connect logs a warning.
    bool allowUntrusted = false;
    // SHA-256 of the server certificate (hex, colons and case ignored). When
    // set, a matching certificate is accepted even if self-signed, and any
    // other is refused even if trusted.
    std::string pinSha256;
    // Extra trusted roots (PEM file), besides the system store.
    std::string caFile;
};

// Attaches a socket to a TLS session so that writes to a closed peer fail
// with EPIPE instead of raising SIGPIPE in the whole process.
bool attachSocketNoSigpipe(::ssl_st* ssl, int fd);

// A digest as "AB:CD:..." (upper-case hex, colon separated).
std::string formatFingerprint(const unsigned char* digest, size_t length);
// "AB:CD:..." fingerprint as 32 bytes; false when it is not 64 hex digits.
bool parseSha256Fingerprint(std::string_view text, unsigned char out[32]);

class TTlsSession {
public:
    // The socket's log and wait hooks serve the session too; the socket
    // outlives it.
    explicit TTlsSession(TSocket& socket) : socket_(socket) {}
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Shakes hands with the socket's peer within limitMs and judges its
    // certificate; ETlsError (logged) when either fails. fingerprint is set
    // as soon as the certificate is known, so a refused one can be shown.
    void handshake(const TTlsSettings& settings, int limitMs, std::string& fingerprint);
    // After handshake: what the user should be warned of (a certificate
    // that was not checked), else empty.
    const std::string& warning() const { return warning_; }
    // After handshake: "TLSv1.3 TLS_AES_256_GCM_SHA384".
    std::string protocol() const;

    // Decrypted bytes are waiting to be read.
    bool pending() const;
    // Reads what is there, waiting up to limitMs; 0 when the peer closed.
    size_t read(char* buffer, size_t capacity, int limitMs);
    // Sends what the session takes now; 0 when it takes nothing, and then
    // waitFor says what to wait for.
    size_t write(const char* data, size_t size, short& waitFor);
    // Sends one close_notify, without waiting for the answer.
    void closeNotify();

private:
    TSocket& socket_;
    ::ssl_ctx_st* ctx_ = nullptr;
    ::ssl_st* ssl_ = nullptr;
    std::string warning_;
};

}  // namespace qor
