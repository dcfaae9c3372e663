/*
 * Gathers the yEnc pieces of posted files into working files. TYEncPieceWriter takes one piece
 * through begin, addLine per data line and end: it decodes, keeps the piece CRC and writes the
 * bytes into a TYEncFile, either all at end (buffered) or in chunks marked Pending and settled
 * once the =yend line is checked. TYEncFile tracks placed_, a map of non-overlapping byte
 * stretches and their trust, compares overlapping copies, checks the piece chain against the file
 * CRC in finish, and commitTo renames the working file into place. TYEncFileList finds or creates
 * the file for a name and size.
 */
#include "articles/YEncPart.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Crc32.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/RenameNoReplace.h"
#include "common/StrTools.h"

namespace qor {

const char* pieceCheckText(TPieceCheck check) {
    switch (check) {
        case TPieceCheck::Unchecked: return "not checked";
        case TPieceCheck::Good: return "good";
        case TPieceCheck::CrcMismatch: return "CRC mismatch";
        case TPieceCheck::SizeMismatch: return "size differs from =yend";
        case TPieceCheck::Truncated: return "no =yend line (article cut off)";
        case TPieceCheck::BadRange: return "range does not fit the file";
        case TPieceCheck::LengthMismatch: return "length differs from the size in =ybegin";
    }
    return "?";
}

// Walks key=value items left to right: quoted values run to the next quote, others to the next
// space. Example: key "size" on "=ybegin line=128 size=5000 name=a b.bin" gives "5000". A missing
// key gives an empty string.
std::string yencItem(std::string_view line, std::string_view key) {
    std::string_view rest = line;
    for (;;) {
        rest = trimView(rest);
        if (rest.empty()) return {};
        const size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return {};
        const std::string_view k = trimView(rest.substr(0, eq));
        rest.remove_prefix(eq + 1);
        // name= takes the rest of the line, spaces included, so no item after it can be found;
        // asking for any other key once name is reached gives an empty string.
        if (iequals(k, "name")) {
            std::string_view v = rest;
            if (!v.empty() && v.back() == '"') v.remove_suffix(1);
            if (!v.empty() && v.front() == '"') v.remove_prefix(1);
            return iequals(key, "name") ? std::string(v) : std::string();
        }
        std::string_view v;
        if (!rest.empty() && rest.front() == '"') {
            const size_t q = rest.find('"', 1);
            v = rest.substr(1, q == std::string_view::npos ? std::string_view::npos : q - 1);
            rest = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
        } else {
            const size_t sp = rest.find(' ');
            v = rest.substr(0, sp);
            rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp);
        }
        if (iequals(k, key)) return trim(v);
    }
}

// --- TYEncFile ---

TYEncFile::TYEncFile(std::string name, int64_t ySize, std::string folder)
    : name(std::move(name)), ySize(ySize), folder_(std::move(folder)) {}

// A committed file has path_ cleared and an adopted one belongs to an earlier run, so only an
// uncommitted working file of this run is unlinked.
TYEncFile::~TYEncFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !adopted_) ::unlink(path_.c_str());
}

// Reopens a working file left by an earlier run and trusts its recorded pieces as Verified and
// Good; pieces with no size or a range outside the file are dropped.
void TYEncFile::adopt(const std::string& path, const std::vector<TYEncPart>& pieces) {
    if (fd_ >= 0 || finished_) throw EFileError("File is already written", path_);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot open", path, errno);
    fd_ = fd;
    path_ = path;
    adopted_ = true;
    for (TYEncPart p : pieces) {
        const int64_t begin = p.hasRange() ? p.yBegin - 1 : 0;
        if (p.size <= 0 || begin < 0 || begin + p.size > ySize) continue;
        p.check = TPieceCheck::Good;
        p.placed = true;
        mark(begin, begin + p.size, TByteTrust::Verified);
        parts.push_back(p);
    }
}

void TYEncFile::open() {
    ensureDir(folder_);
    std::string pattern = joinPath(folder_, ".qor-yenc-XXXXXX");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot create", pattern, errno);
    path_.assign(buf.data());
    fd_ = fd;
    if (::fchmod(fd_, 0644) != 0) { /* keeps mkostemp's 0600 */ }
    // Never sized to YSize up front: a file that stays incomplete ends at its
    // highest placed byte, so a hostile "size=" cannot make it larger than
    // the pieces posted reach (a missing middle piece still leaves a gap of
    // zero bytes, keeping the later pieces at their offsets).
}

// Opens the working file lazily on the first write; after finish has closed it, writing throws.
void TYEncFile::writeAt(int64_t offset, const void* data, size_t len) {
    if (fd_ < 0) {
        if (finished_) throw EFileError("File is already written", path_);
        open();
    }
    if (!pwriteAll(fd_, data, len, static_cast<uint64_t>(offset))) throw EFileError("Cannot write", path_, errno);
}

// Reads the placed bytes back in chunks of at most 256 KiB; hitting the end of the file counts as
// different.
bool TYEncFile::sameAsPlaced(int64_t offset, const uint8_t* data, size_t len) {
    if (fd_ < 0) throw EFileError("File is already written", path_);
    // Overlaps are rare (copies of a piece): a buffer of their own, not one
    // kept per file.
    std::vector<uint8_t> buf(std::min<size_t>(len, 256 << 10));
    while (len > 0) {
        const ssize_t n = ::pread(fd_, buf.data(), std::min(len, buf.size()), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EFileError("Cannot read", path_, errno);
        if (n == 0) return false;
        if (std::memcmp(buf.data(), data, static_cast<size_t>(n)) != 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// placed_ maps each stretch's begin to its end and trust, with no overlaps. Example: with [0,100)
// Verified, mark(40,60,Pending) splits at 40 and 60, erases [40,60) and inserts it as Pending,
// leaving three stretches.
void TYEncFile::mark(int64_t begin, int64_t end, TByteTrust trust) {
    // Stretches reaching over either end are cut there first.
    for (const int64_t at : {begin, end}) {
        auto it = placed_.upper_bound(at);
        if (it == placed_.begin()) continue;
        --it;
        if (it->first < at && it->second.end > at) {
            placed_.emplace(at, it->second);
            it->second.end = at;
        }
    }
    // After the splits, every stretch starting inside [begin, end) lies wholly within it.
    placed_.erase(placed_.lower_bound(begin), placed_.lower_bound(end));
    auto it = placed_.emplace(begin, TStretch{end, trust}).first;
    const auto next = std::next(it);
    // Merges with a neighbour that touches exactly and has the same trust, so adjacent equal
    // stretches never stay apart.
    if (next != placed_.end() && next->first == end && next->second.trust == trust) {
        it->second.end = next->second.end;
        placed_.erase(next);
    }
    if (it != placed_.begin()) {
        const auto prev = std::prev(it);
        if (prev->second.end == begin && prev->second.trust == trust) {
            prev->second.end = it->second.end;
            placed_.erase(it);
        }
    }
}

// Returns false when any overlapped byte range already holds different bytes.
bool TYEncFile::place(int64_t offset, const void* data, size_t len, TByteTrust trust) {
    if (len == 0) return true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int64_t end = offset + static_cast<int64_t>(len);
    auto it = placed_.upper_bound(offset);
    // Steps back to a stretch that starts before offset but reaches past it.
    if (it != placed_.begin() && std::prev(it)->second.end > offset) --it;
    if (it == placed_.end() || it->first >= end) {
        // The usual case: pieces in order, nothing placed there yet.
        writeAt(offset, bytes, len);
        mark(offset, end, trust);
        return true;
    }
    // Gaps and overlaps listed first: marking changes the map.
    struct TSegment {
        int64_t begin, end;
        bool gap;
        TByteTrust trust;  // of the bytes there
    };
    std::vector<TSegment> segments;
    int64_t pos = offset;
    // Splits [offset, end) into gaps and overlaps with existing stretches, in order; each overlap
    // keeps the trust of the bytes already there.
    for (; it != placed_.end() && it->first < end; ++it) {
        if (it->first > pos) segments.push_back({pos, it->first, true, trust});
        const int64_t e = std::min(end, it->second.end);
        segments.push_back({std::max(pos, it->first), e, false, it->second.trust});
        pos = e;
    }
    if (pos < end) segments.push_back({pos, end, true, trust});
    bool same = true;
    for (const TSegment& s : segments) {
        const uint8_t* p = bytes + (s.begin - offset);
        const size_t n = static_cast<size_t>(s.end - s.begin);
        if (s.gap) {
            writeAt(s.begin, p, n);
            mark(s.begin, s.end, trust);
            continue;
        }
        if (trust == TByteTrust::Damaged) continue;  // its bytes prove nothing either way
        const bool equal = sameAsPlaced(s.begin, p, n);
        same = same && equal;
        // Bytes of equal or higher trust stay; only a more trusted copy overwrites and re-marks
        // them.
        if (trust <= s.trust) continue;
        if (!equal) writeAt(s.begin, p, n);
        mark(s.begin, s.end, trust);
    }
    return same;
}

// Collected first because mark rewrites the map it would be iterating.
void TYEncFile::settlePending(TByteTrust trust) {
    std::vector<std::pair<int64_t, int64_t>> pending;
    for (const auto& [begin, s] : placed_)
        if (s.trust == TByteTrust::Pending) pending.emplace_back(begin, s.end);
    for (const auto& [begin, end] : pending) mark(begin, end, trust);
}

// Follows the ranged pieces from byte 1, each next start being the previous yEnd + 1, until past
// ySize. Example: ySize 300 with pieces [1,100] and [101,300] gives two links; with only [101,200]
// the lookup for 201 fails and the chain is empty.
std::vector<const TYEncPart*> TYEncFile::chain() const {
    // The first eligible piece for each start byte, in list order.
    std::map<int64_t, const TYEncPart*> byBegin;
    for (const TYEncPart& p : parts) {
        if (!p.placed || p.damaged()) continue;
        // A placed, undamaged piece without a range is the whole file by itself.
        if (!p.hasRange()) return {&p};
        byBegin.emplace(p.yBegin, &p);
    }
    std::vector<const TYEncPart*> links;
    int64_t next = 1;
    while (next <= ySize) {
        const auto it = byBegin.find(next);
        if (it == byBegin.end()) return {};
        links.push_back(it->second);
        next = it->second->yEnd + 1;
    }
    return links;
}

// Combines the piece CRCs in chain order; only a chain of Good pieces whose sizes add up to ySize
// gives a value.
std::optional<uint32_t> TYEncFile::verifiedCrc() const {
    if (isDamaged()) return std::nullopt;
    const std::vector<const TYEncPart*> links = chain();
    if (links.empty()) return std::nullopt;
    uint32_t crc = 0;
    int64_t length = 0;
    for (const TYEncPart* p : links) {
        if (p->check != TPieceCheck::Good) return std::nullopt;
        crc = crc32Combine(crc, p->crc, static_cast<uint64_t>(p->size));
        length += p->size;
    }
    if (length != ySize) return std::nullopt;
    return crc;
}

// A zero-size file has an empty chain, so it counts as complete once any piece has arrived.
bool TYEncFile::isComplete() const { return !chain().empty() || (ySize == 0 && !parts.empty()); }

std::vector<std::string> TYEncFile::problems() const {
    std::vector<std::string> r;
    for (size_t i = 0; i < parts.size(); ++i) {
        const TYEncPart& p = parts[i];
        if (!p.damaged()) continue;
        char buf[200];
        // Unnumbered pieces are shown by their 1-based position in parts.
        if (p.hasRange())
            std::snprintf(buf, sizeof buf, "piece %d (bytes %lld-%lld): %s", p.number ? p.number : int(i + 1),
                          static_cast<long long>(p.yBegin), static_cast<long long>(p.yEnd), pieceCheckText(p.check));
        else
            std::snprintf(buf, sizeof buf, "piece %d: %s", p.number ? p.number : int(i + 1), pieceCheckText(p.check));
        r.emplace_back(buf);
    }
    if (crcFailed_) r.emplace_back("whole file: CRC mismatch");
    if (conflict_) r.emplace_back("overlapping pieces hold different bytes");
    return r;
}

// Safe to call more than once; only the first call checks and closes.
void TYEncFile::finish() {
    if (finished_) return;
    for (const TYEncPart& p : parts)
        if (p.damaged()) damaged_ = true;
    const std::vector<const TYEncPart*> links = chain();
    if (fileCrc && !links.empty() && links.front()->hasRange()) {
        // The chain's checksums combine to the file's, unless other placed
        // pieces wrote over it; then the bytes themselves are read back.
        size_t placed = 0;
        for (const TYEncPart& p : parts) placed += p.placed ? 1 : 0;
        uint32_t crc = 0;
        // Only when every placed piece is in the chain do the chain's CRCs describe the bytes on
        // disk.
        if (placed == links.size()) {
            for (const TYEncPart* p : links) crc = crc32Combine(crc, p->crc, static_cast<uint64_t>(p->size));
        } else if (fd_ >= 0) {
            std::vector<char> buf(1 << 20);
            int64_t off = 0;
            for (;;) {
                const ssize_t n = ::pread(fd_, buf.data(), buf.size(), off);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw EFileError("Cannot read", path_, errno);
                if (n == 0) break;
                crc = crc32Update(crc, buf.data(), static_cast<size_t>(n));
                off += n;
            }
        }
        // With the file already closed, crc stays 0 and is compared as it is.
        if (crc != *fileCrc) damaged_ = crcFailed_ = true;
    }
    // Guarantees a file exists to rename even when no piece was placed.
    if (path_.empty()) open();  // nothing placed: an empty file
    finished_ = true;
    // An adopted file may hold bytes past its pieces (an earlier run's, a
    // refused piece's): the file ends where its placed bytes do.
    if (adopted_ && fd_ >= 0 && ::ftruncate(fd_, length()) != 0) throw EFileError("Cannot write", path_, errno);
    if (fd_ >= 0) {
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) throw EFileError("Cannot write", path_, errno);
    }
}

// On a failed rename path_ is kept, so the destructor still removes a working file of this run; on
// success clearing it keeps the committed file.
bool TYEncFile::commitTo(const std::string& dest) {
    finish();
    if (!renameNoReplace(path_, dest)) return false;
    path_.clear();
    return true;
}

// --- TYEncFileList ---

TYEncFile& TYEncFileList::adopt(const TArrivedFile& arrived) {
    // A file CRC recorded with the arrived file replaces any value already held.
    TYEncFile& f = fileFor(arrived.name, arrived.ySize);
    f.adopt(arrived.workingPath, arrived.pieces);
    if (arrived.fileCrc) f.fileCrc = arrived.fileCrc;
    return f;
}

// Files match on size and name; unique_ptr keeps returned references valid as files_ grows.
TYEncFile& TYEncFileList::fileFor(std::string_view name, int64_t ySize) {
    for (auto& f : files_)
        if (f->ySize == ySize && iequals(f->name, name)) return *f;
    files_.push_back(std::make_unique<TYEncFile>(std::string(name), ySize, folder_));
    return *files_.back();
}

// One to eight hex digits, either case; "0000ff0a" gives 0xff0a, anything else nullopt.
std::optional<uint32_t> yencChecksum(std::string_view t) {
    if (t.empty() || t.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : t) {
        const int d = (c >= '0' && c <= '9') ? c - '0' : (asciiLower(c) >= 'a' && asciiLower(c) <= 'f') ? asciiLower(c) - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

// --- TYEncPieceWriter ---

void TYEncPieceWriter::begin(TYEncFile& file, int64_t yBegin, int64_t yEnd, int32_t number, bool unstuffDots) {
    file_ = &file;
    part_ = TYEncPart{};
    part_.yBegin = yBegin;
    part_.yEnd = yEnd;
    part_.number = number;
    state_ = YEncDecodeState{};
    unstuff_ = unstuffDots;
    overflow_ = false;
    conflict_ = false;
    used_ = 0;
    streamPos_ = 0;
    const bool ranged = part_.hasRange();
    // A start outside the file gives a limit of 0, so any decoded byte overflows and the piece is
    // refused.
    const bool rangeOk = yBegin >= 1 && yBegin <= file.ySize;
    if (!ranged) {
        buffered_ = false;  // a whole file in one article: straight to disk
        limit_ = file.ySize;
    } else {
        // end < begin: the end follows from the decoded length later.
        const int64_t last = yEnd >= yBegin ? std::min(yEnd, file.ySize) : file.ySize;
        // Bytes the piece may place. Example: ySize 1000, yBegin 901 and yEnd 0 give limit 100;
        // yEnd 1100 gives 0.
        limit_ = rangeOk ? last - yBegin + 1 : 0;
        if (yEnd >= yBegin && yEnd > file.ySize) limit_ = 0;  // refused at the end anyway
        // Small pieces are held whole and placed once their check is known; larger ones stream to
        // disk as Pending.
        buffered_ = limit_ <= kMaxBufferedPiece;
        streamPos_ = yBegin - 1;
    }
    // A buffer smaller than the bound of 4096 bytes grows to the bound of 65536; a larger one is
    // kept from earlier pieces.
    if (buffered_ && buf_.size() < yencDecodeBound(4096)) buf_.resize(yencDecodeBound(65536));
}

// The checksum runs over whole chunks: far cheaper than line by line.
void TYEncPieceWriter::flushStream() {
    if (used_ == 0) return;
    // The CRC covers every decoded byte, including those past limit_ that are not written.
    part_.crc = crc32Update(part_.crc, buf_.data(), used_);
    // Room left before limit_. Example: yBegin 901, limit 100 and streamPos_ 950 give 50.
    const int64_t room = limit_ - (streamPos_ - (part_.hasRange() ? part_.yBegin - 1 : 0));
    const size_t n = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(used_)));
    if (n > 0) {
        // Pending until end knows the piece's check and settles it.
        if (!file_->place(streamPos_, buf_.data(), n, TByteTrust::Pending)) conflict_ = true;
        streamPos_ += static_cast<int64_t>(n);
    }
    used_ = 0;
}

void TYEncPieceWriter::addLine(std::string_view line) {
    if (!file_) return;
    // Room for the worst case of this line after the bytes already held.
    const size_t need = used_ + yencDecodeBound(line.size());
    if (need > buf_.size()) {
        if (!buffered_) {
            flushStream();
            if (yencDecodeBound(line.size()) > buf_.size()) buf_.resize(yencDecodeBound(line.size()));
        } else {
            // Doubling keeps a buffered piece's growth amortized.
            buf_.resize(std::max(need, buf_.size() * 2));
        }
    }
    const size_t n = yencDecode(line.data(), line.size(), buf_.data() + used_, state_, unstuff_);
    // Each line is given without its line end, so the line start is set here.
    state_.lineStart = true;
    part_.size += static_cast<int64_t>(n);
    if (part_.size > limit_) {
        overflow_ = true;
        // used_ is not advanced, so later lines overwrite these bytes and the buffered CRC is
        // never finished.
        if (buffered_) return;  // nothing more is kept; the piece is refused at the end
    }
    used_ += n;
    // Streams in chunks of about 4 MiB.
    if (!buffered_ && used_ >= (4u << 20)) flushStream();
}

void TYEncPieceWriter::end(std::string_view yendLine) {
    if (!file_) return;
    TYEncFile& f = *file_;
    TYEncPart& p = part_;
    // A buffered piece's CRC is taken only here, over all its bytes at once.
    if (buffered_ && !overflow_) p.crc = crc32Update(p.crc, buf_.data(), used_);
    if (!buffered_) flushStream();
    // An open-ended range takes its end from the decoded length: yBegin 901 and 100 bytes give
    // yEnd 1000.
    if (p.hasRange() && p.yEnd < p.yBegin) p.yEnd = p.yBegin + p.size - 1;
    if (yendLine.empty()) {
        p.check = TPieceCheck::Truncated;
    } else {
        const auto size = parseInt64(yencItem(yendLine, "size"));
        std::string crcText = yencItem(yendLine, "pcrc32");
        const std::string fileCrcText = yencItem(yendLine, "crc32");
        // A single-part post carries its CRC only as crc32.
        if (crcText.empty() && !p.hasRange()) crcText = fileCrcText;  // a single-part post
        const auto crc = yencChecksum(crcText);
        if (p.hasRange()) {
            if (const auto fc = yencChecksum(fileCrcText)) f.fileCrc = fc;
        }
        // Size is checked before CRC; with no checksum at all the piece stays Unchecked.
        if (size && *size != p.size)
            p.check = TPieceCheck::SizeMismatch;
        else if (crc)
            p.check = *crc == p.crc ? TPieceCheck::Good : TPieceCheck::CrcMismatch;
        else if (!crcText.empty())
            p.check = TPieceCheck::CrcMismatch;  // a checksum we cannot read proves nothing
    }
    // Checked after the open end is filled in, so a computed yEnd past the file is refused too.
    const bool rangeBad = p.hasRange() && (p.yBegin <= 0 || p.yEnd > f.ySize || p.yEnd < p.yBegin);
    const bool refused = rangeBad || overflow_;
    // Without a range the piece is the whole file: shorter or longer is not it.
    if (!p.hasRange() && !p.damaged() && (overflow_ || p.size != f.ySize)) p.check = TPieceCheck::LengthMismatch;
    if (refused && !p.damaged()) p.check = TPieceCheck::BadRange;
    // Only Good bytes become Verified; a damaged piece's bytes rank as Damaged and never win an
    // overlap.
    const TByteTrust trust = p.check == TPieceCheck::Good ? TByteTrust::Verified
                             : p.damaged()                ? TByteTrust::Damaged
                                                          : TByteTrust::Unchecked;
    // Streamed bytes are already on disk as Pending, so their trust is settled in place; a
    // conflict counts only for an undamaged piece.
    if (!buffered_) {
        f.settlePending(trust);
        if (conflict_ && !p.damaged()) f.noteConflict();
        p.placed = !refused && p.size > 0;
    } else if (!refused && p.size > 0) {
        if (!f.place(p.yBegin - 1, buf_.data(), used_, trust)) f.noteConflict();
        p.placed = true;
    }
    used_ = 0;
    file_ = nullptr;
    // The file keeps a copy; the writer can begin the next piece.
    f.parts.push_back(p);
}

}  // namespace qor
