#pragma once
// Reads the next file of a sequence whole on a second thread while the
// caller works through the current one, so that copying it out of the page
// cache overlaps with the caller's work instead of adding to it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qor {

class TFilePrefetch {
public:
    struct TData {
        std::unique_ptr<char[]> bytes;  // size bytes, room for capacity
        int64_t size = 0;
        int64_t capacity = 0;
    };

    // Files larger than maxBytes are left to the caller's own reading.
    explicit TFilePrefetch(int64_t maxBytes = 16LL << 20) : maxBytes_(maxBytes) {}
    ~TFilePrefetch();
    TFilePrefetch(const TFilePrefetch&) = delete;
    TFilePrefetch& operator=(const TFilePrefetch&) = delete;

    // Starts reading path (forgetting an earlier request nobody took).
    void request(const std::string& path);
    // The bytes of path (with room for one byte more), once they are read;
    // nothing when path was not requested or could not be read whole (the
    // caller then opens it itself and meets the real error).
    std::optional<TData> take(const std::string& path);
    // Hands a taken buffer back for the next reads: fresh memory costs a page
    // fault per page, more than the read itself.
    void giveBack(TData data);

private:
    void run();
    std::optional<TData> read(const std::string& path);
    void keepSpare(TData&& data);  // lock_ held

    const int64_t maxBytes_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    bool stopping_ = false;
    bool busy_ = false;  // the thread works on wanted_
    std::string wanted_;
    std::string donePath_;
    std::optional<TData> done_;
    std::vector<TData> spare_;
};

}  // namespace qor
