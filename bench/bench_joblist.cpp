// The current-jobs list of the desktop program with 10,000 queued jobs:
// - BM_StartUp: a window on a data folder whose "jobs.dat" holds them, from
//   the engine's start to the list filled, laid out and painted once;
// - BM_FillList: the list alone filled from the queue;
// - BM_QueueEvent/*: one queue event turned into its row operation, with
//   the list shown (insert and remove at the top, a status change, a
//   progress step). None of them may walk the list: the time per event
//   must not grow with the number of rows; event 3 is a burst of 100 events
//   with one paint, as the event loop paints a list once per turn;
// - BM_RowInsertRemove: the same insert and remove on the list alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/FileTools.h"
#include "jobs/JobQueue.h"
#include "jobs/Job_PostMessage.h"
#include "servers/ServerDefs.h"
#include "shell/Engine.h"
#include "ui/FrameJobs.h"
#include "ui/FrmMain.h"
#include "ui/QtDispatcher.h"

namespace {

using namespace qor;

std::string benchFolder(int64_t jobs) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qor-bench-joblist-" + std::to_string(jobs);
}

// A data folder with one server and that many queued post jobs (a stored kind).
THomePath dataFolder(int64_t jobs) {
    THomePath home(benchFolder(jobs));
    if (fileExists(home.jobsFile())) return home;
    home.ensureDataFolder();
    TServerDefs defs;
    defs.add("news1").host = "127.0.0.1";
    defs.saveToFile(home.serversFile());
    ui::TQtDispatcher dispatcher;
    TEngine engine(home, dispatcher);
    engine.loadFiles();
    engine.start(false);
    for (int64_t i = 0; i < jobs; ++i) {
        auto job = std::make_unique<TJob_PostMessage>(nullptr, "news1", "alt.binaries.bench",
                                                      "file " + std::to_string(i) + " (1/40)", "");
        job->setServerName("news1");
        std::unique_ptr<TBaseJob> base = std::move(job);
        engine.jobQueue().insert(engine.jobQueue().count(), std::move(base));
    }
    engine.jobQueue().flush();
    engine.shutdown();
    return home;
}

// A job kept in memory only: the event bench measures the list, not the
// queue's file.
class MemoryJob : public TBaseJob {
public:
    MemoryJob() : TBaseJob(TJobKind::Other, "news1", "alt.binaries.bench", "new", "") {}

protected:
    void startWork() override { setState(TJobState::Running); }
};

struct Window {
    explicit Window(const THomePath& home) : engine(home, dispatcher) {
        engine.loadFiles();
        window = std::make_unique<ui::TFormMainQor46>(engine);
        window->confirmExit = false;
        window->onMessage = [](const QString&, bool) {};
    }
    ~Window() {
        window->close();
        window.reset();
    }
    ui::TQtDispatcher dispatcher;
    TEngine engine;
    std::unique_ptr<ui::TFormMainQor46> window;
};

void BM_StartUp(benchmark::State& state) {
    const THomePath home = dataFolder(state.range(0));
    for (auto _ : state) {
        Window w(home);
        w.window->startUp();
        w.window->show();
        QApplication::processEvents();
        w.window->jobsFrame().list().viewport()->repaint();
        if (w.window->jobsFrame().list().rowCount() != state.range(0)) state.SkipWithError("rows missing");
        state.PauseTiming();
        w.window->close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUp)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FillList(benchmark::State& state) {
    Window w(dataFolder(state.range(0)));
    w.window->startUp();
    w.window->show();
    for (auto _ : state) {
        w.window->jobsFrame().fill();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_FillList)->Arg(10000)->Unit(benchmark::kMillisecond);

// What one queue event costs the window, by kind.
// Burst: 50 inserts and removes, then one turn of the loop, as when many
// jobs change at once; Qt paints the list once for all of them.
enum Event { InsertRemove, Status, Progress, Burst };

void BM_QueueEvent(benchmark::State& state) {
    const auto rows = state.range(0);
    const auto kind = static_cast<Event>(state.range(1));
    Window w(dataFolder(rows));
    w.window->startUp();
    w.window->show();
    w.window->tabs().setCurrentIndex(ui::TFormMainQor46::TabCurrentJobs);
    w.engine.suspendAll();  // nothing starts by itself
    QApplication::processEvents();
    TJobQueue& q = w.engine.jobQueue();
    // The status and progress events go to a job in the middle that is not stored either.
    q.insert(q.count() / 2, std::make_unique<MemoryJob>());
    TBaseJob& middle = q.item(q.count() / 2);
    int step = 0;
    for (auto _ : state) {
        switch (kind) {
            case InsertRemove: {
                std::unique_ptr<TBaseJob> base = std::make_unique<MemoryJob>();
                q.insert(0, std::move(base));
                q.remove(0);
                break;
            }
            case Status:
                if (middle.state() == TJobState::Deactivated)
                    q.activateJob(q.count() / 2);
                else
                    q.deactivateJob(q.count() / 2);
                break;
            case Progress:
                middle.setProgress("step " + std::to_string(step % 100), step % 100);
                break;
            case Burst:
                for (int i = 0; i < 50; ++i) {
                    q.insert(0, std::make_unique<MemoryJob>());
                    q.remove(0);
                }
                break;
        }
        ++step;
        if (!std::getenv("QOR_BENCH_NO_PAINT")) QApplication::processEvents();  // the repaint the event asks for
    }
    state.SetItemsProcessed(state.iterations() * (kind == InsertRemove ? 2 : kind == Burst ? 100 : 1));
    if (w.window->jobsFrame().list().rowCount() != static_cast<int>(q.count())) state.SkipWithError("rows out of step");
}
BENCHMARK(BM_QueueEvent)
    ->ArgsProduct({{1000, 10000}, {InsertRemove, Status, Progress, Burst}})
    ->ArgNames({"jobs", "event"})
    ->Unit(benchmark::kMicrosecond);

// The list alone, without the queue and the engine behind it: one row in
// and out at the top of a shown list, repainted each time.
void BM_RowInsertRemove(benchmark::State& state) {
    Window w(dataFolder(state.range(0)));
    w.window->startUp();
    w.window->show();
    w.window->tabs().setCurrentIndex(ui::TFormMainQor46::TabCurrentJobs);
    QApplication::processEvents();
    ui::TLVJobs& list = w.window->jobsFrame().list();
    MemoryJob job;
    for (auto _ : state) {
        list.insertRow(0, job);
        list.deleteRow(0);
        if (!std::getenv("QOR_BENCH_NO_PAINT")) QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RowInsertRemove)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
