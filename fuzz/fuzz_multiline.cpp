// A byte stream from a server, cut into reads of fuzzed sizes: a status
// line, then dot-terminated blocks (read as capability lists too), until
// the stream ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "transport/NNTPParsers.h"
#include "transport/SocketConnection.h"

namespace {

class FeedConnection : public qor::TSocketConnection {
public:
    FeedConnection(const uint8_t* data, size_t size) : data_(data), size_(size) {}

protected:
    size_t receive(char* buffer, size_t capacity) override {
        if (pos_ >= size_) return 0;
        // Each read takes 1..256 bytes, the size taken from the stream itself.
        size_t n = static_cast<size_t>(data_[pos_] % 255) + 1;
        n = std::min({n, capacity, size_ - pos_});
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// What the reader must hand out, worked out the plain way: every complete
// line without CRs and with NULs as blanks; the first is the status line,
// then "." ends a block (shown as "<end>") and ".." loses a dot.
std::vector<std::string> expectedLines(std::string_view stream) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t lf = stream.find('\n'); lf != std::string_view::npos; lf = stream.find('\n', start)) {
        std::string line;
        for (char c : stream.substr(start, lf - start))
            if (c != '\r') line += c == '\0' ? ' ' : c;
        start = lf + 1;
        if (out.empty()) {
            out.push_back(line);
        } else if (line == ".") {
            out.push_back("<end>");
        } else {
            out.push_back(line.rfind("..", 0) == 0 ? line.substr(1) : line);
        }
    }
    return out;
}

// The label of a capability line, the plain way: the first run of bytes
// that are neither blank nor TAB.
std::string_view expectedLabel(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    const size_t end = line.find_first_of(" \t", start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FeedConnection conn(data, size);
    int64_t consumed = 0;
    std::vector<std::string> got;
    try {
        const std::string_view status = conn.readLineView(false);
        if (status.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
        got.emplace_back(status);
        for (;;) {
            int64_t last = 0;
            conn.readMultiLine([&](std::string_view line, int64_t, int64_t total) {
                if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
                if (line.data()[line.size()] != '\n') std::abort();
                if (total <= last || total > static_cast<int64_t>(size)) std::abort();
                const std::string_view label = qor::capabilityLabel(line);
                const std::string_view plain = expectedLabel(line);
                if (label != plain || (!label.empty() && label.data() != plain.data())) std::abort();
                last = total;
                got.emplace_back(line);
            });
            got.emplace_back("<end>");
            consumed += last;
            if (consumed > static_cast<int64_t>(size)) std::abort();
        }
    } catch (const qor::EConnectionClosedGracefully&) {
        // Every complete line came out, unchanged but for the cleaning.
        if (got != expectedLines(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
    } catch (const qor::ELineTooLongError&) {
    }

    // The same stream read in runs gives the same lines.
    FeedConnection runs(data, size);
    std::vector<std::string> fromRuns;
    try {
        fromRuns.emplace_back(runs.readLineView(false));
        for (;;) {
            int64_t last = 0;
            runs.readMultiLineRuns([&](std::string_view run, int64_t total) {
                if (run.empty() || run.back() != '\n' || total <= last || total > static_cast<int64_t>(size))
                    std::abort();
                last = total;
                for (size_t start = 0; start < run.size();) {
                    const size_t lf = run.find('\n', start);
                    const std::string_view line = run.substr(start, lf - start);
                    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) std::abort();
                    fromRuns.emplace_back(line);
                    start = lf + 1;
                }
            });
            fromRuns.emplace_back("<end>");
        }
    } catch (const qor::EConnectionClosedGracefully&) {
        if (fromRuns != got) std::abort();
    } catch (const qor::ELineTooLongError&) {
    }
    return 0;
}
