#pragma once
// The client side of NNTP over a TSocketConnection: one command at a time,
// reply codes checked against what the caller accepts, AUTHINFO sent by
// itself when the server asks, MODE READER when a server that also takes
// feeds wants it, and the lines of multi-line replies handed to events one
// by one so no reply is ever held whole in memory.

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "transport/NNTPParsers.h"
#include "transport/SocketConnection.h"

namespace qor {

class ByteSink;
class TBufferedReadFile;

// A refusal by the server; the message is its whole status line. code() is
// -1 when the line did not start with a three-digit code.
class ENNTPError : public EQorError {
public:
    ENNTPError(int code, const std::string& statusLine) : EQorError(statusLine), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// An article ran past the byte limit its reader set; the connection was
// closed, since the rest of it is still on its way.
class EArticleTooLargeError : public EQorError {
public:
    explicit EArticleTooLargeError(int64_t limit)
        : EQorError("The article is over " + std::to_string(limit) + " bytes"), limit_(limit) {}
    int64_t limit() const { return limit_; }

private:
    int64_t limit_;
};

// A server answered pipelined commands out of order: which reply came is
// unknown, so the connection was closed before any byte of it was used.
// Pipelining is off on this connection from then on; the command may be
// sent again at once.
class EPipelineError : public ESocketError {
public:
    using ESocketError::ESocketError;
};

class TNNTPConnection : public TSocketConnection {
public:
    static constexpr int kMaxCapabilityLines = 256;

    TNNTPConnection() = default;

    std::string userName;
    std::string password;
    // How the user asks for TLS, for the message when a plain connection
    // meets a port that speaks TLS ("nntps://" for a URL, "--tls" for a
    // server definition).
    std::string tlsAdvice = "nntps://";
    // A plain connection that has no byte of the greeting after this long
    // (or the time limit, if shorter) looks whether the port speaks TLS.
    int tlsProbeAfterMs = 5000;

    std::function<void(std::string_view line)> onListLine;
    std::function<void(std::string_view line)> onHeadLine;
    std::function<void(int64_t bytesSoFar, int64_t expectedSize)> onArticleProgress;
    std::function<void(std::string_view line, int64_t expectedCount)> onXOverLine;
    std::function<void(std::string_view line)> onXPatLine;
    // Every 100 lines while posting; a failing handler cancels the post.
    std::function<void(int percent)> onPostProgress;
    // An ARTICLE command went out (or was out already) and its reply is
    // still to come: the moment to send the next ones ahead with
    // sendArticleAhead. Only while pipelining is on and any login is done.
    std::function<void()> onArticleSent;

    // ARTICLE commands that may be on their way before a reply ends, the
    // current one included (1: none ahead). A server that breaks under
    // pipelining (a reply out of order, an error or a drop while commands
    // are ahead) sets it to 1 for the rest of this object's life.
    int pipelineDepth() const { return pipelineDepth_; }
    void setPipelineDepth(int depth) { pipelineDepth_ = depth < 1 ? 1 : depth; }
    // Sends "ARTICLE <messageId>" now; its reply is read when articleById
    // asks for the same article next. Any other command first reads and
    // drops the replies still ahead. EBadCommandLine for an id that
    // cannot be sent (nothing is sent then).
    void sendArticleAhead(std::string_view messageId);
    // Commands sent ahead whose replies have not been read.
    size_t aheadCount() const { return connected() ? ahead_.size() : 0; }
    // Whether the next reply to come answers "ARTICLE <messageId>".
    bool articleIsNextAhead(std::string_view messageId) const;
    // Changes whenever the commands sent ahead are gone unanswered (a
    // connect, their replies dropped), so they need sending again.
    uint64_t aheadEpoch() const { return aheadEpoch_; }

    bool authenticated() const { return authenticated_; }
    const std::string& lastResponse() const { return lastResponse_; }
    const std::string& currentGroup() const { return currentGroup_; }

    // Connects and reads the greeting (200 or 201), then CAPABILITIES when
    // the server knows it; MODE READER when it lists MODE-READER but not
    // READER.
    void connect() override;

    // COMPRESS DEFLATE when the server offers it: true when the connection
    // is compressed from now on. A login the connection has is done first
    // (none may follow compression) and the capabilities read again after
    // it. Any refusal leaves the connection as it was; asked once per
    // connection.
    bool askForCompression();
    // The capabilities named COMPRESS with DEFLATE.
    bool compressionOffered() const { return compressOffered_; }

    // GROUP, skipped when the group is already current (letter case ignored).
    void selectGroup(std::string_view group);
    // GROUP, always sent: count, first and last article number.
    GroupReply groupInfo(std::string_view group);
    // GROUP; false when the server has no such group (411).
    bool trySelectGroup(std::string_view group);
    // LIST: each line to onListLine.
    void listGroups();
    // HEAD: true and each header line to onHeadLine, false when missing.
    bool headById(std::string_view messageId);
    bool headByNumber(int64_t number);
    // ARTICLE: true and the article written to target with LF line ends,
    // false when the server does not have it. Past maxBytes (0: no limit)
    // of the reply the connection is closed and EArticleTooLargeError
    // raised; no byte past the limit reaches target.
    bool articleById(std::string_view messageId, int64_t expectedSize, ByteSink& target, int64_t maxBytes = 0);
    bool articleByNumber(int64_t number, int64_t expectedSize, ByteSink& target, int64_t maxBytes = 0);
    // XOVER first-last: each line to onXOverLine; nothing is sent when last
    // is below first.
    void xoverRange(int64_t first, int64_t last);
    // XOVER number: the first line of the reply, empty when there is none.
    std::string xoverOne(int64_t number);
    // XPAT header range pattern: each line to onXPatLine.
    void xpat(std::string_view header, std::string_view range, std::string_view pattern);
    // POST of a prepared article file, line by line; answers the message-id
    // the server reported (brackets included) or empty.
    std::string post(TBufferedReadFile& article);

    // The reply code of a status line, -1 when it has none.
    static int parseResponseCode(std::string_view line);
    // The code when accepted, else ENNTPError.
    static int checkResponse(std::string_view line, std::initializer_list<int> codes, bool accept480 = false,
                             bool accept381 = false);
    // "<id>": missing brackets added; an id that could change the command
    // line (blanks, controls) is refused with EBadCommandLine.
    static std::string messageIdInBrackets(std::string_view messageId);

    // A command answered "401 MODE-READER" is sent once more after MODE READER.
    int sendCommand(std::string_view command, std::initializer_list<int> codes, bool accept480 = false,
                    bool accept381 = false);
    // sendCommand with the login the server asks for (480 or 381).
    int sendCommandAuth(std::string_view command, std::initializer_list<int> codes);

protected:
    void beforeDisconnect() override;

private:
    bool readArticle(std::string_view command, std::initializer_list<int> codes, int64_t expectedSize,
                     ByteSink& target, int64_t maxBytes);
    // Plain connections: waits for the first byte of the greeting, and
    // tells a TLS port by a handshake on a second connection or by the
    // bytes that came.
    void awaitPlainGreeting();
    bool portSpeaksTls(int limitMs);
    [[noreturn]] void failTlsPort(const std::string& why);
    // True when the server listed them (101).
    bool askCapabilities();
    void logIn();
    void switchToReaderMode();
    bool readHead(std::string_view command, std::initializer_list<int> codes);
    void checkGroupName(std::string_view group);
    // Sends command, or takes it from the front of the commands sent ahead
    // (true).
    bool issue(std::string_view command);
    // Reads the replies of the commands sent ahead and drops them.
    void drainAhead();
    // The server broke under pipelining: one command at a time from now on.
    void stopPipelining(const std::string& why);
    // The reply to an ARTICLE by id that names another article.
    bool answersAnotherArticle(std::string_view command) const;

    bool authenticated_ = false;
    bool readerModeSent_ = false;
    bool compressOffered_ = false;
    bool compressionAsked_ = false;
    int pipelineDepth_ = 1;
    std::deque<std::string> ahead_;  // commands sent, replies not yet read
    uint64_t aheadEpoch_ = 1;
    bool pipelined_ = false;         // the current command's reply came with others ahead of or behind it
    std::string lastResponse_;
    std::string currentGroup_;
};

}  // namespace qor
