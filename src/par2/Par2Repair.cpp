/*
 * Runs the par2 program's repair command as a child process, with stdin on /dev/null and stdout
 * and stderr sharing one pipe. The parent reads that pipe until it closes and splits the output on
 * CR or LF. Each line is either a progress line, passed to onProgress, or kept in result.lines.
 * The cancel flag is checked on every loop turn; the 200 ms poll timeout bounds how long a request
 * waits. After end of file the child is reaped, and its status becomes exitCode or error.
 */
#include "par2/Par2Repair.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

extern char** environ;

namespace qor {

// Accepts only a phase of 1 to 32 letters or spaces, then ": ", then 1 to 8 characters and '%',
// with a value of at most 100. For example, "Repairing: 12.5%" gives colon 9, rest "12.5" and the
// value 12.5, while "Loading: .5%" is refused.
std::optional<TPar2Progress> parsePar2ProgressLine(std::string_view line) {
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0 || colon > 32) return std::nullopt;
    for (char c : line.substr(0, colon))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ')) return std::nullopt;
    std::string_view rest = line.substr(colon + 2);
    if (rest.empty() || rest.back() != '%') return std::nullopt;
    rest.remove_suffix(1);
    if (rest.empty() || rest.size() > 8) return std::nullopt;
    // Digits with at most one point: from_chars would also take forms the program never writes.
    int points = 0;
    for (char c : rest) {
        if (c == '.') ++points;
        else if (c < '0' || c > '9') return std::nullopt;
    }
    if (points > 1 || rest.front() == '.' || rest.back() == '.') return std::nullopt;
    double v = 0;
    const auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc() || p != rest.data() + rest.size() || v > 100.0) return std::nullopt;
    return TPar2Progress{std::string(line.substr(0, colon)), v};
}

namespace {

// Both ends are opened close-on-exec, so the child keeps only its dup2 copies on 1 and 2. If pipe2
// fails, both ends stay -1 and ok() is false.
class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return fds_[0] >= 0; }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
    }
    void closeWrite() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace

TPar2RepairResult par2Repair(const TPar2RepairOptions& options) {
    TPar2RepairResult result;
    // "--" ends the options: a set named "-x.par2" stays a file name.
    std::vector<std::string> args{options.program, "r", "--", options.par2File};
    args.insert(args.end(), options.extraFiles.begin(), options.extraFiles.end());
    std::vector<char*> argv;
    // The pointers point into args, so args must live until the spawn call returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    Pipe out;
    if (!out.ok()) {
        result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With stdin on /dev/null the child can never block waiting for input from us.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write(), 1);
    posix_spawn_file_actions_adddup2(&actions, out.write(), 2);
    // The child starts in folder, so par2File and extraFiles are resolved relative to it.
    posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own: a Ctrl-C meant for us is not the child's to see.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const bool pathSearch = options.program.find('/') == std::string::npos;
    const int rc = pathSearch ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                              : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write end must be closed, or read would never see end of file after the child
    // exits.
    out.closeWrite();
    // posix_spawn returns the error number itself and does not set errno.
    if (rc != 0) {
        result.error = "cannot run " + options.program + ": " + std::strerror(rc);
        return result;
    }
    result.ran = true;

    std::string pending;
    auto takeLine = [&](std::string_view line) {
        // A CR LF pair ends two lines, and the empty one between them is dropped here.
        if (line.empty()) return;
        if (auto p = parsePar2ProgressLine(line)) {
            if (options.onProgress) options.onProgress(*p);
            return;
        }
        // At most 10000 lines are kept; later ones are dropped.
        if (result.lines.size() < 10000) result.lines.emplace_back(line);
    };
    char buf[16384];
    bool killed = false;
    while (true) {
        if (!killed && options.cancel && options.cancel->load()) {
            ::kill(pid, SIGTERM);
            killed = true;
            result.canceled = true;
        }
        pollfd p{out.read(), POLLIN, 0};
        const int n = ::poll(&p, 1, 200);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;
        const ssize_t got = ::read(out.read(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 is end of file: every write end is closed.
        if (got <= 0) break;
        // The program rewrites its progress with CR; both end a line here.
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buf[i];
            if (c == '\r' || c == '\n') {
                takeLine(pending);
                pending.clear();
            } else if (pending.size() < 4096) {
                pending += c;
            }
        }
    }
    // Output that ends without CR or LF still gives its last line.
    takeLine(pending);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        // Exit status 127 with no output at all is taken as the program never starting.
        if (result.exitCode == 127 && result.lines.empty()) result.error = "cannot run " + options.program;
    } else if (!result.canceled) {
        result.error = options.program + " ended by signal " + std::to_string(WTERMSIG(status));
    }
    return result;
}

}  // namespace qor
