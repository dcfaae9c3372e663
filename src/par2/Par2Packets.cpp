/*
 * Reads PAR2 packets from a file or a memory buffer into a TPar2Set. The scanner walks the source
 * offset by offset and checks the 64-byte header and the MD5 that runs from the set id to the
 * packet's end. It keeps main, file-description, IFSC and creator bodies, but notes recovery
 * slices only by exponent and length. On any invalid packet it counts one damage and resumes at
 * the next magic. takePacket files the bodies per set id, and the first valid main packet picks
 * the set that recoveryFiles, missingDescriptions, recoveryBlocks and creator report on.
 */
#include "par2/Par2Packets.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Errors.h"

namespace qor {
namespace {

// The header read in packetAt holds, in order: the 8-byte magic, the length at 8, the MD5 at 16,
// the set id at 32 and the 16-byte type at 48.
constexpr std::string_view kMagic("PAR2\0PKT", 8);
constexpr size_t kHeaderSize = 64;
constexpr std::string_view kTypeMain("PAR 2.0\0Main\0\0\0\0", 16);
constexpr std::string_view kTypeFileDesc("PAR 2.0\0FileDesc", 16);
constexpr std::string_view kTypeIfsc("PAR 2.0\0IFSC\0\0\0\0", 16);
constexpr std::string_view kTypeRecovery("PAR 2.0\0RecvSlic", 16);
constexpr std::string_view kTypeCreator("PAR 2.0\0Creator\0", 16);
// Bodies of the packets that are kept are read whole; one larger than this
// (an IFSC packet of several million slices) is not believed.
constexpr uint64_t kMaxKeptBody = 64ull << 20;
// A 1 MiB chunk, used both for recovery bodies and for the magic search.
constexpr size_t kChunk = 1 << 20;

// Little-endian: the bytes are combined from the last one down, so bytes 01 00 00 00 read by le32
// give 1.
uint64_t le64(const char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}
uint32_t le32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}
Md5Digest digestAt(const char* p) {
    Md5Digest d;
    std::memcpy(d.data(), p, d.size());
    return d;
}

// Bytes at offsets, from memory or from a file.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Exactly n bytes at off (the caller keeps within size()).
    virtual void readAt(uint64_t off, char* dst, size_t n) = 0;
};

class MemorySource : public Source {
public:
    explicit MemorySource(std::string_view data) : data_(data) {}
    uint64_t size() const override { return data_.size(); }
    void readAt(uint64_t off, char* dst, size_t n) override { std::memcpy(dst, data_.data() + off, n); }

private:
    std::string_view data_;
};

class FileSource : public Source {
public:
    explicit FileSource(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw EFileError("Cannot open", path, errno);
        // The size is taken once, here. pread uses explicit offsets, so the file position left by
        // lseek does not matter.
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) {
            const int e = errno;
            ::close(fd_);
            throw EFileError("Cannot read", path, e);
        }
        size_ = static_cast<uint64_t>(end);
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    uint64_t size() const override { return size_; }
    void readAt(uint64_t off, char* dst, size_t n) override {
        while (n > 0) {
            const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(off));
            // An interrupted read is retried and a short read loops. Zero bytes means the file
            // ended before the size measured at open.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw EFileError("Cannot read", path_, errno);
            if (got == 0) throw EFileError("\"" + path_ + "\" became shorter while being read", path_);
            dst += got;
            off += static_cast<uint64_t>(got);
            n -= static_cast<size_t>(got);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace

class TPar2PacketScanner {
public:
    TPar2PacketScanner(TPar2Set& set, Source& src) : set_(set), src_(src) {}

    void run() {
        uint64_t pos = 0;
        const uint64_t size = src_.size();
        // The size check comes first so that size - kHeaderSize cannot wrap; the loop runs while a
        // whole header still fits.
        while (size >= kHeaderSize && pos <= size - kHeaderSize) {
            const uint64_t next = packetAt(pos);
            // A valid packet ends at least 64 bytes past pos, so 0 can safely mean "no packet
            // here".
            if (next != 0) {
                pos = next;
                continue;
            }
            // Damage is counted once per resync, not once per byte skipped.
            ++set_.damaged_;
            // findMagic returns size when no further magic exists, and that ends the loop.
            pos = findMagic(pos + 1);
        }
    }

private:
    // The offset after a valid packet at pos, 0 when there is none there.
    uint64_t packetAt(uint64_t pos) {
        char head[kHeaderSize];
        src_.readAt(pos, head, kHeaderSize);
        if (std::string_view(head, 8) != kMagic) return 0;
        const uint64_t len = le64(head + 8);
        // The length includes the header and must be a multiple of 4 that fits in the rest of the
        // source. Because pos is at most size - 64, the subtraction cannot wrap.
        if (len < kHeaderSize || len % 4 != 0 || len > src_.size() - pos) return 0;
        const Md5Digest stated = digestAt(head + 16);
        const Md5Digest setId = digestAt(head + 32);
        const std::string_view type(head + 48, 16);
        const uint64_t bodyLen = len - kHeaderSize;
        const bool recovery = type == kTypeRecovery;
        // Packets of any other type are hashed and stepped over, but their bodies are dropped.
        const bool keep = !recovery && (type == kTypeMain || type == kTypeFileDesc || type == kTypeIfsc ||
                                        type == kTypeCreator);
        // An oversized kept packet counts as invalid before any of its body is read.
        if (keep && bodyLen > kMaxKeptBody) return 0;

        md5_.reset();
        // The hash covers the set id and type (32 bytes from offset 32) and then the body.
        md5_.update(head + 32, 32);
        std::string body;
        char first[4] = {};
        if (keep) {
            body.resize(bodyLen);
            src_.readAt(pos + kHeaderSize, body.data(), bodyLen);
            md5_.update(body.data(), body.size());
        } else {
            // Recovery data is only checked, in pieces, never kept.
            buffer_.resize(kChunk);
            for (uint64_t done = 0; done < bodyLen;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, bodyLen - done));
                src_.readAt(pos + kHeaderSize + done, buffer_.data(), n);
                // The first four bytes of a recovery body are kept, since they hold the slice's
                // exponent.
                if (done == 0) std::memcpy(first, buffer_.data(), std::min<size_t>(n, 4));
                md5_.update(buffer_.data(), n);
                done += n;
            }
        }
        if (md5_.finish() != stated) return 0;
        if (recovery) {
            // A recovery body shorter than its 4-byte exponent counts as invalid even when its
            // hash matches; the slice's data length is the rest of the body.
            if (bodyLen < 4) return 0;
            set_.takeRecoverySlice(setId, le32(first), bodyLen - 4);
        } else if (keep) {
            set_.takePacket(setId, type, body);
        }
        return pos + len;
    }

    uint64_t findMagic(uint64_t from) {
        const uint64_t size = src_.size();
        buffer_.resize(kChunk);
        // Chunks overlap by seven bytes, one less than the magic's length, so a magic split across
        // a border is still found. For example, the next chunk starts 1048576 - 7 bytes further
        // on.
        while (from < size && size - from >= kMagic.size()) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - from));
            src_.readAt(from, buffer_.data(), n);
            const std::string_view view(buffer_.data(), n);
            const size_t at = view.find(kMagic);
            if (at != std::string_view::npos) return from + at;
            // A short chunk reaches the end of the source and was searched whole, so nothing is
            // left to search.
            if (n < kMagic.size()) break;
            from += n - (kMagic.size() - 1);  // a signature across the chunk border
        }
        return size;
    }

    TPar2Set& set_;
    Source& src_;
    TMd5 md5_;
    std::string buffer_;
};

void TPar2Set::readFile(const std::string& path) {
    FileSource src(path);
    TPar2PacketScanner(*this, src).run();
}

void TPar2Set::readMemory(std::string_view data) {
    MemorySource src(data);
    TPar2PacketScanner(*this, src).run();
}

void TPar2Set::takeRecoverySlice(const Md5Digest& setId, uint32_t exponent, uint64_t dataLength) {
    sets_[setId].recovery.emplace(exponent, dataLength);
}

void TPar2Set::takePacket(const Md5Digest& setId, std::string_view type, std::string_view body) {
    PerSet& s = sets_[setId];
    const char* p = body.data();
    if (type == kTypeMain) {
        // A main body holds the slice size (8 bytes), a count (4 bytes), and then 16-byte file
        // ids. For example, a 44-byte body holds 2 ids, and the count may not exceed that.
        if (body.size() < 12 || (body.size() - 12) % 16 != 0) {
            ++damaged_;
            return;
        }
        const uint64_t sliceSize = le64(p);
        const uint32_t count = le32(p + 8);
        // The slice size must be a non-zero multiple of 4. Ids beyond the count are not taken into
        // recoveryIds.
        if (sliceSize == 0 || sliceSize % 4 != 0 || count > (body.size() - 12) / 16) {
            ++damaged_;
            return;
        }
        // The structure checks run before this test, so a malformed repeat still counts as damage.
        if (s.haveMain) return;  // every volume repeats it
        s.haveMain = true;
        s.sliceSize = sliceSize;
        for (uint32_t i = 0; i < count; ++i) s.recoveryIds.push_back(digestAt(p + 12 + 16 * static_cast<size_t>(i)));
        // The first valid main packet of any set picks the set that is reported on.
        if (!haveMain_) {
            haveMain_ = true;
            setId_ = setId;
            sliceSize_ = sliceSize;
        }
    } else if (type == kTypeFileDesc) {
        // A file description holds three digests at offsets 0, 16 and 32, the length at 48, and
        // from 56 the name; the name's trailing NUL padding is removed.
        if (body.size() < 56) {
            ++damaged_;
            return;
        }
        TPar2File f;
        f.id = digestAt(p);
        f.md5 = digestAt(p + 16);
        f.md5First = digestAt(p + 32);
        f.length = le64(p + 48);
        std::string_view name = body.substr(56);
        while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
        // An empty name, or a NUL inside the name, counts as damage.
        if (name.empty() || name.find('\0') != std::string_view::npos) {
            ++damaged_;
            return;
        }
        f.name = name;
        s.files.emplace(f.id, std::move(f));
    } else if (type == kTypeIfsc) {
        // An IFSC body holds a 16-byte file id, then 20 bytes per slice: the MD5 and then the CRC
        // at offset 16 within the entry.
        if (body.size() < 16 || (body.size() - 16) % 20 != 0) {
            ++damaged_;
            return;
        }
        const Md5Digest id = digestAt(p);
        // The first IFSC packet seen for a file id wins, and later copies are ignored.
        if (s.slices.count(id)) return;
        std::vector<TPar2Slice> slices((body.size() - 16) / 20);
        for (size_t i = 0; i < slices.size(); ++i) {
            slices[i].md5 = digestAt(p + 16 + 20 * i);
            slices[i].crc = le32(p + 32 + 20 * i);
        }
        s.slices.emplace(id, std::move(slices));
    } else if (type == kTypeCreator) {
        // Only the first creator text of a set is kept, with its trailing NUL padding removed.
        if (s.creator.empty()) {
            std::string_view text = body;
            while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
            s.creator = text;
        }
    }
}

// Null until a valid main packet has been seen.
const TPar2Set::PerSet* TPar2Set::chosen() const {
    if (!haveMain_) return nullptr;
    const auto it = sets_.find(setId_);
    return it == sets_.end() ? nullptr : &it->second;
}

std::vector<TPar2File> TPar2Set::recoveryFiles() const {
    std::vector<TPar2File> out;
    const PerSet* s = chosen();
    if (!s) return out;
    // Files come in main-packet order. Ids that have no description are skipped here and counted
    // by missingDescriptions instead.
    for (const Md5Digest& id : s->recoveryIds) {
        const auto f = s->files.find(id);
        if (f == s->files.end()) continue;
        TPar2File file = f->second;
        const auto sl = s->slices.find(id);
        // Checksums for another number of slices than the length gives
        // belong to no file of this size: better none than wrong ones.
        if (sl != s->slices.end() && sl->second.size() == sliceCount(file.length, s->sliceSize)) {
            file.slices = sl->second;
            file.hasSlices = true;
        }
        out.push_back(std::move(file));
    }
    return out;
}

size_t TPar2Set::missingDescriptions() const {
    const PerSet* s = chosen();
    if (!s) return 0;
    size_t n = 0;
    for (const Md5Digest& id : s->recoveryIds) n += s->files.count(id) == 0;
    return n;
}

uint64_t TPar2Set::recoveryBlocks() const {
    const PerSet* s = chosen();
    if (!s) return 0;
    // A slice of another size cannot take part in this set's repair.
    std::set<uint32_t> exponents;
    for (const auto& [exponent, length] : s->recovery)
        if (length == s->sliceSize) exponents.insert(exponent);
    return exponents.size();
}

const std::string& TPar2Set::creator() const {
    // A static empty string lets a reference be returned when no set is chosen.
    static const std::string kNone;
    const PerSet* s = chosen();
    return s ? s->creator : kNone;
}

}  // namespace qor
