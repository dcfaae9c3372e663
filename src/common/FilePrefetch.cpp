/*
 * Keeps one worker thread, started at the first request, that reads a requested file whole into a
 * buffer. The caller and the thread share state under lock_ and signal through changed_. wanted_
 * holds the path still to read, busy_ marks a read in progress, donePath_ and done_ hold the last
 * result, and spare_ holds up to two reusable buffers. The expected order is request(path), then
 * take(path), then giveBack of the taken buffer.
 */
#include "common/FilePrefetch.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace qor {

TFilePrefetch::~TFilePrefetch() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TFilePrefetch::request(const std::string& path) {
    if (path.empty()) return;
    {
        std::unique_lock<std::mutex> g(lock_);
        // One file at a time: an unfinished read is waited for, not doubled.
        changed_.wait(g, [&] { return !busy_ && wanted_.empty(); });
        if (done_) keepSpare(std::move(*done_));
        donePath_.clear();
        done_.reset();
        wanted_ = path;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

std::optional<TFilePrefetch::TData> TFilePrefetch::take(const std::string& path) {
    std::unique_lock<std::mutex> g(lock_);
    // A path that is neither pending nor finished gets an answer at once; otherwise take waits for
    // its read. A failed read leaves done_ empty, so the answer is then nothing.
    if (path.empty() || (wanted_ != path && donePath_ != path)) return std::nullopt;
    changed_.wait(g, [&] { return donePath_ == path && !busy_ && wanted_.empty(); });
    donePath_.clear();
    return std::exchange(done_, std::nullopt);
}

void TFilePrefetch::giveBack(TData data) {
    std::lock_guard<std::mutex> g(lock_);
    keepSpare(std::move(data));
}

void TFilePrefetch::keepSpare(TData&& data) {
    // Buffers beyond the second are freed.
    if (spare_.size() < 2) spare_.push_back(std::move(data));
}

std::optional<TFilePrefetch::TData> TFilePrefetch::read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<TData> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes_) {
        const size_t size = static_cast<size_t>(st.st_size);
        TData data;
        {
            std::lock_guard<std::mutex> g(lock_);
            for (auto it = spare_.begin(); it != spare_.end(); ++it) {
                // The capacity must be strictly greater than the size, so a reused buffer also has
                // the extra byte promised to take's callers.
                if (it->capacity > st.st_size) {
                    data = std::move(*it);
                    spare_.erase(it);
                    break;
                }
            }
        }
        if (!data.bytes) {
            data.capacity = static_cast<int64_t>(size) + 1;
            data.bytes.reset(new char[size + 1]);  // not cleared: every byte is read
        }
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, data.bytes.get() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A file that changed size meanwhile is left to the caller.
        char probe;
        // The one-byte probe must meet end of file. Fewer bytes than stat reported, or more, means
        // the file changed, and the buffer goes back to the spares.
        if (got == size && ::read(fd, &probe, 1) == 0) {
            data.size = static_cast<int64_t>(size);
            out = std::move(data);
        } else {
            std::lock_guard<std::mutex> g(lock_);
            keepSpare(std::move(data));
        }
    }
    ::close(fd);
    return out;
}

void TFilePrefetch::run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        // After each read wanted_ is empty, so the thread sleeps until the next request or until
        // the destructor sets stopping_. A read in progress finishes before the thread stops.
        changed_.wait(g, [&] { return stopping_ || !wanted_.empty(); });
        if (stopping_) return;
        const std::string path = wanted_;
        busy_ = true;
        g.unlock();
        std::optional<TData> data = read(path);
        g.lock();
        busy_ = false;
        wanted_.clear();
        donePath_ = path;
        done_ = std::move(data);
        changed_.notify_all();
    }
}

}  // namespace qor
