// Extracting a 1 GiB multi-volume RAR set (eleven 100 MB volumes, stored
// as binary posts mostly are) through Qorpak's binding, side by side with
// the unrar program of the same library (Debian's unrar, built from the
// same sources as libunrar5; rar x when it is missing). Every run starts
// with the disk's dirty pages written, so neither side pays for the other;
// on a busy machine the CPU time per byte tells more than the wall clock.
// Arg 0 writes to the disk ($TMPDIR), arg 1 to memory (/dev/shm), where
// only the work of the library and the binding is left to measure.
// BM_StoredSet unpacks a 512 MiB stored set of 64 MiB volumes (rar -m0 -v64m) through the
// headless extraction twice an iteration: copied out of the volumes (the
// fast path for stored sets) and through the library only.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchPrograms.h"
#include "common/FileTools.h"
#include "unpacker/QorpakHeadless.h"
#include "unpacker/UnRAR.h"

extern char** environ;

namespace {

constexpr int64_t kFileBytes = 256LL << 20;
constexpr int kFiles = 4;  // 1 GiB in all

std::string benchFolder() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-unrar";
}

bool haveProgram(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Answers the first volume, making the set once (kept between runs).
std::string volumeSet(const std::string& name = "stored", int files = kFiles, const std::string& volumeSize = "-v100m",
                      const std::string& firstName = ".part01.rar") {
    const std::string root = benchFolder();
    const std::string first = root + "/" + name + firstName;
    if (qor::fileExists(first) && qor::fileExists(root + "/" + name + ".ok")) return first;
    const std::string src = root + "/src-" + name;
    std::filesystem::remove_all(src);
    qor::ensureDir(src, 0755);
    uint64_t x = 1;
    std::string block(1 << 20, '\0');
    for (int f = 0; f < files; ++f) {
        const std::string path = src + "/file" + std::to_string(f) + ".bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int64_t done = 0; done < kFileBytes; done += static_cast<int64_t>(block.size())) {
            for (size_t i = 0; i < block.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                for (size_t k = 0; k < 8; ++k) block[i + k] = static_cast<char>(x >> (k * 8));
            }
            qor::writeAll(fd, block.data(), block.size(), path);
        }
        ::close(fd);
    }
    for (const auto& e : std::filesystem::directory_iterator(root))
        if (e.path().filename().string().rfind(name + ".part", 0) == 0) std::filesystem::remove(e.path());
    if (qor::bench::runQuiet({"rar", "a", "-idq", "-y", "-ep1", "-m0", volumeSize, root + "/" + name + ".rar",
             src + "/"}) != 0)
        throw std::runtime_error("rar could not make the bench set");
    std::filesystem::remove_all(src);
    qor::atomicWriteFile(root + "/" + name + ".ok", "", 0644, qor::Durability::NoSync);
    return first;
}

std::string outFolder(const benchmark::State& state, const char* name) {
    const bool memory = state.range(0) != 0 && qor::isDirectory("/dev/shm");
    return (memory ? std::string("/dev/shm/qor-bench-unrar") : benchFolder()) + "/" + name;
}

// CPU seconds (user + system) used so far by this process or its children.
double cpuSeconds(int who) {
    rusage u {};
    ::getrusage(who, &u);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

void clearOut(const std::string& out) {
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    ::sync();
}

// Each iteration extracts the set once with each side, one after the
// other, so a busy neighbour hurts both alike. The benchmark's time is
// Qorpak's; the counters compare the two (wall and CPU).
void BM_SideBySide(benchmark::State& state) {
    const char* program = haveProgram("unrar") ? "unrar" : "rar";
    state.SetLabel(std::string("vs ") + program + " x");
    const std::string first = volumeSet();
    const std::string outQorpak = outFolder(state, "out-qorpak");
    const std::string outProgram = outFolder(state, "out-program");
    clearOut(outQorpak);
    clearOut(outProgram);
    double qorpakWall = 0, programWall = 0, qorpakCpu = 0, programCpu = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        double cpu = cpuSeconds(RUSAGE_SELF);
        Clock::time_point t = Clock::now();
        qor::TUnRAR unrar;
        if (!unrar.extract(first, outQorpak)) state.SkipWithError("extraction failed");
        const double q = std::chrono::duration<double>(Clock::now() - t).count();
        qorpakCpu += cpuSeconds(RUSAGE_SELF) - cpu;
        qorpakWall += q;
        state.SetIterationTime(q);
        clearOut(outQorpak);

        qor::ensureDir(outProgram, 0755);
        cpu = cpuSeconds(RUSAGE_CHILDREN);
        t = Clock::now();
        if (qor::bench::runQuiet({program, "x", "-idq", "-y", first, outProgram + "/"}) != 0) state.SkipWithError("extraction failed");
        programWall += std::chrono::duration<double>(Clock::now() - t).count();
        programCpu += cpuSeconds(RUSAGE_CHILDREN) - cpu;
        clearOut(outProgram);
    }
    const double mb = static_cast<double>(state.iterations() * kFiles * kFileBytes) / 1e6;
    state.SetBytesProcessed(state.iterations() * kFiles * kFileBytes);
    state.counters["qorpak_MB_s"] = mb / qorpakWall;
    state.counters["program_MB_s"] = mb / programWall;
    state.counters["qorpak_MB_cpu_s"] = mb / qorpakCpu;
    state.counters["program_MB_cpu_s"] = mb / programCpu;
    state.counters["wall_ratio"] = qorpakWall / programWall;
    state.counters["cpu_ratio"] = qorpakCpu / programCpu;
}

// One iteration unpacks the stored set both ways, one after the other; the
// benchmark's time is the fast path's, the counters give both (wall and CPU).
void BM_StoredSet(benchmark::State& state) {
    const std::string first = volumeSet("stored512", 2, "-v64m", ".part01.rar");
    const std::string outCopy = outFolder(state, "out-copy");
    const std::string outLibrary = outFolder(state, "out-library");
    clearOut(outCopy);
    clearOut(outLibrary);
    double copyWall = 0, libraryWall = 0, copyCpu = 0, libraryCpu = 0;
    using Clock = std::chrono::steady_clock;
    auto run = [&](const std::string& out, qor::TStoredSets how, double& wall, double& cpuUsed) {
        std::ostringstream lines, log;
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const Clock::time_point t = Clock::now();
        const qor::THeadlessOutcome r =
            qor::extractSetHeadless(first, out, "", lines, log, qor::kUnRARLibrary, nullptr, {}, how);
        const double w = std::chrono::duration<double>(Clock::now() - t).count();
        cpuUsed += cpuSeconds(RUSAGE_SELF) - cpu;
        wall += w;
        if (!r.ok || r.files != 2) state.SkipWithError("extraction failed");
        clearOut(out);
        return w;
    };
    for (auto _ : state) {
        state.SetIterationTime(run(outCopy, qor::TStoredSets::Copy, copyWall, copyCpu));
        run(outLibrary, qor::TStoredSets::ThroughLibrary, libraryWall, libraryCpu);
    }
    const int64_t bytes = state.iterations() * 2 * kFileBytes;
    const double mb = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(bytes);
    const double n = static_cast<double>(state.iterations());
    state.counters["copy_wall_s"] = copyWall / n;
    state.counters["copy_cpu_s"] = copyCpu / n;
    state.counters["library_wall_s"] = libraryWall / n;
    state.counters["library_cpu_s"] = libraryCpu / n;
    state.counters["copy_MB_s"] = mb / copyWall;
    state.counters["library_MB_s"] = mb / libraryWall;
}

}  // namespace

BENCHMARK(BM_SideBySide)->Arg(0)->Arg(1)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredSet)->Arg(0)->Arg(1)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
