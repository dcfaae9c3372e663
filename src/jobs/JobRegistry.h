#pragma once
// The kinds of job the queue files can hold: kind numbers with a factory
// each, so the queues never name a concrete job class and a new kind needs
// no change to them. Whoever owns the queues fills the registry, from each
// stored job class's registerKind (kind 1 the download job, kind 2 the post
// job), before the queues read their files.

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

}  // namespace qor
