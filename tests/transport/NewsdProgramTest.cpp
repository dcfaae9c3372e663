// newsd as its own program: serves a folder and prints the port it bound.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/ByteSink.h"
#include "common/StrTools.h"
#include "support/TestSupport.h"
#include "transport/NNTPConnection.h"

extern char** environ;

using namespace qor;

TEST(NewsdProgram, ServesAFolderOnThePortItPrints) {
    test::TempDir dir;
    const std::string article =
        "From: a <a@x>\nSubject: from disk (1/1)\nMessage-ID: <disk@x>\n\nline one\n.dot line\n";
    test::writeFile(dir.file("data/alt.disk/7"), article);
    test::writeFile(dir.file("data/alt.disk/notes.txt"), "not an article");

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string data = dir.file("data");
    const char* argv[] = {QOR_NEWSD_PATH, "--port", "0", "--data", data.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QOR_NEWSD_PATH, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string first;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
    ::close(out[0]);
    const auto port = parseInt32(first);
    ASSERT_TRUE(port && *port > 0) << first;

    TNNTPConnection conn;
    conn.host = "127.0.0.1";
    conn.port = *port;
    conn.timeout = 5000;
    conn.connect();
    const GroupReply g = conn.groupInfo("alt.disk");
    EXPECT_EQ(g.count, 1);
    EXPECT_EQ(g.first, 7);
    StringSink sink;
    ASSERT_TRUE(conn.articleByNumber(7, 0, sink));
    EXPECT_EQ(sink.text, article);
    conn.disconnect();

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(NewsdProgram, UsageErrors) {
    const test::RunResult r = test::runProgram({QOR_NEWSD_PATH, "--port", "99999"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--port needs a number"), std::string::npos);
    EXPECT_EQ(test::runProgram({QOR_NEWSD_PATH, "--help"}).exitCode, 0);
}
