#pragma once
// "Password required": asks for the password of an archive.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace qor {

class TFormUnRarPwd : public QDialog {
    Q_OBJECT
public:
    // The edit field takes at most maxLen characters.
    explicit TFormUnRarPwd(int maxLen, QWidget* parent = nullptr);
    QString password() const;

    QLineEdit* editPassword;
    QPushButton* buttonOK;
    QPushButton* buttonCancel;
};

}  // namespace qor
