#pragma once
// The TCP side of a connection: name lookup, connect with a time limit,
// waits and reads in one-second slices, sends that never raise SIGPIPE.
// It knows neither TLS nor lines; what it has to say goes to its owner's
// log through onLog.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "transport/TransportErrors.h"

namespace qor {

struct TResolvedAddress {
    sockaddr_storage addr;
    socklen_t length;
};

class TSocket {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr int kWaitSliceMs = 1000;

    // A line for the owner's log ("** ..." for a failure).
    std::function<void(std::string_view text)> onLog;
    // About once a second while a wait lasts; it may throw to end the wait.
    std::function<void()> onWaitSlice;

    TSocket() = default;
    ~TSocket() { close(); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Every address of host and port, in the order to try them (IPv6 and
    // IPv4 as the resolver answers); ESocketError when there is none.
    std::vector<TResolvedAddress> resolve(const std::string& host, int port);
    // Tries the addresses in turn, each for up to limitMs; ESocketError when
    // none answers. host and port name the peer in messages.
    void connect(const std::vector<TResolvedAddress>& addresses, const std::string& host, int port, int limitMs);
    // Plain reads then block in the kernel for at most a slice each
    // (SO_RCVTIMEO): one system call per read, as a plain recv() loop
    // makes. Sends keep MSG_DONTWAIT and poll().
    void useBlockingReads();

    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& host() const { return host_; }
    // "host:port" as given to connect.
    std::string hostPort() const;
    // The address actually connected to, empty when the system cannot say.
    std::string peerAddress() const;

    // Waits for events (poll flags) in one-second slices; false when limitMs
    // passed without them. Errors and hang-ups count as events: the next
    // call reports them.
    bool wait(short events, int limitMs);
    // Reads what is there, waiting up to limitMs from entered; 0 when the
    // peer closed.
    size_t receive(char* buffer, size_t capacity, int limitMs, TimePoint entered);
    // Sends what the socket takes now; 0 when it takes nothing, and then
    // waitFor says what to wait for.
    size_t send(const char* data, size_t size, short& waitFor);
    // Ends both directions without waiting for the peer; the descriptor
    // stays until close.
    void shutdown();
    void close();

    // Lines to the owner's log.
    void log(std::string_view text) const;

private:
    int fd_ = -1;
    int sliceMs_ = 0;  // the receive time limit (SO_RCVTIMEO) now set on a blocking socket
    std::string host_;
    int port_ = 0;
};

// The time limit of a reply counts progress, not only silence: a reply must
// bring kMinProgressBytes in every window of the limit, else it has stalled
// even though bytes still trickle in. Time points come from the caller.
class TProgressWindow {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr int64_t kMinProgressBytes = 1024;

    // The reply to what was just sent starts now.
    void start(TimePoint now) {
        start_ = lastReturn_ = lastAsk_ = now;
        bytes_ = 0;
    }
    // A read begins. The time since the last one returned was spent
    // elsewhere (a paused worker, a slow disk), not waiting on the peer: the
    // window moves on by it.
    void readStarts(TimePoint now) { start_ += now - lastReturn_; }
    // A read brought received bytes; false when a window of limitMs ended
    // with less than kMinProgressBytes in it.
    bool readEnded(size_t received, TimePoint now, int limitMs) {
        lastReturn_ = now;
        bytes_ += static_cast<int64_t>(received);
        if (limitMs > 0 && now - start_ >= std::chrono::milliseconds(limitMs)) {
            if (bytes_ < kMinProgressBytes) return false;
            start_ = now;
            bytes_ = 0;
        }
        return true;
    }
    // True about once a second while reading, also while bytes keep coming:
    // time to ask whether to go on.
    bool askDue(TimePoint now) {
        if (now - lastAsk_ < std::chrono::milliseconds(TSocket::kWaitSliceMs)) return false;
        lastAsk_ = now;
        return true;
    }

private:
    TimePoint start_{};       // the window began (moved on by time spent outside reads)
    TimePoint lastReturn_{};  // a read last handed bytes back
    TimePoint lastAsk_{};     // askDue last said yes
    int64_t bytes_ = 0;       // received in the window
};

}  // namespace qor
