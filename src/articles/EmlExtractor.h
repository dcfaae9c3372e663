#pragma once
// Turns stored article files into files in an output folder: reads them as
// one stream, lets the analyzer decode the attachments, and places every
// result under a name of its own. An existing file is never overwritten: a
// result equal to an existing file of its name is that file, anything else
// takes the next free "name-N". Incomplete and damaged results are marked
// ".incomplete" when asked to.
//
// Runs on one worker thread; Cancel is checked between lines and files,
// and an exception from onProgress or onFileExtracted ends it the same way.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "articles/YEncPart.h"
#include "common/Clock.h"

namespace qor {

// Skipped: not written on purpose (the attachment filter); the others say
// how much of the file came through.
enum class TExtractStatus { Complete, Incomplete, Damaged, Skipped };
const char* extractStatusText(TExtractStatus status);
// The status named by extractStatusText; false for any other text.
bool extractStatusFromText(std::string_view text, TExtractStatus& status);

struct TExtractedFile {
    std::string path;  // empty: nothing was written (Name says what, Problems why)
    TExtractStatus status = TExtractStatus::Complete;
    int64_t size = 0;
    std::vector<std::string> problems;  // damaged pieces, missing articles
    std::string name;      // the file's name, for one that was not written
    int32_t fileId = 0;    // the posted file of a download job it came from; 0 outside one
};

// Where and how extracted files are written: the folder, the attachment
// filters, and what becomes of a file that did not come through whole. One
// value from the job that asks for an extraction down to the extractor.
struct TExtractOptions {
    std::string destFolder;
    std::vector<std::string> includeMasks;
    std::vector<std::string> excludeMasks;
    bool extractIncomplete = true;  // write incomplete and damaged files too
    bool addIncompleteExt = true;   // and mark them ".incomplete"
};

class TEmlExtractor {
public:
    // Article files in part order; empty entry: not downloaded, or one of
    // the arrived pieces.
    std::vector<std::string> files;
    // Pieces decoded as their articles came in, in their working file.
    TArrivedFile arrived;
    TExtractOptions options;
    bool unstuffDots = false;  // the files still carry NNTP dot-stuffing
    std::function<void(const std::string&)> onFileExtracted;
    // Phase 0 reading and decoding, 2 placing the files; percentage.
    std::function<void(int, int)> onProgress;
    const CancelSignal* cancel = nullptr;

    std::vector<std::string> headers;         // single article only
    std::vector<std::string> bodyLines;       // single article only
    std::vector<std::string> extractedFiles;  // in writing order
    std::vector<TExtractedFile> results;      // the same, with status
    std::vector<std::string> notes;           // attachments passed over and why
    std::vector<TExtractedFile> unsaved;      // the same attachments as entries without a path
    // Complete yEnc files whose pieces all matched their checksums: path and
    // the whole file's CRC-32 those checksums make.
    std::vector<std::pair<std::string, uint32_t>> verifiedCrcs;

    void extract();

    // The output-name rule: the free-text file-name rule with "file" as default.
    static std::string outputName(std::string_view name);

private:
    using Commit = std::function<bool(const std::string&)>;
    std::string place(const std::string& name, bool incomplete, int64_t size, const std::string& workingPath,
                      const Commit& commit);
    void checkCancel() const;
};

}  // namespace qor
