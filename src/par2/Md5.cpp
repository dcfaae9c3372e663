/*
 * Wraps an OpenSSL EVP digest context for MD5. The constructor creates the context and initialises
 * it, update feeds bytes, and finish writes the 16-byte digest; every OpenSSL failure becomes an
 * exception. md5Hex turns a digest into text.
 */
#include "par2/Md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qor {
namespace {

// The implicit EVP_md5() looks the algorithm up on every init; a fetched
// one does not, which matters for the per-slice digests.
const EVP_MD* md5Algorithm() {
    // The fetch runs once, in a function-local static. If it fails, the static stays null and
    // every later call throws again.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (!md) throw std::runtime_error("MD5 is not available from OpenSSL");
    return md;
}

}  // namespace

TMd5::TMd5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
    reset();
}

TMd5::~TMd5() { EVP_MD_CTX_free(ctx_); }

void TMd5::reset() {
    if (EVP_DigestInit_ex(ctx_, md5Algorithm(), nullptr) != 1) throw std::runtime_error("MD5 init failed");
}

void TMd5::update(const void* data, size_t len) {
    // A zero length skips the EVP call, so data may then be null.
    if (len != 0 && EVP_DigestUpdate(ctx_, data, len) != 1) throw std::runtime_error("MD5 update failed");
}

Md5Digest TMd5::finish() {
    Md5Digest d{};
    unsigned int n = 0;
    // It also throws if OpenSSL reports a digest length other than 16.
    if (EVP_DigestFinal_ex(ctx_, d.data(), &n) != 1 || n != d.size()) throw std::runtime_error("MD5 final failed");
    return d;
}

Md5Digest TMd5::of(const void* data, size_t len) {
    TMd5 m;
    m.update(data, len);
    return m.finish();
}

std::string md5Hex(const Md5Digest& d) {
    static const char* const kHex = "0123456789abcdef";
    std::string s;
    // Each byte gives two lowercase hex digits, high nibble first, so a digest gives 32
    // characters.
    for (uint8_t b : d) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

}  // namespace qor
