#pragma once
// One set of article files to decode: the hand-over from a job to the
// extraction queue. The job fills it on the main thread and adds it to the
// queue, which owns it from then on; the extraction thread writes the
// results into it, and the queue calls onFinished on the main thread and
// frees it right after. A job reads the results inside onFinished.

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
        job = nullptr;
        onProgress = nullptr;
        onFinished = nullptr;
    }

    TWorkOwner* job = nullptr;  // cleared when the job's requests are cancelled
    // The job that made the request, kept after a cancel: the job is freed
    // only once the queue has let go of everything it made, and its use of
    // the article files (TArticleCache) is found by it.
    const TWorkOwner* owner = nullptr;
    int32_t fileId = 0;     // the posted file in the job's download list
    int32_t fileIndex = 0;  // its position there
    std::vector<std::string> files;  // article files in part order; empty entry: not downloaded, or arrived
    TArrivedFile arrived;            // pieces decoded as they arrived (see TEmlExtractor)
    TExtractOptions options;
    // Delete the article files after a successful extraction (those another
    // job still uses stay).
    bool deleteArticles = false;

    // Results.
    std::vector<std::string> headers;         // single article only
    std::vector<std::string> bodyLines;       // single article only
    std::vector<std::string> extractedFiles;  // written files, in writing order
    std::vector<TExtractedFile> results;      // the same files with their status
    std::vector<std::string> notes;           // attachments passed over and why
    std::vector<TExtractedFile> unsaved;      // the same as entries without a path
    std::vector<std::pair<std::string, uint32_t>> verifiedCrcs;  // see TEmlExtractor
    bool failed = false;
    std::vector<std::string> errors;

    // Appends the written files, their results, the notes and (for a failed
    // request) the error lines to the job's lists; answers !failed.
    bool takeResults(std::vector<std::string>& toFiles, std::vector<TExtractedFile>& toResults,
                     std::vector<std::string>& toNotes, std::vector<std::string>& toErrors) const {
        toFiles.insert(toFiles.end(), extractedFiles.begin(), extractedFiles.end());
        toResults.insert(toResults.end(), results.begin(), results.end());
        toNotes.insert(toNotes.end(), notes.begin(), notes.end());
        if (failed) toErrors.insert(toErrors.end(), errors.begin(), errors.end());
        return !failed;
    }

    // On the main thread: progress (request, percent) and the end.
    std::function<void(TExtractRequest&, int)> onProgress;
    std::function<void(TExtractRequest&)> onFinished;
};

}  // namespace qor
