#pragma once
// The "NZB" tab: the imported NZB files ("NZB-file:" list, "Remove",
// "Add...", "NZB-files...") above the article list of the chosen one's
// database. The frame owns the list of NZB files as the window knows it;
// the import itself runs in TNzbOpener, which asks the frame (decideAdd)
// what to do with a new file.

#include <memory>
#include <string>
#include <vector>

#include "common/FileTools.h"
#include "headers/NZB.h"
#include "ui/FrameArticles.h"
#include "ui/NzbActions.h"

class QComboBox;
class QPushButton;

namespace qor::ui {

class TFormNZBFiles;

class TFrame_NZBArticles : public TFrame_Articles {
    Q_OBJECT
public:
    explicit TFrame_NZBArticles(TEngine& engine, QWidget* parent = nullptr);

    // The NZB name.
    std::string sourceName() const override;
    void requestSnapshot() override;
    // Downloads and views go to this server; the shown file stays.
    void setServer(const std::string& server) { server_ = server; }

    // Reads "nzb.dat" (after the engine loaded its files).
    void loadList();
    TNZBList& nzbList() { return list_; }
    // A damaged "nzb.dat" is never rewritten: imports and removals are refused.
    const LoadResult& listLoad() const { return listLoad_; }
    bool listWritable() const { return listLoad_.status != LoadStatus::Unreadable; }

    const std::string& current() const { return current_; }
    // Shows the entry's database; false when the list has no such entry.
    bool selectNzb(const std::string& name);
    // Lets go of the shown database.
    void deselect();
    // Before the engine shuts down.
    void shutDown();

    // After an import: the new entry (already in the list) into the box, shown.
    void entryAdded(const std::string& name);
    // An entry left the list: out of the box (deselected when shown).
    void entryRemoved(const std::string& name);
    // The questions after an import, as the settings say.
    TNzbAddDecision decideAdd(const TMH_Statistics& stats);

    // The removal commands ("Remove" for the shown one, the window for a selection).
    TNzbRemoval removeCurrent();
    TNzbRemoval removeNames(const std::vector<std::string>& names);
    void showFilesWindow();
    void chooseAndImport();
    void openDownloadFolder(const std::string& name);

    // The questions; dialogs unless a test puts a script here.
    std::shared_ptr<TNzbPrompts> prompts;
    // The file dialog of "Add..." (tests answer it); empty: nothing chosen.
    std::function<QString(QWidget* parent, const QString& folder)> chooseFile;
    // Opens a folder in the shell (tests watch it).
    std::function<bool(const std::string& folder)> openFolder;

    QComboBox* comboFiles;
    QPushButton* buttonRemove;
    QPushButton* buttonAdd;
    QPushButton* buttonFiles;
    TFormNZBFiles* filesWindow() const { return filesWindow_; }

signals:
    void importRequested(const QString& path);
    void message(const QString& text, bool error);

protected:
    QString noSourceText() const override { return "<no NZB-file selected>"; }

private:
    void fillBox();
    void updateUi();

    TNZBList list_;
    LoadResult listLoad_;
    std::string current_;
    TFormNZBFiles* filesWindow_ = nullptr;
    bool filling_ = false;
};

}  // namespace qor::ui
