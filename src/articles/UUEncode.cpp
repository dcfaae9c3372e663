/*
 * Uuencodes fileName into lines. It writes a begin line, then one line per 45 input bytes, whose
 * first character gives the count and whose body turns each three bytes into four characters
 * through uuChar, then a "`" line and "end". fileSize and bytesRead are set as it goes, so onLine
 * can report progress.
 */
#include "articles/UUEncode.h"

#include "common/BufferedReadFile.h"
#include "common/FileTools.h"

namespace qor {

void TUUencode::encode() {
    TBufferedReadFile in;
    in.open(fileName, 45000);
    fileSize = in.size();
    bytesRead = 0;
    onLine(*this, "begin 664 " + extractFileName(fileName));
    unsigned char chunk[45];
    std::string line;
    for (;;) {
        const int64_t n = in.read(chunk, 45);
        if (n <= 0) break;
        bytesRead += n;
        line.clear();
        // Each line starts with its byte count: a full line of 45 bytes gives 'M'.
        line += uuChar(static_cast<unsigned>(n));
        for (int64_t i = 0; i < n; i += 3) {
            const unsigned b0 = chunk[i];
            // A last group shorter than three bytes is padded with zeros but still yields four
            // characters; the count character tells the decoder how many bytes are real.
            const unsigned b1 = i + 1 < n ? chunk[i + 1] : 0;
            const unsigned b2 = i + 2 < n ? chunk[i + 2] : 0;
            line += uuChar(b0 >> 2);
            line += uuChar(((b0 & 3) << 4) | (b1 >> 4));
            line += uuChar(((b1 & 15) << 2) | (b2 >> 6));
            line += uuChar(b2 & 63);
        }
        onLine(*this, line);
        // A read shorter than 45 bytes is taken as the end of the file, so no further read is
        // made.
        if (n < 45) break;
    }
    onLine(*this, "`");
    onLine(*this, "end");
}

}  // namespace qor
