/*
 * Tests TEmlExtractor, which decodes yEnc and uuencoded files from stored article files and writes
 * them into destFolder. An empty entry in files stands for an article that is not present. yEnc
 * pieces are placed by their 1-based byte ranges, and each output file is reported in results with
 * its status, path, size and problems. verifiedCrcs, the arrived working file of pieces decoded
 * earlier, name handling, and TSplitFileSet's joining of numbered split files are covered as well.
 * pieces builds articles from ranges with yencArticle, while yencRaw writes one by hand so that
 * stated sizes and checksums can disagree with the data.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/Crc32.h"
#include "articles/EmlExtractor.h"
#include "articles/SplitFiles.h"
#include "articles/TestArticles.h"
#include "articles/YEncEncode.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::listDir;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// The generator is seeded, so each seed gives the same bytes on every run.
std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// LF line ends and 32-character lines, matching the "line=32" that yencRaw writes into its header.
YEncEncodeOptions stored() {
    YEncEncodeOptions o;
    o.crlf = false;
    o.lineLength = 32;
    return o;
}

// Article files for the given 1-based pieces [begin, end] of data.
std::vector<std::string> pieces(TempDir& dir, const std::string& name, const std::string& data,
                                const std::vector<std::pair<uint64_t, uint64_t>>& ranges, YEncEncodeOptions opt = stored()) {
    std::vector<std::string> files;
    const uint32_t crc = crc32(data.data(), data.size());
    // Parts are numbered in list order, so a repeated range is posted under another part number;
    // every article carries the crc32 of the whole data.
    int part = 0;
    for (auto [b, e] : ranges) {
        ++part;
        const std::string path = dir.file("art" + std::to_string(files.size()) + ".nws");
        // Ranges are 1-based and inclusive, hence substr(b - 1, e - b + 1).
        writeFile(path, yencArticle(name, data.size(), part, static_cast<int>(ranges.size()), b,
                                    std::string_view(data).substr(b - 1, e - b + 1), crc, opt));
        files.push_back(path);
    }
    return files;
}

std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// A yEnc article of bytes at begin (1-based) of a file of fileSize bytes,
// "=yend size=N" followed by yendItems (checksums, or nothing). Begin 0
// gives a single-part article, without "=ypart".
std::string yencRaw(const std::string& name, uint64_t fileSize, uint64_t begin, std::string_view bytes,
                    const std::string& yendItems) {
    std::string a = "Subject: " + name + "\n\n";
    if (begin == 0) {
        a += "=ybegin line=32 size=" + std::to_string(fileSize) + " name=" + name + "\n";
    } else {
        a += "=ybegin part=1 total=3 line=32 size=" + std::to_string(fileSize) + " name=" + name + "\n";
        a += "=ypart begin=" + std::to_string(begin) + " end=" + std::to_string(begin + bytes.size() - 1) + "\n";
    }
    a += yencEncodeLines(bytes, stored());
    // The "=ybegin" size is the given fileSize while "=yend" gives the number of bytes actually
    // encoded, so a test can make the two disagree.
    return a + "=yend size=" + std::to_string(bytes.size()) + yendItems + "\n";
}

TEmlExtractor extractor(const std::vector<std::string>& files, const std::string& dest) {
    TEmlExtractor ex;
    // Files are read in the order given; an empty entry stands for an article that is not present.
    ex.files = files;
    ex.options.destFolder = dest;
    return ex;
}

}  // namespace

TEST(EmlExtractor, YEncPiecesInAnyOrderAndDuplicated) {
    TempDir dir;
    const std::string data = randomBytes(250, 1);
    // The 250 bytes come in three ranges out of order, plus a second copy of the first range, and
    // still make one result.
    auto files = pieces(dir, "f.bin", data, {{201, 250}, {1, 100}, {101, 200}, {1, 100}});
    TEmlExtractor ex = extractor(files, dir.file("out"));
    ex.extract();
    ASSERT_EQ(ex.results.size(), 1u);
    EXPECT_EQ(ex.results[0].status, TExtractStatus::Complete);
    EXPECT_EQ(ex.results[0].path, dir.file("out/f.bin"));
    EXPECT_EQ(readFile(dir.file("out/f.bin")), data);
    EXPECT_EQ(listDir(dir.file("out")), std::vector<std::string>{"f.bin"});  // no working files left
}

TEST(EmlExtractor, YEncFaultsTable) {
    const std::string data = randomBytes(250, 2);
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        TExtractStatus status;
        const char* file;
        size_t size;  // an incomplete file ends at its highest placed byte
    } cases[] = {
        {"missing middle piece", {{1, 100}, {150, 250}}, TExtractStatus::Incomplete, "f.bin.incomplete", 250},
        {"overlapping pieces that do not chain", {{1, 100}, {50, 250}}, TExtractStatus::Incomplete, "f.bin.incomplete", 250},
        {"last pieces missing", {{1, 100}}, TExtractStatus::Incomplete, "f.bin.incomplete", 100},
        {"first and last missing", {{101, 200}}, TExtractStatus::Incomplete, "f.bin.incomplete", 200},
    };
    for (const Case& c : cases) {
        TempDir dir;
        TEmlExtractor ex = extractor(pieces(dir, "f.bin", data, c.ranges), dir.file("out"));
        ex.extract();
        ASSERT_EQ(ex.results.size(), 1u) << c.name;
        // Every byte of {1,100},{50,250} is covered, yet that case expects Incomplete because the
        // pieces do not chain.
        EXPECT_EQ(ex.results[0].status, c.status) << c.name;
        EXPECT_EQ(extractFileName(ex.results[0].path), c.file) << c.name;
        EXPECT_EQ(ex.results[0].size, static_cast<int64_t>(c.size)) << c.name;
        const std::string got = readFile(ex.results[0].path);
        ASSERT_EQ(got.size(), c.size) << c.name;
        // Bytes no range covers are zero. For {1,100},{150,250} that is bytes 101 to 149, at
        // indices 100 to 148.
        std::string want = data.substr(0, c.size);  // placed bytes, zero bytes between
        for (size_t i = 0; i < c.size; ++i) {
            bool covered = false;
            for (auto [b, e] : c.ranges) covered = covered || (i + 1 >= b && i + 1 <= e);
            if (!covered) want[i] = 0;
        }
        EXPECT_EQ(got, want) << c.name;
        // The same articles again find their own earlier result.
        const std::string first = ex.results[0].path;
        // A second extract replaces results instead of appending to them, and it writes to the
        // path found before.
        ex.extract();
        ASSERT_EQ(ex.results.size(), 1u) << c.name;
        EXPECT_EQ(ex.results[0].path, first) << c.name;
    }
}

// The size stated in =ybegin must equal the decoded length. A larger statement leaves the file at
// the 1000 bytes decoded, even when 1 TB is stated, and a smaller one cuts the file to 600 bytes.
// Every case runs both with and without a whole-file crc32.
TEST(EmlExtractor, SinglePartYEncMustHoldItsStatedSize) {
    const std::string data = randomBytes(1000, 11);
    const std::string crc = " crc32=" + hex8(crc32(data.data(), data.size()));
    struct Case {
        const char* name;
        uint64_t stated;
        TExtractStatus status;
        size_t size;
    } cases[] = {
        {"as stated", 1000, TExtractStatus::Complete, 1000},
        {"1 MB stated", 1000000, TExtractStatus::Damaged, 1000},
        {"1 TB stated", 1000000000000ULL, TExtractStatus::Damaged, 1000},
        {"one byte short", 1001, TExtractStatus::Damaged, 1000},
        {"longer than stated", 600, TExtractStatus::Damaged, 600},
    };
    for (const Case& c : cases) {
        for (const std::string& yend : {crc, std::string()}) {
            const std::string label = std::string(c.name) + (yend.empty() ? " without checksum" : "");
            TempDir dir;
            writeFile(dir.file("a.nws"), yencRaw("f.bin", c.stated, 0, data, yend));
            TEmlExtractor ex = extractor({dir.file("a.nws")}, dir.file("out"));
            ex.extract();
            ASSERT_EQ(ex.results.size(), 1u) << label;
            const TExtractedFile& r = ex.results[0];
            EXPECT_EQ(r.status, c.status) << label;
            EXPECT_EQ(r.size, static_cast<int64_t>(c.size)) << label;
            if (r.size == static_cast<int64_t>(c.size)) {
                EXPECT_TRUE(readFile(r.path) == data.substr(0, c.size)) << label;
            }
            // The length mismatch is the first problem reported, with the article counted as piece
            // 1.
            if (c.status == TExtractStatus::Damaged) {
                EXPECT_EQ(r.problems.empty() ? "" : r.problems[0], "piece 1: length differs from the size in =ybegin") << label;
            }
        }
    }
}

// Pieces that cover the same bytes: a verified piece (its pcrc32 matched)
// always keeps its bytes, and copies that disagree damage the file. No piece
// carries the whole-file crc32 here, so only the pieces themselves tell.
TEST(EmlExtractor, OverlappingYEncPieces) {
    const std::string data = randomBytes(250, 12);
    struct Piece {
        uint64_t begin, end;  // begin 0: the whole file as a single-part article
        bool altered;         // one byte changed
        bool verified;        // carries its checksum
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        TExtractStatus status;
        bool intact;  // the file holds the posted bytes
    } cases[] = {
        {"unchecked copy after the verified one", {{1, 100, false, true}, {1, 100, true, false}, {101, 250, false, true}},
         TExtractStatus::Damaged, true},
        {"unchecked copy before the verified one", {{1, 100, true, false}, {1, 100, false, true}, {101, 250, false, true}},
         TExtractStatus::Damaged, true},
        {"unchecked piece across two verified ones",
         {{1, 100, false, true}, {101, 250, false, true}, {50, 150, true, false}}, TExtractStatus::Damaged, true},
        {"two unchecked copies that differ", {{1, 100, true, false}, {1, 100, false, false}, {101, 250, false, false}},
         TExtractStatus::Damaged, false},
        {"single-part copies that differ", {{0, 0, true, false}, {0, 0, false, true}}, TExtractStatus::Damaged, false},
        {"copies that agree", {{1, 100, false, false}, {50, 150, false, false}, {1, 100, false, true}, {101, 250, false, true}},
         TExtractStatus::Complete, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> files;
        for (const Piece& p : c.pieces) {
            // Begin 0 stands for the whole file as bytes 1 to 250, which carries "crc32" instead
            // of "pcrc32".
            const uint64_t b = p.begin ? p.begin : 1, e = p.begin ? p.end : data.size();
            std::string bytes = data.substr(b - 1, e - b + 1);
            if (p.altered) bytes[bytes.size() / 2] ^= 0x55;
            // The checksum is taken after the alteration, so a verified piece always matches the
            // bytes it carries.
            const std::string check = p.verified ? (p.begin ? " pcrc32=" : " crc32=") + hex8(crc32(bytes.data(), bytes.size())) : "";
            files.push_back(dir.file("a" + std::to_string(files.size()) + ".nws"));
            writeFile(files.back(), yencRaw("f.bin", data.size(), p.begin, bytes, check));
        }
        TEmlExtractor ex = extractor(files, dir.file("out"));
        ex.extract();
        ASSERT_EQ(ex.results.size(), 1u) << c.name;
        EXPECT_EQ(ex.results[0].status, c.status) << c.name;
        // Where a verified copy exists, the file must hold the posted bytes even though the status
        // is Damaged. With two unchecked copies there is no copy to prefer, so the contents are
        // not compared.
        if (c.intact) {
            EXPECT_EQ(readFile(ex.results[0].path), data) << c.name;
        }
        if (c.status == TExtractStatus::Damaged) {
            // Any disagreement between overlapping copies gives this single problem, whichever
            // copy was kept.
            EXPECT_EQ(ex.results[0].problems, std::vector<std::string>{"overlapping pieces hold different bytes"}) << c.name;
        }
    }
}

TEST(EmlExtractor, CrcMismatchMarksTheFileDamaged) {
    TempDir dir;
    const std::string data = randomBytes(300, 3);
    auto files = pieces(dir, "f.bin", data, {{1, 100}, {101, 200}, {201, 300}});
    // One data byte of the second article changes; its pcrc32 no longer fits.
    std::string art = readFile(files[1]);
    const size_t pos = art.find("=ypart");
    // This is the fifth character of the first data line after "=ypart". Swapping it between 'x'
    // and 'y' changes one decoded byte.
    const size_t dataStart = art.find('\n', pos) + 5;
    art[dataStart] = art[dataStart] == 'x' ? 'y' : 'x';
    writeFile(files[1], art);
    TEmlExtractor ex = extractor(files, dir.file("out"));
    ex.extract();
    ASSERT_EQ(ex.results.size(), 1u);
    EXPECT_EQ(ex.results[0].status, TExtractStatus::Damaged);
    // A damaged file is still written under the ".incomplete" name.
    EXPECT_EQ(extractFileName(ex.results[0].path), "f.bin.incomplete");
    ASSERT_FALSE(ex.results[0].problems.empty());
    // The problem names the piece as 2 and gives the bytes its =ypart stated.
    EXPECT_NE(ex.results[0].problems[0].find("piece 2 (bytes 101-200): CRC mismatch"), std::string::npos);

    // Without incomplete extraction nothing is written.
    TEmlExtractor strict = extractor(files, dir.file("strict"));
    strict.options.extractIncomplete = false;
    strict.extract();
    // With extractIncomplete false, a damaged file gives no result at all, not even the
    // ".incomplete" one.
    EXPECT_TRUE(strict.results.empty());
}

TEST(EmlExtractor, YEncLineFormsDecodeExactly) {
    // Escapes at line start and end, a data line starting with '.', and a
    // line split inside an escape (an '=' ending one line).
    TempDir dir;
    std::string data;
    // yEnc adds 42 modulo 256, so 256 - 42 + '.' encodes to '.'. With 7-character lines, many
    // lines then start with a dot.
    for (int i = 0; i < 40; ++i) data += static_cast<char>(256 - 42 + ('.' - 0));  // bytes that encode to '.'
    data += std::string("\xD6\xE0\xE3\x13", 4);                                   // encode to escapes
    data += randomBytes(500, 4);
    for (bool escDot : {true, false}) {
        YEncEncodeOptions opt = stored();
        // The decoder must give the same bytes whether or not a leading dot was escaped.
        opt.escapeLeadingDot = escDot;
        opt.lineLength = 7;
        std::string article = yencArticle("f.bin", data.size(), 1, 1, 1, data, crc32(data.data(), data.size()), opt);
        writeFile(dir.file("a.nws"), article);
        TEmlExtractor ex = extractor({dir.file("a.nws")}, dir.file(escDot ? "o1" : "o2"));
        ex.extract();
        ASSERT_EQ(ex.results.size(), 1u);
        EXPECT_EQ(ex.results[0].status, TExtractStatus::Complete);
        EXPECT_EQ(readFile(ex.results[0].path), data);
    }
    // An escape split over a line end.
    const std::string body = "S: x\n\n=ybegin line=128 size=2 name=s.bin\nA=\n}\n=yend size=2 crc32=" ;
    char crcText[16];
    // An escape '=' followed by c decodes to c - 64 - 42, so the '}' on the next line gives '}' -
    // 106, and the plain "A" gives 'A' - 42.
    const std::string want = std::string(1, 'A' - 42) + std::string(1, static_cast<char>('}' - 106));
    // The crc is written as eight hex digits, together with the LF that ends the =yend line.
    std::snprintf(crcText, sizeof crcText, "%08x\n", crc32(want.data(), want.size()));
    writeFile(dir.file("s.nws"), body + crcText);
    TEmlExtractor ex = extractor({dir.file("s.nws")}, dir.file("o3"));
    ex.extract();
    ASSERT_EQ(ex.results.size(), 1u);
    EXPECT_EQ(ex.results[0].status, TExtractStatus::Complete);
    EXPECT_EQ(readFile(ex.results[0].path), want);
}

TEST(EmlExtractor, DeclaredSizeOver4GiBPlacesPiecesAt64BitOffsets) {
    TempDir dir;
    const uint64_t size = (5ULL << 30) + 123;  // 5 GiB: only two pieces are posted here
    const std::string head = randomBytes(1000, 5), tail = randomBytes(1000, 6);
    // tailBegin = size - 999 makes the tail's 1000 bytes end exactly on the last byte of the
    // declared file.
    const uint64_t tailBegin = size - 999;
    writeFile(dir.file("a.nws"), yencArticle("big.bin", size, 1, 5000, 1, head, 0, stored()));
    writeFile(dir.file("b.nws"), yencArticle("big.bin", size, 5000, 5000, tailBegin, tail, 0, stored()));
    TEmlExtractor ex = extractor({dir.file("a.nws"), dir.file("b.nws")}, dir.file("out"));
    ex.extract();
    ASSERT_EQ(ex.results.size(), 1u);
    // Only two of 5000 parts are present, so the status is Incomplete, yet the file reaches the
    // declared size because its last byte is placed.
    EXPECT_EQ(ex.results[0].status, TExtractStatus::Incomplete);
    EXPECT_EQ(static_cast<uint64_t>(ex.results[0].size), size);
    const int fd = ::open(ex.results[0].path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got(1000, '\0');
    // The tail is read back at an offset past 4 GiB, which an offset held in 32 bits could not
    // reach.
    ASSERT_EQ(::pread(fd, got.data(), 1000, static_cast<off_t>(tailBegin - 1)), 1000);
    EXPECT_EQ(got, tail);
    ASSERT_EQ(::pread(fd, got.data(), 1000, 0), 1000);
    EXPECT_EQ(got, head);
    ::close(fd);
}

// A uuencoded file posted in three articles the way multi-part uuencoders
// split it: part headers, cut lines, blank lines and a signature between
// the data lines, read as one stream.
TEST(EmlExtractor, UUPostSplitOverArticles) {
    // 1820 bytes make 40 lines of 45 bytes and one line of 20, so 41 data lines.
    const std::string data = randomBytes(45 * 40 + 20, 21);
    const std::vector<std::string> encoded = qor::test::uuLines("x.zip", data);
    ASSERT_EQ(encoded.size(), 44u);  // begin, 41 data lines, "`", end
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(Lines&)> change;  // on the data lines
        TExtractStatus status;
    };
    const std::vector<Case> cases = {
        {"as posted", [](Lines&) {}, TExtractStatus::Complete},
        {"a data line cut short", [](Lines& l) { l[20].resize(40); }, TExtractStatus::Damaged},
        {"a line end lost", [](Lines& l) {
             l[20] += l[21];
             l.erase(l.begin() + 21);
         }, TExtractStatus::Damaged},
        {"a line wrapped in two", [](Lines& l) {
             l.insert(l.begin() + 21, l[20].substr(50));
             l[20].resize(50);
         }, TExtractStatus::Damaged},
        {"the short last line among the others", [](Lines& l) { std::swap(l[40], l[30]); }, TExtractStatus::Damaged},
    };
    for (const Case& c : cases) {
        // Only the data lines are kept; "`" and "end" are written by hand at the end of the third
        // article.
        Lines lines(encoded.begin() + 1, encoded.end() - 2);
        c.change(lines);
        auto body = [&](size_t from, size_t to) {
            std::string b;
            for (size_t i = from; i < std::min(to, lines.size()); ++i) b += lines[i] + "\n";
            return b;
        };
        auto head = [](int part) {
            return "From: poster@example.invalid\nNewsgroups: alt.test\nSubject: x.zip (" + std::to_string(part) + "/3)\n\n";
        };
        const std::vector<std::string> articles = {
            head(1) + "Here is x.zip in three parts.\n\n_=_ Part 001 of 003 of file x.zip\n" + encoded[0] + "\n" + body(0, 14) +
                "_=_ Part 001 of 003 of file x.zip\n\n-- \nposted with care\n",
            head(2) + "section 2/3 file x.zip\n--- cut here ---\n\n" + body(14, 28) + "--- cut here ---\n",
            head(3) + "_=_ Part 003 of 003 of file x.zip\n\n" + body(28, lines.size()) + "`\nend\n\n-- \nposted with care\n",
        };
        TempDir dir;
        std::vector<std::string> files;
        for (const std::string& a : articles) {
            files.push_back(dir.file(std::to_string(files.size()) + ".nws"));
            writeFile(files.back(), a);
        }
        TEmlExtractor ex = extractor(files, dir.file("out"));
        ex.extract();
        ASSERT_EQ(ex.results.size(), 1u) << c.name;
        // Only the unchanged layout is Complete; every change to the data lines' lengths or order
        // must come out Damaged.
        EXPECT_EQ(ex.results[0].status, c.status) << c.name;
        if (c.status == TExtractStatus::Complete) {
            EXPECT_EQ(readFile(ex.results[0].path), data) << c.name;
        }
    }
}

TEST(EmlExtractor, MissingArticleMarksUUButNotCompleteYEnc) {
    TempDir dir;
    // 1.nws holds the begin line and one data line; 3.nws holds another copy of that line, then
    // "`" and end.
    writeFile(dir.file("1.nws"), "Subject: a\n\nbegin 644 u.txt\n#8V%T\n");
    writeFile(dir.file("3.nws"), "Subject: a\n\n#8V%T\n`\nend\n");
    for (bool extractIncomplete : {false, true}) {
        // The empty second entry stands for the article between the two.
        TEmlExtractor ex = extractor({dir.file("1.nws"), "", dir.file("3.nws")}, dir.file(extractIncomplete ? "a" : "b"));
        ex.options.extractIncomplete = extractIncomplete;
        ex.extract();
        if (!extractIncomplete) {
            EXPECT_TRUE(ex.results.empty());
            continue;
        }
        ASSERT_EQ(ex.results.size(), 1u);
        // The uu stream reads on across the gap, but the article that is not present marks the
        // file incomplete.
        EXPECT_EQ(extractFileName(ex.results[0].path), "u.txt.incomplete");
        // Both data lines are the same, so the file holds their three bytes twice.
        EXPECT_EQ(readFile(ex.results[0].path), "catcat");
    }
    // A complete yEnc file among missing articles stays unmarked.
    const std::string data = randomBytes(100, 7);
    auto files = pieces(dir, "y.bin", data, {{1, 100}});
    TEmlExtractor ex = extractor({files[0], ""}, dir.file("c"));
    ex.extract();
    ASSERT_EQ(ex.results.size(), 1u);
    // A yEnc file whose only piece is present keeps its plain name even though an entry is empty.
    EXPECT_EQ(ex.results[0].path, dir.file("c/y.bin"));
}

TEST(EmlExtractor, NeverOverwritesAndRepeatsIntoTheSameFile) {
    TempDir dir;
    const std::string data = randomBytes(100, 8);
    auto files = pieces(dir, "f.bin", data, {{1, 100}});
    // f.bin has the same size as the decoded data but other bytes, so it is not taken as the
    // earlier result, and the name counts past f-1.bin to f-2.bin.
    writeFile(dir.file("out/f.bin"), std::string(100, 'x'));  // same size, other bytes
    writeFile(dir.file("out/f-1.bin"), "mine");
    TEmlExtractor ex = extractor(files, dir.file("out"));
    ex.extract();
    ASSERT_EQ(ex.results.size(), 1u);
    EXPECT_EQ(ex.results[0].path, dir.file("out/f-2.bin"));
    EXPECT_EQ(readFile(dir.file("out/f.bin")), std::string(100, 'x'));
    EXPECT_EQ(readFile(dir.file("out/f-1.bin")), "mine");
    // The same articles again: the earlier result is found, no "-3".
    ex.extract();
    ASSERT_EQ(ex.results.size(), 1u);
    EXPECT_EQ(ex.results[0].path, dir.file("out/f-2.bin"));
    EXPECT_EQ(listDir(dir.file("out")), (std::vector<std::string>{"f-1.bin", "f-2.bin", "f.bin"}));
}

TEST(EmlExtractor, SingleArticleTextAndNames) {
    TempDir dir;
    writeFile(dir.file("a.nws"),
              "Subject: s\n\nHello\nbegin 644 ../../../etc/passwd\n#8V%T\nend\nbegin 644 ..\n#8V%T\nend\n"
              "begin 644 " + std::string(300, 'n') + ".txt\n#8V%T\nend\n");
    TEmlExtractor ex = extractor({dir.file("a.nws")}, dir.file("out"));
    ex.extract();
    // Header lines end at the first empty line. In the body lines, a uu block shows as its name
    // between "<<" and ">>" with each '/' shown as '-'.
    EXPECT_EQ(ex.headers, std::vector<std::string>{"Subject: s"});
    ASSERT_EQ(ex.bodyLines.size(), 5u);
    EXPECT_EQ(ex.bodyLines[0], "Hello");
    EXPECT_EQ(ex.bodyLines[1], "");
    EXPECT_EQ(ex.bodyLines[2], "<<..-..-..-etc-passwd>>");
    ASSERT_EQ(ex.results.size(), 3u);
    for (const TExtractedFile& f : ex.results) {
        EXPECT_EQ(extractFileDir(f.path), dir.file("out"));
        // The name with "../" parts still lands directly in out, and the 300-character name is cut
        // to kMaxFileNameBytes.
        EXPECT_LE(extractFileName(f.path).size(), kMaxFileNameBytes);
    }
    EXPECT_EQ(extractFileName(ex.results[1].path), "file");  // the name ".." itself gives the default
}

TEST(EmlExtractor, AllEntriesEmptyDoesNothing) {
    TempDir dir;
    TEmlExtractor ex = extractor({"", ""}, dir.file("out"));
    ex.extract();
    EXPECT_TRUE(ex.results.empty());
    // With no result, the destination folder is not even created.
    EXPECT_FALSE(fileExists(dir.file("out")));
}

TEST(SplitFiles, PiecesMissingAndBounds) {
    TempDir dir;
    writeFile(dir.file("m.avi.001"), "aaaa");
    writeFile(dir.file("m.avi.002"), "bbbb");
    writeFile(dir.file("m.avi.004"), "dddd");
    writeFile(dir.file("m.avi.000"), "zero");     // ignored
    writeFile(dir.file("m.avi.0003"), "width");   // other width: ignored
    writeFile(dir.file("m.avi.txt"), "other");
    TSplitFileSet set;
    // Any piece of the set can be given; the set is found from the name without its number.
    set.prepare(dir.file("m.avi.002"));
    EXPECT_EQ(set.baseName, "m.avi");
    // There are slots 1 to 4, up to the highest number found. .000 and the four-digit .0003 are
    // not taken, and .txt is no piece.
    ASSERT_EQ(set.pieces.size(), 4u);
    EXPECT_FALSE(set.pieces[2].present());
    // Piece 004 is as big as the others, which gives the second line.
    EXPECT_EQ(set.infoLines(), (std::vector<std::string>{"Missing files: 1",
                                                        "Last part has same size - there are probably parts missing"}));
    try {
        // With false, joining over a gap is refused, the 1-based piece number and its name appear
        // in the message, and no output file is written.
        set.join(dir.file("out/m.avi"), false);
        FAIL() << "joined over a missing piece";
    } catch (const EQorError& e) {
        EXPECT_STREQ(e.what(), "Piece 3 is missing: m.avi.003");
    }
    EXPECT_FALSE(fileExists(dir.file("out/m.avi")));
    ensureDir(dir.file("out"));
    set.join(dir.file("out/m.avi"), true);
    // With true, the gap is filled with zeros, four of them here.
    EXPECT_EQ(readFile(dir.file("out/m.avi")), std::string("aaaabbbb") + std::string(4, '\0') + "dddd");
    EXPECT_THROW(set.join(dir.file("out/m.avi"), true), EFileError);  // never replaced

    // A number far beyond the bound never grows the list.
    writeFile(dir.file("w.bin.999999999"), "x");
    writeFile(dir.file("w.bin.000000001"), "y");
    TSplitFileSet wide;
    wide.prepare(dir.file("w.bin.000000001"));
    // A number far past the limit is listed in refused, and the list keeps just one slot.
    EXPECT_EQ(wide.pieces.size(), 1u);
    EXPECT_EQ(wide.refused, std::vector<std::string>{"w.bin.999999999"});

    TSplitFileSet plain;
    plain.prepare(dir.file("m.avi.txt"));
    EXPECT_EQ(plain.baseName, "m.avi.txt");
    // A name without a numeric ending is its own base name, and width is 3.
    EXPECT_EQ(plain.width, 3);
}

// The whole file's CRC is known only when every piece's own checksum matched.
TEST(EmlExtractor, AWholeFileCrcOnlyFromCheckedPieces) {
    const std::string data = randomBytes(250, 9);
    {
        TempDir dir;
        // Both pieces come in reverse order, each with a matching pcrc32, and together they cover
        // the file, so the whole-file crc is known.
        TEmlExtractor ex = extractor(pieces(dir, "f.bin", data, {{101, 250}, {1, 100}}), dir.file("out"));
        ex.extract();
        ASSERT_EQ(ex.verifiedCrcs.size(), 1u);
        // The pair names the placed file and the crc of its bytes.
        EXPECT_EQ(ex.verifiedCrcs[0].first, dir.file("out/f.bin"));
        EXPECT_EQ(ex.verifiedCrcs[0].second, crc32(data.data(), data.size()));
    }
    {
        TempDir dir;
        TEmlExtractor ex = extractor(pieces(dir, "f.bin", data, {{1, 100}}), dir.file("out"));
        ex.extract();
        EXPECT_TRUE(ex.verifiedCrcs.empty()) << "incomplete";
    }
    {
        TempDir dir;
        writeFile(dir.file("a.nws"), yencRaw("f.bin", data.size(), 0, data, ""));
        TEmlExtractor ex = extractor({dir.file("a.nws")}, dir.file("out"));
        ex.extract();
        ASSERT_EQ(ex.results.size(), 1u);
        EXPECT_EQ(ex.results[0].status, TExtractStatus::Complete);
        EXPECT_TRUE(ex.verifiedCrcs.empty()) << "no checksum to go by";
    }
}

// Pieces decoded as they arrived sit in a working file already; the stored
// articles of the other pieces join them there, and the file is checked
// and placed as a whole.
TEST(EmlExtractor, ArrivedPiecesJoinTheStoredOnes) {
    TempDir dir;
    const std::string data = randomBytes(300, 11);
    const uint32_t fileCrc = crc32(data.data(), data.size());
    auto arrivedFile = [&](const std::string& path, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                           uint32_t corrupt = 0) {
        // The TArrivedFile describes the working file: its path, the yEnc name and size, the
        // whole-file crc, and each range already placed there with its crc.
        TArrivedFile a;
        a.workingPath = path;
        a.name = "f.bin";
        a.ySize = static_cast<int64_t>(data.size());
        a.fileCrc = fileCrc;
        std::string bytes(data.size(), '\0');
        for (auto [b, e] : ranges) {
            TYEncPart p;
            p.yBegin = b;
            p.yEnd = e;
            p.size = e - b + 1;
            // corrupt is XORed into every piece crc, so 1 makes each recorded checksum wrong while
            // the bytes stay right.
            p.crc = crc32(data.data() + b - 1, static_cast<size_t>(p.size)) ^ corrupt;
            a.pieces.push_back(p);
            bytes.replace(static_cast<size_t>(b - 1), static_cast<size_t>(p.size), data.substr(b - 1, p.size));
        }
        // The working file holds the placed ranges, zeros elsewhere and extra bytes past the end,
        // which the placed file must not keep.
        writeFile(path, bytes + "stale bytes of an earlier run");
        return a;
    };
    const auto stored = pieces(dir, "f.bin", data, {{1, 100}, {101, 200}, {201, 300}});

    // Parts 1 and 3 arrived; part 2 is a stored article.
    TEmlExtractor ex = extractor({"", stored[1], ""}, dir.file("out"));
    ex.arrived = arrivedFile(dir.file("out/.work1"), {{1, 100}, {201, 300}});
    ex.extract();
    ASSERT_EQ(ex.results.size(), 1u);
    EXPECT_EQ(ex.results[0].status, TExtractStatus::Complete);
    EXPECT_EQ(readFile(dir.file("out/f.bin")), data);
    ASSERT_EQ(ex.verifiedCrcs.size(), 1u);
    EXPECT_EQ(ex.verifiedCrcs[0].second, fileCrc);
    EXPECT_EQ(listDir(dir.file("out")), std::vector<std::string>{"f.bin"}) << "the working file was placed";

    // Every part arrived: no article to read at all.
    TEmlExtractor all = extractor({"", "", ""}, dir.file("all"));
    all.arrived = arrivedFile(dir.file("all/.work"), {{1, 100}, {101, 200}, {201, 300}});
    all.extract();
    ASSERT_EQ(all.results.size(), 1u);
    EXPECT_EQ(all.results[0].status, TExtractStatus::Complete);
    EXPECT_EQ(readFile(dir.file("all/f.bin")), data);

    // Part 2 never came: incomplete, its gap zeros, the stale tail cut.
    TEmlExtractor gap = extractor({"", "", ""}, dir.file("gap"));
    gap.arrived = arrivedFile(dir.file("gap/.work"), {{1, 100}, {201, 300}});
    // Erasing index 1 drops the 201-300 record, leaving only part 1 as arrived. The third entry
    // then supplies part 3 from its stored article, so bytes 101 to 200 stay unplaced.
    gap.arrived.pieces.erase(gap.arrived.pieces.begin() + 1);
    gap.files.pop_back();
    gap.files.push_back(stored[2]);
    gap.extract();
    ASSERT_EQ(gap.results.size(), 1u);
    EXPECT_EQ(gap.results[0].status, TExtractStatus::Incomplete);
    const std::string got = readFile(gap.results[0].path);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_EQ(got.substr(0, 100), data.substr(0, 100));
    EXPECT_EQ(got.substr(100, 100), std::string(100, '\0'));
    EXPECT_EQ(got.substr(200), data.substr(200));

    // The whole-file check still stands over the arrived pieces' checksums.
    TEmlExtractor bad = extractor({"", "", ""}, dir.file("bad"));
    bad.arrived = arrivedFile(dir.file("bad/.work"), {{1, 100}, {101, 200}, {201, 300}}, 1);
    bad.extract();
    ASSERT_EQ(bad.results.size(), 1u);
    // Every byte is right, yet the recorded piece checksums are wrong, so the file counts as
    // Damaged.
    EXPECT_EQ(bad.results[0].status, TExtractStatus::Damaged);

    // A working file that is gone fails the extraction with its path.
    TEmlExtractor lost = extractor({"", stored[1], ""}, dir.file("lost"));
    lost.arrived = arrivedFile(dir.file("lost/.work"), {{1, 100}, {201, 300}});
    ::unlink(dir.file("lost/.work").c_str());
    EXPECT_THROW(lost.extract(), EFileError);
}
