#include "articles/YEncArrival.h"

#include <algorithm>
#include <cstring>

#include "articles/Crc32.h"
#include "common/StrTools.h"

namespace qor {

namespace {
// Decoded bytes collect up to this before the checksum and place() see them.
constexpr size_t kFlushBytes = 256 * 1024;

bool isBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

bool startsWithItem(std::string_view line, std::string_view key) {
    return line.size() >= key.size() && line.substr(0, key.size()) == key &&
           (line.size() == key.size() || line[key.size()] == ' ');
}
}  // namespace

void TYEncArrival::write(const void* data, size_t size) {
    if (finished_) return;
    const char* p = static_cast<const char*>(data);
    if (keepRaw_) raw_.append(p, size);
    const char* const end = p + size;
    while (p < end) {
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
    if (stage_ == TStage::Data) {
        flush();
        check_ = TPieceCheck::Truncated;
    }
    if (stage_ != TStage::After) notClean();
    finished_ = true;
}

void TYEncArrival::line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    switch (stage_) {
        case TStage::Headers:
            if (text.empty()) stage_ = TStage::Body;
            return;
        case TStage::Body: {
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
            if (piece_.yBegin < 1 || piece_.yEnd < piece_.yBegin || piece_.yEnd > piece_.ySize) {
                check_ = TPieceCheck::BadRange;
                notClean();
                stage_ = TStage::Refused;
                return;
            }
            beginData();
            return;
        case TStage::Data:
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
    limit_ = piece_.yBegin > 0 ? piece_.yEnd - piece_.yBegin + 1 : piece_.ySize;
    placedTo_ = piece_.offset();
    if (!onPiece || !onPiece(piece_)) {
        notClean();
        stage_ = TStage::Refused;
        return;
    }
    decoding_ = true;
    stage_ = TStage::Data;
    if (buf_.size() < yencDecodeBound(kFlushBytes)) buf_.resize(yencDecodeBound(kFlushBytes));
}

void TYEncArrival::dataLine(std::string_view text) {
    if (overflow_) return;
    if (used_ + yencDecodeBound(text.size()) > buf_.size()) {
        flush();
        if (yencDecodeBound(text.size()) > buf_.size()) buf_.resize(yencDecodeBound(text.size()));
    }
    const size_t n = yencDecode(text.data(), text.size(), buf_.data() + used_, state_, false);
    state_.lineStart = true;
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
    if (crcText.empty() && piece_.yBegin == 0) crcText = fileCrcText;  // a single-part post
    fileCrc_ = yencChecksum(fileCrcText);
    const auto crc = yencChecksum(crcText);
    if (size && *size != decoded_)
        check_ = TPieceCheck::SizeMismatch;
    else if (crc)
        check_ = *crc == crc_ ? TPieceCheck::Good : TPieceCheck::CrcMismatch;
    else if (!crcText.empty())
        check_ = TPieceCheck::CrcMismatch;
    else
        check_ = TPieceCheck::Unchecked;
    if (decoded_ != limit_ && (check_ == TPieceCheck::Good || check_ == TPieceCheck::Unchecked))
        check_ = piece_.yBegin > 0 ? TPieceCheck::BadRange : TPieceCheck::LengthMismatch;
    // Only a checked piece stands without its article.
    if (check_ != TPieceCheck::Good) notClean();
}

}  // namespace qor
