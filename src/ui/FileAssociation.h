#pragma once
// The ".nzb" association for this user: the MIME type application/x-nzb
// (a shared-mime-info package in the XDG data folder), a .desktop file
// that opens such files with the program, and that file as the type's
// default application (xdg-mime; without it, mimeapps.list directly).

#include <QString>
#include <functional>

namespace qor::ui {

class TFileAssociation {
public:
    QString extension = ".nzb";
    QString fileTypeName = "Trevasso";
    QString programPath;
    QString mimeType = "application/x-nzb";
    QString desktopFileName = "qor.desktop";
    // Empty: the XDG folders of the user ($XDG_DATA_HOME, $XDG_CONFIG_HOME).
    QString dataHome;
    QString configHome;
    // Runs a helper program (xdg-mime, update-mime-database): its exit code
    // and output; -1 when it cannot be started. Replaced in tests.
    std::function<int(const QString& program, const QStringList& args, QString& output)> runTool;

    TFileAssociation();

    // The line the .desktop file opens files with.
    QString commandText() const;
    bool isAssociated() const;
    // Throws EQorError with the reason when a file cannot be written.
    void associate();
    void unassociate();

    QString desktopFilePath() const;
    QString mimePackagePath() const;
    QString mimeAppsPath() const;

private:
    QString defaultApplication() const;
    void setDefaultApplication(const QString& desktopFile);
    bool hasTool(const QString& program) const;
};

}  // namespace qor::ui
