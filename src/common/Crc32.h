#pragma once
// CRC-32 as yEnc, zip and PNG use it (reflected polynomial 0xEDB88320,
// start and final value inverted). Carry-less multiplication folds 256 bytes
// per step where the CPU has VPCLMULQDQ with AVX-512, 64 bytes where it has
// PCLMULQDQ; a slicing-by-8 table does the rest.

#include <cstddef>
#include <cstdint>

namespace qor {

// Continues crc (0 for a fresh start) over len bytes.
uint32_t crc32Update(uint32_t crc, const void* data, size_t len);
inline uint32_t crc32(const void* data, size_t len) { return crc32Update(0, data, len); }

// The CRC of A followed by B, from crc(A), crc(B) and the length of B.
uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB);

// The implementations, for the tests and the bench.
uint32_t crc32Table(uint32_t crc, const void* data, size_t len);
uint32_t crc32Clmul(uint32_t crc, const void* data, size_t len);  // table when the CPU lacks it
// 512-bit folding; the 128-bit kernel, then the table, when the CPU lacks it.
uint32_t crc32Vpclmul(uint32_t crc, const void* data, size_t len);
bool crc32HasClmul();
bool crc32HasVpclmul();

}  // namespace qor
