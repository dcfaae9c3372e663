// The progress window of a reply, driven by time points the test picks, so
// a stall is found (or not) without any real waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "transport/Socket.h"

using namespace qor;

TEST(ProgressWindow, StallsWhenAWindowBringsTooLittle) {
    struct Read {
        int beginMs;  // since the reply started
        int endMs;
        size_t bytes;
    };
    const struct {
        const char* name;
        int limitMs;
        std::vector<Read> reads;
        int stallsAt;  // index of the read that ends the reply, -1 for none
        std::vector<int> asksAt;
    } cases[] = {
        {"silence within the limit", 1000, {{0, 999, 0}, {999, 999, 10}}, -1, {}},
        {"a trickle stalls once the limit has passed", 1000, {{0, 300, 300}, {300, 600, 300}, {600, 900, 300},
                                                              {900, 1000, 100}}, 3, {}},
        {"enough bytes open the next window, which counts afresh", 1000, {{0, 600, 600}, {600, 1200, 600},
                                                                          {1200, 1800, 400}, {1800, 2200, 100}},
         3, {1}},
        {"1 KiB is enough, a byte less is not", 1000, {{0, 1000, 1024}, {1000, 1900, 1023}, {1900, 2000, 0}}, 2,
         {0}},
        // A paused worker or a slow disk between reads is not the peer's time.
        {"time between reads is not counted", 1000, {{0, 100, 10}, {5100, 5600, 10}, {9000, 9200, 10}}, -1, {1, 2}},
        {"it is counted inside a read", 1000, {{0, 100, 10}, {5000, 6100, 10}}, 1, {}},
        {"no limit", 0, {{0, 5000, 0}, {5000, 9000, 1}}, -1, {0, 1}},
        {"asked once a second while bytes keep coming", 60000, {{0, 400, 9000}, {400, 800, 9000},
                                                                {800, 1200, 9000}, {1200, 1600, 9000},
                                                                {1600, 2000, 9000}, {2000, 2400, 9000}}, -1, {2, 5}},
    };
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    for (const auto& c : cases) {
        TProgressWindow window;
        window.start(t0);
        int stalled = -1;
        std::vector<int> asks;
        for (int i = 0; i < static_cast<int>(c.reads.size()); ++i) {
            const Read& r = c.reads[static_cast<size_t>(i)];
            window.readStarts(at(r.beginMs));
            if (!window.readEnded(r.bytes, at(r.endMs), c.limitMs)) {
                stalled = i;
                break;
            }
            if (window.askDue(at(r.endMs))) asks.push_back(i);
        }
        EXPECT_EQ(stalled, c.stallsAt) << c.name;
        EXPECT_EQ(asks, c.asksAt) << c.name;
    }
}
