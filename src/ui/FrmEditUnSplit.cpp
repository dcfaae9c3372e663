/*
 * Lists the numbered pieces of a split file through TSplitFileSet, lets the user add pieces, and
 * joins them on a worker thread while the window keeps handling events. prepare fills set_, and
 * refresh mirrors it into the tree, the info label and the check boxes. start copies set_ and the
 * options into a shared JoinRun, starts the thread, and runs a local QEventLoop until the thread's
 * final queued call marks the run done. Progress comes back through at most one pending queued
 * call. reject, closeEvent and the destructor turn a close during a join into a cancel.
 */
#include "ui/FrmEditUnSplit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

// TSplitFileSet works on std::string paths; QFile's file-name encoding converts them both ways, so
// the paths shown and the paths stored stay the same file.
std::string fsPath(const QString& p) { return QFile::encodeName(p).toStdString(); }
QString fromFs(const std::string& p) { return QFile::decodeName(QByteArray::fromStdString(p)); }

}  // namespace

TFormEditUnSplit::TFormEditUnSplit(QWidget* parent)
    : TFormTitle(parent),
      name_(new QLineEdit(this)),
      list_(new QTreeWidget(this)),
      info_(new QLabel(this)),
      status_(new QLabel(this)),
      delete_(new QCheckBox("Delete parts after combining", this)),
      expand_(new QCheckBox("Expand missing parts with NULL-Bytes", this)),
      current_(new QLabel(this)),
      overall_(new QProgressBar(this)),
      piece_(new QProgressBar(this)),
      start_(new QPushButton("Start", this)),
      add_(new QPushButton("Add...", this)),
      cancelButton_(new QPushButton("Cancel", this)) {
    setObjectName("FormEditUnSplit");
    setTitle("Combine ###-files");
    auto* box = new QVBoxLayout(body());
    name_->setReadOnly(true);
    box->addWidget(name_);
    list_->setHeaderLabels({"No.", "Size", "Folder"});
    list_->setRootIsDecorated(false);
    list_->setColumnWidth(0, 80);
    list_->setColumnWidth(1, 110);
    list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    box->addWidget(list_, 1);
    info_->setTextFormat(Qt::PlainText);
    info_->setStyleSheet("QLabel { background: #fff4c0; padding: 4px; }");
    box->addWidget(info_);
    box->addWidget(delete_);
    box->addWidget(expand_);
    box->addWidget(current_);
    overall_->setRange(0, 100);
    piece_->setRange(0, 100);
    box->addWidget(overall_);
    box->addWidget(piece_);
    // Idle, empty bars look like two blank fields: they show while joining.
    for (QWidget* w : {static_cast<QWidget*>(current_), static_cast<QWidget*>(overall_), static_cast<QWidget*>(piece_)})
        w->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(add_);
    buttons->addWidget(start_);
    buttons->addWidget(cancelButton_);
    box->addLayout(buttons);
    start_->setDefault(true);
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    connect(cancelButton_, &QPushButton::clicked, this, &TFormEditUnSplit::reject);
    connect(add_, &QPushButton::clicked, this, [this] {
        if (!askFile) return;
        // Proposes "<base name>.*" in the folder of the last accepted piece; addFolder_ moves only
        // when the piece was taken.
        const QString chosen = askFile(this, addFolder_, screenText(set_.baseName) + ".*");
        if (!chosen.isEmpty() && addPiece(chosen)) addFolder_ = QFileInfo(chosen).absolutePath();
    });

    askOverwrite = [this](const QString& question) {
        return QMessageBox::question(this, "Trevasso", question, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    askFile = [](QWidget* parent, const QString& folder, const QString& proposed) {
        return QFileDialog::getOpenFileName(parent, "Add file", folder + "/" + proposed);
    };
    onError = [this](const QString& text) { QMessageBox::critical(this, "Trevasso", text); };
    resize(520, 460);
    setMinimumSize(420, 380);
}

bool TFormEditUnSplit::execute(QWidget* parent, const QString& piece) {
    // A local dialog, so its destructor cancels and waits for any join still running once exec
    // returns.
    TFormEditUnSplit d(parent);
    try {
        // When the folder cannot be read, the error is shown and the dialog never opens.
        d.prepare(piece);
    } catch (const std::exception& e) {
        d.onError(screenText(e.what()));
        return false;
    }
    return d.exec() == QDialog::Accepted;
}

void TFormEditUnSplit::prepare(const QString& path) {
    // Made absolute, so set_.folder and outputPath are absolute too.
    set_.prepare(fsPath(QFileInfo(path).absoluteFilePath()));
    addFolder_ = fromFs(set_.folder);
    name_->setText(screenText(set_.baseName));
    name_->setToolTip(outputPath());
    refresh();
}

QString TFormEditUnSplit::outputPath() const { return fromFs(joinPath(set_.folder, set_.baseName)); }

bool TFormEditUnSplit::addPiece(const QString& path) {
    const QFileInfo info(path);
    // A path that is not a regular file, or that the set refuses, changes nothing and returns
    // false.
    if (!info.isFile() || !set_.offerPiece(fsPath(info.absoluteFilePath()), info.size())) return false;
    refresh();
    // After the rebuild, the row whose stored path equals the added file becomes current and is
    // scrolled into view.
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->data(0, Qt::UserRole).toString() == info.absoluteFilePath()) {
            list_->setCurrentItem(list_->topLevelItem(i));
            list_->scrollToItem(list_->topLevelItem(i));
        }
    return true;
}

void TFormEditUnSplit::refresh() {
    list_->clear();
    for (size_t i = 0; i < set_.pieces.size(); ++i) {
        const TSplitPiece& p = set_.pieces[i];
        auto* row = new QTreeWidgetItem(list_);
        // Numbers are zero-padded to set_.width, e.g. width 3 shows the first piece as "001".
        row->setText(0, QString("%1").arg(static_cast<qulonglong>(i + 1), set_.width, 10, QChar('0')));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        if (p.present()) {
            row->setText(1, QString::fromStdString(formatCount(p.size)));
            row->setText(2, fromFs(extractFileDir(p.path)));
            // The full path stored here is what addPiece looks up; missing pieces carry no path.
            row->setData(0, Qt::UserRole, fromFs(p.path));
        } else {
            row->setText(1, "<missing>");
        }
    }
    status_->setText("Size: " + QString::fromStdString(formatCount(set_.totalSize())));
    QStringList lines;
    for (const std::string& l : set_.infoLines()) lines << QString::fromStdString(l);
    info_->setText(lines.join('\n'));
    info_->setVisible(!lines.isEmpty());
    // The delete box is switched on only when there are no notes about the set, and is never
    // switched off here.
    if (!delete_->isChecked()) delete_->setChecked(lines.isEmpty());
    // Expanding applies only to missing pieces or differing sizes; without them the box is
    // disabled and unchecked, so no stale check reaches the join.
    const bool gaps = set_.missingCount() > 0 || set_.sizesDiffer();
    expand_->setEnabled(gaps && !busy_);
    if (!gaps) expand_->setChecked(false);
}

QString TFormEditUnSplit::infoText() const { return info_->text(); }
bool TFormEditUnSplit::infoVisible() const { return !info_->isHidden(); }
QString TFormEditUnSplit::statusText() const { return status_->text(); }

void TFormEditUnSplit::setBusy(bool on) {
    busy_ = on;
    delete_->setEnabled(!on);
    // The same rule as in refresh, so the expand box comes back enabled after a join only when
    // there are gaps.
    expand_->setEnabled(!on && (set_.missingCount() > 0 || set_.sizesDiffer()));
    start_->setEnabled(!on);
    add_->setEnabled(!on);
    current_->setVisible(on);
    overall_->setVisible(on);
    piece_->setVisible(on);
}

// What the joining thread and the window share. The thread never touches a
// widget: its progress reaches the window as one pending queued call at a
// time, carrying the newest figures, and its end as one more.
struct TFormEditUnSplit::JoinRun {
    TSplitFileSet set;
    // target is where join writes; it equals dest unless an existing file is being replaced.
    std::string dest, target;
    bool replace = false, expand = false, deletePieces = false;
    std::function<void(const std::string&)> beforePiece;
    CancelSignal cancel;
    QEventLoop* loop = nullptr;  // window's thread only
    bool done = false;           // window's thread only
    bool ok = false;
    std::string error;  // empty also for a cancel, which shows nothing
    std::mutex mutex;  // guards the figures and progressPosted
    std::string name;
    size_t index = 0;
    int percent = 0;
    // True while a showProgress call is queued and has not run yet; report then posts nothing, so
    // a fast thread cannot flood the event queue.
    bool progressPosted = false;
    // Joined by start, or by the destructor when the window goes during a join.
    std::thread thread;
};

void TFormEditUnSplit::runJoin(JoinRun& run, const std::function<void()>& report) {
    // SIZE_MAX means that no piece has started yet, so the first callback also calls beforePiece
    // for index 0.
    size_t started = SIZE_MAX;
    try {
        run.set.join(
            run.target, run.expand,
            [&](const std::string& name, size_t index, int percent) {
                {
                    std::lock_guard lock(run.mutex);
                    run.name = name;
                    run.index = index;
                    run.percent = percent;
                }
                // Progress is reported before beforePiece, which runs once per new piece index; an
                // exception it throws leaves join and lands in the catch below.
                report();
                if (index != started) {
                    started = index;
                    if (run.beforePiece) run.beforePiece(name);
                }
            },
            &run.cancel);
        // The old file goes only for a complete new one the user still wants.
        if (run.replace && run.cancel.isSet()) {
            ::unlink(run.target.c_str());
            // EAbort is caught quietly below, so ok stays false and error stays empty: a cancel
            // shows nothing.
            throw EAbort();
        }
        // The rename replaces the old file with the finished one; errno is saved before unlink can
        // overwrite it, and the unfinished temporary file is removed.
        if (run.replace && std::rename(run.target.c_str(), run.dest.c_str()) != 0) {
            const int err = errno;
            ::unlink(run.target.c_str());
            throw EFileError("Cannot replace", run.dest, err);
        }
        run.ok = true;
        // Pieces are deleted only after ok is set; when deleting throws, ok stays true and error
        // is also set, so start shows the error and still accepts.
        if (run.deletePieces) run.set.deletePieces();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        run.error = e.what();
    }
}

// False when no join is running; otherwise it reads the run's cancel signal.
bool TFormEditUnSplit::cancelRequested() const { return run_ && run_->cancel.isSet(); }

QString TFormEditUnSplit::currentText() const { return current_->text(); }

void TFormEditUnSplit::showProgress(JoinRun& run) {
    std::string name;
    size_t index = 0;
    int percent = 0;
    {
        std::lock_guard lock(run.mutex);
        // Cleared under the lock together with copying the figures, so a report made after this
        // posts a fresh call, and the figures read are the newest.
        run.progressPosted = false;
        name = run.name;
        index = run.index;
        percent = run.percent;
    }
    // A call that was queued for a run which has ended, or for an earlier run, is ignored.
    if (run.done || run_.get() != &run) return;
    const size_t total = run.set.pieces.size();
    // A rounded share of the pieces before the current one, e.g. index 2 of 7 gives (200 + 3) / 7
    // = 29; a set with no pieces shows 0.
    overall_->setValue(total ? static_cast<int>((index * 100 + total / 2) / total) : 0);
    current_->setText(screenText(name));
    piece_->setValue(percent);
}

bool TFormEditUnSplit::start() {
    // The nested event loop below keeps handling clicks, so without this guard a second Start
    // could begin a second join.
    if (busy_) return false;
    const std::string dest = joinPath(set_.folder, set_.baseName);
    const bool replace = fileExists(dest);
    if (replace && !(askOverwrite && askOverwrite(QString("File %1 already exists. Overwrite?").arg(fromFs(dest)))))
        return false;
    // A file being replaced stays whole until the new one is complete.
    std::string target = dest;
    // Finds a free temporary name beside the destination, e.g. "file.qor-new-<pid>-0", then "-1"
    // and so on.
    for (int n = 0; replace && fileExists(target); ++n)
        target = dest + ".qor-new-" + std::to_string(::getpid()) + "-" + std::to_string(n);

    auto run = std::make_shared<JoinRun>();
    // The thread works on its own copy of the set, so set_ is never shared across threads.
    run->set = set_;
    run->dest = dest;
    run->target = target;
    run->replace = replace;
    run->expand = expand_->isChecked();
    run->deletePieces = delete_->isChecked();
    run->beforePiece = beforePiece;
    QEventLoop loop;
    // run->loop points at this stack loop only until it is cleared after exec, and only the
    // window's thread reads it.
    run->loop = &loop;
    run_ = run;
    setBusy(true);

    // Queued calls to a window that is gone are dropped with it; the
    // destructor waits for the thread, so it never posts to a dead one.
    const auto report = [this, run] {
        {
            std::lock_guard lock(run->mutex);
            if (run->progressPosted) return;
            run->progressPosted = true;
        }
        QMetaObject::invokeMethod(this, [this, run] { showProgress(*run); }, Qt::QueuedConnection);
    };
    // After the join ends, a last queued call sets done and quits the loop; done and loop are
    // touched only on the window's thread.
    run->thread = std::thread([this, run, report] {
        runJoin(*run, report);
        QMetaObject::invokeMethod(
            this,
            [run] {
                run->done = true;
                if (run->loop) run->loop->quit();
            },
            Qt::QueuedConnection);
    });
    const QPointer<TFormEditUnSplit> self(this);
    if (!run->done) loop.exec();
    run->loop = nullptr;
    if (!self) return false;  // the destructor cancelled and waited
    // Left early, the program is quitting: no half copy is waited out.
    if (!run->done) run->cancel.set();
    // The local run still owns the JoinRun after run_ is reset, so the thread's captured copy and
    // the figures stay valid until both are gone.
    if (run->thread.joinable()) run->thread.join();
    run_.reset();

    // A cancel leaves error empty, so nothing is shown for it.
    if (!run->error.empty() && onError) onError(screenText(run->error));
    setBusy(false);
    overall_->setValue(0);
    piece_->setValue(0);
    current_->clear();
    if (run->ok) accept();
    return run->ok;
}

// Cancels, waits for the thread, then quits the nested loop so start's exec returns; start sees
// the QPointer empty and touches no member.
TFormEditUnSplit::~TFormEditUnSplit() {
    if (!run_) return;
    run_->cancel.set();
    if (run_->thread.joinable()) run_->thread.join();
    if (run_->loop) run_->loop->quit();
}

void TFormEditUnSplit::reject() {
    // During a join, Cancel only asks for a cancel; the dialog stays open until start has waited
    // for the thread.
    if (busy_) {
        if (run_) run_->cancel.set();
        return;
    }
    QDialog::reject();
}

void TFormEditUnSplit::closeEvent(QCloseEvent* event) {
    // Closing the window during a join behaves the same: cancel requested, close refused for now.
    if (busy_) {
        if (run_) run_->cancel.set();
        event->ignore();
        return;
    }
    TFormTitle::closeEvent(event);
}

}  // namespace qor::ui
