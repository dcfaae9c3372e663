#pragma once
// "Server definition": the editor of one server. A new definition gets its
// name checked against the others; an edited one keeps its name. OK keeps
// the dialog open, with the focus on the field, while a field is wrong.

#include <functional>

#include "servers/ServerDefs.h"
#include "ui/FormTitle.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qor {

class TFormServerDef : public TFormTitle {
    Q_OBJECT
public:
    TFormServerDef(const TServerDef& def, const TServerDefs& existing, bool adding, QWidget* parent = nullptr);

    // The fields as they stand.
    TServerDef definition() const;
    // Shows the first problem and focuses its field; true when there is none.
    bool checkInput();
    void accept() override;

    // Shows a problem (a message box; tests listen here).
    std::function<void(QWidget* parent, const QString& text)> showMessage;

    QLineEdit* editName;
    QLineEdit* editHost;
    QSpinBox* spinPort;
    QCheckBox* checkSecure;
    QLineEdit* editUserName;
    QLineEdit* editPassword;
    QSpinBox* spinConnections;
    QSpinBox* spinTimeout;
    QSpinBox* spinRetries;
    QCheckBox* checkSearchServer;
    QCheckBox* checkXPAT;
    QCheckBox* checkCompress;
    QCheckBox* checkAllowUntrusted;
    QLineEdit* editPin;
    QPushButton* buttonOK;
    QPushButton* buttonCancel;

private:
    QWidget* fieldWidget(TServerField field) const;
    TServerDef def_;  // what the fields do not show stays as it was
    TServerDefs existing_;  // a copy: the caller's list may go first
    bool adding_;
};

}  // namespace qor
