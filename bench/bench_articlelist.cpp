// The article list of the desktop program on a group of 2,000,000 files,
// offscreen, as the user meets it:
// - OpenToFirstRows: a group is chosen -> its snapshot is built on its
//   thread -> the first screen of rows is painted (counters: the walk, and
//   the time until the rows are sorted newest first as well);
// - Resort: a click on a column header -> the rows in the new order are
//   painted, with the longest stall of the event loop meanwhile (a 5 ms
//   timer measures the gaps between its ticks);
// - PaintScreen: one screen of rows painted again (one record read a row);
// - SortAlone: the engine's sort of the 2,000,000 rows by a column, from
//   newest first, without the window (counter: its CPU time, which a busy
//   machine inflates less than the wall time).
//
// The database is filed once into $TMPDIR/qor-bench-headers/artlist-2m and
// reused by later runs.
//
//   bench_articlelist
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "HeadersGroup.h"
#include "headers/NGHeaders.h"
#include "headers/Snapshot.h"
#include "ui/LVMessageHeaders.h"
#include "ui/QtDispatcher.h"

namespace {

using namespace qor::bench;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFiles = 2'000'000;

// 2,000,000 files of one article each as a busy group shows them: release
// names, a part counter, a few thousand senders, dates over a year.
qor::TNGHeaders& database() {
    static std::unique_ptr<qor::TNGHeaders> db;
    if (!db) {
        const std::string folder = tempRoot() + "/artlist-2m-v2";
        if (qor::fileSize(folder + "/FILES.DAT") <= 0) {
            removeAll(folder);
            qor::TNGHeaders filing;
            filing.open(folder);
            filing.setNewsgroup("alt.binaries.bench");
            char subject[200], sender[80], id[80];
            for (int64_t i = 0; i < kFiles; ++i) {
                const int release = static_cast<int>(i / 40), piece = static_cast<int>(i % 40);
                std::snprintf(subject, sizeof subject,
                              "[%02d/40] - \"Some.Show.S%02dE%02d.%06d.1080p.x%d.part%02d.rar\" yEnc \x1f", piece + 1,
                              release % 30, release % 24, release, 264 + (release % 2), piece + 1);
                std::snprintf(sender, sizeof sender, "Poster%04d <poster%04d@example.com>", release % 3000,
                              release % 3000);
                std::snprintf(id, sizeof id, "%lld@bench.local", static_cast<long long>(i));
                const double date = 45000.0 + static_cast<double>((i * 7919) % 525600) / 1440.0;
                filing.addHeader(50, 3'000'000'000LL + i, 700000 + (i * 37) % 90000, id, date, 1, subject, sender);
            }
            filing.close();
        }
        db = std::make_unique<qor::TNGHeaders>();
        db->open(folder);
    }
    return *db;
}

struct Screen {
    qor::ui::TQtDispatcher dispatcher;
    qor::ui::TLVMessageHeaders list{dispatcher};
    Screen() {
        list.resize(1200, 800);  // about 40 rows
        list.show();
        QApplication::processEvents();
    }
};

// Runs the loop until the list has taken over its thread's rows; answers
// the longest gap between the ticks of a 5 ms timer meanwhile.
double waitMeasuringStalls(qor::ui::TLVMessageHeaders& list) {
    QElapsedTimer since;
    since.start();
    double longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6);
        since.restart();
    });
    tick.start();
    while (list.busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6);
    return longest;
}

void BM_OpenToFirstRows(benchmark::State& state) {
    qor::TNGHeaders& db = database();
    Screen s;
    double stall = 0, walk = 0, sorted = 0, takeOver = 0, takeOverCpu = 0;
    for (auto _ : state) {
        s.list.setDatabase(nullptr);
        const auto t0 = Clock::now();
        bool shown = false;
        auto firstRows = QObject::connect(&s.list, &qor::ui::TLVMessageHeaders::snapshotTaken, [&] {
            if (shown) return;
            shown = true;
            takeOver = std::max(takeOver, s.list.lastTakeOverMs());
            takeOverCpu = std::max(takeOverCpu, s.list.lastTakeOverCpuMs());
            s.list.viewport()->repaint();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        });
        s.list.setDatabase(&db);
        s.list.startFilteredSnapshot({}, qor::sortCode(qor::kSortDate, true));
        // Until the rows are sorted too.
        stall = std::max(stall, waitMeasuringStalls(s.list));
        QObject::disconnect(firstRows);
        sorted += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        walk += s.list.lastWalkMs();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["walk_ms"] = walk / n;
    state.counters["sorted_ms"] = sorted / n;
    // The longest piece of work on the window's thread: showing the 2,000,000 rows.
    state.counters["takeover_ms"] = takeOver;
    state.counters["takeover_cpu_ms"] = takeOverCpu;
    state.counters["stall_ms"] = stall;
    state.counters["rows"] = static_cast<double>(s.list.count());
    if (s.list.count() != kFiles) state.SkipWithError("the group does not hold 2,000,000 files");
}
BENCHMARK(BM_OpenToFirstRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Arg: the column clicked (a click on another column sorts it ascending).
void BM_Resort(benchmark::State& state) {
    qor::TNGHeaders& db = database();
    Screen s;
    s.list.setDatabase(&db);
    s.list.startFilteredSnapshot({}, qor::sortCode(qor::kSortDate, true));
    s.list.waitForThreads();
    // A selection to keep, as a user's would be.
    s.list.selectRows({100, 101, 102, 5000}, 101);
    double stall = 0;
    bool descending = false;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        s.list.resort(qor::sortCode(static_cast<qor::TSortColumn>(state.range(0)), descending));
        stall = std::max(stall, waitMeasuringStalls(s.list));
        s.list.viewport()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        descending = !descending;
    }
    state.counters["stall_ms"] = stall;
    state.counters["selected"] = static_cast<double>(s.list.selectedCount());
}
BENCHMARK(BM_Resort)
    ->Arg(qor::kSortSubject)
    ->Arg(qor::kSortSize)
    ->Arg(qor::kSortSender)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

void BM_PaintScreen(benchmark::State& state) {
    qor::TNGHeaders& db = database();
    Screen s;
    s.list.setDatabase(&db);
    s.list.startFilteredSnapshot({}, qor::sortCode(qor::kSortDate, true));
    s.list.waitForThreads();
    s.list.scrollTo(s.list.headersModel().index(1'000'000, 1));
    QApplication::processEvents();
    const int64_t reads0 = s.list.rowReads();
    int64_t paints = 0;
    for (auto _ : state) {
        s.list.viewport()->repaint();
        ++paints;
    }
    state.counters["rows_read"] = static_cast<double>(s.list.rowReads() - reads0) / static_cast<double>(paints);
}
BENCHMARK(BM_PaintScreen)->Unit(benchmark::kMillisecond);

// Arg: the column.
void BM_SortAlone(benchmark::State& state) {
    qor::TNGHeaders& db = database();
    qor::TSnapshotList byDate;
    db.filterSnapshot(byDate, qor::TSnapshotFilter{});
    db.sortSnapshot(byDate, qor::sortCode(qor::kSortDate, true));
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qor::TSnapshotList s = byDate;
        state.ResumeTiming();
        const double c0 = threadCpuSeconds();
        db.sortSnapshot(s, qor::sortCode(static_cast<qor::TSortColumn>(state.range(0)), false));
        cpu += threadCpuSeconds() - c0;
    }
    state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SortAlone)
    ->Arg(qor::kSortSubject)
    ->Arg(qor::kSortSize)
    ->Arg(qor::kSortSender)
    ->Arg(qor::kSortFileName)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
