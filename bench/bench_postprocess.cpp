// A download from an NZB file with post-processing, end to end: a RAR set
// of SIZE MiB (64 MiB volumes, stored) with a PAR 2.0 set of 5 % recovery
// data in slices of one article, posted as yEnc articles and served by
// newsd; "qor-cli download" with 8 connections. Three runs of the same set:
//   NoPostProcess  the download alone (--no-postprocess)
//   Intact         every article there: verify (the files the decoder
//                  checked need no second read), unpack
//   Damaged        2 % of the RAR volumes' articles missing: verify, fetch
//                  the recovery volumes needed, repair with par2, verify
//                  again, unpack
//   NoPostProcessLink, IntactLink
//                  the first two with newsd holding each reply 50 ms, as
//                  over a real link: the download is bound by the network
//                  instead of by the two programs sharing the CPU, and the
//                  unpack that follows the volumes can keep up
// After each run the unpacked file is compared with the packed one.
// Counters: MB_per_s (the set's bytes per second of wall time), cpu_s,
// peak_rss_MiB of qor-cli. The set is made once under
// $TMPDIR/qor-bench-postprocess/<SIZE>.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchPrograms.h"
#include "common/Crc32.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

using namespace qor;
using qor::bench::Child;
using qor::bench::ok;
using qor::bench::runProgram;

namespace {

// One size serves three places: the par2 slice size, demoset's article size, and the part count
// used to choose dropped articles, so each recovery slice fills exactly one article.
constexpr int64_t kArticleBytes = 768000;
constexpr int kConnections = 8;
// Index 25 of every 50 is dropped, e.g. 25, 75, 125.
constexpr int kDropEvery = 50;  // 2 %

std::string benchFolder() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-postprocess";
}

// Reads in 1 MiB chunks. If the file cannot be opened it returns 0 and leaves size as the caller
// set it, which verify then treats as a mismatch.
uint32_t fileCrc(const std::string& path, int64_t& size) {
    std::vector<char> buf(1 << 20);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint32_t crc = 0;
    size = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0; size += n)
        crc = crc32Update(crc, buf.data(), static_cast<size_t>(n));
    ::close(fd);
    return crc;
}

class Fixture {
public:
    // The "ready" file marks a finished set and holds the movie's size and CRC. If it is missing,
    // the set is built first. Three newsd programs then serve it: intact, damaged, and intact with
    // each reply held 50 ms.
    explicit Fixture(int64_t mib) : dir_(benchFolder() + "/" + std::to_string(mib)) {
        if (!fileExists(dir_ + "/ready")) generate(mib);
        std::string text;
        readWholeFile(dir_ + "/ready", text);
        const std::string figures = trim(text);
        const auto f = splitView(figures, ' ');
        if (f.size() != 2) throw std::runtime_error("damaged " + dir_ + "/ready");
        size_ = parseInt64Or(f[0], 0);
        // Read as hex, matching the %08x that generate writes.
        crc_ = static_cast<uint32_t>(std::strtoul(std::string(f[1]).c_str(), nullptr, 16));
        intact_ = std::make_unique<bench::NewsdProgram>(QOR_NEWSD_PATH,
                                                        std::vector<std::string>{"--data", dir_ + "/intact/server1"});
        damaged_ = std::make_unique<bench::NewsdProgram>(
            QOR_NEWSD_PATH, std::vector<std::string>{"--data", dir_ + "/damaged/server1"});
        link_ = std::make_unique<bench::NewsdProgram>(
            QOR_NEWSD_PATH, std::vector<std::string>{"--data", dir_ + "/intact/server1", "--latency", "50"});
    }

    int64_t bytes() const { return size_; }
    std::string nzb(bool damaged) const { return dir_ + (damaged ? "/damaged.nzb" : "/intact.nzb"); }

    // Gives each run an empty data folder with one server, "bench", pointing at the chosen newsd.
    // When damaged and link are both set, damaged takes precedence.
    std::string freshData(const std::string& name, bool damaged, bool link) {
        const std::string data = dir_ + "/run/" + name;
        std::filesystem::remove_all(data);
        const int port = damaged ? damaged_->port() : link ? link_->port() : intact_->port();
        cli({"--data", data, "server", "add", "bench", "--host", "127.0.0.1", "--port", std::to_string(port),
             "--connections", std::to_string(kConnections)});
        cli({"--data", data, "settings", "set", "MaxConnectionsPerArticleJob", std::to_string(kConnections)});
        return data;
    }

    // Answers an empty string when the unpacked movie matches the original's size and CRC,
    // otherwise a message for SkipWithError.
    std::string verify(const std::string& out) const {
        int64_t size = 0;
        const uint32_t crc = fileCrc(out + "/movie.mkv", size);
        if (size != size_ || crc != crc_) return "wrong bytes in " + out + "/movie.mkv";
        return {};
    }

private:
    void cli(const std::vector<std::string>& args) {
        std::vector<std::string> all{QOR_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        if (!ok(runProgram(all, dir_ + "/cli.out"))) throw std::runtime_error("qor-cli failed");
    }
    void run(const std::vector<std::string>& args, const std::string& what) {
        if (!ok(runProgram(args, dir_ + "/make.out"))) throw std::runtime_error(what + " failed in " + dir_);
    }

    // The seed is fixed, so a given size always yields the same bytes. Each chunk is 1 MiB (2^17
    // values of 8 bytes), and whole MiB sizes come out exact, e.g. 128 MiB is 128 chunks.
    void generate(int64_t mib) {
        std::filesystem::remove_all(dir_);
        ensureDir(dir_ + "/src", 0755);
        ensureDir(dir_ + "/posted", 0755);
        const std::string movie = dir_ + "/src/movie.mkv";
        {
            std::mt19937_64 rng(42);
            std::vector<uint64_t> chunk(1 << 17);
            std::FILE* f = std::fopen(movie.c_str(), "wb");
            if (!f) throw std::runtime_error("cannot write " + movie);
            for (int64_t done = 0; done < (mib << 20); done += static_cast<int64_t>(chunk.size() * 8)) {
                for (uint64_t& v : chunk) v = rng();
                std::fwrite(chunk.data(), 1, chunk.size() * 8, f);
            }
            std::fclose(f);
        }
        int64_t size = 0;
        const uint32_t crc = fileCrc(movie, size);
        // -m0 stores without compression, -v64m splits into 64 MiB volumes, -ep drops the source
        // path from the archive.
        run({"/usr/bin/env", "rar", "a", "-m0", "-ep", "-idq", "-v64m", dir_ + "/posted/movie.rar", movie}, "rar");
        std::vector<std::string> rars = listFolder(dir_ + "/posted").value_or(std::vector<std::string>{});
        // Sorted so the article index used to choose drops follows volume order and stays the same
        // from run to run.
        std::sort(rars.begin(), rars.end());
        std::vector<std::string> par2{"/usr/bin/env", "par2", "c", "-q", "-q", "-s" + std::to_string(kArticleBytes),
                                      "-r5", dir_ + "/posted/movie.par2"};
        for (const std::string& n : rars) par2.push_back(dir_ + "/posted/" + n);
        run(par2, "par2 c");
        std::vector<std::string> posted;
        // Listed again after par2 has run, so both the RAR volumes and the PAR2 files are posted.
        for (const std::string& n : listFolder(dir_ + "/posted").value_or(std::vector<std::string>{}))
            posted.push_back(dir_ + "/posted/" + n);
        std::sort(posted.begin(), posted.end());
        // Both postings come from the same files. The tag keeps their articles apart.
        for (const bool damaged : {false, true}) {
            const std::string name = damaged ? "damaged" : "intact";
            std::vector<std::string> args{QOR_DEMOSET_PATH, "--out", dir_ + "/" + name, "--nzb", nzb(damaged),
                                          "--article-bytes", std::to_string(kArticleBytes), "--tag", "pp" + name};
            if (damaged) {
                int64_t index = 0;
                for (const std::string& n : rars) {
                    // Articles per volume, rounded up, e.g. a 1,000,000-byte volume makes 2. The
                    // index runs on across volumes, and only RAR articles are dropped, so the PAR2
                    // recovery data stays complete.
                    const int64_t parts = (fileSize(dir_ + "/posted/" + n) + kArticleBytes - 1) / kArticleBytes;
                    for (int64_t p = 1; p <= parts; ++p, ++index)
                        if (index % kDropEvery == kDropEvery / 2) {
                            args.push_back("--drop");
                            args.push_back(n + ":" + std::to_string(p));
                        }
                }
            }
            args.insert(args.end(), posted.begin(), posted.end());
            run(args, "qor-demoset");
        }
        // Only the size and CRC of the source are kept. verify compares the unpacked file against
        // them.
        std::filesystem::remove_all(dir_ + "/src");
        char line[64];
        // The marker is written last, so an interrupted build leaves none, and the next run starts
        // over from an empty folder.
        std::snprintf(line, sizeof line, "%lld %08x\n", static_cast<long long>(size), crc);
        std::FILE* ready = std::fopen((dir_ + "/ready").c_str(), "w");
        if (!ready) throw std::runtime_error("cannot write " + dir_ + "/ready");
        std::fputs(line, ready);
        std::fclose(ready);
    }

    std::string dir_;
    int64_t size_ = 0;
    uint32_t crc_ = 0;
    std::unique_ptr<bench::NewsdProgram> intact_, damaged_, link_;
};

// One fixture per size, kept for the whole process, so the set and its newsd programs are shared
// by every benchmark using that size.
Fixture& fixture(int64_t mib) {
    static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[mib];
    if (!f) f = std::make_unique<Fixture>(mib);
    return *f;
}

void runDownload(benchmark::State& state, const std::string& name, bool damaged, bool post, bool link = false) {
    Fixture& f = fixture(state.range(0));
    for (auto _ : state) {
        // Every iteration starts from a new data folder.
        const std::string data = f.freshData(name, damaged, link);
        const std::string out = data + "/out";
        std::vector<std::string> args{QOR_CLI_PATH, "--data", data, "download", f.nzb(damaged), "--server", "bench",
                                      "-o", out};
        if (!post) args.push_back("--no-postprocess");
        ::sync();
        const Child c = runProgram(args, data + ".log");
        if (!ok(c)) {
            state.SkipWithError(("qor-cli download failed, see " + data + ".log").c_str());
            break;
        }
        // Manual time is the child's wall time alone. Setup, verification and cleanup stay out of
        // it.
        state.SetIterationTime(c.wall);
        // Set size in MiB over wall seconds, e.g. 512 MiB in 8 s gives 64.
        state.counters["MB_per_s"] = static_cast<double>(f.bytes()) / (1024.0 * 1024.0) / c.wall;
        state.counters["cpu_s"] = c.cpu;
        state.counters["peak_rss_MiB"] = c.peakMiB;
        // Only runs with post-processing produce an unpacked movie to check.
        if (post) {
            if (const std::string bad = f.verify(out); !bad.empty()) {
                state.SkipWithError(bad.c_str());
                break;
            }
        }
        // Reached only after a run passes. A failure breaks out earlier and leaves the folder. The
        // log lies beside the folder, not inside it.
        std::filesystem::remove_all(data);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes());
}

// The name becomes the run folder and its log under run/.
void BM_NoPostProcess(benchmark::State& state) { runDownload(state, "none", false, false); }
void BM_Intact(benchmark::State& state) { runDownload(state, "intact", false, true); }
void BM_Damaged(benchmark::State& state) { runDownload(state, "damaged", true, true); }
void BM_NoPostProcessLink(benchmark::State& state) { runDownload(state, "none-link", false, false, true); }
void BM_IntactLink(benchmark::State& state) { runDownload(state, "intact-link", false, true, true); }

}  // namespace

// Arg: MiB in the set.
BENCHMARK(BM_NoPostProcess)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Intact)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Damaged)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_NoPostProcessLink)->Arg(512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_IntactLink)->Arg(512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK_MAIN();
