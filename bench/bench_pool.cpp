// Articles of 768,000 bytes fetched through the server pool from the test
// news server on loopback, with 1, 4 and 8 connections: MB/s of article
// bytes stored in the cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "common/Dispatcher.h"
#include "newsd/NewsServer.h"
#include "servers/UsenetServer.h"

namespace {

// The wait loop below ends only when this many requests have reported done, so it must match the
// number of ids added here.
constexpr int kArticles = 96;
constexpr int kLineChars = 128;
// Each line is 128 printable characters plus CRLF, 130 bytes, and lines are added until the body
// reaches this size: 5,908 lines, 768,040 bytes. The 8,192 bytes of extra reserve cover the last
// line's overshoot.
constexpr int kArticleBytes = 768000;

struct Fixture {
    qor::newsd::NewsServer news;
    std::vector<std::string> ids;
    int64_t bytes = 0;
    Fixture() {
        news.addGroup("alt.bench");
        std::mt19937 rng(7);
        for (int i = 0; i < kArticles; ++i) {
            std::string body;
            body.reserve(kArticleBytes + 8192);
            while (body.size() < kArticleBytes) {
                std::string line(kLineChars, 'x');
                // 33 + (0..89) gives characters 33 to 122, so a line holds no spaces or control
                // characters.
                for (char& c : line) c = static_cast<char>(33 + rng() % 90);
                // No line may begin with a dot, which NNTP treats specially in article text.
                if (line[0] == '.') line[0] = ',';
                body += line + "\r\n";
            }
            const std::string id = "bench" + std::to_string(i) + "@qor";
            news.addArticle("alt.bench", "Subject: bench\r\nMessage-ID: <" + id + ">\r\n\r\n" + body);
            ids.push_back(id);
            // Counts the whole article the server holds, headers included, so the MB/s figure
            // covers every byte fetched.
            bytes += static_cast<int64_t>(news.articleText(id).size());
        }
        news.start();
    }
};

// Built on first use and kept for the process: one server and one set of articles for all three
// connection counts.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PoolFetch(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string cache = std::filesystem::temp_directory_path() / "qor-bench-pool";
    for (auto _ : state) {
        state.PauseTiming();
        // Removed outside the timing so every round stores every article anew.
        std::filesystem::remove_all(cache);
        qor::ManualDispatcher dispatcher;
        qor::TUsenetServers pool(dispatcher);
        qor::TUsenetServer& server = pool.addServer("bench");
        qor::TServerDef def;
        def.host = "127.0.0.1";
        def.port = f.news.port();
        def.maxConnections = static_cast<int32_t>(state.range(0));
        pool.applyDef(server, def);
        int done = 0, failed = 0;
        state.ResumeTiming();
        // Timing has resumed before activation, so opening the connections is part of the figure.
        pool.setActive(true);
        for (const std::string& id : f.ids) {
            auto r = std::make_unique<qor::TRequest_GetMsg>();
            r->cacheFolder = cache;
            r->messageId = id;
            // Counts every finished request, failed or not, so the loop below ends either way and
            // the failure is reported after it.
            r->onDone = [&](qor::TRequest& q) {
                ++done;
                failed += q.failed;
            };
            qor::RequestPtr p = std::move(r);
            pool.addRequest("bench", p);
        }
        while (done < kArticles) dispatcher.waitAndRun(std::chrono::milliseconds(50));
        if (failed) state.SkipWithError("a fetch failed");
    }
    std::filesystem::remove_all(cache);
    // Each iteration fetches every article once.
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

}  // namespace

// The argument is the pool's connection limit.
BENCHMARK(BM_PoolFetch)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
