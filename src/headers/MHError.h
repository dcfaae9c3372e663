#pragma once
// Failures of the header store: each names the file concerned.

#include <string>

#include "common/Errors.h"

namespace qor {

class EMH_Error : public EQorError {
public:
    EMH_Error(const std::string& message, const std::string& path) : EQorError(message), path_(path) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// FILES.DAT, FILESIDX.DAT or SUBJECTSFREE.DAT of 2 GiB or more.
class EMH_FileTooBig : public EMH_Error {
public:
    explicit EMH_FileTooBig(const std::string& path) : EMH_Error("File is too big: " + path, path) {}
};

// A size that does not fit the layout, a bucket that ends early, a value
// no writer of ours produces.
class EMH_FileDamaged : public EMH_Error {
public:
    explicit EMH_FileDamaged(const std::string& path) : EMH_Error("File is damaged or invalid: " + path, path) {}
};

// A FILESIDX.DAT position outside the valid range.
class EMH_IndexOutOfRange : public EMH_Error {
public:
    explicit EMH_IndexOutOfRange(const std::string& path)
        : EMH_Error("Index error in file " + path + ". (damaged or invalid?)", path) {}
};

}  // namespace qor
