#pragma once
// newsd: a small scriptable NNTP server for tests and the demo. It listens on
// 127.0.0.1 or ::1 (port 0 lets the system choose), plain or TLS, serves articles
// from memory or a folder, accepts posts, and plays scripted faults per
// connection or command. One thread per connection; every public member is
// thread-safe.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::newsd {

class SyntheticGroup;

struct Fault {
    enum class Action {
        Reply,            // answer code and text instead of serving the command
        CloseAfterBytes,  // serve, but close after `bytes` bytes of the reply
        StallAfterBytes,  // serve, but send nothing after `bytes` bytes
        Trickle,          // serve in pieces of `bytes` bytes, `delayMs` apart
        Delay,            // serve after `delayMs` of silence
        Garble,           // serve `bytes` bytes of the reply, then bytes no inflater takes, and close
        AnswerNextFirst,  // serve the command after it first, when one comes within `delayMs`
    };
    // First word of the command, letter case ignored ("ARTICLE", "AUTHINFO");
    // empty for the greeting; "." for the reply to a posted article.
    std::string command;
    // 1-based number of the connection it applies to; 0 for every one.
    int connection = 0;
    // How often it fires; -1 for always.
    int times = 1;
    Action action = Action::Reply;
    int code = 0;
    std::string text;
    int64_t bytes = 0;
    int delayMs = 0;

    static Fault reply(std::string command, int code, std::string text, int times = 1);
    static Fault closeAfter(std::string command, int64_t bytes, int times = 1);
    static Fault stall(std::string command, int64_t bytesFirst = 0, int times = 1);
    static Fault trickle(std::string command, int64_t piece, int delayMs, int times = 1);
    static Fault delay(std::string command, int delayMs, int times = 1);
    // On a compressed connection: damaged compressed data after bytesFirst
    // good bytes of the reply.
    static Fault garble(std::string command, int64_t bytesFirst = 0, int times = 1);
    // Replies out of order, as a server that breaks under pipelining: the
    // next command (sent before this reply, within waitMs) is answered
    // first. Plain uncompressed connections only.
    static Fault answerNextFirst(std::string command, int times = 1, int waitMs = 2000);
    // Shorthands for what real servers do.
    static Fault greeting400() { return reply("", 400, "Service temporarily unavailable"); }
    static Fault greeting502() { return reply("", 502, "Access denied"); }
};

struct Options {
    bool tls = false;
    std::string certFile;  // PEM, with tls
    std::string keyFile;
    // With a user name every command but AUTHINFO, MODE and QUIT needs a login.
    std::string userName;
    std::string password;
    bool postingAllowed = true;
    int port = 0;
    std::string address = "127.0.0.1";  // or "::1"
    // A server that also takes feeds: every reader command is answered
    // "401 MODE-READER" until the client sends MODE READER, and CAPABILITIES
    // lists MODE-READER instead of READER until then.
    bool modeSwitching = false;
    // CAPABILITIES lists COMPRESS DEFLATE (RFC 8054); after its 206 both
    // directions are raw DEFLATE. refuseCompress answers it 403.
    bool offerCompress = true;
    bool refuseCompress = false;
    // Milliseconds from a command's arrival to the first byte of its reply
    // (and from the connection to the greeting), as over a link with that
    // round trip. Commands sent back to back are answered in order, each due
    // from its own arrival, so pipelined commands share the wait.
    int latencyMs = 0;
};

class NewsServer {
public:
    NewsServer();
    explicit NewsServer(Options options);
    ~NewsServer();
    NewsServer(const NewsServer&) = delete;
    NewsServer& operator=(const NewsServer&) = delete;

    // Binds the address and starts serving; throws std::runtime_error.
    void start();
    // Closes every connection and waits for the threads.
    void stop();
    int port() const { return port_; }
    const Options& options() const { return options_; }

    void addGroup(const std::string& group, const std::string& description = "");
    // A whole article (headers, empty line, body; LF or CR LF line ends).
    // number 0 takes the group's next number. A missing Message-ID header
    // is made up. Answers the article's number.
    int64_t addArticle(const std::string& group, const std::string& text, int64_t number = 0);
    // Folder layout: one subfolder per group, one file per article named by
    // its number. Answers the number of articles loaded.
    int loadFolder(const std::string& dir);
    // A line every XOVER of the group sends after its articles, as it is:
    // for replies with damaged lines.
    void addRawOverviewLine(const std::string& group, const std::string& line);
    // GROUP answers "211 COUNT FIRST LAST group" with this text for the
    // numbers, whatever the group holds (the group is still selected).
    void claimGroupRange(const std::string& group, const std::string& countFirstLast);
    // XPAT in the group is answered "503 XPAT not supported in this group".
    void refuseXpat(const std::string& group);
    // A group of `count` articles whose overview lines are made when asked
    // for (SyntheticGroup): GROUP answers "211 count 1 count", XOVER serves
    // any range of 1..count; the articles themselves cannot be fetched.
    void addSyntheticGroup(const std::string& group, int64_t count);
    // The message-id (without brackets) of an article, empty if absent.
    std::string messageIdOf(const std::string& group, int64_t number) const;
    // The article as it travels (CR LF line ends, not dot-stuffed).
    std::string articleText(const std::string& messageId) const;

    void addFault(Fault fault);
    void clearFaults();

    // Command counts by first word, upper case ("ARTICLE").
    int64_t commandCount(const std::string& command) const;
    // Every command line received, passwords shown as "x".
    std::vector<std::string> commandLog() const;
    int64_t connectionCount() const { return connections_.load(); }
    // Commands that had come in before the first byte of the reply to the
    // one before them went out: the client sent them without waiting
    // (pipelining). With a latency, every command sent ahead counts.
    int64_t earlyCommandCount() const { return earlyCommands_.load(); }
    int activeConnections() const { return active_.load(); }
    // The articles received by POST, as sent (dot-stuffing removed, CR LF).
    std::vector<std::string> posted() const;
    // The TLS server name (SNI) each TLS client sent, empty when none.
    std::vector<std::string> serverNames() const;

    struct Article;
    struct Group;
    struct Session;

private:
    friend struct Session;
    void acceptLoop();
    void serve(int fd, int index);
    bool takeFault(const std::string& command, int connection, Fault& out);
    void count(const std::string& command, const std::string& line);

    Options options_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    void* sslCtx_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> connections_{0};
    std::atomic<int> active_{0};
    std::atomic<int64_t> earlyCommands_{0};
    std::thread acceptThread_;

    mutable std::mutex mutex_;  // everything below
    std::map<std::string, std::shared_ptr<Group>> groups_;  // key: lower-case name
    std::map<std::string, std::shared_ptr<const Article>> byId_;
    std::vector<Fault> faults_;
    std::map<std::string, int64_t> counts_;
    std::vector<std::string> commandLog_;
    std::vector<std::string> posted_;
    std::vector<std::string> serverNames_;
    std::map<int, std::thread> sessions_;  // by connection number
    std::vector<int> finished_;            // sessions whose thread is ending
    std::vector<int> openFds_;
    int64_t madeUpIds_ = 0;
};

// Certificates made at test time: a private CA and leaf certificates for
// every TLS case of the tests, as PEM files in a folder.
struct TestPki {
    std::string caCert;           // the CA that signed the good, expired and wrong-host leaves
    std::string serverCert;       // localhost, 127.0.0.1 and ::1
    std::string serverKey;
    std::string expiredCert;      // as serverCert, but expired
    std::string expiredKey;
    std::string wrongHostCert;    // for other.invalid only
    std::string wrongHostKey;
    std::string selfSignedCert;   // localhost, signed by itself
    std::string selfSignedKey;
};
TestPki makeTestPki(const std::string& dir);
// SHA-256 of a PEM certificate's DER form, "AB:CD:..".
std::string certificateFingerprint(const std::string& certFile);

}  // namespace qor::newsd
