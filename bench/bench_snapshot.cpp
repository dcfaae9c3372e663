// Snapshots of the 2,000,000-line group of bench_headers: a filtered
// snapshot and its sort by subject, date and size; the longest time a
// reader of one file waits for the lock while a sort runs; the wildcard
// match on patterns that make a naive matcher take exponential time.
//
// The databases are filed once into $TMPDIR/qor-bench-headers/snap-<pattern>
// and reused by later runs. Pattern 0 (20-part files) gives about 100,000
// files, pattern 2 (churn) about 840,000.
//
//   bench_snapshot --benchmark_filter=Snapshot
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "HeadersGroup.h"
#include "common/StrTools.h"
#include "headers/NGHeaders.h"
#include "headers/Snapshot.h"

namespace {

using namespace qor::bench;
using Clock = std::chrono::steady_clock;

constexpr int64_t kLines = 2'000'000;

// The filed group of a pattern, opened once per process.
qor::TNGHeaders& database(int pattern) {
    static std::unique_ptr<qor::TNGHeaders> dbs[3];
    auto& db = dbs[pattern];
    if (!db) {
        const std::string folder = tempRoot() + "/snap-" + std::to_string(pattern);
        if (qor::fileSize(folder + "/FILES.DAT") <= 0) {
            removeAll(folder);
            qor::TNGHeaders filing;
            filing.open(folder);
            fileGroup(nullptr, filing, kLines, pattern);
            filing.close();
        }
        db = std::make_unique<qor::TNGHeaders>();
        db->open(folder);
    }
    return *db;
}

// Filters: 0 none, 1 a pattern that keeps about a tenth of the files,
// 2 a plain text, a size bound and a blacklist.
qor::TSnapshotFilter filterOf(int kind) {
    qor::TSnapshotFilter f;
    if (kind == 1) f.text = "some.show*1080p";
    if (kind == 2) {
        f.text = "S01";
        f.sizeMin = 10000;
        f.blacklist = {"*poster00?*", "Poster199 <poster199@example.com>"};
    }
    return f;
}

// Args: pattern, filter, sort column (-1: none). The snapshot and its sort,
// as one create thread does them.
void BM_Snapshot(benchmark::State& state) {
    qor::TNGHeaders& db = database(static_cast<int>(state.range(0)));
    const qor::TSnapshotFilter filter = filterOf(static_cast<int>(state.range(1)));
    const int code = state.range(2) < 0 ? qor::kSortNone : static_cast<int>(state.range(2)) * 2;
    qor::TSnapshotList snapshot;
    double walk = 0, sort = 0, cpu = 0;
    for (auto _ : state) {
        const double c0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        db.filterSnapshot(snapshot, filter);
        const auto t1 = Clock::now();
        db.sortSnapshot(snapshot, code);
        sort += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
        walk += std::chrono::duration<double, std::milli>(t1 - t0).count();
        cpu += threadCpuSeconds() - c0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["files"] = static_cast<double>(snapshot.count());
    state.counters["of"] = static_cast<double>(db.fileCount());
    state.counters["filter_ms"] = walk / n;
    state.counters["sort_ms"] = sort / n;
    state.counters["cpu_ms"] = cpu * 1000 / n;
}

// Args: pattern, mode. A reader asks for one file's display record every
// millisecond while the whole database is sorted by subject; its longest
// wait is the figure. Mode 0: the sort as it is; 1: the sort holds the lock
// for its whole run, as a single locked operation would; 2: no sort, the
// reader alone for 1 s (what the machine's load alone costs it).
void BM_ReaderWaitDuringSort(benchmark::State& state) {
    qor::TNGHeaders& db = database(static_cast<int>(state.range(0)));
    const int64_t mode = state.range(1);
    qor::TSnapshotList all;
    db.filterSnapshot(all, qor::TSnapshotFilter{});
    double longestMs = 0;
    int64_t reads = 0;
    for (auto _ : state) {
        qor::TSnapshotList snapshot = all;
        std::atomic<bool> done{false};
        Clock::duration longest{};
        std::thread reader([&] {
            std::mt19937 random(7);
            qor::TMH_Display d;
            while (!done) {
                const int32_t fid = all.item(static_cast<int64_t>(random() % static_cast<uint32_t>(all.count())));
                const auto asked = Clock::now();
                db.getDisplay(fid, d);
                longest = std::max(longest, Clock::now() - asked);
                ++reads;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        if (mode == 1) {
            std::lock_guard<std::recursive_mutex> hold(db.lock());
            db.sortSnapshot(snapshot, qor::sortCode(qor::kSortSubject, false));
        } else if (mode == 0) {
            db.sortSnapshot(snapshot, qor::sortCode(qor::kSortSubject, false));
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        done = true;
        reader.join();
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(longest).count());
    }
    state.counters["longestWait_ms"] = longestMs;
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["files"] = static_cast<double>(all.count());
}

// Args: text length, pattern. Against a text of "a"s: 0 "*a*a*a*a*a*a*a*a*b", 1 "*a?a?a*b*c*d*e",
// 4 "*" and 50 "a"s and "b" (the worst case: text length x pattern length steps). Against subjects:
// 2 a blacklist line "*spammer*", 3 the prepared filter "*SOME.SHOW*1080P*".
void BM_Wildcard(benchmark::State& state) {
    static const std::string kPatterns[] = {"*a*a*a*a*a*a*a*a*b", "*a?a?a*b*c*d*e", "*spammer*", "*SOME.SHOW*1080P*",
                                            "*" + std::string(50, 'a') + "b"};
    const std::string pattern = kPatterns[state.range(1)];
    std::string text(static_cast<size_t>(state.range(0)), 'a');
    if (state.range(1) == 2 || state.range(1) == 3) {
        const std::string subject = "[01/20] - \"Some.Show.S01E01.720p.HDTV.x264-CREW.part001.rar\" yEnc ";
        text.clear();
        while (text.size() < static_cast<size_t>(state.range(0))) text += subject;
        text.resize(static_cast<size_t>(state.range(0)));
    }
    bool m = false;
    for (auto _ : state) {
        m = qor::wildcardMatch(text, pattern);
        benchmark::DoNotOptimize(m);
    }
    state.counters["match"] = m;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Snapshot)
    ->ArgsProduct({{0}, {0, 1}, {-1, 1, 5, 4}})
    ->ArgsProduct({{2}, {0, 1, 2}, {-1, 1, 5, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReaderWaitDuringSort)->ArgsProduct({{0, 2}, {0, 1, 2}})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wildcard)->ArgsProduct({{100, 1000, 10000}, {0, 1, 2, 3, 4}});
BENCHMARK_MAIN();
