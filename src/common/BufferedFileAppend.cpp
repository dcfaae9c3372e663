/*
 * Implements TBufferedFileAppend::append. It streams a file into the caller's sink through a
 * wrapper that checks the cancel signal, then optionally writes zero buffers up to the expected
 * size. Progress goes to onProgress, throttled by the injected clock.
 */
#include "common/BufferedFileAppend.h"

#include <cmath>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/Errors.h"

namespace qor {

namespace {

// Passes the bytes on unless a stop was asked for: one buffer at most goes
// out after it.
class CancellableSink : public ByteSink {
public:
    CancellableSink(ByteSink& out, const CancelSignal* cancel) : out_(out), cancel_(cancel) {}
    void write(const void* data, size_t size) override {
        // Checked before each write, so after a cancel at most the write in progress completes.
        if (cancel_ && cancel_->isSet()) throw EAbort();
        out_.write(data, size);
    }

private:
    ByteSink& out_;
    const CancelSignal* cancel_;
};

// Rounds to the nearest percent: 65536 of 131072 gives 50. It is only called while padding, where
// whole is above zero.
int percentOf(int64_t part, int64_t whole) {
    return static_cast<int>(std::llround(static_cast<double>(part) * 100.0 / static_cast<double>(whole)));
}

}  // namespace

int64_t TBufferedFileAppend::append(const std::string& fileName, bool pad, int64_t expectedSize) {
    if (!stream) throw EQorError("No output for joining files");
    CancellableSink sink(*stream, cancel);
    int64_t copied = 0;
    // An empty name copies nothing, so with pad set the whole piece is zeros.
    if (!fileName.empty()) {
        TBufferedReadFile in(clock_);
        in.open(fileName, kBufferSize);
        if (onProgress) in.onProgress = [&](TBufferedReadFile& f) { onProgress(*this, fileName, f.progressPercent()); };
        copied = in.copyRestTo(sink);
    }
    // For example, with expectedSize 300000 and 100000 bytes copied, zeros go out as 131072 and
    // then 68928 bytes.
    if (pad && copied < expectedSize) {
        const std::vector<char> zeros(static_cast<size_t>(kBufferSize), '\0');
        int64_t written = copied;
        SteadyTime lastProgress = clock_.now();
        while (written < expectedSize) {
            const int64_t n = std::min<int64_t>(kBufferSize, expectedSize - written);
            sink.write(zeros.data(), static_cast<size_t>(n));
            written += n;
            if (!onProgress) continue;
            const SteadyTime now = clock_.now();
            // The last write always reports, so each padded file ends on 100.
            if (written == expectedSize || now - lastProgress >= Millis(100)) {
                lastProgress = now;
                onProgress(*this, fileName, percentOf(written, expectedSize));
            }
        }
        // Answers the padded total. Without padding the copied count is returned, which can exceed
        // expectedSize.
        return written;
    }
    return copied;
}

}  // namespace qor
