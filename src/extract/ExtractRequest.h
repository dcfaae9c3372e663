#pragma once
// One set of article files to decode: the hand-over from a job to the
// extraction queue. The job fills it on the main thread and adds it to the
// queue, which owns it from then on; the extraction thread writes the
// results into it, and the queue calls OnFinished on the main thread and
// frees it right after. A job reads the results inside OnFinished.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "articles/EmlExtractor.h"

namespace qor {

class TWorkOwner;

class TExtractRequest {
public:
    // Makes the request ownerless: no handler of the job runs for it any more.
    void detach() {
        Job = nullptr;
        OnProgress = nullptr;
        OnFinished = nullptr;
    }

    TWorkOwner* Job = nullptr;  // cleared when the job's requests are cancelled
    // The job that made the request, kept after a cancel: the job is freed
    // only once the queue has let go of everything it made, and its use of
    // the article files (TArticleCache) is found by it.
    const TWorkOwner* Owner = nullptr;
    int32_t FileId = 0;     // the posted file in the job's download list
    int32_t FileIndex = 0;  // its position there
    std::vector<std::string> Files;  // article files in part order; empty entry: not downloaded
    TExtractOptions Options;
    // Delete the article files after a successful extraction (those another
    // job still uses stay).
    bool DeleteArticles = false;

    // Results.
    std::vector<std::string> Headers;         // single article only
    std::vector<std::string> BodyLines;       // single article only
    std::vector<std::string> ExtractedFiles;  // written files, in writing order
    std::vector<TExtractedFile> Results;      // the same files with their status
    std::vector<std::string> Notes;           // attachments passed over and why
    std::vector<TExtractedFile> Unsaved;      // the same as entries without a path
    bool Failed = false;
    std::vector<std::string> Errors;

    // Appends the written files, their results, the notes and (for a failed
    // request) the error lines to the job's lists; answers !Failed.
    bool takeResults(std::vector<std::string>& files, std::vector<TExtractedFile>& results,
                     std::vector<std::string>& notes, std::vector<std::string>& errors) const {
        files.insert(files.end(), ExtractedFiles.begin(), ExtractedFiles.end());
        results.insert(results.end(), Results.begin(), Results.end());
        notes.insert(notes.end(), Notes.begin(), Notes.end());
        if (Failed) errors.insert(errors.end(), Errors.begin(), Errors.end());
        return !Failed;
    }

    // On the main thread: progress (request, percent) and the end.
    std::function<void(TExtractRequest&, int)> OnProgress;
    std::function<void(TExtractRequest&)> OnFinished;
};

}  // namespace qor
