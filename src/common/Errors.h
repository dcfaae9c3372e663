#pragma once
// Failure classes shared by the engine. Every failure carries a message
// meant for the user; cancelling uses the silent EAbort.

#include <stdexcept>
#include <string>

namespace qor {

class EQorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Silent abort: a cancelled operation unwinds with this and nobody reports it.
class EAbort : public EQorError {
public:
    EAbort() : EQorError("Operation aborted") {}
};

// A file-system call failed; the message names the path and the reason.
class EFileError : public EQorError {
public:
    EFileError(const std::string& action, const std::string& path, int err);
    EFileError(const std::string& message, const std::string& path);
    const std::string& path() const { return path_; }
    int errorCode() const { return err_; }

private:
    std::string path_;
    int err_ = 0;
};

// A record file is shorter than the values it announces.
class EUnexpectedEOFError : public EQorError {
public:
    explicit EUnexpectedEOFError(const std::string& fileName);
};

// A text that should hold a number does not.
class EConvertError : public EQorError {
public:
    using EQorError::EQorError;
};

}  // namespace qor
