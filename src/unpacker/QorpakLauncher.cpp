/*
 * Starts the Qorpak program as a child process without going through a shell. qorpakProgramPath
 * picks an executable named qorpak beside the running program, or else a bare name for a PATH
 * search. qorpakArguments turns the archive path into zero or one absolute argv entry, and
 * spawnProcess builds argv and calls posix_spawn or posix_spawnp. startQorpak chains these and
 * hands the child to a detached thread that waits for it, so the caller never has to reap it.
 */
#include "unpacker/QorpakLauncher.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/Errors.h"
#include "common/FileTools.h"

extern char** environ;

namespace qor {

std::vector<std::string> qorpakArguments(const std::string& archivePath) {
    if (archivePath.empty()) return {};
    // A relative path is joined to the current folder here, so the child's own working folder
    // cannot change which file it opens.
    if (archivePath.front() == '/') return {archivePath};
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) throw EFileError("Cannot find the current folder for", archivePath, errno);
    return {joinPath(cwd, archivePath)};
}

std::string qorpakProgramPath() {
    char self[PATH_MAX];
    // One byte is held back and the string is built from n, since readlink does not add a
    // terminating NUL.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const std::string beside = joinPath(extractFileDir(std::string(self, static_cast<size_t>(n))), "qorpak");
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return "qorpak";
}

pid_t spawnProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argvStrings;
    argvStrings.reserve(args.size() + 1);
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool search = program.find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                          : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) throw EQorError("Cannot start \"" + program + "\": " + std::strerror(rc));
    return pid;
}

void startQorpak(const std::string& archivePath, const std::string& program) {
    const pid_t pid = spawnProcess(program, qorpakArguments(archivePath));
    std::thread([pid] {
        int status = 0;
        // Only an interruption by a signal retries; the child's exit or any other waitpid error
        // ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace qor
