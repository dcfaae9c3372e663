#pragma once
// Running qor-cli and newsd as programs of their own from a bench: their
// wall time, CPU time and peak RSS are theirs alone, not the bench's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/FileTools.h"
#include "common/StrTools.h"

extern char** environ;

namespace qor::bench {

struct Child {
    int status = 0;
    double wall = 0;
    double cpu = 0;
    double peakMiB = 0;
};

inline std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs a program to its end, its output into outFile and outFile.err.
inline Child runProgram(const std::vector<std::string>& args, const std::string& outFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (outFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argvOf(copy);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    // The peak of the program's own memory: ru_maxrss would also count this
    // process, whose memory the child shares until it runs the program.
    std::atomic<bool> done{false};
    std::atomic<int64_t> peakKiB{0};
    std::thread sampler([&] {
        const std::string status = "/proc/" + std::to_string(pid) + "/status";
        while (!done) {
            std::string text;
            if (readWholeFile(status, text).ok()) {
                const size_t at = text.find("VmHWM:");
                if (at != std::string::npos) {
                    const int64_t kib = std::strtoll(text.c_str() + at + 6, nullptr, 10);
                    if (kib > peakKiB) peakKiB = kib;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    Child c;
    rusage ru{};
    const pid_t waited = ::wait4(pid, &c.status, 0, &ru);
    done = true;
    sampler.join();
    if (waited != pid) throw std::runtime_error("lost " + args[0]);
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    c.peakMiB = static_cast<double>(peakKiB) / 1024.0;
    return c;
}

// Runs a program found on PATH to its end, its output dropped; answers its
// exit code, -1 when it could not start or did not exit.
inline int runQuiet(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argvOf(copy);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool ok(const Child& c) { return WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0; }

// newsd with these arguments (after the program's path) on a port the
// system chose; stopped when this goes.
class NewsdProgram {
public:
    NewsdProgram(const std::string& path, std::vector<std::string> args) {
        args.insert(args.begin(), path);
        args.insert(args.end(), {"--port", "0"});
        int pipeFd[2];
        if (::pipe(pipeFd) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv = argvOf(args);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start newsd");
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFd[1]);
        std::string line;
        char c;
        while (::read(pipeFd[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(pipeFd[0]);
        port_ = parseInt32Or(line, 0);
        if (port_ <= 0) throw std::runtime_error("newsd did not start");
    }
    ~NewsdProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    NewsdProgram(const NewsdProgram&) = delete;
    NewsdProgram& operator=(const NewsdProgram&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace qor::bench
