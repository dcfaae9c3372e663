#pragma once
// MD5 through OpenSSL's EVP interface, fetched once per process.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace qor {

using Md5Digest = std::array<uint8_t, 16>;

class TMd5 {
public:
    TMd5();
    ~TMd5();
    TMd5(const TMd5&) = delete;
    TMd5& operator=(const TMd5&) = delete;

    void reset();
    void update(const void* data, size_t len);
    Md5Digest finish();  // then reset() before reusing

    static Md5Digest of(const void* data, size_t len);

private:
    evp_md_ctx_st* ctx_;
};

std::string md5Hex(const Md5Digest& d);

}  // namespace qor
