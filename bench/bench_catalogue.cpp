// The newsgroup catalogue at the size of a large provider.
//
// BM_GroupListEndToEnd: "qor-cli groups news1 --refresh --limit 0" into a
// fresh data folder against newsd listing 150,000 groups on loopback: the
// LIST job's whole run from the start of qor-cli to its exit, with
// "Newsgroups.dat" written. qor-cli and newsd run as programs of their own;
// cpu_s and peak_rss_MiB are qor-cli's. The file must hold every group.
//
// BM_LoadAndFind: that file loaded into a TNewsgroupList, then 10,000
// look-ups of names spread over the list (half of them missing).
//
// BM_FillFromListLines: 150,000 LIST lines in batches of 400, as the job
// takes them, into a sorted list (in memory, no network).
//
// BM_SearchList: the newsgroup manager's search of a 150,000-group list
// ("pic bin -erot": words, filter) and the shown rows' order by name (0) or
// by count (1): what runs off the event loop for lists this big.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchPrograms.h"
#include "catalogue/Job_GetGroupList.h"
#include "catalogue/Newsgroups.h"
#include "common/FileTools.h"
#include "config/HomePath.h"

using namespace qor;
using qor::bench::Child;
using qor::bench::ok;
using qor::bench::runProgram;

namespace {

constexpr int64_t kGroups = 150000;
constexpr int kFinds = 10000;
constexpr const char* kPrefix = "alt.binaries.bench";
constexpr const char* kServer = "news1";

std::string benchFolder() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-catalogue";
}

std::string groupName(int64_t i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s.%06lld", kPrefix, static_cast<long long>(i));
    return buf;
}

class Fixture {
public:
    Fixture() : dir_(benchFolder()), newsd_(QOR_NEWSD_PATH, {"--groups", kPrefix, std::to_string(kGroups)}) {
        std::filesystem::remove_all(dir_);
        ensureDir(dir_, 0755);
    }
    std::string freshData() {
        const std::string data = dir_ + "/data";
        std::filesystem::remove_all(data);
        if (!ok(runProgram({QOR_CLI_PATH, "--data", data, "server", "add", kServer, "--host", "127.0.0.1", "--port",
                            std::to_string(newsd_.port())},
                           dir_ + "/cli.out")))
            throw std::runtime_error("qor-cli server add failed");
        return data;
    }
    // The list file of the last end-to-end run, kept for the look-ups.
    std::string listFile;

private:
    std::string dir_;
    bench::NewsdProgram newsd_;
};

Fixture& fixture() {
    static std::unique_ptr<Fixture> f = std::make_unique<Fixture>();
    return *f;
}

void BM_GroupListEndToEnd(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const std::string data = f.freshData();
        const Child c = runProgram({QOR_CLI_PATH, "--data", data, "groups", kServer, "--refresh", "--limit", "0"},
                                   data + ".log");
        if (!ok(c)) {
            state.SkipWithError("qor-cli groups --refresh failed");
            break;
        }
        state.SetIterationTime(c.wall);
        f.listFile = THomePath(data).newsgroupListFile(kServer);
        TNewsgroupList list;
        list.loadFromFile(f.listFile);
        state.counters["groups"] = static_cast<double>(list.count());
        state.counters["cpu_s"] = c.cpu;
        state.counters["peak_rss_MiB"] = c.peakMiB;
        state.counters["file_MiB"] = static_cast<double>(fileSize(f.listFile)) / (1024.0 * 1024.0);
        if (static_cast<int64_t>(list.count()) != kGroups) {
            state.SkipWithError("the list file does not hold every group");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
}

void BM_LoadAndFind(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.listFile.empty() || !fileExists(f.listFile)) {
        state.SkipWithError("BM_GroupListEndToEnd runs first and leaves the file");
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < kFinds; ++i)
        names.push_back(i % 2 ? groupName(1 + (static_cast<int64_t>(i) * 7919) % kGroups) : groupName(i) + ".missing");
    int64_t found = 0;
    for (auto _ : state) {
        TNewsgroupList list;
        list.loadFromFile(f.listFile);
        found = 0;
        for (const std::string& n : names) found += list.contains(n) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
    if (found != kFinds / 2) state.SkipWithError("a look-up missed");
}

void BM_FillFromListLines(benchmark::State& state) {
    std::vector<std::vector<std::string>> batches(1);
    // A server's order is its own: here the names come in reverse.
    for (int64_t i = kGroups; i > 0; --i) {
        if (batches.back().size() == 400) batches.emplace_back();
        batches.back().push_back(groupName(i) + " " + std::to_string(i * 10) + " 1 y");
    }
    for (auto _ : state) {
        std::vector<TNewsgroupEntry> received;
        received.reserve(kGroups);
        TNewsgroupEntry e;
        for (const auto& batch : batches)
            for (const std::string& line : batch)
                if (groupFromListLine(line, e)) received.push_back(e);
        TNewsgroupList list;
        list.setCounts(std::move(received));
        benchmark::DoNotOptimize(list.count());
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
}

void BM_SearchList(benchmark::State& state) {
    std::vector<TNewsgroupEntry> entries;
    const char* kinds[] = {"pictures", "pictures.erotica", "sounds", "multimedia.bin"};
    for (int64_t i = 0; i < kGroups; ++i)
        entries.push_back({"alt.binaries." + std::string(kinds[i % 4]) + "." + std::to_string(i), (i * 7919) % 5000});
    TNewsgroupList list;
    list.setCounts(std::move(entries));
    const int column = static_cast<int>(state.range(0));
    size_t rows = 0;
    for (auto _ : state) {
        const TSearchWords w = parseSearchWords("pic bin -erot");
        TNewsgroupList result;
        list.filter(w.include, w.exclude, result);
        rows = newsgroupOrder(result, column).size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

BENCHMARK(BM_SearchList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupListEndToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadAndFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillFromListLines)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
