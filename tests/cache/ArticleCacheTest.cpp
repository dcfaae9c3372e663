#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "cache/ArticleCache.h"
#include "common/FileTools.h"
#include "common/WorkOwner.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

TEST(ArticleCache, FileNames) {
    struct Case {
        const char* id;
        int64_t number;
        const char* path;
    } cases[] = {
        // "abc@x" sums to 97+98+99+64+120 = 478 -> bucket 78
        {"<abc@x>", 0, "/c/78/abc@x.nws"},
        {"abc@x", 0, "/c/78/abc@x.nws"},
        // news1_alt.test_17
        {"", 17, "/c/03/news1_alt.test_17.nws"},
        {"<>", 5000000000LL, "/c/84/news1_alt.test_5000000000.nws"},
    };
    for (const Case& c : cases) EXPECT_EQ(articleCacheFileName("/c", "news1", "alt.test", c.number, c.id), c.path) << c.id;
}

TEST(ArticleCache, IdsThatCleanAlikeGetFilesOfTheirOwn) {
    // Ids that differ only after "?", only in characters the file-name rule
    // replaces, only in letter case, or only past the name length limit.
    const std::string longA = std::string(300, 'q') + "a@x", longB = std::string(300, 'q') + "b@x";
    const std::vector<std::string> ids = {
        "name?1=0:768000", "name?2=768000:768000", "name",   "name-1=0-768000", "a/b@x",  "a:b@x",
        "a-b@x",           "A-b@x",                longA,    longB,             "x~1@y",  "x-1@y",
        "..",              "...?",                 "a*b@x",  "a|b@x",
    };
    std::set<std::string> paths;
    for (const std::string& id : ids) {
        const std::string p = articleCacheFileName("/c", "s", "g", 0, "<" + id + ">");
        SCOPED_TRACE(id);
        EXPECT_EQ(p, articleCacheFileName("/c", "s", "g", 0, id)) << "brackets or not, the same file";
        EXPECT_EQ(p, articleCacheFileName("/c", "other", "group", 9, id)) << "an id names one file on every run";
        const std::string name = extractFileName(p);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(name.ends_with(".nws"));
        EXPECT_TRUE(isSafePathComponent(name));
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_TRUE(paths.insert(p).second) << "shares " << p;
    }
    // A readable prefix stays, so a user can still tell what is stored.
    EXPECT_TRUE(extractFileName(articleCacheFileName("/c", "s", "g", 0, "name?2=768000:768000")).starts_with("name~"));
}

TEST(ArticleCache, UsesAddUpPerOwnerAndFile) {
    TempDir dir;
    int a, b;
    const auto* ja = reinterpret_cast<const TWorkOwner*>(&a);
    const auto* jb = reinterpret_cast<const TWorkOwner*>(&b);
    const std::string f = dir.file("x.nws"), g = dir.file("y.nws");
    writeFile(f, "x");
    writeFile(g, "y");
    TArticleCache refs;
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

TEST(ArticleCache, OneWriterAtATimePerFile) {
    TArticleCache cache;
    int w1 = 0, w2 = 0;
    EXPECT_TRUE(cache.claim("/c/01/a.nws", &w1));
    EXPECT_FALSE(cache.claim("/c/01/a.nws", &w2));
    EXPECT_FALSE(cache.claim("/c/01/A.NWS", &w2)) << "one file on a case-folding file system";
    EXPECT_TRUE(cache.claim("/c/01/b.nws", &w2));
    EXPECT_EQ(cache.claimedBy(&w1), "/c/01/a.nws");
    // A writer holds one file: its next claim gives up the first.
    EXPECT_TRUE(cache.claim("/c/01/c.nws", &w1));
    EXPECT_TRUE(cache.claim("/c/01/a.nws", &w2));
    cache.unclaim(&w2);
    EXPECT_EQ(cache.claimedBy(&w2), "");
    EXPECT_TRUE(cache.claim("/c/01/a.nws", &w1));
}

TEST(ArticleCache, CleanUpRemovesOnlyWhatNobodyNeedsAndNothingOutside) {
    TempDir dir;
    const std::string cache = dir.file("Cache"), outside = dir.file("outside");
    qor::ensureDir(cache + "/01");
    qor::ensureDir(cache + "/02");
    qor::ensureDir(cache + "/notabucket");
    qor::ensureDir(outside);
    const struct {
        const char* file;  // under the cache folder
        bool goes;
    } files[] = {
        {"01/kept.nws", false},                  // the keep list names it
        {"01/used.nws", false},                  // a job uses it
        {"01/orphan.nws", true},                 // nobody needs it
        {"01/half.nws.tmp-AbC123", true},        // a write a stopped program left
        {"01/notes.txt", false},                 // not ours
        {"01/x.tmp-toolong1", false},            // not our temporary name
        {"02/orphan2.nws", true},
        {"notabucket/stray.nws", false},         // only the buckets are ours
    };
    for (const auto& f : files) writeFile(cache + "/" + f.file, "x");
    writeFile(outside + "/victim.nws", "mine");
    // Links: a bucket leading outside, and an article name leading outside.
    ASSERT_EQ(::symlink(outside.c_str(), (cache + "/03").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/victim.nws").c_str(), (cache + "/01/link.nws").c_str()), 0);

    TArticleCache c;
    int job = 0;
    c.acquire(cache + "/01/used.nws", reinterpret_cast<const TWorkOwner*>(&job));
    const TCacheCleanUp r = c.cleanUp(cache, [&](const std::string& p) { return p == cache + "/01/kept.nws"; });
    for (const auto& f : files) EXPECT_EQ(fileExists(cache + "/" + f.file), !f.goes) << f.file;
    EXPECT_EQ(r.articles, 2);
    EXPECT_EQ(r.temporary, 1);
    EXPECT_EQ(readFile(outside + "/victim.nws"), "mine");
    struct stat st {};
    EXPECT_TRUE(::lstat((cache + "/01/link.nws").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "a link is left alone";
    EXPECT_FALSE(fileExists(cache + "/02")) << "an emptied bucket goes";
    EXPECT_EQ(c.cleanUp(dir.file("missing"), nullptr).articles, 0);
    EXPECT_EQ(c.cleanUp("", nullptr).articles, 0);
}
