#pragma once
// Fast sequential reading through one large buffer, as text lines or as the
// binary values of the program's record files (little-endian 32-bit
// integers, bytes, doubles, length-prefixed strings and string lists).
// Lengths and counts read from a file are checked against the bytes left
// before anything is allocated, so a damaged file raises
// EUnexpectedEOFError and never causes a huge allocation.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteSink.h"
#include "common/Clock.h"

namespace qor {

class TBufferedReadFile {
public:
    explicit TBufferedReadFile(Clock& clock = systemClock()) : clock_(clock) {}
    ~TBufferedReadFile();
    TBufferedReadFile(const TBufferedReadFile&) = delete;
    TBufferedReadFile& operator=(const TBufferedReadFile&) = delete;

    // Opens for reading; bufferSize <= 0 or larger than the file means a
    // buffer of the file's size. Errors throw EFileError; nothing stays open.
    void open(const std::string& fileName, int64_t bufferSize);
    // Reads from memory instead of a file (the data must outlive the reader).
    void openMemory(std::string_view data, const std::string& name, int64_t bufferSize = 0);
    // Reads a file already read whole, in place (no copy): data holds its
    // size bytes and room for one more, stays writable and outlives the reader.
    void openBuffer(char* data, int64_t size, const std::string& name);
    void close();
    bool isOpen() const { return open_; }

    // Next line without its LF and with every CR removed; false at the end.
    // A line longer than maxLineBytes comes in pieces of that size, so a
    // file without line ends cannot make the reader hold all of it.
    bool readLine(std::string& line);
    // The same, as a view into the buffer valid until the next read.
    bool readLineView(std::string_view& line);

    int64_t read(void* dst, int64_t count);
    int32_t readInteger();
    uint8_t readByte();
    double readDouble();
    std::string readString();
    void readStrings(std::vector<std::string>& list);
    // Lengths read as 32-bit values, checked against the rest of the file.
    int32_t readCount(int64_t minBytesPerItem);

    bool eof() const { return left_ == 0 && read_ >= size_; }
    // Writes the rest to sink one buffer at a time, with onProgress between
    // buffers as for reads.
    int64_t copyRestTo(ByteSink& sink);

    const std::string& fileName() const { return fileName_; }
    int64_t size() const { return size_; }
    int64_t position() const { return position_; }
    int64_t bytesLeft() const { return size_ - position_; }
    // 100 when the file is empty or read to the end.
    int progressPercent() const;

    // Fires when 100 ms have passed since it last fired, before a read, and
    // whenever the file is used up. An exception from it aborts the read.
    std::function<void(TBufferedReadFile&)> onProgress;
    int64_t maxLineBytes = 64LL << 20;

private:
    bool refill();
    void maybeProgress();
    void need(int64_t n);
    void takeExact(void* dst, int64_t n);

    Clock& clock_;
    std::string fileName_;
    int fd_ = -1;
    bool open_ = false;
    const char* memory_ = nullptr;  // openMemory source
    std::vector<char> buffer_;
    int64_t bufferSize_ = 0;
    int64_t size_ = 0;
    int64_t read_ = 0;      // bytes taken from the source
    int64_t position_ = 0;  // bytes handed out
    int64_t left_ = 0;      // bytes in the buffer not yet handed out
    char* current_ = nullptr;
    std::string spill_;     // a line that crosses a refill
    SteadyTime lastProgress_{};
    int64_t progressCheckedAt_ = 0;  // position when the clock was last asked
};

}  // namespace qor
