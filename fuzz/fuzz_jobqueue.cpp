// Job-queue files: any bytes give the jobs of the whole records before the
// first bad one and a report, never a crash or a huge allocation; no job
// comes back running. The two kinds read records shaped as the download
// and post jobs write them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/BufferedReadFile.h"
#include "jobs/BaseJob.h"
#include "jobs/JobQueueFile.h"
#include "jobs/JobRegistry.h"

namespace {

class RecordJob : public qor::TBaseJob {
public:
    explicit RecordJob(int32_t kind)
        : TBaseJob(kind == 1 ? qor::TJobKind::DownloadArticles : qor::TJobKind::PostMessage), kind_(kind) {}
    int32_t storedKind() const override { return kind_; }
    void loadFromFile(qor::TBufferedReadFile& in) override {
        loadHeader(in);
        std::vector<std::string> list;
        if (kind_ == 1) {
            in.readString();  // server, source kind, source, connections, three flags
            in.readInteger();
            in.readString();
            in.readInteger();
            for (int i = 0; i < 3; ++i) in.readByte();
            in.readString();  // folder, masks, two flags, three file names
            in.readStrings(list);
            in.readStrings(list);
            in.readByte();
            in.readByte();
            for (int i = 0; i < 3; ++i) in.readString();
        } else {
            for (int i = 0; i < 3; ++i) in.readString();  // server, sender name and address
            in.readStrings(list);                          // groups, references
            in.readStrings(list);
            in.readString();                               // subject, body, attachments
            in.readStrings(list);
            in.readStrings(list);
            in.readString();                               // newsreader, two dates
            in.readDouble();
            in.readDouble();
        }
    }
    void afterLoad() override {
        if (info4 == "drop") throw std::runtime_error("dropped");
    }

protected:
    void startWork() override {}

private:
    int32_t kind_;
};

const qor::TJobRegistry& registry() {
    static qor::TJobRegistry r = [] {
        qor::TJobRegistry reg;
        for (int32_t k : {1, 2})
            reg.add(k, k == 1 ? "download" : "post",
                    [k](const qor::TJobContext&) { return std::make_unique<RecordJob>(k); });
        return reg;
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qor::TBufferedReadFile in;
    in.openMemory(std::string_view(reinterpret_cast<const char*>(data), size), "jobs.dat");
    std::vector<std::unique_ptr<qor::TBaseJob>> jobs;
    const qor::TJobFileReport r = qor::readJobRecords(in, "jobs.dat", registry(), qor::TJobContext{}, jobs);
    if (jobs.size() != r.jobsRead) abort();
    if (!r.complete() && r.messages.empty()) abort();
    if (r.stoppedAt > static_cast<int64_t>(size)) abort();
    for (const auto& j : jobs)
        if (j->isRunning() || static_cast<int>(j->state()) >= qor::kJobStateCount) abort();
    return 0;
}
