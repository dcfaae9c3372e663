// The job window: opens on an error, shows errors before messages, keeps
// its tab when shown again.
#include <QTabWidget>

#include "ui/FormJob.h"
#include "ui/FrameJobs.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;

namespace {

// The fixture defines one server and opens the window for every test in this file.
class JobWindowTest : public UiFixture {
protected:
    void SetUp() override {
        defineServers({"news1"});
        openWindow();
    }
};

TEST_F(JobWindowTest, AJobEndingInErrorOpensItsWindowWithErrorsFirst) {
    // An activated, running job, which failWith then ends in error.
    TStepJob& job = addJob("news1", true, true, "broken");
    TFormJob& w = window->jobWindow();
    EXPECT_FALSE(w.isVisible());
    job.messages = {"Connected", "Asked twice"};
    job.failWith("The server went away");
    ASSERT_TRUE(w.isVisible()) << "an error brings up the job window";
    EXPECT_EQ(w.job(), &job);
    EXPECT_EQ(w.statusText(), "Error");
    // The error text comes first, then a separator line, then the job's messages one per line.
    EXPECT_EQ(w.messagesText(),
              "The server went away\n\n--- --- --- --- --- ---\n\nConnected\nAsked twice");
    EXPECT_EQ(w.tabs()->currentIndex(), 2) << "Messages";
    EXPECT_FALSE(w.textTabShown()) << "the text tab is for post jobs";

    // Shown again while visible, for another job: the tab stays.
    w.tabs()->setCurrentIndex(0);
    TStepJob& other = addJob("news1", false, false, "fine");
    // Showing another job while the window is open reloads status and messages but keeps the
    // current tab.
    window->showJobDetails(&other);
    EXPECT_EQ(w.tabs()->currentIndex(), 0);
    EXPECT_EQ(w.statusText(), "Deactivated");
    EXPECT_EQ(w.messagesText(), "");

    // A status change of the job shown updates it; another job's does not.
    engine->jobQueue().activateJob(engine->jobQueue().indexOf(other));
    EXPECT_EQ(w.statusText(), "Running");
    w.close();
    EXPECT_EQ(w.job(), nullptr) << "closing forgets the job";
}

TEST_F(JobWindowTest, AJobWithoutFilesOpensOnMessagesAndStatusNamesCoverEveryState) {
    TStepJob& job = addJob("news1", false, false);
    job.messages = {"nothing yet"};
    // A job without files opens on tab 2, the Messages tab.
    window->showJobDetails(&job);
    EXPECT_EQ(window->jobWindow().tabs()->currentIndex(), 2);
    EXPECT_TRUE(window->jobWindow().fileNames().isEmpty());
    // States 2 and 3 both read Running, and 6 and 7 both read Finished.
    const char* names[] = {"Deactivated", "Activated", "Running", "Running", "Canceled", "Error", "Finished", "Finished"};
    for (int s = 0; s < 8; ++s) EXPECT_EQ(TFormJob::statusName(s), names[s]) << s;
}

}  // namespace

namespace {

class ToolWindowFocusTest : public UiFixture {};

// With requireActiveForToolWindows set and no active window, a failing job leaves its window
// closed, yet a window opened explicitly still follows the job it shows.
TEST_F(ToolWindowFocusTest, ErrorsOpenTheJobWindowOnlyWhileTheUserWorksInTheProgram) {
    defineServers({"news1"});
    openWindow();
    window->requireActiveForToolWindows = true;
    QApplication::setActiveWindow(nullptr);
    TStepJob& job = addJob("news1", true, true, "quiet");
    job.failWith("while away");
    EXPECT_FALSE(window->jobWindow().isVisible()) << "another program has the focus";

    // The window shows a job that is cancelled: it reloads with the final texts.
    TStepJob& other = addJob("news1", true, true, "watched");
    window->showJobDetails(&other);
    other.messages = {"stopped by the user"};
    engine->jobQueue().cancelJob(engine->jobQueue().indexOf(other));
    EXPECT_EQ(window->jobWindow().statusText(), "Canceled");
    EXPECT_EQ(window->jobWindow().messagesText(), "stopped by the user");
}

}  // namespace
