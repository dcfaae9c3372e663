/*
 * Runs the NZB article frame: a combo box of the NZB files from the engine's list file, with
 * Remove, Add and a files window, and the chosen file's header database shown in the inherited
 * list. Choosing an entry opens its database through the header manager and asks for a category
 * snapshot, and deselecting releases it. The filling_ flag mutes the combo's index signal while
 * code changes the box, so only the user's pick reaches selectNzb or deselect. Removal goes
 * through removeNzbFiles, whose hooks release the shown database before its file goes and then
 * drop its combo item.
 */
#include "ui/FrameNzbArticles.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Errors.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "config/Settings.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NZBHeaders.h"
#include "shell/Engine.h"
#include "ui/FormNzbFiles.h"
#include "ui/UiText.h"

namespace qor::ui {

// The prompts, file chooser and folder opener are replaceable members that get dialog-based
// defaults here. The box stays empty until loadList fills it.
TFrame_NZBArticles::TFrame_NZBArticles(TEngine& engine, QWidget* parent)
    : TFrame_Articles(engine, TypeNZB, parent) {
    setObjectName("Frame_NZBArticles");
    prompts = std::make_shared<TNzbDialogPrompts>(this);
    chooseFile = [](QWidget* p, const QString& folder) {
        return QFileDialog::getOpenFileName(p, "Choose an NZB-file", folder, "NZB-files (*.nzb);;All files (*)");
    };
    openFolder = openFolderInShell;

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    topArea()->addLayout(top);
    auto* caption = new QLabel("NZB-file:", this);
    comboFiles = new QComboBox(this);
    comboFiles->setObjectName("CBNZBFiles");
    comboFiles->setMinimumWidth(300);
    comboFiles->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    caption->setBuddy(comboFiles);
    buttonRemove = new QPushButton("Remove", this);
    buttonAdd = new QPushButton("Add...", this);
    buttonFiles = new QPushButton("NZB-files...", this);
    top->addWidget(caption);
    top->addWidget(comboFiles, 1);
    top->addWidget(buttonRemove);
    top->addWidget(buttonAdd);
    top->addWidget(buttonFiles);

    // Index -1 comes when the box is emptied. A real pick passes the item data, which is the raw
    // name rather than the display text.
    connect(comboFiles, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (filling_) return;
        if (i < 0)
            deselect();
        else
            selectNzb(comboFiles->itemData(i).toString().toStdString());
    });
    connect(buttonRemove, &QPushButton::clicked, this, [this] { removeCurrent(); });
    connect(buttonAdd, &QPushButton::clicked, this, &TFrame_NZBArticles::chooseAndImport);
    connect(buttonFiles, &QPushButton::clicked, this, &TFrame_NZBArticles::showFilesWindow);
    updateUi();
}

std::string TFrame_NZBArticles::sourceName() const { return current_; }

// An NZB list is filtered only by categories and the hidden flag, with no search, size or date
// filter.
void TFrame_NZBArticles::requestSnapshot() {
    if (!database()) return;
    list().startCategorySnapshot(categories(), includeHidden(), sortCode());
}

// An unreadable list is reported as a non-error message. The box is still filled with whatever the
// list holds, and listLoad_ keeps the result for removeNames.
void TFrame_NZBArticles::loadList() {
    listLoad_ = list_.loadFromFile(engine_.home().nzbListFile());
    if (listLoad_.status == LoadStatus::Unreadable) emit message(screenText(listLoad_.message), false);
    fillBox();
}

// The refill is muted, and the entry shown before is found again by its data. If that entry is
// gone, deselect runs after filling_ is cleared again.
void TFrame_NZBArticles::fillBox() {
    filling_ = true;
    comboFiles->clear();
    for (size_t i = 0; i < list_.count(); ++i) {
        const std::string& name = list_.item(i).name;
        comboFiles->addItem(screenText(name), QString::fromStdString(name));
    }
    const int at = current_.empty() ? -1 : comboFiles->findData(QString::fromStdString(current_));
    comboFiles->setCurrentIndex(at);
    filling_ = false;
    if (at < 0 && !current_.empty()) deselect();
    if (filesWindow_) filesWindow_->fill();
    updateUi();
}

void TFrame_NZBArticles::updateUi() {
    buttonRemove->setEnabled(!current_.empty());
    buttonFiles->setEnabled(list_.count() > 0);
    updateStatus();
}

// This returns false only for a name the list doesn't hold. It keeps the name as the list stores
// it. A name already shown with an open database returns true without reopening it. Errors while
// opening are reported as messages, and the call still returns true.
bool TFrame_NZBArticles::selectNzb(const std::string& name) {
    const int index = list_.indexOfName(name);
    if (index < 0) return false;
    const std::string entry = list_.item(static_cast<size_t>(index)).name;
    if (entry == current_ && database()) return true;
    deselect();
    current_ = entry;
    filling_ = true;
    comboFiles->setCurrentIndex(comboFiles->findData(QString::fromStdString(entry)));
    filling_ = false;
    try {
        TNZBHeaders* db = engine_.headerManager().openNZB(entry, true);
        if (!db) emit message(QString("The database of the NZB-file %1 is missing").arg(screenText(entry)), true);
        showDatabase(db, server_);
        requestSnapshot();
    } catch (const std::exception& e) {
        emit message(screenText(e.what()), true);
    }
    updateUi();
    return true;
}

// A failure to release the database is reported, but the selection is cleared anyway.
void TFrame_NZBArticles::deselect() {
    try {
        releaseDatabase();
    } catch (const std::exception& e) {
        emit message(screenText(e.what()), true);
    }
    current_.clear();
    filling_ = true;
    comboFiles->setCurrentIndex(-1);
    filling_ = false;
    updateUi();
}

// The files window closes before the database is released.
void TFrame_NZBArticles::shutDown() {
    if (filesWindow_) filesWindow_->close();
    deselect();
}

void TFrame_NZBArticles::entryAdded(const std::string& name) {
    fillBox();
    selectNzb(name);
}

// The shown entry is compared case-insensitively and deselected before its item goes. The removal
// shifts indexes, so the remaining current entry is found again by its data.
void TFrame_NZBArticles::entryRemoved(const std::string& name) {
    if (!current_.empty() && iequals(current_, name)) deselect();
    const int at = comboFiles->findData(QString::fromStdString(name));
    if (at >= 0) {
        filling_ = true;
        comboFiles->removeItem(at);
        comboFiles->setCurrentIndex(current_.empty() ? -1 : comboFiles->findData(QString::fromStdString(current_)));
        filling_ = false;
    }
    updateUi();
}

TNzbAddDecision TFrame_NZBArticles::decideAdd(const TMH_Statistics& stats) {
    return decideNzbAdd(stats, engine_.settings(), engine_.home().optionsFile(), *prompts);
}

TNzbRemoval TFrame_NZBArticles::removeCurrent() {
    if (current_.empty()) return {};
    return removeNames({current_});
}

// A list that failed to load is never rewritten, and the refusal carries the load message. The
// release hook frees the shown database before its file is deleted, and the removed hook updates
// the box afterwards. Every error is emitted on its own.
TNzbRemoval TFrame_NZBArticles::removeNames(const std::vector<std::string>& names) {
    TNzbRemoval r;
    if (!listWritable()) {
        r.errors.push_back("The list of NZB files is damaged and is kept as it is: " + listLoad_.message);
        emit message(screenText(r.errors.back()), true);
        return r;
    }
    TNzbRemovalHooks hooks;
    hooks.release = [this](const std::string& name) {
        if (!current_.empty() && iequals(current_, name)) deselect();
    };
    hooks.removed = [this](const std::string& name) { entryRemoved(name); };
    r = removeNzbFiles(names, list_, engine_.home(), engine_.settings(), *prompts, hooks);
    if (filesWindow_) filesWindow_->fill();
    for (const std::string& e : r.errors) emit message(screenText(e), true);
    updateUi();
    return r;
}

// The window is created once as a separate top-level window owned by this frame, and it is
// refilled each time it is shown.
void TFrame_NZBArticles::showFilesWindow() {
    if (!filesWindow_) {
        filesWindow_ = new TFormNZBFiles(list_, this);
        filesWindow_->setWindowFlag(Qt::Window);
        connect(filesWindow_, &TFormNZBFiles::viewRequested, this, [this](const std::string& name) { selectNzb(name); });
        connect(filesWindow_, &TFormNZBFiles::openFolderRequested, this,
                [this](const std::string& name) { openDownloadFolder(name); });
        connect(filesWindow_, &TFormNZBFiles::removeRequested, this,
                [this](const std::vector<std::string>& names) { removeNames(names); });
    }
    filesWindow_->fill();
    filesWindow_->show();
    filesWindow_->raise();
}

// An empty path means the dialog was cancelled. The chosen folder is remembered and saved, and a
// failed save is reported while the import is still requested.
void TFrame_NZBArticles::chooseAndImport() {
    TSettings& settings = engine_.settings();
    const QString path = chooseFile ? chooseFile(this, QString::fromStdString(settings.lastNZBOpenPath)) : QString();
    if (path.isEmpty()) return;
    settings.lastNZBOpenPath = extractFileDir(path.toStdString());
    try {
        settings.saveToFile(engine_.home().optionsFile());
    } catch (const std::exception& e) {
        emit message(screenText(e.what()), true);
    }
    emit importRequested(path);
}

// Nothing happens without a download root. A missing opener, or one that returns false, gives an
// error message.
void TFrame_NZBArticles::openDownloadFolder(const std::string& name) {
    const std::string& root = engine_.settings().attDestPath;
    if (root.empty()) return;
    const std::string folder = nzbDownloadFolder(root, name);
    if (!openFolder || !openFolder(folder))
        emit message("Cannot open the download folder " + screenText(folder), true);
}

}  // namespace qor::ui
