#pragma once
// The client connection to the test INN2 (scripts/services/inn.sh), for the
// tests that talk to it. Header only: only programs that link the transport
// folder include it.

#include <exception>
#include <string>

#include "common/StrTools.h"
#include "transport/NNTPConnection.h"

namespace qor::test {

// Connects conn to addr ("host:port", from innAddress() or inndAddress()).
// Empty when connected; otherwise why not, for GTEST_SKIP.
inline std::string connectToInn(TNNTPConnection& conn, const std::string& addr) {
    const size_t colon = addr.rfind(':');
    if (addr.empty() || colon == std::string::npos)
        return "INN2 is not running: scripts/services/inn.sh start starts it (./scripts/test.sh does)";
    conn.host = addr.substr(0, colon);
    conn.port = parseInt32Or(addr.substr(colon + 1), 0);
    conn.timeout = 10000;
    try {
        conn.connect();
    } catch (const std::exception& e) {
        return "INN2 at " + addr + " does not answer (" + e.what() + "): scripts/services/inn.sh start starts it";
    }
    return {};
}

}  // namespace qor::test
