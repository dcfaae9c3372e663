#pragma once
// Classic uuencode of one file, line by line.

#include <cstdint>
#include <functional>
#include <string>

namespace qor {

class TUUencode {
public:
    // Reads fileName and calls onLine for every output line (without line end).
    void encode();

    std::string fileName;
    std::function<void(TUUencode&, const std::string&)> onLine;
    int64_t fileSize = 0;
    int64_t bytesRead = 0;
};

// The character for a six-bit value: '`' for 0, then '!' to '_'.
inline char uuChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(32 + (v & 63)); }

}  // namespace qor
