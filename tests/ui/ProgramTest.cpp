// The real program: a second start hands its NZB file (a relative path) to
// the running one and ends; the running one downloads it and, told to stop
// by SIGTERM, ends the way "Exit" does.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTest>
#include <sys/stat.h>

#include "common/FileTools.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "demoset/PostSet.h"
#include "newsd/NewsServer.h"
#include "servers/ServerDefs.h"
#include "support/TestSupport.h"
#include "ui/SingleInstance.h"

using namespace qor;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

bool fileHolds(const std::string& path, const std::string& text) {
    return fileExists(path) && readFile(path).find(text) != std::string::npos;
}

TEST(ProgramTest, ASecondStartHandsItsNzbFileToTheRunningProgram) {
    TempDir dir;
    newsd::NewsServer news;
    news.addGroup("alt.binaries.test");
    news.start();
    postset::PostFile f;
    f.name = "handed.bin";
    f.size = 30000;
    f.seed = 5;
    postset::PostOptions o;
    o.articleBytes = 10000;
    o.idTag = "handover";
    const auto entries =
        postset::postFiles({f}, o, [&](const postset::Article& a) { news.addArticle("alt.binaries.test", a.text); });
    writeFile(dir.file("handed-over.nzb"), postset::nzbText(entries, o));

    THomePath home(dir.file("home"), true);  // as --data names it
    home.ensureDataFolder();
    TServerDefs defs;
    TServerDef& d = defs.add("local");
    d.host = "127.0.0.1";
    d.port = news.port();
    defs.saveToFile(home.serversFile());
    // The user has said to download NZB files without being asked (no one
    // would answer the question here).
    TSettings settings;
    settings.attDestPath = home.defaultDownloadFolder();
    settings.lastNZBPromptOnAdd = false;
    settings.saveToFile(home.optionsFile());

    const QString runtime = QString::fromStdString(dir.file("run"));
    QDir().mkpath(runtime);
    ::chmod(runtime.toLocal8Bit().constData(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.file("config")));
    const QStringList data{"--data", QString::fromStdString(home.path())};

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QOR_PATH, data);
    ASSERT_TRUE(first.waitForStarted(10000));
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    const QString socket = ui::TSingleInstance::defaultSocketPath(QString::fromStdString(home.path()));
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 20000)) << socket.toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(QString::fromStdString(dir.path()));
    second.start(QOR_PATH, data + QStringList{"handed-over.nzb"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0) << "the second start ends at once";

    // The running program downloads it (the queues are written within a second of a change).
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileHolds(home.finishedFile(), "handed-over"); }, 60000))
        << "the job reached the finished queue";
    const std::string out = joinPath(home.defaultDownloadFolder(), "handed-over/handed.bin");
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileExists(out); }, 10000)) << out;

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(fileExists(home.layoutFile())) << "SIGTERM ends it the way Exit does";
    EXPECT_FALSE(QFile::exists(socket)) << "and it leaves no socket behind";
}

}  // namespace
