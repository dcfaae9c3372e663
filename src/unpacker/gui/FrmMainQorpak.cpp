/*
 * Builds the Qorpak window and runs one extraction at a time, synchronously on the GUI thread. The
 * constructor lays out the widgets, connects TUnRAR's callbacks to the labels, progress bar and
 * log, and loads the saved options. start saves the options, switches to the busy layout and calls
 * unrar.extract. The processEvents calls inside the callbacks keep the window responsive and let
 * Cancel set cancelRequested, which the next callback passes back through `cont`. While `busy` is
 * set, a second start is refused and Escape becomes a cancel request. The archives and members
 * gathered by the progress callback then drive the optional deletion of volumes and the clearing
 * of read-only marks.
 */
#include "unpacker/gui/FrmMainQorpak.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <cmath>

#include "common/FileTools.h"
#include "unpacker/ExtractPath.h"
#include "unpacker/VolumeSet.h"

namespace qor {

namespace {

// Both conversions go through UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Long archive paths lose their middle, not their file name.
class ElideMiddleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

// A member's display is refreshed only after it has grown by more than this many bytes (1 MiB)
// since its last shown report.
constexpr int64_t kProgressStep = 1048576;

}  // namespace

TFormMainQorpak::TFormMainQorpak(TQorpakPrompts* prompts, const std::string& optionsPath,
                                 const std::string& libraryName, QWidget* parent)
    : QDialog(parent), unrar(libraryName), prompts_(prompts), optionsPath_(optionsPath) {
    // With no prompts supplied, the window owns real dialogs, so prompts_ is never null after
    // this.
    if (!prompts_) {
        ownPrompts_ = std::make_unique<TDialogPrompts>();
        prompts_ = ownPrompts_.get();
    }
    setWindowTitle(kQorpakTitle);
    setObjectName("FormMainQorpak");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Unpack from the following RAR-archive:", this));
    auto* sourceRow = new QHBoxLayout;
    comboSourceFilename = new QComboBox(this);
    comboSourceFilename->setObjectName("ComboSourceFilename");
    // With NoInsert, typed text is not added to the list; start reads currentText, so a typed path
    // still works.
    comboSourceFilename->setEditable(true);
    comboSourceFilename->setInsertPolicy(QComboBox::NoInsert);
    comboSourceFilename->setItemDelegate(new ElideMiddleDelegate(comboSourceFilename));
    comboSourceFilename->setMinimumWidth(420);
    comboSourceFilename->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttonBrowseSource = new QPushButton("Browse...", this);
    sourceRow->addWidget(comboSourceFilename);
    sourceRow->addWidget(buttonBrowseSource);
    layout->addLayout(sourceRow);

    layout->addWidget(new QLabel("Destination folder:", this));
    auto* destRow = new QHBoxLayout;
    editDestPath = new QLineEdit(this);
    editDestPath->setObjectName("EditDestPath");
    buttonBrowseDest = new QPushButton("Browse...", this);
    destRow->addWidget(editDestPath);
    destRow->addWidget(buttonBrowseDest);
    layout->addLayout(destRow);

    auto* actionRow = new QHBoxLayout;
    checkDeleteRarFiles = new QCheckBox("Delete RAR-files", this);
    buttonStart = new QPushButton("Start", this);
    // Enter starts a run; Close is excluded from auto-default so it never takes Enter.
    buttonStart->setDefault(true);
    buttonStart->setAutoDefault(true);
    buttonCancel = new QPushButton("Close", this);
    buttonCancel->setAutoDefault(false);
    actionRow->addWidget(checkDeleteRarFiles);
    actionRow->addStretch();
    actionRow->addWidget(buttonStart);
    actionRow->addWidget(buttonCancel);
    layout->addLayout(actionRow);

    panelProgress = new QWidget(this);
    auto* grid = new QGridLayout(panelProgress);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel("Archive:", panelProgress), 0, 0);
    labelInfo1 = new QLabel(panelProgress);
    grid->addWidget(labelInfo1, 0, 1);
    grid->addWidget(new QLabel("File in archive:", panelProgress), 1, 0);
    labelInfo2 = new QLabel(panelProgress);
    grid->addWidget(labelInfo2, 1, 1);
    progressBar = new QProgressBar(panelProgress);
    progressBar->setRange(0, 100);
    grid->addWidget(progressBar, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(panelProgress);

    panelLog = new QWidget(this);
    auto* logLayout = new QVBoxLayout(panelLog);
    logLayout->setContentsMargins(0, 0, 0, 0);
    memoError = new QPlainTextEdit(panelLog);
    memoError->setObjectName("MemoError");
    memoError->setReadOnly(true);
    memoError->setBackgroundRole(QPalette::Base);
    logLayout->addWidget(memoError);
    // Stretch factor 1 gives the log all extra height.
    layout->addWidget(panelLog, 1);

    // activated fires only on a user pick; selectSource calls sourceChosen itself.
    connect(comboSourceFilename, &QComboBox::activated, this, &TFormMainQorpak::sourceChosen);
    connect(buttonBrowseSource, &QPushButton::clicked, this, &TFormMainQorpak::browseSource);
    connect(buttonBrowseDest, &QPushButton::clicked, this, &TFormMainQorpak::browseDest);
    connect(buttonStart, &QPushButton::clicked, this, &TFormMainQorpak::start);
    connect(buttonCancel, &QPushButton::clicked, this, &TFormMainQorpak::cancelClicked);

    // Each report records its archive and member and marks the member read-only under destPath;
    // start makes every recorded file writable again. A report for the same member (compared
    // without case) within kProgressStep of the last one shown returns before processEvents and
    // leaves `cont` as the caller set it. Example: reports at 0, 0.5 MiB and 1.2 MiB for one
    // member show the first and third only. lastProgressSize_ moves only when a report is shown.
    unrar.onProgress = [this](TUnRAR&, const std::string& archive, const std::string& name, int64_t size,
                              int64_t maxSize, bool& cont) {
        touchedArchives.insert(archive);
        touchedFiles.insert(name);
        setReadOnlyAttribute(joinPath(destPath, name), true);
        if (iequals(name, lastProgressFile_) && size - lastProgressSize_ <= kProgressStep) return;
        labelInfo1->setText(q(extractFileName(archive)));
        labelInfo2->setText(q(name + " (" + formatCount(size) + " / " + formatCount(maxSize) + ")"));
        // An empty or unsized member is done when it is reported.
        const double percent = maxSize > 0 ? static_cast<double>(size) * 100.0 / static_cast<double>(maxSize) : 100.0;
        progressBar->setValue(static_cast<int>(std::lround(percent)));
        setWindowTitle(QString::asprintf("%.1f%% - %s - %s", percent, extractFileName(name).c_str(), kQorpakTitle));
        // `cont` is read after processEvents, so a Cancel click handled just now is answered in
        // this same report.
        QCoreApplication::processEvents();
        cont = !cancelRequested;
        lastProgressFile_ = name;
        lastProgressSize_ = size;
    };
    unrar.onVolChange = [this](TUnRAR&, const std::string& archive, bool& cont) {
        labelInfo1->setText(q(extractFileName(archive)));
        QCoreApplication::processEvents();
        cont = !cancelRequested;
    };
    // On cancel `archive` keeps the expected path and `cont` is false; the label shows whichever
    // path remains.
    unrar.onVolFind = [this](TUnRAR&, std::string& archive, bool& cont) {
        QString path = q(archive);
        cont = prompts_->findVolume(this, path);
        if (cont) archive = s(path);
        labelInfo1->setText(q(extractFileName(archive)));
    };
    // A cancelled dialog leaves `password` as it was.
    unrar.onPasswordNeeded = [this](TUnRAR&, std::string& password, int maxLen) {
        QString answer;
        if (prompts_->askPassword(this, maxLen, answer)) password = s(answer);
    };
    // Each error becomes a block of lines ended by a blank one; an empty archive or file name is
    // left out.
    unrar.onError = [this](TUnRAR&, int code, const std::string& source, const std::string& dest) {
        addLog(QString("*** Error: %1 - %2").arg(code).arg(q(unrarErrorText(code))));
        if (!source.empty()) addLog("    Archive: " + q(source));
        if (!dest.empty()) addLog("    File: " + q(dest));
        addLog("");
    };
    // The archive comes from the library object, as the callback gives only the member name.
    unrar.onRefused = [this](TUnRAR& u, const std::string& name, const std::string& reason) {
        addLog("*** Refused: " + q(reason));
        if (!u.archiveName().empty()) addLog("    Archive: " + q(u.archiveName()));
        if (!name.empty()) addLog("    File: " + q(name));
        addLog("");
    };

    // Options are read once here; only the destination folder and the checkbox are shown, and
    // lastSourcePath is used by browseSource.
    TQorpakOptions options;
    options.load(optionsPath_);
    lastSourcePath = options.lastSourcePath;
    lastDestPath = options.lastDestPath;
    deleteRarFiles = options.deleteRarFiles;
    editDestPath->setText(q(lastDestPath));
    checkDeleteRarFiles->setChecked(deleteRarFiles);
    setIdleLayout();
}

TFormMainQorpak::~TFormMainQorpak() {
    // A window destroyed mid-run still has the busy cursor pushed by setBusyLayout, so it is
    // popped here.
    if (busy) QApplication::restoreOverrideCursor();
}

// A leading "--" is skipped so the path after it is used; anything that is not an existing regular
// file is ignored.
void TFormMainQorpak::handleCommandLine(const QStringList& args) {
    QString first = args.value(0);
    if (first == "--") first = args.value(1);
    if (!first.isEmpty() && QFileInfo(first).isFile()) selectSource(first);
}

void TFormMainQorpak::selectSource(const QString& path) {
    // Matching is exact and case-sensitive. A new path is added and, when findFirstVolume names
    // another file, that first volume is added too and made current. So picking a.part03.rar
    // selects a.part01.rar and keeps the pick in the list. A path already listed is selected as it
    // is.
    int index = comboSourceFilename->findText(path, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index < 0) {
        comboSourceFilename->addItem(path);
        comboSourceFilename->setItemData(comboSourceFilename->count() - 1, path, Qt::ToolTipRole);
        index = comboSourceFilename->count() - 1;
        const QString first = q(findFirstVolume(s(path)));
        // A first volume that differs from the path only in case counts as the same file.
        if (!iequals(s(first), s(path))) {
            index = comboSourceFilename->findText(first, Qt::MatchFixedString | Qt::MatchCaseSensitive);
            if (index < 0) {
                comboSourceFilename->addItem(first);
                index = comboSourceFilename->count() - 1;
                comboSourceFilename->setItemData(index, first, Qt::ToolTipRole);
            }
        }
    }
    comboSourceFilename->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, so the destination is refreshed by calling
    // sourceChosen directly.
    sourceChosen(index);
}

void TFormMainQorpak::sourceChosen(int index) {
    const std::string path = s(comboSourceFilename->itemText(index));
    comboSourceFilename->setToolTip(q(path));
    const std::string base = volumeSetBaseName(path);
    // The proposed destination is the last destination folder, or else the archive's own folder,
    // joined with the set's base name. Example: lastDestPath "/out" and "/dl/movie.part02.rar"
    // give joinPath("/out", "movie").
    editDestPath->setText(q(joinPath(lastDestPath.empty() ? extractFileDir(path) : lastDestPath, base)));
}

void TFormMainQorpak::browseSource() {
    // An empty field opens the dialog in the last source folder; otherwise it opens in the entry's
    // folder with its name preselected.
    const std::string current = s(comboSourceFilename->currentText().trimmed());
    const QString chosen = current.empty()
                               ? prompts_->chooseArchive(this, q(lastSourcePath), QString())
                               : prompts_->chooseArchive(this, q(extractFileDir(current)), q(extractFileName(current)));
    if (!chosen.isEmpty()) selectSource(chosen);
}

void TFormMainQorpak::browseDest() {
    std::string start = s(editDestPath->text().trimmed());
    // A typed path that is not a folder falls back to its parent folder.
    if (!isDirectory(start)) start = extractFileDir(start);
    // This fallback geometry is used when the window has no screen.
    QRect screen(0, 0, 1024, 768);
    if (const QScreen* sc = this->screen()) screen = sc->availableGeometry();
    const QPoint pos = folderDialogPosition(frameGeometry(), QSize(560, 420), screen);
    const QString chosen = prompts_->chooseFolder(this, q(start), pos);
    if (!chosen.isEmpty()) editDestPath->setText(chosen);
}

void TFormMainQorpak::cancelClicked() {
    // While busy, Cancel only raises the flag; the run stops when a callback reports it.
    if (busy)
        cancelRequested = true;
    else
        close();
}

void TFormMainQorpak::reject() {
    // Escape and closing the window: no way out while a run is busy.
    if (busy) {
        cancelRequested = true;
        return;
    }
    QDialog::reject();
}

// Closing the window while busy is ignored outright and, unlike reject, raises no cancel request.
void TFormMainQorpak::closeEvent(QCloseEvent* event) {
    if (busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFormMainQorpak::start() {
    // start is public and processEvents runs during extraction, so a nested call is refused here.
    if (busy) return;
    const QString source = comboSourceFilename->currentText().trimmed();
    const QString dest = editDestPath->text().trimmed();
    if (source.isEmpty() || dest.isEmpty()) {
        (source.isEmpty() ? static_cast<QWidget*>(comboSourceFilename) : editDestPath)->setFocus();
        prompts_->showMessage(this, "Field is required");
        return;
    }
    const std::string src = s(source);
    const std::string dst = s(dest);
    // Only the folders are remembered. Example: destination "/out/movie" stores "/out", which
    // sourceChosen later joins with the next base name.
    lastSourcePath = extractFileDir(src);
    lastDestPath = extractFileDir(dst);
    deleteRarFiles = checkDeleteRarFiles->isChecked();
    // Options are saved before the run; if saving fails, the message is shown and nothing is
    // extracted.
    try {
        TQorpakOptions options;
        options.lastSourcePath = lastSourcePath;
        options.lastDestPath = lastDestPath;
        options.deleteRarFiles = deleteRarFiles;
        options.save(optionsPath_);
    } catch (const EQorError& e) {
        prompts_->showMessage(this, e.what());
        return;
    }

    // Clearing the throttle state makes the first report of the run always show.
    lastProgressFile_.clear();
    lastProgressSize_ = 0;
    touchedArchives.clear();
    touchedFiles.clear();
    destPath = dst;
    busy = true;
    setBusyLayout();
    labelInfo1->setText(q(extractFileName(src)));
    labelInfo2->clear();

    bool ok = false;
    bool ran = false;
    // `ran` separates a thrown exception (message box, nothing logged) from extract returning
    // false ("*** ABORTED").
    try {
        ok = unrar.extract(src, dst);
        ran = true;
    } catch (const std::exception& e) {
        prompts_->showMessage(this, e.what());
    }
    if (ran) {
        if (ok) {
            addLog("*** Finished");
            // Only archives that appeared in progress reports are deleted; a failed removal is
            // ignored so the rest are still tried.
            if (deleteRarFiles)
                for (const std::string& archive : touchedArchives) {
                    try {
                        removeFile(archive);
                    } catch (const EQorError&) {
                    }
                }
        } else {
            addLog("*** ABORTED");
        }
    }
    // Every recorded member is made writable again whatever the outcome, including after an
    // exception.
    for (const std::string& name : touchedFiles) setReadOnlyAttribute(joinPath(destPath, name), false);
    busy = false;
    setIdleLayout();
    // A successful run closes the window; otherwise it stays open with its log.
    if (ok) close();
}

QStringList TFormMainQorpak::logLines() const {
    // Splitting an empty text would give one empty line, so an empty log yields an empty list.
    QStringList lines = memoError->toPlainText().split('\n');
    if (memoError->toPlainText().isEmpty()) lines.clear();
    return lines;
}

void TFormMainQorpak::addLog(const QString& line) {
    memoError->appendPlainText(line);
    // The first line after the log was hidden shows the panel and refits the window. processEvents
    // makes each line appear during a run.
    if (!panelLog->isVisibleTo(this)) {
        panelLog->setVisible(true);
        fitHeight();
    }
    QCoreApplication::processEvents();
}

void TFormMainQorpak::setIdleLayout() {
    // The cursor is popped only if one was pushed, so an idle layout never pops a cursor it did
    // not push.
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    for (QWidget* w : std::initializer_list<QWidget*>{comboSourceFilename, buttonBrowseSource, editDestPath,
                                                      buttonBrowseDest, checkDeleteRarFiles, buttonStart})
        w->setEnabled(true);
    buttonCancel->setText("Close");
    panelProgress->setVisible(false);
    // A log with text stays visible after the run.
    panelLog->setVisible(!memoError->toPlainText().isEmpty());
    setWindowTitle(kQorpakTitle);
    // This drops the 400-pixel minimum set by setBusyLayout.
    setMinimumHeight(0);
    fitHeight();
}

void TFormMainQorpak::setBusyLayout() {
    // Each run starts with no pending cancel and an empty log.
    cancelRequested = false;
    labelInfo1->clear();
    labelInfo2->clear();
    progressBar->setValue(0);
    memoError->clear();
    for (QWidget* w : std::initializer_list<QWidget*>{comboSourceFilename, buttonBrowseSource, editDestPath,
                                                      buttonBrowseDest, checkDeleteRarFiles, buttonStart})
        w->setEnabled(false);
    buttonCancel->setText("Cancel");
    panelProgress->setVisible(true);
    panelLog->setVisible(true);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // This lifts the maximum height that fitHeight pins in the idle layout.
    setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumHeight(400);
    if (height() < 400) resize(width(), 400);
}

void TFormMainQorpak::fitHeight() {
    // Activating first makes sizeHint reflect the panels just shown or hidden.
    layout()->activate();
    if (panelLog->isVisibleTo(this)) {
        setMaximumHeight(QWIDGETSIZE_MAX);
        if (height() < 300) resize(width(), 300);
    } else {
        // Without the log, the window is pinned to its hint height; with it, the window is at
        // least 300 pixels tall and freely resizable.
        const int h = sizeHint().height();
        setMaximumHeight(h);
        resize(width(), h);
    }
}

}  // namespace qor
