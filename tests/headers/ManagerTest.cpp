/*
 * Exercises the manager that hands out shared header databases, opened by server and group, by
 * search, by NZB name, or by kind and folder. Each key maps to one open object and a count of its
 * users. Release lowers the count and sets the caller's pointer to null. The last release flushes
 * and closes the database. The tests check that a failed open registers nothing, that a close
 * failing on a write error keeps the entry for a later open, and that clearing a search spares the
 * searches kept below its folder.
 */
#include <gtest/gtest.h>

#include "common/FileTools.h"
#include "headers/HeadersTestSupport.h"
#include "headers/MessageHeaderManager.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

TEST(HeaderManager, CountsUsersAndClosesWithTheLast) {
    TempDir dir;
    THomePath home(dir.path());
    TMessageHeaderManager m(&home);
    TNGHeaders* a = m.openNG("news.example.com", "alt.binaries.test", false);
    ASSERT_TRUE(a);
    // The last argument true opens only an existing database; here the one opened just above is
    // found, so the same object comes back with two users.
    TNGHeaders* b = m.openNG("news.example.com", "alt.binaries.test", true);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m.userCount(a), 2);
    std::vector<std::string> groups;
    a->getNewsgroups(groups);
    EXPECT_EQ(groups, std::vector<std::string>{"alt.binaries.test"});
    // The header stays in memory until the last user leaves, so SUBJECTS.DAT is still empty after
    // the first release.
    a->addHeader(1, 5, 100, "m@x", 0, 1, "file", "poster");

    // release takes the pointer by reference and sets it to null even though the database stays
    // open for its other user.
    m.release(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(m.userCount(a), 1);
    EXPECT_TRUE(a->isOpen());
    const std::string folder = home.newsgroupDbFolder("news.example.com", "alt.binaries.test");
    EXPECT_EQ(readFile(folder + "/SUBJECTS.DAT"), "") << "nothing written yet";
    TNGHeaders* keep = a;
    m.release(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(m.openCount(), 0u);
    // -1 marks a pointer the manager no longer knows; a registered entry without users reports 0
    // instead.
    EXPECT_EQ(m.userCount(keep), -1);
    EXPECT_EQ(readFile(folder + "/SUBJECTS.DAT"), "file\r\n") << "flushed and closed";
    // A null pointer is accepted and changes nothing.
    m.release(a);  // nothing
}

TEST(HeaderManager, TheKindIsPartOfTheKey) {
    TempDir dir;
    TMessageHeaderManager m;
    TMessageHeaders* ng = m.openFolder(THeadersKind::Newsgroup, dir.file("db"), false);
    ASSERT_TRUE(ng);
    // The same folder as an XPAT search is another database; its folder is
    // taken, so opening it is refused rather than sharing the newsgroup's.
    EXPECT_THROW(m.openFolder(THeadersKind::XPAT, dir.file("db"), false), EQorError);
    EXPECT_EQ(m.openCount(), 1u);
    EXPECT_EQ(m.userCount(ng), 1);
    m.release(ng);
}

TEST(HeaderManager, OnlyExistingOpensNothingNew) {
    TempDir dir;
    THomePath home(dir.path());
    TMessageHeaderManager m(&home);
    EXPECT_EQ(m.openNG("srv", "never.fetched", true), nullptr);
    EXPECT_EQ(m.openXPAT("srv", "search", true, "sub"), nullptr);
    EXPECT_EQ(m.openNZB("some nzb", true), nullptr);
    // The three refused opens made no folder under the home path.
    EXPECT_TRUE(qor::test::listDir(dir.path()).empty()) << "no folder made";
    TNZBHeaders* n = m.openNZB("some nzb", false);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->folder(), home.nzbDbFolder("some nzb"));
    m.release(n);
}

TEST(HeaderManager, FoldersDifferingInCaseAreOneDatabase) {
    TempDir dir;
    TMessageHeaderManager m;
    TMessageHeaders* a = m.openFolder(THeadersKind::XPAT, dir.file("Search"), false);
    // The two folder names differ only in letter case, and the manager treats them as one key: one
    // object with two users.
    TMessageHeaders* b = m.openFolder(THeadersKind::XPAT, dir.file("SEARCH"), false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m.userCount(a), 2);
    m.release(a);
    m.release(b);
    EXPECT_EQ(m.openCount(), 0u);
}

TEST(HeaderManager, AFailedOpenLeavesNothingRegistered) {
    TempDir dir;
    // A three-byte FID.DAT makes the open throw EMH_FileDamaged, and the manager keeps no
    // half-opened entry.
    writeFile(dir.file("db/FID.DAT"), "abc");
    TMessageHeaderManager m;
    EXPECT_THROW(m.openFolder(THeadersKind::Newsgroup, dir.file("db"), false), EMH_FileDamaged);
    EXPECT_EQ(m.openCount(), 0u);
    TNGHeaders other;
    TMessageHeaders* stranger = &other;
    TMessageHeaders* kept = stranger;
    // A pointer the manager never handed out is left as it is, and no error is raised.
    m.release(stranger);
    EXPECT_EQ(stranger, kept) << "an unknown reference stays as it is";
}

TEST(HeaderManager, AFailedCloseKeepsTheEntryForLater) {
    TempDir dir;
    TMessageHeaderManager m;
    int busy = 0;
    // The counter goes up on each true and down on each false, so 0 afterwards means every busy
    // signal was ended, even when the close threw.
    m.onBusy = [&](bool on) { busy += on ? 1 : -1; };
    auto* db = static_cast<TNGHeaders*>(m.openFolder(THeadersKind::Newsgroup, dir.file("db"), false));
    // 100 records with subjects of over 200 bytes each, far more than the 4096-byte limit set
    // below allows.
    for (int i = 1; i <= 100; ++i) db->addHeader(1, i, 1, "", 0, 1, std::string(200, 'x') + std::to_string(i), "s");
    {
        qor::test::FileSizeLimit limit(4096);
        // The flush during the last release hits the size limit, throws EFileError, and the
        // pointer is left set.
        EXPECT_THROW(m.release(db), EFileError);
    }
    EXPECT_EQ(busy, 0) << "the wait cursor went again";
    ASSERT_NE(db, nullptr);
    // The entry stays registered with zero users and the database stays open with its unwritten
    // headers.
    EXPECT_EQ(m.userCount(db), 0);
    EXPECT_TRUE(db->isOpen());
    TMessageHeaders* again = m.openFolder(THeadersKind::Newsgroup, dir.file("db"), false);
    EXPECT_EQ(again, db);
    EXPECT_EQ(m.userCount(db), 1);
    m.flushAll();
    // With the limit gone out of scope, flushAll writes all 100 file records.
    EXPECT_EQ(readFile(dir.file("db/FILES.DAT")).size(), 100 * TMH_Files::kRecordSize);
    m.release(again);
    EXPECT_EQ(m.openCount(), 0u);
}

// A search of a category holds the searches of its groups in folders of
// its own folder; emptying the category's results leaves them alone.
TEST(HeaderManager, ClearingASearchKeepsItsSubSearches) {
    TempDir dir;
    THomePath home(dir.path());
    TMessageHeaderManager m(&home);
    TXPATHeaders* cat = m.openXPAT("srv", "cat", false);
    ASSERT_TRUE(cat);
    cat->addXPATHit("alt.a", 1, 1, "in the category", 1);
    // These names include FID.DAT, a file of the database's own, so clearing the category must
    // tell its sub-search folders apart from its own files.
    for (const char* group : {"POSTS", "FID.DAT", "alt.b"}) {
        TXPATHeaders* sub = m.openXPAT("srv", "cat", false, group);
        ASSERT_TRUE(sub) << group;
        sub->addXPATHit(group, 2, 1, "x \x1f", 7);
        m.release(sub);
    }
    cat->clear();
    cat->flush();
    m.release(cat);
    for (const char* group : {"POSTS", "FID.DAT", "alt.b"}) {
        // Only-existing opens must still find each sub-search with its one file after the category
        // was cleared.
        TXPATHeaders* sub = m.openXPAT("srv", "cat", true, group);
        ASSERT_TRUE(sub) << group;
        EXPECT_EQ(sub->fileCount(), 1) << group;
        m.release(sub);
    }
    // With every database released, closeAll is expected to return nothing.
    EXPECT_TRUE(m.closeAll().empty());
}
