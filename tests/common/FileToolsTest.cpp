/*
 * Checks the path and file helpers: joining and splitting paths, turning free text into one safe
 * file name, reading whole files, saving atomically, keeping a copy of a damaged file, comparing
 * file contents, creating and listing folders, and telling file types apart by name. File-system
 * tests work inside a TempDir and check the outcome with the support helpers readFile and listDir,
 * so any leftover temporary file would show up as an extra name.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/FileExtTools.h"
#include "common/FileTools.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::TempDir;

// Whatever slashes the two parts carry, joinPath puts one separator between them; an empty first
// part still gets it, so "" and "Jobs" give "/Jobs", and an empty second part leaves a trailing
// one.
TEST(Paths, JoinPutsExactlyOneSeparator) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    } cases[] = {
        {"/data/", "/Jobs", "/data/Jobs"}, {"/data", "Jobs", "/data/Jobs"}, {"", "Jobs", "/Jobs"},
        {"/data", "", "/data/"},           {"/data//", "//x", "/data///x"},  // only one removed, none added
    };
    for (const Case& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(Paths, NameParts) {
    // The dot sits in a folder name, not in the last part, so there is no extension.
    EXPECT_EQ(extractFileExt("/a.b/c"), "");
    EXPECT_EQ(extractFileExt("/x/movie.avi.incomplete"), ".incomplete");
    EXPECT_EQ(extractFileName("/x/y.rar"), "y.rar");
    EXPECT_EQ(extractFileDir("/x/y.rar"), "/x");
    EXPECT_EQ(extractFileDir("y.rar"), "");
    EXPECT_EQ(changeFileExt("/x/qor-cli", ".ini"), "/x/qor-cli.ini");
    // changeFileExt replaces only the last extension, and appends one when there is none, as with
    // "qor-cli".
    EXPECT_EQ(changeFileExt("a.b.c", ".d"), "a.b.d");
}

// Text is cut at the first '?' or, after leading backslashes are stripped, at the next backslash;
// invalid and control characters become '-', surrounding blanks are trimmed, and a result that is
// empty, "." or ".." falls back.
TEST(Paths, FreeTextBecomesOneSafeName) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"movie.part01.rar", "movie.part01.rar"},
        {"a?b", "a"},                                   // cut at the first '?'
        {"\\\\dir\\file", "dir"},                       // leading '\' removed, cut at the next
        {"a:b*c\"d<e>f|g/h", "a-b-c-d-e-f-g-h"},        // invalid characters
        {std::string("x\x01y\xffz", 5), "x-y-z"},       // controls and byte 255
        {"  padded  ", "padded"},
        {"", "fallback"},
        {"?only", "fallback"},
        {".", "fallback"},
        {"..", "fallback"},
        {" .. ", "fallback"},
        {"../../etc/passwd", "..-..-etc-passwd"},       // '/' cannot leave the folder
        {"...", "..."},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                 // UTF-8 stays
    };
    for (const Case& c : cases) EXPECT_EQ(fileNameFromText(c.text, "fallback"), c.expected) << c.text;
    EXPECT_EQ(fileNameFromText("", ".."), "unknown");  // even a bad fallback is made safe
}

TEST(Paths, LongNamesAreCutAt255BytesWithoutSplittingUtf8) {
    // 254 bytes of 'a' plus a two-byte character would reach byte 256, so the whole character and
    // all after it is dropped, leaving 254 bytes rather than 255.
    std::string text(254, 'a');
    text += "\xc3\xa9tail";  // é straddles byte 255
    const std::string name = fileNameFromText(text, "x");
    EXPECT_EQ(name, std::string(254, 'a'));
    // Plain ASCII has no character to keep whole, so 300 bytes are cut to exactly 255.
    const std::string ascii = fileNameFromText(std::string(300, 'b'), "x");
    EXPECT_EQ(ascii.size(), 255u);
    EXPECT_TRUE(isSafePathComponent(ascii));
    EXPECT_FALSE(isSafePathComponent(".."));
    EXPECT_FALSE(isSafePathComponent("a/b"));
}

TEST(FileTools, ReadTellsMissingFromUnreadable) {
    TempDir dir;
    std::string out;
    // A path that does not exist reports Missing, while one that exists but cannot be read as a
    // file reports Unreadable.
    EXPECT_EQ(readWholeFile(dir.file("none"), out).status, LoadStatus::Missing);
    EXPECT_EQ(readWholeFile(dir.path(), out).status, LoadStatus::Unreadable);  // a folder
    qor::test::writeFile(dir.file("f"), "abc");
    EXPECT_TRUE(readWholeFile(dir.file("f"), out).ok());
    EXPECT_EQ(out, "abc");
}

TEST(FileTools, AtomicSaveReplacesWholeOrNothing) {
    TempDir dir;
    const std::string path = dir.file("sub/dir/file.dat");
    // atomicWriteFile creates the missing sub/dir folders and gives the file the requested
    // permission bits, here 0600.
    atomicWriteFile(path, "first", 0600);
    EXPECT_EQ(qor::test::readFile(path), "first");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // TAtomicFile writes away from the target until committed; write takes a length, so only
        // the first 6 bytes would be written.
        TAtomicFile f(path);
        f.write("second, half", 6);
        // destroyed without commit: as if the program died here
    }
    EXPECT_EQ(qor::test::readFile(path), "first");
    // The uncommitted write leaves no temporary file next to the target.
    EXPECT_EQ(qor::test::listDir(dir.file("sub/dir")), std::vector<std::string>{"file.dat"});
    // Saving again without a mode replaces the content the same way and again leaves only the one
    // file.
    atomicWriteFile(path, "second");
    EXPECT_EQ(qor::test::readFile(path), "second");
    EXPECT_EQ(qor::test::listDir(dir.file("sub/dir")), std::vector<std::string>{"file.dat"});
}

TEST(FileTools, AtomicSaveOfALongNameFitsTheNameLimit) {
    TempDir dir;
    // The name already uses the full 255 bytes, so any temporary name built from it must still fit
    // the file system's per-name limit.
    const std::string path = dir.file(std::string(255, 'n'));
    atomicWriteFile(path, "x");
    EXPECT_EQ(qor::test::readFile(path), "x");
}

TEST(FileTools, FailedSaveReportsAndKeepsOldFile) {
    TempDir dir;
    const std::string path = dir.file("target");
    atomicWriteFile(path, "old");
    // The target's name is taken by a folder in the way: rename must fail.
    const std::string blocked = dir.file("blocked");
    // A folder with an entry in it sits where the file should go, so replacing it by rename fails.
    ensureDir(joinPath(blocked, "inner"));
    EXPECT_THROW(atomicWriteFile(blocked, "new"), EFileError);
    // After the failure only the two original names remain: no temporary file is left behind.
    EXPECT_EQ(qor::test::listDir(dir.path()), (std::vector<std::string>{"blocked", "target"}));
    // Here a path component is a regular file, so even creating the temporary file fails.
    EXPECT_THROW(atomicWriteFile(dir.file("target/x"), "new"), EFileError);  // folder is a file
    EXPECT_EQ(qor::test::readFile(path), "old");
}

TEST(FileTools, BadCopyKeepsDamagedContent) {
    TempDir dir;
    // With no file to copy, keepBadCopy returns an empty string instead of a path.
    EXPECT_EQ(keepBadCopy(dir.file("none")), "");
    qor::test::writeFile(dir.file("jobs.dat"), "damaged");
    // The copy goes next to the original with ".bad" appended, and the original stays in place
    // unchanged.
    EXPECT_EQ(keepBadCopy(dir.file("jobs.dat")), dir.file("jobs.dat.bad"));
    EXPECT_EQ(qor::test::readFile(dir.file("jobs.dat.bad")), "damaged");
    EXPECT_EQ(qor::test::readFile(dir.file("jobs.dat")), "damaged");
}

TEST(FileTools, SameFileContentComparesRegularFilesOnly) {
    TempDir dir;
    // 3 << 20 is 3,145,728 bytes, so a comparison reading in blocks must go past the first one to
    // reach the differing last byte.
    const std::string big(3 << 20, 'b');  // more than one block
    std::string lastDiffers = big;
    lastDiffers.back() = 'c';
    qor::test::writeFile(dir.file("a"), big);
    qor::test::writeFile(dir.file("same"), big);
    qor::test::writeFile(dir.file("last"), lastDiffers);
    qor::test::writeFile(dir.file("short"), big.substr(1));
    // The link points at an identical file, yet comparison answers false because only regular
    // files count.
    ASSERT_EQ(::symlink(dir.file("same").c_str(), dir.file("link").c_str()), 0);
    ensureDir(dir.file("folder"));
    struct Case {
        const char* other;
        bool same;
    } cases[] = {
        {"same", true}, {"last", false}, {"short", false}, {"link", false}, {"folder", false}, {"none", false},
    };
    // Each pair is checked in both orders, so the answer does not depend on which side is the
    // link, folder, missing or shorter file.
    for (const Case& c : cases) {
        EXPECT_EQ(sameFileContent(dir.file("a"), dir.file(c.other)), c.same) << c.other;
        EXPECT_EQ(sameFileContent(dir.file(c.other), dir.file("a")), c.same) << c.other;
    }
    // A set CancelSignal makes the comparison throw EAbort even for files that match.
    CancelSignal stop;
    stop.set();
    EXPECT_THROW(sameFileContent(dir.file("a"), dir.file("same"), &stop), EAbort);
}

TEST(FileTools, EnsureDirCreatesPrivateFolders) {
    TempDir dir;
    const std::string p = dir.file("a/b/c");
    // Every missing level of a/b/c is created, each with mode 0700.
    ensureDir(p);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Calling it again on an existing folder is not an error.
    EXPECT_NO_THROW(ensureDir(p));
    qor::test::writeFile(dir.file("file"), "");
    // Creation fails with EFileError when a path component is a regular file.
    EXPECT_THROW(ensureDir(dir.file("file/sub")), EFileError);
}

TEST(FileTools, ListFolderGivesNamesWithoutDotEntries) {
    TempDir dir;
    // A missing folder gives no value at all, while an empty folder gives an empty list, so the
    // two can be told apart.
    EXPECT_FALSE(listFolder(dir.file("none")).has_value());
    auto empty = listFolder(dir.path());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    qor::test::writeFile(dir.file("b"), "");
    ensureDir(dir.file("a"));
    auto names = listFolder(dir.path()).value();
    // listFolder gives no order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

// New style names end in ".partN.rar" with a lower-case ".part"; old style names end in ".rar" in
// any case or in a lower-case ".r" and 1 to 9 digits. baseName drops the volume part and digits
// counts the volume number's digits, taken as 2 for a plain ".rar".
TEST(FileTypes, RarVolumes) {
    struct Case {
        const char* name;
        bool newStyle;
        bool oldStyle;
        const char* base;
        int digits;
    } cases[] = {
        {"a.part01.rar", true, false, "a", 2},
        {"a.PART01.rar", false, true, "a.PART01", 2},  // ".part" must be lower case
        {"a.partial.rar", false, false, "", 0},
        {"a.rar", false, true, "a", 2},
        {"a.RAR", false, true, "a", 2},
        {"a.r00", false, true, "a", 2},
        {"a.r1", false, true, "a", 1},
        {"a.r123456789", false, true, "a", 9},
        {"a.r1234567890", false, false, "", 0},  // 10 digits
        {"a.R00", false, false, "", 0},          // ".r" is exact lower case
        {"/dl/x.part1.rar", true, false, "x", 1},
        {"a.zip", false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RarVolumeInfo info;
        EXPECT_EQ(isNewStyleRarVolume(c.name, &info), c.newStyle);
        if (c.newStyle) {
            EXPECT_EQ(info.baseName, c.base);
            EXPECT_EQ(info.digits, c.digits);
        }
        RarVolumeInfo old;
        EXPECT_EQ(isOldStyleRarVolume(c.name, &old), c.oldStyle);
        if (c.oldStyle) {
            EXPECT_EQ(old.baseName, c.base);
            EXPECT_EQ(old.digits, c.digits);
        }
        // isRarVolume is true exactly when either style matches.
        EXPECT_EQ(isRarVolume(c.name), c.newStyle || c.oldStyle);
    }
    RarVolumeInfo info;
    ASSERT_TRUE(isNewStyleRarVolume("/dl/x.part1.rar", &info));
    // folder keeps the trailing slash of the directory part.
    EXPECT_EQ(info.folder, "/dl/");
}

TEST(FileTypes, OtherTests) {
    // Extension checks ignore case, as the .EXE and .exe pair shows.
    EXPECT_TRUE(isDangerousFile("setup.EXE"));
    EXPECT_TRUE(isDangerousFile("setup.exe"));
    EXPECT_TRUE(isDangerousFile("x.vbs"));
    EXPECT_FALSE(isDangerousFile("page.html"));
    EXPECT_FALSE(isDangerousFile("x.at"));
    EXPECT_FALSE(isDangerousFile("x.s .b"));  // never matches across entries
    EXPECT_TRUE(isIncomplete("movie.avi.incomplete"));
    // markIncomplete appends ".incomplete" only when it is not already there, so applying it twice
    // changes nothing.
    EXPECT_EQ(markIncomplete("movie.avi.incomplete"), "movie.avi.incomplete");
    EXPECT_EQ(markIncomplete("movie.avi"), "movie.avi.incomplete");
    EXPECT_TRUE(isNzbFile("x.NZB"));
    EXPECT_TRUE(hasNumericExtension("file.001"));
    // A numeric extension needs at least one character after the dot, all of them digits.
    EXPECT_FALSE(hasNumericExtension("file."));
    EXPECT_FALSE(hasNumericExtension("file.0a1"));
    // A par2 file alone is no archive set; an archive volume, even with ".incomplete" appended,
    // makes one.
    EXPECT_FALSE(listHoldsArchiveSet({"x.par2"}));
    EXPECT_TRUE(listHoldsArchiveSet({"x.par2", "x.zip.incomplete"}));
    EXPECT_TRUE(listHoldsArchiveSet({"a.part01.rar.incomplete"}));
    EXPECT_TRUE(listHoldsArchiveSet({"a.PAR"}));
    const auto masks = standardExcludeMasks();
    // The standard exclude list holds 18 "*.ext" masks, of which the first and last are checked by
    // value.
    ASSERT_EQ(masks.size(), 18u);
    EXPECT_EQ(masks.front(), "*.bas");
    EXPECT_EQ(masks.back(), "*.vbs");
}
