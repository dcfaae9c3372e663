/*
 * Runs the settings dialog. The constructor loads the engine's settings, blacklist, include list
 * and exclude list into the form's own members through assign, builds six tab pages, and calls
 * fill() to copy those members into the widgets. OK goes through accept(), which commits only when
 * takeInput() has checked every field and written the values back into the members. Changing the
 * NZB association or the data folder acts at once from its own button. The data-folder move runs
 * through the engine while runMove() waits in a nested event loop. Folder choice, questions and
 * messages go through the chooseFolder, ask and showMessage members, which default to Qt's
 * standard dialogs.
 */
#include "ui/FrmOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QPointer>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>

#include "common/Errors.h"
#include "common/StrTools.h"
#include "headers/MessageHeaders.h"
#include "shell/Engine.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

// Window title for every box that ask and showMessage open.
constexpr const char* kBoxTitle = "Trevasso";
// Offered in the combo in this order. fill() selects the entry whose text matches
// headersPackageSize, so a stored size outside this list leaves the combo with no selection.
const char* const kPackageSizes[] = {"1000", "2000", "5000", "10000", "20000", "50000"};

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Each helper below creates a widget owned by parent and gives it an object name.
QCheckBox* check(QWidget* parent, const char* name, const QString& caption) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    return c;
}

QSpinBox* spin(QWidget* parent, const char* name, int low, int high) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(low, high);
    return s;
}

// No wrapping, so each visible line is one list entry when memoLines splits the text on '\n'.
QPlainTextEdit* memo(QWidget* parent, const char* name) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

// Plain text format, so the text is always shown literally and never read as rich text.
QLabel* note(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Converts each entry with screenText and joins them with '\n'. An empty list gives an empty box.
QString memoText(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& l : lines) out << screenText(l);
    return out.join('\n');
}

// An empty box still splits into one empty string, so cleanListLines always receives at least one
// line.
std::vector<std::string> memoLines(const QPlainTextEdit* m) {
    std::vector<std::string> lines;
    for (const QString& l : m->toPlainText().split('\n')) lines.push_back(engineText(l));
    return cleanListLines(lines);
}

// A check box that shows a state the user changes only through its button.
void makeReadOnly(QCheckBox* c) {
    // Clicks pass through and the box cannot take focus, so only setChecked calls from fill() and
    // changeAssociation() change it.
    c->setAttribute(Qt::WA_TransparentForMouseEvents);
    c->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

TFormOptions::TFormOptions(TEngine& engine, QWidget* parent) : TFormTitle(parent), engine_(engine) {
    setObjectName("FormOptions");
    setTitle("Settings");
    settings.assign(engine.settings());
    blacklist.assign(engine.blacklist());
    includeList.assign(engine.includeList());
    excludeList.assign(engine.excludeList());
    // Set before fill(), whose isAssociated() call is the first use of association here.
    association.programPath = QApplication::applicationFilePath();

    // Default hooks. Every folder choice, question and message in this form goes through these
    // three members.
    chooseFolder = [](QWidget* p, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(p, title, start, QFileDialog::ShowDirsOnly);
    };
    ask = [](QWidget* p, const QString& text) {
        return QMessageBox::question(p, kBoxTitle, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    showMessage = [](QWidget* p, const QString& text, bool error) {
        if (error)
            QMessageBox::critical(p, kBoxTitle, text);
        else
            QMessageBox::information(p, kBoxTitle, text);
    };

    // Each tab's index is what the Page values passed to setCurrentIndex select, so this addTab
    // order and those values must agree.
    pages = new QTabWidget(this);
    pages->setObjectName("Pages");
    pages->addTab(buildDownloadFolderPage(), "1. Download folder");
    pages->addTab(buildJobQueuePage(), "2. Download/Job-Queue");
    pages->addTab(buildBlacklistPage(), "3. Blacklist");
    pages->addTab(buildNZBPage(), "4. NZB");
    pages->addTab(buildOtherPage(), "5. Other");
    pages->addTab(buildQorFolderPage(), "6. Qor folder");

    auto* buttons = new QDialogButtonBox(this);
    buttonOK = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    buttonOK->setObjectName("ButtonOK");
    buttonOK->setDefault(true);
    buttonCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    buttonCancel->setObjectName("ButtonCancel");
    buttonHelp = buttons->addButton("Help", QDialogButtonBox::HelpRole);
    buttonHelp->setObjectName("ButtonHelp");
    // OK is routed to the form's accept(), which may refuse. Cancel goes straight to
    // QDialog::reject, so nothing from the widgets reaches the members.
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormOptions::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Help does nothing unless onHelp has been set.
    connect(buttonHelp, &QPushButton::clicked, this, [this] {
        if (onHelp) onHelp();
    });

    auto* layout = new QVBoxLayout(body());
    layout->addWidget(pages, 1);
    layout->addWidget(buttons);
    resize(760, 540);
    // Needs every page built first, because fill() writes to widgets on all six of them.
    fill();
}

QWidget* TFormOptions::buildDownloadFolderPage() {
    auto* page = new QWidget;
    editAttDestPath = new QLineEdit(page);
    editAttDestPath->setObjectName("EditAttDestPath");
    buttonBrowse = button(page, "ButtonBrowse", "Browse...");
    checkSubFolder = check(page, "CheckSubFolder", "create subfolders per newsgroup");
    memoInclude = memo(page, "MemoInclude");
    memoExclude = memo(page, "MemoExclude");
    buttonStandard = button(page, "ButtonStandard", "Standard");
    connect(buttonBrowse, &QPushButton::clicked, this, &TFormOptions::browseDownloadFolder);
    // Standard changes only the two boxes: the include box is cleared and the exclude box gets a
    // default-constructed TAttExcludeList's items. The lists themselves change only when OK passes
    // takeInput().
    connect(buttonStandard, &QPushButton::clicked, this, [this] {
        memoInclude->clear();
        TAttExcludeList standard;
        memoExclude->setPlainText(memoText(standard.items()));
    });

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("Save extracted files into the following disk folder:", page));
    auto* row = new QHBoxLayout;
    row->addWidget(editAttDestPath, 1);
    row->addWidget(buttonBrowse);
    layout->addLayout(row);
    layout->addWidget(checkSubFolder);
    auto* masks = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Save:", page));
    left->addWidget(memoInclude);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel("But do not save:", page));
    right->addWidget(memoExclude);
    masks->addLayout(left);
    masks->addLayout(right);
    layout->addLayout(masks, 1);
    layout->addWidget(buttonStandard, 0, Qt::AlignRight);
    return page;
}

QWidget* TFormOptions::buildJobQueuePage() {
    auto* page = new QWidget;
    checkOtherServers = check(page, "CheckOtherServers", "download from other servers, if article does not exist anymore");
    checkXPAT = check(page, "CheckXPAT", "search missing headers with XPAT");
    checkXPATOtherServers = check(page, "CheckXPATOtherServers", "also search on other servers");
    checkIncomplete = check(page, "CheckIncomplete", "process incomplete articles");
    checkIncompleteExt = check(page, "CheckIncompleteExt", "add \".incomplete\"");
    // The spin boxes clamp to these ranges, so a stored value outside one is shown, and later
    // saved, as the nearest bound.
    spinArticleJobs = spin(page, "SpinArticleJobs", 1, 20);
    spinArticleConnections = spin(page, "SpinArticleConnections", 1, 100);
    spinHeaderJobs = spin(page, "SpinHeaderJobs", 1, 5);
    spinHeaderConnections = spin(page, "SpinHeaderConnections", 1, 10);
    comboPackageSize = new QComboBox(page);
    comboPackageSize->setObjectName("ComboPackageSize");
    for (const char* s : kPackageSizes) comboPackageSize->addItem(s);
    spinMaxArticleMB = spin(page, "SpinMaxArticleMB", 1, 4096);
    // These connections keep a dependent box enabled only while its parent box is checked. They
    // react only to a change of state.
    connect(checkXPAT, &QCheckBox::toggled, checkXPATOtherServers, &QWidget::setEnabled);
    connect(checkIncomplete, &QCheckBox::toggled, checkIncompleteExt, &QWidget::setEnabled);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(checkOtherServers);
    layout->addWidget(checkXPAT);
    // Lambda called on the spot to build the indented row for checkXPATOtherServers.
    auto* indent = [&](QWidget* w) {
        auto* row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(w, 1);
        return row;
    }(checkXPATOtherServers);
    layout->addLayout(indent);
    layout->addWidget(checkIncomplete);
    auto* row = new QHBoxLayout;
    row->addSpacing(20);
    row->addWidget(checkIncompleteExt, 1);
    layout->addLayout(row);
    auto* form = new QFormLayout;
    form->addRow("Max. number of concurrent \"article\"-jobs:", spinArticleJobs);
    form->addRow("Max. number of connections per \"article\"-job:", spinArticleConnections);
    form->addRow("Max. number of concurrent \"header\"-jobs:", spinHeaderJobs);
    form->addRow("Max. number of connections per \"header\"-job:", spinHeaderConnections);
    form->addRow("Package size (Number of headers per connection):", comboPackageSize);
    form->addRow("Largest article in MiB (larger ones count as damaged):", spinMaxArticleMB);
    layout->addLayout(form);
    layout->addStretch(1);
    return page;
}

QWidget* TFormOptions::buildBlacklistPage() {
    auto* page = new QWidget;
    memoBlacklist = memo(page, "MemoBlacklist");
    buttonClearBlacklist = button(page, "ButtonClearBlacklist", "Clear");
    connect(buttonClearBlacklist, &QPushButton::clicked, memoBlacklist, &QPlainTextEdit::clear);
    auto* layout = new QVBoxLayout(page);
    // An empty box alone does not say what it is for.
    layout->addWidget(new QLabel("Articles from these senders are hidden (one sender per line, \"*\" and \"?\" as "
                                 "wildcards, e.g. *spammer*):",
                                 page));
    layout->addWidget(memoBlacklist, 1);
    layout->addWidget(buttonClearBlacklist, 0, Qt::AlignRight);
    return page;
}

QWidget* TFormOptions::buildNZBPage() {
    auto* page = new QWidget;
    checkAssociated = check(page, "CheckAssociated", "Associate Trevasso with NZB-files");
    makeReadOnly(checkAssociated);
    buttonAssociation = button(page, "ButtonAssociation", "Change...");
    checkNZBDownload = check(page, "CheckNZBDownload", "Create a download job for all articles");
    comboNZBMode = new QComboBox(page);
    comboNZBMode->setObjectName("ComboNZBMode");
    // Item order gives the indices 0 to 2 that fill() and takeInput() map to lastNZBDownloadMode.
    comboNZBMode->addItems({"Normal", "Now", "Later"});
    checkNZBAddToList = check(page, "CheckNZBAddToList", "Add NZB-file to the list of NZB-files");
    checkNZBPromptAdd = check(page, "CheckNZBPromptAdd", "Ask again next time");
    checkNZBDeleteFolder = check(page, "CheckNZBDeleteFolder", "Delete associated downloader folder");
    checkNZBAskIfNotEmpty = check(page, "CheckNZBAskIfNotEmpty", "Prompt, if not empty");
    checkNZBPromptRemove = check(page, "CheckNZBPromptRemove", "Ask again next time");
    checkPostProcess = check(page, "CheckPostProcess", "Check, repair and unpack the downloaded files");
    checkPostProcessRemove =
        check(page, "CheckPostProcessRemove", "Remove the par2 and RAR files when everything succeeded");
    connect(buttonAssociation, &QPushButton::clicked, this, &TFormOptions::changeAssociation);
    connect(checkNZBDeleteFolder, &QCheckBox::toggled, checkNZBAskIfNotEmpty, &QWidget::setEnabled);

    auto* layout = new QVBoxLayout(page);
    auto* assoc = new QHBoxLayout;
    assoc->addWidget(checkAssociated, 1);
    assoc->addWidget(buttonAssociation);
    layout->addLayout(assoc);
    auto* adding = new QGroupBox("Adding an NZB-file", page);
    auto* a = new QVBoxLayout(adding);
    auto* download = new QHBoxLayout;
    download->addWidget(checkNZBDownload, 1);
    download->addWidget(comboNZBMode);
    a->addLayout(download);
    a->addWidget(checkNZBAddToList);
    a->addWidget(checkNZBPromptAdd);
    layout->addWidget(adding);
    auto* removing = new QGroupBox("Removing an NZB-file", page);
    auto* r = new QVBoxLayout(removing);
    r->addWidget(checkNZBDeleteFolder);
    auto* row = new QHBoxLayout;
    row->addSpacing(20);
    row->addWidget(checkNZBAskIfNotEmpty, 1);
    r->addLayout(row);
    r->addWidget(checkNZBPromptRemove);
    layout->addWidget(removing);
    auto* after = new QGroupBox("After downloading an NZB-file", page);
    auto* p = new QVBoxLayout(after);
    p->addWidget(checkPostProcess);
    auto* indented = new QHBoxLayout;
    indented->addSpacing(20);
    indented->addWidget(checkPostProcessRemove, 1);
    p->addLayout(indented);
    connect(checkPostProcess, &QCheckBox::toggled, checkPostProcessRemove, &QWidget::setEnabled);
    layout->addWidget(after);
    layout->addStretch(1);
    return page;
}

QWidget* TFormOptions::buildOtherPage() {
    auto* page = new QWidget;
    editFromName = new QLineEdit(page);
    editFromName->setObjectName("EditFromName");
    editFromEmail = new QLineEdit(page);
    editFromEmail->setObjectName("EditFromEmail");
    comboDbClick = new QComboBox(page);
    comboDbClick->setObjectName("ComboDbClick");
    comboDbClick->addItems({"View article", "Download/Extract article"});
    radioKbit = new QRadioButton("kbit/s", page);
    radioKbit->setObjectName("RadioKbit");
    radioKByte = new QRadioButton("KByte/s", page);
    radioKByte->setObjectName("RadioKByte");

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(note(page, "When posting an article, you have to specify a sender. Normally, the server does "
                                 "not require an existing email address, but the email address must be formally "
                                 "correct, for example: john.doe@example.com"));
    auto* form = new QFormLayout;
    form->addRow("Name:", editFromName);
    form->addRow("Email address:", editFromEmail);
    form->addRow("Dbl-click on single part:", comboDbClick);
    auto* speed = new QHBoxLayout;
    speed->addWidget(radioKbit);
    speed->addWidget(radioKByte);
    speed->addStretch(1);
    form->addRow("View speed as:", speed);
    layout->addLayout(form);
    layout->addStretch(1);
    return page;
}

QWidget* TFormOptions::buildQorFolderPage() {
    auto* page = new QWidget;
    editDataFolder = new QLineEdit(page);
    editDataFolder->setObjectName("EditDataFolder");
    // Read-only. The folder changes only through changeDataFolder().
    editDataFolder->setReadOnly(true);
    buttonChangeDataFolder = button(page, "ButtonChangeDataFolder", "Change...");
    connect(buttonChangeDataFolder, &QPushButton::clicked, this, &TFormOptions::changeDataFolder);
    auto* layout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Current:", page));
    row->addWidget(editDataFolder, 1);
    row->addWidget(buttonChangeDataFolder);
    layout->addLayout(row);
    layout->addWidget(note(page, "This disk directory will be used to save:\n\n"
                                 "   - server data (e. g. favourites, downloaded headers)\n"
                                 "   - imported NZB-files\n"
                                 "   - current jobs\n"
                                 "   - cached files\n\n"
                                 "(This directory is *not* used for saving the extracted files!)\n\n"
                                 "If you want to change this folder, then there should not run a job at the moment, "
                                 "because the files will be moved to the new directory. The new directory also "
                                 "should be empty!"));
    layout->addStretch(1);
    return page;
}

// Copies the members into the widgets. It runs from the constructor and again on every execute().
void TFormOptions::fill() {
    editAttDestPath->setText(screenText(settings.attDestPath));
    checkSubFolder->setChecked(settings.attDestSubFolder);
    memoInclude->setPlainText(memoText(includeList.items()));
    memoExclude->setPlainText(memoText(excludeList.items()));

    checkOtherServers->setChecked(settings.downloadFromOtherServers);
    checkXPAT->setChecked(settings.searchWithXPAT);
    checkXPATOtherServers->setChecked(settings.searchWithXPATOtherServers);
    // Set explicitly, because setChecked emits toggled only when the state actually changes, so
    // the connection alone could leave the enabled state stale.
    checkXPATOtherServers->setEnabled(settings.searchWithXPAT);
    checkIncomplete->setChecked(settings.extractIncomplete);
    checkIncompleteExt->setChecked(settings.addIncompleteExt);
    checkIncompleteExt->setEnabled(settings.extractIncomplete);
    spinArticleJobs->setValue(settings.maxRunningArticleJobs);
    spinArticleConnections->setValue(settings.maxConnectionsPerArticleJob);
    spinHeaderJobs->setValue(settings.maxRunningHeaderJobs);
    spinHeaderConnections->setValue(settings.maxConnectionsPerHeadersJob);
    // findText returns -1 when no entry matches. For example, a stored 3000 shows no selection,
    // and takeInput() then reads an empty text and saves 20000.
    comboPackageSize->setCurrentIndex(comboPackageSize->findText(QString::number(settings.headersPackageSize)));
    spinMaxArticleMB->setValue(settings.maxArticleMB);

    memoBlacklist->setPlainText(memoText(blacklist.items()));

    checkAssociated->setChecked(association.isAssociated());
    checkNZBDownload->setChecked(settings.lastNZBDownloadArticles);
    // Mode 3 or higher shows no selection. takeInput() then keeps the stored value, so a mode of 5
    // survives an OK unchanged.
    comboNZBMode->setCurrentIndex(settings.lastNZBDownloadMode < 3 ? settings.lastNZBDownloadMode : -1);
    checkNZBAddToList->setChecked(settings.lastNZBAddToList);
    checkNZBPromptAdd->setChecked(settings.lastNZBPromptOnAdd);
    checkNZBDeleteFolder->setChecked(settings.lastNZBDeleteDownloadFolder);
    checkNZBAskIfNotEmpty->setChecked(settings.lastNZBAskIfNotEmpty);
    checkNZBAskIfNotEmpty->setEnabled(settings.lastNZBDeleteDownloadFolder);
    checkNZBPromptRemove->setChecked(settings.lastNZBPromptOnRemove);
    checkPostProcess->setChecked(settings.postProcess);
    checkPostProcessRemove->setChecked(settings.postProcessRemoveFiles);
    checkPostProcessRemove->setEnabled(settings.postProcess);

    editFromName->setText(screenText(settings.lastFromName));
    editFromEmail->setText(screenText(settings.lastFromEmail));
    // Same rule as the NZB mode: 2 or more shows no selection and is kept on OK.
    comboDbClick->setCurrentIndex(settings.dbClickMode1 < 2 ? settings.dbClickMode1 : -1);
    (settings.speedView == 0 ? radioKbit : radioKByte)->setChecked(true);

    editDataFolder->setText(qs(engine_.home().path()));
    const int page = settings.lastOptionsPage;
    // A stored page outside 0 to PageCount-1 opens the first page.
    pages->setCurrentIndex(page >= 0 && page < PageCount ? page : 0);
}

// Refilling discards whatever an earlier cancelled run left in the widgets, because Cancel never
// changes the members.
bool TFormOptions::execute() {
    fill();
    return exec() == QDialog::Accepted;
}

// Shows the page and field at fault, then reports the error. It always returns false, so callers
// can return its result directly.
bool TFormOptions::fail(Page page, QWidget* field, const QString& text) {
    pages->setCurrentIndex(page);
    field->setFocus();
    showMessage(this, text, true);
    return false;
}

bool TFormOptions::takeInput() {
    // Into a copy first: a failing check hands nothing back.
    TSettings s = settings;
    // Read before the tab switches below change the current page.
    s.lastOptionsPage = pages->currentIndex();

    // Each section makes its own page current before reading it. After a successful run the last
    // of these pages is left current.
    pages->setCurrentIndex(PageDownloadFolder);
    const QString dest = editAttDestPath->text().trimmed();
    // Only this field is required. Whitespace alone counts as empty.
    if (dest.isEmpty()) return fail(PageDownloadFolder, editAttDestPath, "Field is required");
    s.attDestPath = engineText(dest);
    s.attDestSubFolder = checkSubFolder->isChecked();
    // The three lists are read here but applied only after every check has passed.
    const std::vector<std::string> include = memoLines(memoInclude);
    const std::vector<std::string> exclude = memoLines(memoExclude);

    pages->setCurrentIndex(PageJobQueue);
    s.downloadFromOtherServers = checkOtherServers->isChecked();
    s.searchWithXPAT = checkXPAT->isChecked();
    s.searchWithXPATOtherServers = checkXPATOtherServers->isChecked();
    s.extractIncomplete = checkIncomplete->isChecked();
    s.addIncompleteExt = checkIncompleteExt->isChecked();
    s.maxRunningArticleJobs = spinArticleJobs->value();
    s.maxConnectionsPerArticleJob = spinArticleConnections->value();
    s.maxRunningHeaderJobs = spinHeaderJobs->value();
    s.maxConnectionsPerHeadersJob = spinHeaderConnections->value();
    bool number = false;
    const int size = comboPackageSize->currentText().toInt(&number);
    // An empty or non-numeric combo text, such as when there is no selection, falls back to 20000.
    s.headersPackageSize = number ? size : 20000;
    s.maxArticleMB = spinMaxArticleMB->value();

    pages->setCurrentIndex(PageBlacklist);
    const std::vector<std::string> black = memoLines(memoBlacklist);

    pages->setCurrentIndex(PageNZB);
    s.lastNZBDownloadArticles = checkNZBDownload->isChecked();
    // No selection keeps the stored mode.
    if (comboNZBMode->currentIndex() >= 0) s.lastNZBDownloadMode = static_cast<uint8_t>(comboNZBMode->currentIndex());
    s.lastNZBAddToList = checkNZBAddToList->isChecked();
    s.lastNZBPromptOnAdd = checkNZBPromptAdd->isChecked();
    s.lastNZBDeleteDownloadFolder = checkNZBDeleteFolder->isChecked();
    s.lastNZBAskIfNotEmpty = checkNZBAskIfNotEmpty->isChecked();
    s.lastNZBPromptOnRemove = checkNZBPromptRemove->isChecked();
    s.postProcess = checkPostProcess->isChecked();
    s.postProcessRemoveFiles = checkPostProcessRemove->isChecked();

    pages->setCurrentIndex(PageOther);
    const std::string name = engineText(editFromName->text().trimmed());
    const std::string address = engineText(editFromEmail->text().trimmed());
    // Empty name and address are accepted and never checked. The address is checked first, so when
    // both are bad only the email error is shown.
    if (!address.empty() && !isValidEMail(address)) return fail(PageOther, editFromEmail, "Invalid email address");
    if (!name.empty() && !isValidSenderName(name))
        return fail(PageOther, editFromName, "Invalid character in the name field");
    s.lastFromName = name;
    s.lastFromEmail = address;
    if (comboDbClick->currentIndex() >= 0) s.dbClickMode1 = static_cast<uint8_t>(comboDbClick->currentIndex());
    s.speedView = radioKbit->isChecked() ? 0 : 1;

    // Reached only when every check passed. The settings and all three lists change together here.
    settings.assign(s);
    includeList.setItems(include);
    excludeList.setItems(exclude);
    blacklist.setItems(black);
    return true;
}

void TFormOptions::accept() {
    if (takeInput()) QDialog::accept();
}

// With an empty field no dialog opens. A cancelled dialog returns an empty string and leaves the
// field as it was.
void TFormOptions::browseDownloadFolder() {
    const QString start = editAttDestPath->text().trimmed();
    if (start.isEmpty()) return;
    const QString chosen = chooseFolder(this, "Choose the folder, where the attachments should be saved.", start);
    if (!chosen.isEmpty()) editAttDestPath->setText(chosen);
}

void TFormOptions::changeDataFolder() {
    // Both this value and the chosen folder are compared exactly, as the existing note says.
    const QString current = qs(engine_.home().path());
    const QString chosen = chooseFolder(this, "Choose the new Qor-folder", current);
    // Folder names differ by letter case here: only the same spelling is the same folder.
    if (chosen.isEmpty() || !chosen.contains('/') || chosen == current) return;
    // afterMove runs on every path below this point, whether after a refusal, a No, or runMove().
    // So once beforeMove has been called, afterMove follows it.
    if (beforeMove) beforeMove();
    // Cancelled jobs hand back their work on later turns of the loop.
    QApplication::processEvents();
    const QString question = "Move the Qor-folder to " + chosen +
                             "?\n\nNote:\n\nIf there are problems while moving the files, you must move manually the "
                             "files and subdirectories [Jobs], [SERVERS], [NZB] and [CACHE] from the old directory to "
                             "the new directory.";
    // Asked only after the pending events have run. A non-empty refusal is shown as an error, and
    // the question is then never asked.
    const QString refusal = moveRefusal ? moveRefusal() : QString();
    if (!refusal.isEmpty())
        showMessage(this, refusal, true);
    else if (ask(this, question))
        runMove(engineText(chosen), current);
    if (afterMove) afterMove();
}

void TFormOptions::changeAssociation() {
    // The result is judged by isAssociated() after the attempt, not by whether the call threw. For
    // example, a failed associate() that throws shows the exception text first and then "could not
    // be changed".
    const bool wasOn = checkAssociated->isChecked();
    const QString question = wasOn ? "Would you like to remove the association with NZB-files?"
                                   : "Would you like to associate Trevasso with NZB-files?";
    if (!ask(this, question)) return;
    try {
        if (wasOn)
            association.unassociate();
        else
            association.associate();
    } catch (const std::exception& e) {
        showMessage(this, screenText(e.what()), true);
    }
    const bool now = association.isAssociated();
    checkAssociated->setChecked(now);
    // Written to the member at once, so a later Cancel does not undo it. takeInput() copies
    // settings, so an OK keeps it too.
    settings.associateNZB = now;
    if (now == wasOn) showMessage(this, "The setting could not be changed", true);
}

}  // namespace qor::ui

namespace qor::ui {

void TFormOptions::runMove(const std::string& target, const QString& current) {
    // The copy runs on the engine's thread; this loop only shows how far it
    // is and passes a cancel on. Busy, not wait: the window still answers.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The bar runs from 0 to kMoveSteps. The callback scales the byte count into that range.
    QProgressDialog progress("Preparing...", "Cancel", 0, kMoveSteps, this);
    progress.setObjectName("MoveProgress");
    progress.setWindowTitle("Move Qor folder...");
    progress.setWindowModality(Qt::WindowModal);
    // The dialog appears only if the move takes longer than 300 ms.
    progress.setMinimumDuration(300);
    // Without these, reaching the maximum would reset or hide the dialog before the result has
    // arrived.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // Cancel asks the thread to stop; the dialog stays until the copy is
    // taken back.
    disconnect(&progress, &QProgressDialog::canceled, &progress, &QProgressDialog::cancel);
    QEventLoop loop;
    // The engine's calls may outlive this frame when the program quits
    // in the middle: they reach it only through the shared state.
    struct State {
        std::optional<TDataFolderMoveResult> result;
        QPointer<QProgressDialog> progress;
        QPointer<QEventLoop> loop;
        bool cancelling = false;
        bool switched = false;  // past the point where a cancel counts
    };
    // Shared by the cancel handler and both engine callbacks. The QPointers become null once the
    // dialog or the loop on this stack frame is destroyed.
    auto state = std::make_shared<State>();
    state->progress = &progress;
    state->loop = &loop;
    // Ignored once the old files are being removed or the dialog is gone. Setting cancelling stops
    // later entry names from overwriting "Cancelling...".
    connect(&progress, &QProgressDialog::canceled, this, [this, state] {
        if (state->switched || !state->progress) return;
        state->cancelling = true;
        engine_.cancelDataFolderMove();
        state->progress->setLabelText("Cancelling...");
    });
    // Installed only for the duration of the move. Both are cleared again after it, on success and
    // on exception alike.
    moveProgress = &progress;
    engine_.onDataFolderCopyEntry = onMoveProgress;
    try {
        engine_.moveDataFolder(
            target,
            [state](const TDataFolderMoveProgress& p) {
                QProgressDialog* d = state->progress;
                if (!d) return;
                // Past the switch, cancelling no longer counts, so the cancel button is removed.
                if (p.switched) {
                    state->switched = true;
                    d->setLabelText("Removing the old files...");
                    d->setCancelButton(nullptr);
                } else if (!state->cancelling && !p.entry.empty()) {
                    d->setLabelText(screenText(p.entry));
                }
                // The multiplication is done in int64_t before dividing. For example, half the
                // bytes done gives kMoveSteps/2, and any overshoot is capped at kMoveSteps. A
                // total of 0 leaves the bar unchanged and avoids dividing by zero.
                if (p.bytesTotal > 0)
                    d->setValue(static_cast<int>(std::min<int64_t>(kMoveSteps, p.bytesDone * kMoveSteps / p.bytesTotal)));
            },
            [state](const TDataFolderMoveResult& r) {
                state->result = r;
                // Quits the loop only if it still exists.
                if (state->loop) state->loop->quit();
            });
        // If the done callback already ran inside moveDataFolder, the loop is not started, because
        // exec() would otherwise wait for a quit that has already happened.
        if (!state->result) loop.exec();
    } catch (const std::exception& e) {
        // A thrown error becomes a result that carries the exception text, so it is reported like
        // any other failure below.
        state->result = TDataFolderMoveResult{};
        state->result->error = e.what();
    }
    engine_.onDataFolderCopyEntry = nullptr;
    moveProgress = nullptr;
    progress.hide();
    QApplication::restoreOverrideCursor();
    if (!state->result) {
        // The program is quitting: the engine takes the copy back.
        engine_.cancelDataFolderMove();
        return;
    }
    const TDataFolderMoveResult& result = *state->result;
    // Checked in order: moved with leftovers gives a notice, cancelled gives a notice, not moved
    // gives an error with the engine's text. A clean move shows no message.
    if (result.moved && !result.leftOver.empty()) {
        QString text = "The Qor folder was moved, but some of the old files could not be removed:\n";
        for (const std::string& l : result.leftOver) text += "\n" + screenText(l);
        showMessage(this, text, false);
    } else if (result.cancelled) {
        showMessage(this, "The move was cancelled. The Qor folder stays in " + current + ".", false);
    } else if (!result.moved) {
        showMessage(this, screenText(result.error) + "\n\nThe Qor folder stays in " + current + ".", true);
    }
    // Refreshed in every case from the engine's current home, which differs from current only if
    // the move took place.
    editDataFolder->setText(qs(engine_.home().path()));
}

}  // namespace qor::ui
