#pragma once
// "Combine ###-files": the numbered pieces of a split file beside the one
// chosen, which are there, missing or of an odd size; joins them into one
// file next to them, zero bytes in the gaps when asked, the pieces deleted
// afterwards when asked.

#include <functional>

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

    // Opens the dialog for the piece; true when the pieces were joined.
    static bool execute(QWidget* parent, const QString& piece);

    // The pieces of path's set from its folder. Throws EFileError when the
    // folder cannot be read.
    void prepare(const QString& path);
    // A file the user picked: taken when it is a piece of the set.
    bool addPiece(const QString& path);
    // "Start": joins; true when done (the dialog then closes with OK).
    bool start();
    QString outputPath() const;

    // --- seams ---
    std::function<bool(const QString& question)> askOverwrite;
    std::function<QString(QWidget*, const QString& folder, const QString& proposed)> askFile;
    std::function<void(const QString&)> onError;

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

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    void setBusy(bool on);

    TSplitFileSet set_;
    QString addFolder_;
    bool busy_ = false;
    CancelSignal cancel_;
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
