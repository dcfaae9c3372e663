/*
 * Edits XPAT search parameters. The constructor copies a TXPATParams into the widgets, takeParams
 * builds a fresh one from them and checks it, and okClicked closes the dialog only after that
 * check passes. ask() ties these together for a caller: it runs the dialog modally and writes the
 * checked parameters back into the caller's struct only when the dialog was accepted.
 */
#include "ui/FrmXPATSearch.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/StrTools.h"
#include "ui/FrmMain.h"
#include "ui/UiText.h"

namespace qor::ui {

TFormXPATSearch::TFormXPATSearch(const TXPATParams& params, QWidget* parent) : TFormTitle(parent) {
    setObjectName("FormXPATSearch");
    setTitle("XPAT-Search");
    // By default a warning box; a caller can replace it to catch the messages instead.
    showMessage = [](QWidget* p, const QString& text) { QMessageBox::warning(p, TFormMainQor46::kTitle, text); };
    auto* box = new QVBoxLayout(body());

    auto* modeRow = new QHBoxLayout;
    radioStartsWith = new QRadioButton("Subject starts with", body());
    radioContains = new QRadioButton("Subject contains", body());
    // An exclusive button group, so exactly one of the two modes is checked once the constructor
    // sets one.
    auto* modes = new QButtonGroup(this);
    modes->addButton(radioStartsWith);
    modes->addButton(radioContains);
    modeRow->addWidget(radioStartsWith);
    modeRow->addWidget(radioContains);
    modeRow->addStretch(1);
    box->addLayout(modeRow);
    editSearchText = new QLineEdit(body());
    editSearchText->setObjectName("EditSearchText");
    editSearchText->setToolTip("\"*\" stands for any text, \"?\" for one character");
    box->addWidget(editSearchText);

    comboPhraseMode = new QComboBox(body());
    comboPhraseMode->setObjectName("ComboPhraseMode");
    // In the order of the phrase modes.
    comboPhraseMode->addItems({"no further phrases", "contains all of the following phrases",
                               "contains at least one of the following phrases",
                               "does not contain any of the following phrases"});
    box->addWidget(comboPhraseMode);
    memoPhrases = new QPlainTextEdit(body());
    memoPhrases->setObjectName("MemoPhrases");
    memoPhrases->setPlaceholderText("one phrase a line");
    memoPhrases->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->addWidget(memoPhrases, 1);
    // The phrase list is enabled only for modes other than index 0, the one without further
    // phrases.
    connect(comboPhraseMode, &QComboBox::currentIndexChanged, memoPhrases,
            [this](int mode) { memoPhrases->setEnabled(mode != 0); });

    checkIgnoreCase = new QCheckBox("Ignore spelling (A=a)", body());
    box->addWidget(checkIgnoreCase);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttonOk = new QPushButton("OK", body());
    buttonCancel = new QPushButton("Cancel", body());
    buttonOk->setDefault(true);
    buttons->addWidget(buttonOk);
    buttons->addWidget(buttonCancel);
    box->addLayout(buttons);
    connect(buttonOk, &QPushButton::clicked, this, &TFormXPATSearch::okClicked);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);

    (params.matchMode == TXPATMatchMode::StartsWith ? radioStartsWith : radioContains)->setChecked(true);
    editSearchText->setText(screenText(params.searchText));
    const int mode = static_cast<int>(params.phraseMode);
    // An out-of-range mode falls back to index 0, e.g. a stored 7 shows "no further phrases".
    comboPhraseMode->setCurrentIndex(mode >= 0 && mode <= 3 ? mode : 0);
    memoPhrases->setEnabled(comboPhraseMode->currentIndex() != 0);
    QStringList lines;
    for (const std::string& p : params.phrases) lines << screenText(p);
    // One phrase per line, the same split takeParams reads back.
    memoPhrases->setPlainText(lines.join('\n'));
    checkIgnoreCase->setChecked(params.ignoreCase);
    editSearchText->setFocus();
    resize(460, 340);
}

bool TFormXPATSearch::takeParams(TXPATParams& params, QString& message) const {
    TXPATParams p;
    p.matchMode = radioStartsWith->isChecked() ? TXPATMatchMode::StartsWith : TXPATMatchMode::Contains;
    p.searchText = engineText(editSearchText->text().trimmed());
    // The combo index is cast straight to the enum, which relies on the items following the enum's
    // order.
    p.phraseMode = static_cast<TXPATPhraseMode>(comboPhraseMode->currentIndex());
    // Phrases are read only for a mode that uses them; text in the disabled list is dropped, as
    // are blank lines.
    if (p.phraseMode != TXPATPhraseMode::None) {
        for (const QString& line : memoPhrases->toPlainText().split('\n')) {
            const std::string phrase = engineText(line.trimmed());
            if (!phrase.empty()) p.phrases.push_back(phrase);
        }
    }
    p.ignoreCase = checkIgnoreCase->isChecked();
    // Checks run after all fields are read; on either failure the caller's params stay untouched
    // because only the local copy was filled.
    if (p.searchText.empty()) {
        message = "Please enter a search text";
        return false;
    }
    // "At least one of" no phrase would find nothing, and "all" or "none"
    // of no phrases would ask nothing of the subject.
    if (p.phraseMode != TXPATPhraseMode::None && p.phrases.empty()) {
        message = "Please enter at least one phrase";
        return false;
    }
    params = std::move(p);
    return true;
}

void TFormXPATSearch::okClicked() {
    TXPATParams p;
    QString message;
    if (!takeParams(p, message)) {
        showMessage(this, message);
        // The same trimmed test as the first check picks the field: an empty search text takes the
        // focus, otherwise the phrase list.
        if (editSearchText->text().trimmed().isEmpty())
            editSearchText->setFocus();
        else
            memoPhrases->setFocus();
        return;
    }
    accept();
}

bool TFormXPATSearch::ask(QWidget* parent, TXPATParams& params) {
    TFormXPATSearch dialog(params, parent);
    QString message;
    // Accepted is reached only after okClicked's check passed, so takeParams runs again on the
    // unchanged fields to fill params; Cancel returns false with params as passed in.
    return dialog.exec() == QDialog::Accepted && dialog.takeParams(params, message);
}

}  // namespace qor::ui
