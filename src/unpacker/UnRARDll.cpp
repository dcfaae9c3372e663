/*
 * Opens the UnRAR library with dlopen and binds its entry points to function pointers. Every
 * public wrapper calls load() first, so one used after unload() loads the library again before
 * calling. Failures throw EUnRARLoadError naming the package to install, and a failed binding
 * unloads so the next load() starts afresh.
 */
#include "unpacker/UnRARDll.h"

#include <dlfcn.h>

namespace qor {

TUnRARDll::TUnRARDll(std::string libraryName) : libraryName_(std::move(libraryName)) {}

TUnRARDll::~TUnRARDll() { unload(); }

namespace {

template <typename Fn>
void bindEntry(void* handle, const char* name, Fn& fn, const std::string& library) {
    ::dlerror();
    void* sym = ::dlsym(handle, name);
    // A null symbol counts as missing; the message names the package to install.
    if (!sym) {
        throw EUnRARLoadError("The UnRAR library \"" + library + "\" lacks the entry point \"" + name +
                              "\". Install the package " + kUnRARPackage + ".");
    }
    fn = reinterpret_cast<Fn>(sym);
}

}  // namespace

void TUnRARDll::load() {
    // Already loaded: the bound pointers stay as they are.
    if (handle_) return;
    ::dlerror();
    // RTLD_NODELETE: the library keeps worker threads and static objects of
    // its own; unloading only forgets our entry points, never unmaps code
    // a thread of the library might still run.
    void* h = ::dlopen(libraryName_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) {
        // The reason of the failed dlopen, or null when none is recorded.
        const char* why = ::dlerror();
        throw EUnRARLoadError("The UnRAR library \"" + libraryName_ + "\" cannot be loaded (" +
                              (why ? why : "unknown reason") + "). Install the package " + kUnRARPackage + ".");
    }
    handle_ = h;
    try {
        bindEntry(h, "RAROpenArchive", openArchive_, libraryName_);
        bindEntry(h, "RAROpenArchiveEx", openArchiveEx_, libraryName_);
        bindEntry(h, "RARCloseArchive", closeArchive_, libraryName_);
        bindEntry(h, "RARReadHeader", readHeader_, libraryName_);
        bindEntry(h, "RARReadHeaderEx", readHeaderEx_, libraryName_);
        bindEntry(h, "RARProcessFile", processFile_, libraryName_);
        bindEntry(h, "RARSetCallback", setCallback_, libraryName_);
        bindEntry(h, "RARSetPassword", setPassword_, libraryName_);
        bindEntry(h, "RARGetDllVersion", getDllVersion_, libraryName_);
    } catch (...) {
        // A partial binding is undone: handle_ returns to null, so loaded() is false and a later
        // load() tries again.
        unload();
        throw;
    }
}

void TUnRARDll::unload() {
    // The pointers are cleared first, so none outlives the handle being closed.
    openArchive_ = nullptr;
    openArchiveEx_ = nullptr;
    closeArchive_ = nullptr;
    readHeader_ = nullptr;
    readHeaderEx_ = nullptr;
    processFile_ = nullptr;
    setCallback_ = nullptr;
    setPassword_ = nullptr;
    getDllVersion_ = nullptr;
    if (handle_) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

// Calls the Ex form, which takes the extended open structure.
HANDLE TUnRARDll::openArchive(RAROpenArchiveDataEx& data) {
    load();
    return openArchiveEx_(&data);
}

int TUnRARDll::closeArchive(HANDLE archive) {
    load();
    return closeArchive_(archive);
}

int TUnRARDll::readHeader(HANDLE archive, RARHeaderDataEx& header) {
    load();
    return readHeaderEx_(archive, &header);
}

int TUnRARDll::processFile(HANDLE archive, int operation, char* destPath, char* destName) {
    load();
    return processFile_(archive, operation, destPath, destName);
}

void TUnRARDll::setCallback(HANDLE archive, UNRARCALLBACK callback, LPARAM userData) {
    load();
    setCallback_(archive, callback, userData);
}

int TUnRARDll::getDllVersion() {
    load();
    return getDllVersion_();
}

}  // namespace qor
