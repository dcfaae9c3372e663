#pragma once
// The receive side of a connection: bytes in, lines out. Reads land straight
// in the buffer's free room and are indexed once (one bit per byte says
// "LF", another "CR or NUL"); lines are then cut by finding set bits, 64
// bytes a step, so the per-byte cost of the receive path is that one vector
// pass. A line is handed out in place, cleaned (no line end, no CR, a NUL
// as a blank) and followed by an LF; it lives until the next read.
//
// What refills the buffer is a Source, called once per read, never per line:
//   source.fill()         reads once into room()/roomSize(), then added(n);
//                         throws when the stream has ended
//   source.lineTooLong()  is told that the peer sent a line over
//                         kMaxLineBytes; the buffer then throws
//                         ELineTooLongError with the text it answers

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "transport/TransportErrors.h"

namespace qor {

namespace linebits {

inline size_t ctzOr64(uint64_t v) { return v ? static_cast<size_t>(__builtin_ctzll(v)) : 64; }

// The first set bit at or after from and before to, or to. The words after
// the last one that holds data are readable (the maps have slack) but their
// bits mean nothing, hence the clamp to to.
inline size_t nextBit(const uint64_t* bits, size_t from, size_t to) {
    if (from >= to) return to;
    // Most lines end within three words: find the bit there without
    // branching on which word holds it.
    {
        const size_t w = from >> 6;
        const uint64_t a = bits[w] & (~0ull << (from & 63));
        const uint64_t b = bits[w + 1];
        const uint64_t c = bits[w + 2];
        size_t at = (w << 6) + ctzOr64(a);
        at += a ? 0 : ctzOr64(b);
        at += (a | b) ? 0 : ctzOr64(c);
        if (a | b | c) return at < to ? at : to;
        if (((w + 3) << 6) >= to) return to;
    }
    size_t w = from >> 6;
    uint64_t word = bits[w] & (~0ull << (from & 63));
    const size_t lastWord = (to - 1) >> 6;
    while (word == 0) {
        if (++w > lastWord) return to;
        word = bits[w];
    }
    const size_t at = (w << 6) + static_cast<size_t>(__builtin_ctzll(word));
    return at < to ? at : to;
}

}  // namespace linebits

class TLineBuffer {
public:
    static constexpr size_t kMaxLineBytes = 1u << 20;

    TLineBuffer();
    TLineBuffer(const TLineBuffer&) = delete;
    TLineBuffer& operator=(const TLineBuffer&) = delete;

    // Forgets every byte received.
    void clear() {
        begin_ = end_ = 0;
        scanned_ = 0;
    }
    // The bytes received and not yet taken as lines.
    std::string_view pending() const { return {buf_.get() + begin_, end_ - begin_}; }

    // Where the next read goes, and how much it may bring.
    char* room() { return buf_.get() + end_; }
    size_t roomSize() const { return cap_ - end_; }
    // n bytes were read into room().
    void added(size_t n);

    // The common case without a call: the next line is complete in the
    // buffer. consumed: the bytes it took from the stream, line end included.
    bool takeLine(std::string_view& line, size_t& consumed);
    // The next line, read from source as far as needed.
    template <class Source>
    std::string_view nextLine(size_t& consumed, Source& source);
    // The bytes received and not yet taken; reads once when there are none.
    template <class Source>
    std::string_view peek(Source& source);
    // Reads a dot-terminated block, unstuffed, line by line: handler(line,
    // index, total) with the line's number from 1 and the bytes taken from
    // the stream so far. Answers the number of lines.
    template <class Source, class Handler>
    int64_t readBlock(Source& source, Handler&& handler);
    // The same block in runs: handler(run, total) with every line that
    // came complete in one read, each cleaned and unstuffed as readBlock
    // hands it and ending in an LF, one after the other; total counts the
    // bytes taken from the stream up to the run's end. The run lives
    // until the next read. Answers the number of lines.
    template <class Source, class Handler>
    int64_t readBlockRuns(Source& source, Handler&& handler);

private:
    enum class TScan { Line, NeedBytes, TooLong };
    // Cuts the next line if it is complete; else makes room for a read.
    TScan scan(std::string_view& line, size_t& consumed);
    size_t cutLine(size_t lf);
    static size_t cleanLine(char* start, size_t len);
    void indexRange(size_t from, size_t to);
    void setCapacity(size_t capacity, size_t avail);

    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
    size_t begin_ = 0;                     // first unconsumed byte
    size_t end_ = 0;                       // end of the data read
    size_t scanned_ = 0;                   // bytes after begin_ known to hold no LF
    std::unique_ptr<uint64_t[]> lfBits_;   // bit i: byte i of the buffer is an LF
    std::unique_ptr<uint64_t[]> oddBits_;  // bit i: byte i is a CR or a zero byte
};

// Cuts the line that ends at the LF at lf: drops its line end, turns zero
// bytes into spaces (they would cut the line short for any C-string user)
// and removes stray carriage returns. Answers its length.
inline size_t TLineBuffer::cutLine(size_t lf) {
    char* const start = buf_.get() + begin_;
    const size_t len = lf - begin_;
    const size_t crAtEnd = len > 0 && start[len - 1] == '\r' ? 1 : 0;
    const size_t plain = lf - crAtEnd;
    begin_ = lf + 1;
    scanned_ = 0;
    if (linebits::nextBit(oddBits_.get(), plain - len + crAtEnd, plain) == plain) return len - crAtEnd;
    return cleanLine(start, len);
}

inline bool TLineBuffer::takeLine(std::string_view& line, size_t& consumed) {
    const size_t lf = linebits::nextBit(lfBits_.get(), begin_ + scanned_, end_);
    if (lf >= end_ || lf - begin_ > kMaxLineBytes) return false;
    char* const start = buf_.get() + begin_;
    consumed = lf + 1 - begin_;
    const size_t len = cutLine(lf);
    start[len] = '\n';
    line = {start, len};
    return true;
}

template <class Source>
std::string_view TLineBuffer::nextLine(size_t& consumed, Source& source) {
    for (;;) {
        std::string_view line;
        switch (scan(line, consumed)) {
        case TScan::Line:
            return line;
        case TScan::NeedBytes:
            source.fill();
            break;
        case TScan::TooLong:
            throw ELineTooLongError(source.lineTooLong());
        }
    }
}

template <class Source>
std::string_view TLineBuffer::peek(Source& source) {
    if (begin_ == end_) {
        clear();
        source.fill();
    }
    return pending();
}

template <class Source, class Handler>
int64_t TLineBuffer::readBlock(Source& source, Handler&& handler) {
    int64_t total = 0;
    int64_t index = 0;
    for (;;) {
        size_t consumed = 0;
        std::string_view line;
        if (!takeLine(line, consumed)) line = nextLine(consumed, source);
        total += static_cast<int64_t>(consumed);
        if (line.size() == 1 && line[0] == '.') break;
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
        ++index;
        handler(line, index, total);
    }
    return index;
}

// The lines of a run are moved together over the line ends they lost (a
// CR, a stuffed dot), in bytes already taken from the stream; the run is
// handed on before each read, which may move the buffer's contents.
template <class Source, class Handler>
int64_t TLineBuffer::readBlockRuns(Source& source, Handler&& handler) {
    int64_t total = 0;
    int64_t index = 0;
    char* run = nullptr;
    char* runEnd = nullptr;
    auto handOn = [&] {
        if (run == runEnd) return;
        handler(std::string_view(run, static_cast<size_t>(runEnd - run)), total);
        run = runEnd = nullptr;
    };
    for (;;) {
        size_t consumed = 0;
        std::string_view line;
        if (!takeLine(line, consumed)) {
            handOn();
            line = nextLine(consumed, source);
        }
        if (line.size() == 1 && line[0] == '.') {
            handOn();
            total += static_cast<int64_t>(consumed);
            return index;
        }
        total += static_cast<int64_t>(consumed);
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
        ++index;
        char* const from = const_cast<char*>(line.data());
        if (!run) run = runEnd = from;
        if (runEnd != from) std::memmove(runEnd, from, line.size() + 1);  // with its LF
        runEnd += line.size() + 1;
    }
}

}  // namespace qor
