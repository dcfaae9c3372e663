#pragma once
// Helpers shared by the test programs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qor {
class ManualDispatcher;
}

namespace qor::test {

// The stored forms of the program's record files, built by hand: little-
// endian integers and strings with a 32-bit length in front.
inline std::string le32(int64_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    return s;
}
inline std::string le64(int64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    return s;
}
inline std::string str(const std::string& s) { return le32(static_cast<int64_t>(s.size())) + s; }

// Runs the main-thread calls of the dispatcher until pred holds; the limit
// only guards against a hang (false when it passed).
bool pumpUntil(ManualDispatcher& dispatcher, const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// Names in a folder, sorted; empty when the folder is missing.
std::vector<std::string> listDir(const std::string& path);
std::string fixture(const std::string& name);  // path under tests/fixtures

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with extra environment variables and the given stdin,
// capturing its output. Never uses a shell.
RunResult runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                     const std::string& stdinData = {});

// Full path of a program found on PATH; empty when there is none.
std::string programOnPath(const std::string& name);

// Runs qor-cli with --data DIR prepended when dataDir is not empty.
RunResult runCli(const std::vector<std::string>& args, const std::string& dataDir = {},
                 const std::map<std::string, std::string>& env = {});

// "127.0.0.1:PORT" of the INN2 that scripts/services/inn.sh started: from
// $QOR_INN_ADDR, else the file it writes ($QOR_INN_ADDR_FILE or
// /tmp/qor-inn.addr); empty when there is none.
std::string innAddress();
// "127.0.0.1:PORT" of innd itself, the port that takes feeds and serves
// readers only after MODE READER: from $QOR_INN_INND_ADDR, else the file
// inn.sh writes ($QOR_INN_INND_ADDR_FILE or /tmp/qor-inn-innd.addr); empty
// when there is none.
std::string inndAddress();

}  // namespace qor::test
