// The parts a download job was split into: what its files came to (and
// how that is kept), and where a missing part is looked for.
#include <gtest/gtest.h>

#include "common/Dispatcher.h"
#include "download/DownloadOutcomes.h"
#include "download/PartSearch.h"
#include "download/RememberList.h"
#include "servers/UsenetServer.h"

using namespace qor;

// Two record calls give three entries in call order, each tagged with the file id it was recorded
// under. After a round trip through text, only the completed entry's path is listed as an output
// file; the skipped and damaged entries have empty paths.
TEST(DownloadOutcomes, KeptFormReadsBackAndEarlierFormsStillRead) {
    TDownloadOutcomes o;
    o.record(7, {{"/d/a.bin", TExtractStatus::Complete, 10, {}, "", 0},
                 {"", TExtractStatus::Skipped, 0, {"skipped by the exclude list"}, "setup.exe", 0}});
    o.record(8, {{"", TExtractStatus::Damaged, 0, {"no file found in its articles"}, "notice", 0}});
    TDownloadOutcomes back;
    back.fromText(o.toText());
    ASSERT_EQ(back.entries().size(), 3u);
    EXPECT_EQ(back.entries()[1].name, "setup.exe");
    EXPECT_EQ(back.entries()[1].fileId, 7);
    EXPECT_EQ(back.entries()[2].problems, std::vector<std::string>{"no file found in its articles"});
    EXPECT_EQ(back.outputFiles(), std::vector<std::string>{"/d/a.bin"});

    // Older one-line forms hold a path alone, or a path, a tab and a state word. A tab followed by
    // text that is not a state word stays part of the path.
    const struct {
        const char* line;
        const char* path;
        TExtractStatus status;
    } earlier[] = {
        {"/d/plain.bin", "/d/plain.bin", TExtractStatus::Complete},
        {"/d/cut.bin.incomplete\tincomplete", "/d/cut.bin.incomplete", TExtractStatus::Incomplete},
        {"/d/bad.bin\tdamaged", "/d/bad.bin", TExtractStatus::Damaged},
        {"/d/odd\tname.bin", "/d/odd\tname.bin", TExtractStatus::Complete},  // not a state: all of it is the path
    };
    for (const auto& e : earlier) {
        TDownloadOutcomes r;
        // The CR LF and the blank line after it must read as a line end and an empty line, not as
        // a second entry; the size check of 1 proves that.
        r.fromText(std::string(e.line) + "\r\n\r\n");
        ASSERT_EQ(r.entries().size(), 1u) << e.line;
        EXPECT_EQ(r.entries()[0].path, e.path);
        EXPECT_EQ(r.entries()[0].status, e.status);
    }
}

// Recording file 3 again replaces both of its earlier entries, the skipped one included. Only the
// new Complete entry is left.
TEST(DownloadOutcomes, AFileExtractedAgainIsListedOnceWithItsNewState) {
    TDownloadOutcomes o;
    o.record(3, {{"/d/x.bin.incomplete", TExtractStatus::Incomplete, 5, {}, "", 0},
                 {"", TExtractStatus::Skipped, 0, {"why"}, "x.exe", 0}});
    o.record(3, {{"/d/x.bin.incomplete", TExtractStatus::Complete, 9, {}, "", 0}});
    ASSERT_EQ(o.entries().size(), 1u);
    EXPECT_EQ(o.entries()[0].status, TExtractStatus::Complete);
}

TEST(PartSearch, ServersAreAskedInTheirOrder) {
    ManualDispatcher dispatcher;
    TUsenetServers pool(dispatcher);
    // All three servers get the same host; only "third" is not a search server.
    for (const char* name : {"own", "second", "third"}) {
        TServerDef d;
        d.host = "h";
        d.isSearchServer = std::string(name) != "third";
        pool.applyDef(pool.addServer(name), d);
    }
    TPartSearch s;
    // With every flag set, the message-ID list leaves out the own server and "third", so only
    // "second" remains. The XPAT list puts the own server first.
    s.setUp(pool, "own", true, true, true);
    EXPECT_EQ(s.idServers(), std::vector<std::string>{"second"}) << "not the own server, only search servers";
    ASSERT_FALSE(s.xpatServers().empty());
    EXPECT_EQ(s.xpatServers().front(), "own") << "XPAT asks the own server first";
    // With every flag clear, neither way of searching is enabled.
    s.setUp(pool, "own", false, false, false);
    EXPECT_FALSE(s.byMessageId());
    EXPECT_FALSE(s.byXpat());

    s.setUp(pool, "own", true, false, false);
    // Parts are queued for files 11 and 12. Forgetting file 11 drops its entry, so b@x is the only
    // one handed out, and only once.
    s.lookById(0, 11, 100, "a@x", 1);
    s.lookById(0, 12, 100, "b@x", 1);
    s.forget(11);
    TSearchEntryMSGID e;
    ASSERT_TRUE(s.nextById(e));
    EXPECT_EQ(e.messageId, "b@x") << "a file that is done is looked for no more";
    EXPECT_FALSE(s.nextById(e));
}
