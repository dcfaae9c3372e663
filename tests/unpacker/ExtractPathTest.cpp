/*
 * Checks the path rules used when archive members are unpacked. Member names are normalised into
 * relative components or refused. Link targets must not leave the destination. Temporary names sit
 * beside the final file. Renames never replace an existing entry. Folder creation stops at links
 * and files. The read-only flag maps to the owner's write bit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "common/FileTools.h"
#include "common/RenameNoReplace.h"
#include "support/TestSupport.h"
#include "unpacker/ExtractPath.h"
#include "unpacker/UnRARHeader.h"

namespace qor {
namespace {

using test::TempDir;

// Only a whole ".." component is refused, so "..a/b.." passes. "." and empty components are
// dropped: "./dir//a.txt" becomes dir/a.txt, and "." alone ends up as an empty name. The length
// limit applies to each component: 256 bytes is refused, while "dir/" plus 255 bytes passes.
TEST(MemberNameTest, RefusesWhatCouldLeaveTheDestination) {
    const struct {
        std::string name;
        std::string relative;  // empty: refused with `refusal`
        std::string refusal;
    } cases[] = {
        {"a.txt", "a.txt", ""},
        {"dir/sub/a.txt", "dir/sub/a.txt", ""},
        {"./dir//a.txt", "dir/a.txt", ""},
        {"dir/", "dir", ""},
        {"..a/b..", "..a/b..", ""},
        {"back\\slash", "back\\slash", ""},  // a plain character on Linux
        {"C:/x", "C:/x", ""},
        {"../a.txt", "", "name with \"..\""},
        {"dir/../../a.txt", "", "name with \"..\""},
        {"dir/..", "", "name with \"..\""},
        {"/etc/passwd", "", "absolute name"},
        {"//x", "", "absolute name"},
        {"", "", "empty name"},
        {".", "", "empty name"},
        {"./", "", "empty name"},
        {std::string(256, 'n'), "", "name too long"},
        {"dir/" + std::string(255, 'n'), "dir/" + std::string(255, 'n'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMemberPath p = checkMemberName(c.name);
        EXPECT_EQ(p.refusal, c.refusal);
        // relative() is empty for every refused name, which is what an empty relative in the table
        // stands for.
        EXPECT_EQ(p.relative(), c.relative);
        EXPECT_EQ(p.ok(), c.refusal.empty());
    }
}

// Relative targets count from the link's own folder. From d/e, "../../x/./y" climbs back to the
// destination root and stays inside. "d/a" to "../../d/b" leaves the destination before coming
// back in, so it is refused. Windows links use backslashes. A file copy to "/b" is reported as
// outside, not as absolute.
TEST(MemberNameTest, LinkTargetsMustStayInside) {
    using namespace unrar;
    const struct {
        unsigned kind;
        std::string link;
        std::string target;
        std::string refusal;
    } cases[] = {
        {kRedirNone, "a", "", ""},
        {kRedirUnixSymlink, "a", "b", ""},
        {kRedirUnixSymlink, "d/a", "../b", ""},
        {kRedirUnixSymlink, "d/e/a", "../../x/./y", ""},
        {kRedirUnixSymlink, "a", "../b", "link target outside the destination"},
        {kRedirUnixSymlink, "d/a", "../../b", "link target outside the destination"},
        {kRedirUnixSymlink, "d/a", "../../d/b", "link target outside the destination"},  // out and back in
        {kRedirUnixSymlink, "a", "/etc/passwd", "link to an absolute path"},
        {kRedirUnixSymlink, "a", "", "link without a target"},
        {kRedirWinSymlink, "d/a", "..\\b", ""},
        {kRedirWinSymlink, "a", "..\\b", "link target outside the destination"},
        {kRedirWinSymlink, "a", "C:\\Windows", "link to an absolute path"},
        {kRedirJunction, "a", "C:\\x", "junction to an absolute path"},
        {kRedirHardlink, "a", "d/b", ""},
        {kRedirHardlink, "a", "../b", "link target outside the destination"},
        {kRedirFileCopy, "a", "/b", "link target outside the destination"},
        {77, "a", "b", "link of an unknown kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link + " -> " + c.target);
        // The link name goes through checkMemberName first, because checkLinkTarget takes the
        // checked path and not the raw name.
        EXPECT_EQ(checkLinkTarget(c.kind, checkMemberName(c.link), c.target), c.refusal);
    }
}

// The two-byte UTF-8 "ä" plus 253 bytes also makes 255 bytes, so adding the temporary marker must
// shorten such names rather than push them past kMaxFileNameBytes.
TEST(ExtractPathTest, TempNameIsBesideAndDistinctEvenForLongNames) {
    TempDir tmp;
    for (const std::string& name : {std::string("file.bin"), std::string(255, 'x'), std::string("ä") + std::string(253, 'y')}) {
        const std::string final = tmp.file(name);
        const std::string temp = freeTempName(final);
        EXPECT_EQ(extractFileDir(temp), tmp.path());
        EXPECT_NE(temp, final);
        EXPECT_LE(extractFileName(temp).size(), kMaxFileNameBytes);
        EXPECT_NE(temp.find(".qorpak-"), std::string::npos);
        // freeTempName creates nothing, and a second call still gives a different name.
        EXPECT_FALSE(fileExists(temp));
        EXPECT_FALSE(fileExists(final));
        EXPECT_NE(freeTempName(final), temp);
    }
}

// A dangling link counts as an existing target and is refused too. After a successful rename the
// source name no longer exists.
TEST(ExtractPathTest, RenameNeverReplaces) {
    TempDir tmp;
    test::writeFile(tmp.file("new"), "new");
    test::writeFile(tmp.file("old"), "old");
    EXPECT_FALSE(renameNoReplace(tmp.file("new"), tmp.file("old")));
    EXPECT_EQ(test::readFile(tmp.file("old")), "old");
    ASSERT_EQ(::symlink("nowhere", tmp.file("dangling").c_str()), 0);
    EXPECT_FALSE(renameNoReplace(tmp.file("new"), tmp.file("dangling")));
    EXPECT_TRUE(renameNoReplace(tmp.file("new"), tmp.file("free")));
    EXPECT_EQ(test::readFile(tmp.file("free")), "new");
    EXPECT_FALSE(fileExists(tmp.file("new")));
}

TEST(ExtractPathTest, PrepareFoldersCreatesMissingAndStopsAtLinksAndFiles) {
    TempDir tmp;
    const std::string dest = tmp.file("dest");
    ensureDir(dest, 0755);
    ensureDir(tmp.file("outside"), 0755);
    ensureDir(joinPath(dest, "real"), 0755);
    ASSERT_EQ(::symlink(tmp.file("outside").c_str(), joinPath(dest, "out").c_str()), 0);
    ASSERT_EQ(::symlink("real", joinPath(dest, "in").c_str()), 0);
    test::writeFile(joinPath(dest, "file"), "x");
    // The destination is passed both as given and with its links resolved.
    char real[4096];
    ASSERT_TRUE(::realpath(dest.c_str(), real));

    const struct {
        std::string name;
        std::string refusal;
    } cases[] = {
        {"a/b/c.txt", ""},
        {"real/c.txt", ""},
        {"out/c.txt", "path through a symbolic link outside the destination"},
        {"in/c.txt", "path through a symbolic link"},
        {"file/c.txt", "a file is in the way of the folder \"" + joinPath(dest, "file") + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMemberPath p = checkMemberName(c.name);
        // The last component is the file itself, so only the components before it are folders to
        // prepare.
        EXPECT_EQ(prepareFolders(dest, real, p, p.components.size() - 1), c.refusal);
    }
    // The first case created a/b, and no step created anything through the link to outside.
    EXPECT_TRUE(isDirectory(joinPath(dest, "a/b")));
    EXPECT_TRUE(test::listDir(tmp.file("outside")).empty());
}

// Only the owner's write bit changes: 0664 becomes 0464, and group write stays set. Setting the
// flag again returns false, as does a missing file.
TEST(ExtractPathTest, ReadOnlyIsTheOwnersWriteBit) {
    TempDir tmp;
    const std::string f = tmp.file("f");
    test::writeFile(f, "x");
    ::chmod(f.c_str(), 0664);
    auto mode = [&](const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_TRUE(setReadOnlyAttribute(f, true));
    EXPECT_EQ(mode(f), 0464u);
    EXPECT_FALSE(setReadOnlyAttribute(f, true));
    EXPECT_TRUE(setReadOnlyAttribute(f, false));
    EXPECT_EQ(mode(f), 0664u);
    // Never through a link, never on a folder.
    ASSERT_EQ(::symlink(f.c_str(), tmp.file("link").c_str()), 0);
    EXPECT_FALSE(setReadOnlyAttribute(tmp.file("link"), true));
    EXPECT_EQ(mode(f), 0664u);
    ensureDir(tmp.file("dir"), 0755);
    EXPECT_FALSE(setReadOnlyAttribute(tmp.file("dir"), true));
    EXPECT_EQ(mode(tmp.file("dir")), 0755u);
    EXPECT_FALSE(setReadOnlyAttribute(tmp.file("missing"), false));
}

}  // namespace
}  // namespace qor
