/*
 * Asks for an archive's password in a masked edit limited to maxLen characters, with OK accepting
 * and Cancel rejecting. password() returns the text untrimmed, unlike the file name of the
 * missing-volume dialog.
 */
#include "unpacker/gui/FrmUnRarPwd.h"

#include <algorithm>

#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

#include "unpacker/gui/QorpakPrompts.h"

namespace qor {

namespace {

// Every character of the password shows as "*", whatever the style draws.
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Every other hint falls through to the wrapped style.
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

TFormUnRarPwd::TFormUnRarPwd(int maxLen, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Password required");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("The archive file is password protected.", this));
    layout->addWidget(new QLabel("Enter the password:", this));
    editPassword = new QLineEdit(this);
    editPassword->setObjectName("EditPassword");
    editPassword->setEchoMode(QLineEdit::Password);
    auto* style = new StarPasswordStyle;
    // QWidget::setStyle does not take ownership, so the edit is made the style's parent and
    // deletes it.
    style->setParent(editPassword);
    editPassword->setStyle(style);
    // A maxLen of zero or less still allows one character.
    editPassword->setMaxLength(std::max(1, maxLen));
    layout->addWidget(editPassword);
    layout->addLayout(okCancelRow(this, buttonOK, buttonCancel));
    connect(buttonOK, &QPushButton::clicked, this, &QDialog::accept);
    // The password field has focus when the dialog opens.
    editPassword->setFocus();
}

QString TFormUnRarPwd::password() const { return editPassword->text(); }

}  // namespace qor
