/*
 * Buffers bytes in memory and passes them to a plain file descriptor or a TAtomicFile, whichever
 * is open. rawWrite is the only place bytes leave the buffer and the only place written_ grows.
 * Record values are encoded byte by byte, lowest byte first, so the layout is the same on every
 * host. Opening either kind first drops an unfinished atomic file and closes a plain one. The
 * destructor never commits an atomic file; only close() does.
 */
#include "common/BufferedWriteFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "common/Errors.h"

namespace qor {

// Errors cannot leave a destructor, so an EQorError from the final flush of a plain file is
// swallowed; call close() to see it.
TBufferedWriteFile::~TBufferedWriteFile() {
    if (atomic_.isOpen()) {
        atomic_.discard();
    } else if (fd_ >= 0) {
        try {
            flush();
        } catch (const EQorError&) {
        }
        ::close(fd_);
    }
}

void TBufferedWriteFile::open(const std::string& fileName, int64_t bufferSize, mode_t mode) {
    // Closing a previous plain file flushes it, which can throw before the new file is created.
    discard();
    if (fd_ >= 0) close();
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw EFileError("Cannot create", fileName, errno);
    fd_ = fd;
    fileName_ = fileName;
    // A bufferSize of 0 or less picks 65536 bytes.
    buffer_.resize(static_cast<size_t>(bufferSize > 0 ? bufferSize : 65536));
    used_ = 0;
    written_ = 0;
}

void TBufferedWriteFile::openAtomic(const std::string& fileName, int64_t bufferSize, mode_t mode,
                                    Durability durability) {
    discard();
    if (fd_ >= 0) close();
    const std::string dir = extractFileDir(fileName);
    if (!dir.empty()) ensureDir(dir);
    atomic_.open(fileName, mode, durability);
    fileName_ = fileName;
    buffer_.resize(static_cast<size_t>(bufferSize > 0 ? bufferSize : 65536));
    used_ = 0;
    written_ = 0;
}

void TBufferedWriteFile::rawWrite(const void* data, size_t size) {
    if (atomic_.isOpen())
        atomic_.write(data, size);
    else if (fd_ >= 0)
        writeAll(fd_, data, size, fileName_);
    else
        throw EFileError("File is not open for writing", fileName_);
    written_ += static_cast<int64_t>(size);
}

void TBufferedWriteFile::write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    // With a 65536-byte buffer holding 60000, writing 10000 more flushes the 60000, and the 10000
    // start a fresh buffer; writing 70000 instead goes straight out after the flush.
    if (used_ + size <= buffer_.size()) {
        std::memcpy(buffer_.data() + used_, p, size);
        used_ += size;
        return;
    }
    flush();
    if (size >= buffer_.size()) {
        rawWrite(p, size);  // large blocks go straight through
        return;
    }
    std::memcpy(buffer_.data(), p, size);
    used_ = size;
}

void TBufferedWriteFile::writeInteger(int32_t v) {
    // 258 becomes the bytes 02 01 00 00.
    const uint32_t u = static_cast<uint32_t>(v);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    write(b, 4);
}

void TBufferedWriteFile::writeByte(uint8_t v) { write(&v, 1); }

void TBufferedWriteFile::writeDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
    write(b, 8);
}

void TBufferedWriteFile::writeString(std::string_view s) {
    if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EQorError("Text too long for a record file: " + fileName_);
    writeInteger(static_cast<int32_t>(s.size()));
    if (!s.empty()) write(s.data(), s.size());
}

void TBufferedWriteFile::writeStrings(const std::vector<std::string>& list) {
    if (list.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EQorError("List too long for a record file: " + fileName_);
    writeInteger(static_cast<int32_t>(list.size()));
    for (const std::string& s : list) writeString(s);
}

void TBufferedWriteFile::flush() {
    if (used_ == 0) return;
    const size_t n = used_;
    // used_ is cleared first, so if the write fails its bytes are dropped rather than sent again
    // by a later flush or by the destructor.
    used_ = 0;
    rawWrite(buffer_.data(), n);
}

void TBufferedWriteFile::close() {
    if (atomic_.isOpen()) {
        // A failed flush or commit discards the temporary file and rethrows, so the target keeps
        // its old contents.
        try {
            flush();
            atomic_.commit();
        } catch (...) {
            atomic_.discard();
            throw;
        }
    } else if (fd_ >= 0) {
        try {
            flush();
        } catch (...) {
            ::close(fd_);
            fd_ = -1;
            throw;
        }
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) throw EFileError("Cannot write", fileName_, errno);
    }
    // Swapping with an empty vector frees the buffer's memory; written_ is kept, so bytesWritten()
    // still reports the total.
    std::vector<char>().swap(buffer_);
    used_ = 0;
}

void TBufferedWriteFile::discard() {
    // A plain file is left open with its buffer intact.
    if (atomic_.isOpen()) {
        atomic_.discard();
        used_ = 0;
    }
}

}  // namespace qor
