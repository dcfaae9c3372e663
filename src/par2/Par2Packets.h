#pragma once
// The packets of a PAR 2.0 set: main, file description, slice checksums
// (IFSC) and creator are read; recovery slices are only counted. Every
// packet's length is checked against what is left and its MD5 against its
// contents before anything in it is used; a damaged packet is skipped and
// reading goes on at the next packet signature.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "par2/Md5.h"

namespace qor {

struct TPar2Slice {
    Md5Digest md5{};  // of the slice, the last one padded with zero bytes
    uint32_t crc = 0;
};

struct TPar2File {
    Md5Digest id{};
    Md5Digest md5{};       // of the whole file
    Md5Digest md5First{};  // of its first 16 KiB (all of it when shorter)
    uint64_t length = 0;
    std::string name;                // as stored: '/' between folders
    std::vector<TPar2Slice> slices;  // empty when no valid IFSC packet was read
    bool hasSlices = false;
};

class TPar2Set {
public:
    static constexpr uint64_t kFirstBytes = 16384;

    // Adds the packets of one .par2 file; an unreadable file throws EFileError.
    void readFile(const std::string& path);
    void readMemory(std::string_view data);

    // The set of the first main packet read; false when none was found.
    bool hasMain() const { return haveMain_; }
    const Md5Digest& setId() const { return setId_; }
    uint64_t sliceSize() const { return sliceSize_; }
    // The files recovery covers, in the main packet's order; entries whose
    // description packet was never read valid are left out (see missingDescriptions).
    std::vector<TPar2File> recoveryFiles() const;
    size_t missingDescriptions() const;
    // Distinct recovery slices read valid for the set.
    uint64_t recoveryBlocks() const;
    const std::string& creator() const;
    // Packets skipped as damaged (bad signature, length or MD5, or contents
    // that do not hold together).
    uint64_t damagedPackets() const { return damaged_; }

    static uint64_t sliceCount(uint64_t length, uint64_t sliceSize) {
        return sliceSize == 0 ? 0 : length / sliceSize + (length % sliceSize != 0);
    }

private:
    struct PerSet {
        bool haveMain = false;
        uint64_t sliceSize = 0;
        std::vector<Md5Digest> recoveryIds;
        std::map<Md5Digest, TPar2File> files;
        std::map<Md5Digest, std::vector<TPar2Slice>> slices;
        std::set<std::pair<uint32_t, uint64_t>> recovery;  // exponent, data length
        std::string creator;
    };
    friend class TPar2PacketScanner;
    void takePacket(const Md5Digest& setId, std::string_view type, std::string_view body);
    void takeRecoverySlice(const Md5Digest& setId, uint32_t exponent, uint64_t dataLength);
    const PerSet* chosen() const;

    std::map<Md5Digest, PerSet> sets_;
    bool haveMain_ = false;
    Md5Digest setId_{};
    uint64_t sliceSize_ = 0;
    uint64_t damaged_ = 0;
};

}  // namespace qor
