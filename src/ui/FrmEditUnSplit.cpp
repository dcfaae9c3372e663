#include "ui/FrmEditUnSplit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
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
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <unistd.h>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "ui/UiText.h"

namespace qor::ui {

namespace {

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
    TFormEditUnSplit d(parent);
    try {
        d.prepare(piece);
    } catch (const std::exception& e) {
        d.onError(screenText(e.what()));
        return false;
    }
    return d.exec() == QDialog::Accepted;
}

void TFormEditUnSplit::prepare(const QString& path) {
    set_.prepare(fsPath(QFileInfo(path).absoluteFilePath()));
    addFolder_ = fromFs(set_.folder);
    name_->setText(screenText(set_.baseName));
    name_->setToolTip(outputPath());
    refresh();
}

QString TFormEditUnSplit::outputPath() const { return fromFs(joinPath(set_.folder, set_.baseName)); }

bool TFormEditUnSplit::addPiece(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !set_.offerPiece(fsPath(info.absoluteFilePath()), info.size())) return false;
    refresh();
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
        row->setText(0, QString("%1").arg(static_cast<qulonglong>(i + 1), set_.width, 10, QChar('0')));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        if (p.present()) {
            row->setText(1, QString::fromStdString(formatCount(p.size)));
            row->setText(2, fromFs(extractFileDir(p.path)));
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
    if (!delete_->isChecked()) delete_->setChecked(lines.isEmpty());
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
    expand_->setEnabled(!on && (set_.missingCount() > 0 || set_.sizesDiffer()));
    start_->setEnabled(!on);
    add_->setEnabled(!on);
    current_->setVisible(on);
    overall_->setVisible(on);
    piece_->setVisible(on);
}

bool TFormEditUnSplit::start() {
    if (busy_) return false;
    const std::string dest = joinPath(set_.folder, set_.baseName);
    const bool replace = fileExists(dest);
    if (replace && !(askOverwrite && askOverwrite(QString("File %1 already exists. Overwrite?").arg(fromFs(dest)))))
        return false;
    // A file being replaced stays whole until the new one is complete.
    std::string target = dest;
    for (int n = 0; replace && fileExists(target); ++n)
        target = dest + ".qor-new-" + std::to_string(::getpid()) + "-" + std::to_string(n);

    cancel_.reset();
    setBusy(true);
    bool ok = false;
    try {
        const size_t total = set_.pieces.size();
        set_.join(
            target, expand_->isChecked(),
            [&](const std::string& name, size_t index, int percent) {
                overall_->setValue(total ? static_cast<int>((index * 100 + total / 2) / total) : 0);
                current_->setText(screenText(name));
                piece_->setValue(percent);
                QApplication::processEvents();
            },
            &cancel_);
        if (replace && std::rename(target.c_str(), dest.c_str()) != 0) {
            const int err = errno;
            ::unlink(target.c_str());
            throw EFileError("Cannot replace", dest, err);
        }
        ok = true;
        if (delete_->isChecked()) set_.deletePieces();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        if (onError) onError(screenText(e.what()));
    }
    setBusy(false);
    overall_->setValue(0);
    piece_->setValue(0);
    current_->clear();
    if (ok) accept();
    return ok;
}

void TFormEditUnSplit::reject() {
    if (busy_) {
        cancel_.set();
        return;
    }
    QDialog::reject();
}

void TFormEditUnSplit::closeEvent(QCloseEvent* event) {
    if (busy_) {
        cancel_.set();
        event->ignore();
        return;
    }
    TFormTitle::closeEvent(event);
}

}  // namespace qor::ui
