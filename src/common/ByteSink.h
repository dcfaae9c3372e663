#pragma once
// Where bytes go: an output file, a memory buffer, a digest.

#include <cstddef>
#include <string>

namespace qor {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const void* data, size_t size) = 0;
};

class StringSink : public ByteSink {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

}  // namespace qor
