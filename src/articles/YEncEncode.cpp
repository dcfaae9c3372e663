/*
 * Produces yEnc data lines and whole articles. yencEncodeLines turns raw bytes into escaped lines
 * of bounded length, and yencArticle wraps one file piece in headers, the =ybegin and optional
 * =ypart lines, those data lines and an =yend trailer carrying the piece's CRC32.
 */
#include "articles/YEncEncode.h"

#include <cstdio>

#include "common/Crc32.h"

namespace qor {

std::string yencEncodeLines(std::string_view bytes, const YEncEncodeOptions& opt) {
    const char* eol = opt.crlf ? "\r\n" : "\n";
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 32 + 64);
    // A non-positive lineLength wraps at 128, though =ybegin still prints the value as given.
    const size_t lineLength = opt.lineLength > 0 ? static_cast<size_t>(opt.lineLength) : 128;
    size_t col = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Byte plus 42 modulo 256: byte 214 becomes 0 and must be escaped.
        const char c = static_cast<char>(static_cast<uint8_t>(bytes[i]) + 42);
        const bool first = col == 0;
        // last covers both the final column and the final input byte; spaces and tabs there, as at
        // column 0, are escaped.
        const bool last = col + 1 >= lineLength || i + 1 == bytes.size();
        bool esc = c == '\0' || c == '\n' || c == '\r' || c == '=';
        if ((first || last) && (c == ' ' || c == '\t')) esc = true;
        if (first && c == '.' && opt.escapeLeadingDot) esc = true;
        if (esc) {
            out += '=';
            // An escape adds 64 and takes two columns, so one starting on the last column makes
            // that line one character longer than lineLength.
            out += static_cast<char>(c + 64);
            col += 2;
        } else {
            // The doubled dot is not counted in col.
            if (first && c == '.' && opt.dotStuff) out += '.';
            out += c;
            ++col;
        }
        if (col >= lineLength) {
            out += eol;
            col = 0;
        }
    }
    if (col > 0) out += eol;
    return out;
}

std::string yencArticle(std::string_view name, uint64_t fileSize, int part, int total, uint64_t begin,
                        std::string_view piece, uint32_t fileCrc, const YEncEncodeOptions& opt) {
    const char* eol = opt.crlf ? "\r\n" : "\n";
    // Single-part only when total is 1, begin is 1 and the piece covers the whole file; anything
    // else gets part/total and =ypart.
    const bool multi = !(total == 1 && begin == 1 && piece.size() == fileSize);
    char buf[256];
    std::string a;
    a.reserve(piece.size() + piece.size() / 32 + 1024);
    std::snprintf(buf, sizeof buf, "Subject: %.100s (%d/%d)%sFrom: poster <poster@example.invalid>%s",
                  std::string(name).c_str(), part, total, eol, eol);
    a += buf;
    // The second line end closes the header block with a blank line.
    std::snprintf(buf, sizeof buf, "Message-ID: <part%d.%08x@example.invalid>%s%s", part, fileCrc, eol, eol);
    a += buf;
    if (multi)
        std::snprintf(buf, sizeof buf, "=ybegin part=%d total=%d line=%d size=%llu name=", part, total,
                      opt.lineLength, static_cast<unsigned long long>(fileSize));
    else
        std::snprintf(buf, sizeof buf, "=ybegin line=%d size=%llu name=", opt.lineLength,
                      static_cast<unsigned long long>(fileSize));
    a += buf;
    a += name;
    a += eol;
    if (multi) {
        std::snprintf(buf, sizeof buf, "=ypart begin=%llu end=%llu%s", static_cast<unsigned long long>(begin),
                      static_cast<unsigned long long>(begin + piece.size() - 1), eol);
        a += buf;
    }
    a += yencEncodeLines(piece, opt);
    const uint32_t pcrc = crc32(piece.data(), piece.size());
    if (multi)
        std::snprintf(buf, sizeof buf, "=yend size=%llu part=%d pcrc32=%08x crc32=%08x%s",
                      static_cast<unsigned long long>(piece.size()), part, pcrc, fileCrc, eol);
    else
        std::snprintf(buf, sizeof buf, "=yend size=%llu crc32=%08x%s", static_cast<unsigned long long>(piece.size()),
                      pcrc, eol);
    a += buf;
    return a;
}

}  // namespace qor
