// The header database of a big group: overview lines filed per second
// (parsing, grouping, parts index, the final flush to disk included), the
// memory it takes, and the time to open the database and list every file.
//
// The group is generated: files of 20 parts posted 50 at a time with their
// parts interleaved, realistic subjects, senders, dates and message-ids,
// article numbers above 2^31. Two harder patterns tell bucket cache
// policies apart: "long" lets 10 of the 50 posting slots post files of
// 10000 parts while the others post 20-part files; "churn" has 10 slots of
// long files, 20 of 20-part files and 20 of single-part posts, so long
// posts stay active while new files arrive by the hundred thousand.
//
//   bench_headers --benchmark_filter='File/2000000/'   (one size per process
//   gives a clean peak RSS)
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/FileTools.h"
#include "common/Dispatcher.h"
#include "headers/NGHeaders.h"
#include "headers/XoverImport.h"
#include "HeadersGroup.h"

namespace {

using namespace qor::bench;

// Args: lines, pattern (0 interleaved, 1 long, 2 churn), cache buckets,
// policy (0 FIFO, 1 LRU; -1 the default cache).
void BM_File(benchmark::State& state) {
    const int64_t lines = state.range(0);
    const int pattern = static_cast<int>(state.range(1));
    const std::string folder = tempRoot() + "/file";
    int64_t files = 0, loads = 0, writes = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeAll(folder);
        qor::TNGHeaders db;
        db.open(folder);
        if (state.range(3) >= 0)
            db.setPartsCache(static_cast<size_t>(state.range(2)), qor::TMH_Parts::kDefaultCacheParts,
                             state.range(3) ? qor::TPartsCachePolicy::LeastRecentlyUsed
                                            : qor::TPartsCachePolicy::FirstInFirstOut);
        state.ResumeTiming();
        const double c0 = threadCpuSeconds();
        const double genCpu = fileGroup(&state, db, lines, pattern);
        files = db.fileCount();
        db.partsTraffic(loads, writes);
        db.close();
        cpu += threadCpuSeconds() - c0 - genCpu;
    }
    // Lines per second of processor time: what one core files when the
    // disk and other programs do not make it wait.
    state.counters["lines/cpu_s"] = static_cast<double>(lines) * static_cast<double>(state.iterations()) / cpu;
    state.counters["bucketReloads"] = static_cast<double>(loads);
    state.counters["evictWrites"] = static_cast<double>(writes);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["files"] = static_cast<double>(files);
    state.counters["peakRSS_MiB"] = peakRssMiB();
    removeAll(folder);
}

// Opens a filed group and lists every file as the article list and
// "qor-cli db files" do: subject, sender, size, date; with state.range(1)
// also the parts found per file, which reads every bucket.
void BM_OpenList(benchmark::State& state) {
    const int64_t lines = state.range(0);
    const std::string folder = tempRoot() + "/list-" + std::to_string(lines);
    if (qor::fileSize(folder + "/FILES.DAT") <= 0) {
        removeAll(folder);
        qor::TNGHeaders db;
        db.open(folder);
        fileGroup(nullptr, db, lines, 0);
        db.close();
    }
    int64_t listed = 0;
    for (auto _ : state) {
        qor::TNGHeaders db;
        db.open(folder);
        size_t chars = 0;
        listed = 0;
        qor::TMH_Files::TItem it;
        for (int64_t cursor = 0; db.nextFile(cursor, it); cursor = it.fid) {
            chars += db.subjectText(it.subjectIndex).size() + db.senderText(it.senderIndex).size();
            if (state.range(1)) chars += static_cast<size_t>(db.partsFound(it.fid));
            ++listed;
        }
        benchmark::DoNotOptimize(chars);
        db.discard();
    }
    state.counters["files"] = static_cast<double>(listed);
    state.counters["peakRSS_MiB"] = peakRssMiB();
}

// Filing a package of overview lines: plain addOverviewLine per line (the
// lock taken per line) against the filing thread with its batches, with a
// reader that takes the lock every millisecond as a list view would and
// notes its longest wait. Args: lines, batch lines (0: plain per line),
// batch ms, reader on.
void BM_FilingThread(benchmark::State& state) {
    const int64_t lines = state.range(0);
    const std::string folder = tempRoot() + "/thread";
    std::vector<std::string> all;
    {
        Group g(lines, 0);
        for (std::string line; g.next(line);) all.push_back(line);
    }
    double longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeAll(folder);
        qor::TNGHeaders db;
        db.open(folder);
        std::atomic<bool> done{false};
        std::chrono::steady_clock::duration longest{};
        std::thread reader;
        if (state.range(3))
            reader = std::thread([&] {
                while (!done) {
                    const auto asked = std::chrono::steady_clock::now();
                    {
                        std::lock_guard<std::recursive_mutex> hold(db.lock());
                        longest = std::max(longest, std::chrono::steady_clock::now() - asked);
                        benchmark::DoNotOptimize(db.fileCount());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        state.ResumeTiming();
        if (state.range(1) == 0) {
            for (const std::string& line : all) db.addOverviewLine(line);
        } else {
            qor::ManualDispatcher dispatcher;
            qor::TAddXOVERThread thread(db, dispatcher, all);
            thread.setBatchLimits(static_cast<size_t>(state.range(1)), qor::Millis(state.range(2)));
            bool ended = false;
            thread.onEnd = [&](qor::TAddXOVERThread&) { ended = true; };
            thread.start();
            while (!ended) dispatcher.waitAndRun(qor::Millis(100));
        }
        state.PauseTiming();
        done = true;
        if (reader.joinable()) reader.join();
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(longest).count());
        db.discard();
        state.ResumeTiming();
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["longestWait_ms"] = longestMs;
    removeAll(folder);
}

}  // namespace

// The main figures, default cache.
BENCHMARK(BM_File)->Args({200000, 0, 0, -1})->Args({1000000, 0, 0, -1})->Args({2000000, 0, 0, -1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Cache policies on the three patterns.
BENCHMARK(BM_File)
    ->ArgsProduct({{2000000}, {0, 1, 2}, {10}, {0, 1}})
    ->ArgsProduct({{2000000}, {0, 1, 2}, {64}, {1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenList)->Args({200000, 0})->Args({1000000, 0})->Args({2000000, 0})->Args({200000, 1})->Args({2000000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilingThread)
    ->Args({200000, 0, 0, 0})
    ->Args({200000, 0, 0, 1})
    ->ArgsProduct({{200000}, {100, 500, 2000, 10000}, {1000}, {0, 1}})
    ->Args({200000, 2000, 5, 1})
    ->Args({200000, 2000, 20, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
