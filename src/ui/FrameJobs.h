#pragma once
// The frames of the "Current jobs" and "Finished jobs" tabs: a bar of tool
// buttons, the job list and its menu. They act on their queue directly; what
// reaches beyond the queue goes out as signals the main window answers.

#include <QWidget>
#include <array>

#include "ui/LVJobs.h"

class QAction;
class QMenu;
class QToolBar;

namespace qor {
class TBaseJob;
class TJobQueue;
class TFinishedJobQueue;
class TSimpleJobQueue;
}  // namespace qor

namespace qor::ui {

class TCoolBar;
class TLayout;

class TFrameJobsBase : public QWidget {
    Q_OBJECT
public:
    TFrameJobsBase(TSimpleJobQueue& queue, const QString& name, QWidget* parent);
    TLVJobs& list() { return *lv_; }
    QMenu* menu() const { return menu_; }
    TCoolBar& coolBar() { return *coolBar_; }
    // Re-evaluates which commands apply to the selection.
    virtual void updateCommands() = 0;

    // Row operations for the queue's events (index = the job's place in the queue).
    void jobInserted(const TBaseJob& job, size_t index);
    void jobRemoved(size_t index);
    void jobMoved(size_t from, size_t to);

    virtual void saveLayout(TLayout& layout);
    virtual void loadLayout(const TLayout& layout);

    // The selected jobs' states, counted.
    std::array<int, 7> selectedStates() const;
    // The whole list's states, kept up to date row by row.
    const std::array<int, 7>& allStates() const { return counts_; }
    QAction* action(const QString& text) const;

signals:
    void openDownloadFolder();
    void showExtractedFiles();
    void cancelAllRunningJobs();
    void showJobDetails(qor::TBaseJob* job);

protected:
    // live: the key works in the frame; otherwise the menu only shows it.
    QAction* addCommand(const QString& text, const QKeySequence& key = {}, bool live = true);
    void addOutwardCommands();
    void showDetailsOfSelection();
    void countRow(int status, int delta);
    void fillAll();

    TSimpleJobQueue& queue_;
    TCoolBar* coolBar_;
    QToolBar* tools_;
    TLVJobs* lv_;
    QMenu* menu_;
    std::array<int, 7> counts_{};
    bool muted_ = false;  // while removing many rows the commands wait for the end

    friend class TFormMainQor46;
};

class TFrame_JobQueue : public TFrameJobsBase {
    Q_OBJECT
public:
    TFrame_JobQueue(TJobQueue& queue, QWidget* parent = nullptr);
    void updateCommands() override;
    void jobStatusChanged(const TBaseJob& job, size_t index);
    void jobProgressChanged(const TBaseJob& job, size_t index);
    void jobFileCountChanged(const TBaseJob& job, size_t index);
    // Fills the list from the queue as it is now (start-up).
    void fill() { fillAll(); }

    void activateAll();
    void deactivateAll();
    void moveSelected(int delta);
    void startSelectedNow();
    void cancelSelected();
    void activateSelected();
    void deactivateSelected();
    void removeSelected();

private:
    TJobQueue& jobs_;
    QAction *actActivateAll_, *actDeactivateAll_, *actUp_, *actDown_, *actInfo_, *actStart_, *actCancel_,
        *actActivate_, *actDeactivate_, *actRemove_, *actSelectAll_, *actUnselect_;
};

class TFrame_FinishedJobs : public TFrameJobsBase {
    Q_OBJECT
public:
    TFrame_FinishedJobs(TFinishedJobQueue& queue, QWidget* parent = nullptr);
    void updateCommands() override;
    void fill() { fillAll(); }
    void removeSelected();
    void saveLayout(TLayout& layout) override;
    void loadLayout(const TLayout& layout) override;
    QAction* autoRemoveAction(int i) const { return autoRemove_[static_cast<size_t>(i)]; }

private:
    TFinishedJobQueue& finished_;
    QAction *actInfo_, *actRemove_, *actSelectAll_, *actUnselect_;
    std::array<QAction*, 3> autoRemove_{};
};

}  // namespace qor::ui
