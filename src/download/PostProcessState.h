#pragma once
// What post-processing of a download job has got done, kept in a working
// file beside the job's others, so a restart neither repeats a finished step
// nor trusts one that was cut off: a set counts as whole again only while
// every file of it still has the size and modification time it had when the
// check passed; a RAR set counts as unpacked only once the unpack ended
// whole (the unpacker writes each member under a temporary name first, so a
// cut-off run leaves nothing under a member's name to trust).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "par2/Par2Verify.h"

namespace qor {

// A file as it was on disk: size and modification time in nanoseconds.
struct TFileStamp {
    std::string name;  // in the download folder
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const TFileStamp&) const = default;
};
// The stamp of folder/name now; none when it is no regular file.
std::optional<TFileStamp> fileStamp(const std::string& folder, const std::string& name);
// All of them still as stamped.
bool unchanged(const std::string& folder, const std::vector<TFileStamp>& files);

struct TPostProcessState {
    // The NZB file's password, taken when the job was made.
    std::string password;
    // Files whose yEnc checksums the download vouched for, stamped when they were written.
    struct Vouched {
        TFileStamp file;
        uint32_t crc = 0;
        bool operator==(const Vouched&) const = default;
    };
    std::vector<Vouched> vouched;
    // Recovery volumes (file identifiers of the list) a repair asked for.
    std::set<int32_t> volumesReleased;
    // Sets found whole, after a repair when one ran.
    struct SetDone {
        std::string index;
        uint64_t blocksRepaired = 0;
        std::vector<TFileStamp> files;
        bool operator==(const SetDone&) const = default;
    };
    std::vector<SetDone> sets;
    // RAR sets unpacked whole: first volume, members written, and their
    // names in the download folder (the job window lists them).
    struct Unpacked {
        std::string first;
        uint64_t files = 0;
        std::vector<std::string> names;
        bool operator==(const Unpacked&) const = default;
    };
    std::vector<Unpacked> unpacked;
    // Every step passed and the par2 and RAR files are being removed: a
    // restart only finishes that, since the sets are no longer whole on disk.
    bool removing = false;

    const SetDone* setDone(const std::string& index) const;
    const Unpacked* unpackedSet(const std::string& first) const;
    void addVouched(const std::string& folder, const std::string& name, uint32_t crc);
    // The vouched files still as they were, for par2Verify.
    std::vector<TPar2KnownFile> knownFiles(const std::string& folder) const;

    bool empty() const { return *this == TPostProcessState(); }
    bool operator==(const TPostProcessState&) const = default;

    // One line per entry, fields separated by TAB, bytes below 0x20 and '%'
    // written as %XX. Reading skips lines it does not know or cannot read.
    std::string toText() const;
    static TPostProcessState fromText(std::string_view text);
};

}  // namespace qor
