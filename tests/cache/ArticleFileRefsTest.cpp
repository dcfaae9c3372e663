#include <gtest/gtest.h>

#include <string>

#include "cache/ArticleFileRefs.h"
#include "common/FileTools.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::TempDir;
using qor::test::writeFile;

TEST(ArticleFileRefs, UsesAddUpPerOwnerAndFile) {
    TempDir dir;
    int a, b;
    const auto* ja = reinterpret_cast<const TWorkOwner*>(&a);
    const auto* jb = reinterpret_cast<const TWorkOwner*>(&b);
    const std::string f = dir.file("x.nws"), g = dir.file("y.nws");
    writeFile(f, "x");
    writeFile(g, "y");
    TArticleFileRefs refs;
    refs.acquire(f, ja);
    refs.acquire(f, ja);
    refs.acquire(f, jb);
    refs.acquire(g, jb);
    EXPECT_EQ(refs.uses(f), 3u);
    EXPECT_EQ(refs.fileCount(), 2u);
    EXPECT_TRUE(refs.release(f, ja));         // a still has one, b too
    EXPECT_FALSE(refs.releaseAndDelete(f, ja));
    EXPECT_TRUE(fileExists(f));               // b still uses it
    EXPECT_TRUE(refs.release(f, ja));         // a has none left: nothing changes, b still uses it
    EXPECT_EQ(refs.uses(f), 1u);
    refs.releaseAll(jb);
    EXPECT_FALSE(refs.inUse(f));
    EXPECT_FALSE(refs.inUse(g));
    EXPECT_TRUE(fileExists(g));               // giving up a use deletes nothing
    EXPECT_TRUE(refs.releaseAndDelete(g, ja));  // nobody uses it: it goes
    EXPECT_FALSE(fileExists(g));
    EXPECT_FALSE(refs.releaseAndDelete(dir.file("missing.nws"), ja));
    refs.acquire("", ja);
    EXPECT_EQ(refs.fileCount(), 0u);
}
