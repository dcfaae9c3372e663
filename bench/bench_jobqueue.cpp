// The job queue with many queued jobs: add N activated jobs to an inactive
// queue, activate it (start within the running limits), then finish the
// running jobs one by one until the queue is empty (each end starts the
// next). Every phase must grow linearly with N.
//
// BM_WalkingSchedule models a scheduler that walks the whole queue on every
// change (count the running jobs, then look for activated ones from the
// first job on), as reference for the growth we avoid.
//
// BM_StoredJobs: the same cycle with jobs that are kept in "jobs.dat":
// saving at every change (the file is rewritten whole each time) against
// write-behind (at most one save a second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "common/BufferedWriteFile.h"
#include "common/Dispatcher.h"
#include "common/FileTools.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "jobs/JobQueue.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReleaser.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchJob : public qor::TBaseJob {
public:
    BenchJob(qor::TJobKind kind, int32_t stored, std::deque<BenchJob*>& running, int n)
        : TBaseJob(kind, "news1", "alt.binaries.bench", "file " + std::to_string(n) + " (1/40)",
                   "40 articles - 1,600 parts - 1.2 GB"),
          stored_(stored),
          running_(running) {}
    int32_t storedKind() const override { return stored_; }
    void saveToFile(qor::TBufferedWriteFile& out) const override {
        saveHeader(out);
        out.writeString("/home/user/Qor Home/Download/alt.binaries.bench");
    }
    void end() { finish(qor::TJobState::Finished); }

protected:
    void startWork() override {
        setState(qor::TJobState::Running);
        running_.push_back(this);
    }

private:
    int32_t stored_;
    std::deque<BenchJob*>& running_;
};

std::string tempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-jobqueue";
    qor::ensureDir(p);
    return p;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One whole cycle; answers the seconds of add, start and finish.
struct Phases {
    double add = 0, start = 0, finish = 0;
    int64_t saves = 0;
};

Phases cycle(int n, bool stored, bool writeBehind) {
    qor::ManualDispatcher dispatcher;
    qor::TJobReleaser releaser(dispatcher);
    qor::THomePath home(stored ? tempFolder() : std::string());
    if (stored) qor::removeFile(home.jobsFile());
    qor::TSettings settings;
    settings.maxRunningArticleJobs = 3;
    settings.maxRunningHeaderJobs = 2;
    qor::TJobRegistry registry;
    qor::TJobQueue queue(home, settings, releaser, registry);
    qor::TFinishedJobQueue finished(qor::THomePath(), releaser, registry);
    queue.onAddToFinished = [&](qor::TJobQueue&, std::unique_ptr<qor::TBaseJob> j) { finished.addJob(std::move(j)); };
    if (writeBehind) queue.setWriteBehind(dispatcher, qor::systemClock(), std::chrono::milliseconds(1000));
    std::deque<BenchJob*> running;
    Phases p;

    // Mostly download jobs, some header jobs, a few without a limit.
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        const qor::TJobKind kind = i % 10 == 9   ? qor::TJobKind::GetMsg
                                   : i % 10 == 8 ? qor::TJobKind::GroupHeaders
                                                 : qor::TJobKind::DownloadArticles;
        std::unique_ptr<qor::TBaseJob> j = std::make_unique<BenchJob>(kind, stored ? 1 : 0, running, i);
        queue.addJob(j, true, false);
    }
    dispatcher.runPending();
    const auto t1 = Clock::now();
    queue.setActive(true);
    dispatcher.runPending();
    const auto t2 = Clock::now();
    // Every end is a turn of the main loop of its own.
    while (!running.empty()) {
        BenchJob* j = running.front();
        running.pop_front();
        j->end();
        dispatcher.runPending();
    }
    queue.flush();
    const auto t3 = Clock::now();
    if (queue.count() != 0 || finished.count() != 0) std::abort();
    p.add = seconds(t0, t1);
    p.start = seconds(t1, t2);
    p.finish = seconds(t2, t3);
    return p;
}

void report(benchmark::State& state, const Phases& p, int n) {
    state.counters["add_s"] = p.add;
    state.counters["start_s"] = p.start;
    state.counters["finish_s"] = p.finish;
    state.counters["us_per_job"] = (p.add + p.start + p.finish) * 1e6 / n;
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_QueueCycle(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Phases p;
    for (auto _ : state) p = cycle(n, false, false);
    report(state, p, n);
}
BENCHMARK(BM_QueueCycle)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_StoredJobs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool writeBehind = state.range(1) != 0;
    Phases p;
    for (auto _ : state) p = cycle(n, true, writeBehind);
    report(state, p, n);
}
BENCHMARK(BM_StoredJobs)
    ->Args({250, 0})
    ->Args({500, 0})
    ->Args({1000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The reference: every change walks the whole queue.
void BM_WalkingSchedule(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<uint8_t> st(static_cast<size_t>(n), 1);  // all activated
        const int limit = 3;
        int64_t visits = 0;
        const auto schedule = [&] {
            int count = 0;
            for (uint8_t s : st) count += s == 2, ++visits;
            for (auto& s : st) {
                ++visits;
                if (s == 1 && count < limit) {
                    s = 2;
                    ++count;
                }
            }
        };
        schedule();
        for (size_t i = 0; i < st.size(); ++i) {
            st[i] = 6;  // the oldest running job ends
            schedule();
        }
        benchmark::DoNotOptimize(visits);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WalkingSchedule)->Arg(12500)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
