/*
 * Decodes one yEnc article as it arrives in chunks cut anywhere, and keeps the shared output file
 * its pieces are written into. TYEncArrival::write splits chunks into lines, holding a cut line in
 * carry_, and drives a stage machine: headers, the "=ybegin" line, an optional "=ypart" line, then
 * data until "=yend". During data it skips line splitting through dataRun, which decodes long
 * spans at once. Decoded bytes gather in buf_, and flush() feeds them to the checksum and to
 * place(). TArrivalFile keeps the file's name, size and claimed byte ranges under one mutex, so
 * the pieces of different workers cannot overlap, while writes go through a second mutex.
 */
#include "articles/YEncArrival.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/Crc32.h"
#include "articles/MessageAnalyzer.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

namespace {
// Decoded bytes collect up to this before the checksum and place() see them.
constexpr size_t kFlushBytes = 256 * 1024;

// Only spaces and tabs count, so an empty line is blank too.
bool isBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// The first line end in [p, end) followed by '=' (a line that may be a
// control line), or none.
const char* findLineEndBeforeEq(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), eq = _mm_set1_epi8('=');
    // This compares 16 positions at once: a holds p[0..15] and b holds the byte after each one, so
    // 17 bytes must remain.
    while (end - p >= 17) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        // Bit i of m is set where p[i] is LF and p[i+1] is '='. __builtin_ctz takes the lowest set
        // bit, which is the first match.
        const int m = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(b, eq)));
        if (m) return p + __builtin_ctz(static_cast<unsigned>(m));
        p += 16;
    }
#endif
    // This scalar loop handles the tail the vector loop left, or the whole range without SSE2.
    for (; end - p >= 2; ++p)
        if (p[0] == '\n' && p[1] == '=') return p;
    return nullptr;
}

bool startsWithItem(std::string_view line, std::string_view key) {
    // The key must end the line or be followed by a space, so "=yend" matches "=yend size=5" but
    // not "=yendx".
    return line.size() >= key.size() && line.substr(0, key.size()) == key &&
           (line.size() == key.size() || line[key.size()] == ' ');
}
}  // namespace

void TYEncArrival::reset(bool keepRaw) {
    // Memory an unusually long article needed is given back rather than kept.
    constexpr size_t kKeepBytes = 8u << 20;
    // Buffers over 8 MiB are freed by swapping them with an empty one; smaller ones are only
    // cleared and keep their capacity for the next article.
    if (raw_.capacity() > kKeepBytes)
        std::string().swap(raw_);
    else
        raw_.clear();
    carry_.clear();
    if (carry_.capacity() > kKeepBytes) std::string().swap(carry_);
    midLine_ = false;
    if (buf_.size() > kKeepBytes) std::vector<uint8_t>().swap(buf_);
    keepRaw_ = keepRaw;
    rawWhole_ = true;
    stage_ = TStage::Headers;
    piece_ = TYEncArrivalPiece{};
    decoding_ = false;
    clean_ = true;
    finished_ = false;
    overflow_ = false;
    state_ = YEncDecodeState{};
    used_ = 0;
    decoded_ = 0;
    limit_ = 0;
    placedTo_ = 0;
    crc_ = 0;
    fileCrc_.reset();
    // check_ starts as Truncated, so an article that never reaches "=yend" reports that.
    check_ = TPieceCheck::Truncated;
}

void TYEncArrival::write(const void* data, size_t size) {
    if (finished_) return;
    const char* p = static_cast<const char*>(data);
    // raw_ takes only chunks that begin before decoding starts; once decoding has started, the
    // article is no longer kept whole and rawWhole_ records this.
    if (keepRaw_) {
        if (!decoding_)
            raw_.append(p, size);
        else
            rawWhole_ = false;
    }
    const char* const end = p + size;
    while (p < end) {
        // During data with no cut line pending, dataRun consumes bytes in bulk. It stops before a
        // line that may be a control line, and that line then goes through the line path below.
        if (stage_ == TStage::Data && carry_.empty()) {
            p = dataRun(p, end);
            if (p >= end) return;
        }
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lf) {
            carry_.append(p, static_cast<size_t>(end - p));
            // A line this long is no yEnc data; its bytes stay in raw().
            if (carry_.size() > (1u << 20)) {
                notClean();
                stage_ = TStage::Refused;
                carry_.clear();
            }
            return;
        }
        // A line lying wholly inside the chunk is passed in place; a line begun in an earlier
        // chunk is completed in carry_ first.
        if (carry_.empty()) {
            line({p, static_cast<size_t>(lf - p)});
        } else {
            carry_.append(p, static_cast<size_t>(lf - p));
            line(carry_);
            carry_.clear();
        }
        p = lf + 1;
    }
}

void TYEncArrival::finish() {
    if (finished_) return;
    if (!carry_.empty()) {
        line(carry_);
        carry_.clear();
    }
    // Data without its "=yend": what was decoded is still placed, but the piece is reported as
    // Truncated.
    if (stage_ == TStage::Data) {
        flush();
        check_ = TPieceCheck::Truncated;
    }
    // Any article that did not reach the end of a piece is kept.
    if (stage_ != TStage::After) notClean();
    finished_ = true;
}

void TYEncArrival::line(std::string_view text) {
    // The CR is dropped so that CRLF and LF lines are handled alike.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    switch (stage_) {
        case TStage::Headers:
            if (text.empty()) stage_ = TStage::Body;
            return;
        case TStage::Body: {
            // Blank lines before "=ybegin" are allowed; any other first body line refuses the
            // article.
            if (isBlank(text)) return;
            std::string name;
            int64_t size = 0;
            int32_t part = 0;
            if (!isYBegin(text, name, size, part)) {
                notClean();
                stage_ = TStage::Refused;
                return;
            }
            piece_.name = std::move(name);
            piece_.ySize = size;
            piece_.number = part;
            // With "part=", a "=ypart" line must come next; without it, the data starts at once
            // and covers the whole ySize.
            if (part > 0)
                stage_ = TStage::PartLine;
            else
                beginData();
            return;
        }
        case TStage::PartLine:
            if (!startsWithItem(text, "=ypart")) {
                // "part=" promises a range: without one the piece cannot be placed.
                notClean();
                stage_ = TStage::Refused;
                return;
            }
            piece_.yBegin = parseInt64Or(yencItem(text, "begin"), 0);
            piece_.yEnd = parseInt64Or(yencItem(text, "end"), 0);
            // For ySize 1000, begin=1 end=1000 is accepted, while begin=0 or end=1001 is refused
            // as BadRange.
            if (piece_.yBegin < 1 || piece_.yEnd < piece_.yBegin || piece_.yEnd > piece_.ySize) {
                check_ = TPieceCheck::BadRange;
                notClean();
                stage_ = TStage::Refused;
                return;
            }
            beginData();
            return;
        case TStage::Data:
            // In this stage only lines that dataRun left reach here: lines that may be control
            // lines, and lines completed in carry_.
            if (startsWithItem(text, "=yend"))
                endLine(text);
            else
                dataLine(text);
            return;
        case TStage::After:
            if (!isBlank(text)) notClean();  // text or a second block besides the piece
            return;
        case TStage::Refused:
            return;
    }
}

void TYEncArrival::beginData() {
    // A part holds yEnd - yBegin + 1 bytes, so begin=1 end=384000 gives 384000. A post without
    // "=ypart" holds ySize bytes, starting at offset 0.
    limit_ = piece_.yBegin > 0 ? piece_.yEnd - piece_.yBegin + 1 : piece_.ySize;
    placedTo_ = piece_.offset();
    // onPiece must be set and must accept the piece; otherwise nothing is decoded and the article
    // is kept.
    if (!onPiece || !onPiece(piece_)) {
        notClean();
        stage_ = TStage::Refused;
        return;
    }
    decoding_ = true;
    stage_ = TStage::Data;
    // buf_ is sized to hold the decoded output of one full flush span.
    if (buf_.size() < yencDecodeBound(kFlushBytes)) buf_.resize(yencDecodeBound(kFlushBytes));
}

// Data lines are decoded in long spans, line ends and all (the decoder skips
// them): one call per span instead of one per line. Only a line that may
// end the piece ("=y" at its start, or too little of it seen to tell) is
// left to line(); a line the chunk cuts is data once its start was seen.
const char* TYEncArrival::dataRun(const char* p, const char* end) {
    const char* q = p;
    // The rest of a data line that the last chunk cut is data, whatever it holds, up to its LF.
    if (midLine_) {
        const char* lf = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
        q = lf ? lf + 1 : end;
        midLine_ = !lf;
    }
    // Only lines that start with '=' need a look of their own.
    while (q < end && !midLine_) {
        // At a line start, "=y", or a lone '=' at the chunk's end, may begin a control line, so
        // the run stops there.
        if (q[0] == '=' && (end - q < 2 || q[1] == 'y')) break;
        const char* hit = findLineEndBeforeEq(q, end);
        if (!hit) {
            // No candidate in the chunk means it is all data; if it ends without an LF, the next
            // chunk starts in the middle of a line.
            midLine_ = end[-1] != '\n';
            q = end;
            break;
        }
        // q moves to the '=' after the LF, which the loop head then tests.
        q = hit + 1;
    }
    dataSpan(p, q);
    return q;
}

void TYEncArrival::dataSpan(const char* p, const char* end) {
    while (p < end && !overflow_) {
        // Spans are cut at kFlushBytes so that each one fits into buf_ after a flush.
        const size_t len = std::min(static_cast<size_t>(end - p), kFlushBytes);
        decode(p, len);
        p += len;
    }
}

void TYEncArrival::dataLine(std::string_view text) {
    if (overflow_) return;
    decode(text.data(), text.size());
    // line() cut off the LF, so the decoder state is set as if it had seen the line end.
    state_.lineStart = true;
}

void TYEncArrival::decode(const char* p, size_t len) {
    // If buf_ cannot take the worst case for this span, pending bytes are flushed first, and buf_
    // grows when even an empty buffer would be too small.
    if (used_ + yencDecodeBound(len) > buf_.size()) {
        flush();
        if (yencDecodeBound(len) > buf_.size()) buf_.resize(yencDecodeBound(len));
    }
    const size_t n = yencDecode(p, len, buf_.data() + used_, state_, false);
    // With limit 1000, 990 decoded so far and n = 20, only 10 bytes are kept and placed; overflow_
    // then stops all further decoding.
    if (decoded_ + static_cast<int64_t>(n) > limit_) {
        // More than the range holds: not this piece. Nothing past it is placed.
        used_ += static_cast<size_t>(limit_ - decoded_);
        decoded_ = limit_;
        flush();
        overflow_ = true;
        check_ = TPieceCheck::BadRange;
        notClean();
        return;
    }
    used_ += n;
    decoded_ += static_cast<int64_t>(n);
    if (used_ >= kFlushBytes) flush();
}

void TYEncArrival::flush() {
    if (used_ == 0) return;
    // The checksum runs over the bytes in order, so by "=yend" it covers the whole piece.
    // placedTo_ advances so that successive flushes land next to each other.
    crc_ = crc32Update(crc_, buf_.data(), used_);
    if (place) place(placedTo_, buf_.data(), used_);
    placedTo_ += static_cast<int64_t>(used_);
    used_ = 0;
}

void TYEncArrival::endLine(std::string_view text) {
    flush();
    stage_ = TStage::After;
    if (overflow_) return;
    const auto size = parseInt64(yencItem(text, "size"));
    std::string crcText = yencItem(text, "pcrc32");
    const std::string fileCrcText = yencItem(text, "crc32");
    // In a single-part post, the file's checksum stands for the piece's checksum.
    if (crcText.empty() && piece_.yBegin == 0) crcText = fileCrcText;  // a single-part post
    fileCrc_ = yencChecksum(fileCrcText);
    const auto crc = yencChecksum(crcText);
    // The declared size is checked first, then the checksum. A checksum text that does not parse
    // counts as a mismatch, and no checksum at all leaves the piece Unchecked.
    if (size && *size != decoded_)
        check_ = TPieceCheck::SizeMismatch;
    else if (crc)
        check_ = *crc == crc_ ? TPieceCheck::Good : TPieceCheck::CrcMismatch;
    else if (!crcText.empty())
        check_ = TPieceCheck::CrcMismatch;
    else
        check_ = TPieceCheck::Unchecked;
    // A matching or absent checksum still fails when the count is short: a part 1..100 whose
    // "=yend size=90" matches 90 decoded bytes becomes BadRange.
    if (decoded_ != limit_ && (check_ == TPieceCheck::Good || check_ == TPieceCheck::Unchecked))
        check_ = piece_.yBegin > 0 ? TPieceCheck::BadRange : TPieceCheck::LengthMismatch;
    // Only a checked piece stands without its article.
    if (check_ != TPieceCheck::Good) notClean();
}

// --- TArrivalFile ---

TArrivalFile::TArrivalFile(std::string path, std::vector<std::string> includeMasks,
                           std::vector<std::string> excludeMasks)
    : path_(std::move(path)), include_(std::move(includeMasks)), exclude_(std::move(excludeMasks)) {}

TArrivalFile::~TArrivalFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string TArrivalFile::name() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

int64_t TArrivalFile::ySize() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ySize_;
}

int64_t TArrivalFile::lengthOf(const TYEncArrivalPiece& piece) {
    return piece.yBegin > 0 ? piece.yEnd - piece.yBegin + 1 : piece.ySize;
}

void TArrivalFile::restore(const std::string& name, int64_t ySize, int64_t offset, int64_t length) {
    const std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
    ySize_ = ySize;
    // Restored ranges block overlapping claims from the same run; a zero length adds nothing.
    if (length > 0) claimed_[offset] = offset + length;
}

bool TArrivalFile::claim(const TYEncArrivalPiece& piece) {
    // The name goes through the output-name rule, with "file" as the fallback.
    const std::string name = fileNameFromText(piece.name, "file");
    const int64_t begin = piece.offset(), end = begin + lengthOf(piece);
    // These checks run without the lock. For example, ySize 1000, yBegin 901 and yEnd 1000 give
    // the range [900, 1000), which passes.
    if (piece.ySize <= 0 || piece.ySize > kMaxYEncFileSize || end <= begin || end > piece.ySize) return false;
    if (attachmentRejected(piece.name, include_, exclude_)) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    // The first piece fixes the file's identity; later pieces must match its size and its name,
    // ignoring case.
    if (!name_.empty() && (ySize_ != piece.ySize || !iequals(name_, name))) return false;
    // next is the first range starting at or after begin, and it overlaps if it starts before end;
    // the range before it overlaps if it ends past begin. With [0,100) claimed, [50,150) is
    // refused and [100,200) is accepted.
    auto next = claimed_.lower_bound(begin);
    if (next != claimed_.end() && next->first < end) return false;
    if (next != claimed_.begin() && std::prev(next)->second > begin) return false;
    if (fd_ < 0) {
        try {
            ensureDir(extractFileDir(path_), 0755);
        } catch (const std::exception&) {
            return false;
        }
        // The file is opened on the first accepted claim. O_CREAT without O_TRUNC keeps the bytes
        // of restored ranges.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
    }
    // The identity is set only after the file opened, so a failed open leaves the file unnamed for
    // the next piece.
    if (name_.empty()) {
        name_ = name;
        ySize_ = piece.ySize;
    }
    claimed_.emplace(begin, end);
    return true;
}

void TArrivalFile::unclaim(const TYEncArrivalPiece& piece) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = claimed_.find(piece.offset());
    // Only the exact range this piece claimed is freed.
    if (it != claimed_.end() && it->second == piece.offset() + lengthOf(piece)) claimed_.erase(it);
}

bool TArrivalFile::write(int64_t offset, const uint8_t* data, size_t len) {
    // The kernel lets one write into a file at a time; workers that wait
    // for it here sleep instead of spinning on the inode's lock.
    const std::lock_guard<std::mutex> lock(writeMutex_);
    // The write is positional, so writers at different offsets do not share a file offset.
    return pwriteAll(fd_, data, len, static_cast<uint64_t>(offset));
}

bool TArrivalFile::sync() {
    int fd;
    {
        // fd_ is copied under the lock and the sync runs outside it, so claims are not held up by
        // disk waits. With no file there is nothing to sync, and the result is true.
        const std::lock_guard<std::mutex> lock(mutex_);
        fd = fd_;
    }
    return fd < 0 || ::fdatasync(fd) == 0;
}

void TArrivalFile::close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Later claims are refused, but the descriptor stays open until destruction.
    closed_ = true;
}

}  // namespace qor
