/*
 * Reads and writes job-queue files as a run of kind numbers, each followed by that job's own
 * record. readJobFile tells a missing file apart from one that cannot be opened, then
 * readJobRecords walks the records until the end or the first one it cannot get past, collecting
 * jobs and filling one report for the user. writeJobFile writes the kind and then the job's record
 * for each job that has a stored kind.
 */
#include "jobs/JobQueueFile.h"

#include <exception>

#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Errors.h"
#include "jobs/BaseJob.h"
#include "jobs/JobRegistry.h"

namespace qor {
namespace {

constexpr int64_t kQueueFileBuffer = 61440;

// For example, bytesText(1) gives "1 byte" and bytesText(40) gives "40 bytes".
std::string bytesText(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The kinds the file format itself names, for messages when no code for
// them is linked in.
std::string kindText(int32_t kind) {
    const std::string n = "kind " + std::to_string(kind);
    if (kind == 1) return n + " (download job)";
    if (kind == 2) return n + " (post job)";
    return n;
}

// at is where the failed record begins, not where the failure happened, so the whole failed record
// counts as not read: a file of 1000 bytes stopped at 880 reports 120 bytes not read.
void stop(TJobFileReport& r, const TBufferedReadFile& in, int64_t at, const std::string& why) {
    r.stoppedAt = at;
    r.bytesLeft = in.size() - at;
    r.messages.push_back(why + "; reading stopped there (" + bytesText(r.bytesLeft) + " not read)");
}

}  // namespace

TJobFileReport readJobRecords(TBufferedReadFile& in, const std::string& name, const TJobRegistry& registry,
                              const TJobContext& context, std::vector<std::unique_ptr<TBaseJob>>& jobs) {
    TJobFileReport r;
    while (!in.eof()) {
        // Taken before the kind is read, so that stoppedAt and the messages point at the start of
        // the record.
        const int64_t at = in.position();
        const std::string where = name + ": the job record at byte " + std::to_string(at);
        int32_t kind = 0;
        try {
            kind = in.readInteger();
        } catch (const std::exception&) {
            r.damaged = true;
            stop(r, in, at, where + " is cut off");
            break;
        }
        const TJobKindInfo* info = registry.find(kind);
        // There is no skipping an unknown kind: records carry no length, so the reader cannot find
        // where the next one begins.
        if (!info) {
            r.unknownKind = kind;
            stop(r, in, at, where + " is of " + kindText(kind) + ", which this program does not know");
            break;
        }
        std::unique_ptr<TBaseJob> job;
        try {
            job = info->create(context);
            // A factory that hands back no job is treated like a record that cannot be read.
            if (!job) throw EQorError("no job was made");
            job->loadFromFile(in);
        } catch (const std::exception& e) {
            r.damaged = true;
            stop(r, in, at, where + " (" + info->name + ") cannot be read: " + e.what());
            break;
        }
        // By now the record has been consumed whole and the reader stands at the next one, so a
        // failure drops only this job and reading goes on.
        try {
            job->afterLoad();
        } catch (const std::exception& e) {
            ++r.jobsDropped;
            r.messages.push_back(where + " (" + info->name + " \"" + job->info3 + "\") was dropped: " + e.what());
            continue;
        }
        jobs.push_back(std::move(job));
        ++r.jobsRead;
    }
    return r;
}

TJobFileReport readJobFile(const std::string& path, const TJobRegistry& registry, const TJobContext& context,
                           std::vector<std::unique_ptr<TBaseJob>>& jobs) {
    // Checked before opening, so that a missing file (status Missing) is told apart from one that
    // exists but cannot be opened (Unreadable).
    if (!fileExists(path)) {
        TJobFileReport r;
        r.status = LoadStatus::Missing;
        return r;
    }
    TBufferedReadFile in;
    try {
        in.open(path, kQueueFileBuffer);
    } catch (const std::exception& e) {
        TJobFileReport r;
        r.status = LoadStatus::Unreadable;
        r.messages.push_back(e.what());
        return r;
    }
    return readJobRecords(in, extractFileName(path), registry, context, jobs);
}

void writeJobFile(const std::string& path, const std::vector<const TBaseJob*>& jobs) {
    TBufferedWriteFile out;
    out.openAtomic(path, kQueueFileBuffer, 0600);
    for (const TBaseJob* job : jobs) {
        const int32_t kind = job->storedKind();
        // A kind of 0 marks a job that is not stored; nothing at all is written for it.
        if (kind == 0) continue;
        out.writeInteger(kind);
        job->saveToFile(out);
    }
    out.close();
}

}  // namespace qor
