#pragma once
// Turns stored article files into files in an output folder: reads them as
// one stream, lets the analyzer decode the attachments, and places every
// result under a name of its own. An existing file is never overwritten: a
// result equal to an existing file of its name is that file, anything else
// takes the next free "name-N". Incomplete and damaged results are marked
// ".incomplete" when asked to.
//
// Runs on one worker thread; Cancel is checked between lines and files,
// and an exception from OnProgress or OnFileExtracted ends it the same way.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Clock.h"

namespace qor {

// Skipped: not written on purpose (the attachment filter); the others say
// how much of the file came through.
enum class TExtractStatus { Complete, Incomplete, Damaged, Skipped };
const char* extractStatusText(TExtractStatus status);
// The status named by extractStatusText; false for any other text.
bool extractStatusFromText(std::string_view text, TExtractStatus& status);

struct TExtractedFile {
    std::string Path;  // empty: nothing was written (Name says what, Problems why)
    TExtractStatus Status = TExtractStatus::Complete;
    int64_t Size = 0;
    std::vector<std::string> Problems;  // damaged pieces, missing articles
    std::string Name;      // the file's name, for one that was not written
    int32_t FileId = 0;    // the posted file of a download job it came from; 0 outside one
};

// Where and how extracted files are written: the folder, the attachment
// filters, and what becomes of a file that did not come through whole. One
// value from the job that asks for an extraction down to the extractor.
struct TExtractOptions {
    std::string DestFolder;
    std::vector<std::string> IncludeMasks;
    std::vector<std::string> ExcludeMasks;
    bool ExtractIncomplete = true;  // write incomplete and damaged files too
    bool AddIncompleteExt = true;   // and mark them ".incomplete"
};

class TEmlExtractor {
public:
    std::vector<std::string> Files;  // article files in part order; empty entry: not downloaded
    TExtractOptions Options;
    bool UnstuffDots = false;  // the files still carry NNTP dot-stuffing
    std::function<void(const std::string&)> OnFileExtracted;
    // Phase 0 reading and decoding, 2 placing the files; percentage.
    std::function<void(int, int)> OnProgress;
    const CancelSignal* Cancel = nullptr;

    std::vector<std::string> Headers;         // single article only
    std::vector<std::string> BodyLines;       // single article only
    std::vector<std::string> ExtractedFiles;  // in writing order
    std::vector<TExtractedFile> Results;      // the same, with status
    std::vector<std::string> Notes;           // attachments passed over and why
    std::vector<TExtractedFile> Unsaved;      // the same attachments as entries without a path

    void Extract();

    // The output-name rule: the free-text file-name rule with "file" as default.
    static std::string outputName(std::string_view name);

private:
    using Commit = std::function<bool(const std::string&)>;
    std::string place(const std::string& name, bool incomplete, int64_t size, const std::string& workingPath,
                      const Commit& commit);
    void checkCancel() const;
};

}  // namespace qor
