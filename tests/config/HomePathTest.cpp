/*
 * Checks how THomePath derives folder and file names under a data folder, how names that come from
 * outside are kept inside their own folder, the locator file that records where the data folder
 * is, the XDG-based default folders, and the access mode of a created data folder. Most tests only
 * compare path strings. The locator, XDG and privacy tests work on disk inside a TempDir.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#include "common/HomePathDefs.h"
#include "config/HomePath.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::TempDir;

// These are pure string joins, so nothing has to exist: a root with a space in its name works as
// it is. An empty XPAT sub name gives the category folder itself, and a non-empty one adds one
// more level.
TEST(HomePath, LayoutUnderTheDataFolder) {
    THomePath h("/d/Qor Home");
    EXPECT_EQ(h.jobsFolder(), "/d/Qor Home/Jobs");
    EXPECT_EQ(h.cacheFolder(), "/d/Qor Home/Cache");
    EXPECT_EQ(h.optionsFile(), "/d/Qor Home/options.dat");
    EXPECT_EQ(h.newsgroupDbFolder("news1", "alt.test"), "/d/Qor Home/Servers/news1/Newsgroups/alt.test");
    EXPECT_EQ(h.xpatDbFolder("news1", "search", ""), "/d/Qor Home/Servers/news1/XPAT/search");
    EXPECT_EQ(h.xpatDbFolder("news1", "search", "sub"), "/d/Qor Home/Servers/news1/XPAT/search/sub");
    EXPECT_EQ(h.favouritesFile("news1"), "/d/Qor Home/Servers/news1/Favourites.dat");
    EXPECT_EQ(h.nzbDbFolder("My Movie"), "/d/Qor Home/NZB/My Movie");
}

// A name that would climb out of its folder or name that folder itself is replaced. '..', '.' and
// the empty name become a fixed word (server, job, nzb). Each '/' becomes '-', so '../../x' and
// '/etc/passwd' stay one level deep.
TEST(HomePath, OutsideNamesCannotLeaveTheirFolder) {
    THomePath h("/d");
    EXPECT_EQ(h.serverFolder(".."), "/d/Servers/server");
    EXPECT_EQ(h.newsgroupDbFolder("s", "../../x"), "/d/Servers/s/Newsgroups/..-..-x");
    EXPECT_EQ(h.nzbDbFolder(""), "/d/NZB/nzb");
    EXPECT_EQ(h.nzbDbFolder("/etc/passwd"), "/d/NZB/-etc-passwd");
    EXPECT_EQ(h.jobFile("."), "/d/Jobs/job");
}

// A sub search folder sits beside the category's own files, so a sub name equal to one of those
// file names, in any letter case, gets a '~' in front. A name that already starts with '~' gets
// one more, so that '~POSTS' and 'POSTS' cannot meet. 'POSTS.x' is not one of the names and is
// kept as given.
TEST(HomePath, ASubSearchNeverTakesTheNameOfItsParentsFiles) {
    THomePath h("/d");
    const std::string base = "/d/Servers/s/XPAT/cat/";
    const struct {
        const char* subName;
        const char* folder;
    } cases[] = {
        {"alt.test", "alt.test"},   {"POSTS", "~POSTS"},     {"posts", "~posts"},
        {"FILES.DAT", "~FILES.DAT"}, {"ng.dat", "~ng.dat"},   {"MINMAX.DAT", "~MINMAX.DAT"},
        {"~POSTS", "~~POSTS"},       {"~x", "~~x"},          {"POSTS.x", "POSTS.x"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.xpatDbFolder("s", "cat", c.subName), base + c.folder) << c.subName;
}

// A locator file that is missing gives the default data folder. saveLocation creates the missing
// cfg/Trevasso folders and writes an [Options] section with CRLF line ends, which loadLocation
// reads back unchanged, space included.
TEST(HomePath, LocatorFile) {
    TempDir dir;
    const std::string loc = dir.file("cfg/Trevasso/qor.ini");
    EXPECT_EQ(THomePath::loadLocation(loc), defaultDataFolder());
    THomePath h("/srv/qor data");
    h.saveLocation(loc);
    EXPECT_EQ(qor::test::readFile(loc), "[Options]\r\nHomePath=/srv/qor data\r\n");
    EXPECT_EQ(THomePath::loadLocation(loc), "/srv/qor data");
}

// HOME and XDG_CONFIG_HOME belong to the whole process, so both are saved first and put back at
// the end. Only EXPECT checks sit in between, so the restore always runs.
TEST(HomePathDefs, XdgFolders) {
    TempDir dir;
    const char* oldHome = std::getenv("HOME");
    const std::string saveHome = oldHome ? oldHome : "";
    const char* oldCfg = std::getenv("XDG_CONFIG_HOME");
    const std::string saveCfg = oldCfg ? oldCfg : "";
    ::setenv("HOME", dir.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // Without a user-dirs.dirs file, the documents folder is HOME/Documents. Without
    // XDG_CONFIG_HOME, the locator lives under HOME/.config.
    EXPECT_EQ(documentsFolder(), dir.file("Documents"));
    EXPECT_EQ(locatorFilePath("qor"), dir.file(".config/Trevasso/qor.ini"));
    // XDG_DOCUMENTS_DIR in the user-dirs file, with $HOME expanded, replaces Documents. The
    // default data and download folders move with it.
    qor::test::writeFile(dir.file(".config/user-dirs.dirs"), "# x\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(documentsFolder(), dir.file("Dokumente"));
    EXPECT_EQ(defaultDataFolder(), dir.file("Dokumente/Qor Home"));
    EXPECT_EQ(defaultDownloadFolder(), dir.file("Dokumente/Qor Downloads"));
    ::setenv("XDG_CONFIG_HOME", dir.file("cfg").c_str(), 1);
    // Once XDG_CONFIG_HOME is set, it replaces HOME/.config as the base of the locator path.
    EXPECT_EQ(locatorFilePath("qor"), dir.file("cfg/Trevasso/qor.ini"));
    ::setenv("HOME", saveHome.c_str(), 1);
    if (saveCfg.empty()) ::unsetenv("XDG_CONFIG_HOME"); else ::setenv("XDG_CONFIG_HOME", saveCfg.c_str(), 1);
}

// ensureDataFolder also creates the missing parent folder 'home'. Masking with 0777 drops the
// file-type bits, and 0700 leaves access to the owner alone.
TEST(HomePath, DataFolderIsPrivate) {
    TempDir dir;
    THomePath h(dir.file("home/Qor Home"));
    h.ensureDataFolder();
    EXPECT_TRUE(isDirectory(h.path()));
    struct stat st {};
    ASSERT_EQ(::stat(h.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
