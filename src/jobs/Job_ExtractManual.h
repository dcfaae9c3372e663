#pragma once
// Decodes article files that are already on disk (".nws", ".eml"): one
// extraction request with all the files, in the order given, into one
// folder. The user's files are never deleted. Not kept in the queue files.

#include <functional>
#include <string>
#include <vector>

#include "articles/EmlExtractor.h"
#include "jobs/BaseJob.h"

namespace qor {

class TExtractQueue;
class TExtractRequest;

class TJob_ExtractManual : public TBaseJob {
public:
    // Info1 is "Files: N" for the files, Info2 the folder.
    TJob_ExtractManual(TExtractQueue& extractQueue, std::vector<std::string> files, std::string destFolder);
    ~TJob_ExtractManual() override;

    TExtractQueue& extractQueue;
    std::vector<std::string> files;
    TExtractOptions extraction;

    // Results.
    std::vector<std::string> extractedFiles;
    std::vector<TExtractedFile> results;  // the same files with their status
    std::vector<std::string> notes;       // attachments passed over and why

    // Fired when the job ends (Canceled, Error or Finished).
    std::function<void(TJob_ExtractManual&)> onFinished;

    // "Files: %.0n".
    static std::string filesInfo(size_t count);

protected:
    void finished() override;
    void startWork() override;
    void withdrawWork() override;

private:
    void progress(int percent);
    void requestFinished(TExtractRequest& r);
};

}  // namespace qor
