// Post-job records as the program reads them from "jobs.dat", with the
// real job class: any bytes give the jobs of the whole records before the
// first bad one, never a crash or a huge allocation; a job read back never
// runs, and its file count is its number of attachments.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "common/BufferedReadFile.h"
#include "jobs/JobQueueFile.h"
#include "jobs/JobRegistry.h"
#include "jobs/Job_PostMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qor::TBufferedReadFile in;
    in.openMemory(std::string_view(reinterpret_cast<const char*>(data), size), "jobs.dat");
    std::vector<std::unique_ptr<qor::TBaseJob>> jobs;
    static const qor::TJobRegistry registry = [] {
        qor::TJobRegistry r;
        qor::TJob_PostMessage::registerKind(r);
        return r;
    }();
    const qor::TJobFileReport r = qor::readJobRecords(in, "jobs.dat", registry, qor::TJobContext{}, jobs);
    if (jobs.size() != r.jobsRead) abort();
    for (const auto& job : jobs) {
        if (job->isRunning()) abort();
        if (const auto* post = dynamic_cast<const qor::TJob_PostMessage*>(job.get()))
            if (static_cast<size_t>(post->fileCount()) != post->attachments().size()) abort();
    }
    return 0;
}
