#include <gtest/gtest.h>

#include <cstdlib>

#include "support/TestSupport.h"
#include "unpacker/QorpakOptions.h"

namespace qor {
namespace {

TEST(QorpakOptionsTest, DefaultsWhenMissingOrDamaged) {
    test::TempDir tmp;
    TQorpakOptions o;
    o.LastDestPath = "stale";
    EXPECT_EQ(o.load(tmp.file("none.ini")).status, LoadStatus::Missing);
    EXPECT_EQ(o.LastDestPath, "");
    EXPECT_FALSE(o.DeleteRarFiles);

    test::writeFile(tmp.file("bad.ini"), "[Options]\nDeleteRarFiles=yes please\nLastSourcePath=/src\n");
    EXPECT_TRUE(o.load(tmp.file("bad.ini")).ok());
    EXPECT_FALSE(o.DeleteRarFiles);
    EXPECT_EQ(o.LastSourcePath, "/src");
}

TEST(QorpakOptionsTest, SavesTheThreeKeysAndReadsThemBack) {
    test::TempDir tmp;
    const std::string path = tmp.file("cfg/Trevasso/qorpak.ini");
    TQorpakOptions o;
    o.LastSourcePath = "/home/u/Downloads";
    o.LastDestPath = "/home/u/Unpacked";
    o.DeleteRarFiles = true;
    o.save(path);
    EXPECT_EQ(test::readFile(path),
              "[Options]\r\nLastSourcePath=/home/u/Downloads\r\nLastDestPath=/home/u/Unpacked\r\nDeleteRarFiles=1\r\n");
    TQorpakOptions back;
    ASSERT_TRUE(back.load(path).ok());
    EXPECT_EQ(back.LastSourcePath, o.LastSourcePath);
    EXPECT_EQ(back.LastDestPath, o.LastDestPath);
    EXPECT_TRUE(back.DeleteRarFiles);
}

TEST(QorpakOptionsTest, LivesInTheXdgConfigFolder) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg-home", 1);
    EXPECT_EQ(TQorpakOptions::defaultPath(), "/cfg-home/Trevasso/qorpak.ini");
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace qor
