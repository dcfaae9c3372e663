// Extracting a 1 GiB multi-volume RAR set through Qorpak's binding, side by
// side with the unrar program of the same library (Debian's unrar, built
// from the same sources as libunrar5; rar x when it is missing). Two sets:
// stored (-m0, what binary posts mostly are) and compressed (-m3).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FileTools.h"
#include "unpacker/UnRAR.h"

extern char** environ;

namespace {

constexpr int64_t kFileBytes = 256LL << 20;
constexpr int kFiles = 4;  // 1 GiB in all

std::string benchFolder() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-unrar";
}

int run(const std::vector<std::string>& argv) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& s : copy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Sources: incompressible noise for the stored set, text-like lines for
// the compressed one. Answers the first volume, making the set once.
std::string volumeSet(bool compressed) {
    const std::string root = benchFolder();
    const std::string name = compressed ? "packed" : "stored";
    const std::string first = root + "/" + name + ".part01.rar";
    if (qor::fileExists(first) && qor::fileExists(root + "/" + name + ".ok")) return first;
    const std::string src = root + "/src-" + name;
    std::filesystem::remove_all(src);
    qor::ensureDir(src, 0755);
    uint64_t x = compressed ? 7 : 1;
    std::string block(1 << 20, '\0');
    for (int f = 0; f < kFiles; ++f) {
        const std::string path = src + "/file" + std::to_string(f) + ".bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int64_t done = 0; done < kFileBytes; done += static_cast<int64_t>(block.size())) {
            for (size_t i = 0; i < block.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                if (compressed) {
                    // Words from a small alphabet, about 3:1 for rar.
                    for (size_t k = 0; k < 8; ++k) block[i + k] = "etaoin shrdlu\n"[(x >> (k * 4)) % 14];
                } else {
                    for (size_t k = 0; k < 8; ++k) block[i + k] = static_cast<char>(x >> (k * 8));
                }
            }
            qor::writeAll(fd, block.data(), block.size(), path);
        }
        ::close(fd);
    }
    for (const auto& e : std::filesystem::directory_iterator(root))
        if (e.path().filename().string().rfind(name + ".part", 0) == 0) std::filesystem::remove(e.path());
    if (run({"rar", "a", "-idq", "-y", "-ep1", compressed ? "-m3" : "-m0", "-v100m", root + "/" + name + ".rar",
             src + "/"}) != 0)
        throw std::runtime_error("rar could not make the bench set");
    std::filesystem::remove_all(src);
    qor::atomicWriteFile(root + "/" + name + ".ok", "", 0644, qor::Durability::NoSync);
    return first;
}

void clearOut(const std::string& out) {
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
}

void BM_QorpakExtract(benchmark::State& state) {
    const std::string first = volumeSet(state.range(0) != 0);
    const std::string out = benchFolder() + "/out-qorpak";
    clearOut(out);
    for (auto _ : state) {
        qor::TUnRAR unrar;
        if (!unrar.extract(first, out)) state.SkipWithError("extraction failed");
        state.PauseTiming();
        clearOut(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFiles * kFileBytes);
}

void BM_UnrarProgram(benchmark::State& state) {
    const char* program = haveProgram("unrar") ? "unrar" : "rar";
    state.SetLabel(program);
    const std::string first = volumeSet(state.range(0) != 0);
    const std::string out = benchFolder() + "/out-program";
    clearOut(out);
    for (auto _ : state) {
        qor::ensureDir(out, 0755);
        if (run({program, "x", "-idq", "-y", first, out + "/"}) != 0) state.SkipWithError("extraction failed");
        state.PauseTiming();
        clearOut(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFiles * kFileBytes);
}

}  // namespace

// Arg 0: stored set; 1: compressed set. Alternating runs spread the
// disk's moods over both sides.
BENCHMARK(BM_QorpakExtract)->Arg(0)->Arg(1)->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnrarProgram)->Arg(0)->Arg(1)->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
