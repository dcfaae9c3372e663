#pragma once
// Stored RAR 5.0 sets (rar -m0): a member's bytes are the data areas of its
// headers, one volume after the other, so they can be copied out at the
// speed of the disk instead of passing through the library. TStoredRarSet
// reads every header of a set and says whether that applies; any doubt
// leaves the set to the library.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {

struct TStoredRange {
    size_t volume = 0;  // index into volumes()
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct TStoredMember {
    std::string name;  // as stored, '/' between folders
    bool isDir = false;
    uint64_t size = 0;
    uint32_t crc = 0;   // of the whole file
    uint32_t mode = 0;  // permission bits the file or folder gets
    bool hasMtime = false;
    int64_t mtimeSec = 0;
    uint32_t mtimeNsec = 0;
    size_t headerVolume = 0;  // where its first header is
    std::vector<TStoredRange> ranges;
    bool whole = false;  // every part read (and so its CRC known)
};

// Asked for a volume that is not there (yet): true once it is, false when it will not come.
using TWaitForVolume = std::function<bool(const std::string& volume)>;

// What extracting a member tells; volume is the one the library would name.
struct TStoredEvents {
    std::function<void(const std::string& name, bool isDir)> extracted;
    std::function<void(const std::string& name)> present;
    std::function<void(const std::string& volume, const std::string& name, const std::string& reason)> refused;
    std::function<void(const std::string& volume, const std::string& name, int code)> failed;
    // Bytes of the member written so far.
    std::function<void(const std::string& name, uint64_t done, uint64_t size)> progress;
    // A volume that is not there and will not come: the run stops.
    std::function<void(const std::string& volume)> missingVolume;
};

struct TStoredOutcome {
    // false: the library must do the set; nothing was written but the
    // members in `reported`, which already got their lines.
    bool done = false;
    bool ok = false;     // every member extracted and verified or present
    size_t files = 0;    // extracted or present, folders excluded
    std::string aborted; // the member a missing volume stopped
    std::vector<std::string> reported;
};

class TStoredRarSet {
public:
    // Reads the headers of every volume of the set that starts with
    // firstVolume. A later volume that is not there is asked for with
    // waitForVolume; without it, or when it will not come, the set is not
    // eligible.
    static TStoredRarSet read(const std::string& firstVolume, const TWaitForVolume& waitForVolume = {});
    // Reads the first volume only: extract() reads the others when it needs them.
    static TStoredRarSet readFirstVolume(const std::string& firstVolume);

    // Reads pos..pos+len of the volume into buf; fewer bytes at its end.
    using TReadAt = std::function<size_t(uint64_t pos, void* buf, size_t len)>;
    // The next volume, in set order: false once the set is found not
    // eligible (why() says why).
    bool addVolume(const std::string& path, uint64_t size, const TReadAt& readAt);

    // Every header read, the last volume among them, and nothing in doubt.
    bool eligible() const { return why_.empty() && complete_; }
    const std::string& why() const { return why_; }
    bool complete() const { return complete_; }
    // The name of the volume that follows the last one added, empty when
    // there is none or it cannot be told.
    std::string nextVolume() const;
    const std::vector<std::string>& volumes() const { return volumes_; }
    const std::vector<TStoredMember>& members() const { return members_; }

    // Copies every member into dest under the same rules as the library's
    // way: checked names, nothing overwritten, a temporary name renamed once
    // the CRC-32 of what was written matches. The volumes not read yet are
    // read when the copy gets to them, each waited for with waitForVolume as
    // the library would; a doubt found in one leaves the rest to the library.
    TStoredOutcome extract(const std::string& dest, const TStoredEvents& events,
                           const TWaitForVolume& waitForVolume = {});

private:
    enum class TNext { Read, Missing, Doubt };
    TNext readVolume(const std::string& path, const TWaitForVolume& waitForVolume);
    TNext readNextVolume(const TWaitForVolume& waitForVolume);
    bool doubt(std::string why);
    // One block after its common fields: fields..fields+len holds the
    // block's own fields and its extra area, the last extraSize bytes.
    bool addBlock(uint64_t type, uint64_t flags, const uint8_t* fields, size_t len, uint64_t extraSize,
                  uint64_t dataPos, uint64_t dataSize, bool& end);

    std::vector<std::string> volumes_;
    std::vector<TStoredMember> members_;
    std::string why_;
    std::string missing_;  // the volume that did not come
    bool complete_ = false;
    bool mainSeen_ = false;       // in the current volume
    bool multiVolume_ = false;
    bool continues_ = false;      // the last member goes on in the next volume
    bool firstInVolume_ = false;  // no file header yet in the current volume
    uint64_t partsSize_ = 0;      // of the last member so far
    // The last file header's fields, which each part of a member repeats.
    std::string lastName_;
    uint64_t lastFileFlags_ = 0, lastSize_ = 0, lastAttributes_ = 0, lastCompression_ = 0, lastHost_ = 0;
};

// The volume after `path` in a set named name.partN.rar (keeping the number's
// width, one digit more after all nines); empty for a name of another style.
std::string nextNewStyleVolume(const std::string& path);

}  // namespace qor
