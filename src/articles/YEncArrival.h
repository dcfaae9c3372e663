#pragma once
// Decodes a yEnc article while it comes off the network: the article's
// lines (as TLineBuffer hands them, unstuffed, each ending in an LF, in
// chunks cut anywhere) go in, the decoded bytes of its piece go out to
// place() at their offset in the posted file, and the piece's checksum is
// computed on the way. Once the article has ended, clean() tells whether
// it was one undamaged yEnc piece and nothing else: only then may the
// article itself be dropped. Anything else (no yEnc, a second block, text
// around it, a failed check, a cut-off piece, a range that does not fit)
// needs the stored article; raw() keeps its bytes for that.

#include <cstdint>
#include <functional>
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

private:
    enum class TStage : uint8_t { Headers, Body, PartLine, Data, After, Refused };
    void line(std::string_view text);
    void beginData();
    void dataLine(std::string_view text);
    void flush();
    void endLine(std::string_view text);
    void notClean() { clean_ = false; }

    bool keepRaw_;
    std::string raw_;
    std::string carry_;  // a line cut by the chunking
    TStage stage_ = TStage::Headers;
    TYEncArrivalPiece piece_;
    bool decoding_ = false;
    bool clean_ = true;
    bool finished_ = false;
    bool overflow_ = false;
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

}  // namespace qor
