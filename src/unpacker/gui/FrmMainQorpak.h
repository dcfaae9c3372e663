#pragma once
// The Qorpak window: choose an archive set and a destination, unpack it
// with progress, answer the password and missing-volume questions. Closes
// by itself after a successful run; keeps the error log otherwise.

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "common/StrTools.h"
#include "unpacker/QorpakOptions.h"
#include "unpacker/UnRAR.h"
#include "unpacker/gui/QorpakPrompts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qor {

inline constexpr const char* kQorpakTitle = "Qor-UnRAR";

class TFormMainQorpak : public QDialog {
    Q_OBJECT
public:
    // prompts: null for the real dialogs. The options file and the library
    // name are the real ones unless a test says otherwise.
    explicit TFormMainQorpak(TQorpakPrompts* prompts = nullptr,
                             const std::string& optionsPath = TQorpakOptions::defaultPath(),
                             const std::string& libraryName = kUnRARLibrary, QWidget* parent = nullptr);
    ~TFormMainQorpak() override;

    // The program's arguments without its name: an existing file given
    // first becomes the source.
    void handleCommandLine(const QStringList& args);
    // As if chosen with "Browse...".
    void selectSource(const QString& path);
    // The "Start" button.
    void start();

    QStringList logLines() const;

    bool busy = false;
    bool cancelRequested = false;
    std::string destPath;
    std::set<std::string, ILess> touchedArchives;
    std::set<std::string, ILess> touchedFiles;
    std::string lastSourcePath;
    std::string lastDestPath;
    bool deleteRarFiles = false;
    TUnRAR unrar;

    QComboBox* comboSourceFilename;
    QPushButton* buttonBrowseSource;
    QLineEdit* editDestPath;
    QPushButton* buttonBrowseDest;
    QCheckBox* checkDeleteRarFiles;
    QPushButton* buttonStart;
    QPushButton* buttonCancel;
    QWidget* panelProgress;
    QLabel* labelInfo1;
    QLabel* labelInfo2;
    QProgressBar* progressBar;
    QWidget* panelLog;
    QPlainTextEdit* memoError;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void sourceChosen(int index);
    void browseSource();
    void browseDest();
    void cancelClicked();
    void setIdleLayout();
    void setBusyLayout();
    void addLog(const QString& line);
    void fitHeight();

    std::unique_ptr<TQorpakPrompts> ownPrompts_;
    TQorpakPrompts* prompts_;
    std::string optionsPath_;
    std::string lastProgressFile_;
    int64_t lastProgressSize_ = 0;
};

}  // namespace qor
