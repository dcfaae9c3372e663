// Overview lines parsed per second on one core, and the same with the
// subject's part marker split as the header import does it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "transport/NNTPParsers.h"

namespace {

// Builds the 100,000 overview lines once per process, on first call, and every bench then reads
// the same vector.
const std::vector<std::string>& overviewLines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v;
        const char* names[] = {"Holiday.Pictures.2024", "Some.Linux.Distro.x86_64.iso", "Concert.Recording.FLAC",
                               "Documentary.Series.S01E03.1080p"};
        for (int i = 0; i < 100000; ++i) {
            // Fifty consecutive lines share a file, so i = 120 gives file 2, part 21, and the
            // 100,000 lines cover 2,000 files.
            const int file = i / 50;
            const int part = i % 50 + 1;
            const std::string name = std::string(names[file % 4]) + "." + std::to_string(file);
            // Tab-separated fields in overview order: article number from 3,000,000,000 up,
            // subject with its "(part/50)" marker, poster, date, message-id, an empty References
            // field, bytes, lines and an Xref header.
            v.push_back(std::to_string(3000000000LL + i) + "\t[" + std::to_string(file % 20 + 1) + "/20] - \"" + name +
                        ".part" + std::to_string(file % 20 + 1) + ".rar\" yEnc (" + std::to_string(part) +
                        "/50)\tPoster Name <poster" + std::to_string(file % 97) +
                        "@example.invalid>\tTue, 05 Feb 2008 10:" + std::to_string(10 + i % 50) + ":12 +0000\t<part" +
                        std::to_string(part) + "of50." + std::to_string(file) + "abcdef@news.example.invalid>\t\t" +
                        std::to_string(396000 + i % 1000) + "\t3048\tXref: news.example.invalid alt.binaries.test:" +
                        std::to_string(3000000000LL + i));
        }
        return v;
    }();
    return lines;
}

void BM_ParseOverviewLine(benchmark::State& state) {
    const auto& lines = overviewLines();
    size_t i = 0;
    int64_t bytes = 0;
    // Each iteration parses one line and steps to the next, so the whole set is walked rather than
    // one string parsed again and again.
    for (auto _ : state) {
        qor::OverviewLine ov;
        const std::string& l = lines[i];
        benchmark::DoNotOptimize(qor::parseOverviewLine(l, ov));
        benchmark::DoNotOptimize(ov);
        // Only the lengths of the lines actually parsed are summed, so the reported rate is input
        // bytes per second.
        bytes += static_cast<int64_t>(l.size());
        if (++i == lines.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ParseOverviewLine);

void BM_ParseOverviewLineAndMarker(benchmark::State& state) {
    const auto& lines = overviewLines();
    size_t i = 0;
    for (auto _ : state) {
        qor::OverviewLine ov;
        qor::parseOverviewLine(lines[i], ov);
        // The subject split is added to the same parse, so the gap to BM_ParseOverviewLine is the
        // marker's cost.
        qor::SplitSubject s = qor::splitPartMarker(ov.subject);
        benchmark::DoNotOptimize(s);
        if (++i == lines.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseOverviewLineAndMarker);

void BM_ParseNewsDate(benchmark::State& state) {
    // One fixed date with a nonzero offset is parsed each iteration, with no overview line
    // involved.
    for (auto _ : state) benchmark::DoNotOptimize(qor::parseNewsDate("Tue, 05 Feb 2008 10:11:12 +0100"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseNewsDate);

}  // namespace

BENCHMARK_MAIN();
