#pragma once
// The UnRAR library, loaded at run time. The product does not ship it: on
// Debian it is the non-free package libunrar5. Includes the library's
// header, so only .cpp files should include this one.

#include <string>

#include "unpacker/UnRAR.h"
#include "unpacker/UnRARHeader.h"

namespace qor {

class TUnRARDll {
public:
    explicit TUnRARDll(std::string libraryName = kUnRARLibrary);
    ~TUnRARDll();
    TUnRARDll(const TUnRARDll&) = delete;
    TUnRARDll& operator=(const TUnRARDll&) = delete;

    // Loads the library and binds all nine entry points; does nothing when
    // loaded. Throws EUnRARLoadError.
    void load();
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    const std::string& libraryName() const { return libraryName_; }

    // Each loads the library first when needed.
    HANDLE openArchive(RAROpenArchiveDataEx& data);
    int closeArchive(HANDLE archive);
    int readHeader(HANDLE archive, RARHeaderDataEx& header);
    int processFile(HANDLE archive, int operation, char* destPath, char* destName);
    void setCallback(HANDLE archive, UNRARCALLBACK callback, LPARAM userData);
    int getDllVersion();

private:
    std::string libraryName_;
    void* handle_ = nullptr;
    decltype(&::RAROpenArchive) openArchive_ = nullptr;
    decltype(&::RAROpenArchiveEx) openArchiveEx_ = nullptr;
    decltype(&::RARCloseArchive) closeArchive_ = nullptr;
    decltype(&::RARReadHeader) readHeader_ = nullptr;
    decltype(&::RARReadHeaderEx) readHeaderEx_ = nullptr;
    decltype(&::RARProcessFile) processFile_ = nullptr;
    decltype(&::RARSetCallback) setCallback_ = nullptr;
    decltype(&::RARSetPassword) setPassword_ = nullptr;
    decltype(&::RARGetDllVersion) getDllVersion_ = nullptr;
};

}  // namespace qor
