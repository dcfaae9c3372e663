/*
 * Exercises the unpacker's options file. A missing file resets every field to its default and
 * reports Missing. A value that does not parse leaves its own field at the default while the other
 * keys still load. Saving writes the three keys under [Options] with CRLF line ends, making the
 * folders on the way, and reads back equal. The default location is built from XDG_CONFIG_HOME.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/TestSupport.h"
#include "unpacker/QorpakOptions.h"

namespace qor {
namespace {

TEST(QorpakOptionsTest, DefaultsWhenMissingOrDamaged) {
    test::TempDir tmp;
    TQorpakOptions o;
    // A stale value set before loading shows that a missing file clears the fields instead of
    // leaving them as they were.
    o.lastDestPath = "stale";
    EXPECT_EQ(o.load(tmp.file("none.ini")).status, LoadStatus::Missing);
    EXPECT_EQ(o.lastDestPath, "");
    EXPECT_FALSE(o.deleteRarFiles);

    test::writeFile(tmp.file("bad.ini"), "[Options]\nDeleteRarFiles=yes please\nLastSourcePath=/src\n");
    // The file still loads as ok: only DeleteRarFiles is unreadable, and it stays false while
    // LastSourcePath is taken.
    EXPECT_TRUE(o.load(tmp.file("bad.ini")).ok());
    EXPECT_FALSE(o.deleteRarFiles);
    EXPECT_EQ(o.lastSourcePath, "/src");
}

TEST(QorpakOptionsTest, SavesTheThreeKeysAndReadsThemBack) {
    test::TempDir tmp;
    const std::string path = tmp.file("cfg/Trevasso/qorpak.ini");
    TQorpakOptions o;
    o.lastSourcePath = "/home/u/Downloads";
    o.lastDestPath = "/home/u/Unpacked";
    o.deleteRarFiles = true;
    o.save(path);
    EXPECT_EQ(test::readFile(path),
              "[Options]\r\nLastSourcePath=/home/u/Downloads\r\nLastDestPath=/home/u/Unpacked\r\nDeleteRarFiles=1\r\n");
    TQorpakOptions back;
    ASSERT_TRUE(back.load(path).ok());
    EXPECT_EQ(back.lastSourcePath, o.lastSourcePath);
    EXPECT_EQ(back.lastDestPath, o.lastDestPath);
    EXPECT_TRUE(back.deleteRarFiles);
}

TEST(QorpakOptionsTest, LivesInTheXdgConfigFolder) {
    // The variable's old value, or its absence, is saved and put back afterwards, so later tests
    // in the same process see the environment unchanged.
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
