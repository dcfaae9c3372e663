#pragma once
// "Header-Download": the range of article numbers a range download of a
// group fetches. Numbers are 64-bit; the track bars move in thousandths of
// the server's range, the edit fields take any number.

#include <QDialog>
#include <cstdint>

#include "jobs/Job_GetGroupHeaders.h"

class QLabel;
class QLineEdit;
class QSlider;

namespace qor::ui {

class TFormHeaderRange : public QDialog {
    Q_OBJECT
public:
    TFormHeaderRange(const QString& group, const TGroupHeadersRange& range, QWidget* parent = nullptr);

    // Article numbers of [first, last] outside the held range (all of it
    // when nothing is held or they do not overlap).
    static int64_t toDownload(const TGroupHeadersRange& range, int64_t first, int64_t last);
    // OK's test: two numbers, From <= To, clamped into the server's range;
    // false with the message otherwise.
    bool takeRange(int64_t& first, int64_t& last, QString& message) const;

    QLineEdit* fromEdit() const { return from_; }
    QLineEdit* toEdit() const { return to_; }
    QLabel* toDownloadLabel() const { return toDownload_; }
    void reset();
    void all();

    // The dialog's answer: the range, or 0 and 0 when cancelled.
    static void ask(QWidget* parent, const QString& group, TGroupHeadersRange& range);

private:
    void edited();
    void slid(QSlider* slider, QLineEdit* edit);
    int64_t numberAt(int position) const;
    int positionOf(int64_t number) const;

    TGroupHeadersRange range_;
    QLineEdit *from_, *to_;
    QSlider *fromBar_, *toBar_;
    QLabel* toDownload_;
    bool updating_ = false;
};

}  // namespace qor::ui
