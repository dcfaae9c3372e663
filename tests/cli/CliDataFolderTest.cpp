// A data folder given with --data keeps the downloads inside it unless the
// settings name a download folder; the user's home is left alone.
#include <gtest/gtest.h>

#include "common/FileTools.h"
#include "demoset/PostSet.h"
#include "newsd/NewsServer.h"
#include "support/TestSupport.h"

using qor::newsd::NewsServer;
using qor::test::listDir;
using qor::test::readFile;
using qor::test::runCli;
using qor::test::TempDir;
using qor::test::writeFile;

TEST(CliDataFolder, DownloadsStayInsideAGivenDataFolder) {
    TempDir dir;
    const std::string home = dir.file("home");
    qor::ensureDir(home);
    const std::map<std::string, std::string> env = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}};
    const std::string data = dir.file("data");
    const std::string downloads = data + "/Downloads";

    // No options.dat, an empty value, a blank one: all mean the folder inside.
    struct Case {
        const char* what;
        const char* options;  // null: no file
    } cases[] = {
        {"no file", nullptr},
        {"empty", "[Options]\r\nAttDestPath=\r\n"},
        {"blank", "[Options]\r\nAttDestPath= \r\n"},
    };
    for (const Case& c : cases) {
        qor::removeFile(data + "/options.dat");
        if (c.options) writeFile(data + "/options.dat", c.options);
        auto r = runCli({"settings", "get", "AttDestPath"}, data, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, downloads + "\n") << c.what;
        r = runCli({"paths"}, data, env);
        EXPECT_NE(r.out.find("Download folder: " + downloads + "\n"), std::string::npos) << c.what << r.out;
    }
    ASSERT_EQ(runCli({"settings", "set", "AttDestPath", ""}, data, env).exitCode, 0);
    EXPECT_EQ(runCli({"settings", "get", "AttDestPath"}, data, env).out, downloads + "\n");

    // A download lands there.
    NewsServer news;
    news.addGroup("alt.binaries.test");
    news.start();
    qor::postset::PostFile f;
    f.name = "a.bin";
    f.size = 30000;
    f.seed = 5;
    qor::postset::PostOptions o;
    o.articleBytes = 20000;
    const auto entries = qor::postset::postFiles({f}, o, [&](const qor::postset::Article& a) {
        news.addArticle("alt.binaries.test", a.text);
    });
    writeFile(dir.file("set.nzb"), qor::postset::nzbText(entries, o));
    const auto added =
        runCli({"server", "add", "local", "--host", "127.0.0.1", "--port", std::to_string(news.port())}, data, env);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const auto r = runCli({"download", dir.file("set.nzb")}, data, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(downloads + "/set/a.bin"), f.read(0, f.length()));
    EXPECT_EQ(listDir(home), std::vector<std::string>{}) << "nothing under HOME";

    // A folder the settings name is used as it is.
    ASSERT_EQ(runCli({"settings", "set", "AttDestPath", dir.file("mine")}, data, env).exitCode, 0);
    EXPECT_EQ(runCli({"settings", "get", "AttDestPath"}, data, env).out, dir.file("mine") + "\n");
    // Without --data the data folder is the one the locator names, and so is the documents default.
    EXPECT_EQ(runCli({"settings", "get", "AttDestPath"}, "", env).out, home + "/Documents/Qor Downloads\n");
}
