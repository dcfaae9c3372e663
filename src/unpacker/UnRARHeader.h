#pragma once
// The UnRAR library's own header (libunrar-dev) declares its records,
// constants and entry points for every platform; on Linux it expects _UNIX
// to choose the Unix spellings of its types. Only .cpp files include this,
// so its macros (HANDLE, UINT, CALLBACK ...) stay out of other headers.

#include <cwchar>

#ifndef _UNIX
#define _UNIX
#define QOR_UNRAR_UNDEF_UNIX
#endif
#include <unrar/dll.hpp>
#ifdef QOR_UNRAR_UNDEF_UNIX
#undef _UNIX
#undef QOR_UNRAR_UNDEF_UNIX
#endif

namespace qor::unrar {

// Kinds of RedirType in the extended header; the public header names the
// field but not its values.
enum RedirKind : unsigned {
    kRedirNone = 0,
    kRedirUnixSymlink = 1,
    kRedirWinSymlink = 2,
    kRedirJunction = 3,
    kRedirHardlink = 4,
    kRedirFileCopy = 5,
};

// The library does not tell the size of the volume-name buffer it hands to
// the change-volume callback; every version has at least this many
// characters, so longer names are refused rather than written past it.
constexpr size_t kVolumeNameChars = 1024;

// Paths handed to the library as 8-bit text end up in buffers of the same
// minimum size once the library converts them.
constexpr size_t kMaxPathBytes = 1023;

}  // namespace qor::unrar
