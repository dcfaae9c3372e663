#include <gtest/gtest.h>

#include "common/FileTools.h"
#include "support/TestSupport.h"

using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;

TEST(CliSettings, SetGetAndRefusals) {
    TempDir dir;
    const std::string data = dir.file("Qor Home");
    auto r = runCli({"settings", "set", "MaxRunningArticleJobs", "5"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string before = readFile(data + "/options.dat");
    EXPECT_NE(before.find("MaxRunningArticleJobs=5\r\n"), std::string::npos);
    r = runCli({"settings", "get", "maxrunningarticlejobs"}, data);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "5\n");

    struct Case {
        std::vector<std::string> args;
        const char* message;
    } refusals[] = {
        {{"settings", "set", "NoSuchKey", "1"}, "Unknown setting: NoSuchKey"},
        {{"settings", "set", "MaxRunningArticleJobs", "lots"}, "expected a whole number"},
        {{"settings", "set", "SpeedView", "9"}, "expected a whole number from 0 to 1"},
        {{"settings", "get", "Nope"}, "Unknown setting: Nope"},
        {{"settings", "frobnicate"}, "Unknown action"},
        {{"settings", "set", "SpeedView"}, "Too few arguments"},
    };
    for (const Case& c : refusals) {
        r = runCli(c.args, data);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(readFile(data + "/options.dat"), before);  // untouched
    }
}

TEST(CliSettings, ListsEveryKey) {
    TempDir dir;
    auto r = runCli({"settings"}, dir.path());
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("LastServerName=\nAttDestPath=", 0), 0u);
    EXPECT_NE(r.out.find("\nLastOptionsPage=0\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nMaxArticleMB=128\n"), std::string::npos);
    EXPECT_FALSE(qor::fileExists(dir.file("options.dat")));  // reading writes nothing
}

TEST(CliPaths, ShowsFoldersFromDataOrLocator) {
    TempDir dir;
    auto r = runCli({"paths"}, dir.file("data"));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Data folder:     " + dir.file("data") + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("Cache folder:    " + dir.file("data/Cache") + "\n"), std::string::npos);

    // Without --data the locator file in the XDG config folder decides.
    qor::test::writeFile(dir.file("cfg/Trevasso/qor.ini"), "[Options]\nHomePath=/srv/elsewhere\n");
    r = runCli({"paths"}, "", {{"XDG_CONFIG_HOME", dir.file("cfg")}, {"HOME", dir.path()}});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Data folder:     /srv/elsewhere\n"), std::string::npos);
    r = runCli({"paths"}, "", {{"XDG_CONFIG_HOME", dir.file("none")}, {"HOME", dir.path()}});
    EXPECT_NE(r.out.find("Data folder:     " + dir.file("Documents/Qor Home") + "\n"), std::string::npos);
}

TEST(Cli, UsageAndHelp) {
    EXPECT_EQ(runCli({}).exitCode, 2);
    EXPECT_EQ(runCli({"nonsense"}).exitCode, 2);
    EXPECT_EQ(runCli({"--data"}).exitCode, 2);
    auto r = runCli({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("settings"), std::string::npos);
    for (const char* cmd : {"paths", "settings"}) {
        r = runCli({cmd, "--help"});
        EXPECT_EQ(r.exitCode, 0) << cmd;
        EXPECT_NE(r.out.find("Usage: qor-cli"), std::string::npos) << cmd;
    }
    r = runCli({"paths", "--bogus"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("Unknown option: --bogus"), std::string::npos);
}
