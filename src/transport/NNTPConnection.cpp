/*
 * Runs the NNTP command and reply exchange over a socket connection. It checks reply codes and
 * logs in when the server answers 480 or 381. It switches to reader mode when asked, turns on
 * DEFLATE compression, and spots a TLS port that was reached in plain text. Up to the pipeline
 * depth, ARTICLE commands can be written ahead into the ahead_ queue; sendCommand takes the front
 * entry as already sent, and issue drains any other replies first. connect resets the
 * per-connection state (group, login, reader mode, compression, queue) before greeting and
 * CAPABILITIES, and beforeDisconnect sends QUIT after a login.
 */
#include "transport/NNTPConnection.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/BufferedReadFile.h"
#include "common/ByteSink.h"
#include "common/StrTools.h"

namespace qor {

namespace {

// A silent server must not hold a disconnect for the whole read timeout.
constexpr int kQuitReplyLimitMs = 5000;

std::string numberText(int64_t n) { return std::to_string(n); }

// "401 MODE-READER": the server takes feeds here and serves readers after MODE READER.
bool asksForReaderMode(std::string_view line) {
    // A bare "401" has only three bytes, so the size check keeps substr(4) from starting past the
    // end of the line.
    if (TNNTPConnection::parseResponseCode(line) != 401 || line.size() < 4) return false;
    return iequals(capabilityLabel(line.substr(4)), "MODE-READER");
}

// The first bytes of a TLS record: a handshake (22) or an alert (21), version 3.x.
bool looksLikeTls(std::string_view bytes) {
    // A single byte of 21 or 22 already counts as TLS, since the version byte may not have arrived
    // yet.
    if (bytes.empty() || (bytes[0] != 0x15 && bytes[0] != 0x16)) return false;
    return bytes.size() < 2 || bytes[1] == 0x03;
}

// "COMPRESS DEFLATE ...": the algorithms follow the label, blank separated.
bool offersDeflate(std::string_view line) {
    // The offset of the label's end in line gives the text after it; for "COMPRESS DEFLATE SHRINK"
    // rest becomes " DEFLATE SHRINK", and each blank-separated word is compared without regard to
    // case.
    std::string_view rest = capabilityLabel(line);
    rest = line.substr(static_cast<size_t>(rest.data() + rest.size() - line.data()));
    for (;;) {
        const size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) return false;
        rest.remove_prefix(start);
        const size_t end = rest.find_first_of(" \t");
        if (iequals(rest.substr(0, end), "DEFLATE")) return true;
        if (end == std::string_view::npos) return false;
        rest.remove_prefix(end);
    }
}

}  // namespace

// Takes the first three bytes as the code when they are the whole line or are followed by a blank:
// "211 5 1 9 a.b" gives 211, "211" gives 211, while "2115 x" and "21" give -1.
int TNNTPConnection::parseResponseCode(std::string_view line) {
    std::string_view head = line.substr(0, 4);
    if (head.size() == 4 && head[3] == ' ') head.remove_suffix(1);
    if (head.size() != 3) return -1;
    for (char c : head)
        if (c < '0' || c > '9') return -1;
    return (head[0] - '0') * 100 + (head[1] - '0') * 10 + (head[2] - '0');
}

// 480 and 381 pass only when their flags allow them, so callers that cannot log in see them as
// errors; a line without a code throws with code -1.
int TNNTPConnection::checkResponse(std::string_view line, std::initializer_list<int> codes, bool accept480,
                                   bool accept381) {
    const int code = parseResponseCode(line);
    if (code < 0) throw ENNTPError(-1, std::string(line));
    if ((accept480 && code == 480) || (accept381 && code == 381)) return code;
    for (int c : codes)
        if (c == code) return code;
    throw ENNTPError(code, std::string(line));
}

// Adds a missing bracket on either side, so "a@b" becomes "<a@b>"; an empty id becomes "<>". Bytes
// up to 32 and 127 are refused; bytes above 127 pass because of the unsigned cast.
std::string TNNTPConnection::messageIdInBrackets(std::string_view messageId) {
    std::string s(messageId);
    if (s.empty() || s.back() != '>') s += '>';
    if (s.front() != '<') s.insert(s.begin(), '<');
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 32 || c == 127)
            throw EBadCommandLine("The message-id " + replaceControlChars(messageId, '?') +
                                  " holds blanks or control characters and cannot be sent");
    return s;
}

void TNNTPConnection::checkGroupName(std::string_view group) {
    if (!isValidGroupName(group))
        throw EBadCommandLine("The newsgroup name \"" + replaceControlChars(group, '?') +
                              "\" is empty or holds blanks or control characters");
}

int TNNTPConnection::sendCommand(std::string_view command, std::initializer_list<int> codes, bool accept480,
                                 bool accept381) {
    // issue may find the command already on the wire. onArticleSent runs only for ARTICLE, with a
    // depth above 1, and when no login is pending, so the caller can write the next one ahead
    // before this reply is read.
    const bool article = command.starts_with("ARTICLE ");
    const bool wasAhead = issue(command);
    bool sendingAhead = false;  // a failure then is the server going away under pipelining too
    try {
        if (article && onArticleSent && pipelineDepth_ > 1 && (userName.empty() || authenticated_)) {
            sendingAhead = true;
            onArticleSent();
            sendingAhead = false;
        }
        pipelined_ = wasAhead || !ahead_.empty();
        lastResponse_ = readLine(true);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        if (wasAhead || sendingAhead || !ahead_.empty())
            stopPipelining(std::string("the reply failed with commands ahead (") + e.what() + ")");
        throw;
    }
    // The switch happens once per connection, and the command is written again afterwards. With
    // commands ahead, their replies would come before the MODE READER reply, so the connection is
    // dropped instead.
    if (!readerModeSent_ && asksForReaderMode(lastResponse_)) {
        if (!ahead_.empty()) {
            // The commands ahead are answered before MODE READER could be.
            stopPipelining("the server asked for MODE READER with commands ahead");
            dropConnection("Connection closed to switch to reader mode without commands ahead");
            throw EPipelineError("The server " + host + " asked for MODE READER while commands were ahead");
        }
        switchToReaderMode();
        writeLine(command, true);
        lastResponse_ = readLine(true);
    }
    // The out-of-order check applies only to pipelined ARTICLE commands. An unexpected code turns
    // pipelining off, but checkResponse still decides whether it throws.
    if (pipelined_ && article) {
        if (answersAnotherArticle(command)) {
            const std::string text = "The server " + host + " answered \"" + std::string(command) + "\" with \"" +
                                     replaceControlChars(lastResponse_, '?') + "\" (out of order)";
            stopPipelining("a reply out of order");
            dropConnection(text + "; connection closed");
            throw EPipelineError(text);
        }
        const int code = parseResponseCode(lastResponse_);
        const bool expected = std::find(codes.begin(), codes.end(), code) != codes.end() ||
                              (accept480 && code == 480) || (accept381 && code == 381);
        if (!expected) stopPipelining("the server answered \"" + replaceControlChars(lastResponse_, '?') + "\"");
    }
    return checkResponse(lastResponse_, codes, accept480, accept381);
}

// Only the front of the queue is compared; any other command drains every reply ahead before it is
// written, so replies stay in order. Answers true when the command had been sent ahead.
bool TNNTPConnection::issue(std::string_view command) {
    if (!connected()) ahead_.clear();
    if (!ahead_.empty() && ahead_.front() == command) {
        ahead_.pop_front();
        log(std::string("<- (sent ahead) ").append(command));
        return true;
    }
    drainAhead();
    writeLine(command, true);
    return false;
}

void TNNTPConnection::drainAhead() {
    if (ahead_.empty()) return;
    // aheadEpoch_ is incremented here and in connect, where commands queued ahead are thrown away
    // unused.
    ++aheadEpoch_;
    try {
        while (!ahead_.empty()) {
            log("-- The reply to \"" + ahead_.front() + "\" is read and dropped");
            // The entry is popped before its reply is read, so a failed read does not leave it
            // queued. A 220 reply carries an article whose lines must be read through as well;
            // only ARTICLE commands enter the queue.
            ahead_.pop_front();
            const std::string line = readLine(true);
            if (parseResponseCode(line) == 220) readMultiLine({});
        }
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        stopPipelining(std::string("a reply ahead failed (") + e.what() + ")");
        throw;
    }
}

void TNNTPConnection::stopPipelining(const std::string& why) {
    // Turning pipelining off lasts for the rest of the connection; only the first call logs.
    if (pipelineDepth_ <= 1) return;
    pipelineDepth_ = 1;
    log("** Pipelining off on this connection: " + why);
}

// The command is written now, and its reply is read when sendCommand later issues the same text.
void TNNTPConnection::sendArticleAhead(std::string_view messageId) {
    std::string command = "ARTICLE " + messageIdInBrackets(messageId);
    writeLine(command, true);
    ahead_.push_back(std::move(command));
}

bool TNNTPConnection::articleIsNextAhead(std::string_view messageId) const {
    if (!connected() || ahead_.empty()) return false;
    try {
        // An id that cannot be put in a command was never sent ahead, so the answer is false
        // rather than an exception.
        return ahead_.front() == "ARTICLE " + messageIdInBrackets(messageId);
    } catch (const EBadCommandLine&) {
        return false;
    }
}

// "220 n <id>": a reply that names an article names the one asked for.
bool TNNTPConnection::answersAnotherArticle(std::string_view command) const {
    // For "220 3000 <a@b>" the third word is "<a@b>", compared with the command's bracketed id.
    // Replies without an id in that place, and ARTICLE by number, never count as out of order.
    constexpr std::string_view kPrefix = "ARTICLE <";
    if (!command.starts_with(kPrefix) || parseResponseCode(lastResponse_) != 220) return false;
    const std::string_view asked = command.substr(kPrefix.size() - 1);
    std::string_view rest = lastResponse_;
    cutWord(rest, ' ');
    cutWord(rest, ' ');
    const std::string_view named = cutWord(rest, ' ');
    return named.starts_with('<') && named != asked;
}

void TNNTPConnection::switchToReaderMode() {
    // The flag is set first so that a failing reply does not lead to a second try; the selected
    // group is forgotten so the next selectGroup sends GROUP again.
    readerModeSent_ = true;
    currentGroup_.clear();
    writeLine("MODE READER", true);
    lastResponse_ = readLine(true);
    checkResponse(lastResponse_, {200, 201});
}

// After a 480 it logs in and retries once. The retry passes no accept flags, so a second 480
// throws. A 381 sends the password, then repeats the command.
int TNNTPConnection::sendCommandAuth(std::string_view command, std::initializer_list<int> codes) {
    const int code = sendCommand(command, codes, true, true);
    if (code == 480) {
        // Without a login name the server's own refusal says it best; after
        // compression none may be sent.
        if (userName.empty() || compressed()) throw ENNTPError(480, lastResponse_);
        logIn();
        return sendCommand(command, codes);
    }
    if (code == 381) {
        sendCommand("AUTHINFO PASS " + password, {281});
        authenticated_ = true;
        return sendCommand(command, codes);
    }
    return code;
}

void TNNTPConnection::logIn() {
    // 281 means the name alone was enough; 381 asks for the password.
    if (sendCommand("AUTHINFO USER " + userName, {281, 381}) == 381) sendCommand("AUTHINFO PASS " + password, {281});
    authenticated_ = true;
}

// Compression is asked for at most once per connection. A login comes first, since none may be
// sent once compressed; a refused login keeps the plain connection unless the server answered 400.
bool TNNTPConnection::askForCompression() {
    if (compressed()) return true;
    if (compressionAsked_) return false;
    compressionAsked_ = true;
    if (!userName.empty() && !authenticated_) {
        try {
            logIn();
        } catch (const ENNTPError& e) {
            // A server that never asks for the login keeps serving without it.
            if (e.code() == 400) throw;
            log("** The login before compression was refused; the connection stays uncompressed");
            return false;
        }
        // The list may change with the login.
        compressOffered_ = false;
        // askCapabilities puts the greeting back into lastResponse_, so the login reply is saved
        // and restored around it.
        const std::string saved = lastResponse_;
        askCapabilities();
        lastResponse_ = saved;
    }
    if (!compressOffered_) return false;
    writeLine("COMPRESS DEFLATE", true);
    lastResponse_ = readLine(true);
    const int code = parseResponseCode(lastResponse_);
    // 400 means the server is ending the service and is thrown; any other code but 206 leaves the
    // connection uncompressed. After 206, switchToDeflate runs before anything else is read or
    // written.
    if (code == 400) throw ENNTPError(code, lastResponse_);
    if (code != 206) return false;
    switchToDeflate();
    return true;
}

void TNNTPConnection::connect() {
    // Per-connection state is reset before the socket opens. Any failure afterwards disconnects,
    // so no half-set-up connection is left.
    currentGroup_.clear();
    authenticated_ = false;
    readerModeSent_ = false;
    compressOffered_ = false;
    compressionAsked_ = false;
    ahead_.clear();
    ++aheadEpoch_;
    TSocketConnection::connect();
    try {
        if (!useTLS) awaitPlainGreeting();
        lastResponse_ = readLine(true);
        checkResponse(lastResponse_, {200, 201});
        askCapabilities();
    } catch (...) {
        disconnect();
        throw;
    }
}

// A TLS server waits for the client's hello, so a plain client waiting for
// its greeting would only time out.
void TNNTPConnection::awaitPlainGreeting() {
    const auto start = std::chrono::steady_clock::now();
    // With a 30000 ms timeout and a tlsProbeAfterMs of 3000, it waits 3000 ms, then probes TLS for
    // at most min(max(30000, 1000), 5000) = 5000 ms, then waits whatever is left of the 30000 ms.
    const int first = std::max(0, std::min(timeout, tlsProbeAfterMs));
    if (!waitForData(first)) {
        log("** No greeting after " + numberText(first) + " ms; trying whether the port speaks TLS");
        if (portSpeaksTls(std::min(std::max(timeout, 1000), 5000)))
            failTlsPort("sent no greeting but answered a TLS handshake");
        const int64_t spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const int64_t left = timeout - spent;
        if (left <= 0 || !waitForData(static_cast<int>(left))) {
            log("** Timeout while reading");
            throw EReadTimeoutError();
        }
    }
    // Even when bytes did arrive, a TLS record in place of a greeting is caught before it is read
    // as a reply.
    if (looksLikeTls(peekReceived())) failTlsPort("sent TLS bytes instead of a greeting");
}

bool TNNTPConnection::portSpeaksTls(int limitMs) {
    // The probe is a separate connection of its own. Any failure except an abort means the port
    // does not speak TLS.
    TSocketConnection probe;
    probe.useTLS = true;
    probe.host = host;
    probe.port = port;
    probe.timeout = limitMs;
    probe.tls.allowUntrusted = true;  // only the handshake matters here
    probe.onWaiting = onWaiting;
    try {
        probe.connect();
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    probe.disconnect();
    return true;
}

void TNNTPConnection::failTlsPort(const std::string& why) {
    const std::string text =
        "The server " + host + ":" + numberText(port) + " " + why + "; this port speaks TLS: use " + tlsAdvice;
    dropConnection(text);
    throw ETlsError(text);
}

// A reply other than 101 means the server has no CAPABILITIES command. Either way lastResponse_
// ends as the greeting, and the answer says whether a list was read.
bool TNNTPConnection::askCapabilities() {
    const std::string greeting = lastResponse_;
    writeLine("CAPABILITIES", true);
    lastResponse_ = readLine(true);
    if (parseResponseCode(lastResponse_) != 101) {
        // A server of the first NNTP standard: as it greeted.
        lastResponse_ = greeting;
        return false;
    }
    bool reader = false, modeReader = false;
    int lines = 0;
    readMultiLine([&](std::string_view line, int64_t, int64_t) {
        if (++lines > kMaxCapabilityLines)
            throw ESocketError("The server " + host + " sent more than " + numberText(kMaxCapabilityLines) +
                               " capability lines; connection closed");
        const std::string_view label = capabilityLabel(line);
        reader = reader || iequals(label, "READER");
        modeReader = modeReader || iequals(label, "MODE-READER");
        // compressOffered_ is only ever set here, so a DEFLATE on any COMPRESS line counts.
        if (iequals(label, "COMPRESS")) compressOffered_ = compressOffered_ || offersDeflate(line);
    });
    lastResponse_ = greeting;
    // A server that lists MODE-READER but not READER is switched right away.
    if (modeReader && !reader) switchToReaderMode();
    return true;
}

void TNNTPConnection::beforeDisconnect() {
    currentGroup_.clear();
    ahead_.clear();
    // QUIT is sent only after a login, with the reply wait cut to at most 5000 ms and the timeout
    // restored afterwards; errors are ignored since the connection is closing anyway.
    if (connected() && authenticated_) {
        const int saved = timeout;
        timeout = std::min(timeout, kQuitReplyLimitMs);
        try {
            status("QUIT");
            writeLine("QUIT", true);
            readLine(true);
        } catch (...) {
        }
        timeout = saved;
    }
    authenticated_ = false;
}

void TNNTPConnection::selectGroup(std::string_view group) {
    // Group names are compared without regard to case. The current group is cleared before GROUP,
    // so a failure leaves no stale selection.
    if (!currentGroup_.empty() && iequals(group, currentGroup_)) return;
    checkGroupName(group);
    currentGroup_.clear();
    sendCommandAuth("GROUP " + std::string(group), {211});
    currentGroup_.assign(group);
}

// GROUP is always sent here, even for the current group, because the reply holds the counts.
GroupReply TNNTPConnection::groupInfo(std::string_view group) {
    checkGroupName(group);
    currentGroup_.clear();
    sendCommandAuth("GROUP " + std::string(group), {211});
    currentGroup_.assign(group);
    return parseGroupReply(lastResponse_);
}

bool TNNTPConnection::trySelectGroup(std::string_view group) {
    if (!currentGroup_.empty() && iequals(group, currentGroup_)) return true;
    checkGroupName(group);
    currentGroup_.clear();
    // 411 (no such group) answers false instead of throwing.
    if (sendCommandAuth("GROUP " + std::string(group), {211, 411}) != 211) return false;
    currentGroup_.assign(group);
    return true;
}

void TNNTPConnection::listGroups() {
    sendCommandAuth("LIST", {215});
    readMultiLine([this](std::string_view line, int64_t, int64_t) {
        if (onListLine) onListLine(line);
    });
}

bool TNNTPConnection::readHead(std::string_view command, std::initializer_list<int> codes) {
    // The second accepted code (article not found) answers false with nothing read.
    if (sendCommandAuth(command, codes) != 221) return false;
    readMultiLine([this](std::string_view line, int64_t, int64_t) {
        if (onHeadLine) onHeadLine(line);
    });
    return true;
}

bool TNNTPConnection::headById(std::string_view messageId) {
    return readHead("HEAD " + messageIdInBrackets(messageId), {221, 430});
}

bool TNNTPConnection::headByNumber(int64_t number) { return readHead("HEAD " + numberText(number), {221, 423}); }

bool TNNTPConnection::readArticle(std::string_view command, std::initializer_list<int> codes, int64_t expectedSize,
                                  ByteSink& target, int64_t maxBytes) {
    // A code other than 220 answers false. The size limit is checked against the bytes taken from
    // the stream before each run is written, so a run that crosses it is never written.
    if (sendCommandAuth(command, codes) != 220) return false;
    try {
        // A run that passes the limit is refused whole, so no byte past it
        // reaches target.
        readMultiLineRuns([&](std::string_view run, int64_t total) {
            if (maxBytes > 0 && total > maxBytes) {
                log("** The article is over " + numberText(maxBytes) + " bytes");
                throw EArticleTooLargeError(maxBytes);  // closes the connection
            }
            target.write(run.data(), run.size());
            if (onArticleProgress) onArticleProgress(total, expectedSize);
        });
    } catch (const EAbort&) {
        throw;
    } catch (const EArticleTooLargeError&) {
        // An oversized article is passed on without turning pipelining off; other failures with
        // commands ahead turn it off.
        throw;
    } catch (const std::exception& e) {
        if (!ahead_.empty())
            stopPipelining(std::string("an article broke off with commands ahead (") + e.what() + ")");
        throw;
    }
    return true;
}

bool TNNTPConnection::articleById(std::string_view messageId, int64_t expectedSize, ByteSink& target,
                                  int64_t maxBytes) {
    return readArticle("ARTICLE " + messageIdInBrackets(messageId), {220, 430}, expectedSize, target, maxBytes);
}

bool TNNTPConnection::articleByNumber(int64_t number, int64_t expectedSize, ByteSink& target, int64_t maxBytes) {
    return readArticle("ARTICLE " + numberText(number), {220, 423}, expectedSize, target, maxBytes);
}

void TNNTPConnection::xoverRange(int64_t first, int64_t last) {
    // An empty range sends nothing. 420 (no articles) returns with no lines, and each line is
    // handed on with the number of articles in the range.
    if (last < first) return;
    const int64_t expected = last - first + 1;
    if (sendCommandAuth("XOVER " + numberText(first) + "-" + numberText(last), {224, 420}) != 224) return;
    readMultiLine([&](std::string_view line, int64_t, int64_t) {
        if (onXOverLine) onXOverLine(line, expected);
    });
}

// Only the first line is kept; a 420 reply answers an empty string.
std::string TNNTPConnection::xoverOne(int64_t number) {
    if (sendCommandAuth("XOVER " + numberText(number), {224, 420}) != 224) return {};
    std::string first;
    readMultiLine([&](std::string_view line, int64_t index, int64_t) {
        if (index == 1) first.assign(line);
    });
    return first;
}

void TNNTPConnection::xpat(std::string_view header, std::string_view range, std::string_view pattern) {
    std::string command = "XPAT ";
    command.append(header).append(" ").append(range).append(" ").append(pattern);
    // 221 is followed by matching lines; 430 ends the call with none.
    if (sendCommandAuth(command, {221, 430}) != 221) return;
    readMultiLine([this](std::string_view line, int64_t, int64_t) {
        if (onXPatLine) onXPatLine(line);
    });
}

std::string TNNTPConnection::post(TBufferedReadFile& article) {
    sendCommandAuth("POST", {340});
    try {
        std::string_view line;
        std::string stuffed;
        int64_t count = 0;
        while (article.readLineView(line)) {
            // Dot-stuffing: a line starting with "." goes out with a second dot, so the server
            // does not take it as the end mark.
            if (!line.empty() && line[0] == '.') {
                stuffed.assign(1, '.').append(line);
                queueLine(stuffed);
            } else {
                queueLine(line);
            }
            // Progress is reported every 100 lines from the file position: 512 of 2048 bytes gives
            // 25; an empty file reports 100.
            if (++count % 100 == 0 && onPostProgress) {
                const int64_t size = article.size();
                const int percent =
                    size > 0 ? static_cast<int>(std::llround(static_cast<double>(article.position()) * 100.0 /
                                                             static_cast<double>(size)))
                             : 100;
                onPostProgress(percent);
            }
        }
        writeLine(".", true);
    } catch (...) {
        // Ending the article with "." here would post it cut short; without
        // the end mark the server throws the unfinished article away.
        dropConnection("Posting stopped before the end; connection closed so nothing is posted");
        throw;
    }
    lastResponse_ = readLine(true);
    checkResponse(lastResponse_, {240});

    // The message-id is the first word after the code that is wrapped in angle brackets, so "240
    // <x@y> ok" answers "<x@y>"; with none, the answer is empty.
    std::string_view rest = lastResponse_;
    cutWord(rest, ' ');
    while (!rest.empty()) {
        const std::string_view word = cutWord(rest, ' ');
        if (word.size() >= 2 && word.front() == '<' && word.back() == '>') return std::string(word);
    }
    return {};
}

}  // namespace qor
