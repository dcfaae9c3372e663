#pragma once
// How the files of a download job came out: every file it wrote with its
// state, and an entry without a path for each file of the list that wrote
// nothing (or an attachment that was passed over), saying why. Kept in the
// job's working file "ATT...", so a job that resumes still knows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "articles/EmlExtractor.h"

namespace qor {

class TRememberList;

// The files of the list counted by how they came out: a file is complete
// only when everything it held was written whole.
struct TDownloadSummary {
    int32_t total = 0;
    int32_t complete = 0;
    int32_t incomplete = 0;  // parts missing
    int32_t damaged = 0;     // data broken, or no file found in its articles
    int32_t skipped = 0;     // passed over by the attachment filter
    int32_t unfinished = 0;  // not handled yet
    int32_t held = 0;        // recovery volumes held back until a repair needs them: not in total
};

class TDownloadOutcomes {
public:
    const std::vector<TExtractedFile>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

    // Records how a file of the list came out; replaces what an earlier
    // extraction of it recorded (a run cut off before the file was marked
    // done extracts it again: the same file, listed once, with its new state).
    void record(int32_t fileId, std::vector<TExtractedFile> outcome);
    // The paths written.
    std::vector<std::string> outputFiles() const;
    // Per file of the remember list, the worst of its entries; a file
    // without entries (a job of an earlier version) goes by its flag.
    TDownloadSummary summary(const TRememberList& remember) const;

    // One line per entry: path, state, file identifier, name, why; TAB
    // between them (none of them holds one). Reading also takes the lines
    // of earlier versions: the path alone, or the path and a state.
    std::string toText() const;
    void fromText(std::string_view text);

private:
    std::vector<TExtractedFile> entries_;
};

}  // namespace qor
