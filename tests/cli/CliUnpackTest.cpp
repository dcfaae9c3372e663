// qor-cli unpack against RAR sets made here by the rar program.
#include <gtest/gtest.h>

#if QOR_HAVE_UNPACKER

#include <string>
#include <vector>

#include "common/FileTools.h"
#include "support/RarFixture.h"
#include "support/TestSupport.h"
#include "unpacker/VolumeSet.h"

namespace qor {
namespace {

using test::runCli;
using test::TempDir;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class CliUnpack : public ::testing::Test {
protected:
    void SetUp() override { QOR_SKIP_WITHOUT_RAR(); }
    TempDir tmp;
    std::string src() const { return tmp.file("src"); }
};

TEST_F(CliUnpack, ExtractsPlainAndMultiVolumeSetsFromAnyVolume) {
    const std::string bin = test::noiseBytes(250000, 5);
    test::makeTree(src(), {{"a.txt", "a\n"}, {"sub/b.bin", bin}});
    test::makeRar(tmp.file("plain.rar"), src());
    test::makeRar(tmp.file("multi.rar"), src(), {"-m0", "-v100k"});
    ASSERT_TRUE(fileExists(tmp.file("multi.part3.rar")));

    for (const std::string& given : {tmp.file("plain.rar"), tmp.file("multi.part2.rar")}) {
        const std::string dest = tmp.file("out-" + volumeSetBaseName(given));
        const auto r = runCli({"unpack", given, "--to", dest});
        EXPECT_EQ(r.exitCode, 0) << given << r.err;
        EXPECT_TRUE(contains(r.out, "OK a.txt\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "OK sub/b.bin\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "unpacked 2 files into " + dest + "\n")) << r.out;
        EXPECT_TRUE(contains(r.err, "unpacking sub/b.bin 100%")) << r.err;
        EXPECT_EQ(test::readTree(dest), (std::map<std::string, std::string>{
                                            {"a.txt", "a\n"}, {"sub", test::kFolder}, {"sub/b.bin", bin}}));
    }
    EXPECT_TRUE(contains(runCli({"unpack", tmp.file("multi.part2.rar"), "--to", tmp.file("x")}).err,
                         "Starting with the first volume: " + tmp.file("multi.part1.rar")));
}

TEST_F(CliUnpack, PasswordFromTheOptionOrTheFileNameElseAClearFailure) {
    test::makeTree(src(), {{"secret.txt", "hidden\n"}});
    const std::string plain = tmp.file("enc.rar");
    const std::string named = tmp.file("enc {{sesame}}.rar");
    test::makeRar(plain, src(), {"-psesame"});
    test::makeRar(named, src(), {"-psesame"});
    // Encrypted headers: the password is asked for before any member is seen.
    const std::string headers = tmp.file("headers.rar");
    test::makeRar(headers, src(), {"-hpsesame"});
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        const char* outcome;
    } cases[] = {
        {"given", {plain, "--password", "sesame"}, 0, "unpacked 1 file into "},
        {"from the name", {named}, 0, "unpacked 1 file into "},
        {"option wins over the name", {named, "--password", "open"}, 1, "failed: wrong password\n"},
        {"wrong", {plain, "--password", "open"}, 1, "failed: wrong password\n"},
        {"missing", {plain}, 1, "failed: a password is needed\n"},
        {"headers given", {headers, "--password", "sesame"}, 0, "unpacked 1 file into "},
        {"headers wrong", {headers, "--password", "open"}, 1, "failed: wrong password\n"},
        {"headers missing", {headers}, 1, "failed: a password is needed\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dest = tmp.file("out" + std::to_string(n++));
        std::vector<std::string> args{"unpack"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--to", dest});
        const auto r = runCli(args);
        EXPECT_EQ(r.exitCode, c.code) << c.what << r.err;
        EXPECT_TRUE(contains(r.out, c.outcome)) << c.what << ": " << r.out;
        if (c.code == 0)
            EXPECT_EQ(test::readFile(joinPath(dest, "secret.txt")), "hidden\n") << c.what;
        else
            EXPECT_FALSE(fileExists(joinPath(dest, "secret.txt"))) << c.what;
        EXPECT_TRUE(test::leftoverTempFiles(tmp.path()).empty()) << c.what;
    }
}

TEST_F(CliUnpack, HostileNamesAndExistingFilesAreLeftAlone) {
    test::makeTree(src(), {{"aa/evil.txt", "dotdot\n"}, {"good.txt", "good\n"}, {"mine.txt", "theirs\n"}});
    const std::string archive = tmp.file("evil.rar");
    test::makeRar(archive, src());
    test::patchRar5Header(archive, "aa/evil.txt", "../evil.txt");
    const std::string dest = joinPath(tmp.file("deep"), "out");
    test::makeTree(dest, {{"mine.txt", "mine\n"}});

    const auto r = runCli({"unpack", archive, "--to", dest});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(contains(r.out, "REFUSED ../evil.txt: name with \"..\"\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "REFUSED mine.txt: file exists, not overwritten\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "OK good.txt\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "failed: not every member was unpacked\n")) << r.out;
    EXPECT_FALSE(fileExists(joinPath(tmp.file("deep"), "evil.txt")));
    EXPECT_EQ(test::readFile(joinPath(dest, "mine.txt")), "mine\n");
    EXPECT_EQ(test::readFile(joinPath(dest, "good.txt")), "good\n");
}

TEST_F(CliUnpack, UsageAndMissingArchive) {
    EXPECT_EQ(runCli({"unpack", tmp.file("a.rar")}).exitCode, 2);
    EXPECT_EQ(runCli({"unpack", "--to", tmp.file("o")}).exitCode, 2);
    const auto r = runCli({"unpack", tmp.file("nope.rar"), "--to", tmp.file("o")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "failed: no such file: " + tmp.file("nope.rar") + "\n");
    EXPECT_TRUE(contains(runCli({"unpack", "--help"}).out, "{{password}}"));
}

TEST(PasswordFromFileName, TakesTheLastPairInTheNameOnly) {
    struct Case {
        const char* name;
        const char* password;
    } cases[] = {
        {"/dl/Movie {{s3cr et}}.part01.rar", "s3cr et"},
        {"a {{one}} b {{two}}.rar", "two"},
        {"/dl/{{folder}}/plain.rar", ""},
        {"a {{}}.rar", ""},
        {"a }}{{.rar", ""},
        {"a {{open.rar", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(passwordFromFileName(c.name), c.password) << c.name;
}

}  // namespace
}  // namespace qor

#endif
