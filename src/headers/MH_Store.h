#pragma once
// What every flat file of a header database shares: the whole file is held
// in memory while the store is open, changed there, and written back whole
// on flush, under a temporary name renamed over the old file, so a failed or
// interrupted write leaves the previous file as it was.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteSink.h"
#include "headers/MHError.h"
#include "headers/MH_IdIndex.h"

namespace qor {

class TMH_Store {
public:
    TMH_Store() = default;
    virtual ~TMH_Store() = default;
    TMH_Store(const TMH_Store&) = delete;
    TMH_Store& operator=(const TMH_Store&) = delete;

    // Closes first, then loads the file (an empty one is created, with its
    // folders, when missing). On failure the store is left closed and the
    // exception passes on.
    void open(const std::string& path);
    // Writes the memory copy when open and changed.
    void flush();
    // Drops the memory copy without writing; deletes the file when empty.
    void close();
    void flushAndClose();
    // Empties the memory copy and the file and marks the store changed.
    void clear();

    bool isOpen() const { return open_; }
    bool changed() const { return changed_; }
    const std::string& path() const { return path_; }

    // Loading and saving on bytes in memory, no file involved (name is used
    // in messages). The store is not open afterwards.
    void loadBytes(std::string_view data, const std::string& name);
    std::string saveBytes();

protected:
    // Files at or above this size raise EMH_FileTooBig; 0 means no limit.
    virtual int64_t sizeLimit() const { return 0; }
    // Parses the whole file; throws EMH_FileDamaged when it does not fit.
    virtual void load(std::string_view data) = 0;
    virtual void save(ByteSink& out) = 0;
    virtual void clearMemory() = 0;
    void setChanged() { changed_ = true; }
    void resetChanged() { changed_ = false; }

private:
    std::string path_;
    bool open_ = false;
    bool changed_ = false;
};

// Little-endian values on a byte string; a read past the end raises
// EMH_FileDamaged with the file's path.
class TMH_Reader {
public:
    TMH_Reader(std::string_view data, const std::string& path) : data_(data), path_(path) {}
    size_t left() const { return data_.size() - pos_; }
    bool atEnd() const { return pos_ >= data_.size(); }
    void need(uint64_t n) const {
        if (n > left()) throw EMH_FileDamaged(path_);
    }
    int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(take(4))); }
    int64_t i64() { return static_cast<int64_t>(take(8)); }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    double f64() {
        const uint64_t bits = take(8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    std::string_view bytes(size_t n) {
        need(n);
        std::string_view v = data_.substr(pos_, n);
        pos_ += n;
        return v;
    }
    const std::string& path() const { return path_; }

private:
    uint64_t take(int n) {
        need(static_cast<uint64_t>(n));
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(data_[pos_ + static_cast<size_t>(i)]);
        pos_ += static_cast<size_t>(n);
        return v;
    }
    std::string_view data_;
    size_t pos_ = 0;
    const std::string& path_;
};

// Appends little-endian values to a byte buffer.
inline void putLE(std::string& out, uint64_t v, int n) {
    char b[8];
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, static_cast<size_t>(n));
}
inline void putI32(std::string& out, int32_t v) { putLE(out, static_cast<uint32_t>(v), 4); }
inline void putI64(std::string& out, int64_t v) { putLE(out, static_cast<uint64_t>(v), 8); }
inline void putF64(std::string& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    putLE(out, bits, 8);
}

// A buffer that passes its bytes on in large pieces.
class TMH_ChunkWriter {
public:
    explicit TMH_ChunkWriter(ByteSink& sink) : sink_(sink) { buf.reserve(kChunk + 4096); }
    ~TMH_ChunkWriter() = default;
    void maybeFlush() {
        if (buf.size() >= kChunk) finish();
    }
    void finish() {
        if (!buf.empty()) sink_.write(buf.data(), buf.size());
        buf.clear();
    }
    std::string buf;

private:
    static constexpr size_t kChunk = 1 << 20;
    ByteSink& sink_;
};

// Lines of a text store: one entry per line, CR LF after each.
class TMH_TextStore : public TMH_Store {
public:
    int32_t count() const { return static_cast<int32_t>(lines_.size()); }
    // An empty text when index is out of range.
    const std::string& get(int32_t index) const;
    int32_t add(std::string_view text);
    void put(int32_t index, std::string_view text);

    // Line breaks and other control characters of free text become blanks
    // (the subject marker 0x1F stays), so one text is always one line.
    static std::string oneLine(std::string_view text);
    static bool isOneLine(std::string_view text);
    // The text itself when it is one line already, else its cleaned copy
    // in buffer.
    static std::string_view oneLine(std::string_view text, std::string& buffer);

protected:
    void load(std::string_view data) override;
    void save(ByteSink& out) override;
    void clearMemory() override;
    // The first line equal to text without regard to letter case, or -1.
    // The hash index behind it is built on first use and kept up to date.
    int32_t indexOf(std::string_view text);
    int32_t indexOfOrAdd(std::string_view text);
    std::vector<std::string> lines_;

private:
    TMH_IdIndex index_;
    bool indexed_ = false;
};

// Removes every empty direct subfolder of folder; errors are ignored.
void removeEmptySubfolders(const std::string& folder);
// Removes the folder when it holds nothing; errors are ignored.
void removeFolderIfEmpty(const std::string& folder);
// Deletes the folder with everything in it, never following links; errors
// are ignored.
void removeTree(const std::string& folder);

}  // namespace qor
