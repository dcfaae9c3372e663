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

namespace {

constexpr int kSlots = 50;

std::string tempRoot() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-headers";
}

void removeAll(const std::string& path) { qor::removeTree(path); }

// Generates overview lines in posting order.
class Group {
public:
    // pattern: 0 interleaved 20-part files, 1 long, 2 churn.
    Group(int64_t lines, int pattern) : total_(lines), pattern_(pattern) {
        for (int s = 0; s < kSlots; ++s) startFile(s);
    }

    bool next(std::string& line) {
        if (produced_ >= total_) return false;
        Slot& s = slots_[static_cast<size_t>(slot_)];
        slot_ = (slot_ + 1) % kSlots;
        ++produced_;
        const int64_t number = 3'000'000'000LL + produced_;
        const int sec = static_cast<int>(produced_ % 60), min = static_cast<int>(produced_ / 60 % 60);
        char buf[512];
        if (s.parts == 1)
            std::snprintf(buf, sizeof buf,
                          "%lld\t%s.nfo (%lld)\t%s\tTue, 05 Mar 2024 10:%02d:%02d +0000\t<%08llx.%lld@single.local>\t\t%d\t%d",
                          static_cast<long long>(number), s.release.c_str(), static_cast<long long>(produced_),
                          s.sender.c_str(), min, sec, static_cast<unsigned long long>(s.serial),
                          static_cast<long long>(produced_), 4000 + s.fileInPost, 30);
        else
            std::snprintf(buf, sizeof buf,
                          "%lld\t[%02d/%02d] - \"%s.part%03d.rar\" yEnc (%d/%d)\t%s\tTue, 05 Mar 2024 10:%02d:%02d "
                          "+0000\t<part%dof%d.%08llx%04d@powerpost2000AA.local>\t\t%d\t%d",
                          static_cast<long long>(number), s.fileInPost, s.postFiles, s.release.c_str(), s.fileInPost,
                          s.part, s.parts, s.sender.c_str(), min, sec, s.part, s.parts,
                          static_cast<unsigned long long>(s.serial), s.fileInPost, 739000 + s.part % 997,
                          5680 + s.part % 7);
        line = buf;
        if (++s.part > s.parts) {
            ++s.fileInPost;
            if (s.fileInPost > s.postFiles)
                startFile(static_cast<int>(&s - slots_));
            else
                s.part = 1;
        }
        return true;
    }

private:
    struct Slot {
        std::string release, sender;
        int postFiles = 0, fileInPost = 0, part = 0, parts = 0;
        uint64_t serial = 0;
    };

    void startFile(int i) {
        static const char* kShows[] = {"Some.Show", "Another.Series", "The.Documentary", "Nature.Films", "Big.Movie"};
        static const char* kTags[] = {"1080p.WEB-DL.DDP5.1.H.264-GRP", "2160p.UHD.BluRay.x265-TEAM",
                                      "720p.HDTV.x264-CREW", "1080p.BluRay.DTS.x264-ABC"};
        Slot& s = slots_[i];
        ++posts_;
        char name[200];
        std::snprintf(name, sizeof name, "%s.S%02dE%02d.%s", kShows[posts_ % 5], static_cast<int>(posts_ / 97 % 30 + 1),
                      static_cast<int>(posts_ % 97 + 1), kTags[posts_ % 4]);
        s.release = name;
        char sender[100];
        const int who = static_cast<int>(posts_ * 7919 % 200);
        std::snprintf(sender, sizeof sender, "Poster%03d <poster%03d@example.com>", who, who);
        s.sender = sender;
        const bool longPost = pattern_ != 0 && i < 10;
        const bool single = pattern_ == 2 && i >= 30;
        s.parts = longPost ? 10000 : single ? 1 : 20;
        s.postFiles = longPost ? 5 : single ? 1 : 20;
        s.fileInPost = 1;
        s.part = 1;
        s.serial = static_cast<uint64_t>(posts_) * 2654435761u;
    }

    int64_t total_;
    int pattern_;
    int64_t produced_ = 0;
    int64_t posts_ = 0;
    int slot_ = 0;
    Slot slots_[kSlots];
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double peakRssMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Files the whole group in chunks; generating lines is not timed. Answers
// the processor time spent generating.
double fileGroup(benchmark::State* state, qor::TNGHeaders& db, int64_t lines, int pattern) {
    Group g(lines, pattern);
    std::vector<std::string> chunk(100000);
    double genCpu = 0;
    for (;;) {
        if (state) state->PauseTiming();
        const double c0 = threadCpuSeconds();
        size_t n = 0;
        while (n < chunk.size() && g.next(chunk[n])) ++n;
        genCpu += threadCpuSeconds() - c0;
        if (state) state->ResumeTiming();
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) db.addOverviewLine(chunk[i]);
    }
    return genCpu;
}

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
