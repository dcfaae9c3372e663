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
    EXPECT_EQ(dlg.EditFileName->text(), expected);
    QStringList messages;
    dlg.showMessage = [&](const QString& m) { messages << m; };

    dlg.EditFileName->setText("   ");
    dlg.ButtonOK->click();
    dlg.ButtonOK->click();
    dlg.EditFileName->setText(expected);
    dlg.ButtonOK->click();
    EXPECT_EQ(messages, (QStringList{"Field is required", "Field is required", "Specified file not found"}));
    EXPECT_EQ(dlg.result(), QDialog::Rejected);

    QString startedIn;
    dlg.chooseFile = [&](const QString& folder, const QString& name) {
        startedIn = folder + "|" + name;
        return QString::fromStdString(tmp.file("found.r01"));
    };
    dlg.ButtonBrowse->click();
    EXPECT_EQ(startedIn, QString::fromStdString(tmp.path()) + "|set.r01");
    dlg.EditFileName->setText("  " + dlg.EditFileName->text() + " ");
    dlg.ButtonOK->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.fileName(), QString::fromStdString(tmp.file("found.r01")));
    EXPECT_EQ(messages.size(), 3);
}

TEST(FormUnRarPwdTest, MasksAndLimitsThePassword) {
    TFormUnRarPwd dlg(5);
    EXPECT_EQ(dlg.windowTitle(), "Password required");
    EXPECT_EQ(dlg.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.EditPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, dlg.EditPassword), '*');
    dlg.EditPassword->insert("abcdefgh");
    EXPECT_EQ(dlg.password(), "abcde");
    dlg.ButtonOK->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    TFormUnRarPwd cancelled(511);
    cancelled.ButtonCancel->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace qor
