/*
 * A modal dialog picks the range of article numbers whose headers are fetched, inside the server's
 * first and last number. Each bound has an edit and a slider of kSteps positions, kept in step.
 * edited maps the text to slider positions and recounts what is still to download, slid maps a
 * position back to a number, and updating_ stops the two from triggering each other. ask runs the
 * dialog and writes the chosen range into the caller's range, or zero for both ends when it is
 * cancelled.
 */
#include "ui/FrmHeaderRange.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "common/StrTools.h"
#include "ui/FrmMain.h"

namespace qor::ui {
namespace {

// Slider resolution: one position is span / 1000 article numbers, and single step, page step and
// ticks are each a tenth of the bar.
constexpr int kSteps = 1000;

QString count(int64_t v) { return QString::fromStdString(formatCount(v)); }

}  // namespace

TFormHeaderRange::TFormHeaderRange(const QString& group, const TGroupHeadersRange& range, QWidget* parent)
    : QDialog(parent), range_(range) {
    setObjectName("FormHeaderRange");
    setWindowTitle("Header-Download");
    auto* box = new QVBoxLayout(this);
    auto* title = new QLabel(group, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    box->addWidget(title);
    auto* form = new QFormLayout;
    box->addLayout(form);
    // A held range counts when either bound is positive, e.g. 101..200 gives 100; otherwise
    // nothing is held.
    const int64_t held = range.heldLow > 0 || range.heldHigh > 0 ? range.heldHigh - range.heldLow + 1 : 0;
    form->addRow("Number of headers:", new QLabel(count(range.serverLast - range.serverFirst + 1), this));
    form->addRow("already downloaded:", new QLabel(count(held), this));
    toDownload_ = new QLabel(this);
    form->addRow("to download:", toDownload_);
    // Builds one bound: edit and slider, both wired to keep each other up to date.
    auto row = [&](const char* caption, QLineEdit*& edit, QSlider*& bar) {
        edit = new QLineEdit(this);
        bar = new QSlider(Qt::Horizontal, this);
        bar->setRange(0, kSteps);
        bar->setSingleStep(kSteps / 10);
        bar->setPageStep(kSteps / 10);
        bar->setTickInterval(kSteps / 10);
        bar->setTickPosition(QSlider::TicksBelow);
        form->addRow(caption, edit);
        form->addRow("", bar);
        connect(edit, &QLineEdit::textEdited, this, &TFormHeaderRange::edited);
        connect(bar, &QSlider::valueChanged, this, [this, bar, edit] { slid(bar, edit); });
    };
    row("From:", from_, fromBar_);
    row("To:", to_, toBar_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* resetButton = buttons->addButton("Reset", QDialogButtonBox::ResetRole);
    QPushButton* allButton = buttons->addButton("All", QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Ok);
    buttons->addButton(QDialogButtonBox::Cancel);
    box->addWidget(buttons);
    connect(resetButton, &QPushButton::clicked, this, &TFormHeaderRange::reset);
    connect(allButton, &QPushButton::clicked, this, &TFormHeaderRange::all);
    // OK checks the range first; a bad range shows a warning and leaves the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        int64_t first = 0, last = 0;
        QString message;
        if (!takeRange(first, last, message)) {
            QMessageBox::warning(this, TFormMainQor46::kTitle, message);
            return;
        }
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Starts from the range stored in range_, which also sets both sliders and the count.
    reset();
}

// Numbers in first..last not inside the single held block, e.g. held 100..199, asked 150..300:
// overlap 199 - 150 + 1 = 50, so 151 - 50 = 101.
int64_t TFormHeaderRange::toDownload(const TGroupHeadersRange& r, int64_t first, int64_t last) {
    if (last < first) return 0;
    const bool held = r.heldLow > 0 || r.heldHigh > 0;
    if (!held || r.heldHigh < first || r.heldLow > last) return last - first + 1;
    const int64_t overlap = std::min(last, r.heldHigh) - std::max(first, r.heldLow) + 1;
    return last - first + 1 - overlap;
}

bool TFormHeaderRange::takeRange(int64_t& first, int64_t& last, QString& message) const {
    bool okFrom = false, okTo = false;
    first = from_->text().trimmed().toLongLong(&okFrom);
    last = to_->text().trimmed().toLongLong(&okTo);
    // Text that does not parse, or a start above the end, is refused.
    if (!okFrom || !okTo || first > last) {
        message = "Please enter a valid range";
        return false;
    }
    // Clamped to what the server has, e.g. server 1000..5000 and input 1..9999 give 1000..5000.
    first = std::clamp(first, range_.serverFirst, range_.serverLast);
    last = std::clamp(last, range_.serverFirst, range_.serverLast);
    return true;
}

int64_t TFormHeaderRange::numberAt(int position) const {
    const long double span = static_cast<long double>(range_.serverLast - range_.serverFirst);
    // Long double keeps span * position from overflowing; e.g. server 1000..5000 at position 250
    // gives 1000 + 4000 * 250 / 1000 = 2000.
    return range_.serverFirst + static_cast<int64_t>(span * position / kSteps + 0.5L);
}

int TFormHeaderRange::positionOf(int64_t number) const {
    const int64_t span = range_.serverLast - range_.serverFirst;
    // A server with one article or none has no span, so the sliders sit at 0.
    if (span <= 0) return 0;
    const long double at = static_cast<long double>(std::clamp(number, range_.serverFirst, range_.serverLast) -
                                                    range_.serverFirst) * kSteps / static_cast<long double>(span);
    return static_cast<int>(at + 0.5L);
}

void TFormHeaderRange::edited() {
    // Setting the slider values emits valueChanged, and slid returns at once while this flag is
    // set.
    if (updating_) return;
    updating_ = true;
    bool ok1 = false, ok2 = false;
    const int64_t first = from_->text().toLongLong(&ok1), last = to_->text().toLongLong(&ok2);
    if (ok1) fromBar_->setValue(positionOf(first));
    if (ok2) toBar_->setValue(positionOf(last));
    // The count is blank while either field does not parse; unlike takeRange, this step neither
    // trims nor clamps.
    toDownload_->setText(ok1 && ok2 ? count(toDownload(range_, first, last)) : QString());
    updating_ = false;
}

void TFormHeaderRange::slid(QSlider* slider, QLineEdit* edit) {
    if (updating_) return;
    updating_ = true;
    // Writes the number first, then calls edited with the flag cleared, which recounts and sets
    // both sliders from the texts.
    edit->setText(QString::number(numberAt(slider->value())));
    updating_ = false;
    edited();
}

void TFormHeaderRange::reset() {
    from_->setText(QString::number(range_.rangeLow));
    to_->setText(QString::number(range_.rangeHigh));
    edited();
}

void TFormHeaderRange::all() {
    from_->setText(QString::number(range_.serverFirst));
    to_->setText(QString::number(range_.serverLast));
    edited();
}

void TFormHeaderRange::ask(QWidget* parent, const QString& group, TGroupHeadersRange& range) {
    TFormHeaderRange dialog(group, range, parent);
    int64_t first = 0, last = 0;
    QString message;
    // takeRange runs again to read the values that OK has already accepted; a cancel sets both
    // ends to 0.
    if (dialog.exec() == QDialog::Accepted && dialog.takeRange(first, last, message)) {
        range.rangeLow = first;
        range.rangeHigh = last;
    } else {
        range.rangeLow = range.rangeHigh = 0;
    }
}

}  // namespace qor::ui
