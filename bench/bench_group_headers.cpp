// A group's headers end to end: "qor-cli headers news1 GROUP --mode all"
// into a fresh data folder, against newsd serving a made-up group of COUNT
// articles (binary posts in yEnc parts, lines made on the fly) on loopback,
// with 4 connections and the default package size. Timed from the start of
// qor-cli to its exit, so the last line is filed and the database flushed.
//
// qor-cli and newsd run as programs of their own: the CPU time and peak RSS
// are qor-cli's alone. Every run starts with the disk's dirty pages written.
// After each run "qor-cli db files" must list the files the group makes up.
//
// Counters: lines_per_s (COUNT per second of wall time), cpu_s (user +
// system of qor-cli), peak_rss_MiB (its VmHWM, sampled), db_MiB (the
// group's database folder), files (listed) and files_expected.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchPrograms.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "newsd/SyntheticGroup.h"

using namespace qor;
using qor::bench::Child;
using qor::bench::ok;
using qor::bench::runProgram;

namespace {

constexpr const char* kGroup = "alt.binaries.synthetic";
constexpr const char* kServer = "news1";
constexpr int kConnections = 4;

std::string benchFolder() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-group-headers";
}

int64_t folderBytes(const std::string& dir) {
    int64_t total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) total += static_cast<int64_t>(e.file_size(ec));
    return total;
}

class Fixture {
public:
    explicit Fixture(int64_t count)
        : count_(count),
          dir_(benchFolder() + "/" + std::to_string(count)),
          newsd_(QOR_NEWSD_PATH, {"--synthetic-group", kGroup, std::to_string(count)}) {
        std::filesystem::remove_all(dir_);
        ensureDir(dir_, 0755);
    }

    int64_t count() const { return count_; }

    std::string freshData() {
        const std::string data = dir_ + "/data";
        std::filesystem::remove_all(data);
        cli({"--data", data, "server", "add", kServer, "--host", "127.0.0.1", "--port",
             std::to_string(newsd_.port()), "--connections", std::to_string(kConnections)});
        cli({"--data", data, "settings", "set", "MaxConnectionsPerHeadersJob", std::to_string(kConnections)});
        return data;
    }

    // The files "qor-cli db files" lists; -1 when it fails.
    int64_t listedFiles(const std::string& data) {
        const std::string out = dir_ + "/files.out";
        if (!ok(runProgram({QOR_CLI_PATH, "--data", data, "db", "files", "--server", kServer, "--group", kGroup},
                           out)))
            return -1;
        std::string text;
        readWholeFile(out, text);
        const int64_t lines = static_cast<int64_t>(splitLines(text).size());
        return lines > 0 ? lines - 1 : 0;  // less the heading
    }

private:
    void cli(const std::vector<std::string>& args) {
        std::vector<std::string> all{QOR_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        if (!ok(runProgram(all, dir_ + "/cli.out"))) throw std::runtime_error("qor-cli " + args[2] + " failed");
    }

    int64_t count_;
    std::string dir_;
    bench::NewsdProgram newsd_;
};

Fixture& fixture(int64_t count) {
    static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[count];
    if (!f) f = std::make_unique<Fixture>(count);
    return *f;
}

void BM_GroupHeaders(benchmark::State& state) {
    Fixture& f = fixture(state.range(0));
    const int64_t expected = newsd::SyntheticGroup(kGroup, f.count()).fileCount();
    for (auto _ : state) {
        const std::string data = f.freshData();
        ::sync();
        const Child c =
            runProgram({QOR_CLI_PATH, "--data", data, "headers", kServer, kGroup, "--mode", "all"}, data + ".log");
        if (!ok(c)) {
            state.SkipWithError("qor-cli headers failed");
            break;
        }
        state.SetIterationTime(c.wall);
        const int64_t files = f.listedFiles(data);
        state.counters["lines_per_s"] = static_cast<double>(f.count()) / c.wall;
        state.counters["cpu_s"] = c.cpu;
        state.counters["peak_rss_MiB"] = c.peakMiB;
        state.counters["db_MiB"] =
            static_cast<double>(folderBytes(THomePath(data).newsgroupDbFolder(kServer, kGroup))) / (1024.0 * 1024.0);
        state.counters["files"] = static_cast<double>(files);
        state.counters["files_expected"] = static_cast<double>(expected);
        if (files != expected) {
            const std::string why =
                "the database lists " + std::to_string(files) + " files, not " + std::to_string(expected);
            state.SkipWithError(why.c_str());
            break;
        }
        std::filesystem::remove_all(data);
    }
    state.SetItemsProcessed(state.iterations() * f.count());
}

}  // namespace

BENCHMARK(BM_GroupHeaders)->Arg(200000)->Arg(2000000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
