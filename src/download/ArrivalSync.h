#pragma once
// Brings the pieces decoded on arrival to disk before the download job
// records them. A thread of its own waits for what was written to its
// files to be synced (fdatasync), a batch at a time, and hands the synced
// pieces back on the main thread; only then are they written into the
// remember list. A crash in between loses the record, never the bytes it
// promises: those parts are simply fetched again.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/RememberList.h"

namespace qor {

class Dispatcher;
class TArrivalFile;

struct TArrivalRecord {
    int32_t fileId = 0;
    TArrivedPart part;
    std::shared_ptr<TArrivalFile> file;
};

class TArrivalSync {
public:
    // onSynced runs on the main thread with each batch that reached the disk.
    TArrivalSync(Dispatcher& dispatcher, std::function<void(std::vector<TArrivalRecord>)> onSynced);
    ~TArrivalSync();
    TArrivalSync(const TArrivalSync&) = delete;
    TArrivalSync& operator=(const TArrivalSync&) = delete;

    // Main thread.
    void add(TArrivalRecord record);
    // A file finished or given up: its waiting pieces need no sync.
    void forget(int32_t fileId);
    // Syncs whatever waits, here and now, and hands it to onSynced: for a
    // job that stops, so a restart finds every piece that came.
    void flush();
    // Ends the thread; what it has not handed back is dropped.
    void stop();

private:
    struct Shared;
    void run();
    void deliver();
    static std::vector<TArrivalRecord> syncAll(std::vector<TArrivalRecord> batch);
    Dispatcher& dispatcher_;
    std::function<void(std::vector<TArrivalRecord>)> onSynced_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace qor
