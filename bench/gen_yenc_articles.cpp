// Writes a yEnc article set for the decode benches: one random file cut
// into articles as stored article files (header block, blank line, body,
// LF line ends), named 00001.nws, 00002.nws, ...
// Usage: gen_yenc_articles OUTDIR TOTAL_MIB [ARTICLE_BYTES] [LINE_LENGTH] [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "common/Crc32.h"
#include "articles/YEncEncode.h"
#include "common/FileTools.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTDIR TOTAL_MIB [ARTICLE_BYTES] [LINE_LENGTH] [SEED]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const size_t total = std::strtoull(argv[2], nullptr, 10) << 20;
    const size_t article = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 768000;
    qor::YEncEncodeOptions opt;
    opt.crlf = false;
    opt.lineLength = argc > 4 ? std::atoi(argv[4]) : 128;
    std::mt19937_64 rng(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1);
    std::string data(total, '\0');
    for (size_t i = 0; i + 8 <= total; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&data[i], &v, 8);
    }
    const uint32_t crc = qor::crc32(data.data(), data.size());
    qor::ensureDir(dir, 0755);
    const int parts = static_cast<int>((total + article - 1) / article);
    for (int p = 0; p < parts; ++p) {
        const size_t off = static_cast<size_t>(p) * article;
        const std::string a = qor::yencArticle("bench-set.bin", total, p + 1, parts, off + 1,
                                               std::string_view(data).substr(off, std::min(article, total - off)), crc, opt);
        char name[32];
        std::snprintf(name, sizeof name, "%05d.nws", p + 1);
        qor::atomicWriteFile(qor::joinPath(dir, name), a, 0644, qor::Durability::NoSync);
    }
    std::printf("%d articles, %zu bytes of data, crc32 %08x\n", parts, total, crc);
    return 0;
}
