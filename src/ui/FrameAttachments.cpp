/*
 * Keeps a list of files on disk in a three-column model that an icon/list view and a report view
 * share, with one selection model, so both views always show the same rows and selection. Each
 * selection change re-enables the commands and rebuilds the preview below the list, which shows a
 * picture, an animated GIF or text according to the file's extension. The commands copy, move or
 * rename the selected files, hand a single file to NZB import, an unpacker or a piece joiner, and
 * open files or their folder. Each outside effect goes through a std::function member that the
 * constructor sets to a dialog or desktop call. Context menus call updateCommands before they open
 * and removeVanishedRows after, so rows whose files a command took away disappear.
 */
#include "ui/FrameAttachments.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "common/Errors.h"
#include "common/FileExtTools.h"
#include "common/FileTools.h"
#include "common/RenameNoReplace.h"
#include "common/StrTools.h"
#include "ui/FrmEditUnSplit.h"
#include "ui/UiText.h"
#ifdef QOR_WITH_QORPAK_LAUNCHER
#include "unpacker/QorpakLauncher.h"
#endif

namespace qor::ui {

namespace {

// Item role on the column-0 item that holds the absolute path; the item's text shows only the file
// name.
constexpr int kPathRole = Qt::UserRole + 1;
// A preview reads at most this much of a text file.
constexpr qint64 kMaxPreviewBytes = 8 << 20;

// Converts to the local file-name encoding for the helpers that take std::string paths.
std::string fsPath(const QString& p) { return QFile::encodeName(p).toStdString(); }

// True only for a non-empty, all-digit suffix on a name with something before the dot:
// "movie.avi.001" gives true, while ".001" and "movie.0a1" give false.
bool hasNumericExtension(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty() || QFileInfo(path).fileName() == "." + suffix) return false;
    for (QChar c : suffix)
        if (c < '0' || c > '9') return false;
    return true;
}

// Removes the last extension only when its dot comes after the last slash: "dir/a.zip.001" becomes
// "dir/a.zip", while "dir.v/file" stays as it is.
QString withoutExtension(const QString& path) {
    const int dot = path.lastIndexOf('.');
    const int slash = path.lastIndexOf('/');
    return dot > slash ? path.left(dot) : path;
}

// What the desktop would start rather than show: the Windows kinds of the
// dangerous list, anything marked executable, scripts, launchers, binaries.
bool runsAsProgram(const QString& path) {
    // The cheap checks run first: the name list, then the executable bit, then the MIME type.
    // inherits also matches subtypes of the listed kinds.
    if (isDangerousFile(fsPath(QFileInfo(path).fileName()))) return true;
    if (QFileInfo(path).isExecutable()) return true;
    static const char* const kKinds[] = {"application/x-executable", "application/x-sharedlib",
                                         "application/x-shellscript", "application/x-desktop",
                                         "application/x-ms-dos-executable", "application/x-msdownload",
                                         "application/vnd.appimage", "application/x-java-archive",
                                         "application/x-perl", "application/x-python", "text/x-python"};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char* kind : kKinds)
        if (type.inherits(kind)) return true;
    return false;
}

// ok is false only when the file cannot be opened; an empty file gives ok with empty text.
QString previewTextOf(const QString& path, bool& ok) {
    QFile f(path);
    ok = f.open(QIODevice::ReadOnly);
    if (!ok) return {};
    const QByteArray bytes = f.read(kMaxPreviewBytes);
    if (!bytes.isEmpty() && static_cast<unsigned char>(bytes[0]) == 255) {
        // A byte-order mark of little-endian UTF-16.
        QByteArray body = bytes.mid(2);
        // An odd trailing byte is dropped so the text is whole 16-bit units: 7 bytes after the
        // mark become 6 bytes, which is 3 characters.
        if (body.size() % 2) body.chop(1);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
    }
    // Content of any other kind goes through toDisplayText.
    return QString::fromStdString(toDisplayText(bytes.toStdString()));
}

}  // namespace

// ---------------------------------------------------------------------------

TPicturePane::TPicturePane(QWidget* parent) : QWidget(parent) { setMinimumSize(1, 1); }

// update() schedules a repaint with the new picture, and clear() does the same with none.
void TPicturePane::setPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void TPicturePane::clear() {
    picture_ = QPixmap();
    update();
}

bool TPicturePane::hasPicture() const { return !picture_.isNull(); }

// A picture larger than the pane is scaled down with its aspect ratio kept, then centred; a
// smaller picture keeps its size. A 400x100 picture in a 200x100 pane has a height at full width
// of 100*200/400 = 50, which fits, so it becomes 200x50 at (0, 25). The 64-bit arithmetic keeps
// the products from overflowing, and an empty picture gives an empty rectangle.
QRect TPicturePane::fitRect(const QSize& pane, const QSize& picture) {
    const qint64 W = pane.width(), H = pane.height();
    qint64 w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0) return {};
    if (w > W || h > H) {
        const qint64 heightAtFullWidth = h * W / w;
        if (heightAtFullWidth > H) {
            w = w * H / h;
            h = H;
        } else {
            h = heightAtFullWidth;
            w = W;
        }
    }
    return QRect(static_cast<int>((W - w) / 2), static_cast<int>((H - h) / 2), static_cast<int>(w),
                 static_cast<int>(h));
}

// Nothing is painted without a picture; the smooth transform matters because the pixmap is drawn
// scaled into pictureRect().
void TPicturePane::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(pictureRect(), picture_);
}

void TPicturePane::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClicked(); }

// ---------------------------------------------------------------------------

TFrame_Attachments::TFrame_Attachments(QWidget* parent)
    : QWidget(parent),
      model_(new QStandardItemModel(0, 3, this)),
      views_(new QStackedWidget(this)),
      list_(new QListView(this)),
      report_(new QTreeView(this)),
      tools_(new QToolBar(this)),
      menu_(new QMenu(this)),
      viewBox_(new QComboBox(this)),
      splitter_(new QSplitter(Qt::Vertical, this)),
      previewStack_(new QStackedWidget(this)),
      picture_(new TPicturePane(this)),
      gif_(new QLabel(this)),
      text_(new QPlainTextEdit(this)),
      status_(new QLabel(this)) {
    setObjectName("Frame_Attachments");
    model_->setHorizontalHeaderLabels({"File", "Size", "Folder"});

    list_->setModel(model_);
    report_->setModel(model_);
    // The report takes the list's selection model, so one selection serves both views and
    // selectedRows can always read list_'s model.
    report_->setSelectionModel(list_->selectionModel());
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(report_)}) {
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(v, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) { openRow(i.row()); });
        // Commands are enabled for the current selection before the menu opens; after exec
        // returns, rows whose files a command took off the disk are dropped.
        connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& at) {
            updateCommands();
            menu_->exec(v->viewport()->mapToGlobal(at));
            removeVanishedRows();
        });
    }
    report_->setRootIsDecorated(false);
    report_->setUniformRowHeights(true);
    report_->setColumnWidth(0, 150);
    report_->setColumnWidth(1, 120);
    report_->setColumnWidth(2, 200);
    views_->addWidget(list_);
    views_->addWidget(report_);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });

    // A menu action may get a toolbar twin that triggers it and follows its enabled state, so
    // updateCommands only needs to touch the menu actions.
    auto add = [this](const QString& text, const QString& toolText, void (TFrame_Attachments::*slot)()) {
        QAction* a = menu_->addAction(text);
        connect(a, &QAction::triggered, this, slot);
        if (!toolText.isEmpty()) {
            QAction* t = tools_->addAction(toolText);
            t->setIconText(toolText);  // kept with its dots
            connect(t, &QAction::triggered, a, &QAction::trigger);
            connect(a, &QAction::changed, t, [a, t] { t->setEnabled(a->isEnabled()); });
        }
        return a;
    };
    actCopy_ = add("Copy selected files to another folder...", {}, &TFrame_Attachments::copySelected);
    actMove_ = add("Move selected files to another folder...", "Move...", &TFrame_Attachments::moveSelected);
    actIncomplete_ = add("Remove .incomplete (by renaming)", {}, &TFrame_Attachments::removeIncompleteMarks);
    menu_->addSeparator();
    actNzb_ = add("Import NZB-file...", "NZB...", &TFrame_Attachments::importNzb);
    actUnpack_ = add("Entpacken/UnRAR...", "Unpack/UnRAR...", &TFrame_Attachments::unpack);
    actCombine_ = add("Combine ###-files...", "###-files...", &TFrame_Attachments::combine);
    menu_->addSeparator();
    actSelectAll_ = add("Select all", {}, &TFrame_Attachments::selectAll);
    actSelectNone_ = add("Remove selection", {}, &TFrame_Attachments::clearSelection);
    menu_->addSeparator();
    actFolder_ = add("Open download folder...", "Download folder...", &TFrame_Attachments::openFolder);
    tools_->setObjectName("ToolBarAttachments");
    tools_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tools_->addSeparator();
    viewBox_->addItems({"Icons", "small Icons", "List", "Report"});
    viewBox_->setToolTip("View");
    tools_->addWidget(viewBox_);
    connect(viewBox_, &QComboBox::currentIndexChanged, this, [this](int i) { setViewStyle(i); });

    gif_->setAlignment(Qt::AlignCenter);
    QFont fixed("monospace");
    fixed.setStyleHint(QFont::TypeWriter);
    text_->setFont(fixed);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Page 0 is an empty widget, and clearPreview returns to it.
    previewStack_->addWidget(new QWidget(this));
    previewStack_->addWidget(picture_);
    previewStack_->addWidget(gif_);
    previewStack_->addWidget(text_);
    connect(picture_, &TPicturePane::doubleClicked, this, &TFrame_Attachments::previewDoubleClicked);
    // The preview offers the same menu as the list.
    for (QWidget* w : {static_cast<QWidget*>(picture_), static_cast<QWidget*>(gif_)}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& at) {
            updateCommands();
            menu_->exec(w->mapToGlobal(at));
            removeVanishedRows();
        });
    }
    splitter_->addWidget(views_);
    splitter_->addWidget(previewStack_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 2);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(tools_);
    box->addWidget(splitter_, 1);
    box->addWidget(status_);

    // Each command reaches its outside effect only through these hooks, so replacing one changes
    // that effect alone.
    askFolder = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, "Choose the destination folder");
    };
    openPath = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    openFolderPath = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
#ifdef QOR_WITH_QORPAK_LAUNCHER
    // Without that build option startUnpacker stays empty, and the unpack command stays disabled.
    startUnpacker = [](const QString& archive) { startQorpak(fsPath(archive)); };
#endif
    joinPieces = [](QWidget* parent, const QString& piece) { return TFormEditUnSplit::execute(parent, piece); };
    onError = [this](const QString& text) { QMessageBox::critical(this, "Trevasso", text); };

    // This also sets the combo box, whose change signal calls setViewStyle again with the same
    // style.
    setViewStyle(List);
    refreshStatus();
    updateCommands();
}

TFrame_Attachments::~TFrame_Attachments() = default;

// Tries the MIME type's theme icon, then its generic theme icon, then the platform's file icon;
// the static database is shared by every call.
QIcon TFrame_Attachments::iconFor(const QString& path) const {
    static QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(path);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileInfo(path));
    return icon;
}

// A path that no longer exists is tried again without ".incomplete" and then without a numeric
// extension. So "x.rar.incomplete" finds "x.rar" once renamed, and "a.zip.001" finds "a.zip" once
// the pieces are joined. Returns false for a missing file or one already listed.
bool TFrame_Attachments::addFile(const QString& given) {
    QString path = given;
    if (!QFileInfo::exists(path) && path.endsWith(".incomplete", Qt::CaseInsensitive))
        path.chop(static_cast<int>(qstrlen(".incomplete")));
    if (!QFileInfo::exists(path) && hasNumericExtension(path)) path = withoutExtension(path);
    const QFileInfo info(path);
    if (!info.exists() || rowOf(path) >= 0) return false;

    auto* name = new QStandardItem(info.fileName());
    name->setData(info.absoluteFilePath(), kPathRole);
    name->setIcon(iconFor(path));
    name->setToolTip(info.absoluteFilePath());
    // Folders get an empty size.
    auto* size = new QStandardItem(info.isFile() ? QString::fromStdString(formatCount(info.size())) : QString());
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The third column shows the full absolute path.
    auto* folder = new QStandardItem(info.absoluteFilePath());
    model_->appendRow({name, size, folder});
    if (autoSelect) {
        selectRow(model_->rowCount() - 1);
        list_->scrollTo(model_->index(model_->rowCount() - 1, 0));
    }
    refreshStatus();
    return true;
}

// Only the first file actually added is auto-selected: with ["gone", "a", "b"], row "a" is
// selected and "b" is not. The caller's autoSelect is restored afterwards.
void TFrame_Attachments::addFiles(const QStringList& paths) {
    const bool wasAuto = autoSelect;
    bool first = true;
    for (const QString& p : paths) {
        autoSelect = wasAuto && first;
        if (addFile(p)) first = false;
    }
    autoSelect = wasAuto;
    refreshStatus();
}

void TFrame_Attachments::clearList() {
    model_->removeRows(0, model_->rowCount());
    clearPreview();
    refreshStatus();
    updateCommands();
}

// A row out of range gives an empty path.
QString TFrame_Attachments::pathAt(int row) const { return model_->index(row, 0).data(kPathRole).toString(); }

int TFrame_Attachments::rowOf(const QString& path) const {
    // The same file under another spelling (letter case on a file system
    // that ignores it, "..", a link) is one row; on a file system that
    // tells case apart, "a.bin" and "A.BIN" are two files and two rows.
    const QFileInfo info(path);
    // A missing file has an empty canonical path, so it can match only by its absolute path.
    const QString canonical = info.canonicalFilePath();
    const QString full = info.absoluteFilePath();
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QString listed = pathAt(r);
        if (listed == full) return r;
        if (!canonical.isEmpty() && QFileInfo(listed).canonicalFilePath() == canonical) return r;
    }
    return -1;
}

QStringList TFrame_Attachments::paths() const {
    QStringList out;
    for (int r = 0; r < model_->rowCount(); ++r) out << pathAt(r);
    return out;
}

// Sorted so rows and paths come in ascending row order, whatever order they were selected in.
std::vector<int> TFrame_Attachments::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QStringList TFrame_Attachments::selectedPaths() const {
    QStringList out;
    for (int r : selectedRows()) out << pathAt(r);
    return out;
}

int TFrame_Attachments::count() const { return model_->rowCount(); }

// With alone, the old selection is cleared. The current index then moves to the row without
// changing the selection again. An invalid row is ignored.
void TFrame_Attachments::selectRow(int row, bool alone) {
    const QModelIndex i = model_->index(row, 0);
    if (!i.isValid()) return;
    auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    if (alone) flags |= QItemSelectionModel::Clear;
    list_->selectionModel()->select(i, flags);
    list_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
}

void TFrame_Attachments::selectAll() { list_->selectAll(); }
void TFrame_Attachments::clearSelection() { list_->clearSelection(); }

void TFrame_Attachments::setViewStyle(int style) {
    // Out-of-range styles are clamped to the four entries; the combo box is set only when it
    // differs, so its change signal cannot keep calling back in.
    viewStyle_ = std::clamp(style, 0, 3);
    if (viewBox_->currentIndex() != viewStyle_) viewBox_->setCurrentIndex(viewStyle_);
    if (viewStyle_ == Report) {
        views_->setCurrentWidget(report_);
        return;
    }
    views_->setCurrentWidget(list_);
    // Icons use icon mode with 32-pixel icons; the remaining list styles use 16 pixels. List flows
    // top to bottom without wrapping, and the other style flows left to right with wrapping.
    list_->setViewMode(viewStyle_ == Icons ? QListView::IconMode : QListView::ListMode);
    list_->setIconSize(viewStyle_ == Icons ? QSize(32, 32) : QSize(16, 16));
    list_->setFlow(viewStyle_ == List ? QListView::TopToBottom : QListView::LeftToRight);
    list_->setWrapping(viewStyle_ != List);
    list_->setResizeMode(QListView::Adjust);
}

QString TFrame_Attachments::statusText() const { return status_->text(); }

void TFrame_Attachments::refreshStatus() {
    status_->setText(" Files: " + QString::fromStdString(formatCount(model_->rowCount())) + " ");
}

// Empty unless exactly one row is selected and it is a regular file; the preview and the
// single-file commands depend on this.
QString TFrame_Attachments::singleSelectedExisting() const {
    const QStringList sel = selectedPaths();
    if (sel.size() != 1 || !QFileInfo(sel[0]).isFile()) return {};
    return sel[0];
}

void TFrame_Attachments::selectionChanged() {
    updateCommands();
    updatePreview();
}

// Copy, move and Remove selection need any selection, and the .incomplete command needs a selected
// name with that ending. The single-file commands need one existing file of the right kind, and
// Unpack also needs a startUnpacker hook. The folder command needs exactly one selected row of any
// kind.
void TFrame_Attachments::updateCommands() {
    const QStringList sel = selectedPaths();
    const QString one = singleSelectedExisting();
    bool incomplete = false;
    for (const QString& p : sel) incomplete = incomplete || p.endsWith(".incomplete", Qt::CaseInsensitive);
    actCopy_->setEnabled(!sel.isEmpty());
    actMove_->setEnabled(!sel.isEmpty());
    actIncomplete_->setEnabled(incomplete);
    actNzb_->setEnabled(!one.isEmpty() && isNzbFile(fsPath(QFileInfo(one).fileName())));
    actUnpack_->setEnabled(!one.isEmpty() && isRarVolume(fsPath(QFileInfo(one).fileName())) && startUnpacker);
    actCombine_->setEnabled(!one.isEmpty() && hasNumericExtension(one));
    actSelectAll_->setEnabled(sel.size() < model_->rowCount());
    actSelectNone_->setEnabled(!sel.isEmpty());
    actFolder_->setEnabled(sel.size() == 1);
}

// Searches only the context menu, by exact text; toolbar twins are not found, and an unknown text
// gives null.
QAction* TFrame_Attachments::action(const QString& text) const {
    for (QAction* a : menu_->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// The movie is detached from the label before it is deleted, so the label never points at a freed
// movie.
void TFrame_Attachments::clearPreview() {
    if (movie_) {
        movie_->stop();
        gif_->setMovie(nullptr);
        delete movie_;
        movie_ = nullptr;
    }
    picture_->clear();
    text_->clear();
    previewStack_->setCurrentIndex(0);
    previewKind_ = Preview::None;
}

// Each call starts from the empty page and stays there on failure or an unknown extension. The
// extension is compared in lower case, so "PIC.JPG" shows as a picture.
void TFrame_Attachments::updatePreview() {
    clearPreview();
    const QString path = singleSelectedExisting();
    if (path.isEmpty()) return;
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == "gif") {
        movie_ = new QMovie(path, QByteArray(), this);
        // An invalid GIF's movie is deleted again through clearPreview.
        if (!movie_->isValid()) return clearPreview();
        gif_->setMovie(movie_);
        movie_->start();
        previewStack_->setCurrentWidget(gif_);
        previewKind_ = Preview::Gif;
    } else if (QStringList{"jpg", "jpeg", "bmp", "ico", "png", "emf", "wmf"}.contains(ext)) {
        QPixmap pic;
        if (!pic.load(path)) return;
        picture_->setPicture(pic);
        previewStack_->setCurrentWidget(picture_);
        previewKind_ = Preview::Picture;
    } else if (QStringList{"txt", "nfo", "htm", "html", "xml", "nzb"}.contains(ext)) {
        bool ok = false;
        const QString t = previewTextOf(path, ok);
        if (!ok) return;
        text_->setPlainText(t);
        previewStack_->setCurrentWidget(text_);
        previewKind_ = Preview::Text;
    }
}

QString TFrame_Attachments::previewText() const { return text_->toPlainText(); }

// Without an onError hook, failures are dropped.
void TFrame_Attachments::fail(const QString& text) {
    if (onError) onError(text);
}

// Folders and rows without a path are ignored.
void TFrame_Attachments::openRow(int row) {
    const QString path = pathAt(row);
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    // Programs and scripts from articles are never started from here.
    if (runsAsProgram(path)) return fail(QFileInfo(path).fileName() + " is a program or script: it is not opened from here");
    // Without an openPath hook, nothing is opened and nothing is reported.
    if (openPath && !openPath(path)) fail("Cannot open " + path);
}

// Runs backwards so a removal does not shift rows still to be checked.
void TFrame_Attachments::removeVanishedRows() {
    for (int r = model_->rowCount() - 1; r >= 0; --r)
        if (!QFileInfo::exists(pathAt(r))) model_->removeRow(r);
    refreshStatus();
    updateCommands();
}

// Copies or moves each selected regular file into one folder the user picks and never overwrites:
// an existing target is reported, and a target that is the file itself is skipped.
void TFrame_Attachments::transferSelected(bool move) {
    const QStringList sel = selectedPaths();
    if (sel.isEmpty() || !askFolder) return;
    const QString dest = askFolder(this);
    if (dest.isEmpty()) return;
    QStringList failures;
    for (const QString& src : sel) {
        const QFileInfo info(src);
        if (!info.isFile()) continue;
        const QString target = QDir(dest).filePath(info.fileName());
        if (QFileInfo(target).absoluteFilePath() == info.absoluteFilePath()) continue;
        if (QFileInfo::exists(target)) {
            failures << target + ": a file of that name is there already";
            continue;
        }
        bool done = false;
        if (move) {
            try {
                // A false result from renameNoReplace, without an exception, counts as a failure.
                done = renameNoReplace(fsPath(src), fsPath(target));
            } catch (const std::exception&) {
                // Another file system: copy, then delete the original.
                done = QFile::copy(src, target) && QFile::remove(src);
            }
        } else {
            done = QFile::copy(src, target);
        }
        if (!done) failures << src + ": cannot " + (move ? "move" : "copy") + " it to " + dest;
    }
    // After a move, the rows whose files left are dropped; after a copy, the list still shows the
    // originals.
    if (move) removeVanishedRows();
    // All failures are shown together in one message, one per line.
    if (!failures.isEmpty()) fail(failures.join('\n'));
}

void TFrame_Attachments::copySelected() { transferSelected(false); }
void TFrame_Attachments::moveSelected() { transferSelected(true); }

// Renames "x.rar.incomplete" to "x.rar" in place, so the row keeps its position and selection;
// rows without the ending, or whose file is gone, are skipped.
void TFrame_Attachments::removeIncompleteMarks() {
    QStringList failures;
    for (int r : selectedRows()) {
        const QString path = pathAt(r);
        if (!path.endsWith(".incomplete", Qt::CaseInsensitive) || !QFileInfo::exists(path)) continue;
        const QString plain = path.left(path.size() - static_cast<int>(qstrlen(".incomplete")));
        bool done = false;
        try {
            done = renameNoReplace(fsPath(path), fsPath(plain));
        } catch (const std::exception& e) {
            failures << QString::fromStdString(e.what());
            continue;
        }
        // false means the plain name is already taken, and the marked file stays as it is.
        if (!done) {
            failures << plain + ": a file of that name is there already";
            continue;
        }
        // The row's name, path, tooltip, icon and third column all change, so later lookups find
        // the new name.
        QStandardItem* name = model_->item(r, 0);
        name->setText(QFileInfo(plain).fileName());
        name->setData(plain, kPathRole);
        name->setToolTip(plain);
        name->setIcon(iconFor(plain));
        model_->item(r, 2)->setText(plain);
    }
    // The .incomplete command may no longer apply to the selection.
    updateCommands();
    if (!failures.isEmpty()) fail(failures.join('\n'));
}

// The checks are repeated so the signal only ever carries one existing NZB file.
void TFrame_Attachments::importNzb() {
    const QString one = singleSelectedExisting();
    if (!one.isEmpty() && isNzbFile(fsPath(QFileInfo(one).fileName()))) emit openAsNzb(one);
}

void TFrame_Attachments::unpack() {
    const QString one = singleSelectedExisting();
    if (one.isEmpty() || !startUnpacker) return;
    // Exceptions from the launcher are reported through fail and do not leave the slot.
    try {
        startUnpacker(one);
    } catch (const std::exception& e) {
        fail(QString::fromStdString(e.what()));
    }
}

// When the joiner reports success, every row whose path minus its numeric extension equals the
// joined name, compared without letter case, is removed; the joined file is then added if it
// exists. Choosing "m.avi.001" removes "m.avi.001" and "m.avi.002" and adds "m.avi".
void TFrame_Attachments::combine() {
    const QString one = singleSelectedExisting();
    if (one.isEmpty() || !hasNumericExtension(one) || !joinPieces) return;
    if (!joinPieces(this, one)) return;
    const QString joined = withoutExtension(one);
    for (int r = model_->rowCount() - 1; r >= 0; --r) {
        const QString p = pathAt(r);
        if (hasNumericExtension(p) && withoutExtension(p).compare(joined, Qt::CaseInsensitive) == 0)
            model_->removeRow(r);
    }
    refreshStatus();
    addFile(joined);
    updateCommands();
}

// Opens the folder that holds the one selected entry; when that folder is missing, there is no
// hook, or the hook fails, openDownloadFolder is emitted instead.
void TFrame_Attachments::openFolder() {
    const QStringList sel = selectedPaths();
    if (sel.size() != 1) return;
    const QString folder = QFileInfo(sel[0]).absolutePath();
    if (!QFileInfo(folder).isDir() || !openFolderPath || !openFolderPath(folder)) emit openDownloadFolder();
}

}  // namespace qor::ui
