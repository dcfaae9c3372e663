#pragma once
// The questions around importing and removing NZB files: their dialogs, and
// TNzbPrompts, the one seam through which the import and the removal ask
// (the dialogs on screen, a script in tests).

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "headers/MessageHeaders.h"
#include "ui/FormTitle.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace qor::ui {

// What to do with a freshly imported NZB file.
struct TNzbAddChoices {
    bool downloadArticles = true;
    int downloadMode = 0;  // 0 Normal, 1 Now, 2 Later
    bool addToList = true;
    bool promptOnAdd = true;
};

struct TNzbRemoveOptions {
    bool deleteDownloadFolder = true;
    bool askIfNotEmpty = true;
    bool promptOnRemove = true;
};

enum class TNzbFolderAnswer { Yes, YesToAll, No, NoToAll, Cancel };

class TNzbPrompts {
public:
    virtual ~TNzbPrompts() = default;
    // "Incorrect NZB-file": true to continue.
    virtual bool incorrectNzb(int64_t incompleteFiles) = 0;
    // "Info about NZB-file", preset with choices: true ("OK") with the choices taken.
    virtual bool nzbInfo(const TMH_Statistics& stats, TNzbAddChoices& choices) = 0;
    // "Remove NZB-files" (the options): true ("OK") with the options taken.
    virtual bool removeOptions(TNzbRemoveOptions& options) = 0;
    // Whether to delete the download folder of name that is not empty;
    // offerAll enables "Yes to all" and "No to all".
    virtual TNzbFolderAnswer deleteFolder(const std::string& name, const std::string& folder, bool offerAll) = 0;
};

// The prompts as modal dialogs over parent.
class TNzbDialogPrompts : public TNzbPrompts {
public:
    explicit TNzbDialogPrompts(QWidget* parent) : parent_(parent) {}
    bool incorrectNzb(int64_t incompleteFiles) override;
    bool nzbInfo(const TMH_Statistics& stats, TNzbAddChoices& choices) override;
    bool removeOptions(TNzbRemoveOptions& options) override;
    TNzbFolderAnswer deleteFolder(const std::string& name, const std::string& folder, bool offerAll) override;

private:
    QWidget* parent_;
};

// Opens a folder in the desktop's file manager; false when that failed.
bool openFolderInShell(const std::string& folder);

class TFormNZBIncorrect : public TFormTitle {
    Q_OBJECT
public:
    TFormNZBIncorrect(int64_t incompleteFiles, QWidget* parent = nullptr);
    QLabel* labelHeadline;
    QLabel* labelText;
    QPushButton* buttonContinue;
    QPushButton* buttonCancel;
};

class TFormNZBInfo : public TFormTitle {
    Q_OBJECT
public:
    TFormNZBInfo(const TMH_Statistics& stats, const TNzbAddChoices& choices, QWidget* parent = nullptr);
    TNzbAddChoices choices() const;
    QLabel* labelArticles;
    QLabel* labelParts;
    QLabel* labelVolume;
    QLabel* labelIncomplete;
    QCheckBox* checkDownload;
    QComboBox* comboMode;
    QCheckBox* checkAddToList;
    QCheckBox* checkAskAgain;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;
};

class TFormNZBRemoveOptions : public TFormTitle {
    Q_OBJECT
public:
    TFormNZBRemoveOptions(const TNzbRemoveOptions& options, QWidget* parent = nullptr);
    TNzbRemoveOptions options() const;
    QCheckBox* checkDeleteFolder;
    QCheckBox* checkAskIfNotEmpty;
    QCheckBox* checkAskAgain;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;
};

class TFormNZBRemoveFolder : public TFormTitle {
    Q_OBJECT
public:
    TFormNZBRemoveFolder(const std::string& name, const std::string& folder, bool offerAll, QWidget* parent = nullptr);
    TNzbFolderAnswer answer() const { return answer_; }
    // "Explorer...": the folder to the shell; the question stays.
    std::function<bool(const std::string& folder)> openFolder = openFolderInShell;
    QLabel* labelName;
    QLabel* labelFolder;
    QLabel* labelQuestion;
    QPushButton* buttonYes;
    QPushButton* buttonYesToAll;
    QPushButton* buttonNo;
    QPushButton* buttonNoToAll;
    QPushButton* buttonExplorer;
    QPushButton* buttonCancel;

private:
    TNzbFolderAnswer answer_ = TNzbFolderAnswer::Cancel;
    std::string folder_;
};

}  // namespace qor::ui
