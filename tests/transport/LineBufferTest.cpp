// The line buffer fed straight from a script, without a socket: every read
// size is chosen by the test, so the buffer's own moves (a tail to the
// front, growth for a long line) happen at the points the script picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport/LineBuffer.h"

using namespace qor;

namespace {

constexpr size_t kWholeRoom = SIZE_MAX;

// Hands the buffer a stream in reads of the given sizes (cycled, each capped
// by the room the buffer offers); the end of the stream ends it.
struct ScriptSource {
    TLineBuffer& buffer;
    std::string_view stream;
    std::vector<size_t> sizes;
    size_t pos = 0;
    size_t reads = 0;
    bool toldTooLong = false;

    void fill() {
        if (pos == stream.size()) throw EConnectionClosedGracefully();
        if (buffer.roomSize() == 0) throw std::logic_error("the buffer offers no room for a read");
        const size_t n = std::min({sizes[reads++ % sizes.size()], buffer.roomSize(), stream.size() - pos});
        std::memcpy(buffer.room(), stream.data() + pos, n);
        buffer.added(n);
        pos += n;
    }
    std::string lineTooLong() {
        toldTooLong = true;
        return "too long";
    }
};

struct Line {
    std::string text;
    size_t consumed;
    bool operator==(const Line&) const = default;
};

// The lines the plain way: each complete line without CRs, NULs as blanks,
// with the bytes it took from the stream.
std::vector<Line> plainLines(std::string_view stream) {
    std::vector<Line> out;
    size_t start = 0;
    for (size_t lf = stream.find('\n'); lf != std::string_view::npos; lf = stream.find('\n', start)) {
        std::string text;
        for (char c : stream.substr(start, lf - start))
            if (c != '\r') text += c == '\0' ? ' ' : c;
        out.push_back({text, lf + 1 - start});
        start = lf + 1;
    }
    return out;
}

// Every line until the stream ends, through takeLine first (as a block is
// read) or through nextLine alone.
std::vector<Line> readAll(TLineBuffer& buffer, ScriptSource& source, bool takeFirst) {
    std::vector<Line> got;
    try {
        for (;;) {
            size_t consumed = 0;
            std::string_view line;
            if (!takeFirst || !buffer.takeLine(line, consumed)) line = buffer.nextLine(consumed, source);
            EXPECT_EQ(line.data()[line.size()], '\n');
            got.push_back({std::string(line), consumed});
        }
    } catch (const EConnectionClosedGracefully&) {
    }
    return got;
}

std::string mixedLines() {
    // Lengths across the 64-byte steps of the scan, CR LF and bare LF, zero
    // bytes and stray CRs on and next to word edges and at places that move
    // from line to line.
    std::string s;
    for (size_t len = 0; len < 300; ++len) {
        std::string line(len, static_cast<char>('a' + len % 26));
        for (size_t at : {len * 7 % 97, size_t{63}, size_t{64}, len / 2})
            if (at < len) line[at] = len % 3 ? '\0' : '\r';
        s += line + (len % 2 ? "\r\n" : "\n");
    }
    return s;
}

std::string rareZeroBytes() {
    // One zero byte near the start of every other line: when a partial line
    // moves to the front, only its own bits tell that it needs cleaning.
    std::string s;
    for (size_t i = 0; i < 2000; ++i) {
        std::string line(100 + i * 37 % 900, 'c');
        if (i % 2) line[i * 13 % 40] = '\0';
        s += line + "\n";
    }
    return s;
}

std::string longAndShortLines() {
    // Long lines make the buffer grow; the short ones after them leave
    // partial tails that move to the front.
    std::string s;
    for (size_t len : {size_t{200000}, size_t{3}, size_t{700000}, TLineBuffer::kMaxLineBytes, size_t{1}}) {
        s += std::string(len, 'L') + "\r\n";
        for (int i = 0; i < 3000; ++i) s += "short line " + std::to_string(i) + (i % 5 ? "\r\n" : "\r\r\n");
    }
    return s + "tail without its end";
}

}  // namespace

TEST(LineBuffer, LinesAreCutAsThePlainSplitCutsThem) {
    const struct {
        const char* name;
        std::string stream;
        std::vector<size_t> sizes;
    } cases[] = {
        {"mixed lines, one byte a read", mixedLines(), {1}},
        {"mixed lines, odd reads", mixedLines() + "partial", {7, 61, 3, 129, 700}},
        {"rare zero bytes", rareZeroBytes(), {1500}},
        {"long lines, whole room", longAndShortLines(), {kWholeRoom}},
        {"long lines, odd reads", longAndShortLines(), {4093, 16383, 65, kWholeRoom}},
    };
    for (const auto& c : cases) {
        const std::vector<Line> expected = plainLines(c.stream);
        const std::string_view unended = std::string_view(c.stream).substr(c.stream.rfind('\n') + 1);
        for (bool takeFirst : {true, false}) {
            TLineBuffer buffer;
            ScriptSource source{buffer, c.stream, c.sizes};
            const std::vector<Line> got = readAll(buffer, source, takeFirst);
            EXPECT_TRUE(got == expected) << c.name << (takeFirst ? ", takeLine first" : "");
            // What has no line end yet is still there, unchanged.
            EXPECT_EQ(buffer.pending(), unended) << c.name;
        }
    }
}

TEST(LineBuffer, LineLimit) {
    const size_t max = TLineBuffer::kMaxLineBytes;
    const std::string endless(8 * max, 'y');
    const struct {
        const char* name;
        std::string stream;
        bool tooLong;
    } cases[] = {
        {"the limit itself, CR LF", std::string(max, 'x') + "\r\nok\r\n", false},
        {"the limit itself, LF", std::string(max, 'x') + "\nok\n", false},
        {"one over, its end in sight", std::string(max + 1, 'x') + "\r\nok\r\n", true},
        {"one over, no end in sight", endless, true},
    };
    for (const auto& c : cases) {
        // One byte a read also stops right after the CR of the longest line.
        for (const std::vector<size_t>& sizes : {std::vector<size_t>{kWholeRoom}, std::vector<size_t>{1}}) {
            TLineBuffer buffer;
            ScriptSource source{buffer, c.stream, sizes};
            if (!c.tooLong) {
                EXPECT_TRUE(readAll(buffer, source, true) == plainLines(c.stream)) << c.name;
                EXPECT_FALSE(source.toldTooLong) << c.name;
                continue;
            }
            try {
                readAll(buffer, source, true);
                ADD_FAILURE() << c.name << ": no error";
            } catch (const ELineTooLongError& e) {
                EXPECT_STREQ(e.what(), "too long") << c.name;
            }
            EXPECT_TRUE(source.toldTooLong) << c.name;
            // It gave up long before the endless line could fill memory.
            EXPECT_LT(source.pos, 2 * max) << c.name;
        }
    }
}

TEST(LineBuffer, PeekReadsOnlyWhenNothingIsPending) {
    TLineBuffer buffer;
    ScriptSource source{buffer, "200 hello\r\nnext\r\n", {4}};
    EXPECT_EQ(buffer.peek(source), "200 ");
    EXPECT_EQ(buffer.peek(source), "200 ");  // the bytes stay until taken
    size_t consumed = 0;
    EXPECT_EQ(buffer.nextLine(consumed, source), "200 hello");
    EXPECT_EQ(buffer.peek(source), "n");  // the rest of the last read
    EXPECT_EQ(buffer.nextLine(consumed, source), "next");
    EXPECT_THROW(buffer.peek(source), EConnectionClosedGracefully);
}

TEST(LineBuffer, RunsHoldTheBlocksLinesAsReadBlockHandsThem) {
    // Dot-stuffed lines, a line that is a lone dot after unstuffing, the
    // mixed lines and long ones, then the end mark and what follows it.
    std::string body;
    for (int i = 0; i < 500; ++i) body += (i % 7 ? "line " : "..stuffed ") + std::to_string(i) + "\r\n";
    body += "..\r\n" + mixedLines() + longAndShortLines().substr(0, 900000) + "\r\n";
    const std::string stream = body + ".\r\nNEXT status\r\n";
    const struct {
        const char* name;
        std::vector<size_t> sizes;
    } cases[] = {
        {"one byte a read", {1}},
        {"odd reads", {7, 61, 3, 129, 700, 4093}},
        {"whole room", {kWholeRoom}},
    };
    std::string expected;
    int64_t expectedLines = 0;
    {
        TLineBuffer buffer;
        ScriptSource source{buffer, stream, {kWholeRoom}};
        expectedLines = buffer.readBlock(source, [&](std::string_view line, int64_t, int64_t) {
            expected.append(line);
            expected += '\n';
        });
    }
    for (const auto& c : cases) {
        TLineBuffer buffer;
        ScriptSource source{buffer, stream, c.sizes};
        std::string got;
        int64_t last = 0, runs = 0;
        const int64_t lines = buffer.readBlockRuns(source, [&](std::string_view run, int64_t total) {
            EXPECT_FALSE(run.empty()) << c.name;
            EXPECT_EQ(run.back(), '\n') << c.name;
            EXPECT_GT(total, last) << c.name;
            last = total;
            ++runs;
            got.append(run);
        });
        EXPECT_EQ(lines, expectedLines) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
        EXPECT_EQ(last, static_cast<int64_t>(body.size())) << c.name << ": bytes up to the last line";
        EXPECT_LE(runs, static_cast<int64_t>(source.reads)) << c.name << ": at most one run per read";
        size_t consumed = 0;
        EXPECT_EQ(buffer.nextLine(consumed, source), "NEXT status") << c.name << ": the end mark was taken, no more";
    }
}
