/*
 * Reads a list of files as one stream of lines, one file after another, and reports progress over
 * their combined size. Prepare must run first: it closes any open file, resets the counters and
 * sums the file sizes. readLine then opens the files in order. Every file after the one that
 * yields the first line has its header block skipped, up to the first empty line and any empty
 * lines that follow it.
 */
#include "download/MultiEmlReader.h"

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

#include "common/Errors.h"

namespace qor {

void TMultiEmlReader::Prepare() {
    reader_.close();
    FileIndex = 0;
    TotalSize = DoneSize = 0;
    Reading = false;
    for (const std::string& f : Files) {
        struct stat st {};
        // One file that cannot be stat'ed stops the whole preparation, so no total is left partly
        // summed.
        if (::stat(f.c_str(), &st) != 0) throw EFileError("Cannot open", f, errno);
        TotalSize += static_cast<int64_t>(st.st_size);
    }
}

void TMultiEmlReader::openFile(const std::string& name) {
    reader_.open(name, kBufferSize);
    if (OnProgress)
        reader_.onProgress = [this](TBufferedReadFile& f) {
            // Percent over all files. With 500 bytes done in earlier files, 250 read in this one
            // and 1000 in total, it reports 75. A zero total, or a position past the stat'ed
            // total, reports 100.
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
    // FileIndex 0 means nothing has been opened since Prepare, so this is the first call of the
    // stream.
    if (FileIndex == 0) {
        if (Files.empty()) return false;
        openFile(Files[0]);
        firstCall = true;
    }
    if (!Reading) return false;
    for (;;) {
        if (reader_.readLineView(line)) return true;
        // The finished file's full size moves into DoneSize, so the next file's progress starts
        // from it.
        DoneSize += reader_.size();
        reader_.close();
        Reading = false;
        // FileIndex counts the files opened so far, so it is also the index of the next one to
        // open.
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
