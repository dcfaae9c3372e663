// The job lists follow the queues event by event, and offer the commands
// that fit the selection.
#include <QAction>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

#include "ui/FormJob.h"
#include "ui/FrameJobs.h"
#include "ui/LVJobs.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;

namespace {

// Every test starts with one server defined and the window open, so its job lists are attached to
// the engine's queues.
class JobListTest : public UiFixture {
protected:
    void SetUp() override {
        defineServers({"news1"});
        openWindow();
    }
    TLVJobs& list() { return window->jobsFrame().list(); }
    // Looks up a command of the jobs frame by its menu text, marking the test failed when none has
    // that text.
    QAction* command(const char* text) {
        QAction* a = window->jobsFrame().action(text);
        EXPECT_TRUE(a) << text;
        return a;
    }
    // The rows as (subject, state) pairs, for comparing with the queue.
    void expectRowsMatchQueue() {
        // Compares the row count and, row by row, the subject (detail1 against info3) and the
        // numeric state with the queue, so any missed insert, move or remove shows as a mismatch.
        const TJobQueue& q = engine->jobQueue();
        ASSERT_EQ(list().rowCount(), static_cast<int>(q.count()));
        for (size_t i = 0; i < q.count(); ++i) {
            EXPECT_EQ(list().row(static_cast<int>(i)).detail1.toStdString(), q.item(i).info3) << "row " << i;
            EXPECT_EQ(list().rowStatus(static_cast<int>(i)), static_cast<int>(q.item(i).state())) << "row " << i;
        }
    }
};

TEST_F(JobListTest, RowsFollowInsertMoveStatusProgressAndRemove) {
    // With both flags false the job is added deactivated; the last argument becomes its info3
    // subject.
    TStepJob& a = addJob("news1", false, false, "a");
    addJob("news1", false, false, "b");
    TStepJob& c = addJob("news1", false, false, "c");
    expectRowsMatchQueue();
    EXPECT_EQ(list().row(0).title, "Step job");
    EXPECT_EQ(list().row(0).info1, "news1");
    EXPECT_EQ(list().row(0).detail2, "details");

    // Moving the third job to the top must move its row too, so row 0 now shows "c".
    engine->jobQueue().move(2, 0);
    expectRowsMatchQueue();
    EXPECT_EQ(list().row(0).detail1, "c");

    // Activating and then starting the job puts it in state 2, which statusName calls Running.
    engine->jobQueue().activateJob(engine->jobQueue().indexOf(a));
    engine->jobQueue().startJob(engine->jobQueue().indexOf(a));
    expectRowsMatchQueue();
    const int ai = static_cast<int>(engine->jobQueue().indexOf(a));
    EXPECT_EQ(list().rowStatus(ai), 2);

    struct Case {
        int value;
        int shown;
    };
    // The shown progress is clamped to 0..100: 150 shows as 100, -5 as 0 and 42 as 42, while the
    // progress text keeps the raw number.
    for (const Case& k : {Case{150, 100}, Case{-5, 0}, Case{42, 42}}) {
        a.setProgress("step " + std::to_string(k.value), k.value);
        EXPECT_EQ(list().row(ai).progress, k.shown) << k.value;
        EXPECT_EQ(list().row(ai).progressText.toStdString(), "step " + std::to_string(k.value));
    }
    a.setFileCount(1234);
    EXPECT_EQ(list().row(ai).fileCount, 1234);
    // The caption takes the last progress, 42, ahead of the server name and the program title.
    EXPECT_EQ(window->captionText(), "42% - news1 - Trevasso") << "the caption shows the running job's progress";

    engine->jobQueue().remove(engine->jobQueue().indexOf(c));
    expectRowsMatchQueue();
    // failWith ends the job, so its row leaves the current list and appears in the finished list
    // with state 5, named Error by statusName, and the caption loses its percentage.
    a.failWith("gone");  // an ended job leaves for the finished queue
    expectRowsMatchQueue();
    ASSERT_EQ(window->finishedFrame().list().rowCount(), 1);
    EXPECT_EQ(window->finishedFrame().list().rowStatus(0), 5);
    EXPECT_EQ(window->finishedFrame().list().row(0).detail1, "a");
    EXPECT_EQ(window->captionText(), "news1 - Trevasso");
}

// Every job title shows whole in the "Job" column, beside its status picture.
TEST_F(JobListTest, EveryJobTitleFitsItsColumn) {
    QFont bold = list().font();
    bold.setBold(true);
    // The Job column must be at least as wide as each title in bold plus a fixed 32 pixels.
    for (const char* title : {"Download articles", "Download message headers", "Download newsgroup list"})
        EXPECT_GE(list().columnWidth(TJobListModel::ColJob), QFontMetrics(bold).horizontalAdvance(title) + 20 + 12)
            << title;
}

// Covers a deactivated job, which Start now both activates and starts, and a suspended queue,
// which keeps the job activated until it resumes.
TEST_F(JobListTest, StartNowActivatesAndStartsInOneStep) {
    TStepJob& deactivated = addJob("news1", false, false, "d");
    list().selectRow(0);
    ASSERT_TRUE(command("Start selected job now")->isEnabled());
    command("Start selected job now")->trigger();
    EXPECT_EQ(deactivated.state(), TJobState::Running);
    EXPECT_FALSE(command("Start selected job now")->isEnabled()) << "a running job cannot start again";
    EXPECT_TRUE(command("Cancel selected job")->isEnabled());
    command("Cancel selected job")->trigger();
    EXPECT_EQ(deactivated.state(), TJobState::Canceled);

    window->toggleSuspend();  // an inactive queue keeps an activated job waiting
    // Flags true and false: the job is activated but not started.
    TStepJob& activated = addJob("news1", true, false, "e");
    EXPECT_TRUE(window->blinking()) << "a job activated while suspended makes the button blink";
    list().selectRow(static_cast<int>(engine->jobQueue().indexOf(activated)));
    EXPECT_EQ(activated.state(), TJobState::Activated);
    command("Start selected job now")->trigger();
    EXPECT_EQ(activated.state(), TJobState::Activated) << "a suspended queue starts nothing";
    window->toggleSuspend();
    EXPECT_FALSE(window->blinking()) << "resuming ends the blink";
    // Resuming the queue starts the job that was waiting as activated.
    EXPECT_EQ(activated.state(), TJobState::Running);
}

TEST_F(JobListTest, RemovingASelectionLeavesTheRunningJob) {
    addJob("news1", false, false, "a");
    TStepJob& running = addJob("news1", true, true, "b");
    addJob("news1", false, false, "c");
    ASSERT_TRUE(running.isRunning());
    // With every row selected, Select all has nothing left to do and is disabled.
    list().selectAll();
    EXPECT_TRUE(command("Remove selected jobs")->isEnabled());
    EXPECT_FALSE(command("Select all")->isEnabled());
    // Removal skips the running job, leaving it alone in the queue.
    command("Remove selected jobs")->trigger();
    ASSERT_EQ(engine->jobQueue().count(), 1u);
    EXPECT_EQ(&engine->jobQueue().item(0), &running);
    expectRowsMatchQueue();
}

TEST_F(JobListTest, CommandsFollowTheSelectionAndTheTab) {
    window->toggleSuspend();  // activated jobs wait
    // One deactivated and one activated job, neither running since the queue is suspended.
    addJob("news1", false, false, "a");
    addJob("news1", true, false, "b");
    // With no selection, only whole-queue commands such as Activate all stay enabled.
    list().clearSelection();
    EXPECT_FALSE(command("Move up")->isEnabled());
    EXPECT_FALSE(command("Info about selected job...")->isEnabled());
    EXPECT_FALSE(command("Remove selection")->isEnabled());
    EXPECT_TRUE(command("Activate all")->isEnabled());

    list().selectRow(0);
    EXPECT_FALSE(command("Move up")->isEnabled()) << "the first row cannot go up";
    EXPECT_TRUE(command("Move down")->isEnabled());
    // Row 0 holds the deactivated job, so Activate selected fits it and Deactivate selected does
    // not.
    EXPECT_TRUE(command("Activate selected jobs")->isEnabled());
    EXPECT_FALSE(command("Deactivate selected jobs")->isEnabled());
    command("Move down")->trigger();
    EXPECT_EQ(engine->jobQueue().item(1).info3, "a");
    EXPECT_EQ(list().selectedRows(), std::vector<int>{1}) << "the selection travels with the row";

    // The second argument adds row 0 to the existing selection, giving two rows, and Info needs
    // exactly one.
    list().selectRow(0, true);
    EXPECT_FALSE(command("Info about selected job...")->isEnabled()) << "two rows";
    EXPECT_TRUE(command("Deactivate selected jobs")->isEnabled());
    command("Deactivate selected jobs")->trigger();
    // Both jobs are now deactivated, so Deactivate all has nothing left to act on.
    EXPECT_FALSE(command("Deactivate all")->isEnabled());

    // The "Jobs" menu button belongs to the job tabs only.
    QToolButton* jobs = window->menuButton(5);
    // The button takes the menu of whichever job tab is current and is disabled on other tabs,
    // while the File button stays usable.
    window->tabs().setCurrentIndex(TFormMainQor46::TabCurrentJobs);
    EXPECT_TRUE(jobs->isEnabled());
    EXPECT_EQ(jobs->menu(), window->jobsFrame().menu());
    window->tabs().setCurrentIndex(TFormMainQor46::TabFinishedJobs);
    EXPECT_EQ(jobs->menu(), window->finishedFrame().menu());
    window->tabs().setCurrentIndex(TFormMainQor46::TabNZB);
    EXPECT_FALSE(jobs->isEnabled());
    EXPECT_TRUE(window->menuButton(0)->isEnabled()) << "File";
}

}  // namespace

namespace {

// Keys are sent to the list, so the window must be the active one and the list must hold focus
// before each key.
TEST_F(JobListTest, KeysWorkOnTheListAndTheWindow) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->tabs().setCurrentIndex(TFormMainQor46::TabCurrentJobs);
    addJob("news1", false, false, "a");
    addJob("news1", false, false, "b");
    list().setFocus();
    list().selectRow(1);

    // Enter opens the job window on the selected row, here the second job.
    QTest::keyClick(&list(), Qt::Key_Return);
    EXPECT_TRUE(window->jobWindow().isVisible()) << "Enter shows the job";
    EXPECT_EQ(window->jobWindow().job(), &engine->jobQueue().item(1));
    window->jobWindow().close();
    // Closing the job window moves activation away, so the main window is activated again and the
    // list refocused before the next key.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    list().setFocus();

    QTest::keyClick(&list(), Qt::Key_Delete);
    ASSERT_EQ(engine->jobQueue().count(), 1u) << "Delete removes the selected job";
    EXPECT_EQ(engine->jobQueue().item(0).info3, "a");

    // Pause toggles suspension each time it is pressed.
    QTest::keyClick(&list(), Qt::Key_Pause);
    EXPECT_TRUE(engine->suspended()) << "Pause suspends";
    QTest::keyClick(&list(), Qt::Key_Pause);
    EXPECT_FALSE(engine->suspended());
    QTest::keyClick(&list(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(engine->suspended()) << "Shift+Esc cancels all and leaves the queue stopped";
}

}  // namespace
