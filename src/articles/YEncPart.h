#pragma once
// The files of a yEnc post and their pieces. Pieces are grouped by file
// name (letter case ignored) and declared size; each piece is decoded
// straight into a hidden working file of its file in the output folder, at
// its byte offset, so the finished file is renamed into place rather than
// copied. A file is complete when undamaged pieces, each starting right
// after the previous one ends, cover it from its first byte to its last.
// The checksums of "=yend" are checked: a piece whose bytes do not match
// counts as damaged, never as present. Where pieces overlap, the bytes of a
// verified piece win and pieces that disagree make the file damaged.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "articles/YEncDecode.h"

namespace qor {

// Declared sizes above this are refused as hostile (a ranged piece near its
// end would still make a sparse file that long).
constexpr int64_t kMaxYEncFileSize = int64_t(1) << 40;

enum class TPieceCheck : uint8_t {
    Unchecked,       // no checksum on its "=yend" line
    Good,            // checksum matched
    CrcMismatch,     // "pcrc32"/"crc32" differs from the decoded bytes
    SizeMismatch,    // "=yend size=" differs from the decoded length
    Truncated,       // the block ended without an "=yend" line
    BadRange,        // the range does not fit the file or the bytes overflow it
    LengthMismatch,  // a piece without range whose length is not the file's size
};
const char* pieceCheckText(TPieceCheck check);

// How far the bytes in one stretch of a file can be trusted; a piece only
// writes over bytes it outranks. Pending: a piece still being streamed in,
// its checks not known yet, which never writes over placed bytes.
enum class TByteTrust : uint8_t { Pending, Damaged, Unchecked, Verified };

struct TYEncPart {
    int64_t yBegin = 0;  // first byte, counted from 1; 0 without "=ypart"
    int64_t yEnd = 0;    // last byte, inclusive; 0 without "=ypart"
    int64_t size = 0;    // decoded bytes
    int32_t number = 0;  // "part=" of "=ybegin", for messages only
    uint32_t crc = 0;    // of the decoded bytes
    TPieceCheck check = TPieceCheck::Unchecked;
    bool placed = false;  // its bytes were written into the file
    bool hasRange() const { return yBegin != 0 || yEnd != 0; }
    // The byte after its last one (0-based); the size alone without a range.
    int64_t offsetEnd() const { return hasRange() ? yEnd : size; }
    bool damaged() const { return check != TPieceCheck::Unchecked && check != TPieceCheck::Good; }
};

class TYEncFile {
public:
    TYEncFile(std::string name, int64_t ySize, std::string folder);
    ~TYEncFile();
    TYEncFile(const TYEncFile&) = delete;
    TYEncFile& operator=(const TYEncFile&) = delete;

    std::string name;  // already made safe as an output name
    int64_t ySize = 0;
    std::vector<TYEncPart> parts;
    std::optional<uint32_t> fileCrc;  // "crc32=" of the pieces' "=yend" lines

    // Undamaged placed pieces chain from byte 1 to YSize, or one undamaged
    // piece without range was placed.
    bool isComplete() const;
    // A piece failed its checks, overlapping pieces disagreed, or the whole
    // file failed "crc32" (known after finish).
    bool isDamaged() const { return damaged_ || conflict_; }
    // The whole file's CRC-32 when it is complete and every piece of its
    // chain matched its own checksum; none otherwise.
    std::optional<uint32_t> verifiedCrc() const;
    // One line per damaged piece, for the user.
    std::vector<std::string> problems() const;

    // Puts bytes of a piece at offset (0-based) of the working file, created
    // on first use. Where placed bytes are there already, the piece writes
    // only over those it outranks; answers false when placed bytes it
    // overlaps hold other values (never compared for Damaged).
    bool place(int64_t offset, const void* data, size_t len, TByteTrust trust);
    // Gives the Pending bytes their trust once the piece's checks are known.
    void settlePending(TByteTrust trust);
    // Overlapping pieces disagreed: the file is damaged.
    void noteConflict() { conflict_ = true; }
    // Bytes from the first to the highest one placed: the file's length
    // until it is complete (gaps in between read as zero bytes).
    int64_t length() const { return placed_.empty() ? 0 : placed_.rbegin()->second.end; }
    // Checks the whole-file checksum when complete and closes the working
    // file (creating it, empty, when no piece was ever written).
    void finish();
    // Moves the working file to dest when dest does not exist (answers
    // false without touching anything when it does).
    bool commitTo(const std::string& dest);
    // The working file, empty before the first write.
    const std::string& workingPath() const { return path_; }
    // Takes over a working file that already holds pieces whose checksums
    // matched (decoded as their articles came in): they count as verified
    // and placed. An adopted file that is never committed stays where it
    // is, for its owner to remove.
    void adopt(const std::string& path, const std::vector<TYEncPart>& pieces);

private:
    struct TStretch {
        int64_t end;  // exclusive
        TByteTrust trust;
    };
    void open();
    void writeAt(int64_t offset, const void* data, size_t len);
    bool sameAsPlaced(int64_t offset, const uint8_t* data, size_t len);
    void mark(int64_t begin, int64_t end, TByteTrust trust);
    std::vector<const TYEncPart*> chain() const;
    std::string folder_;
    std::string path_;
    int fd_ = -1;
    bool damaged_ = false;
    bool conflict_ = false;
    bool crcFailed_ = false;
    bool finished_ = false;
    bool adopted_ = false;
    // Placed bytes by first byte (0-based): disjoint stretches, neighbours of
    // equal trust joined, so pieces placed in order stay one stretch.
    std::map<int64_t, TStretch> placed_;
};

// A posted file's pieces decoded as their articles came in: the working
// file they sit in and each piece's range, size and checksum (all Good).
struct TArrivedFile {
    std::string workingPath;  // empty: nothing arrived this way
    std::string name;         // as the output-name rule makes it
    int64_t ySize = 0;
    std::optional<uint32_t> fileCrc;
    std::vector<TYEncPart> pieces;
};

class TYEncFileList {
public:
    explicit TYEncFileList(std::string folder) : folder_(std::move(folder)) {}
    // The first file of that name (letter case ignored) and size; a new one
    // when there is none.
    TYEncFile& fileFor(std::string_view name, int64_t ySize);
    // A file whose verified pieces are in a working file already (see
    // TYEncFile::adopt); its other pieces join it through fileFor.
    TYEncFile& adopt(const TArrivedFile& arrived);
    size_t count() const { return files_.size(); }
    TYEncFile& operator[](size_t i) { return *files_[i]; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::vector<std::unique_ptr<TYEncFile>> files_;
};

// Decodes one yEnc block (the data lines between "=ybegin"/"=ypart" and
// "=yend") into its file: the way both the extraction of stored articles
// and a reader of lines off the network feed a piece.
class TYEncPieceWriter {
public:
    // Pieces up to this size are decoded in memory and placed whole, so
    // a piece that overflows its range leaves the file untouched.
    static constexpr int64_t kMaxBufferedPiece = 64 << 20;

    void begin(TYEncFile& file, int64_t yBegin, int64_t yEnd, int32_t number, bool unstuffDots);
    void addLine(std::string_view line);
    // The "=yend" line; empty when the block ended without one.
    void end(std::string_view yendLine);
    bool active() const { return file_ != nullptr; }

private:
    void flushStream();
    TYEncFile* file_ = nullptr;
    TYEncPart part_;
    YEncDecodeState state_;
    bool unstuff_ = false;
    bool buffered_ = false;
    bool overflow_ = false;
    bool conflict_ = false;  // a streamed chunk disagreed with placed bytes
    int64_t limit_ = 0;      // bytes the piece may hold
    int64_t streamPos_ = 0;  // next file offset when streaming
    std::vector<uint8_t> buf_;
    size_t used_ = 0;
};


// Reads "key=value" items of a yEnc header line ("=ybegin", "=ypart",
// "=yend") as the analyzer does; value of the first item of that key.
std::string yencItem(std::string_view line, std::string_view key);
// A checksum item's value: up to 8 hex digits.
std::optional<uint32_t> yencChecksum(std::string_view text);
// "=ybegin" (exact case) with a name, a size > 0 and part >= 0.
bool isYBegin(std::string_view line, std::string& name, int64_t& size, int32_t& part);

}  // namespace qor
