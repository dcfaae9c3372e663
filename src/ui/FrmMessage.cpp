/*
 * A tool window that shows one fetched article, or only its header lines, on three tabs: four
 * read-only header fields over the raw header lines, the body text, and the attachment files.
 * showArticle and showHeaders keep the server, the article file and the lines they are given, then
 * fill the tabs through fillHeaders. reply, saveAs and openExternal work only from these kept
 * copies. The save dialog, opening a path and showing errors go through the function members
 * askSaveName, openPath and onError, which the constructor sets to real dialogs. Closing calls
 * clear, so a closed window keeps no article.
 */
#include "ui/FrmMessage.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "ui/FormJob.h"
#include "ui/FrameAttachments.h"
#include "ui/Layout.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

// Indexed by the 1-based filter number from askSaveName: 1 .nws, 2 .eml, 3 .txt; saveArticleTo
// reads only 1 to 3, so "All files" (4) adds no extension.
constexpr const char* kFilterExt[] = {"", ".nws", ".eml", ".txt", ""};
// Both the minimum and the starting size; its height also puts the window's bottom 50 pixels above
// the screen's usable bottom.
const QSize kDesigned(620, 460);

// One box text with no trailing line end: {"a", "b"} gives "a\nb".
QString linesText(const std::vector<std::string>& lines) {
    QStringList out;
    out.reserve(static_cast<int>(lines.size()));
    // Tabs and line ends stay; other control bytes would garble the box.
    for (const std::string& l : lines) out << QString::fromStdString(toDisplayText(l));
    return out.join('\n');
}

}  // namespace

// Builds the toolbar, the three tabs and the default seams, then calls clear so the window opens
// empty on the Headers tab.
TFormMessage::TFormMessage(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      tabs_(new QTabWidget(this)),
      headersPage_(new QWidget(this)),
      messagePage_(new QWidget(this)),
      headerBox_(new QPlainTextEdit(this)),
      textBox_(new QPlainTextEdit(this)),
      wrap_(new QCheckBox("Wrap lines", this)),
      files_(new TFrame_Attachments(this)) {
    setObjectName("FormMessage");
    setWindowTitle("Trevasso");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(makeTitleBand("Message", this));

    auto* tools = new QToolBar(this);
    tools->setObjectName("ToolBarMessage");
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(tools->addAction("Close"), &QAction::triggered, this, &QWidget::close);
    actReply_ = tools->addAction("Reply...");
    // A tool button would drop the dots of its caption.
    connect(actReply_, &QAction::triggered, this, &TFormMessage::reply);
    actSave_ = tools->addAction("Save as...");
    connect(actSave_, &QAction::triggered, this, &TFormMessage::saveAs);
    actViewer_ = tools->addAction("External viewer...");
    connect(actViewer_, &QAction::triggered, this, &TFormMessage::openExternal);
    // Gives the text-only buttons the full caption, dots included.
    for (QAction* a : {actReply_, actSave_, actViewer_}) a->setIconText(a->text());
    box->addWidget(tools);

    QFont fixed("monospace");
    fixed.setStyleHint(QFont::TypeWriter);

    auto* form = new QFormLayout;
    const char* labels[] = {"From:", "Date:", "Subject:", "Newsgroups:"};
    // Fields 0 From, 1 Date, 2 Subject, 3 Newsgroups; fillHeaders and field(i) rely on this order.
    for (int i = 0; i < 4; ++i) {
        fields_[i] = new QLineEdit(headersPage_);
        fields_[i]->setReadOnly(true);
        form->addRow(labels[i], fields_[i]);
    }
    headerBox_->setFont(fixed);
    headerBox_->setReadOnly(true);
    headerBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* headersBox = new QVBoxLayout(headersPage_);
    headersBox->addLayout(form);
    headersBox->addWidget(headerBox_, 1);

    textBox_->setFont(fixed);
    textBox_->setReadOnly(true);
    auto* messageBox = new QVBoxLayout(messagePage_);
    messageBox->addWidget(wrap_);
    messageBox->addWidget(textBox_, 1);
    connect(wrap_, &QCheckBox::toggled, this, &TFormMessage::setWrapping);
    // The box box is unchecked already, so no toggled signal fires; this sets the no-wrap mode and
    // scroll policies directly.
    setWrapping(false);

    tabs_->addTab(headersPage_, "Headers");
    tabs_->addTab(messagePage_, "Message");
    tabs_->addTab(files_, "Files");
    box->addWidget(tabs_, 1);

    connect(files_, &TFrame_Attachments::previewDoubleClicked, this,
            [this] { isMaximized() ? showNormal() : showMaximized(); });

    // The filter number is the chosen entry's index plus one: NWS 1 through All files 4. A
    // cancelled dialog returns an empty name, which saveAs treats as no save.
    askSaveName = [](QWidget* parent, const QString& folder, const QString& proposed, int& filter) {
        const QStringList filters = {"NWS-file (*.nws)", "EML-file (*.eml)", "TXT-file (*.txt)", "All files (*)"};
        QString chosenFilter = filters[0];
        const QString name = QFileDialog::getSaveFileName(parent, "Save message as", QDir(folder).filePath(proposed),
                                                          filters.join(";;"), &chosenFilter);
        filter = static_cast<int>(filters.indexOf(chosenFilter)) + 1;
        return name;
    };
    openPath = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    onError = [this](const QString& text) { QMessageBox::critical(this, "Trevasso", text); };

    setMinimumSize(kDesigned);
    resize(kDesigned);
    // Without a primary screen the window keeps the position Qt gives it.
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect a = s->availableGeometry();
        move(a.left() + 50, a.bottom() - 50 - kDesigned.height());
    }
    clear();
}

// saveFolder_ is kept, so the next save dialog opens in the last folder. The actions' enabled
// states and tab visibility stay as they were; reply still does nothing, because headerLines_ is
// now empty.
void TFormMessage::clear() {
    server_.clear();
    articleFile_.clear();
    headerLines_.clear();
    textLines_.clear();
    for (QLineEdit* f : fields_) f->clear();
    headerBox_->clear();
    textBox_->clear();
    files_->clearList();
    tabs_->setCurrentWidget(headersPage_);
}

// Keeps the lines for reply and proposedName. The cursor goes to 0 so long values show their
// start, not their end.
void TFormMessage::fillHeaders(const std::vector<std::string>& headerLines) {
    headerLines_ = headerLines;
    fields_[0]->setText(screenText(headerField(headerLines, "from:")));
    fields_[1]->setText(screenText(headerField(headerLines, "date:")));
    fields_[2]->setText(screenText(headerField(headerLines, "subject:")));
    // As a list: a group line folded after its comma gives no empty name.
    QStringList groups;
    for (const std::string& g : headerList(headerLines, "newsgroups:", ',')) groups << screenText(g);
    fields_[3]->setText(groups.join(','));
    for (QLineEdit* f : fields_) f->setCursorPosition(0);
    headerBox_->setPlainText(linesText(headerLines));
}

// Save and the external viewer need an article file. The Message tab is made visible again because
// showHeaders hides it. The Files tab shows only with attachments, and then opens first with row 0
// selected; otherwise the Message tab opens.
void TFormMessage::showArticle(const std::string& server, const std::string& articleFile,
                               const std::vector<std::string>& attachments, const std::vector<std::string>& textLines,
                               const std::vector<std::string>& headerLines) {
    server_ = server;
    articleFile_ = articleFile;
    textLines_ = textLines;
    actSave_->setEnabled(!articleFile.empty());
    actViewer_->setEnabled(!articleFile.empty());
    actReply_->setEnabled(true);
    tabs_->setTabVisible(tabs_->indexOf(messagePage_), true);
    tabs_->setTabVisible(tabs_->indexOf(files_), !attachments.empty());
    fillHeaders(headerLines);
    textBox_->setPlainText(linesText(textLines));
    files_->clearList();
    QStringList paths;
    for (const std::string& a : attachments) paths << QString::fromStdString(a);
    files_->addFiles(paths);
    files_->selectRow(0);
    tabs_->setCurrentWidget(attachments.empty() ? messagePage_ : static_cast<QWidget*>(files_));
}

// There is no body, so the Message and Files tabs are hidden and saving is off. Reply stays on and
// is built from the header lines with an empty text.
void TFormMessage::showHeaders(const std::string& server, const std::vector<std::string>& headerLines) {
    server_ = server;
    articleFile_.clear();
    textLines_.clear();
    actSave_->setEnabled(false);
    actViewer_->setEnabled(false);
    actReply_->setEnabled(true);
    tabs_->setTabVisible(tabs_->indexOf(messagePage_), false);
    tabs_->setTabVisible(tabs_->indexOf(files_), false);
    tabs_->setCurrentWidget(headersPage_);
    fillHeaders(headerLines);
    textBox_->clear();
    files_->clearList();
}

// Does nothing after clear. onReply gets the server together with the reply built from the kept
// header and text lines.
void TFormMessage::reply() {
    if (headerLines_.empty()) return;
    if (onReply) onReply({server_, buildReply(headerLines_, textLines_)});
}

// The subject with characters not allowed in file names replaced, used as the dialog's proposed
// name.
QString TFormMessage::proposedName() const {
    return screenText(replaceInvalidFileNameChars(headerField(headerLines_, "subject:")));
}

// Filters 1 to 3 add their extension unless the name already ends with it in any case: "post" with
// filter 2 becomes "post.eml", while "POST.EML" stays. The article is read whole before any folder
// is made, so a missing source throws without touching the target. Errors are thrown as EQorError.
// On success the folder is remembered for the next dialog, and the absolute path is returned.
QString TFormMessage::saveArticleTo(const QString& chosen, int filter) {
    if (articleFile_.empty()) throw EQorError("There is no article file to save");
    QString name = chosen.trimmed();
    if (name.isEmpty()) throw EQorError("No file name given");
    if (filter >= 1 && filter <= 3) {
        const QString ext = kFilterExt[filter];
        if (!name.endsWith(ext, Qt::CaseInsensitive)) name += ext;
    }
    const QFileInfo target(name);
    const std::string folder = engineText(target.absolutePath());
    const std::string dest = engineText(target.absoluteFilePath());
    std::string bytes;
    const LoadResult r = readWholeFile(articleFile_, bytes);
    if (!r.ok())
        throw EQorError("Cannot read the article " + articleFile_ +
                        (r.status == LoadStatus::Missing ? ": it is gone" : ": " + r.message));
    ensureDir(folder, 0755);
    atomicWriteFile(dest, bytes);
    saveFolder_ = target.absolutePath();
    return target.absoluteFilePath();
}

// A blank or whitespace name counts as a cancel and shows nothing; errors from the save go to
// fail.
void TFormMessage::saveAs() {
    if (articleFile_.empty() || !askSaveName) return;
    int filter = 1;
    const QString name = askSaveName(this, saveFolder_, proposedName(), filter);
    if (name.trimmed().isEmpty()) return;
    try {
        saveArticleTo(name, filter);
    } catch (const std::exception& e) {
        fail(QString::fromStdString(e.what()));
    }
}

// Hands the kept article file itself to the system's handler; a false result becomes an error
// message.
void TFormMessage::openExternal() {
    if (articleFile_.empty() || !openPath) return;
    const QString path = QString::fromStdString(articleFile_);
    if (!openPath(path)) fail("Cannot open " + path);
}

// Without onError the message is dropped.
void TFormMessage::fail(const QString& text) {
    if (onError) onError(text);
}

QString TFormMessage::field(int i) const { return fields_[i]->text(); }
QString TFormMessage::headerText() const { return headerBox_->toPlainText(); }
QString TFormMessage::messageText() const { return textBox_->toPlainText(); }
// Read from the box, not from the check box, so it holds even when setWrapping runs before any
// toggle.
bool TFormMessage::wrapping() const { return textBox_->lineWrapMode() != QPlainTextEdit::NoWrap; }

// Called directly, it syncs the check box, whose toggled signal calls back here once more with the
// same value. From the signal, the box already matches, so nothing loops. When wrapping, lines
// wrap at the widget width and the horizontal scroll bar is hidden.
void TFormMessage::setWrapping(bool on) {
    if (wrap_->isChecked() != on) wrap_->setChecked(on);
    textBox_->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    textBox_->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    textBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Clearing first means a reopened window never shows the previous article or its files.
void TFormMessage::closeEvent(QCloseEvent* event) {
    clear();
    QWidget::closeEvent(event);
}

// Escape closes, and closing clears the window.
void TFormMessage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormMessage::saveLayout(TLayout& layout) {
    layout.writeInteger("ViewStyle", files_->viewStyle());
    layout.saveWindowRect(frameGeometry());
}

// The saved rectangle is used only when loadWindowRect accepts it for the screen size, and the
// window is never made smaller than its minimum size.
void TFormMessage::loadLayout(const TLayout& layout) {
    files_->setViewStyle(layout.readInteger("ViewStyle", TFrame_Attachments::List, 0, 3));
    QRect r;
    const QScreen* s = QGuiApplication::primaryScreen();
    if (s && layout.loadWindowRect(r, s->size())) {
        move(r.topLeft());
        resize(r.size().expandedTo(minimumSize()));
    }
}

}  // namespace qor::ui
