// The NNTP client against newsd: commands, reply codes, login, QUIT, blocks,
// posting, and every scripted fault.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/ByteSink.h"
#include "newsd/NewsServer.h"
#include "transport/NNTPConnection.h"

using namespace qor;
using newsd::Fault;
using newsd::NewsServer;

namespace {

// Articles use CR LF line ends and a fixed Date header, so the server's copy and the client's copy
// can be compared exactly.
std::string makeArticle(const std::string& id, const std::string& subject, const std::string& body,
                        const std::string& group = "alt.test") {
    return "From: poster <p@example.invalid>\r\nNewsgroups: " + group + "\r\nSubject: " + subject +
           "\r\nDate: Tue, 05 Feb 2008 10:11:12 +0000\r\nMessage-ID: <" + id + ">\r\n\r\n" + body;
}

// The client hands articles over with LF only, so the server's CR LF text is compared after every
// CR is dropped.
std::string withLf(std::string s) {
    std::string r;
    for (char c : s)
        if (c != '\r') r += c;
    return r;
}

// Every line here needs care on the wire: ".dotted" and "..two dots" must be stuffed, the lone "."
// would end the article if left as is, and the empty line sits inside the body.
const std::string kTrickyBody = "first line\r\n.dotted\r\n..two dots\r\n.\r\n. space\r\n\r\nlast\r\n";

// serve builds a fresh server each time it is called; tests that call it again replace the
// fixture's server and reuse conn.
class NNTPTest : public ::testing::Test {
protected:
    void serve(newsd::Options options = {}) {
        server = std::make_unique<NewsServer>(options);
        // alt.test gets five articles numbered 1 to 5, the third with the tricky body; alt.empty
        // stays without articles.
        server->addGroup("alt.test", "Tests");
        server->addGroup("alt.empty");
        for (int i = 1; i <= 5; ++i)
            server->addArticle("alt.test", makeArticle("part" + std::to_string(i) + "@x",
                                                       "file.rar (" + std::to_string(i) + "/5)",
                                                       i == 3 ? kTrickyBody : "body " + std::to_string(i) + "\r\n"));
        server->start();
        conn.host = "127.0.0.1";
        conn.port = server->port();
        // Five seconds is the normal limit; tests that want a timeout lower it before connecting
        // or reading.
        conn.timeout = 5000;
    }
    void SetUp() override { serve(); }

    std::unique_ptr<NewsServer> server;
    TNNTPConnection conn;
};

}  // namespace

TEST(NNTPReplyCodes, ParseAndCheck) {
    struct Case {
        const char* line;
        int code;
    } cases[] = {
        {"200", 200}, {"200 ready", 200}, {"211 5 1 5 g", 211}, {"2000 x", -1}, {"20", -1},
        {"20 x", -1}, {"abc def", -1},   {"", -1},             {"-12 x", -1},  {"200x", -1},
    };
    // Only exactly three digits, then either the end or a blank, count as a code; "2000 x", "20"
    // and "200x" all give -1.
    for (const Case& c : cases) EXPECT_EQ(TNNTPConnection::parseResponseCode(c.line), c.code) << c.line;

    // With the third argument true, a 480 is returned rather than thrown; with the fourth, a 381
    // is.
    EXPECT_EQ(TNNTPConnection::checkResponse("480 login", {211}, true, false), 480);
    EXPECT_EQ(TNNTPConnection::checkResponse("381 more", {211}, false, true), 381);
    try {
        // With the defaults, any code outside the list throws, and the error carries both the code
        // and the whole reply line.
        TNNTPConnection::checkResponse("480 login", {211});
        ADD_FAILURE();
    } catch (const ENNTPError& e) {
        EXPECT_EQ(e.code(), 480);
        EXPECT_STREQ(e.what(), "480 login");
    }
    try {
        TNNTPConnection::checkResponse("2000 weird", {200});
        ADD_FAILURE();
    } catch (const ENNTPError& e) {
        // A line without a valid code still throws, with code -1 and the line as its text.
        EXPECT_EQ(e.code(), -1);
        EXPECT_STREQ(e.what(), "2000 weird");
    }
}

TEST(NNTPReplyCodes, MessageIdsInBrackets) {
    // Brackets are added only where missing, never doubled.
    EXPECT_EQ(TNNTPConnection::messageIdInBrackets("a@b"), "<a@b>");
    EXPECT_EQ(TNNTPConnection::messageIdInBrackets("<a@b"), "<a@b>");
    EXPECT_EQ(TNNTPConnection::messageIdInBrackets("a@b>"), "<a@b>");
    EXPECT_EQ(TNNTPConnection::messageIdInBrackets(""), "<>");
    // A blank, CR or LF inside an id throws before anything is sent, since it would change the
    // command line.
    EXPECT_THROW(TNNTPConnection::messageIdInBrackets("a b"), EBadCommandLine);
    EXPECT_THROW(TNNTPConnection::messageIdInBrackets("a\r\nQUIT"), EBadCommandLine);
}

TEST_F(NNTPTest, GreetingGroupAndQuitRules) {
    std::vector<std::string> statuses;
    conn.onStatus = [&](std::string_view t) { statuses.emplace_back(t); };
    // setConnected(true) connects and reports three statuses in order: lookup, connecting,
    // connected.
    conn.setConnected(true);
    ASSERT_TRUE(conn.connected());
    EXPECT_EQ(conn.lastResponse().rfind("200 ", 0), 0u);
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], "Looking up 127.0.0.1:" + std::to_string(conn.port));
    EXPECT_EQ(statuses[1], "Connecting to 127.0.0.1:" + std::to_string(conn.port));
    EXPECT_EQ(statuses[2], "Connected to 127.0.0.1:" + std::to_string(conn.port));

    const GroupReply g = conn.groupInfo("alt.test");
    EXPECT_EQ(g.count, 5);
    EXPECT_EQ(g.first, 1);
    EXPECT_EQ(g.last, 5);
    EXPECT_EQ(conn.currentGroup(), "alt.test");
    // The name matches the current group regardless of case, so neither call sends a GROUP.
    conn.selectGroup("ALT.TEST");  // already current: nothing sent
    conn.selectGroup("alt.test");
    EXPECT_EQ(server->commandCount("GROUP"), 1);
    EXPECT_TRUE(conn.trySelectGroup("Alt.Test"));
    EXPECT_EQ(server->commandCount("GROUP"), 1);

    // A refused group clears the current group, so the next select must send GROUP again.
    EXPECT_FALSE(conn.trySelectGroup("no.such.group"));
    EXPECT_EQ(conn.currentGroup(), "");
    try {
        conn.selectGroup("no.such.group");
        ADD_FAILURE();
    } catch (const ENNTPError& e) {
        EXPECT_EQ(e.code(), 411);
    }
    EXPECT_EQ(conn.currentGroup(), "");

    conn.disconnect();
    EXPECT_FALSE(conn.connected());
    EXPECT_EQ(statuses.back(), "Disconnected");
    // No login was made, so no QUIT is sent.
    EXPECT_EQ(server->commandCount("QUIT"), 0);
    conn.setConnected(false);
}

TEST_F(NNTPTest, ArticleByteForByte) {
    conn.connect();
    std::vector<std::pair<int64_t, int64_t>> progress;
    // The expected size is whatever the caller passed, 777 below, handed through unchanged; sofar
    // must grow with every call.
    conn.onArticleProgress = [&](int64_t sofar, int64_t expected) { progress.emplace_back(sofar, expected); };
    StringSink sink;
    ASSERT_TRUE(conn.articleById("part3@x", 777, sink));
    EXPECT_EQ(sink.text, withLf(server->articleText("part3@x")));
    // The lone dot and ". space" lines arrive unstuffed, exactly as the server stores them.
    EXPECT_NE(sink.text.find("\n.\n. space\n"), std::string::npos);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().second, 777);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);

    StringSink byNumber;
    conn.selectGroup("alt.test");
    ASSERT_TRUE(conn.articleByNumber(3, 0, byNumber));
    EXPECT_EQ(byNumber.text, sink.text);

    StringSink none;
    EXPECT_FALSE(conn.articleById("missing@x", 0, none));
    EXPECT_FALSE(conn.articleByNumber(99, 0, none));
    EXPECT_TRUE(none.text.empty());
    // The last refusal was 423, from the fetch by a number the group lacks.
    EXPECT_EQ(conn.lastResponse().substr(0, 3), "423");
    // The connection is still in step after the refusals.
    EXPECT_TRUE(conn.articleById("<part1@x>", 0, none));
}

TEST_F(NNTPTest, HeadListXoverXpat) {
    conn.connect();
    std::vector<std::string> head;
    conn.onHeadLine = [&](std::string_view l) { head.emplace_back(l); };
    ASSERT_TRUE(conn.headById("part2@x"));
    // The five headers are From, Newsgroups, Subject, Date and Message-ID, in the order
    // makeArticle writes them.
    EXPECT_EQ(head.size(), 5u);
    EXPECT_EQ(head[2], "Subject: file.rar (2/5)");
    EXPECT_FALSE(conn.headById("missing@x"));

    std::vector<std::string> list;
    conn.onListLine = [&](std::string_view l) { list.emplace_back(l); };
    conn.listGroups();
    // Each line gives the group name, then last and first article numbers, then the posting flag,
    // so the empty group shows last 0 and first 1.
    EXPECT_EQ(list, (std::vector<std::string>{"alt.empty 0 1 y", "alt.test 5 1 y"}));

    conn.selectGroup("alt.test");
    std::vector<OverviewLine> over;
    std::vector<std::string> keep;
    conn.onXOverLine = [&](std::string_view l, int64_t expected) {
        // The expected count is the size of the range: 4 - 2 + 1 = 3.
        EXPECT_EQ(expected, 3);
        keep.emplace_back(l);
    };
    conn.xoverRange(2, 4);
    ASSERT_EQ(keep.size(), 3u);
    for (const std::string& l : keep) {
        OverviewLine ov;
        ASSERT_TRUE(parseOverviewLine(l, ov)) << l;
        over.push_back(ov);
    }
    EXPECT_EQ(over[0].number, 2);
    EXPECT_EQ(over[0].messageId, "part2@x");
    EXPECT_EQ(over[1].subject, "file.rar (3/5)");

    const int64_t sent = server->commandCount("XOVER");
    // With last below first no XOVER is sent and the callback is never called.
    conn.xoverRange(5, 4);  // last below first: nothing is sent
    EXPECT_EQ(server->commandCount("XOVER"), sent);
    OverviewLine one;
    EXPECT_TRUE(parseOverviewLine(conn.xoverOne(5), one));
    EXPECT_EQ(one.number, 5);
    // A refusal gives an empty string rather than an exception.
    EXPECT_EQ(conn.xoverOne(77), "");  // 420

    std::vector<std::string> xpat;
    conn.onXPatLine = [&](std::string_view l) { xpat.emplace_back(l); };
    // The header name is accepted in lower case; only article 2's subject matches "(2/5)", and
    // each XPAT line is the number, a blank, then the value.
    conn.xpat("subject", "1-", "*(2/5)*");
    EXPECT_EQ(xpat, (std::vector<std::string>{"2 file.rar (2/5)"}));
}

TEST_F(NNTPTest, RefusesNamesThatWouldChangeTheCommand) {
    conn.connect();
    // None of the bad names below may reach the server, so the command log must not grow.
    const size_t before = server->commandLog().size();
    EXPECT_THROW(conn.selectGroup("alt.test\r\nPOST"), EBadCommandLine);
    EXPECT_THROW(conn.selectGroup("alt test"), EBadCommandLine);
    EXPECT_THROW(conn.selectGroup(""), EBadCommandLine);
    StringSink sink;
    EXPECT_THROW(conn.articleById("a\nQUIT", 0, sink), EBadCommandLine);
    // The string is built with its length so the NUL stays inside it instead of ending it.
    EXPECT_THROW(conn.articleById(std::string("a\0b", 3), 0, sink), EBadCommandLine);
    EXPECT_THROW(conn.xpat("subject", "1-", "a\rb"), EBadCommandLine);
    EXPECT_EQ(server->commandLog().size(), before);
    EXPECT_TRUE(conn.articleById("part1@x", 0, sink));  // still usable
}

TEST_F(NNTPTest, PostStuffsDotsAndReportsTheId) {
    conn.connect();
    std::string text = "From: me <me@x>\nNewsgroups: alt.test\nSubject: posted\nMessage-ID: <posted@x>\n\n";
    for (int i = 0; i < 250; ++i) text += i == 100 ? ".\n" : i == 101 ? "..x\n" : "line " + std::to_string(i) + "\n";
    TBufferedReadFile file;
    file.openMemory(text, "article");
    std::vector<int> percents;
    conn.onPostProgress = [&](int p) { percents.push_back(p); };
    EXPECT_EQ(conn.post(file), "<posted@x>");
    EXPECT_EQ(percents.size(), 2u);  // every 100 lines
    ASSERT_EQ(server->posted().size(), 1u);
    // Once the server has unstuffed it and its CRs are dropped, the post equals the text exactly.
    EXPECT_EQ(withLf(server->posted()[0]), text);  // the server unstuffs to exactly what we had
    StringSink back;
    EXPECT_TRUE(conn.articleById("posted@x", 0, back));
    EXPECT_EQ(back.text, text);
}

TEST_F(NNTPTest, PostMessageIdFromTheReply) {
    struct Case {
        const char* reply;
        const char* id;
    } cases[] = {
        {"Article posted", ""},
        {"ok <a@b> more", "<a@b>"},
        {"< x@y> <>", "<>"},
        {"posted a@b", ""},
    };
    conn.connect();
    for (const Case& c : cases) {
        // The fault replaces the server's reply to the end mark "." with 240 and the given text,
        // so the text is where post looks for the Message-ID.
        server->addFault(Fault::reply(".", 240, c.reply));
        TBufferedReadFile file;
        const std::string text = "Newsgroups: alt.test\n\nbody\n";
        file.openMemory(text, "a");
        // The id is the first bracketed token without a blank: "< x@y>" holds a blank and is
        // passed over for "<>", and a reply without brackets gives "".
        EXPECT_EQ(conn.post(file), c.id) << c.reply;
    }
    // All four articles were filed, even those whose reply named no id.
    EXPECT_EQ(server->posted().size(), 4u);
}

TEST_F(NNTPTest, CancelledPostIsNotPosted) {
    conn.connect();
    std::string text = "Newsgroups: alt.test\nSubject: cut\n\n";
    for (int i = 0; i < 500; ++i) text += "line\n";
    TBufferedReadFile file;
    file.openMemory(text, "article");
    conn.onPostProgress = [](int p) {
        // Throwing from the progress callback stops the post partway; 500 lines make sure the
        // reported percentage passes 30.
        if (p > 30) throw EAbort();
    };
    EXPECT_THROW(conn.post(file), EAbort);
    // The abort closes the connection before the end mark is sent, so the server has no complete
    // article to file.
    EXPECT_FALSE(conn.connected());
    // Give the server the moment it needs to see the connection end.
    for (int i = 0; i < 200 && server->activeConnections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(server->posted().empty());
}

// The server demands bob / s3cret before any group command.
class NNTPAuthTest : public NNTPTest {
protected:
    void SetUp() override {
        newsd::Options o;
        o.userName = "bob";
        o.password = "s3cret";
        serve(o);
        conn.userName = "bob";
        conn.password = "s3cret";
    }
};

TEST_F(NNTPAuthTest, LoginOnDemandAndQuit) {
    conn.connect();
    // No login happens at connect; it waits for the first 480.
    EXPECT_FALSE(conn.authenticated());
    const GroupReply g = conn.groupInfo("alt.test");
    EXPECT_EQ(g.count, 5);
    EXPECT_TRUE(conn.authenticated());
    // GROUP is refused, the login follows, and the same GROUP is sent again; the password is
    // logged as one x per character, six for "s3cret".
    EXPECT_EQ(server->commandLog(),
              (std::vector<std::string>{"CAPABILITIES", "GROUP alt.test", "AUTHINFO USER bob",
                                        "AUTHINFO PASS xxxxxx", "GROUP alt.test"}));
    // The client's own log must never hold the password, only the masked form.
    for (const std::string& l : conn.logLines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
    bool sawMasked = false;
    for (const std::string& l : conn.logLines()) sawMasked |= l.find("<- AUTHINFO PASS xxxxxx") != std::string::npos;
    EXPECT_TRUE(sawMasked);

    conn.disconnect();
    EXPECT_FALSE(conn.authenticated());
    // After a login, disconnect sends QUIT, unlike the no-login case where none is sent.
    EXPECT_EQ(server->commandCount("QUIT"), 1);
}

TEST_F(NNTPAuthTest, LoginFailures) {
    struct Case {
        const char* name;
        std::string password;
        std::vector<Fault> faults;
        int code;
        std::vector<std::string> log;
    } cases[] = {
        {"wrong password", "nope", {}, 481,
         {"CAPABILITIES", "GROUP alt.test", "AUTHINFO USER bob", "AUTHINFO PASS xxxx"}},
        {"481 on login", "s3cret", {Fault::reply("AUTHINFO", 481, "Go away")}, 481,
         {"CAPABILITIES", "GROUP alt.test", "AUTHINFO USER bob"}},
        {"480 twice", "s3cret", {Fault::reply("GROUP", 480, "Login please", 2)}, 480,
         {"CAPABILITIES", "GROUP alt.test", "AUTHINFO USER bob", "AUTHINFO PASS xxxxxx", "GROUP alt.test"}},
        {"502 on command", "s3cret", {Fault::reply("GROUP", 502, "No permission")}, 502,
         {"CAPABILITIES", "GROUP alt.test"}},
    };
    // Each case starts a fresh server and a fresh client, so faults and logs never carry over
    // between cases.
    for (Case& c : cases) {
        serve(newsd::Options{false, "", "", "bob", "s3cret", true, 0});
        for (const Fault& f : c.faults) server->addFault(f);
        TNNTPConnection client;
        client.host = "127.0.0.1";
        client.port = server->port();
        client.userName = "bob";
        client.password = c.password;
        client.connect();
        try {
            client.selectGroup("alt.test");
            ADD_FAILURE() << c.name;
        } catch (const ENNTPError& e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
        }
        // Wrong password: four x's for "nope". A 481 on AUTHINFO stops before PASS. A second 480
        // after a good login is returned rather than starting another login. A 502 on GROUP starts
        // no login at all.
        EXPECT_EQ(server->commandLog(), c.log) << c.name;
        // Every failed select leaves no current group.
        EXPECT_EQ(client.currentGroup(), "") << c.name;
    }
}

TEST_F(NNTPAuthTest, PasswordOnlyWhenAskedFor381) {
    // A 381 asks only for the password, so the client sends AUTHINFO PASS without a USER first and
    // then resends GROUP.
    serve();  // no login needed, but the command is answered with 381
    server->addFault(Fault::reply("GROUP", 381, "Password please"));
    conn.connect();
    conn.selectGroup("alt.test");
    EXPECT_EQ(server->commandLog(), (std::vector<std::string>{"CAPABILITIES", "GROUP alt.test",
                                                              "AUTHINFO PASS xxxxxx", "GROUP alt.test"}));
}

// 281 on AUTHINFO USER accepts the login already, so no PASS is sent.
TEST_F(NNTPAuthTest, NoPasswordWhenTheUserNameIsEnough) {
    serve();
    server->addFault(Fault::reply("GROUP", 480, "Who are you"));
    server->addFault(Fault::reply("AUTHINFO", 281, "Welcome"));
    conn.connect();
    conn.selectGroup("alt.test");
    EXPECT_EQ(server->commandLog(),
              (std::vector<std::string>{"CAPABILITIES", "GROUP alt.test", "AUTHINFO USER bob", "GROUP alt.test"}));
    EXPECT_TRUE(conn.authenticated());
}

TEST(SocketConnect, TimeLimit) {
    // A listener whose queue is full and never accepted: the handshake
    // never completes, as with a host that drops packets.
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 0), 0);
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    // With a backlog of 0 this one pending connection fills the queue, so the client's handshake
    // is left without an answer.
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // the queue holds one
    TSocketConnection c;
    c.host = "127.0.0.1";
    c.port = ntohs(a.sin_port);
    // A 200 ms limit against a 3 s bound leaves plenty of room on a slow machine while still
    // proving the connect does not wait for the system's own timeout.
    c.timeout = 200;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        c.connect();
        ADD_FAILURE() << "connected";
    } catch (const ESocketError& e) {
        EXPECT_NE(std::string(e.what()).find("Connection timed out"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_FALSE(c.connected());
    ::close(filler);
    ::close(l);
}

// Without a user name the client does not try to log in; the server's 480 is passed up with its
// full text.
TEST_F(NNTPTest, NoLoginNameGivesTheServersRefusal) {
    serve(newsd::Options{false, "", "", "bob", "pw", true, 0});
    conn.connect();
    try {
        conn.selectGroup("alt.test");
        ADD_FAILURE();
    } catch (const ENNTPError& e) {
        EXPECT_EQ(e.code(), 480);
        EXPECT_STREQ(e.what(), "480 Authentication required");
    }
    EXPECT_EQ(server->commandCount("AUTHINFO"), 0);
}

TEST_F(NNTPTest, GreetingFaults) {
    struct Case {
        Fault fault;
        int code;
    } cases[] = {{Fault::greeting400(), 400}, {Fault::greeting502(), 502}, {Fault::reply("", 480, "x"), 480}};
    for (const Case& c : cases) {
        // Each fault here is used up by one connect, so the faults hit the three connects in turn.
        server->addFault(c.fault);
        try {
            conn.connect();
            ADD_FAILURE() << c.code;
        } catch (const ENNTPError& e) {
            EXPECT_EQ(e.code(), c.code);
        }
        EXPECT_FALSE(conn.connected());
    }
    // Connects again only after every fault has been used up.
    conn.connect();  // the faults were used up
    EXPECT_TRUE(conn.connected());
    // A server built with these options greets with 201, which connect accepts.
    serve(newsd::Options{false, "", "", "", "", false, 0});
    conn.connect();  // 201 is as good as 200
    EXPECT_EQ(conn.lastResponse().substr(0, 3), "201");
}

TEST_F(NNTPTest, ArticleFaults) {
    // 430 from the server for an article it has.
    server->addFault(Fault::reply("ARTICLE", 430, "No such article"));
    conn.connect();
    StringSink sink;
    EXPECT_FALSE(conn.articleById("part1@x", 0, sink));

    // Closed in the middle of the article.
    server->addFault(Fault::closeAfter("ARTICLE", 60));
    EXPECT_THROW(conn.articleById("part3@x", 0, sink), EConnectionClosedGracefully);
    conn.disconnect();

    // A slow trickle still gives the whole article.
    server->addFault(Fault::trickle("ARTICLE", 7, 1));
    conn.connect();
    StringSink slow;
    EXPECT_TRUE(conn.articleById("part3@x", 0, slow));
    EXPECT_EQ(slow.text, withLf(server->articleText("part3@x")));

    // A stall in the middle of the article ends in the read timeout, with the
    // bytes that did arrive reported as traffic.
    server->addFault(Fault::stall("ARTICLE", 50));
    int64_t received = 0;
    conn.onTraffic = [&](int64_t r, int64_t) { received += r; };
    conn.timeout = 200;
    StringSink stalled;
    EXPECT_THROW(conn.articleById("part3@x", 0, stalled), EReadTimeoutError);
    EXPECT_EQ(received, 50);
    // The timeout is recorded as the last line of the client log.
    EXPECT_NE(conn.logLines().back().find("** Timeout while reading"), std::string::npos);

    // The owner disconnects after a failure; QUIT is not sent without a login.
    conn.disconnect();
    conn.timeout = 5000;
    conn.connect();
    // After reconnecting with the normal limit, the same article arrives in full.
    EXPECT_TRUE(conn.articleById("part3@x", 0, stalled));
}

TEST_F(NNTPTest, StallAtGreetingTimesOut) {
    // The empty command again means the greeting: the server sends nothing after accepting the
    // connection.
    server->addFault(Fault::stall("", 0));
    conn.timeout = 150;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(conn.connect(), EReadTimeoutError);
    EXPECT_FALSE(conn.connected());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(NNTPTest, WaitingCanBeAborted) {
    server->addFault(Fault::stall("GROUP", 0));
    conn.timeout = 60000;
    conn.connect();
    int calls = 0;
    // Setting abort on the first call throws EAbort at once, so the callback runs exactly once.
    conn.onWaiting = [&](bool& abort) {
        ++calls;
        abort = true;
    };
    EXPECT_THROW(conn.selectGroup("alt.test"), EAbort);
    EXPECT_EQ(calls, 1);
}

TEST_F(NNTPTest, OverlongLineClosesTheConnection) {
    // One body line just over 1 MiB; the client refuses it and closes the connection rather than
    // reading it into memory.
    server->addArticle("alt.test", makeArticle("huge@x", "huge", std::string((1u << 20) + 10, 'h') + "\r\n"));
    conn.connect();
    StringSink sink;
    EXPECT_THROW(conn.articleById("huge@x", 0, sink), ELineTooLongError);
    EXPECT_FALSE(conn.connected());
    // Under 1000 bytes means only the headers reached the sink before the long line was refused.
    EXPECT_LT(sink.text.size(), 1000u);
}

TEST_F(NNTPTest, ConnectFailuresNameTheReason) {
    // With the server stopped, nothing listens on the port any more.
    server->stop();
    try {
        conn.connect();
        ADD_FAILURE();
    } catch (const ESocketError& e) {
        EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(conn.connected());
    // The .invalid top-level name is reserved and never resolves.
    conn.host = "no-such-host.invalid";
    try {
        conn.connect();
        ADD_FAILURE();
    } catch (const ESocketError& e) {
        EXPECT_NE(std::string(e.what()).find("Host not found: no-such-host.invalid"), std::string::npos) << e.what();
    }
}

namespace {

// A name with several addresses, the first ones dead, as a resolver may
// answer for a dual-stack host.
class ManyAddressConnection : public TNNTPConnection {
protected:
    std::vector<ResolvedAddress> resolve() override {
        std::vector<ResolvedAddress> list;
        for (const char* a : {"::1", "127.0.0.2", "127.0.0.1"}) {
            ResolvedAddress r{};
            if (std::string(a) == "::1") {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(&r.addr);
                in6->sin6_family = AF_INET6;
                in6->sin6_port = htons(static_cast<uint16_t>(port));
                inet_pton(AF_INET6, a, &in6->sin6_addr);
                // The length matches the family so connect is given the right address size.
                r.length = sizeof *in6;
            } else {
                auto* in4 = reinterpret_cast<sockaddr_in*>(&r.addr);
                in4->sin_family = AF_INET;
                in4->sin_port = htons(static_cast<uint16_t>(port));
                inet_pton(AF_INET, a, &in4->sin_addr);
                r.length = sizeof *in4;
            }
            list.push_back(r);
        }
        return list;
    }
};

}  // namespace

TEST_F(NNTPTest, TriesEveryAddressOfAName) {
    ManyAddressConnection many;
    many.host = "dual.example";
    many.port = server->port();
    many.connect();
    EXPECT_TRUE(many.connected());
    EXPECT_EQ(many.lastResponse().substr(0, 3), "200");
    const std::string p = std::to_string(server->port());
    int refused = 0;
    // Both failed attempts must show up in the log, each naming its address; the IPv6 one in
    // brackets.
    for (const std::string& l : many.logLines())
        refused += l.find("** 127.0.0.2:" + p + ": Connection refused") != std::string::npos ||
                   l.find("** [::1]:" + p + ": ") != std::string::npos;
    EXPECT_EQ(refused, 2);
    // Only the third address reached the server.
    EXPECT_EQ(server->connectionCount(), 1);
}

// A second server on the IPv6 loopback; the test is skipped where the machine has none.
TEST_F(NNTPTest, IPv6) {
    newsd::Options o;
    o.address = "::1";
    NewsServer v6(o);
    v6.addGroup("alt.six");
    try {
        v6.start();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback on this machine: " << e.what();
    }
    std::vector<std::string> statuses;
    conn.onStatus = [&](std::string_view t) { statuses.emplace_back(t); };
    conn.host = "::1";
    conn.port = v6.port();
    conn.connect();
    EXPECT_EQ(conn.groupInfo("alt.six").count, 0);
    // IPv6 addresses are shown in brackets before the port.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Connected to [::1]:" + std::to_string(v6.port())),
              statuses.end());
}

TEST_F(NNTPTest, FaultsForOneConnectionOnly) {
    newsd::Fault f = Fault::greeting400();
    // Connections are counted from 1 in the order the server accepts them, so only the second
    // connect gets the 400 greeting.
    f.connection = 2;
    f.times = -1;
    server->addFault(f);
    conn.connect();  // connection 1
    TNNTPConnection second;
    second.host = conn.host;
    second.port = conn.port;
    EXPECT_THROW(second.connect(), ENNTPError);  // connection 2
    TNNTPConnection third;
    third.host = conn.host;
    third.port = conn.port;
    third.connect();  // connection 3
    EXPECT_EQ(server->connectionCount(), 3);
    // The first connection works after the second was refused.
    EXPECT_EQ(conn.groupInfo("alt.test").count, 5);
}

TEST_F(NNTPTest, ReconnectStartsClean) {
    conn.connect();
    conn.selectGroup("alt.test");
    // Connecting while connected closes the old connection first, which also clears the current
    // group; the server sees two connections and two GROUPs.
    conn.connect();  // connecting again disconnects first
    EXPECT_EQ(conn.currentGroup(), "");
    conn.selectGroup("alt.test");
    EXPECT_EQ(server->commandCount("GROUP"), 2);
    EXPECT_EQ(server->connectionCount(), 2);
}

// Eight threads, each with its own connection, fetch the article 50 times: 8 × 50 = 400.
TEST_F(NNTPTest, ParallelClientsAndCounters) {
    const std::string expected = withLf(server->articleText("part3@x"));
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            TNNTPConnection client;
            client.host = "127.0.0.1";
            client.port = server->port();
            client.connect();
            for (int i = 0; i < 50; ++i) {
                StringSink sink;
                if (client.articleById("part3@x", 0, sink) && sink.text == expected) ++good;
            }
            client.disconnect();
        });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(good.load(), 400);
    EXPECT_EQ(server->commandCount("ARTICLE"), 400);
    EXPECT_EQ(server->connectionCount(), 8);
}

TEST_F(NNTPTest, TimeLimitCountsProgressNotSilence) {
    std::string big;
    // 80 lines of 98 letters plus CR LF: an 8000-byte body.
    for (int i = 0; i < 80; ++i) big += std::string(98, 'a' + i % 26) + "\r\n";
    server->addArticle("alt.test", makeArticle("big@x", "big", big));
    struct Case {
        const char* name;
        const char* id;
        int64_t piece;
        int delayMs;
        bool timesOut;
    } cases[] = {
        // Bytes keep coming, never a second apart, but far too few.
        {"a byte every 100 ms", "part3@x", 1, 100, true},
        // Longer than the time limit in all, but over 1 KiB in every part of it.
        {"1100 bytes every 300 ms", "big@x", 1100, 300, false},
    };
    // With a 1500 ms limit, a byte every 100 ms gives about 15 bytes per window, far under 1 KiB,
    // while 1100 bytes every 300 ms pass 1 KiB in any window even though the whole article takes
    // longer than 1.5 s.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->addFault(Fault::trickle("ARTICLE", c.piece, c.delayMs));
        conn.timeout = 1500;
        conn.connect();
        StringSink sink;
        if (c.timesOut) {
            try {
                conn.articleById(c.id, 0, sink);
                ADD_FAILURE() << "no timeout";
            } catch (const EReadTimeoutError& e) {
                // The message reports the 1 KiB rule and the limit, 1500 ms shown as 1.5 s.
                EXPECT_STREQ(e.what(), "Timeout while reading: under 1 KiB in 1.5 s");
            }
        } else {
            ASSERT_TRUE(conn.articleById(c.id, 0, sink));
            EXPECT_EQ(sink.text, withLf(server->articleText(c.id)));
        }
        conn.disconnect();
    }
}

TEST_F(NNTPTest, CancelDuringATrickleEndsTheReadWithinASecond) {
    // One byte every 20 ms.
    server->addFault(Fault::trickle("ARTICLE", 1, 20));  // the whole article would take seconds
    conn.timeout = 60000;
    conn.connect();
    std::atomic<bool> cancel{false};
    // onWaiting reads the flag that the other thread sets, so the flag is atomic.
    conn.onWaiting = [&](bool& abort) { abort = cancel.load(); };
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread stopper([&] {
        while (server->commandCount("ARTICLE") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The wait after ARTICLE is seen lets the cancel land while the body is arriving, not
        // while the command is being sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // bytes are coming in now
        cancelledAt = std::chrono::steady_clock::now();
        cancel = true;
    });
    StringSink sink;
    EXPECT_THROW(conn.articleById("part3@x", 0, sink), EAbort);
    const auto endedAt = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_LT(endedAt - cancelledAt, std::chrono::seconds(3));  // about one second; loose on a busy machine
    // Only part of the article arrived before the abort.
    EXPECT_LT(sink.text.size(), withLf(server->articleText("part3@x")).size());
}

TEST_F(NNTPTest, ArticlePastItsLimitClosesTheConnection) {
    std::string body;
    for (int i = 0; i < 2000; ++i) body += "line " + std::to_string(i) + " of a long article\r\n";
    server->addArticle("alt.test", makeArticle("long@x", "long", body));
    // No body line starts with a dot, so the wire size equals the stored text size.
    const int64_t wire = static_cast<int64_t>(server->articleText("long@x").size());  // no line needs stuffing
    struct Case {
        int64_t limit;
        bool refused;
    } cases[] = {{wire / 10, true}, {wire - 1, true}, {wire, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        conn.connect();
        StringSink sink;
        if (c.refused) {
            try {
                conn.articleById("long@x", wire, sink, c.limit);
                ADD_FAILURE() << "no refusal";
            } catch (const EArticleTooLargeError& e) {
                // The error reports the limit that was passed in.
                EXPECT_EQ(e.limit(), c.limit);
            }
            // The connection is closed because the unread rest of the article would otherwise be
            // taken as the next replies.
            EXPECT_FALSE(conn.connected());  // the rest is still on its way
            // The sink never gets more than the limit.
            EXPECT_LE(static_cast<int64_t>(sink.text.size()), c.limit);
        } else {
            ASSERT_TRUE(conn.articleById("long@x", wire, sink, c.limit));
            EXPECT_EQ(sink.text, withLf(server->articleText("long@x")));
            EXPECT_TRUE(conn.connected());
        }
        conn.disconnect();
    }
}

TEST_F(NNTPTest, ModeSwitchingServers) {
    std::string endless = "Capability list:\r\nVERSION 2";
    // More lines than the client accepts in a capability list, so reading it must stop.
    for (int i = 0; i < TNNTPConnection::kMaxCapabilityLines + 10; ++i) endless += "\r\nX-" + std::to_string(i);
    endless += "\r\n.";
    struct Case {
        const char* name;
        bool modeSwitching;
        std::vector<Fault> faults;
        std::vector<std::string> log;
        int code;  // of the GROUP command: 211, or the refusal
    } cases[] = {
        {"a reader server", false, {}, {"CAPABILITIES", "GROUP alt.test"}, 211},
        {"lists MODE-READER", true, {}, {"CAPABILITIES", "MODE READER", "GROUP alt.test"}, 211},
        {"no CAPABILITIES, asks on the first command", true, {Fault::reply("CAPABILITIES", 500, "What?")},
         {"CAPABILITIES", "GROUP alt.test", "MODE READER", "GROUP alt.test"}, 211},
        {"a first-standard server", false, {Fault::reply("CAPABILITIES", 500, "What?")},
         {"CAPABILITIES", "GROUP alt.test"}, 211},
        {"label in lower case after blanks", true,
         {Fault::reply("CAPABILITIES", 101, "Capability list:\r\nVERSION 2\r\n  mode-reader\r\nIHAVE\r\n.")},
         {"CAPABILITIES", "MODE READER", "GROUP alt.test"}, 211},
        {"READER listed too: no switch needed", false,
         {Fault::reply("CAPABILITIES", 101, "Capability list:\r\nVERSION 2\r\nMODE-READER\r\nREADER\r\n.")},
         {"CAPABILITIES", "GROUP alt.test"}, 211},
        {"still refused after MODE READER: asked once", false, {Fault::reply("GROUP", 401, "MODE-READER", 2)},
         {"CAPABILITIES", "GROUP alt.test", "MODE READER", "GROUP alt.test"}, 401},
    };
    // A reader server needs no switch. A server listing MODE-READER gets MODE READER before GROUP.
    // If CAPABILITIES fails, MODE READER is sent only after GROUP is refused. READER listed too
    // means no switch. A second refusal after the switch is passed up rather than answered with
    // another MODE READER.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newsd::Options o;
        o.modeSwitching = c.modeSwitching;
        serve(o);
        for (const Fault& f : c.faults) server->addFault(f);
        conn.connect();
        // Each case starts with a 200 greeting.
        EXPECT_EQ(conn.lastResponse().substr(0, 3), "200");
        try {
            EXPECT_EQ(conn.groupInfo("alt.test").count, 5);
            EXPECT_EQ(c.code, 211);
        } catch (const ENNTPError& e) {
            EXPECT_EQ(e.code(), c.code);
        }
        EXPECT_EQ(server->commandLog(), c.log);
        // After a successful switch, articles come through as well.
        if (c.code == 211) {
            StringSink sink;
            EXPECT_TRUE(conn.articleById("part2@x", 0, sink));
            EXPECT_EQ(sink.text, withLf(server->articleText("part2@x")));
        }
        conn.disconnect();
    }

    // The list is outside input: an endless one ends the connection.
    serve();
    // The endless list replaces the normal CAPABILITIES answer, so connect itself fails.
    server->addFault(Fault::reply("CAPABILITIES", 101, endless));
    try {
        conn.connect();
        ADD_FAILURE() << "connected";
    } catch (const ESocketError& e) {
        EXPECT_NE(std::string(e.what()).find("capability lines"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(conn.connected());
}

namespace {

// A listener that answers each connection with fixed bytes and then keeps
// it open: what a TLS server says when it got something it did not like.
class RawServer {
public:
    // The listener accepts one connection, sends the fixed bytes, then reads until the client
    // closes.
    explicit RawServer(std::string greeting) : greeting_(std::move(greeting)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread exits either when the client closes or when accept fails after the
        // destructor's shutdown.
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            (void)!::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
            char sink[256];
            while (::recv(c, sink, sizeof sink, 0) > 0) {
            }
            ::close(c);
        });
    }
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        // join waits for the recv loop, so the client must close its end first, which it does
        // because it is declared after the server and destroyed before it.
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    std::string greeting_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST_F(NNTPTest, GreetingsThatComeLateOrInTls) {
    // A slow plain greeting: the look for TLS finds none, and it still connects.
    server->addFault(Fault::delay("", 700));
    // After 100 ms of silence the client looks for TLS; the greeting comes 700 ms late, so the
    // look finds none and the connect goes on.
    conn.tlsProbeAfterMs = 100;
    conn.connect();
    EXPECT_EQ(conn.lastResponse().rfind("200 ", 0), 0u);
    EXPECT_EQ(conn.groupInfo("alt.test").count, 5);
    conn.disconnect();

    // TLS record bytes (an alert) where the greeting should be.
    RawServer tlsBytes(std::string("\x15\x03\x03\x00\x02\x02\x46", 7));
    TNNTPConnection client;
    client.host = "127.0.0.1";
    client.port = tlsBytes.port();
    // The advice text is put into the error message, so it appears as "use --tls".
    client.tlsAdvice = "--tls";
    try {
        client.connect();
        ADD_FAILURE() << "connected";
    } catch (const ETlsError& e) {
        EXPECT_NE(std::string(e.what()).find("this port speaks TLS: use --tls"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(client.connected());
}
