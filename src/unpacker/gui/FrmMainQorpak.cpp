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

constexpr int64_t kProgressStep = 1048576;

}  // namespace

TFormMainQorpak::TFormMainQorpak(TQorpakPrompts* prompts, const std::string& optionsPath,
                                 const std::string& libraryName, QWidget* parent)
    : QDialog(parent), Unrar(libraryName), prompts_(prompts), optionsPath_(optionsPath) {
    if (!prompts_) {
        ownPrompts_ = std::make_unique<TDialogPrompts>();
        prompts_ = ownPrompts_.get();
    }
    setWindowTitle(kQorpakTitle);
    setObjectName("FormMainQorpak");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Unpack from the following RAR-archive:", this));
    auto* sourceRow = new QHBoxLayout;
    ComboSourceFilename = new QComboBox(this);
    ComboSourceFilename->setObjectName("ComboSourceFilename");
    ComboSourceFilename->setEditable(true);
    ComboSourceFilename->setInsertPolicy(QComboBox::NoInsert);
    ComboSourceFilename->setItemDelegate(new ElideMiddleDelegate(ComboSourceFilename));
    ComboSourceFilename->setMinimumWidth(420);
    ComboSourceFilename->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ButtonBrowseSource = new QPushButton("Browse...", this);
    sourceRow->addWidget(ComboSourceFilename);
    sourceRow->addWidget(ButtonBrowseSource);
    layout->addLayout(sourceRow);

    layout->addWidget(new QLabel("Destination folder:", this));
    auto* destRow = new QHBoxLayout;
    EditDestPath = new QLineEdit(this);
    EditDestPath->setObjectName("EditDestPath");
    ButtonBrowseDest = new QPushButton("Browse...", this);
    destRow->addWidget(EditDestPath);
    destRow->addWidget(ButtonBrowseDest);
    layout->addLayout(destRow);

    auto* actionRow = new QHBoxLayout;
    CheckDeleteRarFiles = new QCheckBox("Delete RAR-files", this);
    ButtonStart = new QPushButton("Start", this);
    ButtonStart->setDefault(true);
    ButtonStart->setAutoDefault(true);
    ButtonCancel = new QPushButton("Close", this);
    ButtonCancel->setAutoDefault(false);
    actionRow->addWidget(CheckDeleteRarFiles);
    actionRow->addStretch();
    actionRow->addWidget(ButtonStart);
    actionRow->addWidget(ButtonCancel);
    layout->addLayout(actionRow);

    PanelProgress = new QWidget(this);
    auto* grid = new QGridLayout(PanelProgress);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel("Archive:", PanelProgress), 0, 0);
    LabelInfo1 = new QLabel(PanelProgress);
    grid->addWidget(LabelInfo1, 0, 1);
    grid->addWidget(new QLabel("File in archive:", PanelProgress), 1, 0);
    LabelInfo2 = new QLabel(PanelProgress);
    grid->addWidget(LabelInfo2, 1, 1);
    ProgressBar = new QProgressBar(PanelProgress);
    ProgressBar->setRange(0, 100);
    grid->addWidget(ProgressBar, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(PanelProgress);

    PanelLog = new QWidget(this);
    auto* logLayout = new QVBoxLayout(PanelLog);
    logLayout->setContentsMargins(0, 0, 0, 0);
    MemoError = new QPlainTextEdit(PanelLog);
    MemoError->setObjectName("MemoError");
    MemoError->setReadOnly(true);
    MemoError->setBackgroundRole(QPalette::Base);
    logLayout->addWidget(MemoError);
    layout->addWidget(PanelLog, 1);

    connect(ComboSourceFilename, &QComboBox::activated, this, &TFormMainQorpak::sourceChosen);
    connect(ButtonBrowseSource, &QPushButton::clicked, this, &TFormMainQorpak::browseSource);
    connect(ButtonBrowseDest, &QPushButton::clicked, this, &TFormMainQorpak::browseDest);
    connect(ButtonStart, &QPushButton::clicked, this, &TFormMainQorpak::start);
    connect(ButtonCancel, &QPushButton::clicked, this, &TFormMainQorpak::cancelClicked);

    Unrar.OnProgress = [this](TUnRAR&, const std::string& archive, const std::string& name, int64_t size,
                              int64_t maxSize, bool& cont) {
        TouchedArchives.insert(archive);
        TouchedFiles.insert(name);
        setReadOnlyAttribute(joinPath(DestPath, name), true);
        if (iequals(name, lastProgressFile_) && size - lastProgressSize_ <= kProgressStep) return;
        LabelInfo1->setText(q(extractFileName(archive)));
        LabelInfo2->setText(q(name + " (" + formatCount(size) + " / " + formatCount(maxSize) + ")"));
        // An empty or unsized member is done when it is reported.
        const double percent = maxSize > 0 ? static_cast<double>(size) * 100.0 / static_cast<double>(maxSize) : 100.0;
        ProgressBar->setValue(static_cast<int>(std::lround(percent)));
        setWindowTitle(QString::asprintf("%.1f%% - %s - %s", percent, extractFileName(name).c_str(), kQorpakTitle));
        QCoreApplication::processEvents();
        cont = !CancelRequested;
        lastProgressFile_ = name;
        lastProgressSize_ = size;
    };
    Unrar.OnVolChange = [this](TUnRAR&, const std::string& archive, bool& cont) {
        LabelInfo1->setText(q(extractFileName(archive)));
        QCoreApplication::processEvents();
        cont = !CancelRequested;
    };
    Unrar.OnVolFind = [this](TUnRAR&, std::string& archive, bool& cont) {
        QString path = q(archive);
        cont = prompts_->findVolume(this, path);
        if (cont) archive = s(path);
        LabelInfo1->setText(q(extractFileName(archive)));
    };
    Unrar.OnPasswordNeeded = [this](TUnRAR&, std::string& password, int maxLen) {
        QString answer;
        if (prompts_->askPassword(this, maxLen, answer)) password = s(answer);
    };
    Unrar.OnError = [this](TUnRAR&, int code, const std::string& source, const std::string& dest) {
        addLog(QString("*** Error: %1 - %2").arg(code).arg(q(unrarErrorText(code))));
        if (!source.empty()) addLog("    Archive: " + q(source));
        if (!dest.empty()) addLog("    File: " + q(dest));
        addLog("");
    };
    Unrar.OnRefused = [this](TUnRAR& u, const std::string& name, const std::string& reason) {
        addLog("*** Refused: " + q(reason));
        if (!u.archiveName().empty()) addLog("    Archive: " + q(u.archiveName()));
        if (!name.empty()) addLog("    File: " + q(name));
        addLog("");
    };

    TQorpakOptions options;
    options.load(optionsPath_);
    LastSourcePath = options.LastSourcePath;
    LastDestPath = options.LastDestPath;
    DeleteRarFiles = options.DeleteRarFiles;
    EditDestPath->setText(q(LastDestPath));
    CheckDeleteRarFiles->setChecked(DeleteRarFiles);
    setIdleLayout();
}

TFormMainQorpak::~TFormMainQorpak() {
    if (Busy) QApplication::restoreOverrideCursor();
}

void TFormMainQorpak::handleCommandLine(const QStringList& args) {
    QString first = args.value(0);
    if (first == "--") first = args.value(1);
    if (!first.isEmpty() && QFileInfo(first).isFile()) selectSource(first);
}

void TFormMainQorpak::selectSource(const QString& path) {
    int index = ComboSourceFilename->findText(path, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index < 0) {
        ComboSourceFilename->addItem(path);
        ComboSourceFilename->setItemData(ComboSourceFilename->count() - 1, path, Qt::ToolTipRole);
        index = ComboSourceFilename->count() - 1;
        const QString first = q(findFirstVolume(s(path)));
        if (!iequals(s(first), s(path))) {
            index = ComboSourceFilename->findText(first, Qt::MatchFixedString | Qt::MatchCaseSensitive);
            if (index < 0) {
                ComboSourceFilename->addItem(first);
                index = ComboSourceFilename->count() - 1;
                ComboSourceFilename->setItemData(index, first, Qt::ToolTipRole);
            }
        }
    }
    ComboSourceFilename->setCurrentIndex(index);
    sourceChosen(index);
}

void TFormMainQorpak::sourceChosen(int index) {
    const std::string path = s(ComboSourceFilename->itemText(index));
    ComboSourceFilename->setToolTip(q(path));
    const std::string base = volumeSetBaseName(path);
    EditDestPath->setText(q(joinPath(LastDestPath.empty() ? extractFileDir(path) : LastDestPath, base)));
}

void TFormMainQorpak::browseSource() {
    const std::string current = s(ComboSourceFilename->currentText().trimmed());
    const QString chosen = current.empty()
                               ? prompts_->chooseArchive(this, q(LastSourcePath), QString())
                               : prompts_->chooseArchive(this, q(extractFileDir(current)), q(extractFileName(current)));
    if (!chosen.isEmpty()) selectSource(chosen);
}

void TFormMainQorpak::browseDest() {
    std::string start = s(EditDestPath->text().trimmed());
    if (!isDirectory(start)) start = extractFileDir(start);
    QRect screen(0, 0, 1024, 768);
    if (const QScreen* sc = this->screen()) screen = sc->availableGeometry();
    const QPoint pos = folderDialogPosition(frameGeometry(), QSize(560, 420), screen);
    const QString chosen = prompts_->chooseFolder(this, q(start), pos);
    if (!chosen.isEmpty()) EditDestPath->setText(chosen);
}

void TFormMainQorpak::cancelClicked() {
    if (Busy)
        CancelRequested = true;
    else
        close();
}

void TFormMainQorpak::reject() {
    // Escape and closing the window: no way out while a run is busy.
    if (Busy) {
        CancelRequested = true;
        return;
    }
    QDialog::reject();
}

void TFormMainQorpak::closeEvent(QCloseEvent* event) {
    if (Busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFormMainQorpak::start() {
    if (Busy) return;
    const QString source = ComboSourceFilename->currentText().trimmed();
    const QString dest = EditDestPath->text().trimmed();
    if (source.isEmpty() || dest.isEmpty()) {
        (source.isEmpty() ? static_cast<QWidget*>(ComboSourceFilename) : EditDestPath)->setFocus();
        prompts_->showMessage(this, "Field is required");
        return;
    }
    const std::string src = s(source);
    const std::string dst = s(dest);
    LastSourcePath = extractFileDir(src);
    LastDestPath = extractFileDir(dst);
    DeleteRarFiles = CheckDeleteRarFiles->isChecked();
    try {
        TQorpakOptions options;
        options.LastSourcePath = LastSourcePath;
        options.LastDestPath = LastDestPath;
        options.DeleteRarFiles = DeleteRarFiles;
        options.save(optionsPath_);
    } catch (const EQorError& e) {
        prompts_->showMessage(this, e.what());
        return;
    }

    lastProgressFile_.clear();
    lastProgressSize_ = 0;
    TouchedArchives.clear();
    TouchedFiles.clear();
    DestPath = dst;
    Busy = true;
    setBusyLayout();
    LabelInfo1->setText(q(extractFileName(src)));
    LabelInfo2->clear();

    bool ok = false;
    bool ran = false;
    try {
        ok = Unrar.extract(src, dst);
        ran = true;
    } catch (const std::exception& e) {
        prompts_->showMessage(this, e.what());
    }
    if (ran) {
        if (ok) {
            addLog("*** Finished");
            if (DeleteRarFiles)
                for (const std::string& archive : TouchedArchives) {
                    try {
                        removeFile(archive);
                    } catch (const EQorError&) {
                    }
                }
        } else {
            addLog("*** ABORTED");
        }
    }
    for (const std::string& name : TouchedFiles) setReadOnlyAttribute(joinPath(DestPath, name), false);
    Busy = false;
    setIdleLayout();
    if (ok) close();
}

QStringList TFormMainQorpak::logLines() const {
    QStringList lines = MemoError->toPlainText().split('\n');
    if (MemoError->toPlainText().isEmpty()) lines.clear();
    return lines;
}

void TFormMainQorpak::addLog(const QString& line) {
    MemoError->appendPlainText(line);
    if (!PanelLog->isVisibleTo(this)) {
        PanelLog->setVisible(true);
        fitHeight();
    }
    QCoreApplication::processEvents();
}

void TFormMainQorpak::setIdleLayout() {
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    for (QWidget* w : std::initializer_list<QWidget*>{ComboSourceFilename, ButtonBrowseSource, EditDestPath,
                                                      ButtonBrowseDest, CheckDeleteRarFiles, ButtonStart})
        w->setEnabled(true);
    ButtonCancel->setText("Close");
    PanelProgress->setVisible(false);
    PanelLog->setVisible(!MemoError->toPlainText().isEmpty());
    setWindowTitle(kQorpakTitle);
    setMinimumHeight(0);
    fitHeight();
}

void TFormMainQorpak::setBusyLayout() {
    CancelRequested = false;
    LabelInfo1->clear();
    LabelInfo2->clear();
    ProgressBar->setValue(0);
    MemoError->clear();
    for (QWidget* w : std::initializer_list<QWidget*>{ComboSourceFilename, ButtonBrowseSource, EditDestPath,
                                                      ButtonBrowseDest, CheckDeleteRarFiles, ButtonStart})
        w->setEnabled(false);
    ButtonCancel->setText("Cancel");
    PanelProgress->setVisible(true);
    PanelLog->setVisible(true);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumHeight(400);
    if (height() < 400) resize(width(), 400);
}

void TFormMainQorpak::fitHeight() {
    layout()->activate();
    if (PanelLog->isVisibleTo(this)) {
        setMaximumHeight(QWIDGETSIZE_MAX);
        if (height() < 300) resize(width(), 300);
    } else {
        const int h = sizeHint().height();
        setMaximumHeight(h);
        resize(width(), h);
    }
}

}  // namespace qor
