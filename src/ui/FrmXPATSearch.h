#pragma once
// "XPAT-Search": every parameter of a subject search (the quick search box
// of the XPAT tab sets only a text and phrases all to be contained).

#include <functional>

#include "jobs/XPATParams.h"
#include "ui/FormTitle.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace qor::ui {

class TFormXPATSearch : public TFormTitle {
    Q_OBJECT
public:
    explicit TFormXPATSearch(const TXPATParams& params, QWidget* parent = nullptr);

    // OK's test: a search text, and a phrase where the phrase mode asks for
    // them; the parameters with texts trimmed and blank phrase lines left
    // out. False with the message otherwise.
    bool takeParams(TXPATParams& params, QString& message) const;

    // Shows the dialog on params; true with the parameters taken on OK.
    static bool ask(QWidget* parent, TXPATParams& params);

    // How a refused OK is shown (a message box unless replaced).
    std::function<void(QWidget*, const QString&)> showMessage;

    QRadioButton* radioStartsWith = nullptr;
    QRadioButton* radioContains = nullptr;
    QLineEdit* editSearchText = nullptr;
    QComboBox* comboPhraseMode = nullptr;
    QPlainTextEdit* memoPhrases = nullptr;
    QCheckBox* checkIgnoreCase = nullptr;
    QPushButton* buttonOk = nullptr;
    QPushButton* buttonCancel = nullptr;

private:
    void okClicked();
};

}  // namespace qor::ui
