#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestArticles.h"
#include "common/Crc32.h"
#include "articles/YEncArrival.h"
#include "articles/YEncEncode.h"
#include "common/FileTools.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace qor::test;

namespace {

// What an article placed into a file image of its declared size; '\xEE'
// marks bytes never placed.
struct Fed {
    bool clean = false;
    TPieceCheck check = TPieceCheck::Unchecked;
    std::string image;
    int64_t outside = 0;  // bytes placed outside the piece's range or the file
    int pieces = 0;       // calls of onPiece
    std::string raw;
    bool rawWhole = false;
};

// reuse: a decoder that fed other articles before, reset for this one.
Fed feed(const std::string& article, size_t chunk, bool accept = true, TYEncArrival* reuse = nullptr) {
    Fed f;
    TYEncArrival fresh;
    TYEncArrival& a = reuse ? *reuse : fresh;
    if (reuse) reuse->reset();
    TYEncArrivalPiece seen;
    a.onPiece = [&](const TYEncArrivalPiece& p) {
        ++f.pieces;
        seen = p;
        f.image.assign(static_cast<size_t>(p.ySize), '\xEE');
        return accept;
    };
    a.place = [&](int64_t offset, const uint8_t* data, size_t len) {
        const int64_t first = seen.offset();
        const int64_t last = seen.yBegin > 0 ? seen.yEnd : seen.ySize;  // exclusive, 0-based
        for (size_t i = 0; i < len; ++i) {
            const int64_t at = offset + static_cast<int64_t>(i);
            if (at < first || at >= last || at >= static_cast<int64_t>(f.image.size()))
                ++f.outside;
            else
                f.image[static_cast<size_t>(at)] = static_cast<char>(data[i]);
        }
    };
    for (size_t i = 0; i < article.size(); i += chunk) a.write(article.data() + i, std::min(chunk, article.size() - i));
    a.finish();
    f.clean = a.clean();
    f.check = a.check();
    f.raw = a.raw();
    f.rawWhole = a.rawWhole();
    return f;
}

YEncEncodeOptions stored() {
    YEncEncodeOptions o;
    o.crlf = false;
    return o;
}

const std::string kFile = randomBytes(300000, 7);
const uint32_t kFileCrc = crc32(kFile.data(), kFile.size());

std::string piece(int part, uint64_t begin, uint64_t len) {
    return yencArticle("data.bin", kFile.size(), part, 3, begin, std::string_view(kFile).substr(begin - 1, len),
                       kFileCrc, stored());
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

}  // namespace

// A clean piece lands at its offset whatever way the stream is cut; raw()
// keeps its header lines, not the data.
TEST(YEncArrival, CleanPiecesLandAtTheirOffsetUnderAnyChunking) {
    const std::string middle = piece(2, 100001, 100000);
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096), middle.size()}) {
        SCOPED_TRACE(chunk);
        const Fed f = feed(middle, chunk);
        EXPECT_TRUE(f.clean);
        EXPECT_EQ(f.check, TPieceCheck::Good);
        EXPECT_EQ(f.outside, 0);
        EXPECT_EQ(f.image.substr(100000, 100000), kFile.substr(100000, 100000));
        EXPECT_EQ(f.image.substr(0, 100000), std::string(100000, '\xEE'));
        // Only what came in before the data began is kept.
        EXPECT_EQ(f.rawWhole, chunk == middle.size());
        EXPECT_EQ(middle.compare(0, f.raw.size(), f.raw), 0);
        EXPECT_NE(f.raw.find("\n\n=ybegin"), std::string::npos) << "the header lines";
    }
    // The whole file in one article, without "=ypart"; CR LF line ends too.
    const std::string whole = yencSingle("all.bin", kFile);
    EXPECT_TRUE(feed(whole, 1000).clean);
    EXPECT_EQ(feed(whole, 1000).image, kFile);
    YEncEncodeOptions wire;
    const std::string crlf = yencArticle("all.bin", kFile.size(), 1, 1, 1, kFile, kFileCrc, wire);
    EXPECT_TRUE(feed(crlf, 333).clean);
    EXPECT_EQ(feed(crlf, 333).image, kFile);
}

// Everything that is not one checked piece needs its article stored: from
// raw() when nothing was decoded, else it is asked for again. No byte is
// ever placed outside the piece's range.
TEST(YEncArrival, AnythingButOneCheckedPieceIsNotClean) {
    const std::string good = piece(1, 1, 100000);
    std::string flipped = good;
    const size_t dataAt = good.find('\n', good.find("=ypart")) + 1;
    flipped[dataAt + 10] = static_cast<char>(flipped[dataAt + 10] == 'a' ? 'b' : 'a');
    const std::string noEnd = good.substr(0, good.find("=yend"));
    struct Case {
        const char* name;
        std::string article;
        TPieceCheck check;
        bool placesBytes;
    };
    const std::vector<Case> cases = {
        {"a data byte changed", flipped, TPieceCheck::CrcMismatch, true},
        {"cut off before =yend", noEnd, TPieceCheck::Truncated, true},
        {"cut off in the headers", good.substr(0, 40), TPieceCheck::Truncated, false},
        {"size on =yend differs", replaced(good, "=yend size=100000", "=yend size=99999"),
         TPieceCheck::SizeMismatch, true},
        {"no checksum at all", replaced(good, " pcrc32=", " xcrc32="), TPieceCheck::Unchecked, true},
        {"checksum not hex", replaced(good, " pcrc32=", " pcrc32=zz"), TPieceCheck::CrcMismatch, true},
        {"range past the file", replaced(good, "=ypart begin=1 end=100000", "=ypart begin=250001 end=350000"),
         TPieceCheck::BadRange, false},
        {"range shorter than the data", replaced(good, "end=100000", "end=50000"), TPieceCheck::BadRange, true},
        {"range longer than the data", replaced(good, "end=100000", "end=150000"), TPieceCheck::BadRange, true},
        {"part= without =ypart", replaced(good, "=ypart", "=xpart"), TPieceCheck::Truncated, false},
        {"text after the piece", good + "thanks for watching\n", TPieceCheck::Good, true},
        {"a second piece after it", good + piece(2, 100001, 100000).substr(good.find("\n\n") + 2),
         TPieceCheck::Good, true},
        {"text before the piece", replaced(good, "\n\n=ybegin", "\n\nhello\n=ybegin"), TPieceCheck::Truncated,
         false},
        {"no yEnc at all", uuArticle("s", "m@x", {"hi"}, {{"a.bin", "hello"}}), TPieceCheck::Truncated, false},
    };
    // One decoder reset between articles, as a worker keeps it, gives what a new one gives.
    TYEncArrival reused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (TYEncArrival* decoder : {static_cast<TYEncArrival*>(nullptr), &reused}) {
            const Fed f = feed(c.article, 4096, true, decoder);
            EXPECT_FALSE(f.clean);
            EXPECT_EQ(f.check, c.check);
            EXPECT_EQ(f.outside, 0);
            EXPECT_EQ(f.image.find_first_not_of('\xEE') != std::string::npos, c.placesBytes);
            EXPECT_EQ(f.rawWhole, !c.placesBytes);
            if (f.rawWhole) {
                EXPECT_EQ(f.raw, c.article);
            }
        }
        const Fed after = feed(good, 777, true, &reused);
        EXPECT_TRUE(after.clean);
        EXPECT_EQ(after.image.substr(0, 100000), kFile.substr(0, 100000));
        EXPECT_FALSE(after.rawWhole);
    }
    // Blank lines around the piece are no text.
    EXPECT_TRUE(feed(replaced(good, "\n\n=ybegin", "\n\n\n \n=ybegin") + "\n\n", 4096).clean);
    // A piece the caller does not take is not decoded.
    const Fed refused = feed(good, 4096, false);
    EXPECT_FALSE(refused.clean);
    EXPECT_EQ(refused.pieces, 1);
    EXPECT_EQ(refused.image.find_first_not_of('\xEE'), std::string::npos);
}

// The shared working output: a piece claims its range before its bytes go
// in; one that cannot belong to the file, or would write over a claimed
// range, is refused and its article kept instead.
TEST(ArrivalFile, ClaimsRefuseWhatCannotBelongToTheFile) {
    qor::test::TempDir dir;
    auto at = [](const char* name, int64_t size, int64_t begin, int64_t end) {
        TYEncArrivalPiece p;
        p.name = name;
        p.ySize = size;
        p.number = begin > 0 ? 1 : 0;
        p.yBegin = begin;
        p.yEnd = end;
        return p;
    };
    TArrivalFile file(dir.file("sub/.out"), {}, {"*.exe"});
    ASSERT_TRUE(file.claim(at("data.bin", 300, 101, 200)));
    EXPECT_EQ(file.name(), "data.bin");
    EXPECT_EQ(file.ySize(), 300);
    const struct {
        const char* what;
        TYEncArrivalPiece piece;
        bool taken;
    } cases[] = {
        {"the same range again", at("data.bin", 300, 101, 200), false},
        {"overlapping its start", at("data.bin", 300, 51, 101), false},
        {"overlapping its end", at("data.bin", 300, 200, 250), false},
        {"another name", at("other.bin", 300, 1, 100), false},
        {"another size", at("data.bin", 301, 1, 100), false},
        {"past the file's end", at("data.bin", 300, 201, 301), false},
        {"the whole file without range", at("data.bin", 300, 0, 0), false},
        {"the name in other letter case, before it", at("DATA.bin", 300, 1, 100), true},
        {"right after it", at("data.bin", 300, 201, 300), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(file.claim(c.piece), c.taken);
    }
    // A piece that did not come through clean frees its range.
    file.unclaim(at("data.bin", 300, 201, 300));
    EXPECT_TRUE(file.claim(at("data.bin", 300, 201, 300)));

    const uint8_t bytes[] = {'a', 'b', 'c'};
    ASSERT_TRUE(file.write(100, bytes, 3));
    EXPECT_TRUE(file.sync());
    EXPECT_EQ(qor::test::readFile(dir.file("sub/.out")).substr(100, 3), "abc");

    TArrivalFile filtered(dir.file(".f"), {}, {"*.exe"});
    EXPECT_FALSE(filtered.claim(at("setup.exe", 300, 1, 100))) << "the attachment filter passes it over";
    EXPECT_FALSE(fileExists(dir.file(".f"))) << "nothing claimed, nothing created";
    EXPECT_TRUE(filtered.claim(at("setup.bin", 300, 1, 100)));

    // What an earlier run recorded stays claimed; a closed file takes nothing.
    TArrivalFile again(dir.file("sub/.out"));
    again.restore("data.bin", 300, 100, 100);
    EXPECT_FALSE(again.claim(at("data.bin", 300, 150, 160)));
    EXPECT_FALSE(again.claim(at("else.bin", 300, 1, 10)));
    EXPECT_TRUE(again.claim(at("data.bin", 300, 1, 100)));
    again.close();
    EXPECT_FALSE(again.claim(at("data.bin", 300, 201, 300)));
}
