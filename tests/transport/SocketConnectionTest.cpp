// The receive buffer, block reading and the log, fed from scripted chunks so
// that every split of the byte stream is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "transport/SocketConnection.h"

using namespace qor;

namespace {

// Hands out the scripted chunks one read at a time; then the peer closes.
class ScriptedConnection : public TSocketConnection {
public:
    // The chunks go into a deque so that a fully used chunk can be dropped from the front.
    explicit ScriptedConnection(std::vector<std::string> chunks) : chunks_(chunks.begin(), chunks.end()) {}
    // Counts every receive call, including the final one that returns 0.
    int reads = 0;

protected:
    // Hands out at most capacity bytes from the front chunk, so a chunk larger than the buffer is
    // served over several calls. Returning 0 once every chunk is used up stands for the peer
    // closing.
    size_t receive(char* buffer, size_t capacity) override {
        ++reads;
        if (chunks_.empty()) return 0;
        std::string& c = chunks_.front();
        const size_t n = std::min(capacity, c.size());
        std::copy(c.data(), c.data() + n, buffer);
        c.erase(0, n);
        if (c.empty()) chunks_.pop_front();
        return n;
    }

private:
    std::deque<std::string> chunks_;
};

struct Block {
    std::vector<std::string> lines;
    std::vector<int64_t> totals;
};

// Collects a multi-line block and checks that the handler's index starts at 1 and rises by one per
// line.
Block readBlock(TSocketConnection& c) {
    Block b;
    int64_t expectIndex = 1;
    c.readMultiLine([&](std::string_view line, int64_t index, int64_t total) {
        EXPECT_EQ(index, expectIndex++);
        // The line view points into the receive buffer with its LF right after it, even when the
        // wire had CR LF.
        EXPECT_EQ(line.data()[line.size()], '\n');  // callers may write line and LF in one go
        b.lines.emplace_back(line);
        b.totals.push_back(total);
    });
    return b;
}

}  // namespace

TEST(SocketConnection, LinesAcrossReads) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF split across reads", {"200 hello\r", "\nnext\r\n"}, {"200 hello", "next"}},
        {"line in many pieces", {"2", "00 he", "llo", "\r\n"}, {"200 hello"}},
        {"bare LF", {"a\nb\n"}, {"a", "b"}},
        {"CR inside a line is removed", {"a\rb\r\r\n"}, {"ab"}},
        {"zero byte becomes a space", {std::string("a\0b\r\n", 5)}, {"a b"}},
        {"empty lines", {"\r\n\n"}, {"", ""}},
        {"stray CR at the end of a read", {"a\r", "b\r\n"}, {"ab"}},
        {"CR LF LF", {"a\r\n\nb\r\n"}, {"a", "", "b"}},
    };
    // Zero bytes and stray CRs on and around the 16, 32 and 64 byte steps of
    // the vector scan, in one read and cut into odd pieces.
    std::string wide(200, 'w');
    // Zero bytes sit on and beside the 16, 32 and 64 byte boundaries that a vector scan crosses.
    for (size_t at : {15, 16, 31, 32, 63, 64, 65, 127, 128}) wide[at] = '\0';
    for (size_t at : {33, 100, 150}) wide[at] = '\r';
    std::string expected = wide;
    for (char& ch : expected)
        if (ch == '\0') ch = ' ';
    // 200 bytes with three CRs removed and zeros turned into spaces leave a 197-byte expected
    // line.
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    // Two copies, one ended by CR LF and one by a bare LF, must both come back as the same line.
    const std::string wire = wide + "\r\n" + wide + "\n";
    std::vector<std::string> odd;
    // Piece sizes follow 7, 22, 6, 19, 58, 53, 38 and so on, each between 1 and 61, so cuts land
    // at many different offsets.
    for (size_t pos = 0, step = 7; pos < wire.size(); pos += step, step = step * 3 % 61 + 1)
        odd.push_back(wire.substr(pos, step));
    for (const std::vector<std::string>& chunks : {std::vector<std::string>{wire}, odd}) {
        ScriptedConnection conn(chunks);
        EXPECT_EQ(conn.readLine(false), expected);
        EXPECT_EQ(conn.readLine(false), expected);
    }
    for (const Case& c : cases) {
        ScriptedConnection conn(c.chunks);
        for (const std::string& expected : c.lines) EXPECT_EQ(conn.readLine(false), expected) << c.name;
        // With the script used up, receive returns 0 and the next read must report a clean close.
        EXPECT_THROW(conn.readLine(false), EConnectionClosedGracefully) << c.name;
    }
}

TEST(SocketConnection, MultiLineBlock) {
    // The terminating "." arrives split from its CR and its LF, across three reads.
    ScriptedConnection conn({"first\r\n..dotted\r\n. space\r\n.", "\r", "\n", "after\r\n"});
    const Block b = readBlock(conn);
    ASSERT_EQ(b.lines, (std::vector<std::string>{"first", ".dotted", ". space"}));
    // Totals count raw bytes consumed, line ends and stuffing included.
    EXPECT_EQ(b.totals, (std::vector<int64_t>{7, 17, 26}));
    EXPECT_EQ(conn.readLine(false), "after");  // the "." is consumed, nothing more
}

TEST(SocketConnection, BlockWithLongLinesAndManyReads) {
    std::string wire;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        // Lengths run up to 69999 bytes, so many lines span several 12345-byte reads.
        std::string line(static_cast<size_t>(i * 997 % 70000), static_cast<char>('a' + i % 26));
        if (i % 7 == 0) line.insert(0, ".");
        expected.push_back(line);
        wire += (line.rfind('.', 0) == 0 ? "." : "") + line + "\r\n";
    }
    wire += ".\r\n";
    std::vector<std::string> chunks;
    for (size_t pos = 0; pos < wire.size(); pos += 12345) chunks.push_back(wire.substr(pos, 12345));
    ScriptedConnection conn(chunks);
    const Block b = readBlock(conn);
    EXPECT_EQ(b.lines, expected);
    // The total stops before the closing ".\r\n", so it is 3 bytes short of the wire.
    EXPECT_EQ(b.totals.back(), static_cast<int64_t>(wire.size() - 3));
}

TEST(SocketConnection, LineLimit) {
    const size_t max = TSocketConnection::kMaxLineBytes;
    {
        // A line of exactly kMaxLineBytes is still accepted.
        ScriptedConnection conn({std::string(max, 'x') + "\r\n" + "ok\r\n"});
        EXPECT_EQ(conn.readLine(false).size(), max);
        EXPECT_EQ(conn.readLine(false), "ok");
    }
    for (const std::string& tail : {std::string("\r\n"), std::string()}) {
        // One byte over the limit, with or without a line end in sight; the
        // endless case must stop reading long before memory runs out.
        std::vector<std::string> chunks(16, std::string(64 * 1024, 'y'));
        chunks.push_back("y" + tail);
        // Padding to 40 chunks (2.5 MiB) without a line end shows whether reading stops at the
        // limit.
        chunks.resize(40, std::string(64 * 1024, 'y'));
        ScriptedConnection conn(chunks);
        try {
            conn.readLine(false);
            ADD_FAILURE() << "no error";
        } catch (const ELineTooLongError& e) {
            EXPECT_NE(std::string(e.what()).find("longer than 1 MiB"), std::string::npos);
        }
        // Only about 17 chunks are needed to pass the limit, so at most 20 reads shows that the
        // rest were never taken.
        EXPECT_LE(conn.reads, 20);
        const auto log = conn.logLines();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find("** Line longer than 1 MiB"), std::string::npos);
    }
}

TEST(SocketConnection, FailingHandlerStopsTheBlock) {
    ScriptedConnection conn({"a\r\nb\r\n.\r\n"});
    // After the handler throws, the unread "b" and "." must not be left to be taken as the next
    // reply.
    EXPECT_THROW(conn.readMultiLine([](std::string_view, int64_t, int64_t) { throw EAbort(); }), EAbort);
    // The rest of the block is gone with the connection, never read as a reply.
    EXPECT_THROW(conn.readLine(false), EConnectionClosedGracefully);
}

TEST(SocketConnection, TrafficPerRead) {
    ScriptedConnection conn({"abc", "de\r\nfg\r\n"});
    std::vector<int64_t> received;
    conn.onTraffic = [&](int64_t r, int64_t s) {
        EXPECT_EQ(s, 0);
        received.push_back(r);
    };
    EXPECT_EQ(conn.readLine(false), "abcde");
    EXPECT_EQ(conn.readLine(false), "fg");  // from the buffer: no new traffic
    // Worked: the first receive brings "abc" (3 bytes), the second "de\r\nfg\r\n" (8 bytes). The
    // second line is read from the buffer.
    EXPECT_EQ(received, (std::vector<int64_t>{3, 8}));
}

TEST(SocketConnection, LogMasksPasswordsAndKeepsThousandLines) {
    TSocketConnection conn;
    conn.log("<- AUTHINFO PASS secret");
    conn.log("<- AUTHINFO USER bob");
    auto lines = conn.logLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string& masked = lines[0];
    // The last 23 characters are exactly "<- AUTHINFO PASS xxxxxx", so the password text is
    // replaced.
    EXPECT_EQ(masked.substr(masked.size() - 23), "<- AUTHINFO PASS xxxxxx");
    EXPECT_EQ(masked.find("secret"), std::string::npos);
    // Positions 4 and 19 are the first date dash and the space after the seconds.
    EXPECT_EQ(masked[4], '-');  // starts with the date: "YYYY-MM-DD HH:MM:SS "
    EXPECT_EQ(masked[19], ' ');
    EXPECT_NE(lines[1].find("AUTHINFO USER bob"), std::string::npos);

    for (int i = 0; i < 1000; ++i) conn.log("line " + std::to_string(i));
    lines = conn.logLines();
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_NE(lines.front().find(" line 0"), std::string::npos);
    conn.log("one more");
    lines = conn.logLines();
    EXPECT_EQ(lines.size(), 1000u);
    EXPECT_NE(lines.front().find(" line 1"), std::string::npos);
    EXPECT_NE(lines.back().find(" one more"), std::string::npos);
}

TEST(SocketConnection, StatusIsLoggedAndReported) {
    TSocketConnection conn;
    std::vector<std::string> seen;
    conn.onStatus = [&](std::string_view t) { seen.emplace_back(t); };
    conn.status("Looking up x:1");
    EXPECT_EQ(seen, (std::vector<std::string>{"Looking up x:1"}));
    // Status text goes to the log with a " .. " prefix as well as to onStatus.
    EXPECT_NE(conn.logLines().back().find(" .. Looking up x:1"), std::string::npos);
}

TEST(SocketConnection, UnsafeLinesAreRefusedBeforeSending) {
    TSocketConnection conn;  // not connected: a line that passed the check would fail differently
    for (const std::string& bad : {std::string("GROUP a\r\nQUIT"), std::string("A\nB"), std::string("A\0B", 3)}) {
        EXPECT_THROW(conn.writeLine(bad), EBadCommandLine);
        EXPECT_THROW(conn.queueLine(bad), EBadCommandLine);
    }
    // A refused line must never appear in the log as sent ("<- ").
    for (const std::string& line : conn.logLines()) EXPECT_EQ(line.find("<- "), std::string::npos) << line;
    // A line that passes the check reaches the write and fails there, because nothing is
    // connected.
    EXPECT_THROW(conn.writeLine("GROUP a"), EWriteTimeoutError);
}

TEST(SocketConnection, SettingConnectedToItsValueDoesNothing) {
    TSocketConnection conn;
    conn.host = "host.invalid";  // would fail loudly if a connect were tried
    conn.setConnected(false);
    EXPECT_FALSE(conn.connected());
    EXPECT_TRUE(conn.logLines().empty());
    // With no connection, waitForData returns true at once instead of waiting.
    EXPECT_TRUE(conn.waitForData(0));  // nothing to wait on
}

TEST(SocketConnection, Fingerprints) {
    unsigned char md[32];
    // Colon-separated form with upper and lower case hex digits mixed.
    const std::string hex = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff";
    ASSERT_TRUE(parseSha256Fingerprint(hex, md));
    EXPECT_EQ(md[0], 0x00);
    EXPECT_EQ(md[10], 0xAA);
    EXPECT_EQ(md[31], 0xFF);
    EXPECT_TRUE(parseSha256Fingerprint("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF", md));
    // Dropping the first "00:" leaves 31 bytes, one short of 32.
    EXPECT_FALSE(parseSha256Fingerprint(hex.substr(3), md));
    // One extra byte makes 33, one too many.
    EXPECT_FALSE(parseSha256Fingerprint(hex + ":00", md));
    EXPECT_FALSE(parseSha256Fingerprint("zz" + hex.substr(2), md));
    EXPECT_FALSE(parseSha256Fingerprint("", md));
}
