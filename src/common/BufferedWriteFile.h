#pragma once
// Writing a new file through one buffer, as raw bytes or as the binary
// values of the record files. openAtomic() writes under a temporary name
// and close() renames it over the target, so a crash or an error leaves the
// previous file whole; destroying an atomic file that was not closed
// discards it.

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "common/ByteSink.h"
#include "common/FileTools.h"

namespace qor {

class TBufferedWriteFile : public ByteSink {
public:
    TBufferedWriteFile() = default;
    ~TBufferedWriteFile() override;
    TBufferedWriteFile(const TBufferedWriteFile&) = delete;
    TBufferedWriteFile& operator=(const TBufferedWriteFile&) = delete;

    // Creates the file, replacing an existing one.
    void open(const std::string& fileName, int64_t bufferSize, mode_t mode = 0644);
    // Creates the folder when missing and writes through a temporary file.
    void openAtomic(const std::string& fileName, int64_t bufferSize, mode_t mode = 0644,
                    Durability durability = Durability::Sync);
    bool isOpen() const { return fd_ >= 0 || atomic_.isOpen(); }

    void write(const void* data, size_t size) override;
    void writeInteger(int32_t v);
    void writeByte(uint8_t v);
    void writeDouble(double v);
    void writeString(std::string_view s);
    void writeStrings(const std::vector<std::string>& list);

    void flush();
    // Flushes and closes; an atomic file replaces its target now.
    void close();
    // Drops an atomic file without touching the target.
    void discard();

    const std::string& fileName() const { return fileName_; }
    int64_t bytesWritten() const { return written_ + static_cast<int64_t>(used_); }

private:
    void rawWrite(const void* data, size_t size);
    std::string fileName_;
    int fd_ = -1;
    TAtomicFile atomic_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    int64_t written_ = 0;
};

}  // namespace qor
