/*
 * Builds and fills the "Job" tool window: showJob copies a job's title, info lines, state, errors
 * and messages into labels and tabs, and lists written files according to which job kind it is.
 * The window keeps only a pointer to the shown job for identity checks; clear drops it and empties
 * every view, and it runs on construction, on each showJob and on close. Layout load and save go
 * through TLayout for the cool bar, the file list's view mode and the window rectangle.
 */
#include "ui/FormJob.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "download/Job_DownloadArticles.h"
#include "jobs/BaseJob.h"
#include "jobs/Job_ExtractManual.h"
#include "jobs/Job_GetMsg.h"
#include "jobs/Job_PostMessage.h"
#include "ui/CoolBar.h"
#include "ui/LVJobs.h"
#include "ui/Layout.h"
#include "ui/UiText.h"

namespace qor::ui {

// Shared by the tool windows; the leading space keeps the title off the band's left edge.
QWidget* makeTitleBand(const QString& title, QWidget* parent) {
    auto* band = new QLabel(" " + title, parent);
    band->setObjectName("TitleBand");
    band->setFixedHeight(24);
    band->setAutoFillBackground(true);
    QPalette pal = band->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    band->setPalette(pal);
    QFont f = band->font();
    f.setFamilies({"Tahoma", "DejaVu Sans", "Sans Serif"});
    f.setPixelSize(17);
    band->setFont(f);
    return band;
}

namespace {

// Shows the path when one was written, else the name, and marks files not written or not Complete,
// e.g. an empty path gives "name  (not written)".
QString fileLine(const TExtractedFile& f) {
    const std::string& p = f.path.empty() ? f.name : f.path;
    QString line = screenText(p);
    if (f.status != TExtractStatus::Complete || f.path.empty()) line += "  (" + QString(f.path.empty() ? "not written" : "incomplete") + ")";
    return line;
}

}  // namespace

TFormJob::TFormJob(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      coolBar_(new TCoolBar("CoolBar", this)),
      titleLabel_(new QLabel(this)),
      statusPicture_(new QLabel(this)),
      statusLabel_(new QLabel(this)),
      tabs_(new QTabWidget(this)),
      files_(new QListWidget(this)),
      text_(new QPlainTextEdit(this)),
      messages_(new QPlainTextEdit(this)),
      textPage_(text_) {
    setObjectName("FormJob");
    setWindowTitle("Trevasso");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(makeTitleBand("Job", this));

    auto* tools = new QToolBar(this);
    tools->setObjectName("ToolBarJob");
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* closeAction = tools->addAction("Close");
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    coolBar_->addBand(tools);
    box->addWidget(coolBar_);

    auto* top = new QWidget(this);
    auto* topBox = new QHBoxLayout(top);
    auto* texts = new QVBoxLayout;
    QFont bold = titleLabel_->font();
    bold.setBold(true);
    titleLabel_->setFont(bold);
    texts->addWidget(titleLabel_);
    // Four info labels in order, with the first and third underlined.
    for (int i = 0; i < 4; ++i) {
        info_[i] = new QLabel(top);
        info_[i]->setTextFormat(Qt::PlainText);
        if (i == 0 || i == 2) {
            QFont u = info_[i]->font();
            u.setUnderline(true);
            info_[i]->setFont(u);
        }
        texts->addWidget(info_[i]);
    }
    topBox->addLayout(texts, 1);
    auto* statusBox = new QVBoxLayout;
    statusBox->addWidget(statusPicture_, 0, Qt::AlignHCenter);
    statusBox->addWidget(statusLabel_, 0, Qt::AlignHCenter);
    statusBox->addStretch(1);
    topBox->addLayout(statusBox);
    box->addWidget(top);

    QFont fixed("monospace");
    fixed.setStyleHint(QFont::TypeWriter);
    text_->setFont(fixed);
    text_->setReadOnly(true);
    messages_->setReadOnly(true);
    tabs_->addTab(files_, "Files");
    tabs_->addTab(text_, "Text");
    tabs_->addTab(messages_, "Messages");
    box->addWidget(tabs_, 1);
    // Only paths ending in ".nzb", in any letter case, emit openAsNzb; the path comes from the
    // item's UserRole data, not its display text.
    connect(files_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* it) {
        const QString path = it->data(Qt::UserRole).toString();
        if (path.endsWith(".nzb", Qt::CaseInsensitive)) emit openAsNzb(path);
    });

    const QSize designed(560, 420);
    setMinimumSize(designed);
    resize(designed);
    // Centres the window in the primary screen's free area; without a screen it stays where Qt
    // puts it.
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(designed.width() / 2, designed.height() / 2));
    clear();
}

// Two numbers both read "Running", and any value outside 0 to 5 reads "Finished", e.g. 6 or -1.
QString TFormJob::statusName(int status) {
    switch (status) {
        case 0: return "Deactivated";
        case 1: return "Activated";
        case 2:
        case 3: return "Running";
        case 4: return "Canceled";
        case 5: return "Error";
        default: return "Finished";
    }
}

void TFormJob::clear() {
    job_ = nullptr;
    titleLabel_->clear();
    for (QLabel* l : info_) l->clear();
    statusLabel_->clear();
    statusPicture_->clear();
    files_->clear();
    text_->clear();
    messages_->clear();
}

void TFormJob::showJob(const TBaseJob& job) {
    // Visibility is taken before clearing so the tab choice below happens only when the window
    // first appears, keeping the user's tab on refreshes.
    const bool wasHidden = !isVisible();
    clear();
    titleLabel_->setText(screenText(job.title()));
    const std::string* infos[] = {&job.info1, &job.info2, &job.info3, &job.info4};
    for (int i = 0; i < 4; ++i) {
        const QString t = screenText(*infos[i]);
        info_[i]->setToolTip(t);
        // Only the third info line is cut to 480 pixels with an ellipsis; the tooltip always
        // carries the whole text.
        info_[i]->setText(i == 2 ? info_[i]->fontMetrics().elidedText(t, Qt::ElideRight, 480) : t);
    }
    showStatus(static_cast<int>(job.state()));

    QStringList lines;
    for (const std::string& e : job.errors) lines << screenText(e);
    if (!job.messages.empty()) {
        // Errors come first; when both lists are present a dashed line between blank lines
        // separates them.
        if (!job.errors.empty()) lines << "" << "--- --- --- --- --- ---" << "";
        for (const std::string& m : job.messages) lines << screenText(m);
    }
    messages_->setPlainText(lines.join('\n'));

    auto addFile = [this](const QString& line, const QString& path) {
        auto* it = new QListWidgetItem(line, files_);
        it->setData(Qt::UserRole, path);
    };
    bool isPost = false;
    // The job's type decides the Files tab: a post job lists its attachments and fills the Text
    // tab with its body, a download its extracted files plus unpacked post-processing output,
    // manual extract and get-message jobs their results; other kinds list nothing.
    if (const auto* post = dynamic_cast<const TJob_PostMessage*>(&job)) {
        isPost = true;
        QStringList body;
        for (const std::string& l : post->message().body) body << screenText(l);
        text_->setPlainText(body.join('\n'));
        for (const std::string& a : post->attachments()) addFile(screenText(a), screenText(a));
    } else if (const auto* dl = dynamic_cast<const TJob_DownloadArticles*>(&job)) {
        for (const TExtractedFile& f : dl->extractedFiles()) addFile(fileLine(f), screenText(f.path));
        if (const auto& pp = dl->postProcessResult())
            for (const std::string& p : pp->unpacked) addFile(screenText(p) + "  (unpacked)", screenText(p));
    } else if (const auto* manual = dynamic_cast<const TJob_ExtractManual*>(&job)) {
        for (const TExtractedFile& f : manual->results) addFile(fileLine(f), screenText(f.path));
    } else if (const auto* msg = dynamic_cast<const TJob_GetMsg*>(&job)) {
        for (const TExtractedFile& f : msg->extractedResults) addFile(fileLine(f), screenText(f.path));
    }
    // The Text tab stays in place for every job but is visible only for post jobs.
    tabs_->setTabVisible(tabs_->indexOf(textPage_), isPost);
    // A newly opened window starts on Messages when there are errors, else Files when any are
    // listed, else Text for a post job or Messages.
    if (wasHidden) {
        if (!job.errors.empty())
            tabs_->setCurrentWidget(messages_);
        else if (files_->count() > 0)
            tabs_->setCurrentWidget(files_);
        else
            tabs_->setCurrentWidget(isPost ? static_cast<QWidget*>(text_) : messages_);
    }
    // Set last, because clear above resets it to null.
    job_ = &job;
}

void TFormJob::showStatus(int status) {
    statusLabel_->setText(statusName(status));
    statusPicture_->setPixmap(jobStatusIcon(status).pixmap(32, 32));
}

// Only the pointer is dropped, and only when it names this job; the texts shown stay on screen.
void TFormJob::forget(const TBaseJob& job) {
    if (job_ == &job) job_ = nullptr;
}

QString TFormJob::statusText() const { return statusLabel_->text(); }
QString TFormJob::messagesText() const { return messages_->toPlainText(); }
bool TFormJob::textTabShown() const { return tabs_->isTabVisible(tabs_->indexOf(textPage_)); }

QStringList TFormJob::fileNames() const {
    QStringList out;
    for (int i = 0; i < files_->count(); ++i) out << files_->item(i)->text();
    return out;
}

// Closing empties the window and drops the job pointer, so job() returns null once closed.
void TFormJob::closeEvent(QCloseEvent* event) {
    clear();
    QWidget::closeEvent(event);
}

void TFormJob::keyPressEvent(QKeyEvent* event) {
    // Esc goes through close(), so closeEvent clears the window as well.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormJob::saveLayout(TLayout& layout) {
    layout.saveCoolBar(*coolBar_);
    // ViewStyle stores 0 for icon view and 1 for list view; on load only 0 gives icon view.
    layout.writeInteger("ViewStyle", files_->viewMode() == QListView::IconMode ? 0 : 1);
    layout.saveWindowRect(frameGeometry());
}

void TFormJob::loadLayout(const TLayout& layout) {
    layout.loadCoolBar(*coolBar_);
    files_->setViewMode(layout.readInteger("ViewStyle", 1, 0, 3) == 0 ? QListView::IconMode : QListView::ListMode);
    QRect r;
    const QScreen* s = QGuiApplication::primaryScreen();
    // A stored rectangle is applied only when loadWindowRect accepts it for the screen size, and
    // the size is never made smaller than the minimum.
    if (s && layout.loadWindowRect(r, s->size())) {
        move(r.topLeft());
        resize(r.size().expandedTo(minimumSize()));
    }
}

}  // namespace qor::ui
