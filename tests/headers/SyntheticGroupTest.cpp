// The test server's made-up group, read the way the header database reads
// it: the bench that downloads it counts on its file count.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "headers/NGHeaders.h"
#include "newsd/SyntheticGroup.h"
#include "support/TestSupport.h"
#include "transport/NNTPParsers.h"

using namespace qor;
using qor::newsd::SyntheticGroup;

TEST(SyntheticGroup, LinesParseAsBinaryPostsAndAreStable) {
    const SyntheticGroup g("alt.binaries.big", 2000000);
    std::set<std::string> ids;
    for (const int64_t n : {int64_t{1}, int64_t{2}, int64_t{50}, int64_t{51}, int64_t{777777}, int64_t{2000000}}) {
        const std::string line = g.overviewLine(n);
        OverviewLine ov;
        ASSERT_TRUE(parseOverviewLine(line, ov)) << line;
        EXPECT_EQ(ov.number, n);
        const int post = SyntheticGroup::postOf(n);
        EXPECT_EQ(ov.from, "Poster " + std::to_string(post) + " <p" + std::to_string(post) + "@example.invalid>");
        EXPECT_NE(ov.subject.find("yEnc"), std::string_view::npos) << line;
        EXPECT_NE(ov.subject.find(".r"), std::string_view::npos) << line;
        const SplitSubject s = splitPartMarker(ov.subject);
        EXPECT_GE(s.part, 1) << line;
        EXPECT_LE(s.part, s.total) << line;
        EXPECT_GE(ov.bytes, 400000);
        EXPECT_LE(ov.bytes, 800000);
        EXPECT_GE(ov.lines, 3000);
        EXPECT_LE(ov.lines, 6100);
        // 2024-03-04 .. 2024-03-11 as days since 1899-12-30
        EXPECT_GE(ov.date, 45355.0) << line;
        EXPECT_LT(ov.date, 45362.0) << line;
        EXPECT_TRUE(ids.emplace(ov.messageId).second) << line;
        EXPECT_EQ(g.overviewLine(n), line);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    }
}

// Every post's articles fill its volumes exactly: the database sees
// fileCount() files, each with all its parts.
TEST(SyntheticGroup, FilesAsTheDatabaseGroupsThem) {
    for (const int64_t count : {int64_t{0}, int64_t{49}, int64_t{12345}}) {
        SCOPED_TRACE(count);
        test::TempDir dir;
        TNGHeaders db;
        db.open(dir.path());
        const SyntheticGroup g("alt.binaries.big", count);
        // Filed from the top down, as a download of the newest first would.
        for (int64_t n = count; n >= 1; --n) ASSERT_TRUE(db.addOverviewLine(g.overviewLine(n)));
        EXPECT_EQ(db.fileCount(), g.fileCount());
        const TMH_Statistics st = db.getStatistics();
        EXPECT_EQ(st.files, g.fileCount());
        EXPECT_EQ(st.incomplete, 0);
        EXPECT_EQ(st.parts, static_cast<double>(count));
        db.close();
    }
}
