#pragma once
// Copies whole files one after another onto an output, padding a short
// piece with zero bytes up to its expected size when asked to.

#include <cstdint>
#include <functional>
#include <string>

#include "common/ByteSink.h"
#include "common/Clock.h"

namespace qor {

class TBufferedFileAppend {
public:
    static constexpr int64_t kBufferSize = 131072;

    explicit TBufferedFileAppend(Clock& clock = systemClock()) : clock_(clock) {}

    // Copies the file (when the name is not empty) to stream; with pad set
    // and fewer than expectedSize bytes copied, zero bytes follow up to it.
    // Answers the bytes written for this file.
    int64_t append(const std::string& fileName, bool pad, int64_t expectedSize);

    ByteSink* stream = nullptr;  // set and owned by the user
    // Sender, file being copied, percentage: when 100 ms of the clock have
    // passed since the last report, while copying and while padding, and
    // at the end of each. An exception aborts the copy.
    std::function<void(TBufferedFileAppend&, const std::string&, int)> onProgress;
    // Asked before every buffer written; once set, append throws EAbort.
    const CancelSignal* cancel = nullptr;

private:
    Clock& clock_;
};

}  // namespace qor
