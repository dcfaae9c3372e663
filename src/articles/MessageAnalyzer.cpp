/*
 * Splits one message, read line by line from source, into text parts and decoded attachments.
 * analyze() reads the top header block and hands it to processEntity. processEntity walks
 * multipart levels recursively by boundary and lets runBody pick a reader for each leaf by type
 * and transfer encoding. The readers share boundary_ and stop_: nextLine and nextNonEmptyLine set
 * stop_ at the end of input or at the current level's boundary, and every caller checks it to
 * unwind. UU, XX and base64 data is decoded into one temporary file per attachment, while yEnc
 * lines go through piece_ into the yEnc file list. Finally cleanUp drops text parts left empty.
 */
#include "articles/MessageAnalyzer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/BufferedWriteFile.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

namespace {

struct Alphabet {
    // Maps each byte to its position in the alphabet string, or to 255 for a byte outside it.
    uint8_t t[256];
    constexpr explicit Alphabet(const char* chars) : t{} {
        for (int i = 0; i < 256; ++i) t[i] = 255;
        for (int v = 0; chars[v]; ++v) t[static_cast<uint8_t>(chars[v])] = static_cast<uint8_t>(v);
    }
};

constexpr Alphabet kUU("`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_");
constexpr Alphabet kXX("+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
constexpr Alphabet kB64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

constexpr int kMaxDepth = 32;                   // nested multiparts
constexpr size_t kMaxHeaderBytes = 1u << 20;    // one header block
constexpr int64_t kBufferSize = 122880;

std::string defaultTempFolder() {
    // TMPDIR is used only when it is set and non-empty.
    const char* t = std::getenv("TMPDIR");
    return t && *t ? std::string(t) : std::string("/tmp");
}

// "begin 644 name": mode of exactly three digits, greater than 0.
bool isUUBegin(std::string_view line, std::string& name) {
    // For example, "begin 644 a.txt" passes with name "a.txt". "begin 64 a.txt" fails because
    // position 9 is not a blank, and "begin 000 a" fails on the zero mode.
    if (line.size() < 10 || !istartsWith(line, "begin ") || line[9] != ' ') return false;
    int mode = 0;
    for (int i = 6; i < 9; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        mode = mode * 10 + (line[i] - '0');
    }
    if (mode <= 0) return false;
    std::string_view n = trimView(line.substr(10));
    // Each quote is stripped on its own, so a lone opening or closing quote is removed too.
    if (!n.empty() && n.front() == '"') n.remove_prefix(1);
    if (!n.empty() && n.back() == '"') n.remove_suffix(1);
    name = trim(n);
    return true;
}

}  // namespace

bool isYBegin(std::string_view line, std::string& name, int64_t& size, int32_t& part) {
    if (line.substr(0, 8) != "=ybegin ") return false;
    // Runs of two or more spaces vanish; keywords get a space in front.
    std::string s;
    s.reserve(line.size() + 8);
    for (size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            size_t j = i;
            while (j < line.size() && line[j] == ' ') ++j;
            if (j - i == 1) s += ' ';
            i = j;
        } else {
            s += line[i++];
        }
    }
    // Only the first occurrence of each keyword gets the extra space. "size=100name=a.bin" thus
    // becomes "size=100 name=a.bin", making size and name separate items.
    for (const char* key : {"line=", "size=", "name=", "part=", "total="}) {
        const size_t p = s.find(key);
        if (p != std::string::npos) s.insert(p, 1, ' ');
    }
    name = yencItem(s, "name");
    size = parseInt64Or(yencItem(s, "size"), 0);
    // A size above kMaxYEncFileSize counts as not given, which makes the line fail the test below.
    if (size > kMaxYEncFileSize) size = 0;
    part = parseInt32Or(yencItem(s, "part"), 0);
    // A missing part reads as 0 and still passes. Only a name and a positive size are required.
    return !name.empty() && size > 0 && part >= 0;
}

namespace {

// For example, "text/html; charset=utf-8" gives "text/html".
std::string_view firstItem(std::string_view type) { return trimView(type.substr(0, type.find(';'))); }

uint8_t uuValue(char c, const uint8_t* table) {
    // In UU the blank and the backquote both stand for the zero value, so a blank is looked up as
    // the backquote.
    if (c == ' ' && table == kUU.t) c = '`';
    return table[static_cast<uint8_t>(c)];
}

}  // namespace

const uint8_t* uuTable() { return kUU.t; }
const uint8_t* xxTable() { return kXX.t; }
const uint8_t* base64Table() { return kB64.t; }

// The first character gives the byte count n. Each following group of four characters yields three
// bytes, and output stops after n bytes. A count of 5 reads two groups, six bytes, and writes only
// five. out must have room for n bytes.
size_t decodeUULine(std::string_view line, const uint8_t* table, uint8_t* out) {
    if (line.empty()) return 0;
    const bool uu = table == kUU.t;
    auto value = [&](size_t i) -> uint32_t {
        if (i >= line.size()) return 0;  // a short line: missing characters count as 0
        char c = line[i];
        if (uu && c == ' ') c = '`';
        const uint8_t v = table[static_cast<uint8_t>(c)];
        // Characters outside the alphabet also count as 0 instead of ending the line.
        return v == 255 ? 0 : v;
    };
    const uint32_t n = value(0);
    size_t o = 0;
    for (size_t i = 1; o < n; i += 4) {
        const uint32_t bits = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
        const uint8_t b[3] = {static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
        for (int k = 0; k < 3 && o < n; ++k) out[o++] = b[k];
    }
    return o;
}

// Returns the byte count the line announces when the line fits one data line of that alphabet,
// else -1. inAlphabet tells the caller whether every character belonged to the alphabet.
int uuLineBytes(std::string_view line, const uint8_t* table, bool* inAlphabet) {
    if (inAlphabet) *inAlphabet = false;
    // Blanks and tabs a mailer added at the end are no part of the line.
    const std::string_view core = line.substr(0, line.find_last_not_of(" \t") + 1);
    if (core.empty()) return -1;
    for (char c : core)
        if (uuValue(c, table) == 255) return -1;
    if (inAlphabet) *inAlphabet = true;
    const size_t n = uuValue(core[0], table);
    const bool uu = table == kUU.t;
    // For example, a count of 45 gives 60 group characters, all carrying data, so a proper line
    // has 61 characters. A count of 2 gives 4 group characters, of which 3 carry data.
    const size_t groups = 4 * ((n + 2) / 3);
    const size_t carrying = (4 * n + 2) / 3;  // characters holding data bits; the rest pad the last group
    // UU blanks at the end may be zero values the encoder wrote, and
    // encoders that write the zero value as a blank lose it to servers that
    // strip trailing blanks. Two characters is what a final zero byte needs;
    // allowing more would let short text ("-- ", a word or two) pass as data.
    size_t least = core.size() - 1;
    // For UU, the blanks cut off above and two more characters count toward the data, since they
    // may be zero values a server stripped.
    if (uu) {
        for (size_t i = core.size(); i < line.size() && line[i] == ' '; ++i) ++least;
        least += 2;
    }
    // One past the groups: the check character some encoders append.
    if (least < carrying || core.size() - 1 > groups + 1) return -1;
    return static_cast<int>(n);
}

// Bytes are written as each group of four characters completes, so out needs three bytes per four
// characters. Characters outside the alphabet, such as blanks, are skipped, and a partial group
// carries over to the next line.
size_t TBase64Decoder::add(std::string_view line, uint8_t* out) {
    size_t o = 0;
    for (char ch : line) {
        if (ch == '=') {
            // A padded group: "xx==" gives one byte, "xxx=" two.
            if (have_ == 2) out[o++] = static_cast<uint8_t>(acc_ >> 4);
            if (have_ == 3) {
                out[o++] = static_cast<uint8_t>(acc_ >> 10);
                out[o++] = static_cast<uint8_t>(acc_ >> 2);
            }
            if (have_ >= 2) padded_ = true;
            acc_ = 0;
            have_ = 0;
            continue;
        }
        const uint8_t v = kB64.t[static_cast<uint8_t>(ch)];
        if (v == 255) continue;
        acc_ = acc_ << 6 | v;
        if (++have_ == 4) {
            out[o++] = static_cast<uint8_t>(acc_ >> 16);
            out[o++] = static_cast<uint8_t>(acc_ >> 8);
            out[o++] = static_cast<uint8_t>(acc_);
            acc_ = 0;
            have_ = 0;
        }
    }
    return o;
}

bool TBase64Decoder::finish(uint8_t* out, size_t& n) {
    n = 0;
    const int have = have_;
    if (have == 2) out[n++] = static_cast<uint8_t>(acc_ >> 4);
    if (have == 3) {
        out[n++] = static_cast<uint8_t>(acc_ >> 10);
        out[n++] = static_cast<uint8_t>(acc_ >> 2);
    }
    acc_ = 0;
    have_ = 0;
    // A single leftover character holds only six bits, not a byte, so it is dropped and reported
    // as false. Two or three leftover characters form an unpadded final group.
    return have != 1;
}

// The key is found anywhere in the value, case-sensitively, and its value runs to the next
// semicolon, with quotes removed. For example, "attachment; filename=\"a b.zip\"" with key
// "filename=" gives "a b.zip".
std::string mimeParam(std::string_view value, std::string_view key) {
    const size_t p = value.find(key);
    if (p == std::string_view::npos) return {};
    std::string_view v = trimView(value.substr(p + key.size()));
    v = trimView(v.substr(0, v.find(';')));
    if (!v.empty() && v.back() == '"') v.remove_suffix(1);
    if (!v.empty() && v.front() == '"') v.remove_prefix(1);
    return std::string(v);
}

TMessagePart::~TMessagePart() {
    // A part that still names a temporary file owns it, and the file goes with the part.
    if (!tempFileName.empty()) ::unlink(tempFileName.c_str());
}

// An empty tempFolder falls back to TMPDIR or /tmp, and the yEnc file list is built on the same
// folder.
TMessageAnalyzer::TMessageAnalyzer(std::string tempFolder)
    : workFolder_(tempFolder.empty() ? defaultTempFolder() : std::move(tempFolder)),
      yencFiles_(std::make_unique<TYEncFileList>(workFolder_)) {}

// The parts go first (their working files), then the yEnc files.
TMessageAnalyzer::~TMessageAnalyzer() { parts.clear(); }

bool TMessageAnalyzer::nextLine(std::string_view& line) {
    if (stop_ == Stop::End) return false;
    // The cancel signal is polled once every 256 lines.
    if (cancel && ++linesSinceCheck_ >= 256) {
        linesSinceCheck_ = 0;
        if (cancel->isSet()) throw EAbort();
    }
    if (!source || !source->readLine(line)) {
        // End is sticky: once reached, every later call returns false without reading the source.
        stop_ = Stop::End;
        line = {};
        return false;
    }
    return true;
}

bool TMessageAnalyzer::isBoundary(std::string_view line, const std::string& b) const {
    // For example, with b "xyz", "--XYZ" and "--xyz--" match, while "--xyz " and "-xyz" do not. An
    // empty b never matches, so a level without a boundary reads to the end of input.
    if (b.empty() || line.size() < b.size() + 2 || line[0] != '-' || line[1] != '-') return false;
    if (!iequals(line.substr(2, b.size()), b)) return false;
    const std::string_view rest = line.substr(2 + b.size());
    return rest.empty() || rest == "--";
}

// The next line of a body: false at the end of the input or at a boundary
// line of the level (stop_ says which).
bool TMessageAnalyzer::nextNonEmptyLine(std::string_view& line) {
    do {
        if (!nextLine(line)) return false;
    } while (line.empty());
    if (isBoundary(line, boundary_)) {
        stop_ = Stop::Boundary;
        return false;
    }
    return true;
}

bool TMessageAnalyzer::readHeaderBlock(Entity& e, bool top) {
    // Returns false only when the input ends before the blank line that closes the block.
    e = Entity{};
    std::vector<std::string> collected;
    size_t bytes = 0;
    std::string_view line;
    for (;;) {
        if (!nextLine(line)) return false;
        if (line.empty()) break;
        bytes += line.size();
        // Lines past the limit are still read so the block's end is found, but they are neither
        // stored nor parsed.
        if (bytes > kMaxHeaderBytes) continue;  // a hostile endless header block
        if (top) headers.emplace_back(line);
        // A line starting with a blank or tab continues the previous header. The "; " joint makes
        // a folded parameter its own item for the split below, so "Content-Type: multipart/mixed;"
        // followed by a folded "\tboundary=\"b1\"" still yields boundary b1.
        if ((line[0] == ' ' || line[0] == '\t') && !collected.empty()) {
            collected.back() += "; ";
            collected.back() += line;
        } else {
            collected.emplace_back(line);
        }
    }
    for (const std::string& h : collected) {
        const size_t colon = h.find(':');
        const std::string_view name = trimView(std::string_view(h).substr(0, colon));
        const std::string value = colon == std::string::npos ? std::string() : trim(std::string_view(h).substr(colon + 1));
        // When a header repeats, the last one wins.
        if (iequals(name, "content-type"))
            e.type = value;
        else if (iequals(name, "content-transfer-encoding"))
            e.encoding = value;
        else if (iequals(name, "content-disposition"))
            e.disposition = value;
    }
    for (std::string_view param : splitView(e.type, ';')) {
        const size_t eq = param.find('=');
        // Parameter names are compared case-insensitively, and the first boundary parameter is
        // taken.
        if (eq == std::string_view::npos || !iequals(trimView(param.substr(0, eq)), "boundary")) continue;
        std::string_view v = trimView(param.substr(eq + 1));
        if (!v.empty() && v.front() == '"') v.remove_prefix(1);
        if (!v.empty() && v.back() == '"') v.remove_suffix(1);
        e.boundary = std::string(v);
        break;
    }
    return true;
}

void TMessageAnalyzer::analyze() {
    headers.clear();
    parts.clear();
    appleDoubleName.clear();
    stop_ = Stop::None;
    textBytes_ = 0;
    droppedTextLines = 0;
    Entity top;
    if (readHeaderBlock(top, true)) {
        const std::string none;
        processEntity(top, none, 0);
    }
    cleanUp();
}

void TMessageAnalyzer::processEntity(Entity e, const std::string& enclosing, int depth) {
    // A leaf entity has an empty boundary, so runBody reads its body to the end of input and the
    // loop below returns at once.
    const std::string own = e.boundary;
    boundary_ = own;
    runBody(e);
    for (;;) {
        if (stop_ == Stop::End) return;
        // A nested call changes boundary_, so it is restored for each sibling, and the stop left
        // by the previous part's boundary is cleared.
        boundary_ = own;
        stop_ = Stop::None;
        Entity h;
        if (!readHeaderBlock(h, false)) return;
        // A part without Content-Type is skipped up to the next boundary of this level. Meeting
        // the enclosing level's boundary instead ends this level, with that line already consumed.
        if (h.type.empty()) {
            std::string_view line;
            bool found = false;
            while (nextLine(line)) {
                if (isBoundary(line, own)) {
                    found = true;
                    break;
                }
                if (isBoundary(line, enclosing)) return;
            }
            if (!found) return;
            continue;
        }
        // Past kMaxDepth, a nested multipart is read as a single body instead of recursing
        // further.
        if (h.boundary.empty() || depth >= kMaxDepth) {
            runBody(h);
            continue;
        }
        processEntity(h, own, depth + 1);
    }
}

void TMessageAnalyzer::runBody(Entity& e) {
    const std::string_view first = firstItem(e.type);
    // The type decides first: HTML is kept as lines and AppleDouble is scanned as text, whatever
    // their encoding. Then quoted-printable is kept as lines, and base64 and x-uuencode get their
    // decoders. Any other encoding, including none, is scanned for embedded UU and yEnc blocks.
    if (iequals(first, "text/htm") || iequals(first, "text/html")) {
        plainLines(pkHtml);
    } else if (first.substr(0, 21) == "multipart/appledouble") {
        // The name is kept for the applefile part that follows inside the AppleDouble container
        // (see attachmentName).
        appleDoubleName = mimeParam(e.type, "name=");
        textScanner();
    } else if (iequals(e.encoding, "quoted-printable")) {
        plainLines(pkText);
    } else if (iequals(e.encoding, "base64")) {
        base64BodyReader(e);
    } else if (!iequals(e.encoding, "x-uuencode")) {
        textScanner();
    } else {
        uuBodyReader(e);
    }
}

TMessagePart& TMessageAnalyzer::newPart(uint8_t kind) {
    parts.push_back(std::make_unique<TMessagePart>());
    parts.back()->kind = kind;
    return *parts.back();
}

void TMessageAnalyzer::keepText(TMessagePart& part, std::string_view line) {
    // The limit counts the text of all parts together. A line that would pass it is dropped and
    // counted, while a shorter later line may still fit.
    if (textBytes_ + line.size() > kMaxTextBytes) {
        ++droppedTextLines;
        return;
    }
    textBytes_ += line.size();
    part.lines.emplace_back(line);
}

void TMessageAnalyzer::plainLines(uint8_t kind) {
    // Each call opens a new part, even for an empty body; cleanUp removes it if it keeps no line.
    TMessagePart& part = newPart(kind);
    std::string_view line;
    while (nextLine(line)) {
        if (isBoundary(line, boundary_)) {
            stop_ = Stop::Boundary;
            return;
        }
        keepText(part, line);
    }
}

void TMessageAnalyzer::textScanner() {
    // Text lines go to this part by index, because blocks decoded in between append their own
    // parts after it.
    const size_t partIndex = parts.size();
    newPart(pkText);
    std::string_view line;
    std::string name;
    while (nextLine(line)) {
        if (isBoundary(line, boundary_)) {
            stop_ = Stop::Boundary;
            return;
        }
        int64_t ySize = 0;
        int32_t yPart = 0;
        if (isUUBegin(line, name)) {
            const std::string n = attachmentName(name, {}, {});
            // After a begin line, the first non-empty line is the block's first data line. Input
            // that ends or hits a boundary there leaves no attachment part.
            if (!nextNonEmptyLine(line)) return;
            decodeBlock(BlockKind::UU, n, line);
        } else if (isYBegin(line, name, ySize, yPart)) {
            const std::string n = attachmentName(name, {}, {});
            if (!nextNonEmptyLine(line)) return;
            int64_t yBegin = 0, yEnd = 0;
            // An optional "=ypart" line gives the piece's byte range. Without it, begin and end
            // stay 0.
            if (line.size() >= 7 && iequals(line.substr(0, 7), "=ypart ")) {
                yBegin = parseInt64Or(yencItem(line, "begin"), 0);
                yEnd = parseInt64Or(yencItem(line, "end"), 0);
                if (!nextNonEmptyLine(line)) return;
            }
            decodeBlock(BlockKind::YEnc, n, line, ySize, yBegin, yEnd, yPart);
        } else {
            keepText(*parts[partIndex], line);
            continue;
        }
        // A block that ran into a boundary or the end of input ends the scan as well.
        if (stop_ != Stop::None) return;
    }
}

void TMessageAnalyzer::uuBodyReader(Entity& e) {
    std::string_view line;
    std::string name;
    while (nextNonEmptyLine(line)) {
        std::string n;
        if (isUUBegin(line, name)) {
            // In an x-uuencode body the begin line is optional. Without it, data starts at once
            // and the name comes from the headers.
            n = attachmentName(name, e.type, e.disposition);
            if (!nextNonEmptyLine(line)) return;
        } else {
            n = attachmentName({}, e.type, e.disposition);
        }
        decodeBlock(BlockKind::UU, n, line);
        if (stop_ != Stop::None) return;
        // Header names apply to the first block only. Later blocks in the same body are named by
        // their own begin line or fall back to "File".
        e.type.clear();
        e.disposition.clear();
    }
}

void TMessageAnalyzer::base64BodyReader(Entity& e) {
    std::string_view line;
    while (nextNonEmptyLine(line)) {
        // A base64 block runs to the boundary or the end unless a line reading "end" closes it, so
        // this loop normally runs once.
        decodeBlock(BlockKind::Base64, attachmentName({}, e.type, e.disposition), line);
        if (stop_ != Stop::None) return;
        e.type.clear();
        e.disposition.clear();
    }
}

std::string TMessageAnalyzer::attachmentName(std::string_view given, const std::string& type, const std::string& disp) {
    // The name is taken in order from: the name given by the encoding, the disposition's filename,
    // the type's name, then, for an applefile part, the kept AppleDouble name, and finally "File".
    // The AppleDouble name "dir/pic.psd" gives "pic.psd.applefile", and only the first applefile
    // part uses it.
    std::string name(given);
    if (name.empty()) name = mimeParam(disp, "filename=");
    if (name.empty()) name = mimeParam(type, "name=");
    if (name.empty()) {
        if (type.find("application/applefile") != std::string::npos && !appleDoubleName.empty()) {
            const size_t sep = appleDoubleName.find_last_of("/\\");
            name = (sep == std::string::npos ? appleDoubleName : appleDoubleName.substr(sep + 1)) + ".applefile";
            appleDoubleName.clear();
        } else {
            name = "File";
        }
    }
    name = replaceInvalidFileNameChars(name);
    const std::string ext = extractFileExt(name);
    // The extension is checked after invalid characters are replaced, and an image type adds one
    // only to a name that has none.
    if (ext.empty()) {
        if (type.find("image/jpg") != std::string::npos)
            name += ".jpg";
        else if (type.find("image/jpeg") != std::string::npos)
            name += ".jpeg";
        else if (type.find("image/gif") != std::string::npos)
            name += ".gif";
    } else if (iequals(ext, ".jpe")) {
        name = changeFileExt(name, ".jpeg");
    }
    return name;
}

bool TMessageAnalyzer::rejected(const std::string& name) const {
    return attachmentRejected(name, includeMasks, excludeMasks);
}

bool attachmentRejected(const std::string& name, const std::vector<std::string>& includeMasks,
                        const std::vector<std::string>& excludeMasks) {
    // For example, with include {"*.jpg"} and exclude {"x*"}, "a.jpg" passes, "x.jpg" is rejected
    // by the exclude list, and "a.png" by the include list. An empty include list admits every
    // name.
    if (!includeMasks.empty()) {
        bool any = false;
        for (const std::string& m : includeMasks)
            if (wildcardMatch(name, m)) {
                any = true;
                break;
            }
        if (!any) return true;
    }
    for (const std::string& m : excludeMasks)
        if (wildcardMatch(name, m)) return true;
    return false;
}

namespace {

// The line counts of a UU/XX block: every data line carries the encoder's
// full count (the first line's) except the last one.
struct TUUCounts {
    // The first data line's count, or -1 until one has been seen; shortSeen records that a line
    // below that count has occurred.
    int full = -1;
    bool shortSeen = false;

    // False for a line that holds no data; marks the part damaged when the
    // counts show lines lost or mixed.
    bool dataLine(std::string_view line, const uint8_t* table, TMessagePart& part) {
        // Spacing, or the blank zero-count line of old encoders.
        if (line.find_first_not_of(" \t") == std::string_view::npos) return false;
        bool inAlphabet = false;
        const int n = uuLineBytes(line, table, &inAlphabet);
        if (n < 0) {
            // A separator, part header or signature between the data; but a
            // line of the alphabet with the full count whose length does not
            // fit is a data line cut short or run into the next.
            ++part.skippedLines;
            if (inAlphabet && full > 0 && uuValue(line[0], table) == full) part.damaged = true;
            return false;
        }
        // For example, counts 45, 45, 20, 0 are accepted. 45, 20, 45 marks the part damaged
        // because data followed a short line, and so does 45, 50.
        if (full < 0)
            full = n;
        else if (n > full || (shortSeen && n > 0))
            part.damaged = true;
        shortSeen = shortSeen || n < full;
        return true;
    }
};

}  // namespace

void TMessageAnalyzer::decodeBlock(BlockKind kind, const std::string& name, std::string_view first, int64_t ySize,
                                   int64_t yBegin, int64_t yEnd, int32_t yPart) {
    // The part is created before decoding, so a rejected or failing block still leaves an entry to
    // report.
    TMessagePart& part = newPart(pkAttachment);
    part.fileName = name;
    part.skipped = rejected(name);
    std::unique_ptr<TBufferedWriteFile> out;
    const uint8_t* table = kUU.t;
    TBase64Decoder b64;
    if (kind == BlockKind::YEnc) {
        part.isYEnc = true;
        part.ySize = ySize;
        part.yBegin = yBegin;
        part.yEnd = yEnd;
        if (!part.skipped) {
            // A rejected yEnc piece opens no file; its lines are read and discarded.
            part.yFile = &yencFiles_->fileFor(fileNameFromText(name, "file"), ySize);
            piece_.begin(*part.yFile, yBegin, yEnd, yPart, unstuffDots);
        }
    } else {
        // 'h' lies outside the UU alphabet, so a first line starting with it selects the XX table
        // for the whole block.
        if (kind == BlockKind::UU && !first.empty() && first[0] == 'h') table = kXX.t;
        if (!part.skipped) {
            ensureDir(workFolder_);
            std::string pattern = joinPath(workFolder_, ".qor-MSG-XXXXXX");
            std::vector<char> buf(pattern.begin(), pattern.end());
            buf.push_back('\0');
            // mkostemp creates and opens a unique file from the pattern. The file is closed at
            // once and reopened by the buffered writer, and it is removed again if that open
            // fails.
            const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
            if (fd < 0) throw EFileError("Cannot create", pattern, errno);
            ::close(fd);
            part.tempFileName.assign(buf.data());
            out = std::make_unique<TBufferedWriteFile>();
            try {
                out->open(part.tempFileName, kBufferSize);
            } catch (...) {
                ::unlink(part.tempFileName.c_str());
                part.tempFileName.clear();
                throw;
            }
        }
    }
    std::string_view line = first;
    std::string yend;
    bool ended = false;
    TUUCounts counts;
    for (;;) {
        // "end" may carry the blanks a mailer added, as data lines may.
        if (kind == BlockKind::YEnc ? (line.size() >= 5 && iequals(line.substr(0, 5), "=yend"))
                                    : iequals(line.substr(0, line.find_last_not_of(" \t") + 1), "end")) {
            if (kind == BlockKind::YEnc) yend.assign(line);
            ended = true;
            break;
        }
        // Only UU and XX lines are filtered by their counts; every non-empty base64 or yEnc line
        // is data.
        const bool data = kind != BlockKind::UU || counts.dataLine(line, table, part);
        // Lines of a rejected or failed block are still read to its end, so they turn up neither
        // as text nor as a new block.
        if (data && !part.skipped && !part.failed) {
            if (kind == BlockKind::YEnc) {
                piece_.addLine(line);
            } else {
                try {
                    // The scratch buffer grows to the line length plus 64 bytes before each
                    // decode.
                    if (out_.size() < line.size() + 64) out_.resize(line.size() + 64);
                    const size_t n = kind == BlockKind::UU ? decodeUULine(line, table, out_.data())
                                                           : b64.add(line, out_.data());
                    out->write(out_.data(), n);
                } catch (const EQorError& err) {
                    // A write error marks the part failed instead of ending the analysis. Later
                    // lines of the block are skipped, and the temporary file is removed below.
                    part.failed = true;
                    part.error = err.what();
                }
            }
        }
        if (!nextNonEmptyLine(line)) break;
    }
    if (kind == BlockKind::YEnc) {
        // A cut-off yEnc piece ends with an empty trailer.
        if (!part.skipped) piece_.end(ended ? std::string_view(yend) : std::string_view());
        return;
    }
    if (out) {
        try {
            if (kind == BlockKind::Base64 && !part.failed) {
                size_t n = 0;
                uint8_t tail[4];
                // A stray single base64 character marks the part damaged, but any leftover bytes
                // are still written.
                if (!b64.finish(tail, n)) part.damaged = true;
                out->write(tail, n);
            }
            if (kind == BlockKind::UU && !ended) part.damaged = true;  // no "end": the data was cut off
            out->close();
        } catch (...) {
            // On a write or close error, the writer is dropped before the file is unlinked, and
            // the error propagates.
            out.reset();
            ::unlink(part.tempFileName.c_str());
            part.tempFileName.clear();
            throw;
        }
    }
    // Skipped parts never had a file. Failed ones lose theirs here, so only decoded data stays on
    // disk.
    if ((part.skipped || part.failed) && !part.tempFileName.empty()) {
        ::unlink(part.tempFileName.c_str());
        part.tempFileName.clear();
    }
}

void TMessageAnalyzer::cleanUp() {
    // Walking backwards keeps the indices still to be visited valid after an erase.
    for (size_t i = parts.size(); i-- > 0;) {
        TMessagePart& p = *parts[i];
        // Attachment parts stay even when empty, so each one can still be reported.
        if (p.kind == pkAttachment) continue;
        while (!p.lines.empty() && p.lines.back().empty()) p.lines.pop_back();
        if (p.lines.empty()) parts.erase(parts.begin() + static_cast<long>(i));
    }
}

}  // namespace qor
