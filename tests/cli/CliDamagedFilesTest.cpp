// A damaged servers.dat or nzb.dat: commands that only read it warn and go
// on, commands that would rewrite it leave it alone unless --force.
#include <gtest/gtest.h>

#include "common/FileTools.h"
#include "newsd/NewsServer.h"
#include "support/TestSupport.h"

using qor::newsd::NewsServer;
using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// One section is complete and points at the test server's port, one lacks Host, and one line fits
// no section. This gives both readable and unreadable parts.
std::string damagedServers(int port) {
    return "[kept]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) +
           "\r\n\r\n"
           "[lost]\r\nPort=119\r\n\r\n"  // no Host: not read
           "garbage that is no line of this file\r\n";
}

// The first entry is complete and the second lacks File, so only "kept" can be read.
const std::string kDamagedList =
    "[kept]\r\nFile=/nzb/kept.nzb\r\nSize=10\r\n\r\n"
    "[nofile]\r\nSize=3\r\n";

// A one-file, one-segment NZB that gives the adding commands something real to add.
std::string smallNzb() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
           "<file poster=\"p@x\" date=\"1700000000\" subject=\"a.bin (1/1)\">\n"
           "<groups><group>alt.binaries.test</group></groups>\n"
           "<segments><segment bytes=\"100\" number=\"1\">a1@x</segment></segments>\n"
           "</file>\n</nzb>\n";
}

// A refusal must exit 1, name the file as damaged and left unchanged, point to its ".bad" copy and
// mention --force.
void expectRefused(const qor::test::RunResult& r, const std::string& file, const std::string& what) {
    EXPECT_EQ(r.exitCode, 1) << what << ": " << r.err;
    EXPECT_NE(r.err.find("\"" + file + "\" is damaged and was left as it is"), std::string::npos) << what << r.err;
    EXPECT_NE(r.err.find(file + ".bad"), std::string::npos) << what << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << what << r.err;
}

}  // namespace

TEST(CliDamagedFiles, ServersFileIsNotRewrittenWithoutForce) {
    NewsServer news;
    news.addGroup("alt.test");
    news.addArticle("alt.test", "Subject: hello\r\nFrom: a@b\r\nMessage-ID: <o1@x>\r\n\r\nbody\r\n");
    news.start();
    const std::string kDamagedServers = damagedServers(news.port());
    TempDir dir;
    const std::string data = dir.path();
    const std::string file = dir.file("servers.dat");
    writeFile(file, kDamagedServers);
    // Every command here would rewrite servers.dat, so each must be refused and leave the file
    // unchanged.
    const std::vector<std::vector<std::string>> writers = {
        {"server", "add", "new", "--host", "h"},
        {"server", "edit", "kept", "--port", "8119"},
        {"server", "remove", "kept"},
    };
    for (const auto& args : writers) {
        expectRefused(runCli(args, data), file, args[1]);
        EXPECT_EQ(readFile(file), kDamagedServers) << args[1];
    }
    // The ".bad" copy holds the damaged text exactly.
    EXPECT_EQ(readFile(file + ".bad"), kDamagedServers);

    // Reading goes on with what could be read, and says why the rest is missing.
    auto r = runCli({"server", "list"}, data);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind at position 0 checks only whether the output starts with the kept server's line.
    EXPECT_EQ(r.out.rfind("kept\t127.0.0.1:" + std::to_string(news.port()) + "\t", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("lost"), std::string::npos);
    EXPECT_NE(r.err.find("warning: \"" + file + "\" is damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("server \"lost\" has no Host"), std::string::npos) << r.err;
    // A command that only reads the file still connects through the kept server and warns, without
    // writing the file.
    r = runCli({"over", "kept", "alt.test"}, data);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("1\thello\t", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("warning: \"" + file + "\" is damaged"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(file), kDamagedServers);

    // --force goes on from what was readable.
    r = runCli({"server", "add", "new", "--host", "h", "--force"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    r = runCli({"server", "list"}, data);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("kept\t"), std::string::npos);
    EXPECT_NE(r.out.find("new\th:119"), std::string::npos);
    EXPECT_EQ(readFile(file + ".bad"), kDamagedServers) << "the copy outlives the rewrite";
}

TEST(CliDamagedFiles, NzbListIsNotRewrittenWithoutForce) {
    TempDir dir;
    const std::string data = dir.path();
    const std::string file = dir.file("nzb.dat");
    ASSERT_EQ(runCli({"server", "add", "s", "--host", "127.0.0.1", "--port", "9"}, data).exitCode, 0);
    writeFile(dir.file("set.nzb"), smallNzb());
    writeFile(file, kDamagedList);
    // "download" is included because it adds to the NZB list as well.
    const std::vector<std::vector<std::string>> writers = {
        {"nzb", "add", dir.file("set.nzb")},
        {"nzb", "add", dir.file("set.nzb"), "--now"},
        {"download", dir.file("set.nzb")},
        {"nzb", "remove", "kept"},
    };
    for (const auto& args : writers) {
        expectRefused(runCli(args, data), file, args[0] + " " + args[1]);
        EXPECT_EQ(readFile(file), kDamagedList) << args[1];
    }

    auto r = runCli({"nzb", "list"}, data);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "kept\t10\t/nzb/kept.nzb\n");
    EXPECT_NE(r.err.find("warning: \"" + file + "\" is damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"nofile\" has no File"), std::string::npos) << r.err;

    // After the forced removal, the list is empty and the count goes to stderr.
    r = runCli({"nzb", "remove", "kept", "--force"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runCli({"nzb", "list"}, data);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "0 NZB-files\n");
}

TEST(CliDamagedFiles, AServersFileThatCannotBeReadIsMovedAsideAndSaidSo) {
    // A folder in its place stands for any file that cannot be read at all.
    TempDir dir;
    const std::string file = dir.file("servers.dat");
    // A folder where the file should be cannot be read as a file. It is moved to ".bad" with its
    // contents, and the command exits 1.
    qor::ensureDir(file);
    writeFile(file + "/inside", "keep me");
    const auto r = runCli({"server", "add", "new", "--host", "h"}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("\"" + file + "\" is damaged and was moved to \"" + file + ".bad\""), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(file + ".bad/inside"), "keep me");
}
