#pragma once
// Small helpers of the header database tests.

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/resource.h>

#include "support/TestSupport.h"

namespace qor::test {

// While alive, no file of this process may grow beyond maxBytes: writes
// past it fail with EFBIG, the way a full disk makes them fail (also for
// root, whom permissions do not stop).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t maxBytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit l = old_;
        l.rlim_cur = maxBytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace qor::test
