// Bytes after "206" on a compressed connection, as the line reader sees
// them, cut into reads of fuzzed sizes. The first byte chooses: odd, the
// rest is the compressed stream itself (any bytes must give lines or a
// clean error); even, the rest is deflated here first, and the lines that
// come out must be those of the plain bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "transport/SocketConnection.h"

namespace {

class FeedConnection : public qor::TSocketConnection {
public:
    explicit FeedConnection(std::string wire) : wire_(std::move(wire)) {}

protected:
    size_t receive(char* buffer, size_t capacity) override {
        if (pos_ >= wire_.size()) return 0;
        // Each read takes 1..256 bytes, the size taken from the stream itself.
        size_t n = static_cast<size_t>(static_cast<uint8_t>(wire_[pos_]) % 255) + 1;
        n = std::min({n, capacity, wire_.size() - pos_});
        std::memcpy(buffer, wire_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string wire_;
    size_t pos_ = 0;
};

std::string deflateRaw(std::string_view plain) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, plain.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_SYNC_FLUSH) != Z_OK) std::abort();
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Every complete line of the plain bytes, cleaned as the reader cleans them.
std::vector<std::string> expectedLines(std::string_view stream) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t lf = stream.find('\n'); lf != std::string_view::npos; lf = stream.find('\n', start)) {
        std::string line;
        for (char c : stream.substr(start, lf - start))
            if (c != '\r') line += c == '\0' ? ' ' : c;
        start = lf + 1;
        out.push_back(line);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool raw = data[0] & 1;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    FeedConnection conn(raw ? std::string(rest) : deflateRaw(rest));
    conn.switchToDeflate();
    std::vector<std::string> got;
    try {
        for (;;) {
            const std::string_view line = conn.readLineView(false);
            if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
            if (line.data()[line.size()] != '\n') std::abort();
            if (line.size() > qor::TSocketConnection::kMaxLineBytes) std::abort();
            got.emplace_back(line);
            if (conn.receivedPlainBytes() < 0) std::abort();
        }
    } catch (const qor::EConnectionClosedGracefully&) {
        if (!raw && got != expectedLines(rest)) std::abort();
    } catch (const qor::ECompressedDataError& e) {
        if (!raw) std::abort();  // what we deflated is never damaged
        if (std::string_view(e.what()).find("The server's compressed data is damaged") != 0) std::abort();
    } catch (const qor::ELineTooLongError&) {
    }
    return 0;
}
