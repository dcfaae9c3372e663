// The headers of RAR volumes as the stored-set reader takes them: volumes
// one after the other, split at "\n--volume--\n". Whatever it finds eligible
// must lie inside its volumes and add up.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "unpacker/StoredRar.h"

// Runs the reader over the input cut into volumes, then checks that every member of an eligible
// set lies inside the volumes it names and that its ranges add up to its size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::string_view kSeparator = "\n--volume--\n";
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> volumes;
    // An input without the separator, an empty one included, gives a single volume; a separator at
    // the very end gives an empty last volume.
    for (size_t start = 0;;) {
        const size_t at = in.find(kSeparator, start);
        volumes.push_back(in.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + kSeparator.size();
    }

    qor::TStoredRarSet set;
    size_t added = 0;
    for (const std::string_view v : volumes) {
        const std::string name = "set.part" + std::to_string(added + 1) + ".rar";
        ++added;
        // The reader copies from the volume's own bytes. A position at or past its end gives 0,
        // and a read near the end is cut short: position 10 of a 12-byte volume with len 8 copies
        // 2 bytes.
        const bool more = set.addVolume(name, v.size(), [v](uint64_t pos, void* buf, size_t len) {
            if (pos >= v.size()) return size_t{0};
            const size_t n = std::min<size_t>(len, v.size() - pos);
            std::memcpy(buf, v.data() + pos, n);
            return n;
        });
        // Once the reader wants no more volumes or the set is complete, no further volume is
        // offered. Otherwise the name it asks for must be the next one in the numbering.
        if (!more || set.complete()) break;
        if (set.nextVolume() != "set.part" + std::to_string(added + 1) + ".rar") std::abort();
    }
    if (!set.eligible()) {
        if (set.complete() && set.why().empty()) std::abort();
        return 0;
    }
    if (set.volumes().size() != added) std::abort();
    for (const qor::TStoredMember& m : set.members()) {
        if (m.name.empty() || m.headerVolume >= added) std::abort();
        if (m.isDir && (!m.ranges.empty() || m.size != 0)) std::abort();
        uint64_t total = 0;
        for (const qor::TStoredRange& r : m.ranges) {
            if (r.volume >= added) std::abort();
            const uint64_t volumeSize = volumes[r.volume].size();
            // The offset is tested first so that volumeSize - r.offset cannot wrap. A range ending
            // exactly at the volume's end passes.
            if (r.offset > volumeSize || r.length > volumeSize - r.offset) std::abort();
            total += r.length;
        }
        if (!m.isDir && total != m.size) std::abort();
    }
    return 0;
}
