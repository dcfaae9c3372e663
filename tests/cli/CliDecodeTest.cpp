/*
 * Runs the decode and join commands on files written in a temporary folder. The decode test writes
 * three yEnc parts of one random 3000-byte file and passes them out of order. It checks the joined
 * file, then leaves a part out and checks the incomplete result and its exit code. The join test
 * covers a set of numbered split pieces: the joined bytes, the refusal to overwrite, the named
 * missing piece, and zero filling with --fill-missing.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/Crc32.h"
#include "articles/YEncEncode.h"
#include "common/FileTools.h"
#include "support/TestSupport.h"

using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;
using qor::test::writeFile;

TEST(CliDecode, DecodesJoinsAndReportsStatus) {
    TempDir dir;
    // The fixed seed makes the random content the same on every run.
    std::mt19937 rng(3);
    std::string data(3000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const uint32_t crc = qor::crc32(data.data(), data.size());
    qor::YEncEncodeOptions opt;
    opt.crlf = false;
    for (int i = 0; i < 3; ++i)
        writeFile(dir.file("a" + std::to_string(i) + ".nws"),
                  qor::yencArticle("movie.mkv", data.size(), i + 1, 3, 1 + i * 1000, data.substr(i * 1000, 1000), crc, opt));
    // The parts are given in the order 2, 0, 1, so the joined result must not depend on argument
    // order.
    auto r = runCli({"decode", dir.file("a2.nws"), dir.file("a0.nws"), dir.file("a1.nws"), "-o", dir.file("out")},
                    dir.file("data"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "complete 3000 " + dir.file("out/movie.mkv") + "\n");
    EXPECT_EQ(readFile(dir.file("out/movie.mkv")), data);

    // A missing piece: incomplete, marked, exit 1.
    r = runCli({"decode", dir.file("a0.nws"), dir.file("a2.nws"), "-o", dir.file("out2")}, dir.file("data"));
    EXPECT_EQ(r.exitCode, 1);
    // With the middle part left out, the output file name gets a .incomplete suffix.
    EXPECT_EQ(r.out, "incomplete 3000 " + dir.file("out2/movie.mkv.incomplete") + "\n");
    EXPECT_NE(r.err.find("pieces missing"), std::string::npos);

    // Nothing to decode, a missing file, usage errors.
    writeFile(dir.file("text.nws"), "Subject: hi\n\njust text\n");
    // An article with no encoded data gives exit 1, as does a file that does not exist. No
    // arguments at all is a usage error with exit 2.
    EXPECT_EQ(runCli({"decode", dir.file("text.nws"), "-o", dir.file("o3")}, dir.file("data")).exitCode, 1);
    r = runCli({"decode", dir.file("nope.nws"), "-o", dir.file("o3")}, dir.file("data"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("nope.nws"), std::string::npos);
    EXPECT_EQ(runCli({"decode"}, dir.file("data")).exitCode, 2);
    EXPECT_EQ(runCli({"decode", "--help"}).exitCode, 0);
}

TEST(CliJoin, JoinsAndNamesTheMissingPiece) {
    TempDir dir;
    writeFile(dir.file("f.bin.001"), "one-");
    writeFile(dir.file("f.bin.002"), "two-");
    writeFile(dir.file("f.bin.003"), "3");
    auto r = runCli({"join", dir.file("f.bin.001"), "-o", dir.file("out")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("out/f.bin")), "one-two-3");
    r = runCli({"join", dir.file("f.bin.001"), "-o", dir.file("out")});
    EXPECT_EQ(r.exitCode, 1);  // never replaces the earlier result
    EXPECT_NE(r.err.find("already exists"), std::string::npos);

    qor::removeFile(dir.file("f.bin.002"));
    // Starting from the last piece, the join still finds the rest of the set and names the first
    // gap by its file name.
    r = runCli({"join", dir.file("f.bin.003"), "-o", dir.file("out2")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Piece 2 is missing: f.bin.002"), std::string::npos) << r.err;
    EXPECT_FALSE(qor::fileExists(dir.file("out2/f.bin")));
    r = runCli({"join", dir.file("f.bin.003"), "-o", dir.file("out2"), "--fill-missing"});
    EXPECT_EQ(r.exitCode, 1);
    // The expected bytes show the gap as four zero bytes and the one-byte last piece padded with
    // zeros to four bytes. The exit code stays 1 even though a file is written.
    EXPECT_EQ(readFile(dir.file("out2/f.bin")), std::string("one-") + std::string(4, '\0') + std::string("3\0\0\0", 4));
}
