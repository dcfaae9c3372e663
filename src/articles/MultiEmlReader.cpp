/*
 * Serves several files as one line stream: the first file in full, and from each later file only
 * the lines after its header block and the empty lines that follow it. prepare resets the counters
 * and sums the file sizes by stat, throwing EFileError when one cannot be read. openFile takes the
 * file from prefetch_ when it is ready, else opens it buffered, and asks prefetch_ for the next
 * file. fileIndex counts the files opened, so zero means nothing is open yet.
 */
#include "articles/MultiEmlReader.h"

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

#include "common/Errors.h"

namespace qor {

void TMultiEmlReader::prepare() {
    closeFile();
    fileIndex = 0;
    totalSize = doneSize = 0;
    reading = false;
    for (const std::string& f : files) {
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) throw EFileError("Cannot open", f, errno);
        totalSize += static_cast<int64_t>(st.st_size);
    }
}

void TMultiEmlReader::closeFile() {
    reader_.close();
    // The prefetched buffer goes back to prefetch_.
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
    if (static_cast<size_t>(fileIndex) + 1 < files.size()) prefetch_.request(files[static_cast<size_t>(fileIndex) + 1]);
    if (onProgress)
        reader_.onProgress = [this](TBufferedReadFile& f) {
            const int64_t done = doneSize + f.position();
            // The percent is clamped to 100 when the total is zero or a file grew past its size at
            // prepare.
            onProgress(totalSize == 0 || done > totalSize
                           ? 100
                           : static_cast<int>(std::llround(static_cast<double>(done) * 100.0 / static_cast<double>(totalSize))));
        };
    ++fileIndex;
    reading = true;
}

bool TMultiEmlReader::readLine(std::string_view& line) {
    bool firstCall = false;
    if (fileIndex == 0) {
        if (files.empty()) return false;
        openFile(files[0]);
        firstCall = true;
    }
    if (!reading) return false;
    for (;;) {
        if (reader_.readLineView(line)) return true;
        // The finished file's full size joins doneSize before the next file's position is added.
        doneSize += reader_.size();
        closeFile();
        reading = false;
        if (fileIndex >= static_cast<int32_t>(files.size())) return false;
        openFile(files[static_cast<size_t>(fileIndex)]);
        // firstCall stays true while the first files give no line, so the first file with lines is
        // read whole.
        if (firstCall) continue;  // an empty first file: the next one takes its place, headers and all
        // Skip the header block and the empty lines after it.
        bool inHeader = true;
        // A file that ends inside its headers or blank lines falls back to the outer loop, which
        // moves on to the next file.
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
