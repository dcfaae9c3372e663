/*
 * Reads a RAR 5.0 volume set whose members are stored uncompressed, and extracts them by copying
 * byte ranges straight out of the volumes. addVolume walks one volume's block headers and addBlock
 * checks each one, building TStoredMember entries whose ranges point into the volumes; any case
 * not handled records a reason through doubt, after which the set does no further work. read walks
 * the volumes until an end header marks the set complete, while extract may read further volumes
 * on demand through readNextVolume. copyMember writes each member to a temporary file, checks its
 * CRC-32 and sets its mode and time before finishMember puts it in place.
 */
#include "unpacker/StoredRar.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Crc32.h"
#include "common/Errors.h"
#include "common/FileExtTools.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "unpacker/ExtractPath.h"
#include "unpacker/UnRARHeader.h"

namespace qor {

namespace {

constexpr std::string_view kRar5Signature{"Rar!\x1a\x07\x01\x00", 8};
// Compared with the first seven bytes read, so an older archive gets its own reason instead of the
// generic one.
constexpr std::string_view kRar4Signature{"Rar!\x1a\x07\x00", 7};

// Header types as addBlock tells them apart; an encryption header is only reported, never parsed.
enum : uint64_t {
    kHeadMain = 1,
    kHeadFile = 2,
    kHeadService = 3,
    kHeadCrypt = 4,
    kHeadEnd = 5,
};
// Flags common to every header: whether an extra area and a data area follow, and whether the
// block continues from or into another volume.
enum : uint64_t {
    kHflExtra = 0x0001,
    kHflData = 0x0002,
    kHflSplitBefore = 0x0008,
    kHflSplitAfter = 0x0010,
};
enum : uint64_t {
    kMhflVolume = 0x0001,
    kMhflVolNumber = 0x0002,
    kMhflSolid = 0x0004,
    // Main header flags outside this mask make the main header bad.
    kMhflKnown = 0x001f,
};
enum : uint64_t {
    kFhflDirectory = 0x0001,
    kFhflUnixTime = 0x0002,
    kFhflCrc32 = 0x0004,
    kFhflUnknownSize = 0x0008,
};
// Flags of the extra time record; which times are present and whether they are 4-byte Unix
// seconds.
enum : uint64_t {
    kTimeUnix = 0x0001,
    kTimeMtime = 0x0002,
    kTimeCtime = 0x0004,
    kTimeAtime = 0x0008,
    kTimeNanoseconds = 0x0010,
};
constexpr uint64_t kExtraTime = 3;
constexpr uint64_t kEndNotLast = 0x0001;
// Members made on any other host are refused.
constexpr uint64_t kHostWindows = 0;
constexpr uint64_t kHostUnix = 1;
// The library refuses names that fill its fixed name field.
constexpr size_t kMaxNameBytes = 1022;
// Sizes from here on are the format's "unknown" mark.
constexpr uint64_t kMaxSize = uint64_t{1} << 62;

// Little-endian fields and variable-length integers of one header.
class Cursor {
public:
    Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    // A variable-length integer, seven bits per byte, low bits first, a set top bit meaning more
    // follows. E.g. bytes 0x96 0x01 give 0x16 | 1 << 7 = 150. At the tenth byte (shift 63) only
    // bit 0 still fits, so any of bits 1 to 6 set fails.
    uint64_t vint() {
        uint64_t v = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            // Running out mid-number fails instead of returning a partial value.
            if (pos_ >= n_) return fail();
            const uint8_t b = p_[pos_++];
            if (shift == 63 && (b & 0x7e) != 0) return fail();
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return v;
        }
        // Ten bytes that all have the top bit set never end the number.
        return fail();
    }
    // Little-endian integer of the given width; pos_ never exceeds n_, so n_ - pos_ cannot wrap.
    uint64_t fixed(size_t bytes) {
        if (n_ - pos_ < bytes) return fail();
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p_[pos_ + i]) << (8 * i);
        pos_ += bytes;
        return v;
    }
    // A view into the header buffer, valid only while that buffer lives; a length beyond what is
    // left fails and yields an empty view.
    std::string_view bytes(uint64_t len) {
        if (n_ - pos_ < len) {
            fail();
            return {};
        }
        std::string_view s(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(len));
        pos_ += static_cast<size_t>(len);
        return s;
    }
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t left() const { return n_ - pos_; }

private:
    // Moves to the end as well as marking failure, so every later read also fails and returns 0;
    // callers check ok() once after a run of reads.
    uint64_t fail() {
        ok_ = false;
        pos_ = n_;
        return 0;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// The process's umask, read without changing it (umask() would, for a
// moment, for every thread); -1 when the kernel does not tell.
int processUmask() {
    // Read once per process and cached. The value after "Umask:" is octal, e.g. "\t0022" gives 18.
    static const int mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
        return -1;
    }();
    return mask;
}

// Accepts only 1 to kMaxNameBytes bytes of valid UTF-8 without control characters, DEL or
// backslash.
bool saneName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
    std::u32string cps;
    return decodeUtf8(name, cps);
}

// A file header's own fields.
struct FileFields {
    // Points into addVolume's header buffer; addBlock copies it into std::string before that
    // buffer is reused.
    std::string_view name;
    uint64_t fileFlags = 0;
    uint64_t size = 0;
    uint64_t attributes = 0;
    uint64_t compression = 0;
    uint64_t host = 0;
    uint32_t crc = 0;
    bool hasMtime = false;
    // From the Unix time field or an extra time record; the record, read later, wins.
    int64_t mtimeSec = 0;
    uint32_t mtimeNsec = 0;
};

}  // namespace

// Counts the digit run just before ".rar" up by one, carrying like a decimal counter:
// name.part09.rar gives name.part10.rar, and part99 gives part100 because once every digit has
// turned to 0 a '1' is inserted after the first non-digit. Empty when isNewStyleRarVolume rejects
// the path or the digits reach the start of the string.
std::string nextNewStyleVolume(const std::string& path) {
    RarVolumeInfo info;
    if (!isNewStyleRarVolume(path, &info)) return {};
    std::string next = path;
    const size_t end = next.size() - 4;  // before ".rar"
    size_t i = end;
    while (i > 0) {
        char& c = next[--i];
        if (c < '0' || c > '9') {
            next.insert(i + 1, "1");
            return next;
        }
        if (c != '9') {
            ++c;
            return next;
        }
        c = '0';
    }
    return {};
}

// Only the first reason is kept, so later failures cannot hide the cause; returns false so callers
// can write return doubt(...).
bool TStoredRarSet::doubt(std::string why) {
    if (why_.empty()) why_ = std::move(why);
    return false;
}

// Empty before any volume is read and once the end header has marked the set complete.
std::string TStoredRarSet::nextVolume() const {
    if (volumes_.empty() || complete_) return {};
    return nextNewStyleVolume(volumes_.back());
}

// Parses one volume through readAt, header by header, until its end header; size bounds every data
// area. Once a reason is set it does nothing and returns false.
bool TStoredRarSet::addVolume(const std::string& path, uint64_t size, const TReadAt& readAt) {
    if (!why_.empty()) return false;
    if (complete_) return doubt("a volume after the last one");
    // Added before any check because addBlock takes this volume's index as volumes_.size() - 1.
    volumes_.push_back(path);
    // Each volume must start with its own main header, and only its first file header may continue
    // a member of the previous volume.
    mainSeen_ = false;
    firstInVolume_ = true;

    std::array<uint8_t, 8> sig{};
    const size_t got = readAt(0, sig.data(), sig.size());
    const std::string_view head(reinterpret_cast<const char*>(sig.data()), got);
    if (head.substr(0, kRar4Signature.size()) == kRar4Signature) return doubt("a RAR 4.x archive");
    if (head != kRar5Signature) return doubt("not a RAR 5.0 archive");

    std::vector<uint8_t> header;
    uint64_t pos = kRar5Signature.size();
    for (;;) {
        // Reaching the end of the file without an end header is a doubt.
        if (pos >= size) return doubt("no end of archive header");
        // The CRC, then the header's size in at most three bytes.
        std::array<uint8_t, 7> start{};
        // Six bytes is the least a header takes: four of CRC, one size byte and at least one byte
        // of header.
        const size_t have = readAt(pos, start.data(), start.size());
        if (have < 6) return doubt("cut header");
        // Stored little-endian; it covers the size field and the header, which is why header holds
        // both.
        const uint32_t crc = static_cast<uint32_t>(start[0]) | static_cast<uint32_t>(start[1]) << 8 |
                             static_cast<uint32_t>(start[2]) << 16 | static_cast<uint32_t>(start[3]) << 24;
        uint64_t headerSize = 0;
        size_t sizeBytes = 0;
        for (;;) {
            // The size field may take at most three bytes (below 2^21) and must end within the
            // bytes read.
            if (4 + sizeBytes >= have || sizeBytes == 3) return doubt("header size out of range");
            const uint8_t b = start[4 + sizeBytes];
            headerSize |= static_cast<uint64_t>(b & 0x7f) << (7 * sizeBytes);
            ++sizeBytes;
            if ((b & 0x80) == 0) break;
        }
        if (headerSize == 0) return doubt("empty header");
        header.resize(sizeBytes + headerSize);
        // From pos + 4, past the CRC, so the buffer starts at the size field.
        if (readAt(pos + 4, header.data(), header.size()) != header.size()) return doubt("cut header");
        if (crc32(header.data(), header.size()) != crc) return doubt("header CRC mismatch");

        // Starts after the size field and spans exactly headerSize bytes.
        Cursor c(header.data() + sizeBytes, headerSize);
        const uint64_t type = c.vint();
        const uint64_t flags = c.vint();
        const uint64_t extraSize = (flags & kHflExtra) ? c.vint() : 0;
        const uint64_t dataSize = (flags & kHflData) ? c.vint() : 0;
        // The extra area sits at the end of the header, so it must fit into what follows the
        // common fields.
        if (!c.ok() || extraSize > c.left()) return doubt("bad header");
        // Data follows the header directly: e.g. a header at 8 with one size byte and headerSize
        // 40 has its data at 8 + 4 + 41 = 53.
        const uint64_t dataPos = pos + 4 + header.size();
        // Written as a subtraction so a huge dataSize cannot overflow the sum.
        if (dataPos > size || dataSize > size - dataPos) return doubt("data area past the end of the volume");
        bool end = false;
        // Only what follows the common fields is passed on; addBlock sets end on the end header.
        if (!addBlock(type, flags, header.data() + sizeBytes + c.pos(), c.left(), extraSize, dataPos, dataSize, end))
            return false;
        if (end) return true;
        pos = dataPos + dataSize;
    }
}

// Checks one header against the cases the copier supports. Main and end headers change per-volume
// and completion state, service blocks are passed over, file headers start a member or continue
// the last one, and anything else is a doubt.
bool TStoredRarSet::addBlock(uint64_t type, uint64_t flags, const uint8_t* fields, size_t len, uint64_t extraSize,
                             uint64_t dataPos, uint64_t dataSize, bool& end) {
    // The type's own fields come first and the extra area last; addVolume has already checked
    // extraSize against len.
    Cursor c(fields, len - static_cast<size_t>(extraSize));
    Cursor extra(fields + (len - extraSize), static_cast<size_t>(extraSize));
    const size_t volume = volumes_.size() - 1;
    // A main header must come first in every volume; an encryption header in its place is named,
    // since nothing after it can be read.
    if (!mainSeen_ && type != kHeadMain) return doubt(type == kHeadCrypt ? "encrypted headers" : "no main header");
    switch (type) {
        case kHeadMain: {
            if (mainSeen_) return doubt("a second main header");
            mainSeen_ = true;
            const uint64_t arcFlags = c.vint();
            // Without the number flag the volume counts as 0.
            const uint64_t number = (arcFlags & kMhflVolNumber) ? c.vint() : 0;
            if (!c.ok() || (arcFlags & ~kMhflKnown) != 0) return doubt("bad main header");
            if (arcFlags & kMhflSolid) return doubt("a solid archive");
            // Volumes are numbered from 0 in read order, so a wrong or reordered next file is
            // caught here.
            if (number != volume) return doubt("volume number " + std::to_string(number) + " in volume " +
                                               std::to_string(volume));
            if (volume > 0 && !(arcFlags & kMhflVolume)) return doubt("a later volume that is no volume");
            multiVolume_ = (arcFlags & kMhflVolume) != 0;
            return true;
        }
        case kHeadEnd: {
            const uint64_t endFlags = c.vint();
            if (!c.ok() || (endFlags & ~kEndNotLast) != 0) return doubt("bad end header");
            end = true;
            // More volumes follow: addVolume stops here and the caller reads the next one.
            if (endFlags & kEndNotLast) {
                if (!multiVolume_) return doubt("more volumes after a single archive");
                return true;
            }
            // A member still expecting a continuation could never be finished.
            if (continues_) return doubt("the last member goes on after the last volume");
            complete_ = true;
            return true;
        }
        case kHeadService:
            // Comments, quick-open data, ACLs and streams: nothing to write on Linux.
            if (flags & (kHflSplitBefore | kHflSplitAfter)) return doubt("a service block split between volumes");
            return true;
        case kHeadFile:
            break;
        default:
            return doubt(type == kHeadCrypt ? "encrypted headers" : "a block of unknown type " + std::to_string(type));
    }

    // The fields are read in header order; Unix time and CRC are present only with their flags.
    FileFields f;
    f.fileFlags = c.vint();
    f.size = c.vint();
    f.attributes = c.vint();
    if (f.fileFlags & kFhflUnixTime) {
        f.hasMtime = true;
        f.mtimeSec = static_cast<int64_t>(c.fixed(4));
    }
    if (f.fileFlags & kFhflCrc32) f.crc = static_cast<uint32_t>(c.fixed(4));
    f.compression = c.vint();
    f.host = c.vint();
    f.name = c.bytes(c.vint());
    // The fields must fill the non-extra part exactly; leftover bytes are a doubt.
    if (!c.ok() || c.left() != 0) return doubt("bad file header");
    // Each record is a size, then its type and contents, the size counting both; only time records
    // are accepted.
    while (extra.left() > 0) {
        const uint64_t recordSize = extra.vint();
        if (!extra.ok() || recordSize == 0 || recordSize > extra.left()) return doubt("bad extra record");
        const std::string_view record = extra.bytes(recordSize);
        Cursor r(reinterpret_cast<const uint8_t*>(record.data()), record.size());
        const uint64_t recordType = r.vint();
        if (recordType != kExtraTime) return doubt("extra record of type " + std::to_string(recordType));
        const uint64_t timeFlags = r.vint();
        // Access times would also be set by the library, so they are refused; a creation time is
        // read past and dropped.
        if ((timeFlags & ~(kTimeUnix | kTimeMtime | kTimeCtime | kTimeNanoseconds)) != 0)
            return doubt("times the library would set besides the modification time");
        const bool unixTime = (timeFlags & kTimeUnix) != 0;
        const size_t width = unixTime ? 4 : 8;
        const uint64_t mtime = (timeFlags & kTimeMtime) ? r.fixed(width) : 0;
        if (timeFlags & kTimeCtime) r.fixed(width);
        // The nanosecond fields follow all second fields, the modification time's first, so only
        // that one is read.
        const uint64_t nsec = (unixTime && (timeFlags & kTimeNanoseconds) && (timeFlags & kTimeMtime)) ? r.fixed(4) : 0;
        if (!r.ok()) return doubt("bad time record");
        if (timeFlags & kTimeMtime) {
            f.hasMtime = true;
            if (unixTime) {
                if (nsec >= 1000000000) return doubt("bad time record");
                f.mtimeSec = static_cast<int64_t>(mtime);
                f.mtimeNsec = static_cast<uint32_t>(nsec);
            } else {
                // 100 ns steps since 1601.
                constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
                if (mtime < kUnixEpoch) return doubt("a time before 1970");
                // E.g. mtime = kUnixEpoch + 15000000 gives 1 second and 5000000 * 100 = 500000000
                // ns.
                f.mtimeSec = static_cast<int64_t>((mtime - kUnixEpoch) / 10000000);
                f.mtimeNsec = static_cast<uint32_t>((mtime - kUnixEpoch) % 10000000 * 100);
            }
        }
    }

    const bool isDir = (f.fileFlags & kFhflDirectory) != 0;
    if ((f.fileFlags & ~(kFhflDirectory | kFhflUnixTime | kFhflCrc32 | kFhflUnknownSize)) != 0)
        return doubt("unknown file flags");
    if (f.fileFlags & kFhflUnknownSize) return doubt("a member of unknown size");
    // Sizes at or above 2^62 are refused, as that range marks an unknown size.
    if (f.size >= kMaxSize) return doubt("a member too large");
    if (!saneName(f.name)) return doubt("a member name the library may change");
    if (f.host != kHostWindows && f.host != kHostUnix) return doubt("made on an unknown system");
    if (f.compression & 0x0040) return doubt("a solid member");

    // The block continues a member from the previous volume (before) or goes on in the next one
    // (after).
    const bool before = (flags & kHflSplitBefore) != 0;
    const bool after = (flags & kHflSplitAfter) != 0;
    // Cleared by any file header, so only the first one in a volume can be a continuation.
    const bool firstFile = firstInVolume_;
    firstInVolume_ = false;
    if (before) {
        // The next part of the member the last volume ended with, and the
        // first member of this one.
        if (!continues_ || !firstFile) return doubt("a member part without its start");
        TStoredMember& m = members_.back();
        // Every part repeats the member's header, and each field kept from the previous part must
        // match.
        if (f.name != lastName_ || f.fileFlags != lastFileFlags_ || f.size != lastSize_ ||
            f.attributes != lastAttributes_ || f.compression != lastCompression_ || f.host != lastHost_)
            return doubt("parts of a member that disagree");
        // partsSize_ holds the bytes of the parts so far; together they may not exceed the
        // header's size.
        if (dataSize > m.size - partsSize_) return doubt("parts larger than the member");
        m.ranges.push_back({volume, dataPos, dataSize});
        partsSize_ += dataSize;
    } else {
        // A new member while the previous one still awaits its next part.
        if (continues_) return doubt("a member cut short");
        TStoredMember m;
        m.name = std::string(f.name);
        m.isDir = isDir;
        m.size = f.size;
        m.headerVolume = volume;
        m.hasMtime = f.hasMtime;
        m.mtimeSec = f.mtimeSec;
        m.mtimeNsec = f.mtimeNsec;
        if (isDir) {
            if (dataSize != 0 || after) return doubt("a folder with data");
            m.whole = true;
        } else {
            // Bits 7 to 9 of the compression field must be zero.
            if ((f.compression >> 7 & 7) != 0) return doubt("a compressed member");
            // Required because the copy is checked against it.
            if (!(f.fileFlags & kFhflCrc32)) return doubt("a member without CRC-32");
            if (dataSize > f.size) return doubt("parts larger than the member");
            m.ranges.push_back({volume, dataPos, dataSize});
        }
        // From a Unix host the attributes are an st_mode value: its file type must match and only
        // the permission bits are kept.
        if (f.host == kHostUnix) {
            const uint64_t type = f.attributes & S_IFMT;
            if (type != (isDir ? S_IFDIR : S_IFREG)) return doubt("not a regular file or folder");
            if (f.attributes & (S_ISUID | S_ISGID | S_ISVTX)) return doubt("set-id or sticky bits");
            m.mode = static_cast<uint32_t>(f.attributes & 0777);
        } else {
            // What the library makes of DOS attributes: the umask's default
            // modes, read-only files without write bits. It tells folders by
            // the attribute, not by the header's flag; the two must agree.
            constexpr uint64_t kDosReadOnly = 0x01, kDosDirectory = 0x10;
            if (isDir != ((f.attributes & kDosDirectory) != 0)) return doubt("folder flag and attributes disagree");
            const int mask = processUmask();
            if (mask < 0) return doubt("the umask is unknown");
            const auto um = static_cast<uint32_t>(mask);
            // E.g. umask 022 gives folders 0755, read-only files 0444 and other files 0644.
            m.mode = isDir ? 0777 & ~um : (f.attributes & kDosReadOnly) ? 0444 & ~um : 0666 & ~um;
        }
        members_.push_back(std::move(m));
        // Starts the count of data with this first part.
        partsSize_ = dataSize;
    }
    // Kept after every file header so the next volume's first part can be compared.
    continues_ = after;
    lastName_ = std::string(f.name);
    lastFileFlags_ = f.fileFlags;
    lastSize_ = f.size;
    lastAttributes_ = f.attributes;
    lastCompression_ = f.compression;
    lastHost_ = f.host;
    // Whole only once the last part is in and the parts add up exactly; the CRC comes from that
    // last part's header.
    if (!after && !isDir) {
        TStoredMember& m = members_.back();
        if (partsSize_ != m.size) return doubt("parts smaller than the member");
        m.crc = f.crc;
        m.whole = true;
    }
    return true;
}

namespace {

// The volumes, each opened once when first needed.
class VolumeFiles {
public:
    // Holds a reference, so volumes read during extraction can be opened by index.
    explicit VolumeFiles(const std::vector<std::string>& paths) : paths_(paths) {}
    ~VolumeFiles() {
        for (const int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    VolumeFiles(const VolumeFiles&) = delete;
    VolumeFiles& operator=(const VolumeFiles&) = delete;
    // Opens volume i on first use and keeps the descriptor; -1 for an index past the known volumes
    // or a failed open, which the next call tries again.
    int fd(size_t i) {
        if (i >= paths_.size()) return -1;
        if (i >= fds_.size()) fds_.resize(paths_.size(), -1);
        if (fds_[i] < 0) fds_[i] = ::open(paths_[i].c_str(), O_RDONLY | O_CLOEXEC);
        return fds_[i];
    }

private:
    const std::vector<std::string>& paths_;  // grows while the set is read
    std::vector<int> fds_;
};

// Closes on scope exit unless fd was set to -1 first, as copyMember does before its checked close.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Pieces of this size are copied, then read back for the CRC while their
// pages are still in memory; progress is told after each.
constexpr uint64_t kPiece = 8 << 20;
// Also the buffer for copies when the kernel cannot copy; one piece is read back in eight reads.
constexpr size_t kReadBack = 1 << 20;

// The member's modification time, when it has one; the access time is now.
bool setTimes(int fd, const TStoredMember& m) {
    if (!m.hasMtime) return true;
    // The first entry sets the access time to now, the second the stored modification time.
    const timespec times[2] = {{0, UTIME_NOW}, {m.mtimeSec, static_cast<long>(m.mtimeNsec)}};
    return ::futimens(fd, times) == 0;
}

// After these errors copy_file_range is dropped for read and write; any other error counts as a
// write failure.
bool kernelCopyFallsBack(int err) { return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP; }

// Writes length bytes of in from inPos to out at outPos: in the kernel
// while it can, else through buf. 0 or the library's error code.
int copyPiece(int in, off_t inPos, int out, off_t outPos, uint64_t length, bool& kernelCopy, std::vector<char>& buf) {
    // kernelCopy is shared by all pieces of a member, so after one fallback the rest goes through
    // buf.
    while (length > 0) {
        if (kernelCopy) {
            // copy_file_range moves inPos and outPos on by itself.
            const ssize_t n = ::copy_file_range(in, &inPos, out, &outPos, length, 0);
            if (n > 0) {
                length -= static_cast<uint64_t>(n);
                continue;
            }
            if (n == 0) return ERAR_BAD_DATA;  // the volume is shorter than its headers say
            if (errno == EINTR) continue;
            if (!kernelCopyFallsBack(errno)) return ERAR_EWRITE;
            // The same bytes are then copied by the read-write path below.
            kernelCopy = false;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
        const ssize_t r = ::pread(in, buf.data(), want, inPos);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return ERAR_EREAD;
        // End of input before length bytes: the volume is shorter than its headers say.
        if (r == 0) return ERAR_BAD_DATA;
        if (!pwriteAll(out, buf.data(), static_cast<size_t>(r), static_cast<uint64_t>(outPos))) return ERAR_EWRITE;
        inPos += r;
        outPos += r;
        length -= static_cast<uint64_t>(r);
    }
    return 0;
}

// CRC-32 of length bytes of fd from pos on, continuing crc.
bool crcOf(int fd, off_t pos, uint64_t length, uint32_t& crc, std::vector<char>& buf) {
    // Reads back what was just written and folds it into crc; a short read or an error gives
    // false.
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
        const ssize_t r = ::pread(fd, buf.data(), want, pos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        crc = crc32Update(crc, buf.data(), static_cast<size_t>(r));
        pos += r;
        length -= static_cast<uint64_t>(r);
    }
    return true;
}

// Codes of copyMember besides the library's: the set cannot go on this way.
constexpr int kVolumeMissing = -1;
constexpr int kInDoubt = -2;

}  // namespace

// Opens path, asking waitForVolume only when the file does not exist and a volume was already
// read, then tries once more. Missing: still not there; Doubt: cannot be opened or parsed as
// expected; Read: addVolume took it.
TStoredRarSet::TNext TStoredRarSet::readVolume(const std::string& path, const TWaitForVolume& waitForVolume) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // As the library does: only a volume that is not there is asked for.
    if (fd < 0 && errno == ENOENT) {
        // The first volume is never waited for; with no callback or a "no" the volume counts as
        // missing.
        if (volumes_.empty() || !waitForVolume || !waitForVolume(path)) return TNext::Missing;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) return TNext::Missing;
    }
    if (fd < 0) {
        doubt("cannot open " + path);
        return TNext::Doubt;
    }
    FdCloser closer{fd};
    struct stat st {};
    // Only regular files, since their size bounds the parse.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        doubt("not a regular file: " + path);
        return TNext::Doubt;
    }
    const bool ok = addVolume(path, static_cast<uint64_t>(st.st_size),
                              [fd](uint64_t pos, void* buf, size_t len) { return preadFull(fd, buf, len, pos); });
    return ok ? TNext::Read : TNext::Doubt;
}

// Records a missing path in missing_ so read and extract can name it.
TStoredRarSet::TNext TStoredRarSet::readNextVolume(const TWaitForVolume& waitForVolume) {
    if (!why_.empty()) return TNext::Doubt;
    const std::string path = nextVolume();
    if (path.empty()) {
        doubt("the next volume has no name of the part style");
        return TNext::Doubt;
    }
    const TNext next = readVolume(path, waitForVolume);
    if (next == TNext::Missing) missing_ = path;
    return next;
}

// A missing first volume becomes a plain doubt; nothing is waited for.
TStoredRarSet TStoredRarSet::readFirstVolume(const std::string& firstVolume) {
    TStoredRarSet set;
    if (set.readVolume(firstVolume, {}) == TNext::Missing) set.doubt("cannot open " + firstVolume);
    return set;
}

TStoredRarSet TStoredRarSet::read(const std::string& firstVolume, const TWaitForVolume& waitForVolume) {
    TStoredRarSet set = readFirstVolume(firstVolume);
    // Here a missing volume becomes a reason; extract instead reports it through missingVolume.
    while (set.why_.empty() && !set.complete_)
        if (set.readNextVolume(waitForVolume) == TNext::Missing) set.doubt("missing volume " + set.missing_);
    return set;
}

namespace {

// The member's data into a new file at temp, its mode and time set; 0 once
// the CRC-32 of what was written matches, else the library's error code,
// or kVolumeMissing / kInDoubt when the next volume it needs is not there
// or not as expected. The CRC is taken from the output read back, not from
// the volumes: both come from the page cache at the same cost, and this
// way it covers the copy.
template <typename NextVolume>
int copyMember(const std::vector<TStoredMember>& members, size_t index, const std::string& temp, VolumeFiles& volumes,
               const TStoredEvents& events, NextVolume&& nextVolume) {
    // O_EXCL makes the temporary name a new file; mode 0600 until fchmod gives the member's mode
    // at the end.
    const int out = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return ERAR_ECREATE;
    FdCloser closer{out};
    std::vector<char> buf(kReadBack);
    bool kernelCopy = true;
    uint32_t crc = 0;
    uint64_t written = 0;
    // By index: reading a volume adds members and may move them.
    for (size_t part = 0;; ++part) {
        // When the known ranges run out before the member's last part is in, the next volume is
        // read and appends a range; e.g. a member split over two volumes has one range until the
        // second is read.
        while (part == members[index].ranges.size() && !members[index].whole)
            if (const int r = nextVolume(); r != 0) return r;
        if (part == members[index].ranges.size()) break;
        // Copied by value because nextVolume may move the members and their ranges.
        const TStoredRange range = members[index].ranges[part];
        const int in = volumes.fd(range.volume);
        if (in < 0) return ERAR_EOPEN;
        for (uint64_t at = 0; at < range.length;) {
            const uint64_t piece = std::min(kPiece, range.length - at);
            const auto outPos = static_cast<off_t>(written);
            if (int r = copyPiece(in, static_cast<off_t>(range.offset + at), out, outPos, piece, kernelCopy, buf))
                return r;
            // The CRC covers the bytes just written, read back while they are still cached.
            if (!crcOf(out, outPos, piece, crc, buf)) return ERAR_EREAD;
            at += piece;
            written += piece;
            if (events.progress) events.progress(members[index].name, written, members[index].size);
        }
    }
    const TStoredMember& m = members[index];
    // Any difference between the copied bytes and the header's CRC fails the member.
    if (crc != m.crc) return ERAR_BAD_DATA;
    if (::fchmod(out, m.mode) != 0 || !setTimes(out, m)) return ERAR_EWRITE;
    // Released first so a close error is reported as ERAR_ECLOSE and the descriptor is not closed
    // twice.
    closer.fd = -1;
    if (::close(out) != 0) return ERAR_ECLOSE;
    return 0;
}

}  // namespace

// Creates and resolves dest, then walks the members in order, reading more volumes when the list
// runs out before the set is complete. Each member ends refused, failed, present or extracted; a
// missing or doubtful next volume ends the whole run through stop.
TStoredOutcome TStoredRarSet::extract(const std::string& dest, const TStoredEvents& events,
                                      const TWaitForVolume& waitForVolume) {
    TStoredOutcome outcome;
    // The default outcome is returned when the set is in doubt, has no volume or dest is empty.
    if (!why_.empty() || volumes_.empty() || dest.empty()) return outcome;
    std::string destReal;
    try {
        ensureDir(dest, 0777);
        char real[PATH_MAX];
        if (!::realpath(dest.c_str(), real)) return outcome;
        destReal = real;
    } catch (const EFileError&) {
        return outcome;  // the library's way tells why
    }
    outcome.ok = true;
    VolumeFiles volumes(volumes_);
    // 0, or why the set cannot go on this way.
    auto nextVolume = [&]() -> int {
        switch (readNextVolume(waitForVolume)) {
            case TNext::Read: return 0;
            case TNext::Missing: return kVolumeMissing;
            case TNext::Doubt: break;
        }
        return kInDoubt;
    };
    // kInDoubt leaves done false, as for a run that was not attempted; a missing volume is
    // reported, and the run ends done but failed, naming the member cut short.
    auto stop = [&](int why, const std::string& member) {
        if (why == kInDoubt) {
            outcome.done = false;
            outcome.ok = false;
            return outcome;
        }
        if (events.missingVolume) events.missingVolume(missing_);
        outcome.done = true;
        outcome.ok = false;
        outcome.aborted = member;
        return outcome;
    };
    for (size_t i = 0;; ++i) {
        // Members can arrive with later volumes, so the end of the list is final only once the set
        // is complete.
        while (i == members_.size() && !complete_)
            if (const int r = nextVolume(); r != 0) return stop(r, {});
        if (i == members_.size()) break;
        // Copies, since reading a volume may move members_ and volumes_.
        const std::string name = members_[i].name;
        const std::string headerVolume = volumes_[members_[i].headerVolume];
        auto refuse = [&](const std::string& why) {
            outcome.ok = false;
            outcome.reported.push_back(name);
            if (events.refused) events.refused(headerVolume, name, why);
        };
        const TMemberTarget target = memberTarget(dest, destReal, name, unrar::kMaxPathBytes);
        if (!target.refusal.empty()) {
            refuse(target.refusal);
            continue;
        }
        if (members_[i].isDir) {
            if (std::string why = folderInTheWay(target.finalPath); !why.empty()) {
                refuse(why);
                continue;
            }
            outcome.reported.push_back(name);
            // An existing folder is reused; the mode is set afterwards.
            if (::mkdir(target.finalPath.c_str(), 0700) != 0 && errno != EEXIST) {
                outcome.ok = false;
                if (events.failed) events.failed(headerVolume, name, ERAR_ECREATE);
                continue;
            }
            // Like the library, a folder gets the member's mode and time
            // whether it was made now or was there already.
            const int dir = ::open(target.finalPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dir >= 0) {
                FdCloser closer{dir};
                (void)::fchmod(dir, members_[i].mode);
                setTimes(dir, members_[i]);
            }
            if (events.extracted) events.extracted(name, true);
            continue;
        }
        bool present = false;
        // present reports whether the target already exists, which finishMember uses.
        if (std::string why = fileInTheWay(target.finalPath, static_cast<int64_t>(members_[i].size), present);
            !why.empty()) {
            refuse(why);
            continue;
        }
        std::string temp;
        try {
            temp = freeTempName(target.finalPath);
        } catch (const EFileError& e) {
            refuse(e.what());
            continue;
        }
        // The temp file is removed on every path except the release after a successful move.
        TTempFile guard(temp);
        if (const int code = copyMember(members_, i, temp, volumes, events, nextVolume)) {
            if (code == kVolumeMissing || code == kInDoubt) return stop(code, name);
            outcome.ok = false;
            outcome.reported.push_back(name);
            const TStoredMember& m = members_[i];
            // Blames the volume of the last range, or the header's volume for a member without
            // ranges.
            if (events.failed) events.failed(volumes_[m.ranges.empty() ? m.headerVolume : m.ranges.back().volume], name, code);
            continue;
        }
        std::string refusal;
        switch (finishMember(temp, target.finalPath, present, refusal)) {
            case TMemberEnd::Refused:
                refuse(refusal);
                break;
            // Counted as a file though the target stays as it was; guard removes the temp file.
            case TMemberEnd::Present:
                ++outcome.files;
                outcome.reported.push_back(name);
                if (events.present) events.present(name);
                break;
            case TMemberEnd::Extracted:
                guard.release();
                ++outcome.files;
                outcome.reported.push_back(name);
                if (events.extracted) events.extracted(name, false);
                break;
        }
    }
    // Reached only after every member was handled and the set is complete.
    outcome.done = true;
    return outcome;
}

}  // namespace qor
