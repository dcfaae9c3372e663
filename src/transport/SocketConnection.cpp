/*
 * Turns a TSocket, an optional TTlsSession and an optional inflater and deflater pair into a
 * line-oriented client connection. connect looks up and connects the socket, then either runs the
 * TLS handshake or switches the socket to blocking reads. Input flows from the line buffer through
 * Feed into fill, which reads with receive (TLS or plain) under the progress window and, once
 * compression is on, through the inflater. Output gathers CR LF lines in out_, and flushWrites
 * sends them, deflated when deflater_ is set, then restarts the progress window. Every step writes
 * to a bounded log guarded by a mutex, and onWaiting is asked about once a second so the caller
 * can end a wait with EAbort.
 */
#include "transport/SocketConnection.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/StrTools.h"

namespace qor {

namespace {

// Once queued lines reach 65536 bytes, queueLine sends them at once instead of waiting for
// flushWrites.
constexpr size_t kWriteBatchBytes = 64 * 1024;

// Formats a time limit for messages: 60000 gives "60 s", and 2500 gives "2.5 s".
std::string secondsText(int ms) {
    char buf[32];
    if (ms % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%d s", ms / 1000);
    else
        std::snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
    return buf;
}

// localtime_r fills a tm owned by the caller, so threads that log at the same time do not share a
// result buffer.
std::string localTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

TSocketConnection::TSocketConnection() {
    // The socket's log lines and its one-second wait slices come back here, so waits inside the
    // socket can also be cancelled through onWaiting.
    socket_.onLog = [this](std::string_view text) { log(text); };
    socket_.onWaitSlice = [this] { askOnWaiting(); };
}

// Uses closeSocket, so destroying the object sends no close_notify and runs neither disconnect
// hook.
TSocketConnection::~TSocketConnection() { closeSocket(); }

bool TSocketConnection::connected() const { return socket_.open(); }

void TSocketConnection::setConnected(bool value) {
    if (value == connected()) return;
    if (value)
        connect();
    else
        disconnect();
}

void TSocketConnection::reportTraffic(int64_t received, int64_t sent) {
    if (onTraffic && (received > 0 || sent > 0)) onTraffic(received, sent);
}

// An open connection is torn down first, and old input, queued output and the previous fingerprint
// are cleared. On any failure, closeSocket frees the TLS session and the descriptor before the
// exception passes on, so a failed connect leaves the object closed.
void TSocketConnection::connect() {
    if (socket_.open()) disconnect();
    disconnecting_ = false;
    buffer_.clear();
    out_.clear();
    peerFingerprint_.clear();
    try {
        connectSocket();
        if (useTLS)
            startTls();
        else
            socket_.useBlockingReads();
    } catch (...) {
        closeSocket();
        throw;
    }
}

std::vector<TSocketConnection::ResolvedAddress> TSocketConnection::resolve() { return socket_.resolve(host, port); }

void TSocketConnection::connectSocket() {
    const std::string hostPort = host + ":" + std::to_string(port);
    status("Looking up " + hostPort);
    const std::vector<ResolvedAddress> addresses = resolve();

    status("Connecting to " + hostPort);
    socket_.connect(addresses, host, port, timeout);
    const std::string peer = socket_.peerAddress();
    status("Connected to " + (peer.empty() ? hostPort : peer));
    // The greeting the server sends first is measured from the moment the connection is made.
    startWindow();
}

void TSocketConnection::startTls() {
    tls_ = std::make_unique<TTlsSession>(socket_);
    tls_->handshake(tls, timeout, peerFingerprint_);
    if (!tls_->warning().empty()) warning(tls_->warning());
    status("TLS " + tls_->protocol());
}

// The TLS session was built on socket_, so it is released before the descriptor closes; the codecs
// go with it, so a later connect starts uncompressed.
void TSocketConnection::closeSocket() {
    inflater_.reset();
    deflater_.reset();
    tls_.reset();
    socket_.close();
    buffer_.clear();
    out_.clear();
}

// Guard clears disconnecting_ on every way out. While the flag is set, askOnWaiting ignores
// onWaiting, so the farewell cannot be aborted. Exceptions from the hooks and from status are
// swallowed, and "Disconnected" is reported only when a socket was actually open.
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
    const bool wasOpen = socket_.open();
    if (wasOpen) {
        if (tls_) tls_->closeNotify();
        socket_.shutdown();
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

// Logs the reason as a failure and closes at once, without hooks or close_notify. A second call
// finds nothing open and reports no status.
void TSocketConnection::dropConnection(const std::string& why) {
    log("** " + why);
    const bool wasOpen = socket_.open();
    closeSocket();
    if (wasOpen) status("Disconnected");
}

// Runs from the socket's wait slices and from receive; EAbort leaves whichever wait or read is
// running.
void TSocketConnection::askOnWaiting() {
    if (disconnecting_ || !onWaiting) return;
    bool abort = false;
    onWaiting(abort);
    if (abort) throw EAbort();
}

void TSocketConnection::startWindow() { window_.start(std::chrono::steady_clock::now()); }

// Returns true at once when decoded data is already waiting: bytes buffered inside OpenSSL or
// input held by the inflater never show up in a poll of the socket. A closed socket also returns
// true, so the caller reads and the read reports the close.
bool TSocketConnection::waitForData(int limitMs) {
    if (!socket_.open()) return true;
    if (tls_ && tls_->pending()) return true;
    if (inflater_ && inflater_->hasInput()) return true;
    return socket_.wait(POLLIN, limitMs);
}

// Time spent outside reads is not counted. With timeout 60000, reads that bring 600 bytes within
// 60 s end the window below 1024 bytes, and this throws "under 1 KiB in 60 s".
size_t TSocketConnection::receive(char* buffer, size_t capacity) {
    if (!socket_.open()) return 0;
    const auto entered = std::chrono::steady_clock::now();
    window_.readStarts(entered);
    const size_t n = tls_ ? tls_->read(buffer, capacity, timeout) : socket_.receive(buffer, capacity, timeout, entered);
    const auto now = std::chrono::steady_clock::now();
    if (!window_.readEnded(n, now, timeout)) {
        const std::string text = "Timeout while reading: under 1 KiB in " + secondsText(timeout);
        log("** " + text);
        throw EReadTimeoutError(text);
    }
    if (window_.askDue(now)) askOnWaiting();
    return n;
}

// Without compression, each byte counts once as a wire byte and once as a plain byte. A read of 0
// means the peer closed.
void TSocketConnection::fill() {
    if (inflater_) return fillInflated();
    const size_t n = receive(buffer_.room(), buffer_.roomSize());
    if (n == 0) {
        log("** Connection closed");
        throw EConnectionClosedGracefully();
    }
    buffer_.added(n);
    receivedWire_ += static_cast<int64_t>(n);
    receivedPlain_ += static_cast<int64_t>(n);
    reportTraffic(static_cast<int64_t>(n), 0);
}

// Inflates only into the line buffer's room, so a small input that inflates
// hugely meets the line limit as plain bytes would.
void TSocketConnection::fillInflated() {
    // Wire bytes that give no byte at all (empty flushes) must not keep a
    // read going for ever.
    int64_t idleWire = 0;
    // Bytes the inflater already holds are tried first; a further read happens only when they give
    // nothing. Wire bytes go to onTraffic, inflated bytes to receivedPlain_.
    for (;;) {
        size_t made = 0;
        try {
            made = inflater_->inflate(buffer_.room(), buffer_.roomSize());
        } catch (const ECompressedDataError& e) {
            const std::string text = std::string("The server's compressed data is damaged (") + e.what() +
                                     "); connection closed";
            dropConnection(text);
            throw ECompressedDataError(text);
        }
        if (made > 0) {
            buffer_.added(made);
            receivedPlain_ += static_cast<int64_t>(made);
            return;
        }
        // idleWire counts only wire bytes read during this call that have produced no output, so
        // the check measures fruitless input and not the total traffic.
        if (idleWire > static_cast<int64_t>(kMaxLineBytes)) {
            const std::string text = "The server's compressed data is damaged (1 MiB without any data); "
                                     "connection closed";
            dropConnection(text);
            throw ECompressedDataError(text);
        }
        const size_t n = receive(inflater_->inputRoom(), inflater_->inputRoomSize());
        if (n == 0) {
            log("** Connection closed");
            throw EConnectionClosedGracefully();
        }
        inflater_->inputAdded(n);
        idleWire += static_cast<int64_t>(n);
        receivedWire_ += static_cast<int64_t>(n);
        reportTraffic(static_cast<int64_t>(n), 0);
    }
}

void TSocketConnection::switchToDeflate() {
    if (inflater_) return;
    auto inflater = std::make_unique<TInflater>();
    // What came after the line that switched is compressed already.
    const std::string_view early = buffer_.pending();
    if (early.size() > inflater->inputRoomSize()) {
        dropConnection("Too much data after the switch to compression; connection closed");
        throw ECompressedDataError("The server's compressed data is damaged (too much data after the switch)");
    }
    std::copy(early.begin(), early.end(), inflater->inputRoom());
    inflater->inputAdded(early.size());
    receivedPlain_ -= static_cast<int64_t>(early.size());
    buffer_.clear();
    // The inflater is installed only after every check has passed, so a refused switch leaves
    // compression off.
    inflater_ = std::move(inflater);
    deflater_ = std::make_unique<TDeflater>();
    status("Compression on (DEFLATE)");
}

// Called by the line buffer through Feed. It drops the connection and returns the message text for
// the error the buffer raises.
std::string TSocketConnection::lineTooLong() {
    dropConnection("Line longer than 1 MiB; connection closed");
    return "The server " + host + " sent a line longer than 1 MiB; connection closed";
}

std::string_view TSocketConnection::peekReceived() {
    Feed feed{*this};
    return buffer_.peek(feed);
}

// "-> " marks received lines in the log and "<- " marks sent ones. The view points into buffer_
// and is invalid after the next read.
std::string_view TSocketConnection::readLineView(bool log) {
    Feed feed{*this};
    size_t consumed = 0;
    const std::string_view line = buffer_.nextLine(consumed, feed);
    if (log) {
        std::string entry = "-> ";
        entry.append(line);
        this->log(entry);
    }
    return line;
}

std::string TSocketConnection::readLine(bool log) { return std::string(readLineView(log)); }

// With an empty handler, the block is still consumed and counted. A throwing handler drops the
// connection, because the rest of the block is still in transit, and then rethrows.
int64_t TSocketConnection::readMultiLine(const LineHandler& handler) {
    Feed feed{*this};
    return buffer_.readBlock(feed, [&](std::string_view line, int64_t index, int64_t total) {
        if (!handler) return;
        try {
            handler(line, index, total);
        } catch (...) {
            dropConnection("Block reading stopped; connection closed");
            throw;
        }
    });
}

int64_t TSocketConnection::readMultiLineRuns(const RunHandler& handler) {
    Feed feed{*this};
    return buffer_.readBlockRuns(feed, [&](std::string_view run, int64_t total) {
        if (!handler) return;
        try {
            handler(run, total);
        } catch (...) {
            dropConnection("Block reading stopped; connection closed");
            throw;
        }
    });
}

// When the TLS session or the socket takes nothing, it names the event to wait for, which may be
// POLLIN when TLS must read first. Bytes sent are reported even when the send fails. A send that
// completes restarts the progress window, so the reply's time limit starts after the last byte of
// the request.
void TSocketConnection::sendAll(const char* data, size_t size) {
    if (!socket_.open()) {
        log("** Timeout while sending");
        throw EWriteTimeoutError();
    }
    size_t done = 0;
    try {
        while (done < size) {
            short waitFor = POLLOUT;
            const size_t n = tls_ ? tls_->write(data + done, size - done, waitFor)
                                  : socket_.send(data + done, size - done, waitFor);
            done += n;
            if (n == 0 && !socket_.wait(waitFor, timeout)) {
                log("** Timeout while sending");
                throw EWriteTimeoutError();
            }
        }
    } catch (...) {
        reportTraffic(0, static_cast<int64_t>(done));
        throw;
    }
    reportTraffic(0, static_cast<int64_t>(done));
    startWindow();
}

void TSocketConnection::queueLine(std::string_view text) {
    // The check runs before anything is appended, so a refused line leaves the queue unchanged.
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
    // out_ is emptied before sending, so a failing sendAll leaves nothing queued to be sent again.
    pending.swap(out_);
    if (deflater_) {
        packed_.clear();
        deflater_->compress(pending.data(), pending.size(), packed_);
        sendAll(packed_.data(), packed_.size());
    } else {
        sendAll(pending.data(), pending.size());
    }
    pending.clear();
    if (out_.empty()) out_.swap(pending);  // keep the capacity for the next batch
}

// Any lines queued earlier go out in the same flush, ahead of this one.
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
    // The password is masked before the line is stored: "<- AUTHINFO PASS abc" is stored as "<-
    // AUTHINFO PASS xxx". The search starts after the timestamp.
    static constexpr std::string_view kPass = "AUTHINFO PASS ";
    const size_t p = ifind(std::string_view(line).substr(textStart), kPass);
    if (p != std::string_view::npos)
        for (size_t i = textStart + p + kPass.size(); i < line.size(); ++i) line[i] = 'x';
    // Oldest lines are dropped first, so the log holds at most kMaxLogLines.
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

// Copies under the lock, so another thread gets a consistent list while this one keeps logging.
std::vector<std::string> TSocketConnection::logLines() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return {log_.begin(), log_.end()};
}

}  // namespace qor
