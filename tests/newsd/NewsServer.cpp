/*
 * Runs an NNTP server inside a test process. It listens on a TCP or TLS socket, starts one thread
 * per client, and answers reader commands (GROUP, ARTICLE/HEAD/BODY/STAT, OVER, XPAT, LIST, POST,
 * AUTHINFO, COMPRESS DEFLATE, DATE) from groups and articles held in memory. Tests fill it through
 * addGroup, addArticle, loadFolder and the synthetic and raw-overview calls, and queue Faults that
 * make a chosen command reply with a set code, close, stall, trickle, garble, wait, or let the
 * next pipelined command be answered first. Groups, the message-id index, faults, counters, logs
 * and the session thread map all sit behind one mutex; each Session keeps its own buffers and
 * socket. An optional latency holds every reply until a fixed time after its command line arrived.
 */
#include "newsd/NewsServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <stdexcept>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "newsd/SyntheticGroup.h"
#include "transport/SocketConnection.h"

namespace qor::newsd {

// A parsed article. head keeps the header lines as they came (plus any made-up Message-ID line);
// headWire and bodyWire are the dot-stuffed forms sent on the wire, built once when the article is
// filed.
struct NewsServer::Article {
    int64_t number = 0;
    std::string group;
    std::string messageId;  // without brackets
    // Name and trimmed value per header; a folded continuation line is joined to the previous
    // value with one space.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string head;       // CR LF lines, not stuffed
    std::string body;
    std::string headWire;   // dot-stuffed, CR LF
    std::string bodyWire;
    int64_t lines = 0;

    // Returns the first header whose name matches case-insensitively, or an empty string, so a
    // missing header and an empty one look the same to OVER and XPAT.
    std::string header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (iequals(n, name)) return v;
        return {};
    }
    // Head, the 2-byte blank line between head and body, and body, without dot-stuffing or
    // terminator; for example a 100-byte head and a 50-byte body give 152, the byte count shown in
    // OVER lines.
    int64_t bytes() const { return static_cast<int64_t>(head.size() + 2 + body.size()); }
};

struct NewsServer::Group {
    std::string name;
    std::string description;
    // Keyed by article number, so ranges come out in ascending order and lower_bound finds the
    // start of a range.
    std::map<int64_t, std::shared_ptr<const Article>> articles;
    // Lines appended verbatim after the real overview lines in every OVER reply for this group,
    // whatever range was asked.
    std::vector<std::string> rawOverview;
    // One above the highest number ever filed; it numbers the next article added without a number
    // and gives the low/high marks of an empty group.
    int64_t next = 1;
    std::optional<std::string> claimedRange;  // "count first last" GROUP answers instead of the real one
    std::shared_ptr<const SyntheticGroup> synthetic;  // set: the group holds these lines and no articles
    bool refusesXpat = false;
};

// times counts how many matching commands a fault applies to: takeFault skips a fault at 0 and
// decrements only positive values, so a negative count never runs out.
Fault Fault::reply(std::string command, int code, std::string text, int times) {
    Fault f;
    f.command = std::move(command);
    f.action = Action::Reply;
    f.code = code;
    f.text = std::move(text);
    f.times = times;
    return f;
}

// The reply is cut after bytes bytes and the session ends.
Fault Fault::closeAfter(std::string command, int64_t bytes, int times) {
    Fault f;
    f.command = std::move(command);
    f.action = Action::CloseAfterBytes;
    f.bytes = bytes;
    f.times = times;
    return f;
}

// After bytesFirst bytes of the reply the connection is held open and silent.
Fault Fault::stall(std::string command, int64_t bytesFirst, int times) {
    Fault f;
    f.command = std::move(command);
    f.action = Action::StallAfterBytes;
    f.bytes = bytesFirst;
    f.times = times;
    return f;
}

// The piece is clamped to at least 1 so that out()'s sending loop always makes progress.
Fault Fault::trickle(std::string command, int64_t piece, int delayMs, int times) {
    Fault f;
    f.command = std::move(command);
    f.action = Action::Trickle;
    f.bytes = std::max<int64_t>(piece, 1);
    f.delayMs = delayMs;
    f.times = times;
    return f;
}

Fault Fault::garble(std::string command, int64_t bytesFirst, int times) {
    Fault f;
    f.command = std::move(command);
    f.action = Action::Garble;
    f.bytes = bytesFirst;
    f.times = times;
    return f;
}

// waitMs is how long command() waits for the next command line before answering the faulted one.
Fault Fault::answerNextFirst(std::string command, int times, int waitMs) {
    Fault f;
    f.command = std::move(command);
    f.action = Action::AnswerNextFirst;
    f.delayMs = waitMs;
    f.times = times;
    return f;
}

Fault Fault::delay(std::string command, int delayMs, int times) {
    Fault f;
    f.command = std::move(command);
    f.action = Action::Delay;
    f.delayMs = delayMs;
    f.times = times;
    return f;
}

namespace {

// Splits at LF and drops one trailing CR per line; a text ending in LF gives no empty last line.
// For example "a\r\nb\n" gives {"a","b"}, while "a\n\nb" gives {"a","","b"}, and that empty entry
// is what marks the head/body boundary.
std::vector<std::string> splitArticleLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// Doubles a leading dot on each CR LF line and ends every line, including a last one without a
// line end, with CR LF. For example ".x\r\nab" becomes "..x\r\nab\r\n"; an empty input stays
// empty.
std::string stuffed(const std::string& crlfText) {
    std::string out;
    out.reserve(crlfText.size() + 64);
    size_t pos = 0;
    while (pos < crlfText.size()) {
        size_t end = crlfText.find("\r\n", pos);
        if (end == std::string::npos) end = crlfText.size();
        if (crlfText[pos] == '.') out += '.';
        out.append(crlfText, pos, end - pos);
        out += "\r\n";
        pos = end + 2;
    }
    return out;
}

// Tabs and line ends would split the tab-separated OVER fields or end an XPAT line early, so they
// become spaces.
std::string oneLine(std::string_view v) {
    std::string s(v);
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

// "*" and "?" and "[...]" as news servers match them, letter case kept;
// a backslash makes the next character stand for itself.
bool wildmat(std::string_view p, std::string_view t) {
    // A backtracking match: starP and starT remember the last '*' and where it began in the text.
    // On a mismatch that star takes one more text character and matching restarts after it. For
    // example "a*c" against "abbc" retries the star over "b", then "bb", before "c" matches.
    size_t pi = 0, ti = 0, starP = std::string_view::npos, starT = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starT = ti;
            continue;
        }
        if (pi < p.size()) {
            // An escape that does not match falls through to the star backtrack; a backslash at
            // the very end of the pattern is compared literally instead.
            if (p[pi] == '\\' && pi + 1 < p.size()) {
                if (p[pi + 1] == t[ti]) {
                    pi += 2;
                    ++ti;
                    continue;
                }
            } else if (p[pi] == '[') {
                // The search starts two past '[' so a ']' right after it counts as a member, not
                // the close.
                size_t close = p.find(']', pi + 2);
                if (close != std::string_view::npos) {
                    bool negate = p[pi + 1] == '^';
                    bool hit = false;
                    for (size_t k = pi + 1 + (negate ? 1 : 0); k < close; ++k) {
                        // "x-y" is a range when it fits before the close; for example "[a-c]"
                        // accepts 'b', and "[^a-c]" rejects it.
                        if (k + 2 < close && p[k + 1] == '-') {
                            if (t[ti] >= p[k] && t[ti] <= p[k + 2]) hit = true;
                            k += 2;
                        } else if (p[k] == t[ti]) {
                            hit = true;
                        }
                    }
                    if (hit != negate) {
                        pi = close + 1;
                        ++ti;
                        continue;
                    }
                } else if (t[ti] == '[') {
                    ++pi;
                    ++ti;
                    continue;
                }
            } else if (p[pi] == '?' || p[pi] == t[ti]) {
                ++pi;
                ++ti;
                continue;
            }
        }
        // No earlier '*' can take more text, so the match fails.
        if (starP == std::string_view::npos) return false;
        pi = starP + 1;
        ti = ++starT;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

// A list of wildmats split at unescaped commas, as INN reads one: the text
// matches when the last one it matches is not negated by a leading "!".
bool wildmatList(std::string_view list, std::string_view text) {
    // Later entries override earlier ones. With "a.*,!a.b", the text "a.b" is matched by both, and
    // the negated last one gives false; "a.c" gives true.
    bool matched = false;
    size_t begin = 0;
    // Running to list.size() inclusive closes the last entry.
    for (size_t i = 0; i <= list.size(); ++i) {
        // The backslash and the character after it stay in the entry for wildmat to read, but an
        // escaped comma does not split the list.
        if (i < list.size() && list[i] == '\\') {
            ++i;
            continue;
        }
        if (i < list.size() && list[i] != ',') continue;
        std::string_view one = list.substr(begin, i - begin);
        begin = i + 1;
        const bool negated = !one.empty() && one.front() == '!';
        if (negated) one.remove_prefix(1);
        if (wildmat(one, text)) matched = !negated;
    }
    return matched;
}

// Space-separated wildmat lists; one of them matching is enough, and empty words from repeated
// blanks are skipped.
bool anyWildmat(std::string_view patterns, std::string_view text) {
    while (!patterns.empty()) {
        const size_t sp = patterns.find(' ');
        const std::string_view one = patterns.substr(0, sp);
        if (!one.empty() && wildmatList(one, text)) return true;
        if (sp == std::string_view::npos) break;
        patterns.remove_prefix(sp + 1);
    }
    return false;
}

// The next word up to a blank; leading blanks of the rest are dropped.
std::string_view cutWordView(std::string_view& s) {
    const size_t sp = s.find(' ');
    const std::string_view w = s.substr(0, sp);
    s = sp == std::string_view::npos ? std::string_view() : trimView(s.substr(sp + 1));
    return w;
}

// The verb is upper-cased so dispatch and the command counters ignore letter case; rest gets the
// trimmed argument.
std::string firstWord(std::string_view line, std::string_view& rest) {
    const size_t sp = line.find(' ');
    rest = sp == std::string_view::npos ? std::string_view() : trimView(line.substr(sp + 1));
    return toUpperAscii(line.substr(0, sp));
}

}  // namespace

// One client: its socket (and TLS), its state and the fault of the reply
// being sent.
struct NewsServer::Session {
    NewsServer& server;
    int fd;
    // The 1-based connection number from acceptLoop, compared with Fault::connection.
    int index;
    SSL* ssl = nullptr;
    // Received bytes (after inflation when compressed); inPos marks the first unread one, and the
    // front is erased in chunks by readLine.
    std::string in;
    size_t inPos = 0;
    bool authenticated = false;
    bool readerMode = false;
    // The name from AUTHINFO USER; hasUser says whether one is waiting for its PASS.
    std::string pendingUser;
    bool hasUser = false;
    std::shared_ptr<Group> group;
    // Number of the current article in group, 0 when there is none; GROUP sets it and a successful
    // lookup by number moves it.
    int64_t current = 0;
    // The fault shaping the reply now being sent.
    bool shaping = false;
    Fault fault;
    // Bytes of the current reply already passed through the fault, compared with fault.bytes.
    int64_t sentInReply = 0;
    // After COMPRESS DEFLATE.
    std::unique_ptr<TInflater> inflater;
    std::unique_ptr<TDeflater> deflater;
    // Reused buffer for compressed output so each write does not allocate anew.
    std::string packed;
    // With a latency: when each piece of input arrived, by the stream offset
    // just past it (offsets count the bytes erased from the front of in).
    using Clock = std::chrono::steady_clock;
    std::deque<std::pair<uint64_t, Clock::time_point>> arrivals;
    uint64_t erased = 0;
    Clock::time_point lineArrived;
    // The first byte of the next reply is held until then.
    std::optional<Clock::time_point> replyDue;
    bool peerClosed = false;  // seen while waiting; readLine finds out itself
    bool replyStarts = false;  // the next byte out is the first of a reply

    Session(NewsServer& s, int f, int i) : server(s), fd(f), index(i) {}
    // Only the TLS state is freed here; serve closes the socket after the Session is gone.
    ~Session() {
        if (ssl) SSL_free(ssl);
    }

    bool stopping() const { return server.stopping_.load(); }

    // Through the compressor when there is one.
    bool rawWrite(const char* data, size_t size) {
        // The first write of a reply waits for its due time; a stop during the wait ends the
        // session before anything is sent.
        if (replyDue) {
            const Clock::time_point due = *replyDue;
            replyDue.reset();
            waitUntil(due);
            if (stopping()) return false;
        }
        if (replyStarts) {
            // Before any byte of this reply went out, so the client cannot
            // have waited for it.
            replyStarts = false;
            // earlyCommands_ counts replies whose client had already sent more before the reply
            // began, as with pipelining.
            if (nextCommandIsIn()) ++server.earlyCommands_;
        }
        // With compression active every write is compressed and the packed bytes are sent instead.
        if (!deflater) return wireWrite(data, size);
        packed.clear();
        deflater->compress(data, size, packed);
        return wireWrite(packed.data(), packed.size());
    }

    bool wireWrite(const char* data, size_t size) {
        // Loops until everything is out, since send and SSL_write may take only part. SSL_write
        // takes an int, so one call is capped at 1 GiB. MSG_NOSIGNAL turns a closed peer into an
        // error instead of SIGPIPE.
        while (size > 0) {
            ssize_t n;
            if (ssl) {
                n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
                if (n <= 0) return false;
            } else {
                n = ::send(fd, data, size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void sleepMs(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Waits in 10 ms slices so a server stop is noticed quickly even in a long sleep.
        while (!stopping() && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, 0, 0};
            ::poll(&p, 1, 10);
        }
    }

    void noteArrival() {
        // Records the stream offset just past the chunk just appended, with its time.
        if (server.options_.latencyMs > 0) arrivals.emplace_back(erased + in.size(), Clock::now());
    }

    // The reply to the line just read is due a latency after its arrival.
    void holdReply() {
        replyStarts = true;
        if (server.options_.latencyMs > 0)
            replyDue = lineArrived + std::chrono::milliseconds(server.options_.latencyMs);
    }

    // Sleeps, but takes in what the client sends meanwhile so that pipelined
    // commands are stamped with their own arrival rather than the time they
    // are reached. Only on plain uncompressed connections: a TLS record or a
    // compressed block may arrive in part, and a read could then block.
    void waitUntil(Clock::time_point due) {
        char buf[16384];
        for (;;) {
            const auto now = Clock::now();
            if (stopping() || now >= due) return;
            const int ms = static_cast<int>(std::min<int64_t>(
                10, std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
            // Input is taken only where a read cannot block partway, and only while under 2 MiB
            // (2u << 20) is unread, the same bound at which readLine gives up.
            const bool take = !ssl && !inflater && !peerClosed && in.size() - inPos <= (2u << 20);
            if (!take) {
                ::poll(nullptr, 0, ms);  // a hung-up socket would wake every poll on it at once
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in.append(buf, static_cast<size_t>(n));
                noteArrival();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                peerClosed = true;
            }
        }
    }

    // Whether bytes of a command are here already (plain connections).
    bool nextCommandIsIn() {
        // Buffered unread bytes count as a command. On TLS or compressed links the socket cannot
        // tell whether a whole record has come, so only the buffer is checked.
        if (inPos < in.size()) return true;
        if (ssl || inflater) return false;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }

    // Whether a whole command line is in, or comes within ms.
    bool lineWithin(int ms) {
        // True at once when a full line is already buffered. Otherwise it reads in 10 ms polls
        // until a line end arrives or ms pass. On TLS or compressed links it only checks the
        // buffer.
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (in.find('\n', inPos) == std::string::npos) {
            if (ssl || inflater || peerClosed || stopping() || Clock::now() >= until) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buf[16384];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in.append(buf, static_cast<size_t>(n));
                noteArrival();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                peerClosed = true;
            }
        }
        return true;
    }

    // Holds the connection open and silent until the client or the server
    // gives up.
    void stall() {
        // Input is read and thrown away so the client can keep sending. It returns when the client
        // closes, a read fails, or the server stops.
        char sink[4096];
        while (!stopping()) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (r > 0) {
                const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
                if (n <= 0) return;
            }
        }
    }

    // Sends through the active fault; false ends the session.
    bool out(std::string_view data) {
        if (!shaping) return rawWrite(data.data(), data.size());
        switch (fault.action) {
            case Fault::Action::CloseAfterBytes:
            case Fault::Action::StallAfterBytes:
            case Fault::Action::Garble: {
                // For example, with fault.bytes 100 and 80 already sent, a 50-byte piece passes
                // only 20 bytes, and the session then ends; a piece that fits exactly passes
                // whole.
                const int64_t allowed = std::max<int64_t>(0, fault.bytes - sentInReply);
                if (static_cast<int64_t>(data.size()) <= allowed) {
                    sentInReply += static_cast<int64_t>(data.size());
                    return rawWrite(data.data(), data.size());
                }
                // The write result does not matter here, since the session ends after this in
                // every case.
                rawWrite(data.data(), static_cast<size_t>(allowed));
                sentInReply += allowed;
                if (fault.action == Fault::Action::StallAfterBytes) stall();
                // A block header of the reserved type 3 after the last flush.
                if (fault.action == Fault::Action::Garble) wireWrite("\xff\xff\xff\xff", 4);
                return false;
            }
            case Fault::Action::Trickle:
                while (!data.empty()) {
                    // For example, a piece of 10 sends 25 bytes as 10, 10 and 5, with a sleep
                    // after each one, the last included.
                    const size_t piece = std::min<size_t>(data.size(), static_cast<size_t>(fault.bytes));
                    if (!rawWrite(data.data(), piece)) return false;
                    data.remove_prefix(piece);
                    sleepMs(fault.delayMs);
                    if (stopping()) return false;
                }
                return true;
            // These actions have already acted in command() or run() before the reply, so the data
            // passes unchanged.
            case Fault::Action::Reply:
            case Fault::Action::Delay:
            case Fault::Action::AnswerNextFirst:
                break;
        }
        return rawWrite(data.data(), data.size());
    }

    bool line(std::string_view text) {
        // Status lines go through out() too, so a fault counts their bytes.
        std::string s(text);
        s += "\r\n";
        return out(s);
    }

    // Next line without its line end; false when the client has gone.
    bool readLine(std::string& lineOut) {
        for (;;) {
            const size_t lf = in.find('\n', inPos);
            if (lf != std::string::npos) {
                lineOut.assign(in, inPos, lf - inPos);
                if (!lineOut.empty() && lineOut.back() == '\r') lineOut.pop_back();
                if (server.options_.latencyMs > 0) {
                    // arrivals holds the offset just past each chunk. Chunks ending at or before
                    // the LF are dropped, so the front entry is the chunk holding the LF, and its
                    // time stamps the line. For example, with chunks ending at 10 and 30 and an LF
                    // at 15, the line takes the time of the second chunk.
                    const uint64_t at = erased + lf;
                    while (!arrivals.empty() && arrivals.front().first <= at) arrivals.pop_front();
                    lineArrived = arrivals.empty() ? Clock::now() : arrivals.front().second;
                }
                inPos = lf + 1;
                // Consumed bytes are erased only after 64 KiB, which keeps erasing rare; erased
                // keeps the arrival offsets lined up with the shortened buffer.
                if (inPos > 65536) {
                    in.erase(0, inPos);
                    erased += inPos;
                    inPos = 0;
                }
                return true;
            }
            if (peerClosed) return false;
            // More than 2 MiB without a line end ends the session instead of growing without
            // bound.
            if (in.size() - inPos > (2u << 20)) return false;
            if (inflater) {
                if (!inflateMore()) return false;
                continue;
            }
            char buf[16384];
            const ssize_t n = wireRead(buf, sizeof buf);
            // wireRead gives 0 when the client closed and a negative value on error; either ends
            // the session.
            if (n <= 0) return false;
            in.append(buf, static_cast<size_t>(n));
            noteArrival();
        }
    }

    ssize_t wireRead(char* buf, size_t size) {
        if (ssl) return SSL_read(ssl, buf, static_cast<int>(size));
        ssize_t n;
        do n = ::recv(fd, buf, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }

    // Some inflated bytes onto in; false when the client has gone or sent
    // damaged data.
    bool inflateMore() {
        char buf[16384];
        for (;;) {
            size_t made = 0;
            try {
                made = inflater->inflate(buf, sizeof buf);
            } catch (const ECompressedDataError&) {
                return false;
            }
            if (made > 0) {
                in.append(buf, made);
                noteArrival();
                return true;
            }
            const ssize_t n = wireRead(inflater->inputRoom(), inflater->inputRoomSize());
            if (n <= 0) return false;
            inflater->inputAdded(static_cast<size_t>(n));
        }
    }

    void run();
    bool command(const std::string& text);
    bool serveArticle(const std::string& verb, std::string_view arg);
    bool serveOver(std::string_view arg);
    bool serveSyntheticOver(const SyntheticGroup& g, int64_t first, int64_t last);
    bool serveXpat(std::string_view arg);
    bool serveList(std::string_view arg);
    bool servePost();
    bool range(std::string_view arg, int64_t& first, int64_t& last);
    std::shared_ptr<const Article> find(std::string_view arg, bool& byId, int& missingCode);
};

NewsServer::NewsServer() : NewsServer(Options()) {}

NewsServer::NewsServer(Options options) : options_(std::move(options)) {}

NewsServer::~NewsServer() {
    // stop() joins every thread before the TLS context they use is freed.
    stop();
    if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

void NewsServer::start() {
    // Calling it again while listening does nothing.
    if (listenFd_ >= 0) return;
    if (options_.tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // The certificate chain and the PEM key must both load, or no server starts.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(ctx, options_.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("newsd: cannot load the certificate " + options_.certFile);
        }
        sslCtx_ = ctx;
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    auto* in4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    // Only numeric addresses are taken, IPv4 tried first; there is no name lookup.
    if (inet_pton(AF_INET, options_.address.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(options_.port));
        len = sizeof *in4;
    } else if (inet_pton(AF_INET6, options_.address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(options_.port));
        len = sizeof *in6;
    } else {
        throw std::runtime_error("newsd: not an address: " + options_.address);
    }
    listenFd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A v6 socket is kept to IPv6 only, so it does not also take IPv4 connections on the same
    // port.
    if (addr.ss_family == AF_INET6) setsockopt(listenFd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        const std::string why = std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        throw std::runtime_error("newsd: cannot listen on " + options_.address + ":" +
                                 std::to_string(options_.port) + ": " + why);
    }
    // With port 0 the kernel picks a port, and getsockname reads back the one actually bound.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.ss_family == AF_INET ? in4->sin_port : in6->sin6_port);
    // Writing to this eventfd wakes acceptLoop out of poll when the server stops.
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    stopping_ = false;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void NewsServer::stop() {
    if (listenFd_ < 0) return;
    // The order matters: flag, wake and join the accept thread so no new session starts, then shut
    // the sockets down so blocked reads and writes in sessions return.
    stopping_ = true;
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (acceptThread_.joinable()) acceptThread_.join();
    std::map<int, std::thread> sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
        // Session threads are taken out under the lock and joined outside it, because serve takes
        // the same mutex as it finishes.
        sessions.swap(sessions_);
        finished_.clear();
    }
    for (auto& [index, t] : sessions) t.join();
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
}

void NewsServer::acceptLoop() {
    while (!stopping_) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Either a wake-up or a stop ends the loop; open sessions are left for stop() to end.
        if (p[1].revents || stopping_) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        // Short status lines go out at once instead of being held back by Nagle's algorithm.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int index = static_cast<int>(++connections_);
        std::lock_guard<std::mutex> lock(mutex_);
        // Threads of ended sessions are joined here, so a long-running
        // server holds only the threads of open connections.
        for (int done : finished_) {
            auto it = sessions_.find(done);
            if (it == sessions_.end()) continue;
            it->second.join();
            sessions_.erase(it);
        }
        finished_.clear();
        openFds_.push_back(fd);
        ++active_;
        sessions_.emplace(index, std::thread([this, fd, index] { serve(fd, index); }));
    }
}

void NewsServer::serve(int fd, int index) {
    {
        // The inner scope destroys the Session, and with it the SSL object, before the socket is
        // closed.
        Session s(*this, fd, index);
        bool ready = true;
        if (sslCtx_) {
            s.ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
            attachSocketNoSigpipe(s.ssl, fd);
            ready = SSL_accept(s.ssl) == 1;  // a client that refuses our certificate ends here
            ERR_clear_error();
            if (ready) {
                // The SNI host name the client asked for, or an empty string when it sent none, is
                // kept for serverNames().
                const char* name = SSL_get_servername(s.ssl, TLSEXT_NAMETYPE_host_name);
                std::lock_guard<std::mutex> lock(mutex_);
                serverNames_.emplace_back(name ? name : "");
            }
        }
        if (ready) {
            s.run();
            if (s.ssl) SSL_shutdown(s.ssl);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Removes the socket from openFds_ so stop() never shuts down a descriptor number reused by a
    // later connection.
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    ::close(fd);
    --active_;
    // acceptLoop joins this thread when the next client comes, and stop() joins any that remain.
    finished_.push_back(index);
}

bool NewsServer::takeFault(const std::string& command, int connection, Fault& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first fault in insertion order wins. The command "" is the greeting and "." the end of a
    // posted article; connection 0 matches every connection. The caller gets a copy, so later
    // decrements do not touch it.
    for (Fault& f : faults_) {
        if (f.times == 0 || !iequals(f.command, command)) continue;
        if (f.connection != 0 && f.connection != connection) continue;
        if (f.times > 0) --f.times;
        out = f;
        return true;
    }
    return false;
}

void NewsServer::count(const std::string& command, const std::string& line) {
    std::string shown = line;
    // The password after "AUTHINFO PASS " (14 characters) is replaced with x's of the same length
    // in the log.
    if (istartsWith(shown, "AUTHINFO PASS "))
        for (size_t i = 14; i < shown.size(); ++i) shown[i] = 'x';
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[command];
    commandLog_.push_back(std::move(shown));
}

void NewsServer::Session::run() {
    // The greeting is treated as the reply to a line that arrived at connect time, so the latency
    // applies to it too.
    lineArrived = Clock::now();
    holdReply();
    Fault f;
    // A fault on the command "" shapes the greeting.
    if (server.takeFault("", index, f)) {
        if (f.action == Fault::Action::Reply) {
            line(std::to_string(f.code) + " " + f.text);
            return;  // a refusing greeting ends the connection
        }
        if (f.action == Fault::Action::Delay) {
            sleepMs(f.delayMs);
            if (replyDue) *replyDue += std::chrono::milliseconds(f.delayMs);  // the server is slow, the link too
        }
        shaping = true;
        fault = f;
        sentInReply = 0;
    }
    const bool posting = server.options_.postingAllowed;
    if (!line(posting ? "200 newsd ready, posting allowed" : "201 newsd ready, no posting")) return;
    // The greeting's fault covers the greeting only.
    shaping = false;
    std::string text;
    while (!stopping() && readLine(text)) {
        if (!command(text)) return;
    }
}

bool NewsServer::Session::command(const std::string& text) {
    std::string_view arg;
    const std::string verb = firstWord(text, arg);
    // The command is counted and logged before any fault, so faulted commands show up in the
    // counts too.
    server.count(verb, text);
    holdReply();

    // A fault shapes only the reply to the command that took it.
    shaping = false;
    Fault f;
    if (server.takeFault(verb, index, f)) {
        if (f.action == Fault::Action::Reply) {
            if (!line(std::to_string(f.code) + " " + f.text)) return false;
            // After a reply fault the session goes on, unless the code is 400.
            return f.code != 400;  // 400 means the server is going away
        }
        if (f.action == Fault::Action::AnswerNextFirst) {
            std::string next;
            // The next line is answered fully, with its own faults, before this one. holdReply
            // then stamps this reply from that later line's arrival. If nothing comes within
            // delayMs, this command is answered as usual.
            if (lineWithin(f.delayMs) && readLine(next) && !command(next)) return false;
            holdReply();
        } else {
            if (f.action == Fault::Action::Delay) {
                sleepMs(f.delayMs);
                if (replyDue) *replyDue += std::chrono::milliseconds(f.delayMs);  // the server is slow, the link too
            }
            shaping = true;
            fault = f;
            sentInReply = 0;
        }
    }

    const Options& o = server.options_;
    if (verb == "QUIT") {
        line("205 Bye");
        return false;
    }
    if (verb == "AUTHINFO") {
        std::string_view value;
        const std::string sub = firstWord(arg, value);
        if (sub == "USER") {
            pendingUser.assign(value);
            hasUser = true;
            return line("381 Password required");
        }
        if (sub == "PASS") {
            // PASS without USER is refused only when a user name is set; hasUser resets after
            // every PASS, so each retry needs USER again.
            if (!hasUser && !o.userName.empty()) return line("482 Authentication commands issued out of sequence");
            hasUser = false;
            // With no user name configured, any PASS is accepted.
            if (!o.userName.empty() && (pendingUser != o.userName || value != o.password))
                return line("481 Authentication failed");
            authenticated = true;
            return line("281 Authentication accepted");
        }
        return line("501 Syntax error");
    }
    if (verb == "MODE") {
        // Every MODE gets the posting reply, but only MODE READER switches out of transit mode.
        if (iequals(arg, "READER")) readerMode = true;
        return line(o.postingAllowed ? "200 Posting allowed" : "201 Posting prohibited");
    }
    // QUIT, AUTHINFO and MODE are handled above; before MODE READER only DATE and CAPABILITIES get
    // real answers and everything else gets 401.
    if (o.modeSwitching && !readerMode && verb != "DATE") {
        if (verb == "CAPABILITIES")
            return out("101 Capability list:\r\nVERSION 2\r\nIHAVE\r\nMODE-READER\r\nSTREAMING\r\n.\r\n");
        return line("401 MODE-READER");
    }
    // Everything below needs AUTHINFO first when a user name is set.
    if (!o.userName.empty() && !authenticated) return line("480 Authentication required");

    if (verb == "GROUP") {
        std::shared_ptr<Group> g;
        {
            std::lock_guard<std::mutex> lock(server.mutex_);
            auto it = server.groups_.find(toLowerAscii(arg));
            if (it != server.groups_.end()) g = it->second;
        }
        if (!g) return line("411 No such newsgroup");
        group = g;
        std::lock_guard<std::mutex> lock(server.mutex_);
        // An empty group reports next as low and next-1 as high; for example, with next 1 it
        // answers "211 0 1 0 name".
        const int64_t n = static_cast<int64_t>(g->articles.size());
        const int64_t low = n ? g->articles.begin()->first : g->next;
        const int64_t high = n ? g->articles.rbegin()->first : g->next - 1;
        current = n ? low : 0;
        // The claimed text replaces the counts, but current still follows the real articles.
        if (g->claimedRange) return line("211 " + *g->claimedRange + " " + g->name);
        if (g->synthetic) {
            const int64_t count = g->synthetic->count();
            // Synthetic groups always run from 1 to their count.
            current = count > 0 ? 1 : 0;
            return line("211 " + std::to_string(count) + " 1 " + std::to_string(count) + " " + g->name);
        }
        return line("211 " + std::to_string(n) + " " + std::to_string(low) + " " + std::to_string(high) + " " +
                    g->name);
    }
    if (verb == "ARTICLE" || verb == "HEAD" || verb == "BODY" || verb == "STAT") return serveArticle(verb, arg);
    if (verb == "XOVER" || verb == "OVER") return serveOver(arg);
    if (verb == "XPAT") return serveXpat(arg);
    if (verb == "LIST") return serveList(arg);
    if (verb == "POST") return servePost();
    if (verb == "DATE") {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
        return line(std::string("111 ") + buf);
    }
    if (verb == "CAPABILITIES")
        return out(std::string("101 Capability list:\r\nVERSION 2\r\nREADER\r\nOVER\r\nPOST\r\n") +
                   (deflater ? "" : "AUTHINFO USER\r\n") + (o.offerCompress && !deflater ? "COMPRESS DEFLATE\r\n" : "") +
                   "LIST ACTIVE NEWSGROUPS\r\n.\r\n");
    // When compression is not offered, COMPRESS falls through to 500.
    if (verb == "COMPRESS" && o.offerCompress) {
        if (deflater) return line("502 Compression already active");
        if (!iequals(arg, "DEFLATE")) return line("503 Compression algorithm not supported");
        if (o.refuseCompress) return line("403 Unable to activate compression");
        // The 206 goes out before the deflater exists, so it is the last uncompressed reply.
        if (!line("206 Compression active")) return false;
        inflater = std::make_unique<TInflater>();
        deflater = std::make_unique<TDeflater>();
        // Bytes the client sent after the command are compressed already.
        const std::string early = in.substr(inPos);
        in.erase(inPos);
        while (!arrivals.empty() && arrivals.back().first > erased + in.size()) arrivals.pop_back();
        if (early.size() > inflater->inputRoomSize()) return false;
        std::copy(early.begin(), early.end(), inflater->inputRoom());
        inflater->inputAdded(early.size());
        return true;
    }
    return line("500 Unknown command");
}

std::shared_ptr<const NewsServer::Article> NewsServer::Session::find(std::string_view arg, bool& byId,
                                                                      int& missingCode) {
    std::lock_guard<std::mutex> lock(server.mutex_);
    // By message-id the brackets are stripped and the group is not needed. By number an empty
    // argument uses current (420 when that fails), and a non-numeric one becomes -1, which no
    // article has (423).
    byId = !arg.empty() && arg.front() == '<';
    if (byId) {
        missingCode = 430;
        std::string_view id = arg.substr(1);
        if (!id.empty() && id.back() == '>') id.remove_suffix(1);
        auto it = server.byId_.find(std::string(id));
        return it == server.byId_.end() ? nullptr : it->second;
    }
    if (!group) {
        missingCode = 412;
        return nullptr;
    }
    int64_t n = current;
    if (!arg.empty()) n = parseInt64Or(arg, -1);
    missingCode = arg.empty() ? 420 : 423;
    auto it = group->articles.find(n);
    if (it == group->articles.end()) return nullptr;
    // current moves only when a lookup by number succeeds.
    current = n;
    // The shared pointer keeps the article alive after the lock is released.
    return it->second;
}

bool NewsServer::Session::serveArticle(const std::string& verb, std::string_view arg) {
    bool byId = false;
    int missing = 0;
    const auto a = find(arg, byId, missing);
    if (!a) {
        switch (missing) {
            case 412: return line("412 No newsgroup selected");
            case 420: return line("420 Current article number is invalid");
            case 423: return line("423 No article with that number");
            default: return line("430 No article with that message-id");
        }
    }
    // A lookup by message-id reports number 0; for example "220 0 <x@y>".
    const std::string tail = std::string(" ") + std::to_string(byId ? 0 : a->number) + " <" + a->messageId + ">";
    if (verb == "STAT") return line("223" + tail);
    if (verb == "HEAD") return line("221" + tail) && out(a->headWire) && out(".\r\n");
    if (verb == "BODY") return line("222" + tail) && out(a->bodyWire) && out(".\r\n");
    // ARTICLE sends head, the blank separator line, body, then the terminator.
    return line("220" + tail) && out(a->headWire) && out("\r\n") && out(a->bodyWire) && out(".\r\n");
}

bool NewsServer::Session::range(std::string_view arg, int64_t& first, int64_t& last) {
    // With no argument the current article is the range, which fails when there is none.
    if (arg.empty()) {
        first = last = current;
        return current > 0;
    }
    const size_t dash = arg.find('-');
    const auto a = parseInt64(arg.substr(0, dash));
    if (!a) return false;
    first = *a;
    if (dash == std::string_view::npos) {
        last = first;
    } else if (dash + 1 == arg.size()) {
        last = INT64_MAX;
    } else {
        const auto b = parseInt64(arg.substr(dash + 1));
        if (!b) return false;
        last = *b;
    }
    return true;
}

bool NewsServer::Session::serveOver(std::string_view arg) {
    if (!group) return line("412 No newsgroup selected");
    int64_t first = 0, last = 0;
    if (!range(arg, first, last)) return line("420 No article(s) selected");
    if (group->synthetic) return serveSyntheticOver(*group->synthetic, first, last);
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(server.mutex_);
        // The whole reply is built under the lock and sent after it is released, so a slow client
        // never holds up other sessions.
        for (auto it = group->articles.lower_bound(first); it != group->articles.end() && it->first <= last; ++it) {
            const Article& a = *it->second;
            reply += std::to_string(a.number) + "\t" + oneLine(a.header("Subject")) + "\t" +
                     oneLine(a.header("From")) + "\t" + oneLine(a.header("Date")) + "\t<" + a.messageId + ">\t" +
                     oneLine(a.header("References")) + "\t" + std::to_string(a.bytes()) + "\t" +
                     std::to_string(a.lines) + "\tXref: newsd " + group->name + ":" + std::to_string(a.number) +
                     "\r\n";
        }
        // Raw lines come after the articles in every reply, so even a range with no articles
        // replies 224 when raw lines exist.
        for (const std::string& raw : group->rawOverview) reply += raw + "\r\n";
    }
    if (reply.empty()) return line("420 No article(s) selected");
    return line("224 Overview information follows") && out(reply) && out(".\r\n");
}

// Made and sent in pieces: a reply of millions of lines never sits in memory whole.
bool NewsServer::Session::serveSyntheticOver(const SyntheticGroup& g, int64_t first, int64_t last) {
    first = std::max<int64_t>(first, 1);
    last = std::min(last, g.count());
    if (first > last) return line("420 No article(s) selected");
    if (!line("224 Overview information follows")) return false;
    constexpr size_t kPiece = 256 * 1024;
    std::string piece;
    piece.reserve(kPiece + 1024);
    for (int64_t n = first; n <= last; ++n) {
        g.appendOverviewLine(n, piece);
        // A piece is sent once it reaches 256 KiB; the last piece also carries the terminator.
        if (piece.size() >= kPiece) {
            if (stopping() || !out(piece)) return false;
            piece.clear();
        }
    }
    piece += ".\r\n";
    return out(piece);
}

bool NewsServer::Session::serveXpat(std::string_view arg) {
    std::string_view rest = arg;
    // XPAT header, then a range or <message-id>, then one or more space-separated pattern lists.
    const std::string header(cutWordView(rest));
    const std::string_view which = cutWordView(rest);
    const std::string_view patterns = trimView(rest);
    if (header.empty() || which.empty() || patterns.empty()) return line("501 Syntax error");
    std::string reply;
    // A lookup by message-id ignores the selected group and its XPAT refusal; the reply lines
    // start with the id instead of the number.
    if (which.front() == '<') {
        bool byId = false;
        int missing = 0;
        const auto a = find(which, byId, missing);
        if (!a) return line("430 No article with that message-id");
        const std::string v = oneLine(a->header(header));
        if (anyWildmat(patterns, v)) reply += "<" + a->messageId + "> " + v + "\r\n";
    } else {
        if (!group) return line("412 No newsgroup selected");
        int64_t first = 0, last = 0;
        if (!range(which, first, last)) return line("501 Syntax error");
        std::lock_guard<std::mutex> lock(server.mutex_);
        // The refusal is checked only after the range has parsed.
        if (group->refusesXpat) return line("503 XPAT not supported in this group");
        for (auto it = group->articles.lower_bound(first); it != group->articles.end() && it->first <= last; ++it) {
            const std::string v = oneLine(it->second->header(header));
            // A header the article lacks is matched as an empty string.
            if (anyWildmat(patterns, v)) reply += std::to_string(it->first) + " " + v + "\r\n";
        }
    }
    // A reply with no matches is still 221 with just the terminator.
    return line("221 Header follows") && out(reply) && out(".\r\n");
}

bool NewsServer::Session::serveList(std::string_view arg) {
    std::string_view rest = arg;
    const std::string what = toUpperAscii(cutWordView(rest));
    const std::string_view pattern = trimView(rest);
    // LIST and LIST ACTIVE give "name high low y|n"; LIST NEWSGROUPS gives the name, a tab and the
    // description.
    const bool active = what.empty() || what == "ACTIVE";
    if (!active && what != "NEWSGROUPS") return line("503 Data item not stored");
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(server.mutex_);
        for (const auto& [key, g] : server.groups_) {
            // The pattern here is a single wildmat, not a comma list.
            if (!pattern.empty() && !wildmat(pattern, g->name)) continue;
            if (active) {
                const bool any = !g->articles.empty();
                int64_t low = any ? g->articles.begin()->first : g->next;
                int64_t high = any ? g->articles.rbegin()->first : g->next - 1;
                // A synthetic group's marks override those of any real articles it holds.
                if (g->synthetic) {
                    low = 1;
                    high = g->synthetic->count();
                }
                reply += g->name + " " + std::to_string(high) + " " + std::to_string(low) +
                         (server.options_.postingAllowed ? " y\r\n" : " n\r\n");
            } else {
                reply += g->name + "\t" + g->description + "\r\n";
            }
        }
    }
    return line(active ? "215 List of newsgroups follows" : "215 Descriptions follow") && out(reply) &&
           out(".\r\n");
}

bool NewsServer::Session::servePost() {
    if (!server.options_.postingAllowed) return line("440 Posting not allowed");
    if (!line("340 Send article to be posted")) return false;
    std::string text, l;
    for (;;) {
        // Reads lines up to a lone "."; a line starting with ".." loses one dot, and a line
        // starting with one dot followed by anything else is kept as it is.
        if (!readLine(l)) return false;  // cut off: nothing is posted
        if (l == ".") {
            holdReply();  // the 340 went out; the article's end starts the wait for its answer
            break;
        }
        if (l.size() >= 2 && l[0] == '.' && l[1] == '.') l.erase(0, 1);
        text += l;
        text += "\r\n";
    }
    Fault f;
    // Of the faults on ".", only a Reply changes the outcome: the article is recorded but not
    // filed, and the chosen code is returned.
    if (server.takeFault(".", index, f) && f.action == Fault::Action::Reply) {
        std::lock_guard<std::mutex> lock(server.mutex_);
        server.posted_.push_back(text);
        return line(std::to_string(f.code) + " " + f.text);
    }
    std::vector<std::string> groups;
    std::string id;
    // Only the head, up to the first blank line, is scanned for Newsgroups and Message-ID.
    for (const std::string& h : splitArticleLines(text)) {
        if (h.empty()) break;
        if (istartsWith(h, "Newsgroups:")) {
            std::string_view v = trimView(std::string_view(h).substr(11));
            while (!v.empty()) {
                const size_t c = v.find(',');
                groups.emplace_back(trimView(v.substr(0, c)));
                if (c == std::string_view::npos) break;
                v.remove_prefix(c + 1);
            }
        } else if (istartsWith(h, "Message-ID:")) {
            id = trim(std::string_view(h).substr(11));
        }
    }
    {
        std::lock_guard<std::mutex> lock(server.mutex_);
        // Every complete article is recorded here, including ones that are then refused.
        server.posted_.push_back(text);
        std::string bare = id;
        if (!bare.empty() && bare.front() == '<') bare.erase(0, 1);
        if (!bare.empty() && bare.back() == '>') bare.pop_back();
        // An article without Message-ID skips this check; addArticle gives it a made-up id.
        if (!bare.empty() && server.byId_.count(bare)) return line("441 Duplicate message-id");
    }
    int64_t filed = 0;
    std::string firstId;
    // Each known group gets its own copy and number; unknown groups are skipped, and the reply
    // names the id filed in the first one.
    for (const std::string& g : groups) {
        bool known;
        {
            std::lock_guard<std::mutex> lock(server.mutex_);
            known = server.groups_.count(toLowerAscii(g)) > 0;
        }
        if (!known) continue;
        const int64_t n = server.addArticle(g, text);
        if (firstId.empty()) firstId = server.messageIdOf(g, n);
        ++filed;
    }
    if (filed == 0) return line("441 No known newsgroup");
    return line("240 Article posted <" + firstId + ">");
}

void NewsServer::addGroup(const std::string& group, const std::string& description) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Groups are keyed by lower-cased name, but the display name keeps the case of the first call;
    // the description is replaced only by a non-empty one.
    auto& g = groups_[toLowerAscii(group)];
    if (!g) {
        g = std::make_shared<Group>();
        g->name = group;
    }
    if (!description.empty()) g->description = description;
}

int64_t NewsServer::addArticle(const std::string& group, const std::string& text, int64_t number) {
    auto a = std::make_shared<Article>();
    // The head and body are parsed before the lock is taken; only filing needs it.
    const std::vector<std::string> lines = splitArticleLines(text);
    size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        const std::string& h = lines[i];
        a->head += h + "\r\n";
        // A line starting with a blank continues the previous header; a line without a colon stays
        // in head but gives no header.
        if ((h[0] == ' ' || h[0] == '\t') && !a->headers.empty()) {
            a->headers.back().second += " " + trim(h);
            continue;
        }
        const size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        a->headers.emplace_back(h.substr(0, colon), trim(std::string_view(h).substr(colon + 1)));
    }
    // i sits on the blank separator line, and ++i skips it; with no blank line the body stays
    // empty.
    for (++i; i < lines.size(); ++i) {
        a->body += lines[i] + "\r\n";
        ++a->lines;
    }
    std::string id = a->header("Message-ID");
    if (!id.empty() && id.front() == '<') id.erase(0, 1);
    if (!id.empty() && id.back() == '>') id.pop_back();

    std::lock_guard<std::mutex> lock(mutex_);
    if (id.empty()) {
        id = "newsd." + std::to_string(++madeUpIds_) + "@newsd.invalid";
        a->head = "Message-ID: <" + id + ">\r\n" + a->head;
        a->headers.emplace_back("Message-ID", "<" + id + ">");
    }
    a->messageId = id;
    a->headWire = stuffed(a->head);
    a->bodyWire = stuffed(a->body);
    auto& g = groups_[toLowerAscii(group)];
    if (!g) {
        g = std::make_shared<Group>();
        g->name = group;
    }
    // A number of 0 or below takes the group's next number; an explicit number replaces any
    // article already filed under it.
    if (number <= 0) number = g->next;
    a->number = number;
    a->group = g->name;
    // For example, with next 1, filing number 10 sets next to 11, so later unnumbered articles
    // start at 11.
    g->next = std::max(g->next, number + 1);
    g->articles[number] = a;
    byId_.emplace(id, a);
    return number;
}

int NewsServer::loadFolder(const std::string& dir) {
    int loaded = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) throw std::runtime_error("newsd: cannot read the folder " + dir);
    std::vector<std::string> groups;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' && isDirectory(joinPath(dir, e->d_name))) groups.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& g : groups) {
        addGroup(g);
        const std::string gdir = joinPath(dir, g);
        std::vector<std::pair<int64_t, std::string>> files;
        if (DIR* gd = ::opendir(gdir.c_str())) {
            while (dirent* e = ::readdir(gd)) {
                const auto n = parseInt64(e->d_name);
                // Only files named by a positive number are articles, numbered by their name;
                // other files are ignored.
                if (n && *n > 0) files.emplace_back(*n, joinPath(gdir, e->d_name));
            }
            ::closedir(gd);
        }
        std::sort(files.begin(), files.end());
        for (const auto& [n, path] : files) {
            std::string text;
            // An unreadable file is skipped and not counted; the return value is the number of
            // articles filed.
            if (!readWholeFile(path, text).ok()) continue;
            addArticle(g, text, n);
            ++loaded;
        }
    }
    return loaded;
}

void NewsServer::refuseXpat(const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(toLowerAscii(group));
    // Only an existing group is changed; an unknown name is ignored.
    if (it != groups_.end()) it->second->refusesXpat = true;
}

void NewsServer::claimGroupRange(const std::string& group, const std::string& countFirstLast) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(toLowerAscii(group));
    // The text goes verbatim between "211 " and the group name; an unknown group is ignored.
    if (it != groups_.end()) it->second->claimedRange = countFirstLast;
}

void NewsServer::addSyntheticGroup(const std::string& group, int64_t count) {
    // Built before the lock is taken. Any real articles stay, but GROUP, LIST and OVER then report
    // the synthetic lines.
    auto synthetic = std::make_shared<const SyntheticGroup>(group, count);
    std::lock_guard<std::mutex> lock(mutex_);
    auto& g = groups_[toLowerAscii(group)];
    if (!g) {
        g = std::make_shared<Group>();
        g->name = group;
    }
    g->synthetic = std::move(synthetic);
}

void NewsServer::addRawOverviewLine(const std::string& group, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& g = groups_[toLowerAscii(group)];
    if (!g) {
        g = std::make_shared<Group>();
        g->name = group;
    }
    // Creates the group when needed, unlike refuseXpat and claimGroupRange.
    g->rawOverview.push_back(line);
}

// Empty when the group or number is unknown; the id comes without angle brackets.
std::string NewsServer::messageIdOf(const std::string& group, int64_t number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto g = groups_.find(toLowerAscii(group));
    if (g == groups_.end()) return {};
    auto a = g->second->articles.find(number);
    return a == g->second->articles.end() ? std::string() : a->second->messageId;
}

// Looks up by the bare id without brackets and returns head, blank line and body, without
// dot-stuffing.
std::string NewsServer::articleText(const std::string& messageId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byId_.find(messageId);
    if (it == byId_.end()) return {};
    return it->second->head + "\r\n" + it->second->body;
}

void NewsServer::addFault(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(std::move(fault));
}

void NewsServer::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

int64_t NewsServer::commandCount(const std::string& command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Upper-cased to match the keys that firstWord produced.
    auto it = counts_.find(toUpperAscii(command));
    return it == counts_.end() ? 0 : it->second;
}

// Each of these accessors returns a copy taken under the lock, so the caller can read it while
// sessions keep running.
std::vector<std::string> NewsServer::commandLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commandLog_;
}

std::vector<std::string> NewsServer::serverNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serverNames_;
}

std::vector<std::string> NewsServer::posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
}

}  // namespace qor::newsd
