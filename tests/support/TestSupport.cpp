/*
 * Implements the shared test helpers: pumping a ManualDispatcher until a condition holds, a
 * temporary folder that deletes itself, file read/write/list wrappers, and starting a child
 * program with its output captured. runProgram does all the process work, and runCli only builds
 * the qor-cli command line in front of it. innAddress and inndAddress share one lookup: an
 * environment variable first, then a file named by a second variable, then a fixed file. The first
 * runProgram call sets SIGPIPE to be ignored for the whole test process.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Dispatcher.h"
#include "common/FileTools.h"

// Declared here because POSIX does not require any header to declare it; runProgram copies it into
// the child's environment.
extern char** environ;

namespace qor::test {

bool pumpUntil(ManualDispatcher& dispatcher, const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // The deadline is checked only after pred fails, so a pred that already holds returns true
    // even with a zero limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Each wait lasts at most 5 ms, so the limit is overrun by at most one wait plus the time
        // the calls it runs take.
        dispatcher.waitAndRun(std::chrono::milliseconds(5));
    }
    return true;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp rewrites the six X's in place, so it needs the
    // writable, NUL-terminated copy made below.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qor-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    // Every error goes into ec instead of being thrown, so the destructor never throws even when
    // removal fails partway.
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::string s;
    // readWholeFile reports failure through a status; turning it into an exception makes a missing
    // file fail the test at once.
    if (!readWholeFile(path, s).ok()) throw std::runtime_error("cannot read " + path);
    return s;
}

void writeFile(const std::string& path, const std::string& data) {
    const std::string dir = extractFileDir(path);
    // The containing folder is created first, so a test can write into a subfolder of a fresh
    // TempDir.
    if (!dir.empty()) ensureDir(dir, 0755);
    // O_TRUNC drops any earlier content; O_CLOEXEC keeps this descriptor out of programs started
    // by runProgram.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    writeAll(fd, data.data(), data.size(), path);
    ::close(fd);
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // readdir order depends on the file system; sorting makes the listing the same on every run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string fixture(const std::string& name) { return std::string(QOR_FIXTURES_DIR) + "/" + name; }

RunResult runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& stdinData) {
    std::signal(SIGPIPE, SIG_IGN);  // a child that ignores its stdin must not kill the test
    int inPipe[2], outPipe[2], errPipe[2];
    // Every pipe end is close-on-exec. The dup2 actions below give the child fresh descriptors 0–2
    // without that flag, so the child holds no other pipe end and the parent sees end-of-file once
    // the child closes its output.
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);

    // The child gets the parent's environment, with entries from env replacing same-named ones:
    // PATH=/a in environ plus {"PATH", "/b"} gives PATH=/b. Entries without '=' are dropped.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn takes non-const char* arrays, and these copies must outlive the call.
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid;
    // posix_spawn, not posix_spawnp, so args[0] must be a path; PATH is not searched
    // (programOnPath does that). It returns the error number instead of setting errno.
    const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's remaining ends are closed before throwing, so a failed start leaks no
    // descriptors.
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    RunResult r;
    size_t inDone = 0;
    int inFd = inPipe[1];
    // With no input the write end is closed at once, so the child reads end-of-file instead of
    // waiting. Otherwise non-blocking writes let the loop go back to draining output between
    // writes.
    if (stdinData.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&r.out, &r.err};
    // Polling all three pipes together prevents a deadlock where the child blocks on a full stdout
    // while the parent blocks writing its stdin. The loop ends when both outputs reach end-of-file
    // and the input is finished.
    while (fds[0] >= 0 || fds[1] >= 0 || inFd >= 0) {
        pollfd p[3];
        int n = 0;
        // Maps each pollfd slot to its pipe: 0 is stdout, 1 is stderr, 2 is stdin.
        int map[3];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                p[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        if (inFd >= 0) {
            p[n] = {inFd, POLLOUT, 0};
            map[n++] = 2;
        }
        // A timeout of -1 means poll waits with no time limit.
        if (::poll(p, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < n; ++k) {
            if (!p[k].revents) continue;
            if (map[k] == 2) {
                const ssize_t w = ::write(inFd, stdinData.data() + inDone, stdinData.size() - inDone);
                if (w > 0) inDone += static_cast<size_t>(w);
                // Any write error other than EAGAIN (for example EPIPE when the child closed its
                // stdin, which is harmless now that SIGPIPE is ignored) discards the rest of the
                // input.
                if (w < 0 && errno != EAGAIN) inDone = stdinData.size();
                if (inDone >= stdinData.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            // A hang-up also sets revents, so a closed pipe reaches this read, gets 0 and is
            // closed.
            const ssize_t got = ::read(fds[map[k]], buf, sizeof buf);
            if (got > 0) {
                sinks[map[k]]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[map[k]]);
                fds[map[k]] = -1;
            }
        }
    }
    int status = 0;
    // waitpid is retried when interrupted by a signal. Closed pipes do not guarantee the child has
    // exited, so this can still block until it does.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
    // gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

RunResult runCli(const std::vector<std::string>& args, const std::string& dataDir,
                 const std::map<std::string, std::string>& env) {
    // runCli({"list"}, "/d") runs QOR_CLI_PATH --data /d list.
    std::vector<std::string> argv = {QOR_CLI_PATH};
    if (!dataDir.empty()) {
        argv.push_back("--data");
        argv.push_back(dataDir);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env);
}

namespace {

std::string recordedAddress(const char* variable, const char* fileVariable, const char* defaultFile) {
    if (const char* a = std::getenv(variable); a && *a) return a;
    const char* f = std::getenv(fileVariable);
    std::string text;
    // An empty variable counts as unset. A missing or unreadable file gives an empty address,
    // which connectToInn turns into a skip message.
    if (!readWholeFile(f && *f ? f : defaultFile, text).ok()) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // The trailing newline, carriage return and spaces were stripped above, so the text is a bare
    // "host:port".
    return text;
}

}  // namespace

std::string innAddress() { return recordedAddress("QOR_INN_ADDR", "QOR_INN_ADDR_FILE", "/tmp/qor-inn.addr"); }

std::string inndAddress() {
    return recordedAddress("QOR_INN_INND_ADDR", "QOR_INN_INND_ADDR_FILE", "/tmp/qor-inn-innd.addr");
}

std::string programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // With PATH unset, only /usr/bin is searched.
    const std::string dirs = path ? path : "/usr/bin";
    size_t start = 0;
    // Walks the colon-separated entries in order, and the first executable match wins. Empty
    // entries, such as the one after a trailing colon, are skipped rather than treated as the
    // current folder.
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

}  // namespace qor::test
