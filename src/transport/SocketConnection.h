#pragma once
// A line-oriented TCP client connection, plain or TLS, with a receive
// buffer, a time limit on every wait and a bounded log of the dialogue. It
// knows nothing of NNTP. One object belongs to one thread; only the log may
// be read from others.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "common/Errors.h"

struct ssl_st;

namespace qor {

// The common base of both timeouts; workers retry on it.
class ETimeoutError : public EQorError {
public:
    using EQorError::EQorError;
};

class EReadTimeoutError : public ETimeoutError {
public:
    EReadTimeoutError() : ETimeoutError("Timeout while reading") {}
    explicit EReadTimeoutError(const std::string& message) : ETimeoutError(message) {}
};

class EWriteTimeoutError : public ETimeoutError {
public:
    EWriteTimeoutError() : ETimeoutError("Timeout while sending") {}
};

class EConnectionClosedGracefully : public EQorError {
public:
    EConnectionClosedGracefully() : EQorError("Connection closed") {}
};

// Name lookup, connect, reset, TLS: the message names the host and why.
class ESocketError : public EQorError {
public:
    explicit ESocketError(const std::string& message, int err = 0) : EQorError(message), err_(err) {}
    int errorCode() const { return err_; }

private:
    int err_;
};

// The TLS handshake failed or the peer's certificate was refused.
class ETlsError : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// The peer sent a line beyond kMaxLineBytes; the connection was closed.
class ELineTooLongError : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// A line to send held CR, LF or NUL; nothing was sent.
class EBadCommandLine : public EQorError {
public:
    using EQorError::EQorError;
};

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

class TSocketConnection {
public:
    static constexpr size_t kMaxLineBytes = 1u << 20;
    static constexpr size_t kMaxLogLines = 1000;
    // A reply must bring at least this much in every time limit, else it
    // counts as stalled even though bytes still trickle in.
    static constexpr int64_t kMinProgressBytes = 1024;

    // Called with each line of a block; the view lives until the next read
    // and the byte after it is always a line feed.
    using LineHandler = std::function<void(std::string_view line, int64_t index, int64_t total)>;

    TSocketConnection();
    virtual ~TSocketConnection();
    TSocketConnection(const TSocketConnection&) = delete;
    TSocketConnection& operator=(const TSocketConnection&) = delete;

    // Read at each connect.
    bool useTLS = false;
    std::string host;
    int port = 119;
    int timeout = 60000;  // milliseconds, for every wait
    TTlsSettings tls;

    std::function<void(std::string_view text)> onStatus;
    std::function<void(int64_t received, int64_t sent)> onTraffic;
    // About once a second while waiting or reading; setting abort raises EAbort.
    std::function<void(bool& abort)> onWaiting;
    // Something the user should know about this connection (besides the
    // "** Warning:" line in the log), e.g. a certificate that was not checked.
    std::function<void(std::string_view text)> onWarning;

    bool connected() const;
    void setConnected(bool value);
    virtual void connect();
    // Never fails.
    virtual void disconnect();
    bool disconnecting() const { return disconnecting_; }

    std::string readLine(bool log = true);
    // The same without a copy; valid until the next read.
    std::string_view readLineView(bool log = true);
    // Sends text and CR LF; a text holding CR, LF or NUL is refused.
    void writeLine(std::string_view text, bool log = true);
    // Collects lines and sends them in large writes; writeLine and
    // flushWrites send what is queued.
    void queueLine(std::string_view text);
    void flushWrites();
    // Reads a dot-terminated block, unstuffed, line by line; answers the
    // number of lines. A failing handler closes the connection, since the
    // rest of the block is still on its way.
    int64_t readMultiLine(const LineHandler& handler);

    void log(std::string_view text);
    void status(std::string_view text);
    // Logs "** Warning: text" and reports it to onWarning.
    void warning(std::string_view text);
    std::vector<std::string> logLines() const;
    bool waitForData(int limitMs);

    // The SHA-256 fingerprint ("AB:CD:...") of the TLS peer's certificate,
    // empty without TLS.
    const std::string& peerFingerprint() const { return peerFingerprint_; }

protected:
    struct ResolvedAddress {
        sockaddr_storage addr;
        socklen_t length;
    };
    // Every address of host and port, in the order to try them (IPv6 and
    // IPv4 as the resolver answers); ESocketError when there is none.
    virtual std::vector<ResolvedAddress> resolve();
    virtual void beforeDisconnect() {}
    virtual void afterDisconnect() {}
    // Reads what is there, waiting up to timeout; 0 when the peer closed.
    virtual size_t receive(char* buffer, size_t capacity);
    // Closes at once without the polite exchange of beforeDisconnect.
    void dropConnection(const std::string& why);
    // The bytes received and not yet read as lines; reads once when there
    // are none (EConnectionClosedGracefully when the peer closed).
    std::string_view peekReceived();

private:
    struct Tls;
    using SteadyPoint = std::chrono::steady_clock::time_point;
    // Waits for events on the socket in one-second slices with onWaiting.
    bool waitSocket(short events, int limitMs);
    size_t receiveTls(char* buffer, size_t capacity);
    size_t receivePlain(char* buffer, size_t capacity, SteadyPoint entered);
    // A new progress window: the reply to what was just sent starts now.
    void startWindow();
    // Counts what a read brought against the window and asks onWaiting
    // once a second, also while bytes keep coming.
    void noteProgress(size_t received, SteadyPoint now);
    void askOnWaiting();
    void connectSocket();
    void startTls();
    void closeSocket();
    void resetBuffer();
    // One raw line and the bytes it took from the stream.
    std::string_view nextLine(size_t& consumed);
    bool takeLine(std::string_view& line, size_t& consumed);
    size_t cutLine(size_t lf);
    static size_t cleanLine(char* start, size_t len);
    void indexRange(size_t from, size_t to);
    void setCapacity(size_t capacity, size_t avail);
    size_t fill();
    void sendAll(const char* data, size_t size);
    void reportTraffic(int64_t received, int64_t sent);

    int fd_ = -1;
    int sliceMs_ = 0;  // the receive time limit (SO_RCVTIMEO) now set on a plain socket
    SteadyPoint windowStart_{};  // the progress window began (moved on by time spent outside reads)
    SteadyPoint lastReturn_{};   // a read last handed bytes back
    SteadyPoint lastWaiting_{};  // onWaiting last ran from a read
    int64_t windowBytes_ = 0;    // received in the window
    std::unique_ptr<Tls> tls_;
    bool disconnecting_ = false;
    std::string peerFingerprint_;

    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
    size_t begin_ = 0;  // first unconsumed byte
    size_t end_ = 0;    // end of the data read
    size_t scanned_ = 0;                 // bytes after begin_ known to hold no LF
    std::unique_ptr<uint64_t[]> lfBits_;   // bit i: byte i of the buffer is an LF
    std::unique_ptr<uint64_t[]> oddBits_;  // bit i: byte i is a CR or a zero byte
    std::string out_;

    mutable std::mutex logMutex_;
    std::deque<std::string> log_;
};

}  // namespace qor
