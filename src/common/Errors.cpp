/*
 * Builds the user messages of the file and end-of-file errors, either from an action, a quoted
 * path and the system text for an error number, or from a ready message.
 */
#include "common/Errors.h"

#include <cstring>

namespace qor {

EFileError::EFileError(const std::string& action, const std::string& path, int err)
    : EQorError(action + " \"" + path + "\": " + std::strerror(err)), path_(path), err_(err) {}

EFileError::EFileError(const std::string& message, const std::string& path)
    : EQorError(message), path_(path) {}

EUnexpectedEOFError::EUnexpectedEOFError(const std::string& fileName)
    : EQorError("File is damaged or invalid: " + fileName) {}

}  // namespace qor
