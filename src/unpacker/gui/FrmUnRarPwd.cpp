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
    EditPassword = new QLineEdit(this);
    EditPassword->setObjectName("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    auto* style = new StarPasswordStyle;
    style->setParent(EditPassword);
    EditPassword->setStyle(style);
    EditPassword->setMaxLength(std::max(1, maxLen));
    layout->addWidget(EditPassword);
    layout->addLayout(okCancelRow(this, ButtonOK, ButtonCancel));
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    EditPassword->setFocus();
}

QString TFormUnRarPwd::password() const { return EditPassword->text(); }

}  // namespace qor
