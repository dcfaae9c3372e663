#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cache/ArticleCache.h"
#include "common/FileTools.h"

using namespace qor;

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
