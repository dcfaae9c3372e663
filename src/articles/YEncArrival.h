#pragma once
// Decodes a yEnc article while it comes off the network: the article's
// lines (as TLineBuffer hands them, unstuffed, each ending in an LF, in
// chunks cut anywhere) go in, the decoded bytes of its piece go out to
// place() at their offset in the posted file, and the piece's checksum is
// computed on the way. Once the article has ended, clean() tells whether
// it was one undamaged yEnc piece and nothing else: only then may the
// article itself be dropped. Anything else (no yEnc, a second block, text
// around it, a failed check, a cut-off piece, a range that does not fit)
// needs the stored article; raw() keeps its bytes for that until the data
// begins to decode. A piece that fails after that is asked for again to be
// stored (rawWhole() tells): copying every clean article for the rare one
// that fails cost the download as much as decoding it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "articles/YEncPart.h"
#include "common/ByteSink.h"

namespace qor {

struct TYEncArrivalPiece {
    std::string name;    // as "=ybegin" gives it
    int64_t ySize = 0;   // the whole file's size
    int32_t number = 0;  // "part=", 0 without
    int64_t yBegin = 0;  // first byte, from 1; 0 without "=ypart"
    int64_t yEnd = 0;    // last byte, inclusive
    int64_t offset() const { return yBegin > 0 ? yBegin - 1 : 0; }
};

class TYEncArrival : public ByteSink {
public:
    // Asked once the piece's header lines are in; answering false decodes
    // nothing (the article is then kept).
    std::function<bool(const TYEncArrivalPiece&)> onPiece;
    // Decoded bytes at offset (0-based) in the posted file; never outside
    // the piece's range, nor past the file's size.
    std::function<void(int64_t offset, const uint8_t* data, size_t len)> place;

    // keepRaw: hold the article's bytes for raw() (an article that turns out
    // not to be clean is stored from them).
    explicit TYEncArrival(bool keepRaw = true) : keepRaw_(keepRaw) {}

    // Ready for the next article, keeping the buffers' memory (up to a
    // bound): a worker decodes one article after another with one decoder.
    void reset(bool keepRaw = true);

    void write(const void* data, size_t size) override;
    // The article ended (a last line without LF counts as a line).
    void finish();

    bool clean() const { return finished_ && clean_; }
    bool decoding() const { return decoding_; }
    const TYEncArrivalPiece& piece() const { return piece_; }
    int64_t decodedBytes() const { return decoded_; }
    uint32_t crc() const { return crc_; }
    TPieceCheck check() const { return check_; }
    // The file's checksum from "=yend crc32=", when given.
    std::optional<uint32_t> fileCrc() const { return fileCrc_; }
    const std::string& raw() const { return raw_; }
    // raw() holds every byte written: the piece was not decoded. Otherwise
    // it holds at least the header lines.
    bool rawWhole() const { return rawWhole_; }

private:
    enum class TStage : uint8_t { Headers, Body, PartLine, Data, After, Refused };
    void line(std::string_view text);
    void beginData();
    const char* dataRun(const char* p, const char* end);
    void dataSpan(const char* p, const char* end);
    void dataLine(std::string_view text);
    void decode(const char* p, size_t len);
    void flush();
    void endLine(std::string_view text);
    void notClean() { clean_ = false; }

    bool keepRaw_;
    bool rawWhole_ = true;
    std::string raw_;
    std::string carry_;  // a line cut by the chunking
    TStage stage_ = TStage::Headers;
    TYEncArrivalPiece piece_;
    bool decoding_ = false;
    bool clean_ = true;
    bool finished_ = false;
    bool overflow_ = false;
    bool midLine_ = false;  // a data line goes on in the next chunk
    YEncDecodeState state_;
    std::vector<uint8_t> buf_;
    size_t used_ = 0;
    int64_t decoded_ = 0;
    int64_t limit_ = 0;     // bytes the piece may hold
    int64_t placedTo_ = 0;  // next offset for place()
    uint32_t crc_ = 0;
    std::optional<uint32_t> fileCrc_;
    TPieceCheck check_ = TPieceCheck::Truncated;
};

// The working output of one posted file, shared by the workers that decode
// its articles as they arrive. A piece claims its range before its bytes
// go in: one that names another file or size than the file's first piece,
// that the attachment filter passes over, or that overlaps a range claimed
// already is refused, and its article is stored for the extraction. Claims
// and the file's identity are guarded; writes to claimed ranges need no lock.
class TArrivalFile {
public:
    TArrivalFile(std::string path, std::vector<std::string> includeMasks = {},
                 std::vector<std::string> excludeMasks = {});
    ~TArrivalFile();
    TArrivalFile(const TArrivalFile&) = delete;
    TArrivalFile& operator=(const TArrivalFile&) = delete;

    const std::string& path() const { return path_; }
    // The file's name (by the output-name rule) and size, once a piece named them.
    std::string name() const;
    int64_t ySize() const;

    // A piece an earlier run put into the file: its range stays claimed.
    void restore(const std::string& name, int64_t ySize, int64_t offset, int64_t length);
    // Claims the piece's range, creating the file on first use; false
    // refuses the piece (also when the file cannot be opened).
    bool claim(const TYEncArrivalPiece& piece);
    // A claimed piece that did not come through clean: its range is free again.
    void unclaim(const TYEncArrivalPiece& piece);
    // Bytes of a claimed piece; false when they could not be written.
    bool write(int64_t offset, const uint8_t* data, size_t len);
    // Waits until what was written is on disk; false when it could not be.
    bool sync();
    // No further claims: the file is handed to the extraction.
    void close();

private:
    static int64_t lengthOf(const TYEncArrivalPiece& piece);
    mutable std::mutex mutex_;
    std::mutex writeMutex_;
    const std::string path_;
    const std::vector<std::string> include_, exclude_;
    int fd_ = -1;
    bool closed_ = false;
    std::string name_;
    int64_t ySize_ = 0;
    std::map<int64_t, int64_t> claimed_;  // first byte -> end (exclusive)
};

}  // namespace qor
