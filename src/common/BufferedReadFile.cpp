/*
 * TBufferedReadFile reads a file, a memory block or a caller's buffer through one buffer. It
 * offers lines with CRs removed, raw bytes, little-endian integers and doubles, length-prefixed
 * strings, and a copy of the rest to a sink. current_ and left_ mark the unread bytes of the
 * buffer, read_ counts bytes fetched from the source, position_ counts bytes consumed, and refill
 * moves the window on. Progress calls are spaced at least 100 ms apart on the clock, which is
 * asked every 64 KiB.
 */
#include "common/BufferedReadFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Errors.h"

namespace qor {

namespace {

// Removes every CR of [p, p+n) in place; answers the new length.
size_t stripCR(char* p, size_t n) {
    // No CR leaves the text as it is, and one CR at the very end (the LF is already cut off) drops
    // one byte. Otherwise the bytes are compacted from the first CR: "a\rb\r" with n=4 becomes
    // "ab" of length 2.
    char* cr = static_cast<char*>(std::memchr(p, '\r', n));
    if (!cr) return n;
    if (cr == p + n - 1) return n - 1;  // the usual CR LF line end
    char* out = cr;
    for (char* in = cr + 1; in < p + n; ++in)
        if (*in != '\r') *out++ = *in;
    return static_cast<size_t>(out - p);
}

// Copies to dst while skipping CRs, leaving the source unchanged.
void appendStripped(std::string& dst, const char* p, size_t n) {
    const char* end = p + n;
    while (p < end) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        if (!cr) {
            dst.append(p, end);
            return;
        }
        dst.append(p, cr);
        p = cr + 1;
    }
}

}  // namespace

TBufferedReadFile::~TBufferedReadFile() { close(); }

void TBufferedReadFile::open(const std::string& fileName, int64_t bufferSize) {
    close();
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot open", fileName, errno);
    struct stat st {};
    // A directory opens read-only without error, so it is refused here with EISDIR. st is zeroed,
    // so after a failed fstat S_ISDIR is false and fstat's errno is reported.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw EFileError("Cannot open", fileName, err);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
    fileName_ = fileName;
    size_ = static_cast<int64_t>(st.st_size);
    // The buffer is never larger than the file: 131072 on a 1000-byte file gives 1000, and zero or
    // less reads the whole file at once.
    bufferSize_ = (bufferSize <= 0 || bufferSize > size_) ? size_ : bufferSize;
    // One extra byte holds the NUL that refill writes after the data.
    buffer_.assign(static_cast<size_t>(bufferSize_) + 1, '\0');
    open_ = true;
    lastProgress_ = clock_.now();
}

void TBufferedReadFile::openMemory(std::string_view data, const std::string& name, int64_t bufferSize) {
    close();
    // Only the pointer is kept, so data must stay valid while reading.
    memory_ = data.data();
    fileName_ = name;
    size_ = static_cast<int64_t>(data.size());
    bufferSize_ = (bufferSize <= 0 || bufferSize > size_) ? size_ : bufferSize;
    buffer_.assign(static_cast<size_t>(bufferSize_) + 1, '\0');
    open_ = true;
    lastProgress_ = clock_.now();
}

void TBufferedReadFile::openBuffer(char* data, int64_t size, const std::string& name) {
    close();
    fileName_ = name;
    // The whole buffer counts as already fetched, so refill finds nothing more; data needs room
    // for size+1 bytes because of the NUL.
    size_ = read_ = left_ = bufferSize_ = size;
    data[size] = '\0';
    current_ = data;
    open_ = true;
    lastProgress_ = clock_.now();
}

void TBufferedReadFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    memory_ = nullptr;
    open_ = false;
    // Swapping with empty containers frees their memory, which clear would keep.
    std::vector<char>().swap(buffer_);
    std::string().swap(spill_);
    bufferSize_ = size_ = read_ = position_ = left_ = progressCheckedAt_ = 0;
    current_ = nullptr;
}

bool TBufferedReadFile::refill() {
    if (!open_) return false;
    const int64_t want = std::min(bufferSize_, size_ - read_);
    // At the end every refill call reports progress, so a copy finishes on 100.
    if (want <= 0) {
        if (onProgress) {
            lastProgress_ = clock_.now();
            onProgress(*this);
        }
        return false;
    }
    char* buf = buffer_.data();
    int64_t got = 0;
    if (memory_) {
        std::memcpy(buf, memory_ + read_, static_cast<size_t>(want));
        got = want;
    } else {
        // Reads until want bytes arrive or the file ends, retrying calls interrupted by signals.
        while (got < want) {
            const ssize_t n = ::read(fd_, buf + got, static_cast<size_t>(want - got));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw EFileError("Cannot read", fileName_, errno);
            }
            if (n == 0) {
                // size_ is lowered to the real end, so the byte counts and the percentage follow
                // the shrunken file.
                size_ = read_ + got;  // the file shrank under us
                break;
            }
            got += n;
        }
        // size_ now equals read_, so the repeated call takes the end branch and reports.
        if (got == 0) return refill();
    }
    buf[got] = '\0';
    read_ += got;
    left_ = got;
    current_ = buf;
    return true;
}

void TBufferedReadFile::maybeProgress() {
    if (!onProgress) return;
    // The clock is asked every 64 KiB, not on every line: a line costs less
    // than asking it.
    if (position_ - progressCheckedAt_ < 65536 && left_ > 0) return;
    progressCheckedAt_ = position_;
    const SteadyTime now = clock_.now();
    if (now - lastProgress_ >= Millis(100)) {
        lastProgress_ = now;
        onProgress(*this);
    }
}

bool TBufferedReadFile::readLineView(std::string_view& line) {
    maybeProgress();
    // Answers false only when nothing is left; a last line without LF still comes out.
    if (left_ == 0 && !refill()) return false;
    char* start = current_;
    char* lf = static_cast<char*>(std::memchr(start, '\n', static_cast<size_t>(left_)));
    if (lf) {
        const size_t n = static_cast<size_t>(lf - start);
        current_ = lf + 1;
        left_ -= static_cast<int64_t>(n) + 1;
        position_ += static_cast<int64_t>(n) + 1;
        // The view points into the buffer (stripCR edits it in place) and stays valid only until
        // the next read.
        line = std::string_view(start, stripCR(start, n));
        return true;
    }
    // The line crosses the end of the buffer: gather it in the spill string.
    spill_.clear();
    appendStripped(spill_, start, static_cast<size_t>(left_));
    position_ += left_;
    left_ = 0;
    while (refill()) {
        lf = static_cast<char*>(std::memchr(current_, '\n', static_cast<size_t>(left_)));
        if (lf) {
            const size_t n = static_cast<size_t>(lf - current_);
            appendStripped(spill_, current_, n);
            current_ = lf + 1;
            left_ -= static_cast<int64_t>(n) + 1;
            position_ += static_cast<int64_t>(n) + 1;
            line = spill_;
            return true;
        }
        appendStripped(spill_, current_, static_cast<size_t>(left_));
        position_ += left_;
        left_ = 0;
        // Checked only after whole buffers, so a line can pass maxLineBytes by up to one buffer;
        // the rest of it comes out as following lines.
        if (static_cast<int64_t>(spill_.size()) >= maxLineBytes) break;
    }
    // Reached at the end of data without LF, or at the length cap.
    line = spill_;
    return true;
}

bool TBufferedReadFile::readLine(std::string& line) {
    std::string_view v;
    if (!readLineView(v)) {
        line.clear();
        return false;
    }
    line.assign(v.data(), v.size());
    return true;
}

int64_t TBufferedReadFile::read(void* dst, int64_t count) {
    if (count <= 0) return 0;
    maybeProgress();
    char* out = static_cast<char*>(dst);
    int64_t done = 0;
    while (done < count) {
        // At the end of data this returns fewer bytes than count.
        if (left_ == 0 && !refill()) break;
        const int64_t n = std::min(left_, count - done);
        std::memcpy(out + done, current_, static_cast<size_t>(n));
        current_ += n;
        left_ -= n;
        position_ += n;
        done += n;
    }
    return done;
}

void TBufferedReadFile::need(int64_t n) {
    // Throws before anything is consumed.
    if (n > bytesLeft()) throw EUnexpectedEOFError(fileName_);
}

void TBufferedReadFile::takeExact(void* dst, int64_t n) {
    need(n);
    if (read(dst, n) != n) throw EUnexpectedEOFError(fileName_);
}

int32_t TBufferedReadFile::readInteger() {
    unsigned char b[4];
    takeExact(b, 4);
    // Little-endian: the bytes 01 02 00 00 give 513.
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

uint8_t TBufferedReadFile::readByte() {
    uint8_t b;
    takeExact(&b, 1);
    return b;
}

double TBufferedReadFile::readDouble() {
    unsigned char b[8];
    takeExact(b, 8);
    uint64_t bits = 0;
    // Also little-endian; the bits are moved into the double with memcpy.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

std::string TBufferedReadFile::readString() {
    const int32_t n = readInteger();
    // A zero or negative length gives an empty string after consuming only the 4 length bytes.
    if (n <= 0) return {};
    // Checked before allocating, so a huge length from damaged data fails without a large
    // allocation.
    need(n);
    std::string s(static_cast<size_t>(n), '\0');
    takeExact(s.data(), n);
    return s;
}

int32_t TBufferedReadFile::readCount(int64_t minBytesPerItem) {
    const int32_t c = readInteger();
    if (c <= 0) return 0;
    // Refuses a count that cannot fit in the remaining bytes: with 100 bytes left and 4 per item,
    // a count of 30 exceeds 25 and throws.
    if (minBytesPerItem > 0 && static_cast<int64_t>(c) > bytesLeft() / minBytesPerItem)
        throw EUnexpectedEOFError(fileName_);
    return c;
}

void TBufferedReadFile::readStrings(std::vector<std::string>& list) {
    list.clear();
    const int32_t c = readCount(4);  // every string takes at least its length
    // The reservation is bounded by the check in readCount.
    list.reserve(static_cast<size_t>(c));
    for (int32_t i = 0; i < c; ++i) list.push_back(readString());
}

int64_t TBufferedReadFile::copyRestTo(ByteSink& sink) {
    int64_t total = 0;
    for (;;) {
        if (left_ > 0) {
            // Buffered bytes go straight from the buffer to the sink.
            sink.write(current_, static_cast<size_t>(left_));
            total += left_;
            position_ += left_;
            current_ += left_;
            left_ = 0;
        }
        // A large file reports on its way, not only at its end.
        maybeProgress();
        if (!refill()) return total;
    }
}

int TBufferedReadFile::progressPercent() const {
    // An empty file and a file read to its end both give 100.
    if (size_ == 0 || position_ >= size_) return 100;
    return static_cast<int>(std::llround(static_cast<double>(position_) * 100.0 / static_cast<double>(size_)));
}

}  // namespace qor
