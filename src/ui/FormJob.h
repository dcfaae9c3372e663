#pragma once
// "Job": one job of either queue in detail: its texts and state, its error
// and report lines, the files it wrote and, for a post job, its text.

#include <QWidget>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QTabWidget;

namespace qor {
class TBaseJob;
}

namespace qor::ui {

class TCoolBar;
class TLayout;

class TFormJob : public QWidget {
    Q_OBJECT
public:
    explicit TFormJob(QWidget* parent = nullptr);

    void showJob(const TBaseJob& job);
    void showStatus(int status);
    // The job shown (compare only: it may be gone), none when closed.
    const TBaseJob* job() const { return job_; }
    // The job is about to be freed.
    void forget(const TBaseJob& job);

    // For tests and the layout.
    QTabWidget* tabs() const { return tabs_; }
    QString statusText() const;
    QString messagesText() const;
    QStringList fileNames() const;
    bool textTabShown() const;

    void saveLayout(TLayout& layout);
    void loadLayout(const TLayout& layout);

    static QString statusName(int status);

signals:
    void openAsNzb(const QString& file);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void clear();

    const TBaseJob* job_ = nullptr;
    TCoolBar* coolBar_;
    QLabel* titleLabel_;
    QLabel* info_[4];
    QLabel* statusPicture_;
    QLabel* statusLabel_;
    QTabWidget* tabs_;
    QListWidget* files_;
    QPlainTextEdit* text_;
    QPlainTextEdit* messages_;
    QWidget* textPage_;
};

// The black band with the window's title at the top of the tool windows.
QWidget* makeTitleBand(const QString& title, QWidget* parent);

}  // namespace qor::ui
