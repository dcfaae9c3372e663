// ARTICLE commands sent ahead of their turn: replies read in the order
// asked, other commands dropping the replies still ahead, and a server that
// answers out of order, with an error or by closing turning it off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ByteSink.h"
#include "newsd/NewsServer.h"
#include "transport/NNTPConnection.h"

using namespace qor;
using newsd::Fault;
using newsd::NewsServer;

namespace {

std::string idOf(int i) { return "p" + std::to_string(i) + "@x"; }

std::string withoutCr(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != '\r') r += c;
    return r;
}

class Pipelining : public ::testing::Test {
protected:
    void SetUp() override {
        server.addGroup("alt.test");
        for (int i = 1; i <= 6; ++i) {
            std::string body;
            for (int k = 0; k < 200 * i; ++k) body += "line " + std::to_string(k) + " of " + std::to_string(i) + "\r\n";
            body += "..dot-stuffed\r\n";
            server.addArticle("alt.test", "Subject: s" + std::to_string(i) + "\r\nMessage-ID: <" + idOf(i) +
                                              ">\r\n\r\n" + body);
        }
        server.start();
        conn.host = "127.0.0.1";
        conn.port = server.port();
        conn.timeout = 5000;
        // As a worker does: whenever an article is asked for, the ones after
        // it go out too, as far as the depth allows.
        conn.onArticleSent = [this] {
            while (conn.aheadCount() + 1 < static_cast<size_t>(conn.pipelineDepth()) && nextAhead <= 6)
                conn.sendArticleAhead(idOf(nextAhead++));
        };
    }

    // Fetches article i, the way the worker asks for it.
    bool fetch(int i, std::string& text) {
        StringSink sink;
        if (nextAhead <= i) nextAhead = i + 1;
        const bool got = conn.articleById(idOf(i), 0, sink);
        text = sink.text;
        return got;
    }

    NewsServer server;
    TNNTPConnection conn;
    int nextAhead = 1;
};

}  // namespace

TEST_F(Pipelining, RepliesComeInTheOrderAskedAndEachCommandGoesOnce) {
    for (int depth : {1, 2, 4}) {
        SCOPED_TRACE(depth);
        conn.setPipelineDepth(depth);
        nextAhead = 1;
        conn.connect();
        const int64_t before = server.commandCount("ARTICLE");
        for (int i = 1; i <= 6; ++i) {
            std::string text;
            ASSERT_TRUE(fetch(i, text));
            EXPECT_EQ(text, withoutCr(server.articleText(idOf(i))));
            EXPECT_LE(conn.aheadCount(), static_cast<size_t>(depth - 1));
        }
        EXPECT_EQ(server.commandCount("ARTICLE") - before, 6) << "nothing asked twice";
        EXPECT_EQ(conn.aheadCount(), 0u);
        EXPECT_EQ(conn.pipelineDepth(), depth);
        conn.disconnect();
    }
}

TEST_F(Pipelining, AnotherCommandReadsAndDropsTheRepliesAhead) {
    conn.setPipelineDepth(3);
    conn.connect();
    std::string text;
    ASSERT_TRUE(fetch(1, text));  // p2 and p3 went ahead with it
    EXPECT_EQ(conn.aheadCount(), 2u);
    EXPECT_TRUE(conn.articleIsNextAhead(idOf(2)));
    EXPECT_FALSE(conn.articleIsNextAhead(idOf(3)));

    // Not the next one ahead: its reply is read past, the asked one comes.
    nextAhead = 7;
    ASSERT_TRUE(fetch(5, text));
    EXPECT_EQ(text, withoutCr(server.articleText(idOf(5))));
    EXPECT_EQ(conn.aheadCount(), 0u);

    conn.sendArticleAhead(idOf(6));
    EXPECT_EQ(conn.groupInfo("alt.test").count, 6);
    EXPECT_EQ(conn.aheadCount(), 0u);
    EXPECT_EQ(conn.pipelineDepth(), 3) << "dropping replies is no fault of the server";

    // A missing article ahead is answered in its turn.
    conn.sendArticleAhead("nothere@x");
    StringSink none;
    EXPECT_FALSE(conn.articleById("nothere@x", 0, none));
    EXPECT_TRUE(none.text.empty());
    EXPECT_THROW(conn.sendArticleAhead("a b"), EBadCommandLine);
    EXPECT_EQ(conn.aheadCount(), 0u);
}

TEST_F(Pipelining, AServerThatBreaksUnderItGetsOneCommandAtATime) {
    struct Case {
        const char* name;
        Fault fault;
        bool connectionStays;  // the replies are still in order
        int64_t commands;       // ARTICLE commands the server reads in all
    } cases[] = {
        // p1 and p2, then p2 to p4 again on the new connection.
        {"out of order", Fault::answerNextFirst("ARTICLE"), false, 5},
        // p2's reply is the one that came ahead.
        {"an error", Fault::reply("ARTICLE", 503, "Overloaded"), true, 4},
        // The server closes before it reads p2.
        {"a drop", Fault::closeAfter("ARTICLE", 100), false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearFaults();
        conn.disconnect();
        conn.setPipelineDepth(2);
        conn.connect();
        server.addFault(c.fault);
        nextAhead = 2;
        const int64_t before = server.commandCount("ARTICLE");
        StringSink sink;
        EXPECT_ANY_THROW(conn.articleById(idOf(1), 0, sink));
        if (std::string(c.name) == "out of order") {
            EXPECT_TRUE(sink.text.empty()) << "no byte of the wrong article";
            EXPECT_FALSE(conn.connected());
        }
        EXPECT_EQ(conn.pipelineDepth(), 1);
        if (!c.connectionStays) {
            conn.disconnect();
            conn.connect();
        }
        // The rest comes right, one command at a time.
        for (int i = 2; i <= 4; ++i) {
            std::string text;
            ASSERT_TRUE(fetch(i, text));
            EXPECT_EQ(text, withoutCr(server.articleText(idOf(i))));
            EXPECT_EQ(conn.aheadCount(), 0u);
        }
        EXPECT_EQ(server.commandCount("ARTICLE") - before, c.commands);
    }
}

TEST_F(Pipelining, OutOfOrderIsNoticedOnlyWhenCommandsAreAhead) {
    // At depth 1 the fault has no second command to put first: the server
    // waits for one in vain and then answers normally.
    server.addFault(Fault::answerNextFirst("ARTICLE", 1, 100));
    conn.setPipelineDepth(1);
    conn.connect();
    std::string text;
    ASSERT_TRUE(fetch(1, text));
    EXPECT_EQ(text, withoutCr(server.articleText(idOf(1))));
}
