#pragma once
// Fetches the overview headers of one newsgroup from one server into the
// group's database: GROUP for the server's range, a choice of what to fetch
// from the mode and what the database holds, pruning to what the server
// still has, then XOVER packages over several connections at once, filed in
// order on a worker thread while later packages are still arriving.
// Not kept in the queue files.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Clock.h"
#include "headers/XoverPackages.h"
#include "jobs/BaseJob.h"

namespace qor {

class Dispatcher;
class TAddXOVERThread;
class TDeleteOutsideThread;
class THomePath;
class TMessageHeaderManager;
class TNGHeaders;
class TRequest;
class TUsenetServers;

enum class TGroupHeadersMode : uint8_t {
    More = 0,          // "Download  3000 more headers": the newest not held, then older ones
    AllRemaining = 1,  // "Download all remaining headers": everything the database lacks
    New = 2,           // "Download new headers": everything above the newest held
    Reset = 3,         // "Reset newsgroup and download all headers"
    Range = 4,         // "Download a range...": the range the on-range handler chooses
};

// The range question of Range mode: the server's range, what the database
// holds of it (0, 0 for nothing), and the proposal the handler may change.
struct TGroupHeadersRange {
    int64_t serverFirst = 0;
    int64_t serverLast = 0;
    int64_t heldLow = 0;
    int64_t heldHigh = 0;
    int64_t rangeLow = 0;
    int64_t rangeHigh = 0;
};

class TJob_GetGroupHeaders : public TBaseJob {
public:
    static constexpr int64_t kDefaultMoreLimit = 3000;
    static constexpr int64_t kMinPackageSize = 100;

    TJob_GetGroupHeaders(TUsenetServers& pool, TMessageHeaderManager& headerManager, const THomePath& home,
                         Dispatcher& dispatcher, std::string server, std::string group,
                         Clock& clock = systemClock());
    ~TJob_GetGroupHeaders() override;

    TGroupHeadersMode mode = TGroupHeadersMode::New;
    int64_t moreLimit = kDefaultMoreLimit;
    int64_t packageSize = 20000;  // raised to kMinPackageSize at start
    // Received packages wait for the filing in memory, and requests go out
    // only while the lines held and on the way stay within this (at least
    // one package is always under way); 0 parks every reply in its package
    // file and fetches as fast as the connections allow.
    static constexpr int64_t kDefaultLinesHeldInMemory = 240000;
    int64_t linesHeldInMemory = kDefaultLinesHeldInMemory;

    // Most XOVER requests outstanding at once; more are sent at once when
    // it grows while the job runs.
    int32_t maxConnections() const { return maxConnections_; }
    void setMaxConnections(int32_t n);

    std::function<void(TJob_GetGroupHeaders&)> onStarted;
    std::function<void(TJob_GetGroupHeaders&, int64_t articleCount)> onGroupInfo;
    std::function<void(TJob_GetGroupHeaders&, TGroupHeadersRange&)> onRange;
    std::function<void(TJob_GetGroupHeaders&)> onFinished;

    const std::string& group() const { return group_; }
    std::string serverName() const override { return server_; }
    std::string groupName() const override { return group_; }
    std::string workKey() const override;
    void applySettings(const TSettings& settings) override;

    // What the job learnt and did, for progress lines and tests.
    int64_t articleCount() const { return articleCount_; }
    int64_t serverFirst() const { return serverFirst_; }
    int64_t serverLast() const { return serverLast_; }
    int64_t toFetch() const { return toFetch_; }
    int64_t covered() const { return covered_; }
    int64_t unfiled() const { return unfiled_; }
    int64_t linesReceived() const { return linesReceived_; }
    int64_t linesFiled() const { return linesFiled_; }
    // Overview lines whose article number lay outside the package asked for.
    int64_t linesRefused() const { return linesRefused_; }
    int64_t filesRemoved() const { return filesRemoved_; }
    int32_t outstanding() const { return outstanding_; }
    const std::string& packageFolder() const { return packageFolder_; }
    const TPackageList& ascendingPackages() const { return ascending_; }
    const TPackageList& descendingPackages() const { return descending_; }

    // "Download new headers" and the others, as the commands say them.
    static const char* modeCommandText(TGroupHeadersMode mode);

protected:
    void startWork() override;
    void withdrawWork() override;
    void finished() override;

private:
    void groupInfoDone(TRequest& request);
    void plan();
    void prune(int64_t low, int64_t high);
    void pruneEnded();
    void choose();
    void fetch();
    bool roomForReply() const;
    void sendRequests();
    bool sendOne();
    void packageDone(TRequest& request);
    void parkReply(int64_t first, int64_t last, std::vector<std::string> lines);
    void startFiling();
    void filingEnded();
    void showFetchProgress();
    bool heldRange(int64_t& low, int64_t& high);
    void removeStalePackageFiles();
    void guarded(const std::function<void()>& step);
    void closeDown();

    TUsenetServers& pool_;
    TMessageHeaderManager& headerManager_;
    const THomePath& home_;
    Dispatcher& dispatcher_;
    Clock& clock_;
    std::string server_;
    std::string group_;
    int32_t maxConnections_ = 2;

    TNGHeaders* db_ = nullptr;
    int64_t articleCount_ = 0;
    int64_t serverFirst_ = 0;
    int64_t serverLast_ = 0;
    int64_t rangeLow_ = 0;
    int64_t rangeHigh_ = 0;
    std::string packageFolder_;
    TPackageList ascending_{TPackageDirection::Ascending};
    TPackageList descending_{TPackageDirection::Descending};
    int64_t toFetch_ = 0;
    int64_t covered_ = 0;
    int64_t unfiled_ = 0;
    int64_t linesReceived_ = 0;
    int64_t linesFiled_ = 0;
    int64_t linesRefused_ = 0;
    int64_t filesRemoved_ = 0;
    int32_t outstanding_ = 0;
    // Replies waiting in memory by package range, in the order they are filed.
    std::map<std::pair<int64_t, int64_t>, std::vector<std::string>> heldReplies_;
    int64_t linesHeld_ = 0;
    std::unique_ptr<TDeleteOutsideThread> pruner_;
    std::unique_ptr<TAddXOVERThread> filer_;
    // Threads whose end is being handled; freed at the next end or at the job's end.
    std::unique_ptr<TDeleteOutsideThread> retiredPruner_;
    std::unique_ptr<TAddXOVERThread> retiredFiler_;
};

}  // namespace qor
