#pragma once
// One extraction of a RAR archive set through the UnRAR library, with the
// library's callback messages turned into events. Every member name is
// checked before anything is written, and a file appears under its own
// name only after the library has verified its data.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Errors.h"

namespace qor {

inline constexpr const char* kUnRARLibrary = "libunrar.so.5";
inline constexpr const char* kUnRARPackage = "libunrar5";

// The library cannot be loaded or lacks an entry point; the message names
// the package to install.
class EUnRARLoadError : public EQorError {
public:
    using EQorError::EQorError;
};

// The user-facing text of a library error code.
std::string unrarErrorText(int code);

class TUnRARDll;

class TUnRAR {
public:
    explicit TUnRAR(const std::string& libraryName = kUnRARLibrary);
    ~TUnRAR();
    TUnRAR(const TUnRAR&) = delete;
    TUnRAR& operator=(const TUnRAR&) = delete;

    // Extracts every member of the set into dest (created when missing).
    // True when nothing failed, nothing was refused and nothing aborted.
    // Throws EUnRARLoadError, and passes on what an event handler threw
    // once the archive is closed.
    bool extract(const std::string& archive, const std::string& dest);

    bool failed = false;                 // an error was reported or a member refused
    bool aborted = false;                // an event answered "stop"
    // Members extracted in this run or found already present, folders excluded.
    std::vector<std::string> filenames;

    // password: answer, empty to stop; maxLen: characters the library takes.
    std::function<void(TUnRAR&, std::string& password, int maxLen)> onPasswordNeeded;
    std::function<void(TUnRAR&, const std::string& archiveName, const std::string& fileName, int64_t size,
                       int64_t maxSize, bool& cont)>
        onProgress;
    std::function<void(TUnRAR&, const std::string& archiveName, bool& cont)> onVolChange;
    // Without a handler a missing volume stops the run.
    std::function<void(TUnRAR&, std::string& archiveName, bool& cont)> onVolFind;
    std::function<void(TUnRAR&, int err, const std::string& source, const std::string& dest)> onError;
    // A member that is not written, or an answer the library cannot take
    // (fileName empty then). The run goes on unless the answer was needed.
    std::function<void(TUnRAR&, const std::string& fileName, const std::string& reason)> onRefused;
    // A member written and verified.
    std::function<void(TUnRAR&, const std::string& fileName, bool isDirectory)> onExtracted;
    // A member whose file was already there with the verified bytes (a run
    // repeated into the same folder): it counts as done, nothing is written.
    std::function<void(TUnRAR&, const std::string& fileName)> onAlreadyPresent;

    const std::string& archiveName() const { return archiveName_; }
    const std::string& currentFile() const { return currentFile_; }
    // A result (extracted, refused, error) was given for the current member.
    bool currentFileDone() const { return currentDone_; }
    const std::string& libraryName() const;

    // The library's callback; public only for the C trampoline.
    int handleCallback(unsigned msg, long p1, long p2);

private:
    struct Run;
    void reportError(int code);
    void refuse(const std::string& fileName, const std::string& reason);
    int abortRun();
    void processMember(Run& run);

    std::unique_ptr<TUnRARDll> dll_;
    std::string archiveName_;
    std::string currentFile_;
    int64_t currentSize_ = 0;
    int64_t processed_ = 0;
    bool currentDone_ = false;
    std::exception_ptr handlerError_;
};

}  // namespace qor
