// One instance per data folder: a second start hands its argument over; a
// socket a crash left behind does not block the next start.
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/TestSupport.h"
#include "ui/FrameJobs.h"
#include "ui/SingleInstance.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using qor::test::TempDir;

namespace {

// The second start runs on a thread of its own while this one serves.
bool sendWhileServing(const QString& path, const QString& argument) {
    // sendToRunning blocks for up to 5000 ms, so it runs on another thread. Meanwhile this thread
    // turns the event loop; otherwise the listening instance could never accept the connection,
    // and the send would wait until its timeout.
    auto sent = std::async(std::launch::async, [&] { return TSingleInstance::sendToRunning(path, argument, 5000); });
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return sent.get();
}

// While the first instance listens, a second listen fails. A non-ASCII path and an empty argument
// arrive unchanged, in order.
TEST(SingleInstance, ASecondStartHandsOverItsArgument) {
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("qor.sock"));
    TSingleInstance first(path);
    ASSERT_TRUE(first.listen());
    QSignalSpy got(&first, &TSingleInstance::received);

    TSingleInstance second(path);
    EXPECT_FALSE(second.listen()) << "the first one answers";
    const QString nzb = QString::fromUtf8("/data/Fünf Dateien.nzb");
    EXPECT_TRUE(sendWhileServing(path, nzb));
    EXPECT_TRUE(sendWhileServing(path, ""));
    ASSERT_EQ(got.count(), 2);
    EXPECT_EQ(got.at(0).at(0).toString(), nzb);
    EXPECT_EQ(got.at(1).at(0).toString(), "") << "no argument: only show the window";

    // A message of kMaxMessageBytes characters is refused, and no received signal follows.
    EXPECT_FALSE(sendWhileServing(path, QString(TSingleInstance::kMaxMessageBytes, 'x'))) << "too long to be a path";
    EXPECT_EQ(got.count(), 2);
}

TEST(SingleInstance, AStaleSocketDoesNotBlockTheStart) {
    TempDir dir;
    const std::string file = dir.file("qor.sock");
    // A bound socket nobody listens on any more: what a killed run leaves.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", file.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(qor::fileExists(file));

    const QString path = QString::fromStdString(file);
    EXPECT_FALSE(TSingleInstance::sendToRunning(path, "x", 500));
    TSingleInstance next(path);
    EXPECT_TRUE(next.listen());
    QSignalSpy got(&next, &TSingleInstance::received);
    EXPECT_TRUE(sendWhileServing(path, "/a.nzb"));
    EXPECT_EQ(got.count(), 1);
}

// Different folders get different paths. A trailing slash does not make a different one.
TEST(SingleInstance, EachDataFolderHasASocketOfItsOwn) {
    EXPECT_NE(TSingleInstance::defaultSocketPath("/home/u/Qor Home"), TSingleInstance::defaultSocketPath("/tmp/other"));
    EXPECT_EQ(TSingleInstance::defaultSocketPath("/home/u/Qor Home/"),
              TSingleInstance::defaultSocketPath("/home/u/Qor Home"));
}

class HandOverTest : public qor::ui::test::UiFixture {};

// Starting from the finished-jobs tab, a handover restores the minimized window, switches to the
// NZB tab and back. It reports through nzbOpened with false for a missing file, and leaves a
// message for the user.
TEST_F(HandOverTest, AHandedOverFileGoesToTheNzbTabAndBack) {
    defineServers({"news1"});
    openWindow();
    window->tabs().setCurrentIndex(TFormMainQor46::TabFinishedJobs);
    std::vector<int> tabsSeen;
    QObject::connect(&window->tabs(), &QTabWidget::currentChanged, [&](int i) { tabsSeen.push_back(i); });
    QSignalSpy opened(window.get(), &TFormMainQor46::nzbOpened);
    window->showMinimized();
    window->handOver(QString::fromStdString(data.file("missing.nzb")));
    EXPECT_FALSE(window->isMinimized()) << "the window comes back";
    EXPECT_EQ(tabsSeen, (std::vector<int>{TFormMainQor46::TabNZB, TFormMainQor46::TabFinishedJobs}));
    ASSERT_TRUE(opened.wait(10000));
    EXPECT_FALSE(opened.at(0).at(1).toBool()) << "the file does not exist";
    EXPECT_FALSE(messages.empty()) << "and the user is told";
}

}  // namespace
