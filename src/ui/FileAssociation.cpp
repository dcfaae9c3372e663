/*
 * Registers the NZB type for the current user through files in the XDG data and config folders
 * and, when found on PATH, the xdg-mime and update-mime-database tools. associate writes the MIME
 * package, refreshes the MIME database, writes the .desktop file and then makes it the type's
 * default; unassociate undoes these steps. Paths use dataHome or configHome when set, else the XDG
 * variables. Helper programs run through runTool, and small text helpers read and edit
 * mimeapps.list directly when xdg-mime is missing or fails.
 */
#include "ui/FileAssociation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include "common/Errors.h"

namespace qor::ui {

namespace {

// An unset, empty or relative value falls back to the home folder plus fallback, e.g. $HOME +
// "/.local/share".
QString xdgFolder(const char* variable, const QString& fallback) {
    const QString v = qEnvironmentVariable(variable);
    return v.startsWith('/') ? v : QDir::homePath() + fallback;
}

// QSaveFile replaces path only on commit, so a failed write leaves the old file as it was; missing
// parent folders are created first.
void writeText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
        throw EQorError("Cannot write " + path.toStdString() + ": " + f.errorString().toStdString());
}

QString readText(const QString& path) {
    QFile f(path);
    // A missing, unreadable or over-1 MiB file reads as empty text, which callers treat alike.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 1024 * 1024) return {};
    return QString::fromUtf8(f.readAll());
}

// The value of key in [section] of a desktop-entry style file.
QString entryValue(const QString& text, const QString& section, const QString& key) {
    bool inSection = false;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            inSection = line.compare("[" + section + "]", Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Keys match exactly while section names ignore case; the first match wins, and lines
        // without '=' or starting with it are skipped.
        if (inSection && eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
    }
    return {};
}

// The text with key in [section] set to value, the rest kept.
QString withEntry(const QString& text, const QString& section, const QString& key, const QString& value) {
    QStringList out;
    bool inSection = false, done = false, sawSection = false;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            // Leaving the wanted section without having seen the key appends the entry at that
            // section's end.
            if (inSection && !done && !value.isEmpty()) {
                out << key + "=" + value;
                done = true;
            }
            inSection = line.compare("[" + section + "]", Qt::CaseInsensitive) == 0;
            sawSection = sawSection || inSection;
        } else if (inSection) {
            const qsizetype eq = line.indexOf('=');
            // The first key line is replaced and any later duplicates are dropped; with an empty
            // value every occurrence is removed.
            if (eq > 0 && line.left(eq).trimmed() == key) {
                if (!done && !value.isEmpty()) out << key + "=" + value;
                done = true;
                continue;
            }
        }
        out << raw;
    }
    while (!out.isEmpty() && out.last().trimmed().isEmpty()) out.removeLast();
    // A key never placed is appended, under a new header if no section matched, e.g. empty text
    // with section S gives "[S]", "key=value" and a final newline.
    if (!done && !value.isEmpty()) {
        if (!sawSection) out << "[" + section + "]";
        out << key + "=" + value;
    }
    return out.join('\n') + '\n';
}

}  // namespace

TFileAssociation::TFileAssociation() {
    // Waits 5 s for the start and up to 20 s for the end; a failed start or a crash gives -1, else
    // the exit code.
    runTool = [](const QString& program, const QStringList& args, QString& output) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForStarted(5000)) return -1;
        p.waitForFinished(20000);
        output = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
}

QString TFileAssociation::commandText() const { return "\"" + programPath + "\" %f"; }

QString TFileAssociation::desktopFilePath() const {
    return (dataHome.isEmpty() ? xdgFolder("XDG_DATA_HOME", "/.local/share") : dataHome) + "/applications/" +
           desktopFileName;
}

QString TFileAssociation::mimePackagePath() const {
    return (dataHome.isEmpty() ? xdgFolder("XDG_DATA_HOME", "/.local/share") : dataHome) + "/mime/packages/qor-nzb.xml";
}

QString TFileAssociation::mimeAppsPath() const {
    return (configHome.isEmpty() ? xdgFolder("XDG_CONFIG_HOME", "/.config") : configHome) + "/mimeapps.list";
}

bool TFileAssociation::hasTool(const QString& program) const {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QString TFileAssociation::defaultApplication() const {
    QString out;
    if (hasTool("xdg-mime") && runTool("xdg-mime", {"query", "default", mimeType}, out) == 0) return out.trimmed();
    // The list's values are ';'-separated and only the first counts, e.g.
    // "qor.desktop;other.desktop;" gives "qor.desktop".
    return entryValue(readText(mimeAppsPath()), "Default Applications", mimeType).section(';', 0, 0).trimmed();
}

void TFileAssociation::setDefaultApplication(const QString& desktopFile) {
    QString out;
    if (!desktopFile.isEmpty() && hasTool("xdg-mime") && runTool("xdg-mime", {"default", desktopFile, mimeType}, out) == 0)
        return;
    writeText(mimeAppsPath(), withEntry(readText(mimeAppsPath()), "Default Applications", mimeType, desktopFile));
}

bool TFileAssociation::isAssociated() const {
    // Default, MimeType list and Exec line must all agree with this object, so a changed
    // programPath reads as not associated.
    if (defaultApplication().compare(desktopFileName, Qt::CaseInsensitive) != 0) return false;
    const QString desktop = readText(desktopFilePath());
    if (desktop.isEmpty()) return false;
    const QString mime = entryValue(desktop, "Desktop Entry", "MimeType");
    if (!mime.split(';', Qt::SkipEmptyParts).contains(mimeType, Qt::CaseInsensitive)) return false;
    return entryValue(desktop, "Desktop Entry", "Exec").trimmed().compare(commandText(), Qt::CaseInsensitive) == 0;
}

void TFileAssociation::associate() {
    writeText(mimePackagePath(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"" + mimeType + "\">\n"
              "    <comment>NZB file</comment>\n"
              "    <glob pattern=\"*" + extension + "\"/>\n"
              "  </mime-type>\n"
              "</mime-info>\n");
    QString out;
    if (hasTool("update-mime-database"))
        runTool("update-mime-database", {QFileInfo(mimePackagePath()).absolutePath() + "/.."}, out);
    writeText(desktopFilePath(), "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=" + fileTypeName + "\n"
                                 "Comment=Usenet binary downloader\n"
                                 "Exec=" + commandText() + "\n"
                                 "Icon=qor\n"
                                 "Terminal=false\n"
                                 "Categories=Network;FileTransfer;\n"
                                 "MimeType=" + mimeType + ";\n");
    setDefaultApplication(desktopFileName);
}

void TFileAssociation::unassociate() {
    if (defaultApplication().compare(desktopFileName, Qt::CaseInsensitive) == 0) {
        // xdg-mime cannot remove a default; the list can.
        writeText(mimeAppsPath(), withEntry(readText(mimeAppsPath()), "Default Applications", mimeType, {}));
    }
    // Removal errors are ignored; the database is then rebuilt without the package.
    QFile::remove(desktopFilePath());
    QFile::remove(mimePackagePath());
    QString out;
    if (hasTool("update-mime-database"))
        runTool("update-mime-database", {QFileInfo(mimePackagePath()).absolutePath() + "/.."}, out);
}

}  // namespace qor::ui
