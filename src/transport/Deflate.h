#pragma once
// Raw DEFLATE (RFC 1951) for a compressed NNTP connection (RFC 8054): one
// stream each way for the rest of the connection, no zlib or gzip framing.
// Both sides keep their memory fixed: the inflater writes only into the
// room its caller gives, the deflater flushes every batch it is given.

#include <cstddef>
#include <memory>
#include <string>

struct z_stream_s;

namespace qor {

class TInflater {
public:
    static constexpr size_t kInputBytes = 64 * 1024;

    TInflater();
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Where wire bytes go, once all earlier ones are used up (hasInput false).
    char* inputRoom() { return in_.get(); }
    size_t inputRoomSize() const { return kInputBytes; }
    void inputAdded(size_t n);
    bool hasInput() const;

    // Inflates what input there is into out; answers the bytes written, 0
    // when more input is needed. ECompressedDataError (the reason only)
    // when the stream is damaged or goes on past its end.
    size_t inflate(char* out, size_t capacity);

private:
    std::unique_ptr<z_stream_s> z_;
    std::unique_ptr<char[]> in_;
    bool ended_ = false;
};

class TDeflater {
public:
    TDeflater();
    ~TDeflater();
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // Appends data, compressed and flushed to a byte boundary (so the peer
    // can inflate all of it now), to out.
    void compress(const char* data, size_t size, std::string& out);

private:
    std::unique_ptr<z_stream_s> z_;
};

}  // namespace qor
