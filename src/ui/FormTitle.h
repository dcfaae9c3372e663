#pragma once
// The base of the tool windows and dialogs: a black band across the top
// with the window's title in white; the window's caption is the program's.
// A window builds its content in body().

#include <QDialog>

class QLabel;

namespace qor {

class TFormTitle : public QDialog {
    Q_OBJECT
public:
    explicit TFormTitle(QWidget* parent = nullptr);
    // Puts " title" into the band and the program's title into the caption.
    void setTitle(const QString& title);
    const QString& title() const { return title_; }
    QWidget* body() const { return body_; }
    QLabel* band() const { return band_; }

private:
    QString title_;
    QLabel* band_;
    QWidget* body_;
};

}  // namespace qor
