// The Qt dispatcher: worker threads reach the main loop, and a close
// releases every thread that waits for it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <thread>

#include "ui/QtDispatcher.h"

using namespace qor;
using namespace qor::ui;

namespace {

TEST(QtDispatcher, WorkersRunCallsOnTheMainThreadAndWaitForThem) {
    TQtDispatcher d;
    const auto main = std::this_thread::get_id();
    std::atomic<bool> posted{false}, synced{false}, done{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        d.post([&] { posted = std::this_thread::get_id() == main; });
        int local = 1;
        const bool ok = d.callSync([&] {
            ranOn = std::this_thread::get_id();
            local = 2;  // the caller's stack is still there
        });
        synced = ok && local == 2;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(posted);
    EXPECT_TRUE(synced);
    EXPECT_EQ(ranOn, main);

    bool inline_ = false;
    EXPECT_TRUE(d.callSync([&] { inline_ = true; })) << "from the main thread the call runs at once";
    EXPECT_TRUE(inline_);
}

TEST(QtDispatcher, CloseAndAbandonReleaseWaitingThreadsWithoutRunningTheirCalls) {
    TQtDispatcher d;
    std::atomic<int> ran{0};
    std::atomic<int> answers{0}, refused{0};
    CancelSignal abandon;
    std::thread a([&] {
        const bool ok = d.callSync([&] { ++ran; }, &abandon);
        ++answers;
        if (!ok) ++refused;
    });
    std::thread b([&] {
        const bool ok = d.callSync([&] { ++ran; });
        ++answers;
        if (!ok) ++refused;
    });
    // Neither runs while the main loop is not turned; then one is abandoned
    // and the dispatcher closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    abandon.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d.close();
    a.join();
    b.join();
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(refused, 2);
    QCoreApplication::processEvents();  // their queued events find them refused
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(d.callSync([&] { ++ran; })) << "closed";
    d.post([&] { ++ran; });
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

}  // namespace
