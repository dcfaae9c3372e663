#include "articles/MultiEmlReader.h"

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

#include "common/Errors.h"

namespace qor {

void TMultiEmlReader::Prepare() {
    closeFile();
    FileIndex = 0;
    TotalSize = DoneSize = 0;
    Reading = false;
    for (const std::string& f : Files) {
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) throw EFileError("Cannot open", f, errno);
        TotalSize += static_cast<int64_t>(st.st_size);
    }
}

void TMultiEmlReader::closeFile() {
    reader_.close();
    if (inUse_) prefetch_.giveBack(std::move(*inUse_));
    inUse_.reset();
}

void TMultiEmlReader::openFile(const std::string& name) {
    closeFile();
    inUse_ = prefetch_.take(name);
    if (inUse_)
        reader_.openBuffer(inUse_->bytes.get(), inUse_->size, name);
    else
        reader_.open(name, kBufferSize);
    // The next article is read while this one is decoded.
    if (static_cast<size_t>(FileIndex) + 1 < Files.size()) prefetch_.request(Files[static_cast<size_t>(FileIndex) + 1]);
    if (OnProgress)
        reader_.onProgress = [this](TBufferedReadFile& f) {
            const int64_t done = DoneSize + f.position();
            OnProgress(TotalSize == 0 || done > TotalSize
                           ? 100
                           : static_cast<int>(std::llround(static_cast<double>(done) * 100.0 / static_cast<double>(TotalSize))));
        };
    ++FileIndex;
    Reading = true;
}

bool TMultiEmlReader::readLine(std::string_view& line) {
    bool firstCall = false;
    if (FileIndex == 0) {
        if (Files.empty()) return false;
        openFile(Files[0]);
        firstCall = true;
    }
    if (!Reading) return false;
    for (;;) {
        if (reader_.readLineView(line)) return true;
        DoneSize += reader_.size();
        closeFile();
        Reading = false;
        if (FileIndex >= static_cast<int32_t>(Files.size())) return false;
        openFile(Files[static_cast<size_t>(FileIndex)]);
        if (firstCall) continue;  // an empty first file: the next one takes its place, headers and all
        // Skip the header block and the empty lines after it.
        bool inHeader = true;
        while (reader_.readLineView(line)) {
            if (inHeader) {
                if (line.empty()) inHeader = false;
                continue;
            }
            if (!line.empty()) return true;
        }
    }
}

}  // namespace qor
