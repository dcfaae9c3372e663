#pragma once
// The job-queue file ("jobs.dat", "finished.dat"): for every stored job in
// queue order its kind number (32-bit little-endian) and its record, until
// the end of the file; no header, count or trailer.
//
// The records carry no length, so a reader can only go on after a record
// it read whole. Reading therefore stops at the first record it cannot
// read (cut off, damaged, or of a kind this program does not know); every
// whole record before it is kept. A record that was read whole but whose
// job cannot be set up (its working files are gone) drops that job only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/FileTools.h"

namespace qor {

class TBaseJob;
class TBufferedReadFile;
class TJobRegistry;
struct TJobContext;

struct TJobFileReport {
    LoadStatus status = LoadStatus::Ok;  // Missing: no file; Unreadable: it could not be opened
    size_t jobsRead = 0;
    size_t jobsDropped = 0;              // whole records whose job could not be set up
    bool damaged = false;                // stopped at a cut-off or damaged record
    std::optional<int32_t> unknownKind;  // stopped at a record of this kind
    int64_t stoppedAt = -1;              // where the record reading stopped at begins
    int64_t bytesLeft = 0;               // bytes from there to the end
    std::vector<std::string> messages;   // one line per problem, for the user
    std::string badCopy;                 // the copy kept of a file not read whole

    // Every byte of the file was understood and every job set up.
    bool complete() const {
        return status != LoadStatus::Unreadable && !damaged && !unknownKind && jobsDropped == 0;
    }
};

// Reads the records from a reader positioned at the start; jobs read whole
// are appended to jobs. Never throws for bad data. name is used in the
// messages.
TJobFileReport readJobRecords(TBufferedReadFile& in, const std::string& name, const TJobRegistry& registry,
                              const TJobContext& context, std::vector<std::unique_ptr<TBaseJob>>& jobs);

// Reads a queue file. A missing file is no problem (status Missing).
TJobFileReport readJobFile(const std::string& path, const TJobRegistry& registry, const TJobContext& context,
                           std::vector<std::unique_ptr<TBaseJob>>& jobs);

// Writes every job that has a stored kind, in the given order, through a
// temporary file that replaces the old one only when complete (its folder
// is created when missing). Write errors throw; the old file stays whole.
void writeJobFile(const std::string& path, const std::vector<const TBaseJob*>& jobs);

}  // namespace qor
