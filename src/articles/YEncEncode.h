#pragma once
// yEnc encoding of data lines and whole articles. The program itself posts
// with UU; this serves the tests, the fuzz targets and the bench generator,
// which need articles as posting programs write them.

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

struct YEncEncodeOptions {
    int lineLength = 128;
    bool escapeLeadingDot = true;  // most encoders do; NNTP dot-stuffing covers the rest
    bool crlf = true;              // line ends CR LF (as on the wire) or LF (as stored)
    bool dotStuff = false;         // double a leading '.' as NNTP does on the wire
};

// The encoded data lines of bytes, each followed by its line end.
std::string yencEncodeLines(std::string_view bytes, const YEncEncodeOptions& opt = {});

// One article (header block, blank line, body) carrying bytes [begin,
// begin + piece.size()) of a file, numbered from 1, with "=ypart" and the
// piece and file checksums. total 1 and a piece that is the whole file
// give a single-part article without "=ypart".
std::string yencArticle(std::string_view name, uint64_t fileSize, int part, int total, uint64_t begin,
                        std::string_view piece, uint32_t fileCrc, const YEncEncodeOptions& opt = {});

}  // namespace qor
