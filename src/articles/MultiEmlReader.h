#pragma once
// Several stored articles read as one stream of lines: the whole first
// article, then only the bodies of the others, so that a block running over
// several articles continues seamlessly.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "articles/MessageAnalyzer.h"
#include "common/BufferedReadFile.h"
#include "common/FilePrefetch.h"

namespace qor {

class TMultiEmlReader : public TLineSource {
public:
    static constexpr int64_t kBufferSize = 122880;

    explicit TMultiEmlReader(Clock& clock = systemClock()) : reader_(clock) {}

    std::vector<std::string> files;
    int32_t fileIndex = 0;   // files opened so far
    int64_t totalSize = 0;   // of all files, taken by Prepare
    int64_t doneSize = 0;    // of the files read to their end
    bool reading = false;
    // Percentage over all files, at most every 100 ms.
    std::function<void(int)> onProgress;

    // Closes what is open and adds up the sizes; a missing file raises EFileError.
    void prepare();
    bool readLine(std::string_view& line) override;

private:
    void openFile(const std::string& name);
    void closeFile();
    TBufferedReadFile reader_;
    TFilePrefetch prefetch_;
    std::optional<TFilePrefetch::TData> inUse_;  // what reader_ reads in place
};

}  // namespace qor
