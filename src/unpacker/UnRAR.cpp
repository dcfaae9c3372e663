/*
 * Drives one extraction through the library loaded at run time: extract() loads it, switches the
 * thread to a UTF-8 character type, resolves the destination, opens the archive and registers
 * unrarCallback, then reads headers in a loop and hands each member to processMember. The library
 * calls back into handleCallback for volume changes, progress and passwords, which become the
 * public event handlers; an exception from a handler is stored and rethrown once the library has
 * returned. processMember checks each name and link before writing, sends file data to a temporary
 * name and lets finishMember decide between renaming, already present and refused. The failed,
 * aborted and currentDone_ flags are shared by all of these and reset at the start of each
 * extract().
 */
#include "unpacker/UnRAR.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileTools.h"
#include "common/RenameNoReplace.h"
#include "common/StrTools.h"
#include "unpacker/ExtractPath.h"
#include "unpacker/UnRARDll.h"

namespace qor {

// Any code not listed reads "unknown error", including ERAR_UNKNOWN, which extract() passes when
// opening fails without a code.
std::string unrarErrorText(int code) {
    switch (code) {
        case ERAR_END_ARCHIVE: return "end of archive reached";
        case ERAR_NO_MEMORY: return "not enough memory available";
        case ERAR_BAD_DATA: return "bad archive data (damaged/incomplete?)";
        case ERAR_BAD_ARCHIVE: return "bad archive file";
        case ERAR_UNKNOWN_FORMAT: return "unknown format";
        case ERAR_EOPEN: return "file open error";
        case ERAR_ECREATE: return "file create error (disk full?)";
        case ERAR_ECLOSE: return "file close error (disk full?)";
        case ERAR_EREAD: return "file read error";
        case ERAR_EWRITE: return "file write error (disk full?)";
        case ERAR_SMALL_BUF: return "buffer too small";
        // Codes of later library versions; without them a wrong password
        // would read "unknown error".
        case ERAR_MISSING_PASSWORD: return "password required";
        case ERAR_EREFERENCE: return "the file a link refers to is missing";
        case ERAR_BAD_PASSWORD: return "wrong password";
        default: return "unknown error";
    }
}

namespace {

// The library converts between its wide names and 8-bit file names with
// the C library's multibyte functions, so the calling thread must use a
// UTF-8 character type whatever the process locale is (tests and scripts
// often run with "C").
class ScopedUtf8Ctype {
public:
    // Tries the names in order and keeps the first the system has; when none exists, loc_ stays
    // null, the thread keeps its locale and the destructor restores nothing.
    ScopedUtf8Ctype() {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            loc_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (loc_) break;
        }
        // uselocale changes only the calling thread and returns its previous locale, which the
        // destructor puts back.
        if (loc_) old_ = ::uselocale(loc_);
    }
    // The old locale is restored before the new one is freed, since POSIX leaves freeing a locale
    // still in use by the thread undefined.
    ~ScopedUtf8Ctype() {
        if (loc_) {
            ::uselocale(old_);
            ::freelocale(loc_);
        }
    }
    // A copy would restore and free the same locale twice.
    ScopedUtf8Ctype(const ScopedUtf8Ctype&) = delete;
    ScopedUtf8Ctype& operator=(const ScopedUtf8Ctype&) = delete;

private:
    locale_t loc_ = nullptr;
    locale_t old_ = nullptr;
};

// Wide names from the library. Bytes of a name that were not valid UTF-8
// come back as U+E080..U+E0FF behind a U+FFFE mark; they become the bytes again.
std::string wideToUtf8(const wchar_t* s, size_t maxChars) {
    std::string out;
    // maxChars bounds the read, so a buffer the library filled without a terminator is not
    // overrun.
    for (size_t i = 0; i < maxChars && s[i] != 0; ++i) {
        const auto c = static_cast<char32_t>(s[i]);
        // The mark carries no character of its own and is dropped.
        if (c == 0xFFFE) continue;
        if (c >= 0xE080 && c <= 0xE0FF) {
            // Example: U+E0A9 becomes the single byte 0xA9, the byte the name held.
            out += static_cast<char>(c - 0xE000);
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Values beyond Unicode and lone surrogates cannot be encoded, so each becomes U+FFFD.
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

// Strict UTF-8 to the library's wide characters; false on anything malformed.
bool utf8ToWide(std::string_view s, std::wstring& out) {
    std::u32string cps;
    const bool ok = decodeUtf8(s, cps);
    // Whatever was decoded is copied to out even on failure; callers go by the return value.
    out.assign(cps.begin(), cps.end());
    // cps may hold a password's code points, so they are zeroed before the buffer is freed.
    std::fill(cps.begin(), cps.end(), U'\0');
    return ok;
}

void wipe(std::string& s) {
    // The stores go through a volatile pointer so they are not dropped as writes to memory about
    // to be released; clear() alone would leave the bytes in place.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

void wipe(std::wstring& s) {
    volatile wchar_t* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

std::vector<char> cString(const std::string& s) {
    // The library takes non-const char*, so it gets a writable copy ending in a NUL.
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

int CALLBACK unrarCallback(UINT msg, LPARAM userData, LPARAM p1, LPARAM p2) {
    // userData is the TUnRAR pointer extract() passed to setCallback.
    return reinterpret_cast<TUnRAR*>(userData)->handleCallback(msg, p1, p2);
}

// The library writes the file name into fixed fields; a name that fills
// one may have been cut.
constexpr size_t kNameField = sizeof(RARHeaderDataEx::FileName);
// Wide characters of the buffer the library fills with a link's target.
constexpr size_t kRedirChars = 1024;
// Sizes at or above this are the format's "unknown" mark, not a size.
constexpr int64_t kUnknownSize = int64_t{1} << 62;

}  // namespace

// Per-call state of extract(): the handle, dest as given, its resolved real path for containment
// checks, a C copy for processFile, and one header with its link buffer reused for every member.
struct TUnRAR::Run {
    HANDLE handle = nullptr;
    std::string dest;
    std::string destReal;
    std::vector<char> destC;
    std::unique_ptr<RARHeaderDataEx> header = std::make_unique<RARHeaderDataEx>();
    std::vector<wchar_t> redir = std::vector<wchar_t>(kRedirChars);
};

TUnRAR::TUnRAR(const std::string& libraryName) : dll_(std::make_unique<TUnRARDll>(libraryName)) {}

TUnRAR::~TUnRAR() = default;

const std::string& TUnRAR::libraryName() const { return dll_->libraryName(); }

// Marks the run failed and the current member answered; once the run has been stopped onError is
// not called, so codes the library returns after a stop are not passed on.
void TUnRAR::reportError(int code) {
    failed = true;
    currentDone_ = true;
    if (!aborted && onError) onError(*this, code, archiveName_, currentFile_);
}

// An empty fileName refuses an answer, not a member, so the current member's state is left as it
// is.
void TUnRAR::refuse(const std::string& fileName, const std::string& reason) {
    failed = true;
    if (!fileName.empty()) currentDone_ = true;
    if (onRefused) onRefused(*this, fileName, reason);
}

int TUnRAR::abortRun() {
    // -1 tells the library to stop; aborted makes extract() and processMember stop as well.
    aborted = true;
    return -1;
}

int TUnRAR::handleCallback(unsigned msg, long p1, long p2) {
    // Once stopped, every further message is answered with stop.
    if (aborted) return -1;
    // Nothing may unwind through the library's frames: a handler's failure
    // stops the run and is thrown again once the library has returned.
    try {
        switch (msg) {
            case UCM_CHANGEVOLUMEW: {
                // p1 is the library's buffer of kVolumeNameChars wide characters holding the
                // volume name; it may be replaced in place.
                auto* buf = reinterpret_cast<wchar_t*>(p1);
                if (!buf) return abortRun();
                archiveName_ = wideToUtf8(buf, unrar::kVolumeNameChars);
                // A notification: the volume is already open, only a veto can be given.
                if (p2 == RAR_VOL_NOTIFY) {
                    bool cont = true;
                    if (onVolChange) onVolChange(*this, archiveName_, cont);
                    return cont ? 0 : abortRun();
                }
                // Otherwise the volume was not found; without onVolFind the run stops, and a
                // handler may give another name to look for.
                bool cont = false;
                std::string name = archiveName_;
                if (onVolFind) {
                    cont = true;
                    onVolFind(*this, name, cont);
                }
                if (!cont) return abortRun();
                if (name != archiveName_) {
                    std::wstring w;
                    if (!utf8ToWide(name, w)) {
                        refuse("", "the volume name \"" + name + "\" is not valid UTF-8 text");
                        return abortRun();
                    }
                    // The buffer must also take the terminating NUL, so a name of kVolumeNameChars
                    // characters or more is refused.
                    if (w.size() >= unrar::kVolumeNameChars) {
                        refuse("", "volume name longer than " + std::to_string(unrar::kVolumeNameChars - 1) +
                                       " characters");
                        return abortRun();
                    }
                    std::wmemcpy(buf, w.c_str(), w.size() + 1);
                    archiveName_ = name;
                }
                return 0;
            }
            case UCM_PROCESSDATA: {
                // p2 is the size of the latest block; the sum is reset for each member in
                // extract().
                processed_ += p2;
                bool cont = true;
                if (onProgress) onProgress(*this, archiveName_, currentFile_, processed_, currentSize_, cont);
                return cont ? 0 : abortRun();
            }
            case UCM_NEEDPASSWORDW: {
                auto* buf = reinterpret_cast<wchar_t*>(p1);
                // p2 is the buffer size in wide characters; one character and the NUL need at
                // least two.
                if (!buf || p2 <= 1) return abortRun();
                // An abort below leaves the library an empty answer rather than what the buffer
                // held.
                buf[0] = 0;
                // One slot is kept for the NUL: p2 = 128 allows 127 characters, capped to fit the
                // handler's int.
                const int maxLen = static_cast<int>(std::min<long>(p2 - 1, INT_MAX));
                std::string password;
                if (onPasswordNeeded) onPasswordNeeded(*this, password, maxLen);
                if (password.empty()) return abortRun();
                std::wstring w;
                const bool valid = utf8ToWide(password, w);
                // The UTF-8 copy is wiped right after conversion, and the wide copy on every path
                // that leaves.
                wipe(password);
                if (!valid) {
                    wipe(w);
                    refuse("", "the password is not valid UTF-8 text");
                    return abortRun();
                }
                // maxLen counts wide characters, so the check is on w, not on the bytes.
                if (w.size() > static_cast<size_t>(maxLen)) {
                    wipe(w);
                    refuse("", "password longer than " + std::to_string(maxLen) + " characters");
                    return abortRun();
                }
                std::wmemcpy(buf, w.c_str(), w.size() + 1);
                wipe(w);
                return 0;
            }
            // The library asks with 8-bit text only after a wide question
            // went unanswered, which has already stopped the run, or to tell
            // a volume change that was handled in its wide form.
            case UCM_CHANGEVOLUME:
            case UCM_NEEDPASSWORD:
            default:
                return 0;
        }
    } catch (...) {
        // Only the first exception is kept; extract() rethrows it after the header loop ends.
        if (!handlerError_) handlerError_ = std::current_exception();
        return abortRun();
    }
}

bool TUnRAR::extract(const std::string& archive, const std::string& dest) {
    // Everything a previous run set is reset, so one TUnRAR can extract several archives in turn.
    failed = false;
    aborted = false;
    filenames.clear();
    handlerError_ = nullptr;
    archiveName_ = archive;
    currentFile_.clear();
    currentSize_ = 0;
    processed_ = 0;
    currentDone_ = false;

    // Throws EUnRARLoadError before any event; from then on the Unloader unloads on every exit,
    // exceptions included.
    dll_->load();
    struct Unloader {
        TUnRARDll& dll;
        ~Unloader() { dll.unload(); }
    } unloader{*dll_};
    // Set before any library call so names are converted as UTF-8 for the whole run.
    ScopedUtf8Ctype utf8;

    if (archive.empty() || archive.size() > unrar::kMaxPathBytes) {
        refuse("", archive.empty() ? "no archive given"
                                   : "archive path longer than " + std::to_string(unrar::kMaxPathBytes) + " bytes");
        return false;
    }
    Run run;
    run.dest = dest;
    try {
        if (dest.empty()) throw EFileError("No destination folder given", dest);
        // The folder is created first because realpath needs it to exist; destReal is what
        // memberTarget and resolvesInside compare against.
        ensureDir(dest, 0777);
        char real[PATH_MAX];
        if (!::realpath(dest.c_str(), real)) throw EFileError("Cannot use the folder", dest, errno);
        run.destReal = real;
    } catch (const EFileError& e) {
        refuse("", e.what());
        return false;
    }
    run.destC = cString(dest);

    std::vector<char> arcName = cString(archive);
    std::vector<char> comment(32768);
    RAROpenArchiveDataEx open{};
    open.ArcName = arcName.data();
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = comment.data();
    open.CmtBufSize = static_cast<unsigned>(comment.size());
    run.handle = dll_->openArchive(open);
    // A handle with a nonzero OpenResult is closed here, as Closer is not set up yet; ERAR_UNKNOWN
    // stands when there is no handle and no code.
    if (!run.handle || open.OpenResult != 0) {
        if (run.handle) dll_->closeArchive(run.handle);
        reportError(open.OpenResult != 0 ? static_cast<int>(open.OpenResult) : ERAR_UNKNOWN);
        return false;
    }
    struct Closer {
        TUnRARDll& dll;
        HANDLE h;
        ~Closer() { dll.closeArchive(h); }
    } closer{*dll_, run.handle};
    dll_->setCallback(run.handle, unrarCallback, reinterpret_cast<LPARAM>(this));

    RARHeaderDataEx& hd = *run.header;
    int result;
    for (;;) {
        // The header is cleared and its link buffer reattached before each read, so nothing of the
        // previous member is left over.
        std::memset(&hd, 0, sizeof hd);
        hd.RedirName = run.redir.data();
        hd.RedirNameSize = static_cast<unsigned>(run.redir.size());
        run.redir[0] = 0;
        result = dll_->readHeader(run.handle, hd);
        // ERAR_END_ARCHIVE follows the last member; a stop during the read, such as a volume not
        // found, also ends the loop.
        if (result != 0 || aborted) break;
        currentFile_.assign(hd.FileName, strnlen(hd.FileName, kNameField));
        // The size comes in two 32-bit halves: UnpSizeHigh 1 and UnpSize 5 give 4294967301.
        currentSize_ = static_cast<int64_t>(hd.UnpSize) | (static_cast<int64_t>(hd.UnpSizeHigh) << 32);
        processed_ = 0;
        currentDone_ = false;
        processMember(run);
        if (aborted) break;
        // A later failure to read the next header is not this member's.
        currentFile_.clear();
    }
    // The normal end is not an error; any other code is reported with currentFile_ empty.
    if (result != 0 && result != ERAR_END_ARCHIVE) reportError(result);
    // Thrown from here, Closer and Unloader still close the archive and unload the library as the
    // exception leaves.
    if (handlerError_) std::rethrow_exception(handlerError_);
    return !aborted && !failed;
}

void TUnRAR::processMember(Run& run) {
    RARHeaderDataEx& hd = *run.header;
    const std::string name = currentFile_;
    const bool isDir = (hd.Flags & RHDF_DIRECTORY) != 0;

    auto skip = [&] {
        // RAR_SKIP moves the library past the member's data, so the next readHeader reads the next
        // member.
        const int r = dll_->processFile(run.handle, RAR_SKIP, nullptr, nullptr);
        if (r != 0) reportError(r);
    };
    auto refuseMember = [&](const std::string& reason) {
        refuse(name, reason);
        skip();
    };

    // A name that reaches the end of the fixed field may have been cut, so it is refused rather
    // than written under a shorter name.
    if (name.size() >= kNameField - 1) return refuseMember("name too long");
    // memberTarget gives either a refusal or the checked path and the final path the member gets
    // under dest.
    const TMemberTarget target = memberTarget(run.dest, run.destReal, name, unrar::kMaxPathBytes);
    if (!target.refusal.empty()) return refuseMember(target.refusal);
    const TMemberPath& path = target.path;
    const std::string& finalPath = target.finalPath;

    // Links are checked before anything is written: the target must pass checkLinkTarget, and a
    // hard link or file copy must refer to a path that stays inside destReal once joined to dest.
    if (hd.RedirType != unrar::kRedirNone) {
        const std::string linkTarget = wideToUtf8(run.redir.data(), run.redir.size());
        if (std::string why = checkLinkTarget(hd.RedirType, path, linkTarget); !why.empty()) return refuseMember(why);
        if ((hd.RedirType == unrar::kRedirHardlink || hd.RedirType == unrar::kRedirFileCopy) &&
            !resolvesInside(joinPath(run.dest, checkMemberName(linkTarget).relative()), run.destReal))
            return refuseMember("link target outside the destination");
    }

    std::vector<char> finalC = cString(finalPath);
    // A folder is made under its final name directly; there is no data to verify.
    if (isDir) {
        if (std::string why = folderInTheWay(finalPath); !why.empty()) return refuseMember(why);
        const int r = dll_->processFile(run.handle, RAR_EXTRACT, run.destC.data(), finalC.data());
        // A stop during processFile has already been answered, so no error is added.
        if (aborted) return;
        if (r != 0) return reportError(r);
        currentDone_ = true;
        if (onExtracted) onExtracted(*this, name, true);
        return;
    }

    // A file already there is never overwritten. A regular one of the
    // member's size may be this member from an earlier run: the data still
    // goes to a temporary name to be verified, and the two are compared.
    bool present = false;
    // Links and members of unknown size pass -1 so no size is compared; present is set when an
    // existing file may be this member.
    if (std::string why = fileInTheWay(finalPath,
                                       hd.RedirType != unrar::kRedirNone || currentSize_ >= kUnknownSize ? -1
                                                                                                         : currentSize_,
                                       present);
        !why.empty())
        return refuseMember(why);
    std::string temp;
    try {
        // A failure to find a free temporary name refuses only this member.
        temp = freeTempName(finalPath);
    } catch (const EFileError& e) {
        return refuseMember(e.what());
    }
    // From here the guard removes the temporary file on every return unless released.
    TTempFile guard(temp);
    std::vector<char> tempC = cString(temp);
    const int r = dll_->processFile(run.handle, RAR_EXTRACT, run.destC.data(), tempC.data());
    if (aborted) return;
    if (r != 0) return reportError(r);

    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0) {
        // Released because there is no file for the guard to remove.
        guard.release();
        return refuse(name, "not created by the library");
    }
    // For a plain file, anything but a regular file of the announced size, when that is known,
    // counts as bad data and the guard removes it.
    if (hd.RedirType == unrar::kRedirNone &&
        (!S_ISREG(st.st_mode) || (currentSize_ < kUnknownSize && static_cast<int64_t>(st.st_size) != currentSize_)))
        return reportError(ERAR_BAD_DATA);
    std::string refusal;
    // finishMember compares with a file found present or renames the temporary file to the final
    // name.
    switch (finishMember(temp, finalPath, present, refusal)) {
        case TMemberEnd::Refused:
            return refuse(name, refusal);
        case TMemberEnd::Present:
            currentDone_ = true;
            filenames.push_back(name);
            if (onAlreadyPresent) onAlreadyPresent(*this, name);
            return;  // the guard removes the verified copy
        case TMemberEnd::Extracted:
            guard.release();
            currentDone_ = true;
            filenames.push_back(name);
            if (onExtracted) onExtracted(*this, name, false);
            return;
    }
}

}  // namespace qor
