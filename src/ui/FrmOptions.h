#pragma once
// "Settings": edits copies of the settings and the three lists and hands
// them back only on OK, after every field passed its check. Two things
// take effect at once instead: moving the data folder (through the engine,
// between the owner's before- and after-move hooks) and the ".nzb"
// association.

#include <functional>
#include <string>

#include "config/Settings.h"
#include "ui/FileAssociation.h"
#include "ui/FormTitle.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace qor {
class TEngine;
}

namespace qor::ui {

class TFormOptions : public TFormTitle {
    Q_OBJECT
public:
    enum Page { PageDownloadFolder, PageJobQueue, PageBlacklist, PageNZB, PageOther, PageQorFolder, PageCount };

    // Copies of the engine's settings and lists; the engine's data folder
    // is what the last page shows and moves.
    explicit TFormOptions(TEngine& engine, QWidget* parent = nullptr);

    // The copies into the fields, the page last left with OK selected.
    void fill();
    // fill, then modal; true after OK.
    bool execute();
    // The steps of OK: every field into the copies, the first problem
    // shown on its page with its field focused; true when there was none.
    bool takeInput();
    void accept() override;

    // "Change..." of the last page and of the NZB page.
    void changeDataFolder();
    void changeAssociation();

    TSettings settings;
    TBlacklist blacklist;
    TAttIncludeList includeList;
    TAttExcludeList excludeList;
    TFileAssociation association;

    // The owner's part of a move: before (deselect the server, cancel the
    // running jobs) and after (record the location, select the server
    // again), the latter whatever happened in between.
    std::function<void()> beforeMove;
    std::function<void()> afterMove;
    // Asked after the before-move hook: why the owner cannot let the folder
    // move now (empty: it can).
    std::function<QString()> moveRefusal;
    // --- seams for tests; by default the desktop's dialogs ---
    // A folder from the folder browser (empty: none chosen).
    std::function<QString(QWidget* parent, const QString& title, const QString& start)> chooseFolder;
    // A Yes/No question; true for Yes.
    std::function<bool(QWidget* parent, const QString& text)> ask;
    // A problem (error true) or a note for the user.
    std::function<void(QWidget* parent, const QString& text, bool error)> showMessage;
    std::function<void()> onHelp;
    // Each entry a move copies, on the copy's thread (it may throw EAbort,
    // as Cancel does, or an error, as a full disk would).
    std::function<void(const std::string& entry)> onMoveProgress;
    // The progress of a running move (none otherwise).
    QProgressDialog* moveProgress = nullptr;
    // The bar's steps over the bytes to copy.
    static constexpr int kMoveSteps = 1000;

    QTabWidget* pages;
    // 1. Download folder
    QLineEdit* editAttDestPath;
    QPushButton* buttonBrowse;
    QCheckBox* checkSubFolder;
    QPlainTextEdit* memoInclude;
    QPlainTextEdit* memoExclude;
    QPushButton* buttonStandard;
    // 2. Download/Job-Queue
    QCheckBox* checkOtherServers;
    QCheckBox* checkXPAT;
    QCheckBox* checkXPATOtherServers;
    QCheckBox* checkIncomplete;
    QCheckBox* checkIncompleteExt;
    QSpinBox* spinArticleJobs;
    QSpinBox* spinArticleConnections;
    QSpinBox* spinHeaderJobs;
    QSpinBox* spinHeaderConnections;
    QComboBox* comboPackageSize;
    QSpinBox* spinMaxArticleMB;
    // 3. Blacklist
    QPlainTextEdit* memoBlacklist;
    QPushButton* buttonClearBlacklist;
    // 4. NZB
    QCheckBox* checkAssociated;
    QPushButton* buttonAssociation;
    QCheckBox* checkNZBDownload;
    QComboBox* comboNZBMode;
    QCheckBox* checkNZBAddToList;
    QCheckBox* checkNZBPromptAdd;
    QCheckBox* checkNZBDeleteFolder;
    QCheckBox* checkNZBAskIfNotEmpty;
    QCheckBox* checkNZBPromptRemove;
    QCheckBox* checkPostProcess;
    QCheckBox* checkPostProcessRemove;
    // 5. Other
    QLineEdit* editFromName;
    QLineEdit* editFromEmail;
    QComboBox* comboDbClick;
    QRadioButton* radioKbit;
    QRadioButton* radioKByte;
    // 6. Qor folder
    QLineEdit* editDataFolder;
    QPushButton* buttonChangeDataFolder;

    QPushButton* buttonOK;
    QPushButton* buttonCancel;
    QPushButton* buttonHelp;

private:
    QWidget* buildDownloadFolderPage();
    QWidget* buildJobQueuePage();
    QWidget* buildBlacklistPage();
    QWidget* buildNZBPage();
    QWidget* buildOtherPage();
    QWidget* buildQorFolderPage();
    bool fail(Page page, QWidget* field, const QString& text);
    void browseDownloadFolder();
    // Runs the engine's move with its progress shown until it ends.
    void runMove(const std::string& target, const QString& current);

    TEngine& engine_;
};

}  // namespace qor::ui
