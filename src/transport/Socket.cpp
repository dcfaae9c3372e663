/*
 * Wraps a POSIX TCP socket: resolve turns a host and port into an address list, connect tries
 * those addresses in order with a non-blocking connect bounded by a time limit, and receive, send
 * and wait then work on the one descriptor fd_. Long waits are cut into slices of at most
 * kWaitSliceMs so onWaitSlice runs between them. sliceMs_ remembers the receive timeout last set
 * on the socket; host_ and port_ serve the log and error messages.
 */
#include "transport/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qor {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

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

}  // namespace

void TSocket::log(std::string_view text) const {
    if (onLog) onLog(text);
}

std::string TSocket::hostPort() const { return host_ + ":" + std::to_string(port_); }

std::vector<TResolvedAddress> TSocket::resolve(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV because the port goes in as decimal text, so no service lookup is made.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int gai = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (gai != 0 || !found) {
        const std::string why = gai == EAI_SYSTEM ? errnoText(errno) : gai_strerror(gai);
        log("** Host not found: " + host + " (" + why + ")");
        throw ESocketError("Host not found: " + host + " (" + why + ")");
    }
    std::vector<TResolvedAddress> list;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        // An entry too large for sockaddr_storage is dropped; if all are, the empty list makes
        // connect fail with "no address".
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TResolvedAddress r{};
        std::memcpy(&r.addr, ai->ai_addr, ai->ai_addrlen);
        r.length = ai->ai_addrlen;
        list.push_back(r);
    }
    freeaddrinfo(found);
    return list;
}

void TSocket::connect(const std::vector<TResolvedAddress>& addresses, const std::string& host, int port,
                      int limitMs) {
    close();
    host_ = host;
    port_ = port;
    int lastErr = 0;
    for (const TResolvedAddress& a : addresses) {
        const auto* sa = reinterpret_cast<const sockaddr*>(&a.addr);
        fd_ = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            lastErr = errno;
            continue;
        }
        int err = 0;
        if (::connect(fd_, sa, a.length) != 0) {
            err = errno;
            // The socket is non-blocking, so connect usually answers EINPROGRESS; once poll
            // reports it writable, SO_ERROR holds the outcome, 0 on success.
            if (err == EINPROGRESS) {
                err = 0;
                if (!wait(POLLOUT, limitMs)) {
                    err = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof err;
                    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                }
            }
        }
        // On success fd_ stays open and the loop ends; otherwise the failure is logged, the
        // descriptor closed and the next address tried, lastErr keeping the latest error for the
        // message.
        if (err == 0) break;
        lastErr = err;
        log("** " + addressText(sa) + ": " + errnoText(err));
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        const std::string why = lastErr ? errnoText(lastErr) : "no address";
        log("** Cannot connect to " + hostPort() + ": " + why);
        throw ESocketError("Cannot connect to " + hostPort() + ": " + why, lastErr);
    }
    const int one = 1;
    // TCP_NODELAY sends short command lines at once instead of holding them back for more data.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TSocket::useBlockingReads() {
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    // Zero is a value receive never sets (it clamps to at least 1 ms), so its next call sets
    // SO_RCVTIMEO anew.
    sliceMs_ = 0;
}

std::string TSocket::peerAddress() const {
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return {};
    return addressText(reinterpret_cast<sockaddr*>(&peer));
}

bool TSocket::wait(short events, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd_, events, 0};
        // Each poll waits at most kWaitSliceMs, with onWaitSlice run between slices; a limit of 0
        // gives one poll that does not wait.
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left, 0, kWaitSliceMs)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) throw ESocketError("Waiting on the connection failed: " + errnoText(errno));
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (onWaitSlice) onWaitSlice();
    }
}

size_t TSocket::receive(char* buffer, size_t capacity, int limitMs, TimePoint entered) {
    // The deadline counts from entered, not from this call, so time the caller spent before it
    // counts against limitMs.
    const auto deadline = entered + std::chrono::milliseconds(std::max(limitMs, 0));
    int64_t left = std::max(limitMs, 0);
    for (;;) {
        // 0 would mean no limit at all.
        const int slice = static_cast<int>(std::clamp<int64_t>(left, 1, kWaitSliceMs));
        // setsockopt runs only when the slice changes; 1500 ms, for example, becomes a timeval of
        // 1 s and 500000 us.
        if (slice != sliceMs_) {
            const timeval tv{slice / 1000, (slice % 1000) * 1000};
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            sliceMs_ = slice;
        }
        const ssize_t n = ::recv(fd_, buffer, capacity, 0);
        // recv answering 0 means the peer closed its side; that 0 goes back to the caller like any
        // other count.
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int err = errno;
            log("** Receive failed: " + errnoText(err));
            throw ESocketError("Receive from " + host_ + " failed: " + errnoText(err), err);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            log("** Timeout while reading");
            throw EReadTimeoutError();
        }
        if (onWaitSlice) onWaitSlice();
        left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    }
}

size_t TSocket::send(const char* data, size_t size, short& waitFor) {
    for (;;) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE, and
        // MSG_DONTWAIT keeps the call from blocking.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int err = errno;
            log("** Send failed: " + errnoText(err));
            throw ESocketError("Send to " + host_ + " failed: " + errnoText(err), err);
        }
        // A full send buffer answers 0 and sets waitFor to POLLOUT, telling the caller to wait
        // until the socket is writable before trying again.
        waitFor = POLLOUT;
        return 0;
    }
}

void TSocket::shutdown() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RD);
    ::shutdown(fd_, SHUT_WR);
}

void TSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace qor
