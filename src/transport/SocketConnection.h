#pragma once
// A line-oriented TCP client connection, plain or TLS, with a receive
// buffer, a time limit on every wait and a bounded log of the dialogue. It
// knows nothing of NNTP. One object belongs to one thread; only the log may
// be read from others. It puts together a TSocket, a TTlsSession when TLS
// is on, and a TLineBuffer, and adds what they share: the log, the time
// limits, the cancel check and the traffic count.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "transport/Deflate.h"
#include "transport/LineBuffer.h"
#include "transport/Socket.h"
#include "transport/TlsSession.h"
#include "transport/TransportErrors.h"

namespace qor {

class TSocketConnection {
public:
    static constexpr size_t kMaxLineBytes = TLineBuffer::kMaxLineBytes;
    static constexpr size_t kMaxLogLines = 1000;
    // A reply must bring at least this much in every time limit, else it
    // counts as stalled even though bytes still trickle in.
    static constexpr int64_t kMinProgressBytes = TProgressWindow::kMinProgressBytes;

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
    // The same block in runs of whole lines, each ending in an LF (see
    // TLineBuffer::readBlockRuns): one call per read instead of per line.
    using RunHandler = std::function<void(std::string_view run, int64_t total)>;
    int64_t readMultiLineRuns(const RunHandler& handler);

    void log(std::string_view text);
    void status(std::string_view text);
    // Logs "** Warning: text" and reports it to onWarning.
    void warning(std::string_view text);
    std::vector<std::string> logLines() const;
    bool waitForData(int limitMs);

    // From here on every byte, both ways, is raw DEFLATE (NNTP's COMPRESS),
    // until the connection closes. Bytes already received after the line
    // that said so are inflated too. Under TLS it works on the cleartext.
    void switchToDeflate();
    bool compressed() const { return inflater_ != nullptr; }
    // Since this object was made: bytes received on the wire, and the same
    // bytes as the line reader saw them (after inflation; equal without
    // compression). onTraffic counts wire bytes.
    int64_t receivedWireBytes() const { return receivedWire_; }
    int64_t receivedPlainBytes() const { return receivedPlain_; }

    // The SHA-256 fingerprint ("AB:CD:...") of the TLS peer's certificate,
    // empty without TLS.
    const std::string& peerFingerprint() const { return peerFingerprint_; }

protected:
    using ResolvedAddress = TResolvedAddress;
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
    // What refills the line buffer: a read through receive(), once per read.
    struct Feed {
        TSocketConnection& conn;
        void fill() { conn.fill(); }
        std::string lineTooLong() { return conn.lineTooLong(); }
    };
    void askOnWaiting();
    // A new progress window: the reply to what was just sent starts now.
    void startWindow();
    void connectSocket();
    void startTls();
    void closeSocket();
    void fill();
    void fillInflated();
    std::string lineTooLong();
    void sendAll(const char* data, size_t size);
    void reportTraffic(int64_t received, int64_t sent);

    TSocket socket_;
    std::unique_ptr<TTlsSession> tls_;  // over socket_, while TLS is on
    TProgressWindow window_;
    TLineBuffer buffer_;
    bool disconnecting_ = false;
    std::string peerFingerprint_;
    std::string out_;
    std::unique_ptr<TInflater> inflater_;  // while compressed
    std::unique_ptr<TDeflater> deflater_;
    std::string packed_;  // compressed bytes on their way out
    int64_t receivedWire_ = 0;
    int64_t receivedPlain_ = 0;

    mutable std::mutex logMutex_;
    std::deque<std::string> log_;
};

}  // namespace qor
