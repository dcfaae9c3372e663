// Verifying an intact PAR 2.0 set natively against the par2 program's
// "par2 v" on the same set: four files of random bytes, 5 % recovery
// data, made once by "par2 c" under $TMPDIR and kept for the next run.
// Both sides read from the page cache after the first round, so the
// figures compare the work of checking, not the disk. Arg: MiB in the set.
// With the CRC-32s a download knows (NativeVerifyKnownCrc) the files are
// not read at all: only the index, and the short last slice of each file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchPrograms.h"
#include "common/Crc32.h"
#include "common/FileTools.h"
#include "par2/Par2Verify.h"

extern char** environ;

namespace {

constexpr int kFiles = 4;

std::string setFolder(int64_t mib) {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder =
        std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-par2-" + std::to_string(mib);
    if (std::filesystem::exists(folder + "/set.par2")) return folder;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<std::string> argv = {"par2", "c", "-q", "-q", "-r5", folder + "/set.par2"};
    std::mt19937_64 rng(42);
    const int64_t fileBytes = (mib << 20) / kFiles;
    std::vector<uint64_t> chunk(1 << 17);
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = folder + "/file" + std::to_string(i) + ".bin";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + path);
        for (int64_t done = 0; done < fileBytes; done += static_cast<int64_t>(chunk.size() * 8)) {
            for (uint64_t& v : chunk) v = rng();
            std::fwrite(chunk.data(), 1, static_cast<size_t>(std::min<int64_t>(fileBytes - done, chunk.size() * 8)), f);
        }
        std::fclose(f);
        argv.push_back(path);
    }
    if (qor::bench::runQuiet(argv) != 0) throw std::runtime_error("par2 c failed in " + folder);
    return folder;
}

void BM_NativeVerify(benchmark::State& state) {
    const std::string folder = setFolder(state.range(0));
    const auto threads = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        const qor::TPar2VerifyResult r = qor::par2Verify({folder, folder + "/set.par2", threads, {}});
        if (!r.allOk()) state.SkipWithError("the set did not verify");
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

// What a download knows of files whose yEnc pieces all matched their
// checksums: their CRC-32s, worked out once here outside the timing.
std::vector<qor::TPar2KnownFile> knownFiles(const std::string& folder) {
    static std::map<std::string, std::vector<qor::TPar2KnownFile>> cache;
    auto& known = cache[folder];
    if (!known.empty()) return known;
    std::vector<char> buf(1 << 20);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        std::FILE* f = std::fopen((folder + "/" + name).c_str(), "rb");
        if (!f) throw std::runtime_error("cannot read " + name);
        qor::TPar2KnownFile k;
        k.name = name;
        for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0; k.size += n)
            k.crc = qor::crc32Update(k.crc, buf.data(), n);
        std::fclose(f);
        known.push_back(k);
    }
    return known;
}

// The no-second-read path: each file's CRC against the one its slices make.
void BM_NativeVerifyKnownCrc(benchmark::State& state) {
    const std::string folder = setFolder(state.range(0));
    const std::vector<qor::TPar2KnownFile> known = knownFiles(folder);
    for (auto _ : state) {
        const qor::TPar2VerifyResult r = qor::par2Verify({folder, folder + "/set.par2", 0, known});
        if (!r.allOk()) state.SkipWithError("the set did not verify");
        for (const qor::TPar2FileResult& f : r.files)
            if (!f.byCrc) state.SkipWithError("a file was read after all");
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

void BM_Par2ProgramVerify(benchmark::State& state) {
    const std::string folder = setFolder(state.range(0));
    for (auto _ : state)
        if (qor::bench::runQuiet({"par2", "v", "-q", "-q", folder + "/set.par2"}) != 0) state.SkipWithError("par2 v failed");
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

}  // namespace

// Args: MiB, threads (0: one per core).
BENCHMARK(BM_NativeVerify)->Args({256, 1})->Args({256, 0})->Args({1024, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NativeVerifyKnownCrc)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Par2ProgramVerify)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
