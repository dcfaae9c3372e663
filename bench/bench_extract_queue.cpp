// Single-part yEnc articles decoded one request each: straight through the
// extractor on this thread, and through the extraction queue and its
// thread with the main thread taking every hand-over (file ready, progress,
// hand-back) from the dispatcher. The difference is what the queue costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/Crc32.h"
#include "articles/EmlExtractor.h"
#include "articles/YEncEncode.h"
#include "common/Dispatcher.h"
#include "common/FileTools.h"
#include "extract/ExtractQueue.h"

namespace {

// Builds 32 single-part yEnc articles of random bytes, all of one size, in a temporary folder that
// the destructor removes again.
struct Articles {
    std::string dir;
    std::vector<std::string> files;
    int64_t bytes = 0;
    explicit Articles(size_t size) {
        dir = std::filesystem::temp_directory_path() / ("qor-bench-extract-" + std::to_string(size));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // A fixed seed gives the same bytes in every run, so runs stay comparable.
        std::mt19937 rng(3);
        qor::YEncEncodeOptions o;
        o.crlf = false;
        for (int i = 0; i < 32; ++i) {
            std::string data(size, '\0');
            for (char& c : data) c = static_cast<char>(rng());
            const std::string name = "file" + std::to_string(i) + ".bin";
            const std::string path = dir + "/a" + std::to_string(i) + ".nws";
            // Each article holds the CRC-32 of its own data, so the extractor has a checksum to
            // compare against.
            qor::atomicWriteFile(path, qor::yencArticle(name, size, 1, 1, 1, data, qor::crc32(data.data(), size), o),
                                 0644, qor::Durability::NoSync);
            files.push_back(path);
            bytes += static_cast<int64_t>(size);
        }
    }
    ~Articles() { std::filesystem::remove_all(dir); }
};

// Keeps one set per size for the whole process, so both benchmarks decode the same files and each
// set is written only once.
Articles& articles(size_t size) {
    static std::map<size_t, std::unique_ptr<Articles>> made;
    auto& a = made[size];
    if (!a) a = std::make_unique<Articles>(size);
    return *a;
}

void BM_ExtractDirect(benchmark::State& state) {
    Articles& a = articles(static_cast<size_t>(state.range(0)));
    const std::string out = a.dir + "/out";
    for (auto _ : state) {
        // Clearing the output folder is left out of the timing, and every iteration then writes
        // all 32 files anew.
        state.PauseTiming();
        std::filesystem::remove_all(out);
        state.ResumeTiming();
        qor::TEmlExtractor x;
        for (const std::string& f : a.files) {
            // One extract call per article makes each file its own request, matching the
            // one-request-per-file path through the queue.
            x.files = {f};
            x.options.destFolder = out;
            x.extract();
        }
    }
    state.SetBytesProcessed(state.iterations() * a.bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.files.size()));
}

void BM_ExtractThroughQueue(benchmark::State& state) {
    Articles& a = articles(static_cast<size_t>(state.range(0)));
    const std::string out = a.dir + "/out";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(out);
        state.ResumeTiming();
        // The dispatcher and queue are built inside the timed loop, so setting them up counts as
        // part of what the queue costs.
        qor::ManualDispatcher dispatcher;
        qor::TExtractQueue queue(dispatcher);
        size_t done = 0;
        for (const std::string& f : a.files) {
            auto r = std::make_unique<qor::TExtractRequest>();
            r->files = {f};
            r->options.destFolder = out;
            r->onFinished = [&](qor::TExtractRequest&) { ++done; };
            queue.add(std::move(r));
        }
        // All 32 requests are queued before the queue is activated, and the loop waits until every
        // onFinished has counted and the thread has stopped.
        queue.setActive(true);
        while (done < a.files.size() || queue.threadRunning()) dispatcher.waitAndRun(qor::Millis(50));
    }
    state.SetBytesProcessed(state.iterations() * a.bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.files.size()));
}

// Real time is used because the queued work runs on another thread, which this thread's CPU time
// would miss.
BENCHMARK(BM_ExtractDirect)->Arg(64 << 10)->Arg(768 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractThroughQueue)->Arg(64 << 10)->Arg(768 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
