// newsd with a latency per reply: every reply waits it out from its command's
// arrival, pipelined commands are answered in order, and a connection that
// waits holds up no other.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "newsd/NewsServer.h"

using namespace qor;
using newsd::Fault;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLatencyMs = 300;

// A bare client: what is sent goes out as it is, lines come back one by one.
class LineClient {
public:
    explicit LineClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~LineClient() { ::close(fd_); }
    bool connected() const { return connected_; }

    bool send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next line without CR LF; "<closed>" when the server has gone, after 10 s of silence too.
    std::string line() {
        for (;;) {
            const size_t lf = in_.find("\r\n");
            if (lf != std::string::npos) {
                std::string l = in_.substr(0, lf);
                in_.erase(0, lf + 2);
                return l;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return "<closed>";
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return "<closed>";
            in_.append(buf, static_cast<size_t>(n));
        }
    }
    // Lines up to and including the "." that ends a multi-line reply.
    std::vector<std::string> block() {
        std::vector<std::string> lines;
        do lines.push_back(line());
        while (lines.back() != "." && lines.back() != "<closed>");
        return lines;
    }
    // Something to read already, without waiting.
    bool pending() {
        if (!in_.empty()) return true;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string in_;
};

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class NewsdLatency : public ::testing::Test {
protected:
    void SetUp() override {
        newsd::Options o;
        o.latencyMs = kLatencyMs;
        server = std::make_unique<newsd::NewsServer>(o);
        server->addGroup("alt.test");
        server->addArticle("alt.test", "From: a <a@x>\nSubject: one\nMessage-ID: <one@x>\n\nbody one\n");
        server->addArticle("alt.test", "From: a <a@x>\nSubject: two\nMessage-ID: <two@x>\n\nbody two\n");
        server->start();
    }
    void TearDown() override { server->stop(); }

    std::unique_ptr<newsd::NewsServer> server;
};

}  // namespace

// Lower bounds only: the wait is from the server's reading of the command,
// which comes after the client's sending.
TEST_F(NewsdLatency, EveryReplyWaitsItOut) {
    const auto connected = Clock::now();
    LineClient c(server->port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.line().substr(0, 4), "200 ");
    EXPECT_GE(msSince(connected), kLatencyMs);

    struct Case {
        std::string command, firstLine;
        bool multiLine;
    };
    for (const Case& k : {Case{"GROUP alt.test", "211 2 1 2 alt.test", false}, Case{"ARTICLE 2", "220 2 <two@x>", true},
                          Case{"STAT 9", "423", false}, Case{"NOSUCH", "500 Unknown command", false},
                          Case{"POST", "340 Send article to be posted", false}}) {
        SCOPED_TRACE(k.command);
        const auto sent = Clock::now();
        ASSERT_TRUE(c.send(k.command + "\r\n"));
        const std::vector<std::string> reply = k.multiLine ? c.block() : std::vector<std::string>{c.line()};
        EXPECT_EQ(reply.front().substr(0, k.firstLine.size()), k.firstLine);
        EXPECT_GE(msSince(sent), kLatencyMs);
    }
    // The answer to a posted article waits from the article's end.
    const auto sent = Clock::now();
    ASSERT_TRUE(c.send("Newsgroups: alt.test\r\nSubject: new\r\nMessage-ID: <new@x>\r\n\r\nbody\r\n.\r\n"));
    EXPECT_EQ(c.line(), "240 Article posted <new@x>");
    EXPECT_GE(msSince(sent), kLatencyMs);
}

// Commands sent back to back, some in one write, one while the server waits
// out the first: each answered, in the order sent.
TEST_F(NewsdLatency, PipelinedCommandsAreAnsweredInOrder) {
    LineClient c(server->port());
    ASSERT_TRUE(c.connected());
    ASSERT_EQ(c.line().substr(0, 4), "200 ");
    const auto sent = Clock::now();
    ASSERT_TRUE(c.send("GROUP alt.test\r\nARTICLE 1\r\nARTICLE <two@x>\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(c.send("STAT 1\r\nQUIT\r\n"));

    EXPECT_EQ(c.line(), "211 2 1 2 alt.test");
    EXPECT_GE(msSince(sent), kLatencyMs);
    const std::vector<std::string> one = c.block();
    EXPECT_EQ(one.front(), "220 1 <one@x>");
    EXPECT_EQ(one[one.size() - 2], "body one");
    const std::vector<std::string> two = c.block();
    EXPECT_EQ(two.front(), "220 0 <two@x>");
    EXPECT_EQ(two[two.size() - 2], "body two");
    EXPECT_EQ(c.line(), "223 1 <one@x>");
    EXPECT_EQ(c.line(), "205 Bye");
    EXPECT_EQ(c.line(), "<closed>");
}

// The first connection's reply is held for a long time; the second, asking
// later, is answered while the first still waits.
TEST_F(NewsdLatency, AWaitingConnectionHoldsUpNoOther) {
    Fault slow = Fault::delay("DATE", 60000);
    slow.connection = 1;
    server->addFault(slow);
    LineClient first(server->port());
    ASSERT_TRUE(first.connected());
    ASSERT_EQ(first.line().substr(0, 4), "200 ");
    LineClient second(server->port());
    ASSERT_TRUE(second.connected());
    ASSERT_EQ(second.line().substr(0, 4), "200 ");

    ASSERT_TRUE(first.send("DATE\r\n"));
    while (server->commandCount("DATE") < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(second.send("DATE\r\n"));
    EXPECT_EQ(second.line().substr(0, 4), "111 ");
    EXPECT_FALSE(first.pending());
}
