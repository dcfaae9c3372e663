// The main job end to end: an NZB file of SIZE MiB (files posted as yEnc
// articles of 768,000 bytes) downloaded by "qor-cli download" from newsd
// on loopback with 8 connections -- import, fetch, decode, join, every
// file written and its checksums checked by the decoder -- side by side
// with "qor-cli fetch" of the same articles through the pool without any
// decoding, the ceiling the download is measured against.
//
// Both run as programs of their own (their CPU time and peak RSS are
// theirs alone, not the bench's or the server's). newsd runs as a third
// program with the set in memory. Every run starts with the disk's dirty
// pages written (sync), so neither side pays for the other's writes.
// After each download the output files are compared with the posted bytes.
//
// BM_DownloadLatency/SIZE/DEPTH downloads from a newsd that holds every
// reply 50 ms, with the server's pipelining depth set to DEPTH.
// BM_DownloadArticlesKept is BM_Download with DecodeOnArrival off: every
// article goes to the cache and is decoded from there.
//
// The machine drifts between blocks of runs (page cache, writeback), so
// compare download and ceiling with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true: each gets the same conditions.
//
// Counters: MB_per_s (file bytes of the set per second of wall time),
// cpu_s (user + system of the program), peak_rss_MiB (its VmHWM, sampled).
// The set is generated once under $TMPDIR/qor-bench-download/<SIZE>.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchPrograms.h"
#include "common/Crc32.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "headers/NZBParser.h"

using namespace qor;
using qor::bench::Child;
using qor::bench::ok;
using qor::bench::runProgram;

namespace {

constexpr int64_t kArticleBytes = 768000;
constexpr int64_t kFileMiB = 64;  // files of the set: a RAR set of 64 MiB volumes, as posted
constexpr int kConnections = 8;

std::string benchFolder() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-download";
}

struct PostedFile {
    std::string name;
    int64_t size = 0;
    uint32_t crc = 0;
};

// The set on disk, newsd serving it, and a data folder that knows it.
class Fixture {
public:
    // latencyMs: newsd holds every reply that long, as over a real link.
    Fixture(int64_t mib, int latencyMs)
        : mib_(mib), latencyMs_(latencyMs), dir_(benchFolder() + "/" + std::to_string(mib)) {
        const std::string list = dir_ + "/files.txt";
        if (!fileExists(list)) generate(list);
        std::string text;
        readWholeFile(list, text);
        for (const std::string& line : splitLines(text)) {
            const auto f = splitView(line, ' ');
            if (f.size() != 3) continue;
            files_.push_back({std::string(f[0]), parseInt64Or(f[1], 0),
                              static_cast<uint32_t>(std::strtoul(std::string(f[2]).c_str(), nullptr, 16))});
            bytes_ += files_.back().size;
        }
        TNZBParser parser;
        parser.onFileFound = [&](TNZBParser&, const TNZBFile& f) {
            for (const TNZBSegment& s : f.segments) ids_.push_back(s.messageId);
        };
        parser.parseFile(nzb());
        startServer();
    }

    std::string nzb() const { return dir_ + "/set.nzb"; }
    const std::vector<std::string>& ids() const { return ids_; }
    int64_t bytes() const { return bytes_; }

    // A fresh data folder with the server and 8 connections for a download
    // job; depth 0 leaves the server's pipelining at its default.
    std::string freshData(const std::string& name, int depth = 0, bool keepArticles = false) {
        const std::string data = dir_ + "/run/" + name;
        std::filesystem::remove_all(data);
        std::vector<std::string> add{"--data", data, "server", "add", "bench", "--host", "127.0.0.1", "--port",
                                     std::to_string(port_), "--connections", std::to_string(kConnections)};
        if (depth > 0) {
            add.push_back("--pipeline");
            add.push_back(std::to_string(depth));
        }
        cli(add);
        cli({"--data", data, "settings", "set", "MaxConnectionsPerArticleJob", std::to_string(kConnections)});
        // The volumes are random bytes under RAR names: nothing to unpack.
        cli({"--data", data, "settings", "set", "PostProcess", "0"});
        if (keepArticles) cli({"--data", data, "settings", "set", "DecodeOnArrival", "0"});
        return data;
    }

    // Every output file has the posted size and checksum.
    std::string verify(const std::string& out) const {
        std::vector<char> buf(1 << 20);
        for (const PostedFile& f : files_) {
            const std::string path = joinPath(out, f.name);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return "missing " + path;
            uint32_t crc = 0;
            int64_t size = 0;
            for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0; size += n)
                crc = crc32Update(crc, buf.data(), static_cast<size_t>(n));
            ::close(fd);
            if (size != f.size || crc != f.crc) return "wrong bytes in " + path;
        }
        return {};
    }

private:
    void cli(const std::vector<std::string>& args) {
        std::vector<std::string> all{QOR_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        if (!ok(runProgram(all, dir_ + "/cli.out"))) throw std::runtime_error("qor-cli " + args[2] + " failed");
    }

    void generate(const std::string& list) {
        std::filesystem::remove_all(dir_);
        ensureDir(dir_, 0755);
        std::vector<std::string> args{QOR_DEMOSET_PATH, "--out", dir_ + "/servers", "--nzb", nzb(),
                                      "--article-bytes", std::to_string(kArticleBytes), "--tag", "bench"};
        const int64_t count = std::max<int64_t>(1, mib_ / kFileMiB);
        for (int64_t i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "bench-set.part%02lld.rar", static_cast<long long>(i + 1));
            const int64_t size = (mib_ << 20) / count;
            args.push_back("--seeded");
            args.push_back(std::string(name) + ":" + std::to_string(size) + ":" + std::to_string(1000 + i));
        }
        const Child c = runProgram(args, list + ".tmp");
        if (!ok(c)) throw std::runtime_error("qor-demoset failed");
        std::filesystem::rename(list + ".tmp", list);
    }

    void startServer() {
        std::vector<std::string> args{"--data", dir_ + "/servers/server1"};
        if (latencyMs_ > 0) {
            args.push_back("--latency");
            args.push_back(std::to_string(latencyMs_));
        }
        newsd_ = std::make_unique<bench::NewsdProgram>(QOR_NEWSD_PATH, args);
        port_ = newsd_->port();
    }

    int64_t mib_;
    int latencyMs_;
    std::string dir_;
    std::vector<PostedFile> files_;
    std::vector<std::string> ids_;
    int64_t bytes_ = 0;
    std::unique_ptr<bench::NewsdProgram> newsd_;
    int port_ = 0;
};

Fixture& fixture(int64_t mib, int latencyMs = 0) {
    static std::map<std::pair<int64_t, int>, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[{mib, latencyMs}];
    if (!f) f = std::make_unique<Fixture>(mib, latencyMs);
    return *f;
}

void report(benchmark::State& state, const Child& c, int64_t bytes) {
    state.SetIterationTime(c.wall);
    state.counters["MB_per_s"] = static_cast<double>(bytes) / (1024.0 * 1024.0) / c.wall;
    state.counters["cpu_s"] = c.cpu;
    state.counters["peak_rss_MiB"] = c.peakMiB;
}

constexpr int kLatencyMs = 50;

void download(benchmark::State& state, Fixture& f, int depth, bool keepArticles = false) {
    for (auto _ : state) {
        const std::string data = f.freshData("download-" + std::to_string(depth), depth, keepArticles);
        const std::string out = data + "/out";
        ::sync();
        // The download alone: its made-up RAR volumes are no archives to unpack.
        const Child c = runProgram({QOR_CLI_PATH, "--data", data, "download", f.nzb(), "--server", "bench", "-o", out,
                                    "--no-postprocess"},
                                   data + ".log");
        if (!ok(c)) {
            state.SkipWithError("qor-cli download failed");
            break;
        }
        report(state, c, f.bytes());
        if (const std::string bad = f.verify(out); !bad.empty()) {
            state.SkipWithError(bad.c_str());
            break;
        }
        std::filesystem::remove_all(data);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes());
}

void BM_Download(benchmark::State& state) { download(state, fixture(state.range(0)), 0); }

void BM_DownloadArticlesKept(benchmark::State& state) { download(state, fixture(state.range(0)), 0, true); }

// From a server 50 ms away (every reply held that long) at the pipelining
// depth of the second argument.
void BM_DownloadLatency(benchmark::State& state) {
    download(state, fixture(state.range(0), kLatencyMs), static_cast<int>(state.range(1)));
}

void BM_FetchCeiling(benchmark::State& state) {
    Fixture& f = fixture(state.range(0));
    for (auto _ : state) {
        const std::string data = f.freshData("fetch");
        const std::string out = data + "/out";
        std::vector<std::string> args{QOR_CLI_PATH, "--data", data, "fetch", "bench"};
        args.insert(args.end(), f.ids().begin(), f.ids().end());
        args.push_back("-o");
        args.push_back(out);
        ::sync();
        const Child c = runProgram(args, data + ".log");
        if (!ok(c)) {
            state.SkipWithError("qor-cli fetch failed");
            break;
        }
        report(state, c, f.bytes());
        std::filesystem::remove_all(data);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes());
}

}  // namespace

BENCHMARK(BM_FetchCeiling)->Arg(1024)->Arg(512)->Arg(256)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Download)->Arg(1024)->Arg(512)->Arg(256)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DownloadArticlesKept)->Arg(512)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DownloadLatency)
    ->Args({512, 1})
    ->Args({512, 2})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// QOR_BENCH_DOWNLOAD_MIB=4096 adds a set of that size (its memory figure
// shows whether the peak grows with the NZB).
const int kLargeSet = [] {
    const char* v = std::getenv("QOR_BENCH_DOWNLOAD_MIB");
    const int64_t mib = v ? std::strtoll(v, nullptr, 10) : 0;
    if (mib > 0) {
        benchmark::RegisterBenchmark("BM_Download", BM_Download)
            ->Arg(mib)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
    }
    return 0;
}();

BENCHMARK_MAIN();
