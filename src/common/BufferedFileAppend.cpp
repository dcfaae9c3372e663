#include "common/BufferedFileAppend.h"

#include <cmath>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/Errors.h"

namespace qor {

int64_t TBufferedFileAppend::append(const std::string& fileName, bool pad, int64_t expectedSize) {
    if (!stream) throw EQorError("No output for joining files");
    int64_t copied = 0;
    if (!fileName.empty()) {
        TBufferedReadFile in(clock_);
        in.open(fileName, kBufferSize);
        if (onProgress) in.onProgress = [&](TBufferedReadFile& f) { onProgress(*this, fileName, f.progressPercent()); };
        copied = in.copyRestTo(*stream);
    }
    if (pad && copied < expectedSize) {
        const std::vector<char> zeros(static_cast<size_t>(kBufferSize), '\0');
        int64_t written = copied;
        while (written < expectedSize) {
            const int64_t n = std::min<int64_t>(kBufferSize, expectedSize - written);
            stream->write(zeros.data(), static_cast<size_t>(n));
            written += n;
            if (onProgress)
                onProgress(*this, fileName,
                           static_cast<int>(std::llround(static_cast<double>(written) * 100.0 /
                                                         static_cast<double>(expectedSize))));
        }
        return written;
    }
    return copied;
}

}  // namespace qor
