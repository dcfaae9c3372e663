#pragma once
// "Combine ###-files": the numbered pieces of a split file beside the one
// chosen, which are there, missing or of an odd size; joins them into one
// file next to them, zero bytes in the gaps when asked, the pieces deleted
// afterwards when asked. The copy runs on a thread of its own; the window
// shows how far it is and passes a cancel on.

#include <functional>
#include <memory>

#include "articles/SplitFiles.h"
#include "common/Clock.h"
#include "ui/FormTitle.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace qor::ui {

class TFormEditUnSplit : public TFormTitle {
    Q_OBJECT
public:
    explicit TFormEditUnSplit(QWidget* parent = nullptr);
    // A join still running is cancelled and waited for.
    ~TFormEditUnSplit() override;

    // Opens the dialog for the piece; true when the pieces were joined.
    static bool execute(QWidget* parent, const QString& piece);

    // The pieces of path's set from its folder. Throws EFileError when the
    // folder cannot be read.
    void prepare(const QString& path);
    // A file the user picked: taken when it is a piece of the set.
    bool addPiece(const QString& path);
    // "Start": joins; true when done (the dialog then closes with OK). The
    // window keeps answering while the pieces are copied; this returns once
    // the copy has ended (or the dialog is gone).
    bool start();
    QString outputPath() const;

    // --- seams ---
    std::function<bool(const QString& question)> askOverwrite;
    std::function<QString(QWidget*, const QString& folder, const QString& proposed)> askFile;
    std::function<void(const QString&)> onError;
    // Called on the joining thread as each piece begins, with its name; may
    // throw, as a failing disk would.
    std::function<void(const std::string& piece)> beforePiece;

    // --- what tests look at ---
    const TSplitFileSet& set() const { return set_; }
    QTreeWidget* list() const { return list_; }
    QString infoText() const;
    bool infoVisible() const;
    QString statusText() const;
    QCheckBox* deleteBox() const { return delete_; }
    QCheckBox* expandBox() const { return expand_; }
    QLineEdit* nameEdit() const { return name_; }
    bool busy() const { return busy_; }
    bool cancelRequested() const;  // thread safe
    QString currentText() const;
    QProgressBar* overallBar() const { return overall_; }
    QProgressBar* pieceBar() const { return piece_; }
    QPushButton* startButton() const { return start_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct JoinRun;

    void refresh();
    void setBusy(bool on);
    void showProgress(JoinRun& run);
    static void runJoin(JoinRun& run, const std::function<void()>& report);

    TSplitFileSet set_;
    QString addFolder_;
    bool busy_ = false;
    std::shared_ptr<JoinRun> run_;
    QLineEdit* name_;
    QTreeWidget* list_;
    QLabel* info_;
    QLabel* status_;
    QCheckBox* delete_;
    QCheckBox* expand_;
    QLabel* current_;
    QProgressBar* overall_;
    QProgressBar* piece_;
    QPushButton *start_, *add_, *cancelButton_;
};

}  // namespace qor::ui
