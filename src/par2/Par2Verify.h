#pragma once
// Checks the files of a PAR 2.0 set in a folder against its .par2 files:
// each file's MD5 first, and for a file that fails it the slices one by
// one (CRC-32, then MD5) to count the blocks a repair needs. A missing
// file is looked for under other names by its first 16 KiB's MD5.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

enum class Par2FileState { Ok, Damaged, Missing, Renamed };

struct TPar2FileResult {
    std::string name;                 // as the set names it
    Par2FileState state = Par2FileState::Ok;
    uint64_t blocks = 0;              // the file's slices
    uint64_t blocksNeeded = 0;        // damaged or missing slices
    std::string foundAs;              // Renamed: the name it has in the folder
    bool unsafeName = false;          // a name that would leave the folder: never looked for
    bool byCrc = false;               // Ok without a read: its known CRC-32 is the one the slices make
};

struct TPar2VerifyResult {
    std::vector<TPar2FileResult> files;
    uint64_t blocksNeeded = 0;
    uint64_t recoveryBlocks = 0;
    uint64_t sliceSize = 0;
    uint64_t damagedPackets = 0;
    size_t missingDescriptions = 0;  // files the set lists whose description was never read valid
    std::vector<std::string> par2Files;  // read, in order

    bool allOk() const;
    bool repairPossible() const { return !allOk() && missingDescriptions == 0 && blocksNeeded <= recoveryBlocks; }
};

// A file whose CRC-32 is known already (the download checked it): when its
// size and CRC agree with the set's slices it is taken as whole unread.
struct TPar2KnownFile {
    std::string name;  // as the set names it
    uint64_t size = 0;
    uint32_t crc = 0;
};

struct TPar2VerifyOptions {
    std::string folder;    // where the set's files are
    std::string par2File;  // the set's index; empty: the .par2 files in folder
    unsigned threads = 0;  // 0: one per core
    std::vector<TPar2KnownFile> known;
};

// Throws EQorError when no .par2 file holds a valid main packet.
TPar2VerifyResult par2Verify(const TPar2VerifyOptions& options);

}  // namespace qor
