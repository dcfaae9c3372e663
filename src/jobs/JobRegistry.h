#pragma once
// The kinds of job the queue files can hold. Each stored job class
// registers its kind number with a factory, in its own source file
// (QOR_JOB_KIND), so the queues never name a concrete job class and a new
// kind needs no change to them. Kind 1 is the download job, kind 2 the
// post job.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qor {

class TBaseJob;
class THomePath;
class TSettings;
class TUsenetServers;
class TMessageHeaderManager;
class TExtractQueue;

// What a job read from a queue file may need; any part may be missing
// (the finished queue is loaded without a file-state notification, qor-cli
// lists jobs without a pool).
struct TJobContext {
    const THomePath* home = nullptr;
    const TSettings* settings = nullptr;
    TUsenetServers* servers = nullptr;
    TMessageHeaderManager* headerManager = nullptr;
    TExtractQueue* extractQueue = nullptr;
    // A download job's notification: job, file identifier, file state.
    std::function<void(TBaseJob&, int32_t, int)> onFileState;
};

using TJobFactory = std::function<std::unique_ptr<TBaseJob>(const TJobContext&)>;

struct TJobKindInfo {
    int32_t kind = 0;
    std::string name;  // short name for messages ("download", "post")
    TJobFactory create;
};

class TJobRegistry {
public:
    // Registers a kind; a second registration of the same number replaces
    // the first. Kind 0 and kinds below it are refused (EQorError).
    void add(int32_t kind, std::string name, TJobFactory create);
    void remove(int32_t kind);
    const TJobKindInfo* find(int32_t kind) const;
    std::vector<int32_t> kinds() const;

private:
    std::map<int32_t, TJobKindInfo> kinds_;
};

// The registry of the program, filled by the QOR_JOB_KIND lines of the job
// classes that are linked in.
TJobRegistry& jobRegistry();

struct TJobKindRegistrar {
    TJobKindRegistrar(int32_t kind, std::string name, TJobFactory create) {
        jobRegistry().add(kind, std::move(name), std::move(create));
    }
};

#define QOR_JOB_KIND_CONCAT2(a, b) a##b
#define QOR_JOB_KIND_CONCAT(a, b) QOR_JOB_KIND_CONCAT2(a, b)
// QOR_JOB_KIND(2, "post", [](const TJobContext& c) { return std::make_unique<TJob_PostMessage>(...); });
// Put it in the job class's own source file: whatever program uses the
// class then also reads its records.
#define QOR_JOB_KIND(kind, name, factory)                                                      \
    static const ::qor::TJobKindRegistrar QOR_JOB_KIND_CONCAT(qorJobKind_, __LINE__)(kind, name, \
                                                                                   factory)

// A static library's object file that nothing names is left out of the
// program, and its QOR_JOB_KIND with it. A stored job class therefore also
// puts QOR_JOB_KIND_ANCHOR(Name) beside its QOR_JOB_KIND (inside namespace
// qor), and jobRegistry() names the anchor.
#define QOR_JOB_KIND_ANCHOR(name) \
    void qorJobKindAnchor_##name() {}

}  // namespace qor
