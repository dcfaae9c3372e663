#pragma once
// Turns a stream of article lines into text and HTML parts and decoded
// attachments: MIME structure (nested multiparts), base64, x-uuencode, UU
// and XX blocks in plain text, and yEnc blocks. Lines are pulled one at a
// time from a TLineSource and never kept, except those of text parts.
// Attachments other than yEnc are decoded into working files; yEnc pieces
// are placed straight into their file of YEncFiles (see YEncPart.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "articles/YEncPart.h"
#include "common/Clock.h"

namespace qor {

// Supplies lines without line ends; false at the end of the input. A view
// stays valid until the next call.
class TLineSource {
public:
    virtual ~TLineSource() = default;
    virtual bool readLine(std::string_view& line) = 0;
};

enum TPartKind : uint8_t { pkText = 0, pkHtml = 1, pkAttachment = 2 };

struct TMessagePart {
    TMessagePart() = default;
    ~TMessagePart();  // deletes the working file
    TMessagePart(const TMessagePart&) = delete;
    TMessagePart& operator=(const TMessagePart&) = delete;

    uint8_t kind = pkText;
    std::vector<std::string> lines;  // text and HTML parts
    std::string fileName;            // attachment name after the naming rules
    std::string tempFileName;        // decoded bytes (not yEnc); empty when skipped or failed
    bool isYEnc = false;
    int64_t ySize = 0;
    int64_t yBegin = 0;
    int64_t yEnd = 0;
    bool skipped = false;  // refused by the masks
    bool failed = false;   // a data line could not be decoded
    bool damaged = false;  // decoded, but the data is known to be cut or broken
    int64_t skippedLines = 0;  // lines inside a UU/XX block that were not data (separators, signatures)
    std::string error;
    TYEncFile* yFile = nullptr;  // the file a yEnc piece went into
};

using TMessageParts = std::vector<std::unique_ptr<TMessagePart>>;

// The attachment filter: a name outside the include masks (when there are
// any) or matching an exclude mask is not written.
bool attachmentRejected(const std::string& name, const std::vector<std::string>& includeMasks,
                        const std::vector<std::string>& excludeMasks);

// The 6-bit alphabets as 256-entry tables; 255 outside them.
const uint8_t* uuTable();
const uint8_t* xxTable();
const uint8_t* base64Table();

// One UU or XX line (the first character gives the byte count); answers
// the bytes written to out (room for 64 + line length).
size_t decodeUULine(std::string_view line, const uint8_t* table, uint8_t* out);

// The byte count of a UU or XX data line, or -1 when the line is none: its
// first character gives the count, every other character is in the
// alphabet (UU: a blank is the zero character), and its length fits the
// count. inAlphabet, when given, tells whether every character was in the
// alphabet, fitting or not.
int uuLineBytes(std::string_view line, const uint8_t* table, bool* inAlphabet = nullptr);

// base64 across lines: line breaks may fall anywhere, characters outside
// the alphabet are ignored, "=" pads a group.
class TBase64Decoder {
public:
    // Answers the bytes written to out (room for line length).
    size_t add(std::string_view line, uint8_t* out);
    // Bytes of a group cut short at the end of the block; false when a
    // single character was left over (the data is damaged).
    bool finish(uint8_t* out, size_t& n);

private:
    uint32_t acc_ = 0;
    int have_ = 0;
    bool padded_ = false;
};

class TMessageAnalyzer {
public:
    explicit TMessageAnalyzer(std::string tempFolder = {});
    ~TMessageAnalyzer();

    std::vector<std::string> headers;  // raw header lines of the top-level message
    TMessageParts parts;
    std::vector<std::string> includeMasks;
    std::vector<std::string> excludeMasks;
    std::string appleDoubleName;
    TLineSource* source = nullptr;
    bool unstuffDots = false;  // lines still carry NNTP dot-stuffing
    // Checked every few hundred lines; raises EAbort when set.
    const CancelSignal* cancel = nullptr;
    // Text kept over all text and HTML parts; beyond it lines are counted only.
    static constexpr size_t kMaxTextBytes = 16u << 20;
    int64_t droppedTextLines = 0;

    // The yEnc files met so far, assembled in the working folder.
    TYEncFileList& yEncFiles() { return *yencFiles_; }
    const std::string& workFolder() const { return workFolder_; }

    void analyze();

private:
    struct Entity {
        std::string type, encoding, disposition, boundary;
    };
    enum class Stop { None, Boundary, End };

    bool nextLine(std::string_view& line);
    bool nextNonEmptyLine(std::string_view& line);
    bool isBoundary(std::string_view line, const std::string& b) const;
    bool readHeaderBlock(Entity& e, bool top);
    void processEntity(Entity e, const std::string& enclosing, int depth);
    void runBody(Entity& e);
    void textScanner();
    void plainLines(uint8_t kind);
    void uuBodyReader(Entity& e);
    void base64BodyReader(Entity& e);
    enum class BlockKind { UU, Base64, YEnc };
    void decodeBlock(BlockKind kind, const std::string& name, std::string_view first, int64_t ySize = 0,
                     int64_t yBegin = 0, int64_t yEnd = 0, int32_t yPart = 0);
    std::string attachmentName(std::string_view given, const std::string& type, const std::string& disp);
    bool rejected(const std::string& name) const;
    TMessagePart& newPart(uint8_t kind);
    void keepText(TMessagePart& part, std::string_view line);
    void cleanUp();

    std::string workFolder_;
    std::unique_ptr<TYEncFileList> yencFiles_;
    TYEncPieceWriter piece_;
    std::string boundary_;  // of the level being read
    Stop stop_ = Stop::None;
    std::string lineCopy_;
    size_t textBytes_ = 0;
    uint32_t linesSinceCheck_ = 0;
    std::vector<uint8_t> out_;
};

// Parameter value of a MIME header ("filename=" of Content-Disposition,
// "name=" of Content-Type): exact-case search, cut at ';', quotes removed.
std::string mimeParam(std::string_view value, std::string_view key);

}  // namespace qor
