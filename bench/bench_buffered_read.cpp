// Line reading through TBufferedReadFile against the ceiling: read() of the
// same file in 1 MiB blocks. The file is 256 MiB of 128-byte lines.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/FileTools.h"

namespace {

// 256 MiB of 128-byte lines is 2,097,152 lines, and the 8192-line block written below is exactly 1
// MiB, so 256 blocks fill the file with nothing left over.
constexpr int64_t kFileSize = 256LL << 20;
constexpr int kLineLength = 128;  // including CR LF

const std::string& testFile() {
    // Built once per process on first use; a file already at kFileSize bytes is reused as it
    // stands, whatever it holds.
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-lines.txt";
        if (qor::fileSize(p) != kFileSize) {
            std::string line(kLineLength - 2, 'x');
            line += "\r\n";
            std::string block;
            // Each pass sets one more character of the same line, so the lines differ from one
            // another: i = 0 puts 'a' at position 0, and i = 126 comes back to position 0 with 'a'
            // + 126 % 26, that is 'w'.
            for (int i = 0; i < 8192; ++i) {
                line[i % (kLineLength - 2)] = static_cast<char>('a' + i % 26);
                block += line;
            }
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Each write adds one 1 MiB block until done reaches 256 MiB.
            for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(block.size()))
                qor::writeAll(fd, block.data(), block.size(), p);
            ::close(fd);
        }
        return p;
    }();
    return path;
}

void BM_ReadBlocks(benchmark::State& state) {
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        // The file is opened again in every iteration, so each one reads from its start.
        const int fd = ::open(testFile().c_str(), O_RDONLY);
        int64_t total = 0;
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    // Bytes are counted from kFileSize, not from total.
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ReadLineView(benchmark::State& state) {
    for (auto _ : state) {
        qor::TBufferedReadFile f;
        // The benchmark argument, 122880 or 1 MiB, is passed to open as its second argument.
        f.open(testFile(), state.range(0));
        std::string_view line;
        int64_t lines = 0;
        while (f.readLineView(line)) lines += static_cast<int64_t>(line.size() > 0);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ReadLineString(benchmark::State& state) {
    for (auto _ : state) {
        qor::TBufferedReadFile f;
        f.open(testFile(), state.range(0));
        std::string line;
        int64_t chars = 0;
        while (f.readLine(line)) chars += static_cast<int64_t>(line.size());
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

}  // namespace

BENCHMARK(BM_ReadBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLineView)->Arg(122880)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLineString)->Arg(122880)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
