// yEnc decoding and CRC-32 on 64 MiB of random data posted as articles of
// 768,000 bytes with 128-character lines.
//   BM_DecodeBody/<kernel>: whole article bodies as they come off the wire
//     (CR LF, dot-stuffing), one call per article.
//   BM_DecodeLines/<kernel>: the same bodies line by line as the extraction
//     reads them from stored files (line ends and stuffing already gone).
//   BM_Arrival: the same pieces as whole stored-form articles fed in 64 KiB
//     chunks to TYEncArrival, as lines come off the network: decoding, the
//     checksum and placing the bytes at their offset in a memory image.
//   BM_Crc32*/<bytes>: the decoded bytes; zlib's crc32 when zlib is there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/Crc32.h"
#include "articles/YEncArrival.h"
#include "articles/YEncDecode.h"
#include "articles/YEncEncode.h"
#include "common/StrTools.h"

#ifdef QOR_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// 64 MiB in pieces of 768,000 bytes makes 88 articles: 87 full ones and a last one of 67,108,864 -
// 66,816,000 = 292,864 bytes.
constexpr size_t kTotal = 64u << 20;
constexpr size_t kArticle = 768000;

// Every form below is built from the same random bytes in plain, so each decode can be checked
// against its length and BM_Arrival against its bytes.
struct Data {
    std::string plain;
    std::vector<std::string> bodies;                    // wire form
    std::vector<std::vector<std::string>> storedLines;  // stored form, per article
    std::vector<std::string> articles;                  // stored form, headers and yEnc lines
    Data() {
        // The fixed seed gives the same bytes on every run, and kTotal is a multiple of 8, so the
        // 8-byte copies fill plain exactly.
        std::mt19937_64 rng(42);
        plain.resize(kTotal);
        for (size_t i = 0; i < kTotal; i += 8) {
            const uint64_t v = rng();
            std::memcpy(&plain[i], &v, 8);
        }
        for (size_t off = 0; off < kTotal; off += kArticle) {
            // substr stops at the end of plain, which makes the last piece 292,864 bytes.
            const std::string_view piece = std::string_view(plain).substr(off, kArticle);
            qor::YEncEncodeOptions wire;
            // The wire bodies are dot-stuffed, and a leading dot is not escaped.
            wire.escapeLeadingDot = false;
            wire.dotStuff = true;
            bodies.push_back(qor::yencEncodeLines(piece, wire));
            qor::YEncEncodeOptions stored;
            stored.crlf = false;
            // The stored form has crlf turned off and is split into lines, so BM_DecodeLines can
            // decode one line per call.
            storedLines.push_back(qor::splitLines(qor::yencEncodeLines(piece, stored)));
            // The part number and begin offset are 1-based and the part count is rounded up: the
            // piece at off = 768,000 is part 2 of 88 and begins at byte 768,001.
            articles.push_back(qor::yencArticle("bench.bin", kTotal, static_cast<int>(off / kArticle) + 1,
                                                static_cast<int>((kTotal + kArticle - 1) / kArticle), off + 1, piece,
                                                0, stored));
        }
    }
};

// Built on the first call and shared by every benchmark here, so the first benchmark to run pays
// for it.
const Data& data() {
    static const Data d;
    return d;
}

void BM_DecodeBody(benchmark::State& state) {
    // DenseRange(0, 4) passes five kernel values, and those the CPU lacks are skipped with an
    // error.
    const auto kernel = static_cast<qor::YEncKernel>(state.range(0));
    if (!qor::yencKernelSupported(kernel)) {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }
    state.SetLabel(qor::yencKernelName(kernel));
    const Data& d = data();
    // One output buffer is reused for every article; each body is decoded into its start, over the
    // one before.
    std::vector<uint8_t> out(qor::yencDecodeBound(kArticle * 2));
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& b : d.bodies) {
            qor::YEncDecodeState st;
            total += qor::yencDecodeWith(kernel, b.data(), b.size(), out.data(), st, true);
        }
        // The 88 decoded pieces must add up to exactly kTotal bytes.
        if (total != kTotal) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_DecodeLines(benchmark::State& state) {
    const auto kernel = static_cast<qor::YEncKernel>(state.range(0));
    if (!qor::yencKernelSupported(kernel)) {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }
    state.SetLabel(qor::yencKernelName(kernel));
    const Data& d = data();
    std::vector<uint8_t> out(qor::yencDecodeBound(kArticle * 2));
    for (auto _ : state) {
        size_t total = 0;
        for (const auto& lines : d.storedLines) {
            // A fresh state for each article carries over from one line to the next within it.
            qor::YEncDecodeState st;
            uint8_t* o = out.data();
            for (const std::string& l : lines) {
                const size_t n = qor::yencDecodeWith(kernel, l.data(), l.size(), o, st, false);
                // The stored lines come without their line ends, so the state is told after each
                // call that the next byte starts a line.
                st.lineStart = true;
                // Moving o on puts the decoded lines of one article one after another; its length
                // is o minus the start.
                o += n;
            }
            total += static_cast<size_t>(o - out.data());
        }
        if (total != kTotal) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_Arrival(benchmark::State& state) {
    const Data& d = data();
    // Each article places its bytes at their own offset in image, so after a full pass image must
    // equal plain; this is checked once, after the loop.
    std::string image(kTotal, '\0');
    for (auto _ : state) {
        size_t clean = 0;
        for (const std::string& a : d.articles) {
            qor::TYEncArrival arrival(false);
            // Every piece is accepted.
            arrival.onPiece = [](const qor::TYEncArrivalPiece&) { return true; };
            arrival.place = [&](int64_t offset, const uint8_t* bytes, size_t len) {
                std::memcpy(&image[static_cast<size_t>(offset)], bytes, len);
            };
            // The input goes in 64 KiB chunks, and min shortens the last chunk of each article to
            // what remains.
            for (size_t i = 0; i < a.size(); i += 65536) arrival.write(a.data() + i, std::min<size_t>(65536, a.size() - i));
            arrival.finish();
            // All 88 articles must end clean.
            clean += arrival.clean() ? 1 : 0;
        }
        if (clean != d.articles.size()) state.SkipWithError("a piece was not clean");
        benchmark::DoNotOptimize(image.data());
    }
    if (image != d.plain) state.SkipWithError("wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// The whole 64 MiB from memory, and 256 KiB that stay in the cache as bytes
// just decoded do: the second shows the kernel itself.
void crc32Sizes(benchmark::internal::Benchmark* b) { b->Arg(256 << 10)->Arg(static_cast<int64_t>(kTotal)); }

void BM_Crc32Table(benchmark::State& state) {
    const Data& d = data();
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(qor::crc32Table(0, d.plain.data(), n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Crc32Clmul(benchmark::State& state) {
    const Data& d = data();
    // The run still goes ahead without PCLMULQDQ; only the label marks it.
    if (!qor::crc32HasClmul()) state.SetLabel("no PCLMULQDQ: table");
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(qor::crc32Clmul(0, d.plain.data(), n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Crc32Vpclmul(benchmark::State& state) {
    const Data& d = data();
    if (!qor::crc32HasVpclmul()) state.SetLabel("no VPCLMULQDQ with AVX-512: 128-bit kernel");
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(qor::crc32Vpclmul(0, d.plain.data(), n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Per article piece, as the extraction checks "pcrc32".
template <uint32_t (*Kernel)(uint32_t, const void*, size_t)>
void crc32PerArticle(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state)
        for (size_t off = 0; off < kTotal; off += kArticle)
            benchmark::DoNotOptimize(Kernel(0, d.plain.data() + off, std::min(kArticle, kTotal - off)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
// Each instantiation binds one CRC kernel at compile time through the function-pointer template
// argument.
void BM_Crc32ClmulPerArticle(benchmark::State& state) { crc32PerArticle<qor::crc32Clmul>(state); }
void BM_Crc32VpclmulPerArticle(benchmark::State& state) { crc32PerArticle<qor::crc32Vpclmul>(state); }

#ifdef QOR_HAVE_ZLIB
void BM_Crc32Zlib(benchmark::State& state) {
    const Data& d = data();
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0, reinterpret_cast<const Bytef*>(d.plain.data()), static_cast<uInt>(n)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Crc32Zlib)->Apply(crc32Sizes)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

// Kernels 0 to 4 each get their own run for both decode benchmarks.
BENCHMARK(BM_DecodeBody)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLines)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arrival)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Table)->Apply(crc32Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crc32Clmul)->Apply(crc32Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crc32Vpclmul)->Apply(crc32Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crc32ClmulPerArticle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32VpclmulPerArticle)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
