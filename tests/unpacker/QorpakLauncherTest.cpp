/*
 * Checks how the launcher turns an archive path into the helper program's argument list and how it
 * starts that program. An empty path gives no arguments, and any other path becomes one absolute
 * path. A name full of shell characters reaches the started program untouched. A program that
 * cannot start raises EQorError naming its path.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "support/TestSupport.h"
#include "unpacker/QorpakLauncher.h"

namespace qor {
namespace {

TEST(QorpakLauncherTest, OneAbsoluteArgumentOrNone) {
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_TRUE(qorpakArguments("").empty());
    // An absolute path, spaces included, passes through unchanged, while a relative one is joined
    // to the working directory read above.
    EXPECT_EQ(qorpakArguments("/a b/x.rar"), std::vector<std::string>{"/a b/x.rar"});
    // A name that looks like an option stays a path.
    EXPECT_EQ(qorpakArguments("--extract"), std::vector<std::string>{joinPath(cwd, "--extract")});
    EXPECT_EQ(qorpakArguments("dir/x.rar"), std::vector<std::string>{joinPath(cwd, "dir/x.rar")});
}

TEST(QorpakLauncherTest, TheArchiveNameNeverReachesAShell) {
    test::TempDir tmp;
    const std::string name = tmp.file("x; touch pwned $(touch pwned2) `id` 'q' \"d\".rar");
    // touch gets the launcher's argument list as its own. Had any part of the name been run by a
    // shell, extra files such as pwned or pwned2 would appear, so the folder must hold exactly the
    // one file named with the whole string.
    const pid_t pid = spawnProcess("touch", qorpakArguments(name));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(test::listDir(tmp.path()), std::vector<std::string>{extractFileName(name)});
}

TEST(QorpakLauncherTest, AProgramThatCannotStartIsReported) {
    try {
        // The program path does not exist, so starting must throw, and the message must carry that
        // path.
        startQorpak("/tmp/x.rar", "/nonexistent/qorpak");
        FAIL() << "no exception";
    } catch (const EQorError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/qorpak"), std::string::npos);
    }
}

}  // namespace
}  // namespace qor
