/*
 * Wraps zlib for raw deflate streams, flushed with Z_SYNC_FLUSH at each step so every compressed
 * piece can be decoded as soon as it arrives. TInflater reads from its own input buffer: the
 * caller fills it, calls inputAdded with the byte count, then calls inflate while hasInput is true
 * before filling it again, since inputAdded points zlib back at the buffer's start. TDeflater
 * appends each compressed block to a string. zlib failures throw ECompressedDataError, and a
 * failed init throws std::bad_alloc.
 */
#include "transport/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "transport/TransportErrors.h"

namespace qor {

namespace {

constexpr int kRawWindowBits = -15;  // negative: no zlib header or check sum
constexpr int kMemLevel = 8;

}  // namespace

TInflater::TInflater() : z_(std::make_unique<z_stream_s>()), in_(new char[kInputBytes]) {
    if (inflateInit2(z_.get(), kRawWindowBits) != Z_OK) throw std::bad_alloc();
}

TInflater::~TInflater() { inflateEnd(z_.get()); }

void TInflater::inputAdded(size_t n) {
    z_->next_in = reinterpret_cast<Bytef*>(in_.get());
    z_->avail_in = static_cast<uInt>(n);
}

bool TInflater::hasInput() const { return z_->avail_in > 0; }

size_t TInflater::inflate(char* out, size_t capacity) {
    // An empty output buffer returns 0 without calling zlib.
    if (capacity == 0) return 0;
    // Once the stream has ended, leftover input is an error; with none left, each call returns 0.
    if (ended_) {
        if (z_->avail_in == 0) return 0;
        throw ECompressedDataError("data after the end of the compressed stream");
    }
    z_->next_out = reinterpret_cast<Bytef*>(out);
    // avail_out is a 32-bit uInt, so a larger buffer is filled only up to UINT32_MAX bytes per
    // call.
    z_->avail_out = static_cast<uInt>(std::min<size_t>(capacity, UINT32_MAX));
    const uInt before = z_->avail_out;
    const int rc = ::inflate(z_.get(), Z_SYNC_FLUSH);
    const size_t made = before - z_->avail_out;
    switch (rc) {
        case Z_OK:
        case Z_BUF_ERROR:  // no progress: input is needed
            return made;
        case Z_STREAM_END:
            ended_ = true;
            return made;
        default:
            throw ECompressedDataError(z_->msg ? z_->msg : "zlib error " + std::to_string(rc));
    }
}

TDeflater::TDeflater() : z_(std::make_unique<z_stream_s>()) {
    if (deflateInit2(z_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::bad_alloc();
}

TDeflater::~TDeflater() { deflateEnd(z_.get()); }

void TDeflater::compress(const char* data, size_t size, std::string& out) {
    z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_->avail_in = static_cast<uInt>(size);
    // A sync flush ends when it leaves room in the output.
    for (;;) {
        const size_t at = out.size();
        // Each round sizes its room from deflateBound for the input still pending plus 64 bytes of
        // slack for the flush, appends that room, and shrinks the string back to what deflate
        // wrote.
        const size_t chunk = deflateBound(z_.get(), z_->avail_in) + 64;
        out.resize(at + chunk);
        z_->next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z_->avail_out = static_cast<uInt>(chunk);
        ::deflate(z_.get(), Z_SYNC_FLUSH);
        out.resize(out.size() - z_->avail_out);
        // Output room left over means the flush completed; the loop also needs all input consumed
        // before it returns.
        if (z_->avail_out > 0 && z_->avail_in == 0) return;
    }
}

}  // namespace qor
