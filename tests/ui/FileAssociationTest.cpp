// The ".nzb" association in the user's XDG folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/TestSupport.h"
#include "ui/FileAssociation.h"

using namespace qor::ui;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Every path the association writes lies under a fresh temporary directory, so the tests never
// touch the user's own XDG folders.
class FileAssociationTest : public ::testing::Test {
protected:
    void SetUp() override {
        a.dataHome = QString::fromStdString(dir.file("data"));
        a.configHome = QString::fromStdString(dir.file("config"));
        // A fixed program path, so the Exec line written to the desktop file can be matched
        // exactly.
        a.programPath = "/opt/qor/bin/qor";
        // No desktop tools here: the files alone say what is associated.
        a.runTool = [](const QString&, const QStringList&, QString&) { return -1; };
    }
    TempDir dir;
    TFileAssociation a;
};

// associate writes three files: a MIME package declaring application/x-nzb for *.nzb, a desktop
// file whose Exec line quotes the program path and passes %f, and a mimeapps entry pointing the
// type at qor.desktop; unassociate removes the desktop file again.
TEST_F(FileAssociationTest, AssociateWritesTheTypeTheDesktopFileAndTheDefault) {
    EXPECT_FALSE(a.isAssociated());
    a.associate();
    EXPECT_TRUE(a.isAssociated());
    const std::string mime = readFile(a.mimePackagePath().toStdString());
    EXPECT_NE(mime.find("type=\"application/x-nzb\""), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.nzb\"/>"), std::string::npos);
    const std::string desktop = readFile(a.desktopFilePath().toStdString());
    EXPECT_NE(desktop.find("Exec=\"/opt/qor/bin/qor\" %f"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("MimeType=application/x-nzb;"), std::string::npos);
    EXPECT_NE(readFile(a.mimeAppsPath().toStdString()).find("application/x-nzb=qor.desktop"), std::string::npos);

    a.unassociate();
    EXPECT_FALSE(a.isAssociated());
    EXPECT_FALSE(QFile::exists(a.desktopFilePath()));
}

TEST_F(FileAssociationTest, IsAssociatedReadsBackWhatIsThere) {
    a.associate();
    const std::string apps = a.mimeAppsPath().toStdString();
    const std::string desktop = a.desktopFilePath().toStdString();
    const std::string desktopText = readFile(desktop);
    struct Case {
        const char* what;
        std::string apps;
        std::string desktop;
        bool associated;
    };
    // Returns the desktop text with the first occurrence of from swapped for to, so each case
    // changes one line of a genuinely associated file.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = desktopText;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Traced: another program as default means not associated; ours listed first among several,
    // with other types' defaults beside it, still counts; an Exec line differing only in case,
    // blanks and %F versus %f matches; a different program path or a MimeType line without
    // application/x-nzb does not.
    const Case cases[] = {
        {"other program is the default", "[Default Applications]\napplication/x-nzb=other.desktop\n", desktopText, false},
        {"other defaults kept beside ours",
         "[Added Associations]\ntext/plain=gedit.desktop\n[Default Applications]\nimage/png=eog.desktop\n"
         "application/x-nzb=qor.desktop;other.desktop\n",
         desktopText, true},
        {"command differs only in case and blanks", "[Default Applications]\napplication/x-nzb=qor.desktop\n",
         replaced("Exec=\"/opt/qor/bin/qor\" %f", "Exec=  \"/OPT/qor/bin/QOR\" %F  "), true},
        {"command of another program", "[Default Applications]\napplication/x-nzb=qor.desktop\n",
         replaced("/opt/qor/bin/qor", "/usr/bin/other"), false},
        {"type missing from the desktop file", "[Default Applications]\napplication/x-nzb=qor.desktop\n",
         replaced("MimeType=application/x-nzb;", "MimeType=text/plain;"), false},
    };
    // Both files are rewritten before each check, so isAssociated reads only what is on disk for
    // that case.
    for (const Case& c : cases) {
        writeFile(apps, c.apps);
        writeFile(desktop, c.desktop);
        EXPECT_EQ(a.isAssociated(), c.associated) << c.what;
    }
    // Unassociating keeps the other entries of the list.
    writeFile(apps, "[Default Applications]\nimage/png=eog.desktop\napplication/x-nzb=qor.desktop\n");
    writeFile(desktop, desktopText);
    // unassociate drops only the application/x-nzb line and leaves the image/png default in place.
    a.unassociate();
    EXPECT_EQ(readFile(apps), "[Default Applications]\nimage/png=eog.desktop\n");
}

}  // namespace
