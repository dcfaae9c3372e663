/*
 * Drives the two unpacker dialogs without blocking by replacing their message box and file chooser
 * through the showMessage and chooseFile callbacks. TFormUnRarFind accepts only a non-blank name
 * of an existing file. TFormUnRarPwd masks its input and cuts it to the length passed to its
 * constructor.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "support/TestSupport.h"
#include "unpacker/gui/FrmUnRarFind.h"
#include "unpacker/gui/FrmUnRarPwd.h"

namespace qor {
namespace {

TEST(FormUnRarFindTest, OkNeedsAnExistingFile) {
    test::TempDir tmp;
    test::writeFile(tmp.file("found.r01"), "x");
    const QString expected = QString::fromStdString(tmp.file("set.r01"));
    TFormUnRarFind dlg(expected);
    EXPECT_EQ(dlg.windowTitle(), "Next RAR-file required");
    EXPECT_EQ(dlg.editFileName->text(), expected);
    QStringList messages;
    dlg.showMessage = [&](const QString& m) { messages << m; };

    // Blanks alone count as empty, and every refused click reports again, so two clicks give two
    // messages.
    dlg.editFileName->setText("   ");
    dlg.buttonOK->click();
    dlg.buttonOK->click();
    // set.r01 was never written, so the filled field is refused for a missing file and the dialog
    // stays unanswered.
    dlg.editFileName->setText(expected);
    dlg.buttonOK->click();
    EXPECT_EQ(messages, (QStringList{"Field is required", "Field is required", "Specified file not found"}));
    EXPECT_EQ(dlg.result(), QDialog::Rejected);

    QString startedIn;
    // The chooser opens on the folder and file name taken from the field: tmp and set.r01.
    dlg.chooseFile = [&](const QString& folder, const QString& name) {
        startedIn = folder + "|" + name;
        return QString::fromStdString(tmp.file("found.r01"));
    };
    dlg.buttonBrowse->click();
    EXPECT_EQ(startedIn, QString::fromStdString(tmp.path()) + "|set.r01");
    // Surrounding blanks are trimmed both for the existence check and for fileName().
    dlg.editFileName->setText("  " + dlg.editFileName->text() + " ");
    dlg.buttonOK->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.fileName(), QString::fromStdString(tmp.file("found.r01")));
    EXPECT_EQ(messages.size(), 3);
}

TEST(FormUnRarPwdTest, MasksAndLimitsThePassword) {
    // With a limit of 5, inserting "abcdefgh" leaves "abcde".
    TFormUnRarPwd dlg(5);
    EXPECT_EQ(dlg.windowTitle(), "Password required");
    EXPECT_EQ(dlg.editPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.editPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, dlg.editPassword), '*');
    dlg.editPassword->insert("abcdefgh");
    EXPECT_EQ(dlg.password(), "abcde");
    dlg.buttonOK->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    TFormUnRarPwd cancelled(511);
    cancelled.buttonCancel->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace qor
