/*
 * The composer window and its sender dialog live here. The caller fills the public fields (server
 * names, server, sender, newsgroups, subject, body, attachments, send mode) and calls showFor,
 * which copies them into the widgets. post checks the input, writes the values back into the same
 * fields, calls onPost and closes the window, which deletes itself on close. Attachments are tree
 * rows holding their absolute path as user data, shown either by the tree or by a list view
 * sharing its model and selection. The sender editor, file picker, newsgroup chooser, error and
 * help hooks are replaceable functions; chooseNewsgroups gets no default here, so "To" does
 * nothing until a caller sets it.
 */
#include "ui/FrmCreateMessage.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "common/StrTools.h"
#include "headers/MessageHeaders.h"
#include "ui/FormJob.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

QLabel* newTitleBand(QWidget* parent) {
    auto* band = static_cast<QLabel*>(makeTitleBand({}, parent));
    // Plain text makes the band show the title literally, whatever characters it holds.
    band->setTextFormat(Qt::PlainText);
    return band;
}

}  // namespace

// ---------------------------------------------------------------------------

TFormEditSender::TFormEditSender(const QString& name, const QString& address, QWidget* parent)
    : TFormTitle(parent), name_(new QLineEdit(name, this)), address_(new QLineEdit(address, this)) {
    setObjectName("FormEditSender");
    setTitle("Sender");
    auto* box = new QVBoxLayout(body());
    auto* hint = new QLabel(QString("When posting an article, you have to specify a sender. Normally, the server does "
                                    "not require an existing email address, but the email address must be formally "
                                    "correct, for example: ") +
                                kSampleAddress,
                            this);
    hint->setWordWrap(true);
    hint->setTextFormat(Qt::PlainText);
    box->addWidget(hint);
    auto* form = new QFormLayout;
    form->addRow("Name:", name_);
    form->addRow("Email-Address:", address_);
    box->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormEditSender::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);
    // By default errors go to a warning box; the hook can be replaced, and when it is empty only
    // the focus moves.
    onError = [this](const QString& text) { QMessageBox::warning(this, "Trevasso", text); };
    resize(420, 200);
}

QString TFormEditSender::name() const { return name_->text().trimmed(); }
QString TFormEditSender::address() const { return address_->text().trimmed(); }

void TFormEditSender::accept() {
    // Both fields are rewritten trimmed first, so the checks, the fields and name()/address() all
    // agree on the same text.
    name_->setText(name());
    address_->setText(address());
    auto refuse = [this](QLineEdit* field, const QString& text) {
        field->setFocus();
        if (onError) onError(text);
    };
    // The checks run in order: a missing address, then a malformed address, then the name. The
    // name is checked only when it is not empty, so a sender may have no name.
    if (address().isEmpty()) return refuse(address_, "Enter a formally correct email address.");
    if (!isValidEMail(engineText(address()))) return refuse(address_, "Invalid email address");
    if (!name().isEmpty() && !isValidSenderName(engineText(name())))
        return refuse(name_, "Invalid character in the name field");
    QDialog::accept();
}

// ---------------------------------------------------------------------------

TFormCreateMessage::TFormCreateMessage(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      band_(newTitleBand(this)),
      serverBox_(new QComboBox(this)),
      from_(new QLineEdit(this)),
      to_(new QLineEdit(this)),
      subject_(new QLineEdit(this)),
      mode_(new QComboBox(this)),
      body_(new QPlainTextEdit(this)),
      files_(new QTreeWidget(this)),
      filesList_(new QListView(this)),
      filesStack_(new QStackedWidget(this)),
      status_(new QLabel(this)) {
    setObjectName("FormCreateMessage");
    // The window is deleted on close, so Cancel and a successful post both end its life. Callers
    // must not keep using it after onPost returns.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Trevasso");
    setAcceptDrops(true);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(band_);

    auto* content = new QWidget(this);
    auto* form = new QFormLayout(content);
    form->addRow("Post to server:", serverBox_);
    // From and To are read-only and change only through their "..." buttons, which keeps them in
    // step with the sender and newsgroup fields.
    auto withButton = [this](QLineEdit* edit, void (TFormCreateMessage::*slot)()) {
        auto* row = new QHBoxLayout;
        edit->setReadOnly(true);
        row->addWidget(edit, 1);
        auto* more = new QToolButton(this);
        more->setText("...");
        connect(more, &QToolButton::clicked, this, slot);
        row->addWidget(more);
        return row;
    };
    form->addRow("From:", withButton(from_, &TFormCreateMessage::editSenderNow));
    form->addRow("To:", withButton(to_, &TFormCreateMessage::chooseNewsgroupsNow));
    form->addRow("Subject:", subject_);
    // The item indices 0, 1 and 2 are what sendMode holds; showFor and post map between them.
    mode_->addItems({"Normal", "Sofort", "Später"});
    form->addRow("Post:", mode_);
    QFont fixed("monospace");
    fixed.setStyleHint(QFont::TypeWriter);
    body_->setFont(fixed);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A fixed-width font without wrapping keeps each typed line as one line of the article body.
    body_->setLineWrapMode(QPlainTextEdit::NoWrap);
    form->addRow("Message:", body_);

    files_->setHeaderLabels({"Datei", "Ort", "Größe"});
    files_->setColumnWidth(0, 150);
    files_->setColumnWidth(1, 200);
    files_->setColumnWidth(2, 120);
    files_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    files_->setRootIsDecorated(false);
    files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // "Icons" and "List" show the same rows through a list view on the
    // tree's model and selection.
    filesList_->setModel(files_->model());
    // Because the selection model is shared, a selection made in icon or list mode is the tree's
    // selection. That is why removeSelectedFiles and the menu's enabled check can read files_
    // alone.
    filesList_->setSelectionModel(files_->selectionModel());
    filesList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    filesList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    filesStack_->addWidget(filesList_);
    // The stack holds the list view first and the tree second; setAttachmentView switches between
    // them.
    filesStack_->addWidget(files_);
    filesStack_->setMaximumHeight(140);
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(files_), static_cast<QAbstractItemView*>(filesList_)}) {
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& at) {
            QMenu m(this);
            connect(m.addAction("Add file..."), &QAction::triggered, this, [this] {
                if (askFiles) addFiles(askFiles(this));
            });
            QAction* remove = m.addAction("Remove selected files");
            // "Remove selected files" is enabled only while some row is selected.
            remove->setEnabled(!files_->selectedItems().isEmpty());
            connect(remove, &QAction::triggered, this, &TFormCreateMessage::removeSelectedFiles);
            m.addSeparator();
            connect(m.addAction("Select all"), &QAction::triggered, files_, &QTreeWidget::selectAll);
            connect(m.addAction("Remove selection"), &QAction::triggered, files_, &QTreeWidget::clearSelection);
            m.addSeparator();
            const char* styles[] = {"Icons", "List", "Report"};
            // Each view style is a checkable item, and the one matching attachmentView_ is shown
            // checked.
            for (int i = 0; i < 3; ++i) {
                QAction* a = m.addAction(styles[i]);
                a->setCheckable(true);
                a->setChecked(attachmentView_ == i);
                connect(a, &QAction::triggered, this, [this, i] { setAttachmentView(i); });
            }
            m.exec(v->viewport()->mapToGlobal(at));
        });
    }
    setAttachmentView(Icons);
    form->addRow("Attachments:", filesStack_);
    box->addWidget(content, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 4, 8, 4);
    auto button = [this, buttons](const QString& text) {
        auto* b = new QPushButton(text, this);
        buttons->addWidget(b);
        return b;
    };
    connect(button("Add..."), &QPushButton::clicked, this, [this] {
        if (askFiles) addFiles(askFiles(this));
    });
    connect(button("Remove"), &QPushButton::clicked, this, &TFormCreateMessage::removeSelectedFiles);
    buttons->addStretch(1);
    connect(button("Post"), &QPushButton::clicked, this, [this] { post(); });
    connect(button("Cancel"), &QPushButton::clicked, this, &QWidget::close);
    connect(button("Help"), &QPushButton::clicked, this, [this] {
        if (onHelp) onHelp();
    });
    box->addLayout(buttons);
    status_->setContentsMargins(4, 2, 4, 2);
    box->addWidget(status_);

    // The default sender editor converts between engine and screen text and changes name and
    // address only when the dialog is confirmed.
    editSender = [](QWidget* parent, std::string& name, std::string& address) {
        TFormEditSender d(screenText(name), screenText(address), parent);
        if (d.exec() != QDialog::Accepted) return false;
        name = engineText(d.name());
        address = engineText(d.address());
        return true;
    };
    // Cancelling the picker returns an empty list, so addFiles adds nothing.
    askFiles = [](QWidget* parent) {
        QFileDialog d(parent, "Choose file", {}, "All files (*)");
        d.setFileMode(QFileDialog::ExistingFiles);
        return d.exec() == QDialog::Accepted ? d.selectedFiles() : QStringList();
    };
    onError = [this](const QString& text) { QMessageBox::warning(this, "Trevasso", text); };

    resize(640, 560);
    setMinimumSize(520, 440);
    refreshStatus();
}

QString TFormCreateMessage::senderText(const std::string& name, const std::string& address) {
    if (!name.empty() && !address.empty()) return "\"" + screenText(name) + "\" <" + screenText(address) + ">";
    return screenText(name.empty() ? address : name);
}

void TFormCreateMessage::refreshSender() { from_->setText(senderText(senderName, senderAddress)); }

void TFormCreateMessage::refreshNewsgroups() {
    QStringList shown;
    for (const std::string& g : newsgroups) shown << screenText(g);
    to_->setText(shown.join(','));
}

void TFormCreateMessage::refreshStatus() {
    status_->setText(QString::fromStdString(formatCount(files_->topLevelItemCount())) + " attachments");
}

QString TFormCreateMessage::statusText() const { return status_->text(); }

void TFormCreateMessage::setAttachmentView(int style) {
    // Out-of-range styles are clamped, so 5 behaves like 2 and -1 like 0.
    attachmentView_ = std::clamp(style, 0, 2);
    if (attachmentView_ == Report) {
        filesStack_->setCurrentWidget(files_);
        return;
    }
    filesStack_->setCurrentWidget(filesList_);
    const bool icons = attachmentView_ == Icons;
    filesList_->setViewMode(icons ? QListView::IconMode : QListView::ListMode);
    filesList_->setIconSize(icons ? QSize(32, 32) : QSize(16, 16));
    filesList_->setFlow(icons ? QListView::LeftToRight : QListView::TopToBottom);
    // Icon mode flows left to right and wraps; list mode is a single top-to-bottom column.
    filesList_->setWrapping(icons);
    filesList_->setResizeMode(QListView::Adjust);
}

void TFormCreateMessage::showFor(bool reply) {
    title_ = reply ? "Create reply" : "Create new article";
    band_->setText(" " + title_);
    serverBox_->clear();
    for (const std::string& s : serverNames) serverBox_->addItem(screenText(s));
    // The match ignores case. A server missing from serverNames leaves no selection, and post then
    // refuses with "Field is required".
    serverBox_->setCurrentIndex(serverBox_->findText(screenText(server), Qt::MatchFixedString));
    refreshSender();
    refreshNewsgroups();
    subject_->setText(screenText(subject));
    QStringList lines;
    for (const std::string& l : body) lines << QString::fromStdString(toDisplayText(l));
    body_->setPlainText(lines.join('\n'));
    files_->clear();
    QStringList paths;
    for (const std::string& a : attachments) paths << QString::fromStdString(a);
    // The attachment field is emptied and its paths become tree rows; it is refilled only by post.
    attachments.clear();
    addFiles(paths);
    // Any sendMode outside 0..2 shows as the first mode.
    mode_->setCurrentIndex(sendMode >= 0 && sendMode <= 2 ? sendMode : 0);
    refreshStatus();
    show();
    body_->moveCursor(QTextCursor::Start);
    // The cursor starts at the top of the body. Focus goes to the subject when it is empty and to
    // the body otherwise.
    if (subject_->text().isEmpty())
        subject_->setFocus();
    else
        body_->setFocus();
}

void TFormCreateMessage::addFiles(const QStringList& paths) {
    // One icon provider serves every call.
    static QFileIconProvider icons;
    for (const QString& p : paths) {
        if (p.isEmpty()) continue;
        const QFileInfo info(p);
        auto* row = new QTreeWidgetItem(files_);
        row->setText(0, info.fileName());
        row->setText(1, info.absoluteFilePath());
        row->setData(0, Qt::UserRole, info.absoluteFilePath());
        // A path that is not a regular file (a folder, or one that no longer exists) still gets a
        // row, but with no size or icon.
        if (info.isFile()) {
            row->setText(2, QString::fromStdString(formatCount(info.size())));
            row->setIcon(0, icons.icon(info));
        }
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    refreshStatus();
}

void TFormCreateMessage::removeSelectedFiles() {
    // Deleting a tree item takes it out of the tree, so the count shown afterwards is already
    // updated.
    qDeleteAll(files_->selectedItems());
    refreshStatus();
}

void TFormCreateMessage::editSenderNow() {
    if (!editSender) return;
    // The editor works on copies, so a cancelled edit leaves the sender fields as they were.
    std::string name = senderName, address = senderAddress;
    if (!editSender(this, name, address)) return;
    senderName = name;
    senderAddress = address;
    refreshSender();
}

void TFormCreateMessage::chooseNewsgroupsNow() {
    // The chooser needs a server name, so without a selected server only the focus moves.
    if (serverBox_->currentIndex() < 0) {
        serverBox_->setFocus();
        return;
    }
    if (!chooseNewsgroups) return;
    std::vector<std::string> groups = newsgroups;
    if (!chooseNewsgroups(this, engineText(serverBox_->currentText()), groups)) return;
    newsgroups = groups;
    refreshNewsgroups();
}

void TFormCreateMessage::fail(QWidget* focus, const QString& text) {
    focus->setFocus();
    if (onError) onError(text);
}

// The checks run in order: server, sender, newsgroups, subject, content. A missing sender or
// newsgroup list opens the editor or chooser instead of an error. Post still returns false then,
// so the user has to press Post again.
bool TFormCreateMessage::post() {
    if (serverBox_->currentIndex() < 0) {
        fail(serverBox_, "Field is required");
        return false;
    }
    if (senderAddress.empty()) {
        editSenderNow();
        return false;
    }
    if (newsgroups.empty()) {
        chooseNewsgroupsNow();
        return false;
    }
    const QString subjectText = subject_->text().trimmed();
    if (subjectText.isEmpty()) {
        fail(subject_, "Field is required");
        return false;
    }
    std::vector<std::string> lines;
    const QString text = body_->toPlainText();
    if (!text.isEmpty())
        for (const QString& l : text.split('\n')) lines.push_back(engineText(l));
    while (!lines.empty() && trimView(lines.back()).empty()) lines.pop_back();
    std::vector<std::string> files;
    for (int i = 0; i < files_->topLevelItemCount(); ++i)
        files.push_back(engineText(files_->topLevelItem(i)->data(0, Qt::UserRole).toString()));
    // An article needs at least some text or one attachment.
    if (lines.empty() && files.empty()) {
        fail(body_, "You must enter text or add at least 1 attachment");
        return false;
    }
    server = engineText(serverBox_->currentText());
    subject = engineText(subjectText);
    body = std::move(lines);
    attachments = std::move(files);
    // Any index other than 1 or 2 is stored as Normal.
    sendMode = mode_->currentIndex() == 1 || mode_->currentIndex() == 2 ? mode_->currentIndex() : Normal;
    // onPost reads the fields written just above, before close deletes the window.
    if (onPost) onPost(*this);
    close();
    return true;
}

void TFormCreateMessage::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags carrying URLs are accepted. On drop, URLs that are not local files are skipped.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFormCreateMessage::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& u : event->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    addFiles(paths);
    event->acceptProposedAction();
}

}  // namespace qor::ui
