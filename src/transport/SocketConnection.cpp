#include "transport/SocketConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/StrTools.h"

namespace qor {

namespace {

// Large reads keep the system calls per megabyte low; a line longer than the
// buffer grows it up to the line limit.
constexpr size_t kReadBufferBytes = 128 * 1024;
constexpr size_t kMinReadRoom = 16 * 1024;
constexpr size_t kShortTail = 4 * 1024;
constexpr size_t kMaxBufferBytes = TSocketConnection::kMaxLineBytes + 64 * 1024;
constexpr size_t kWriteBatchBytes = 64 * 1024;
constexpr int kWaitSliceMs = 1000;

std::string secondsText(int ms) {
    char buf[32];
    if (ms % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%d s", ms / 1000);
    else
        std::snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
    return buf;
}

std::string errnoText(int err) { return std::strerror(err); }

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

std::string addressText(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool isIpAddress(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string localTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// A socket BIO whose writes pass MSG_NOSIGNAL; the stock one uses write().
int bioWrite(BIO* b, const char* data, int len) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    const ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int bioRead(BIO* b, char* data, int len) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    const ssize_t n = ::recv(fd, data, static_cast<size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return static_cast<int>(n);
}

int bioPuts(BIO* b, const char* text) { return bioWrite(b, text, static_cast<int>(std::strlen(text))); }

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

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

// The receive buffer is indexed once per read: one bit per byte says "LF",
// another "CR or NUL". Lines are then cut by finding set bits, 64 bytes a
// step, so the per-byte cost of the receive path is this one vector pass.
// Each function fills the words of the 64-byte blocks w0..w1 of base (the
// buffer has a block of slack after its end).
#if defined(__x86_64__) || defined(__i386__)
void indexBlocksSse2(const char* base, size_t w0, size_t w1, uint64_t* lf, uint64_t* odd) {
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    for (size_t w = w0; w <= w1; ++w) {
        uint64_t l = 0, o = 0;
        for (unsigned q = 0; q < 4; ++q) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + w * 64 + q * 16));
            l |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))) << (q * 16);
            o |= static_cast<uint64_t>(static_cast<uint32_t>(
                     _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nul)))))
                 << (q * 16);
        }
        lf[w] = l;
        odd[w] = o;
    }
}

__attribute__((target("avx2"))) void indexBlocksAvx2(const char* base, size_t w0, size_t w1, uint64_t* lf,
                                                     uint64_t* odd) {
    const __m256i nl = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i nul = _mm256_setzero_si256();
    for (size_t w = w0; w <= w1; ++w) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + w * 64));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + w * 64 + 32));
        const uint64_t la = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, nl)));
        const uint64_t lb = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, nl)));
        const uint64_t oa = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, nul))));
        const uint64_t ob = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, nul))));
        lf[w] = la | lb << 32;
        odd[w] = oa | ob << 32;
    }
}

void indexBlocks(const char* base, size_t w0, size_t w1, uint64_t* lf, uint64_t* odd) {
    static void (*const impl)(const char*, size_t, size_t, uint64_t*, uint64_t*) =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? indexBlocksAvx2 : indexBlocksSse2;
    impl(base, w0, w1, lf, odd);
}
#else
void indexBlocksScalar(const char* base, size_t w0, size_t w1, uint64_t* lf, uint64_t* odd) {
    for (size_t w = w0; w <= w1; ++w) {
        uint64_t l = 0, o = 0;
        for (unsigned b = 0; b < 64; ++b) {
            const char c = base[w * 64 + b];
            l |= static_cast<uint64_t>(c == '\n') << b;
            o |= static_cast<uint64_t>(c == '\r' || c == '\0') << b;
        }
        lf[w] = l;
        odd[w] = o;
    }
}

void indexBlocks(const char* base, size_t w0, size_t w1, uint64_t* lf, uint64_t* odd) {
    indexBlocksScalar(base, w0, w1, lf, odd);
}
#endif

inline size_t ctzOr64(uint64_t v) { return v ? static_cast<size_t>(__builtin_ctzll(v)) : 64; }

// The first set bit at or after from and before to, or to. The words after
// the last one that holds data are readable (the maps have slack) but their
// bits mean nothing, hence the clamp to to.
inline size_t nextBit(const uint64_t* bits, size_t from, size_t to) {
    if (from >= to) return to;
    // Most lines end within three words: find the bit there without
    // branching on which word holds it.
    {
        const size_t w = from >> 6;
        const uint64_t a = bits[w] & (~0ull << (from & 63));
        const uint64_t b = bits[w + 1];
        const uint64_t c = bits[w + 2];
        size_t at = (w << 6) + ctzOr64(a);
        at += a ? 0 : ctzOr64(b);
        at += (a | b) ? 0 : ctzOr64(c);
        if (a | b | c) return at < to ? at : to;
        if (((w + 3) << 6) >= to) return to;
    }
    size_t w = from >> 6;
    uint64_t word = bits[w] & (~0ull << (from & 63));
    const size_t lastWord = (to - 1) >> 6;
    while (word == 0) {
        if (++w > lastWord) return to;
        word = bits[w];
    }
    const size_t at = (w << 6) + static_cast<size_t>(__builtin_ctzll(word));
    return at < to ? at : to;
}

}  // namespace

bool attachSocketNoSigpipe(SSL* ssl, int fd) {
    BIO* bio = BIO_new(noSigpipeMethod());
    if (!bio) return false;
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    SSL_set_bio(ssl, bio, bio);
    return true;
}

struct TSocketConnection::Tls {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }
};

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

TSocketConnection::TSocketConnection() { setCapacity(kReadBufferBytes, 0); }

// A buffer of capacity bytes holding the avail bytes from begin_ at its
// start, with a 64-byte block of slack for the indexer, and bit maps of it.
void TSocketConnection::setCapacity(size_t capacity, size_t avail) {
    std::unique_ptr<char[]> bigger(new char[capacity + 64]);
    if (avail) std::memcpy(bigger.get(), buf_.get() + begin_, avail);
    buf_ = std::move(bigger);
    cap_ = capacity;
    const size_t words = capacity / 64 + 4;
    lfBits_.reset(new uint64_t[words]());
    oddBits_.reset(new uint64_t[words]());
}

TSocketConnection::~TSocketConnection() { closeSocket(); }

bool TSocketConnection::connected() const { return fd_ >= 0; }

void TSocketConnection::setConnected(bool value) {
    if (value == connected()) return;
    if (value)
        connect();
    else
        disconnect();
}

void TSocketConnection::resetBuffer() {
    begin_ = end_ = 0;
    scanned_ = 0;
}

void TSocketConnection::reportTraffic(int64_t received, int64_t sent) {
    if (onTraffic && (received > 0 || sent > 0)) onTraffic(received, sent);
}

void TSocketConnection::connect() {
    if (fd_ >= 0) disconnect();
    disconnecting_ = false;
    resetBuffer();
    out_.clear();
    peerFingerprint_.clear();
    try {
        connectSocket();
        if (useTLS) {
            startTls();
        } else {
            // Plain reads block in the kernel for at most a slice each
            // (SO_RCVTIMEO): one system call per read, as a plain recv()
            // loop makes. Sends keep MSG_DONTWAIT and poll().
            const int flags = fcntl(fd_, F_GETFL);
            fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
            sliceMs_ = 0;
        }
    } catch (...) {
        closeSocket();
        throw;
    }
}

std::vector<TSocketConnection::ResolvedAddress> TSocketConnection::resolve() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int gai = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (gai != 0 || !found) {
        const std::string why = gai == EAI_SYSTEM ? errnoText(errno) : gai_strerror(gai);
        log("** Host not found: " + host + " (" + why + ")");
        throw ESocketError("Host not found: " + host + " (" + why + ")");
    }
    std::vector<ResolvedAddress> list;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedAddress r{};
        std::memcpy(&r.addr, ai->ai_addr, ai->ai_addrlen);
        r.length = ai->ai_addrlen;
        list.push_back(r);
    }
    freeaddrinfo(found);
    return list;
}

void TSocketConnection::connectSocket() {
    const std::string hostPort = host + ":" + std::to_string(port);
    status("Looking up " + hostPort);
    const std::vector<ResolvedAddress> addresses = resolve();

    status("Connecting to " + hostPort);
    int lastErr = 0;
    for (const ResolvedAddress& a : addresses) {
        const auto* sa = reinterpret_cast<const sockaddr*>(&a.addr);
        fd_ = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            lastErr = errno;
            continue;
        }
        int err = 0;
        if (::connect(fd_, sa, a.length) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                err = 0;
                if (!waitSocket(POLLOUT, timeout)) {
                    err = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof err;
                    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                }
            }
        }
        if (err == 0) break;
        lastErr = err;
        log("** " + addressText(sa) + ": " + errnoText(err));
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        const std::string why = lastErr ? errnoText(lastErr) : "no address";
        log("** Cannot connect to " + hostPort + ": " + why);
        throw ESocketError("Cannot connect to " + hostPort + ": " + why, lastErr);
    }
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0)
        status("Connected to " + addressText(reinterpret_cast<sockaddr*>(&peer)));
    else
        status("Connected to " + hostPort);
    startWindow();
}

void TSocketConnection::startTls() {
    const std::string hostPort = host + ":" + std::to_string(port);
    auto fail = [&](const std::string& message) {
        log("** " + message);
        throw ETlsError(message);
    };
    unsigned char pin[32];
    const bool pinned = !tls.pinSha256.empty();
    if (pinned && !parseSha256Fingerprint(tls.pinSha256, pin))
        fail("The pinned certificate fingerprint is not a SHA-256 value: " + tls.pinSha256);
    const bool verify = !tls.allowUntrusted && !pinned;

    tls_ = std::make_unique<Tls>();
    ERR_clear_error();
    tls_->ctx = SSL_CTX_new(TLS_client_method());
    if (!tls_->ctx) fail("Cannot set up TLS: " + openSslErrors());
    SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
    // A peer that closes without close_notify has simply closed.
    SSL_CTX_set_options(tls_->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_default_verify_paths(tls_->ctx);
    if (!tls.caFile.empty() && SSL_CTX_load_verify_locations(tls_->ctx, tls.caFile.c_str(), nullptr) != 1)
        fail("Cannot load trusted certificates from " + tls.caFile + ": " + openSslErrors());
    SSL_CTX_set_verify(tls_->ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

    SSL* ssl = tls_->ssl = SSL_new(tls_->ctx);
    if (!ssl || !attachSocketNoSigpipe(ssl, fd_)) fail("Cannot set up TLS: " + openSslErrors());
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(ssl);
        if (r == 1) break;
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitSocket(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                                                 static_cast<int>(left.count())))
                fail("TLS handshake with " + hostPort + " timed out");
            continue;
        }
        const long v = SSL_get_verify_result(ssl);
        if (verify && v != X509_V_OK)
            fail("Certificate of " + host + " refused: " + X509_verify_cert_error_string(v));
        fail("TLS handshake with " + hostPort + " failed: " +
             (e == SSL_ERROR_SYSCALL && errno ? errnoText(errno) : openSslErrors()));
    }

    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) fail("The server " + hostPort + " sent no certificate");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLen = 0;
    const int digested = X509_digest(cert, EVP_sha256(), md, &mdLen);
    X509_free(cert);
    if (!digested || mdLen != 32) fail("Cannot compute the certificate fingerprint: " + openSslErrors());
    peerFingerprint_ = formatFingerprint(md, mdLen);
    if (pinned && std::memcmp(md, pin, 32) != 0)
        fail("Certificate of " + host + " refused: its SHA-256 fingerprint " + peerFingerprint_ +
             " is not the pinned one");
    if (!verify && !pinned) {
        const long v = SSL_get_verify_result(ssl);
        warning("certificate of " + host + " not verified" +
                (v != X509_V_OK ? std::string(" (") + X509_verify_cert_error_string(v) + ")" : std::string()) +
                "; untrusted certificates are allowed for this server");
    }
    status(std::string("TLS ") + SSL_get_version(ssl) + " " + SSL_get_cipher_name(ssl));
}

void TSocketConnection::closeSocket() {
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    resetBuffer();
    out_.clear();
}

void TSocketConnection::disconnect() {
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{disconnecting_};
    disconnecting_ = true;
    try {
        beforeDisconnect();
    } catch (...) {
    }
    const bool wasOpen = fd_ >= 0;
    if (wasOpen) {
        if (tls_ && tls_->ssl) {
            ERR_clear_error();
            SSL_shutdown(tls_->ssl);  // one close_notify, no waiting for the answer
        }
        ::shutdown(fd_, SHUT_RD);
        ::shutdown(fd_, SHUT_WR);
    }
    try {
        afterDisconnect();
    } catch (...) {
    }
    closeSocket();
    if (wasOpen) {
        try {
            status("Disconnected");
        } catch (...) {
        }
    }
}

void TSocketConnection::dropConnection(const std::string& why) {
    log("** " + why);
    const bool wasOpen = fd_ >= 0;
    closeSocket();
    if (wasOpen) status("Disconnected");
}

bool TSocketConnection::waitSocket(short events, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd_, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left, 0, kWaitSliceMs)));
        if (r > 0) return true;  // errors and hang-ups are reported by the next call
        if (r < 0 && errno != EINTR) throw ESocketError("Waiting on the connection failed: " + errnoText(errno));
        if (std::chrono::steady_clock::now() >= deadline) return false;
        askOnWaiting();
    }
}

void TSocketConnection::askOnWaiting() {
    if (disconnecting_ || !onWaiting) return;
    bool abort = false;
    onWaiting(abort);
    if (abort) throw EAbort();
}

void TSocketConnection::startWindow() {
    windowStart_ = lastReturn_ = lastWaiting_ = std::chrono::steady_clock::now();
    windowBytes_ = 0;
}

void TSocketConnection::noteProgress(size_t received, SteadyPoint now) {
    windowBytes_ += static_cast<int64_t>(received);
    if (timeout > 0 && now - windowStart_ >= std::chrono::milliseconds(timeout)) {
        if (windowBytes_ < kMinProgressBytes) {
            const std::string text = "Timeout while reading: under 1 KiB in " + secondsText(timeout);
            log("** " + text);
            throw EReadTimeoutError(text);
        }
        windowStart_ = now;
        windowBytes_ = 0;
    }
    if (now - lastWaiting_ >= std::chrono::milliseconds(kWaitSliceMs)) {
        lastWaiting_ = now;
        askOnWaiting();
    }
}

bool TSocketConnection::waitForData(int limitMs) {
    if (fd_ < 0) return true;
    if (tls_ && tls_->ssl && SSL_pending(tls_->ssl) > 0) return true;
    return waitSocket(POLLIN, limitMs);
}

size_t TSocketConnection::receive(char* buffer, size_t capacity) {
    if (fd_ < 0) return 0;
    const SteadyPoint entered = std::chrono::steady_clock::now();
    // Time the caller spent elsewhere (a paused worker, a slow disk) is not
    // the server's: the window moves on by it.
    windowStart_ += entered - lastReturn_;
    const size_t n = tls_ ? receiveTls(buffer, capacity) : receivePlain(buffer, capacity, entered);
    const SteadyPoint now = std::chrono::steady_clock::now();
    lastReturn_ = now;
    noteProgress(n, now);
    return n;
}

size_t TSocketConnection::receiveTls(char* buffer, size_t capacity) {
    for (;;) {
        short waitFor = POLLIN;
        ERR_clear_error();
        const int n = SSL_read(tls_->ssl, buffer, static_cast<int>(std::min<size_t>(capacity, INT32_MAX)));
        if (n > 0) return static_cast<size_t>(n);
        const int e = SSL_get_error(tls_->ssl, n);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e == SSL_ERROR_WANT_WRITE) {
            waitFor = POLLOUT;
        } else if (e != SSL_ERROR_WANT_READ) {
            if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;
            const std::string why = e == SSL_ERROR_SYSCALL ? errnoText(errno) : openSslErrors();
            log("** Receive failed: " + why);
            throw ESocketError("Receive from " + host + " failed: " + why);
        }
        if (!waitSocket(waitFor, timeout)) {
            log("** Timeout while reading");
            throw EReadTimeoutError();
        }
    }
}

size_t TSocketConnection::receivePlain(char* buffer, size_t capacity, SteadyPoint entered) {
    const auto deadline = entered + std::chrono::milliseconds(std::max(timeout, 0));
    int64_t left = std::max(timeout, 0);
    for (;;) {
        // 0 would mean no limit at all.
        const int slice = static_cast<int>(std::clamp<int64_t>(left, 1, kWaitSliceMs));
        if (slice != sliceMs_) {
            const timeval tv{slice / 1000, (slice % 1000) * 1000};
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            sliceMs_ = slice;
        }
        const ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int err = errno;
            log("** Receive failed: " + errnoText(err));
            throw ESocketError("Receive from " + host + " failed: " + errnoText(err), err);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            log("** Timeout while reading");
            throw EReadTimeoutError();
        }
        askOnWaiting();
        left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    }
}

// Bits for the bytes [from, to) of the buffer; the words of the blocks they
// touch are written whole, with no bits past to.
void TSocketConnection::indexRange(size_t from, size_t to) {
    if (from >= to) return;
    const size_t w0 = from >> 6;
    const size_t w1 = (to - 1) >> 6;
    indexBlocks(buf_.get(), w0, w1, lfBits_.get(), oddBits_.get());
    if (const unsigned tail = to & 63) {
        const uint64_t keep = (1ull << tail) - 1;
        lfBits_[w1] &= keep;
        oddBits_[w1] &= keep;
    }
}

std::string_view TSocketConnection::peekReceived() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        scanned_ = 0;
        fill();
    }
    return {buf_.get() + begin_, end_ - begin_};
}

size_t TSocketConnection::fill() {
    const size_t n = receive(buf_.get() + end_, cap_ - end_);
    if (n == 0) {
        log("** Connection closed");
        throw EConnectionClosedGracefully();
    }
    indexRange(end_, end_ + n);
    end_ += n;
    reportTraffic(static_cast<int64_t>(n), 0);
    return n;
}

// Cuts the line that ends at the LF at lf: drops its line end, turns zero
// bytes into spaces (they would cut the line short for any C-string user)
// and removes stray carriage returns. Answers its length.
inline size_t TSocketConnection::cutLine(size_t lf) {
    char* const start = buf_.get() + begin_;
    const size_t len = lf - begin_;
    const size_t crAtEnd = len > 0 && start[len - 1] == '\r' ? 1 : 0;
    const size_t plain = lf - crAtEnd;
    begin_ = lf + 1;
    scanned_ = 0;
    if (nextBit(oddBits_.get(), plain - len + crAtEnd, plain) == plain) return len - crAtEnd;
    return cleanLine(start, len);
}

size_t TSocketConnection::cleanLine(char* start, size_t len) {
    size_t j = 0;
    for (size_t i = 0; i < len; ++i) {
        if (start[i] == '\r') continue;
        start[j++] = start[i] == '\0' ? ' ' : start[i];
    }
    return j;
}

std::string_view TSocketConnection::nextLine(size_t& consumed) {
    for (;;) {
        const size_t lf = nextBit(lfBits_.get(), begin_ + scanned_, end_);
        if (lf < end_) {
            char* const start = buf_.get() + begin_;
            consumed = lf + 1 - begin_;
            const size_t len = cutLine(lf);
            if (len > kMaxLineBytes) break;
            start[len] = '\n';
            return {start, len};
        }
        const size_t avail = end_ - begin_;
        scanned_ = avail;
        if (avail > kMaxLineBytes + 1) break;
        if (avail == 0) {
            begin_ = end_ = 0;
        } else if (cap_ - end_ < kMinReadRoom || (begin_ > 0 && avail <= kShortTail)) {
            // Room for the next read: move the partial line to the front, or
            // grow the buffer when the line fills most of it; then index the
            // moved bytes again. A short tail always moves, so that every
            // read can fill the whole buffer (fewer system calls).
            if (cap_ - avail < kMinReadRoom && cap_ < kMaxBufferBytes)
                setCapacity(std::min(kMaxBufferBytes, cap_ * 2), avail);
            else
                std::memmove(buf_.get(), buf_.get() + begin_, avail);
            begin_ = 0;
            end_ = avail;
            indexRange(0, avail);
        }
        fill();
    }
    dropConnection("Line longer than 1 MiB; connection closed");
    throw ELineTooLongError("The server " + host + " sent a line longer than 1 MiB; connection closed");
}

// The common case without a call: the line is complete in the buffer.
inline bool TSocketConnection::takeLine(std::string_view& line, size_t& consumed) {
    const size_t lf = nextBit(lfBits_.get(), begin_ + scanned_, end_);
    if (lf >= end_ || lf - begin_ > kMaxLineBytes) return false;
    char* const start = buf_.get() + begin_;
    consumed = lf + 1 - begin_;
    const size_t len = cutLine(lf);
    start[len] = '\n';
    line = {start, len};
    return true;
}

std::string_view TSocketConnection::readLineView(bool log) {
    size_t consumed = 0;
    const std::string_view line = nextLine(consumed);
    if (log) {
        std::string entry = "-> ";
        entry.append(line);
        this->log(entry);
    }
    return line;
}

std::string TSocketConnection::readLine(bool log) { return std::string(readLineView(log)); }

int64_t TSocketConnection::readMultiLine(const LineHandler& handler) {
    int64_t total = 0;
    int64_t index = 0;
    for (;;) {
        size_t consumed = 0;
        std::string_view line;
        if (!takeLine(line, consumed)) line = nextLine(consumed);
        total += static_cast<int64_t>(consumed);
        if (line.size() == 1 && line[0] == '.') break;
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
        ++index;
        if (handler) {
            try {
                handler(line, index, total);
            } catch (...) {
                dropConnection("Block reading stopped; connection closed");
                throw;
            }
        }
    }
    return index;
}

void TSocketConnection::sendAll(const char* data, size_t size) {
    if (fd_ < 0) {
        log("** Timeout while sending");
        throw EWriteTimeoutError();
    }
    size_t done = 0;
    while (done < size) {
        short waitFor = POLLOUT;
        if (tls_) {
            ERR_clear_error();
            const int n =
                SSL_write(tls_->ssl, data + done, static_cast<int>(std::min<size_t>(size - done, INT32_MAX)));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            const int e = SSL_get_error(tls_->ssl, n);
            if (e == SSL_ERROR_WANT_READ) {
                waitFor = POLLIN;
            } else if (e != SSL_ERROR_WANT_WRITE) {
                reportTraffic(0, static_cast<int64_t>(done));
                const std::string why = e == SSL_ERROR_SYSCALL && errno ? errnoText(errno) : openSslErrors();
                log("** Send failed: " + why);
                throw ESocketError("Send to " + host + " failed: " + why);
            }
        } else {
            const ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                const int err = errno;
                reportTraffic(0, static_cast<int64_t>(done));
                log("** Send failed: " + errnoText(err));
                throw ESocketError("Send to " + host + " failed: " + errnoText(err), err);
            }
        }
        bool ready = false;
        try {
            ready = waitSocket(waitFor, timeout);
        } catch (...) {
            reportTraffic(0, static_cast<int64_t>(done));
            throw;
        }
        if (!ready) {
            reportTraffic(0, static_cast<int64_t>(done));
            log("** Timeout while sending");
            throw EWriteTimeoutError();
        }
    }
    reportTraffic(0, static_cast<int64_t>(done));
    startWindow();
}

void TSocketConnection::queueLine(std::string_view text) {
    if (hasLineBreakOrNul(text)) {
        log("** Refused to send a line holding CR, LF or NUL");
        throw EBadCommandLine("A line to send held CR, LF or NUL; nothing was sent");
    }
    out_.append(text);
    out_ += "\r\n";
    if (out_.size() >= kWriteBatchBytes) flushWrites();
}

void TSocketConnection::flushWrites() {
    if (out_.empty()) return;
    std::string pending;
    pending.swap(out_);
    sendAll(pending.data(), pending.size());
    pending.clear();
    if (out_.empty()) out_.swap(pending);  // keep the capacity for the next batch
}

void TSocketConnection::writeLine(std::string_view text, bool log) {
    if (hasLineBreakOrNul(text)) {
        this->log("** Refused to send a line holding CR, LF or NUL");
        throw EBadCommandLine("A line to send held CR, LF or NUL; nothing was sent");
    }
    if (log) this->log(std::string("<- ").append(text));
    out_.append(text);
    out_ += "\r\n";
    flushWrites();
}

void TSocketConnection::log(std::string_view text) {
    std::string line = localTimeStamp();
    line += ' ';
    const size_t textStart = line.size();
    line.append(text);
    static constexpr std::string_view kPass = "AUTHINFO PASS ";
    const size_t p = ifind(std::string_view(line).substr(textStart), kPass);
    if (p != std::string_view::npos)
        for (size_t i = textStart + p + kPass.size(); i < line.size(); ++i) line[i] = 'x';
    std::lock_guard<std::mutex> lock(logMutex_);
    while (log_.size() >= kMaxLogLines) log_.pop_front();
    log_.push_back(std::move(line));
}

void TSocketConnection::warning(std::string_view text) {
    log(std::string("** Warning: ").append(text));
    if (onWarning) onWarning(text);
}

void TSocketConnection::status(std::string_view text) {
    log(std::string(".. ").append(text));
    if (onStatus) onStatus(text);
}

std::vector<std::string> TSocketConnection::logLines() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return {log_.begin(), log_.end()};
}

}  // namespace qor
