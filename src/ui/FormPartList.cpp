/*
 * Shows the parts of one posted file as a tree, lets the user choose one article for each part
 * that has several, and passes download or view requests to callbacks set by the owner. showFile
 * fills the window, and TTVPartList builds part nodes with their candidate articles as children.
 * The node's part number, alternative index and picture are stored in item data roles, and the
 * form's commands read them back. TPartNoteDelegate asks the tree for a grey note and draws it
 * after the label of a part with a single source. clear() runs on construction and on close, so a
 * closed window holds no file.
 */
#include "ui/FormPartList.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

#include "common/StrTools.h"
#include "ui/CoolBar.h"
#include "ui/FormJob.h"
#include "ui/Layout.h"
#include "ui/SBHighlight.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

// Part number, counted from 1, on both part nodes and their article children; 0 is what partNumber
// returns for no item.
constexpr int kPartRole = Qt::UserRole;
// Index of the source an item stands for: 0 on a part with exactly one source, the child's index
// on article children, -1 on parts with none or several.
constexpr int kAlternativeRole = Qt::UserRole + 1;
// Holds a TTVPartList::Picture value, so the current choice can be read back without comparing
// icons.
constexpr int kPictureRole = Qt::UserRole + 2;

// Draws one 16x16 icon per Picture value; the constructor calls it for 0 to 4 and caches the
// results in pictures_.
QIcon drawPicture(int picture) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case TTVPartList::OneSource:
        p.setPen(QColor(0, 100, 0));
        p.setBrush(QColor(120, 200, 120));
        p.drawRect(3, 2, 10, 12);
        break;
    case TTVPartList::SeveralSources:
        p.setPen(QColor(0, 60, 140));
        p.setBrush(QColor(150, 190, 240));
        p.drawRect(5, 1, 9, 11);
        p.drawRect(2, 4, 9, 11);
        break;
    case TTVPartList::NoSource:
        p.setPen(QPen(QColor(200, 0, 0), 2.5));
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
        break;
    // NotChosen and Chosen share the empty box, and only Chosen adds the tick, so the two look
    // like an unchecked and a checked checkbox.
    default:
        p.setPen(QColor(90, 90, 90));
        p.setBrush(Qt::white);
        p.drawRect(2, 2, 12, 12);
        if (picture == TTVPartList::Chosen) {
            p.setPen(QPen(QColor(0, 130, 0), 2.2));
            p.drawLine(4, 8, 7, 11);
            p.drawLine(7, 11, 12, 4);
        }
        break;
    }
    return QIcon(pm);
}

}  // namespace

// With groups {"a","b"}, groupIndex 1, articleNumber 42 and bytes 0, the result is "b: #42". A
// message-id, when present, replaces the group and number entirely.
std::string partSourceText(const TDLPartInfo& source, const std::vector<std::string>& groups) {
    std::string text;
    if (!source.messageId.empty()) {
        text = source.messageId;
    } else {
        // The group prefix is added only when there are at least two groups and the index is in
        // range; with a single group it would add nothing useful.
        if (groups.size() > 1 && source.groupIndex >= 0 && static_cast<size_t>(source.groupIndex) < groups.size())
            text = groups[static_cast<size_t>(source.groupIndex)] + ": ";
        text += "#" + std::to_string(source.articleNumber);
    }
    // A size of 0 or less is treated as unknown and left out.
    if (source.bytes > 0) text += " - Size: " + formatCount(source.bytes);
    return text;
}

// --- the tree ---

TTVPartList::TTVPartList(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("TVPartList");
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setUniformRowHeights(true);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    // The selection stays visible while the tree has no focus.
    QPalette pal = palette();
    // Inactive highlight colours are copied from the active ones, so the selection looks the same
    // when focus moves to the toolbar.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
    // The index must match the Picture values 0 to 4, because setPicture uses the value directly
    // as an array index.
    for (int i = 0; i < 5; ++i) pictures_[i] = drawPicture(i);
    // The delegate gets the tree as its Qt parent, so it is destroyed with the tree.
    setItemDelegate(new TPartNoteDelegate(*this));
}

// The three static readers accept null, which lets callers pass selectedNode() without checking it
// first.
int TTVPartList::partNumber(const QTreeWidgetItem* item) { return item ? item->data(0, kPartRole).toInt() : 0; }

int TTVPartList::alternative(const QTreeWidgetItem* item) { return item ? item->data(0, kAlternativeRole).toInt() : -1; }

int TTVPartList::picture(const QTreeWidgetItem* item) { return item ? item->data(0, kPictureRole).toInt() : -1; }

// picture must be 0 to 4; any other value reads outside pictures_.
void TTVPartList::setPicture(QTreeWidgetItem* item, int picture) {
    item->setData(0, kPictureRole, picture);
    item->setIcon(0, pictures_[picture]);
}

// Rebuilds the tree from scratch. Sources are stored in parts_ and groups_ so that noteOf can
// still format them during later repaints.
void TTVPartList::showParts(const TDLPartList& parts, const std::vector<std::string>& groups) {
    clear();
    parts_.assign(parts);
    groups_ = groups;
    QList<QTreeWidgetItem*> items;
    for (size_t i = 0; i < parts_.count(); ++i) {
        const TDLPartInfos& sources = parts_.item(i);
        auto* node = new QTreeWidgetItem({QString("Part %1").arg(i + 1)});
        node->setData(0, kPartRole, static_cast<int>(i + 1));
        // Only a part with exactly one source stands for that source directly; parts with several
        // sources are resolved through their children.
        node->setData(0, kAlternativeRole, sources.count() == 1 ? 0 : -1);
        setPicture(node, sources.count() == 0 ? NoSource : sources.count() == 1 ? OneSource : SeveralSources);
        // Children are created only for parts with several sources. The first one starts as
        // Chosen, so by default every part has a choice.
        if (sources.count() > 1)
            for (size_t a = 0; a < sources.count(); ++a) {
                auto* child = new QTreeWidgetItem(node, {screenText(partSourceText(sources.item(a), groups_))});
                child->setData(0, kPartRole, static_cast<int>(i + 1));
                child->setData(0, kAlternativeRole, static_cast<int>(a));
                setPicture(child, a == 0 ? Chosen : NotChosen);
            }
        items.append(node);
    }
    // The nodes are collected in a list and added in one call rather than being inserted one at a
    // time.
    addTopLevelItems(items);
}

QString TTVPartList::noteOf(const QTreeWidgetItem* item) const {
    // A note is shown only on top-level nodes with alternative 0, which are parts with exactly one
    // source. Children and other parts get an empty string.
    if (!item || item->parent() || alternative(item) != 0) return {};
    const int part = partNumber(item);
    // partNumber counts from 1, so part 3 maps to parts_.item(2). An out-of-range or sourceless
    // part gives no note instead of failing an index lookup.
    if (part < 1 || static_cast<size_t>(part) > parts_.count() || parts_.item(static_cast<size_t>(part - 1)).count() == 0)
        return {};
    return " (" + screenText(partSourceText(parts_.item(static_cast<size_t>(part - 1)).item(0), groups_)) + ")";
}

// Clicking the chosen child clears it, leaving the part with no choice. Clicking any other child
// makes it the only choice. Either way, at most one child per part is Chosen.
void TTVPartList::toggleAlternative(QTreeWidgetItem* item) {
    if (!item || !item->parent()) return;
    const bool wasChosen = picture(item) == Chosen;
    QTreeWidgetItem* part = item->parent();
    for (int i = 0; i < part->childCount(); ++i) setPicture(part->child(i), NotChosen);
    if (!wasChosen) setPicture(item, Chosen);
    emit alternativeToggled();
}

// Builds a style option that mirrors how the item is painted and asks the current style where the
// icon sits, so the clickable area matches what is drawn under any style.
QRect TTVPartList::pictureRect(const QTreeWidgetItem* item) const {
    const QModelIndex index = indexFromItem(item);
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = visualRect(index);
    opt.features |= QStyleOptionViewItem::HasDecoration;
    opt.decorationSize = iconSize().isValid() ? iconSize() : QSize(16, 16);
    opt.icon = item->icon(0);
    opt.text = item->text(0);
    opt.features |= QStyleOptionViewItem::HasDisplay;
    return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, this);
}

// The item is looked up before the base handler runs, and the base handler moves the selection. A
// press toggles only on an article child, and only inside its picture; presses elsewhere just
// select.
void TTVPartList::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    QTreeWidget::mousePressEvent(event);
    if (item && item->parent() && pictureRect(item).contains(event->position().toPoint())) toggleAlternative(item);
}

// --- the grey note ---

void TPartNoteDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The item is painted normally first, and the note is then drawn to the right of the measured
    // label text.
    QStyledItemDelegate::paint(painter, option, index);
    const QString note = tree_.noteOf(tree_.itemFromIndex(index));
    if (note.isEmpty()) return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    // Starts after the text rectangle's left edge, the style's focus margin plus one pixel, and
    // the label's width, so the note follows the visible label.
    const int left = textRect.left() + margin + opt.fontMetrics.horizontalAdvance(opt.text);
    const QRect area(left, option.rect.top(), std::max(0, option.rect.right() - left + 1), option.rect.height());
    painter->save();
    // The note area is filled with the Base colour before drawing, which hides anything the
    // default painting left to the right of the label.
    painter->fillRect(area, opt.palette.color(QPalette::Base));
    // The disabled text colour makes the note grey.
    painter->setPen(opt.palette.color(QPalette::Disabled, QPalette::Text));
    painter->setFont(opt.font);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, note);
    painter->restore();
}

QSize TPartNoteDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString note = tree_.noteOf(tree_.itemFromIndex(index));
    // The row's width grows by the note's width, so the ResizeToContents column makes room for it.
    if (!note.isEmpty()) size.rwidth() += option.fontMetrics.horizontalAdvance(note);
    return size;
}

// --- the window ---

TFormPartList::TFormPartList(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      coolBar_(new TCoolBar("CoolBar", this)),
      subject_(new QLineEdit(this)),
      tree_(new TTVPartList(this)),
      status_(new TSBHighlight(this)) {
    setObjectName("FormPartList");
    setWindowTitle("Trevasso");
    // The default answers with a Yes/No message box. It can be replaced to answer questions
    // without one.
    ask = [this](const QString& text) {
        return QMessageBox::question(this, "Trevasso", text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(makeTitleBand("The article's part list", this));

    bar1_ = new QToolBar(this);
    bar1_->setObjectName("ToolBar1");
    bar1_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    actClose = bar1_->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), "Close");
    actExtractAll = bar1_->addAction(style()->standardIcon(QStyle::SP_ArrowDown), "Extract all parts");
    bar2_ = new QToolBar(this);
    bar2_->setObjectName("ToolBar2");
    bar2_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    actExtractSingle = bar2_->addAction(style()->standardIcon(QStyle::SP_FileIcon), "Extract as single part");
    actView = bar2_->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), "View message");
    actViewHeaders = bar2_->addAction(style()->standardIcon(QStyle::SP_FileDialogInfoView), "View headers");
    coolBar_->addBand(bar1_, true);
    coolBar_->addBand(bar2_, true);
    box->addWidget(coolBar_);

    auto* subjectRow = new QHBoxLayout;
    subjectRow->setContentsMargins(4, 4, 4, 4);
    subjectRow->addWidget(new QLabel("Subject:", this));
    subject_->setObjectName("EditSubject");
    subject_->setReadOnly(true);
    subjectRow->addWidget(subject_, 1);
    box->addLayout(subjectRow);
    box->addWidget(tree_, 1);
    status_->setObjectName("StatusBar");
    for (int w : {120, 120, 120, 50}) status_->addPanel(w);
    status_->highlightBackground = Qt::red;
    status_->highlightText = Qt::white;
    box->addWidget(status_);

    popup_ = new QMenu(this);
    popup_->setObjectName("PopupPartList");
    menuExtractSingle = popup_->addAction("Extract as single part article");
    menuView = popup_->addAction("View message");
    menuViewHeaders = popup_->addAction("View message headers");
    popup_->addSeparator();
    menuExtractAll = popup_->addAction("Extract all parts");
    popup_->addSeparator();
    menuCheckAll = popup_->addAction("Check all");
    menuUncheckAll = popup_->addAction("Uncheck all");
    popup_->addSeparator();
    menuExpandAll = popup_->addAction("Expand all");
    menuCollapseAll = popup_->addAction("Collapse all");

    connect(actClose, &QAction::triggered, this, &QWidget::close);
    // The toolbar action and its matching popup entry are connected to the same handler, so both
    // behave alike.
    for (QAction* a : {actExtractAll, menuExtractAll}) connect(a, &QAction::triggered, this, [this] { extractAllParts(); });
    for (QAction* a : {actExtractSingle, menuExtractSingle})
        connect(a, &QAction::triggered, this, &TFormPartList::extractSinglePart);
    for (QAction* a : {actView, menuView}) connect(a, &QAction::triggered, this, &TFormPartList::viewMessage);
    for (QAction* a : {actViewHeaders, menuViewHeaders}) connect(a, &QAction::triggered, this, &TFormPartList::viewHeaders);
    connect(menuCheckAll, &QAction::triggered, this, &TFormPartList::checkAll);
    connect(menuUncheckAll, &QAction::triggered, this, &TFormPartList::uncheckAll);
    connect(menuExpandAll, &QAction::triggered, this, [this] { expandAll(true); });
    connect(menuCollapseAll, &QAction::triggered, this, [this] { expandAll(false); });
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &TFormPartList::selectionMoved);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { viewMessage(); });
    connect(tree_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popup_->popup(tree_->viewport()->mapToGlobal(at)); });
    // The filter lets the form handle Return, Enter and Space in the tree; see eventFilter.
    tree_->installEventFilter(this);

    resize(520, 420);
    setMinimumSize(520, 420);
    // Starts empty, with every file-dependent action disabled.
    clear();
}

TFormPartList::~TFormPartList() = default;

QString TFormPartList::subjectText() const { return subject_->text(); }

void TFormPartList::clear() {
    tree_->clear();
    subject_->clear();
    file_ = TDLFileInfo();
    newsgroups_.clear();
    missing_ = duplicates_ = 0;
    // All four status panels are blanked and their highlight removed.
    for (int i = 0; i < 4; ++i) status_->setPanel(i, {}, false);
    for (QAction* a : {actExtractAll, menuExtractAll, menuCheckAll, menuUncheckAll, menuExpandAll, menuCollapseAll})
        a->setEnabled(false);
    // With the tree now empty, selectionMoved disables the single-article actions.
    selectionMoved();
}

void TFormPartList::showFile(const std::string& server, int frameType, const std::vector<std::string>& newsgroups,
                             const TDLFileInfo& file, const std::string& sourceName) {
    tree_->clear();
    server_ = server;
    frameType_ = frameType;
    sourceName_ = sourceName;
    file_ = file;
    newsgroups_ = newsgroups;
    std::string subject = file.subject;
    // Only the first '\x1f' found is erased from the displayed subject. file_ keeps the subject as
    // given, and that copy is what downloads and views receive.
    if (const size_t marker = subject.find('\x1f'); marker != std::string::npos) subject.erase(marker, 1);
    subject_->setText(screenText(subject));
    subject_->setCursorPosition(0);
    tree_->showParts(file_.parts, newsgroups_);
    missing_ = duplicates_ = 0;
    // A part with no sources counts as missing, and a part with two or more counts as a duplicate.
    // For counts {0,1,3,2}, missing is 1 and duplicates is 2.
    for (size_t i = 0; i < file_.parts.count(); ++i) {
        const size_t n = file_.parts.item(i).count();
        if (n == 0) ++missing_;
        if (n > 1) ++duplicates_;
    }
    status_->setPanel(0, QString::fromStdString("Parts: " + formatCount(static_cast<int64_t>(file_.parts.count()))), false);
    // Missing and Duplicates panels are highlighted, red with white text, only when their count is
    // above zero.
    status_->setPanel(1, QString::fromStdString("Missing: " + formatCount(missing_)), missing_ > 0);
    status_->setPanel(2, QString::fromStdString("Duplicates: " + formatCount(duplicates_)), duplicates_ > 0);
    status_->setPanel(3, {}, false);
    actExtractAll->setEnabled(file_.parts.count() > 0);
    menuExtractAll->setEnabled(file_.parts.count() > 0);
    // Only parts with several sources have children, so checking, unchecking, expanding and
    // collapsing do nothing without duplicates and stay disabled.
    for (QAction* a : {menuCheckAll, menuUncheckAll, menuExpandAll, menuCollapseAll}) a->setEnabled(duplicates_ > 0);
    selectionMoved();
}

QTreeWidgetItem* TFormPartList::selectedNode() const {
    const QList<QTreeWidgetItem*> items = tree_->selectedItems();
    return items.isEmpty() ? nullptr : items.front();
}

const TDLPartInfo* TFormPartList::selectedSource(int* part, int* alternative) const {
    const QTreeWidgetItem* node = selectedNode();
    const int alt = TTVPartList::alternative(node);
    const int number = TTVPartList::partNumber(node);
    // Returns null when nothing is selected, when the node is a part with no sources or several
    // (alternative -1), or when the part number lies outside file_. Selecting a one-source part
    // node gives its source 0, and selecting an article child gives that child's source.
    if (!node || alt < 0 || number < 1 || static_cast<size_t>(number) > file_.parts.count()) return nullptr;
    const TDLPartInfos& sources = file_.parts.item(static_cast<size_t>(number - 1));
    if (static_cast<size_t>(alt) >= sources.count()) return nullptr;
    if (part) *part = number;
    if (alternative) *alternative = alt;
    return &sources.item(static_cast<size_t>(alt));
}

void TFormPartList::selectionMoved() {
    // Single-article actions are enabled exactly when the selection resolves to one source.
    const bool one = selectedSource() != nullptr;
    for (QAction* a : {actExtractSingle, actView, actViewHeaders, menuExtractSingle, menuView, menuViewHeaders})
        a->setEnabled(one);
}

bool TFormPartList::extractAllParts() {
    if (file_.parts.count() == 0) return false;
    // A fresh entry copies the file's identity, size, sender and subject. It gets as many part
    // slots as the file has, which are filled below.
    auto entry = std::make_unique<TDLFileInfo>(file_.fileId, 0, file_.size, file_.sender, file_.subject);
    entry->parts.setCount(file_.parts.count());
    for (int i = 0; i < tree_->topLevelItemCount() && static_cast<size_t>(i) < file_.parts.count(); ++i) {
        const QTreeWidgetItem* node = tree_->topLevelItem(i);
        const TDLPartInfos& sources = file_.parts.item(static_cast<size_t>(i));
        // The picture of each part node decides where its source comes from. NoSource parts keep
        // an empty slot.
        if (TTVPartList::picture(node) == TTVPartList::OneSource) {
            entry->parts.item(static_cast<size_t>(i)).add() = sources.item(0);
        } else if (TTVPartList::picture(node) == TTVPartList::SeveralSources) {
            for (int c = 0; c < node->childCount(); ++c)
                if (TTVPartList::picture(node->child(c)) == TTVPartList::Chosen) {
                    const int alt = TTVPartList::alternative(node->child(c));
                    if (alt >= 0 && static_cast<size_t>(alt) < sources.count())
                        entry->parts.item(static_cast<size_t>(i)).add() = sources.item(static_cast<size_t>(alt));
                    // Only the first Chosen child is used; toggleAlternative keeps at most one per
                    // part.
                    break;
                }
        }
    }
    // Parts the user left without a choice, shown to him.
    int unchosen = 0;
    // Sends a parts list holding the chosen sources to onDownloadArticles and closes the window;
    // see the steps below.
    tree_->clearSelection();
    // Marks parts that have sources but no chosen article by expanding, selecting and scrolling to
    // each one. Parts with no sources are skipped. For parts {1 source, 3 sources with none
    // chosen, 0 sources}, only the second part is marked and unchosen is 1.
    for (int i = 0; i < tree_->topLevelItemCount() && static_cast<size_t>(i) < file_.parts.count(); ++i) {
        if (entry->parts.item(static_cast<size_t>(i)).count() > 0 || file_.parts.item(static_cast<size_t>(i)).count() == 0)
            continue;
        QTreeWidgetItem* node = tree_->topLevelItem(i);
        node->setExpanded(true);
        node->setSelected(true);
        tree_->setCurrentItem(node, 0, QItemSelectionModel::Select);
        tree_->scrollToItem(node);
        ++unchosen;
    }
    if (unchosen > 0) {
        tree_->setFocus();
        // If the user declines, the marked parts stay selected and nothing is sent.
        if (!ask(QString("You did not check %1 parts. \r\n\r\nContinue?").arg(unchosen))) return false;
    }
    // The list is local and is destroyed when this returns, so the callback must use or copy it
    // during the call.
    TDownloadList list;
    list.newsgroups = newsgroups_;
    list.add(std::move(entry));
    if (onDownloadArticles) onDownloadArticles(server_, false, true, list, sourceName_, frameType_);
    // Closing runs closeEvent, which clears the window.
    close();
    return true;
}

void TFormPartList::extractSinglePart() {
    const TDLPartInfo* source = selectedSource();
    if (!source) return;
    TDownloadList list;
    list.newsgroups = newsgroups_;
    TDLFileInfo& entry = list.addNew();
    // The entry has one part holding only the selected source, sized by that source. The window
    // stays open afterwards.
    entry = TDLFileInfo(file_.fileId, 1, source->bytes, file_.sender, file_.subject);
    entry.parts.item(0).add() = *source;
    if (onDownloadArticles) onDownloadArticles(server_, false, true, list, sourceName_, frameType_);
}

void TFormPartList::viewMessage() {
    int part = 0, alt = 0;
    if (!selectedSource(&part, &alt)) return;
    // The callback receives the source index before the part number, as the ViewRequest signature
    // declares.
    if (onViewArticle) onViewArticle(server_, alt, part, newsgroups_, file_, sourceName_, frameType_);
}

void TFormPartList::viewHeaders() {
    int part = 0, alt = 0;
    if (!selectedSource(&part, &alt)) return;
    if (onViewHeaders) onViewHeaders(server_, alt, part, newsgroups_, file_, sourceName_, frameType_);
}

void TFormPartList::checkAll() {
    // Clearing the selection first also disables the single-article actions through
    // itemSelectionChanged.
    tree_->clearSelection();
    // Repainting is turned off while many icons change and turned back on at the end.
    tree_->setUpdatesEnabled(false);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tree_->topLevelItem(i);
        if (node->childCount() == 0) continue;
        bool chosen = false;
        for (int c = 0; c < node->childCount(); ++c) chosen = chosen || TTVPartList::picture(node->child(c)) == TTVPartList::Chosen;
        // Parts that already have a choice keep it. The rest get their first article, which is the
        // same state showParts starts with.
        if (!chosen) tree_->setPicture(node->child(0), TTVPartList::Chosen);
    }
    tree_->setUpdatesEnabled(true);
}

void TFormPartList::uncheckAll() {
    tree_->clearSelection();
    tree_->setUpdatesEnabled(false);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tree_->topLevelItem(i);
        // Leaves every part with several sources unchosen, so a later extractAllParts will mark
        // them all and ask before continuing.
        for (int c = 0; c < node->childCount(); ++c) tree_->setPicture(node->child(c), TTVPartList::NotChosen);
    }
    tree_->setUpdatesEnabled(true);
}

void TFormPartList::expandAll(bool expand) {
    if (expand)
        tree_->expandAll();
    else
        tree_->collapseAll();
    // After expanding or collapsing, the view scrolls back to the selected node if there is one.
    if (QTreeWidgetItem* node = selectedNode()) tree_->scrollToItem(node);
}

void TFormPartList::closeEvent(QCloseEvent* event) {
    // The file is dropped on every close, whatever triggered it.
    clear();
    // A maximized window is restored to its normal state before it closes.
    if (isMaximized()) showNormal();
    QWidget::closeEvent(event);
}

void TFormPartList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TFormPartList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // These keys open the selected article and are consumed, so the tree never gets them.
        // viewMessage does nothing unless the selection resolves to one source.
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            viewMessage();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFormPartList::saveLayout(TLayout& layout) {
    layout.saveCoolBar(*coolBar_);
    // The outer frame's geometry is saved, including the window decorations.
    layout.saveWindowRect(frameGeometry());
}

void TFormPartList::loadLayout(const TLayout& layout) {
    // The defaults first: centred, each tool bar a row of its own.
    if (const QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
    // Each band is put on a row of its own before the saved layout is applied, so missing saved
    // data leaves these defaults in place.
    coolBar_->setBand(0, true, 0);
    coolBar_->setBand(1, true, 0);
    layout.loadCoolBar(*coolBar_);
    QRect r;
    const QScreen* s = QGuiApplication::primaryScreen();
    // A saved rectangle is used only when loadWindowRect accepts it for the primary screen's size.
    // Otherwise the window stays centred. The size is never smaller than the minimum.
    if (s && layout.loadWindowRect(r, s->size())) {
        move(r.topLeft());
        resize(r.size().expandedTo(minimumSize()));
    }
}

}  // namespace qor::ui
