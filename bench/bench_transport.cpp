// Block receive over loopback: article bytes per second from newsd through
// ReadMultiLine (as ARTICLE stores them, in runs of lines; and one call per
// line, as before), side by side with a raw recv()
// loop on the same stream, which is the ceiling. And an XOVER reply of
// binary-post overview lines with and without COMPRESS DEFLATE: the bytes
// on the wire, the bytes after inflation and the time (the server's
// compression included).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ByteSink.h"
#include "newsd/NewsServer.h"
#include "transport/NNTPConnection.h"

namespace {

constexpr int kLine = 128;  // yEnc line length of the common posting tools

constexpr int kOverviewArticles = 20000;

// Articles whose overview lines look like a binary group's: 20-file posts of
// 40 parts each, their parts interleaved, a few dozen posters.
void addOverviewGroup(qor::newsd::NewsServer& s) {
    static const char* kShows[] = {"Some.Show", "Another.Series", "The.Documentary", "Nature.Films", "Big.Movie"};
    static const char* kTags[] = {"1080p.WEB-DL.DDP5.1.H.264-GRP", "2160p.UHD.BluRay.x265-TEAM", "720p.HDTV.x264-CREW",
                                  "1080p.BluRay.DTS.x264-ABC"};
    s.addGroup("alt.overview");
    // Message-ids are random per article, as posting tools make them.
    uint64_t x = 88172645463325252ull;
    auto randomId = [&x] {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string id;
        for (int k = 0; k < 28; ++k) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            id += kAlphabet[x % 62];
        }
        return id;
    };
    for (int i = 0; i < kOverviewArticles; ++i) {
        const int slot = i % 25, n = i / 25;
        const int post = slot + 25 * (n / 800), file = n / 40 % 20 + 1, part = n % 40 + 1, who = post * 7919 % 200;
        char head[1024];
        std::snprintf(head, sizeof head,
                      "From: Poster%03d <poster%03d@example.com>\r\nSubject: [%02d/20] - \"%s.S%02dE%02d.%s.part%03d.rar\" "
                      "yEnc (%d/40)\r\nDate: Tue, 05 Mar 2024 1%d:%02d:%02d +0000\r\nMessage-ID: "
                      "<%s-%d@powerpost2000AA.local>\r\n\r\n",
                      who, who, file, kShows[post % 5], post / 97 % 30 + 1, post % 97 + 1, kTags[post % 4], file,
                      part, i / 3600 % 10, i / 60 % 60, i % 60, randomId().c_str(), part);
        s.addArticle("alt.overview", std::string(head) + "=ybegin part=1 line=128 size=739000 name=x\r\n");
    }
}

// One server for the whole program, holding a binary post of the given body
// size under the message-id "bench<size>@x".
qor::newsd::NewsServer& server() {
    static qor::newsd::NewsServer s;
    static bool started = false;
    if (!started) {
        s.addGroup("alt.bench");
        for (int size : {768000, 4 << 20}) {
            std::string body = "=ybegin part=1 line=128 size=" + std::to_string(size) + " name=bench.bin\r\n";
            uint32_t x = 12345;
            for (int done = 0; done < size; done += kLine) {
                std::string line;
                for (int i = 0; i < kLine; ++i) {
                    x = x * 1103515245u + 12345u;
                    char c = static_cast<char>(33 + (x >> 16) % 90);
                    line += c;
                }
                if (done % (kLine * 64) == 0) line[0] = '.';  // some lines need dot-stuffing
                body += line + "\r\n";
            }
            body += "=yend size=" + std::to_string(size) + "\r\n";
            s.addArticle("alt.bench", "Subject: bench\r\nMessage-ID: <bench" + std::to_string(size) + "@x>\r\n\r\n" + body);
        }
        addOverviewGroup(s);
        s.start();
        started = true;
    }
    return s;
}

class CountingSink : public qor::ByteSink {
public:
    void write(const void*, size_t size) override { bytes += static_cast<int64_t>(size); }
    int64_t bytes = 0;
};

// The article's size as stored (LF line ends, unstuffed): the bytes both
// benches count, so their rates compare directly.
int64_t articleBytes(const std::string& id) {
    qor::TNNTPConnection conn;
    conn.host = "127.0.0.1";
    conn.port = server().port();
    conn.connect();
    CountingSink sink;
    conn.articleById(id, 0, sink);
    conn.disconnect();
    return sink.bytes;
}

void BM_ArticleThroughReadMultiLine(benchmark::State& state) {
    const std::string id = "bench" + std::to_string(state.range(0)) + "@x";
    qor::TNNTPConnection conn;
    conn.host = "127.0.0.1";
    conn.port = server().port();
    conn.connect();
    const int64_t size = articleBytes(id);
    for (auto _ : state) {
        CountingSink sink;
        if (!conn.articleById(id, 0, sink) || sink.bytes != size) state.SkipWithError("article missing");
    }
    state.SetBytesProcessed(state.iterations() * size);
    conn.disconnect();
}
BENCHMARK(BM_ArticleThroughReadMultiLine)->Arg(768000)->Arg(4 << 20)->UseRealTime();

// The same article handed to the sink one line per call, as before the
// reader handed on runs of lines.
void BM_ArticleOneCallPerLine(benchmark::State& state) {
    const std::string id = "bench" + std::to_string(state.range(0)) + "@x";
    qor::TNNTPConnection conn;
    conn.host = "127.0.0.1";
    conn.port = server().port();
    conn.connect();
    const int64_t size = articleBytes(id);
    for (auto _ : state) {
        CountingSink sink;
        conn.sendCommand("ARTICLE <" + id + ">", {220});
        conn.readMultiLine([&](std::string_view line, int64_t, int64_t) { sink.write(line.data(), line.size() + 1); });
        if (sink.bytes != size) state.SkipWithError("article missing");
    }
    state.SetBytesProcessed(state.iterations() * size);
    conn.disconnect();
}
BENCHMARK(BM_ArticleOneCallPerLine)->Arg(768000)->Arg(4 << 20)->UseRealTime();

// The same request and the same bytes, read with recv() into a buffer and
// looked at only for the final ".\r\n".
void BM_ArticleRawRecv(benchmark::State& state) {
    const std::string id = "bench" + std::to_string(state.range(0)) + "@x";
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server().port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buf(128 * 1024);
    char tail[5] = {};
    auto readUntil = [&](const char* end, size_t endLen) {
        int64_t n = 0;
        std::memset(tail, 0, sizeof tail);
        for (;;) {
            const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
            if (r <= 0) throw std::runtime_error("recv");
            n += r;
            // Keep the last five bytes of the stream, across reads.
            const size_t keep = std::min<size_t>(5, static_cast<size_t>(r));
            std::memmove(tail, tail + keep, 5 - keep);
            std::memcpy(tail + 5 - keep, buf.data() + r - keep, keep);
            if (std::memcmp(tail + 5 - endLen, end, endLen) == 0) return n;
        }
    };
    readUntil("\r\n", 2);  // greeting
    const std::string cmd = "ARTICLE <" + id + ">\r\n";
    const int64_t size = articleBytes(id);
    for (auto _ : state) {
        if (::send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(cmd.size()))
            state.SkipWithError("send");
        readUntil("\r\n.\r\n", 5);
    }
    state.SetBytesProcessed(state.iterations() * size);
    ::close(fd);
}
BENCHMARK(BM_ArticleRawRecv)->Arg(768000)->Arg(4 << 20)->UseRealTime();

void BM_XoverCompressedOrPlain(benchmark::State& state) {
    const bool compress = state.range(0) != 0;
    qor::TNNTPConnection conn;
    conn.host = "127.0.0.1";
    conn.port = server().port();
    conn.connect();
    if (compress && !conn.askForCompression()) state.SkipWithError("compression refused");
    int64_t lines = 0;
    conn.onXOverLine = [&](std::string_view, int64_t) { ++lines; };
    conn.selectGroup("alt.overview");
    const int64_t wire0 = conn.receivedWireBytes(), plain0 = conn.receivedPlainBytes();
    for (auto _ : state) {
        lines = 0;
        conn.xoverRange(1, kOverviewArticles);
        if (lines != kOverviewArticles) state.SkipWithError("lines missing");
    }
    const double wire = static_cast<double>(conn.receivedWireBytes() - wire0) / static_cast<double>(state.iterations());
    const double plain =
        static_cast<double>(conn.receivedPlainBytes() - plain0) / static_cast<double>(state.iterations());
    state.counters["wire_bytes"] = wire;
    state.counters["inflated_bytes"] = plain;
    state.counters["ratio"] = wire > 0 ? plain / wire : 0;
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(kOverviewArticles) *
                                                       static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(plain) * state.iterations());
    conn.disconnect();
}
BENCHMARK(BM_XoverCompressedOrPlain)->ArgName("compress")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
