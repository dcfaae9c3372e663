// Against INN2, a real news server, started by scripts/services/inn.sh. The
// tests post their own articles (unique ids per run) and read them back.
#include <gtest/gtest.h>

#include "support/InnConnection.h"
#include "support/TestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/ByteSink.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "transport/NNTPConnection.h"

using namespace qor;

namespace {

// Every post and lookup uses this one group, and each test tells its own articles apart by a
// per-run tag in the Message-ID, so articles left by earlier runs do no harm.
const char* const kGroup = "qor.test";

// Each test gets a connected conn from SetUp, or is skipped when no INN server answers.
class InnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // connectToInn returns an empty string on success and otherwise the reason, which becomes
        // the skip message, so a machine without the service skips these tests rather than failing
        // them.
        if (const std::string why = qor::test::connectToInn(conn, qor::test::innAddress()); !why.empty())
            GTEST_SKIP() << why;
    }

    // A tag no other run or test shares.
    static std::string uniqueTag() {
        // The pid separates processes running at once, the microsecond clock separates runs, and
        // the static counter separates two calls within one microsecond of the same process.
        static int n = 0;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return "q" + std::to_string(::getpid()) + "x" +
               std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "n" +
               std::to_string(++n);
    }

    // Shared by every step of a test and left connected by SetUp; each test sets only the
    // callbacks it needs.
    TNNTPConnection conn;
};

// Bytes a binary post carries: everything but NUL, CR and LF, and the lines
// that need dot-stuffing.
std::string binaryBody(int seed) {
    // These lines must be dot-stuffed on the wire: a lone "." would otherwise end the article
    // early, and ".." would come back as "." if stuffing or unstuffing went wrong.
    std::string body = ".\n..\n. space\n.leading dot\n";
    std::string line;
    for (int i = 0; i < 3000; ++i) {
        // Steps of 7 modulo 256 visit all 256 byte values once per 256 iterations, because 7 and
        // 256 share no factor, so 3000 steps cover each allowed value about eleven times; the seed
        // shifts the start so the three parts differ.
        const unsigned char c = static_cast<unsigned char>((i * 7 + seed) % 256);
        if (c == 0 || c == '\r' || c == '\n') continue;
        line += static_cast<char>(c);
        // Lines are cut at 128 bytes, so each line stays far below any line length limit.
        if (line.size() == 128) {
            body += line + "\n";
            line.clear();
        }
    }
    // The leftover shorter line and a final "end" line make sure the body ends in a newline.
    return body + line + "\nend\n";
}

}  // namespace

TEST_F(InnTest, GreetingAndRefusals) {
    // NNTP greets with 200 when posting is allowed and 201 when it is not; both count as a
    // successful connect.
    EXPECT_TRUE(conn.lastResponse().rfind("200 ", 0) == 0 || conn.lastResponse().rfind("201 ", 0) == 0)
        << conn.lastResponse();
    // The same unknown group gives false from trySelectGroup and an ENNTPError carrying 411 from
    // groupInfo.
    EXPECT_FALSE(conn.trySelectGroup("qor.no.such.group"));
    try {
        conn.groupInfo("qor.no.such.group");
        ADD_FAILURE();
    } catch (const ENNTPError& e) {
        EXPECT_EQ(e.code(), 411);
    }
    StringSink sink;
    // The tag makes an id that no earlier run could have posted, so the lookup must return false
    // and write nothing.
    EXPECT_FALSE(conn.articleById("no-such-article." + uniqueTag() + "@qor.test", 0, sink));
    EXPECT_TRUE(sink.text.empty());
    const GroupReply g = conn.groupInfo(kGroup);
    EXPECT_EQ(conn.currentGroup(), kGroup);
    // An empty group may report last below first, so first is only demanded when count is above 0;
    // with count 0 the check is last >= 0.
    EXPECT_GE(g.last, g.count > 0 ? g.first : 0);
}

TEST_F(InnTest, PostThenOverviewArticleAndXpat) {
    const std::string tag = uniqueTag();
    // Articles numbered above this one include the three posted below, plus whatever other posters
    // filed in between.
    const int64_t lastBefore = conn.groupInfo(kGroup).last;

    struct Posted {
        std::string id, subject, body;
        int64_t number = 0;
    };
    std::vector<Posted> posted;
    for (int k = 1; k <= 3; ++k) {
        Posted p;
        p.id = tag + "." + std::to_string(k) + "@qor.test";
        // The "(k/3)" marker and the quoted name give splitPartMarker and subjectFileName
        // something to parse later.
        p.subject = tag + " - \"file.bin\" yEnc (" + std::to_string(k) + "/3)";
        p.body = binaryBody(k);
        const std::string article = "From: Qor Tests <tests@qor.test>\nNewsgroups: " + std::string(kGroup) +
                                    "\nSubject: " + p.subject + "\nMessage-ID: <" + p.id + ">\n\n" + p.body;
        TBufferedReadFile file;
        file.openMemory(article, "article");
        // post returns the Message-ID in brackets, as read from the server's reply.
        EXPECT_EQ(conn.post(file), "<" + p.id + ">") << conn.lastResponse();
        posted.push_back(p);
    }

    // The articles are filed as they are accepted.
    const GroupReply after = conn.groupInfo(kGroup);
    // At least three, not exactly three: other posters may file articles into the group between
    // the two GROUP calls.
    ASSERT_GE(after.last, lastBefore + 3);
    std::map<std::string, OverviewLine> byId;
    std::vector<std::string> lines;
    conn.onXOverLine = [&](std::string_view l, int64_t expected) {
        // The count handed to the callback is the size of the requested range, after.last -
        // lastBefore.
        EXPECT_EQ(expected, after.last - lastBefore);
        lines.emplace_back(l);
    };
    conn.xoverRange(lastBefore + 1, after.last);
    for (const std::string& l : lines) {
        OverviewLine ov;
        ASSERT_TRUE(parseOverviewLine(l, ov)) << l;
        // Keying by Message-ID lets lines from other posters in the same range be ignored.
        byId[std::string(ov.messageId)] = ov;
    }
    for (Posted& p : posted) {
        ASSERT_TRUE(byId.count(p.id)) << p.id;
        const OverviewLine& ov = byId[p.id];
        // Kept for the fetch by number and for the XPAT comparison below.
        p.number = ov.number;
        EXPECT_EQ(ov.subject, p.subject);
        EXPECT_EQ(ov.from, "Qor Tests <tests@qor.test>");
        // The overview byte count covers headers too, so it must exceed the body alone.
        EXPECT_GT(ov.bytes, static_cast<int64_t>(p.body.size()));
        EXPECT_GT(ov.date, 40000.0);  // the server stamped a real date
        const SplitSubject s = splitPartMarker(ov.subject);
        EXPECT_EQ(s.total, 3);
        EXPECT_EQ(subjectFileName(s.subject), "file.bin");
    }

    // Byte for byte: the body as posted, our headers untouched, and the same
    // article by number as by id.
    for (const Posted& p : posted) {
        StringSink byMsgId, byNumber;
        ASSERT_TRUE(conn.articleById(p.id, 0, byMsgId));
        ASSERT_TRUE(conn.articleByNumber(p.number, 0, byNumber));
        EXPECT_EQ(byMsgId.text, byNumber.text);
        // The first empty line ends the headers; head keeps the newline that ends the last header,
        // so it can be compared to the HEAD lines joined with "\n".
        const size_t split = byMsgId.text.find("\n\n");
        ASSERT_NE(split, std::string::npos);
        EXPECT_EQ(byMsgId.text.substr(split + 2), p.body);
        const std::string head = byMsgId.text.substr(0, split + 1);
        EXPECT_NE(head.find("\nSubject: " + p.subject + "\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\nMessage-ID: <" + p.id + ">\n"), std::string::npos) << head;
        std::vector<std::string> headLines;
        // HEAD delivers each header line without its line end, one callback per line.
        conn.onHeadLine = [&](std::string_view l) { headLines.emplace_back(l); };
        ASSERT_TRUE(conn.headById(p.id));
        std::string joined;
        for (const std::string& l : headLines) joined += l + "\n";
        EXPECT_EQ(joined, head);
    }

    std::vector<std::string> xpat;
    conn.onXPatLine = [&](std::string_view l) { xpat.emplace_back(l); };
    // The open-ended range "N-" runs to the group's end, and the wildcard pattern around the tag
    // matches only this run's subjects.
    conn.xpat("Subject", std::to_string(lastBefore + 1) + "-", "*" + tag + "*");
    ASSERT_EQ(xpat.size(), 3u);
    for (size_t i = 0; i < xpat.size(); ++i) {
        NumberedLine n;
        ASSERT_TRUE(parseNumberedLine(xpat[i], n));
        // XPAT lines come in article-number order, which is posting order here because the three
        // posts were made one after another.
        EXPECT_EQ(n.number, posted[i].number);
        EXPECT_EQ(n.value, posted[i].subject);
    }
}

// innd's own port takes feeds: reader commands get "401 MODE-READER" until
// the client asks for reader mode, which the client does by itself.
TEST(InnFeedPort, ReaderCommandsWorkAfterConnect) {
    // A connection of its own, since this test goes to innd's feed port rather than the reader
    // address.
    TNNTPConnection conn;
    if (const std::string why = qor::test::connectToInn(conn, qor::test::inndAddress()); !why.empty())
        GTEST_SKIP() << why;
    bool switched = false;
    // Sent commands appear in logLines prefixed "<- "; MODE READER must be among them even though
    // the test never asked for it.
    for (const std::string& l : conn.logLines()) switched |= l.find("<- MODE READER") != std::string::npos;
    EXPECT_TRUE(switched);

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string id = "feedport." + std::to_string(::getpid()) + "." +
                           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) +
                           "@qor.test";
    // The leading-dot line checks dot-stuffing through this port too.
    const std::string body = "posted through innd's own port\n.a line with a leading dot\n";
    const std::string article = "From: Qor Tests <tests@qor.test>\nNewsgroups: " + std::string(kGroup) +
                                "\nSubject: feed port " + id + "\nMessage-ID: <" + id + ">\n\n" + body;
    TBufferedReadFile file;
    file.openMemory(article, "article");
    ASSERT_EQ(conn.post(file), "<" + id + ">") << conn.lastResponse();

    const GroupReply g = conn.groupInfo(kGroup);
    ASSERT_GT(g.last, 0);
    std::string found;
    conn.onXOverLine = [&](std::string_view l, int64_t) {
        OverviewLine ov;
        if (parseOverviewLine(l, ov) && ov.messageId == id) found.assign(l);
    };
    // Only the newest 20 articles are scanned, never starting below the group's first number; the
    // fresh post is expected among them.
    conn.xoverRange(std::max<int64_t>(g.first, g.last - 20), g.last);
    ASSERT_FALSE(found.empty());
    OverviewLine ov;
    ASSERT_TRUE(parseOverviewLine(found, ov));
    StringSink byNumber, byId;
    ASSERT_TRUE(conn.articleByNumber(ov.number, 0, byNumber));
    ASSERT_TRUE(conn.articleById(id, 0, byId));
    // The article must be byte for byte the same whether fetched by number or by id.
    EXPECT_EQ(byNumber.text, byId.text);
    const size_t split = byId.text.find("\n\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(byId.text.substr(split + 2), body);
}
