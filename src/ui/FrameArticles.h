#pragma once
// The common article frame of the "Newsgroups", "XPAT" and "NZB" tabs: the
// article list with its filter buttons, context menu, view options and
// status line. It turns filters into snapshot requests and the selection
// into download lists and view requests; the main window answers those
// (jobs, viewers). The frame holds at most one database, taken from the
// header manager and released when another is shown or the frame goes.

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "headers/Snapshot.h"
#include "ui/LVMessageHeaders.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace qor {
class TEngine;
class TDownloadList;
class TMessageHeaders;
struct TDLFileInfo;
}  // namespace qor

namespace qor::ui {

class TSBHighlight;

class TFrame_Articles : public QWidget {
    Q_OBJECT
public:
    enum FrameType { TypeNewsgroup = 0, TypeXPAT = 1, TypeNZB = 2 };
    enum DownloadMode { ModeNormal = 0, ModeNow = 1, ModeLater = 2 };
    // The context menu's entries, in menu order.
    enum Command {
        CmdDownload, CmdDownloadNow, CmdDownloadLater, CmdView, CmdViewHeaders, CmdUnprocessed, CmdProcessed,
        CmdHidden, CmdVisible, CmdInfo, CmdSelectAll, CmdRemoveSelection, CmdCreateArticle, CmdOpenFolder,
        CmdOpenExtracted, CmdCancelAll, CmdCount
    };
    static constexpr int kFilterButtons = 7;  // six categories, then "Show hidden articles"

    TFrame_Articles(TEngine& engine, FrameType type, QWidget* parent = nullptr);
    ~TFrame_Articles() override;

    TEngine& engine() const { return engine_; }
    FrameType frameType() const { return type_; }
    const std::string& server() const { return server_; }
    TLVMessageHeaders& list() { return *list_; }
    TSBHighlight& statusPanels() { return *status_; }
    QMenu* menu() const { return menu_; }
    QMenu* viewOptionsMenu() const { return viewMenu_; }
    QAction* action(Command c) const { return actions_.at(static_cast<size_t>(c)); }
    QAction* hintsAction() const { return actHints_; }
    QAction* refreshAction() const { return actRefresh_; }
    QToolButton* filterButton(int i) const { return filters_.at(static_cast<size_t>(i)); }

    int sortCode() const { return sortCode_; }
    TCategorySet categories() const;
    bool includeHidden() const;
    // The name downloads and status show: group, "search\sub" or NZB name.
    virtual std::string sourceName() const = 0;
    // The list's rows anew from the filters (filter change, job end, "Refresh").
    virtual void requestSnapshot() = 0;

    // Shows a database the frame now holds one use of (none: nothing shown).
    void showDatabase(TMessageHeaders* db, const std::string& server);
    // Clears the list and gives the database back to the header manager.
    void releaseDatabase();
    TMessageHeaders* database() const { return list_->database(); }

    // --- commands ---
    void download(DownloadMode mode);
    void viewSelected(bool headersOnly);
    void setStateOfSelected(uint8_t state);
    void setHiddenOfSelected(uint8_t hidden);
    void clickColumn(int column);
    // Double click, Enter, Space.
    void activateRow();
    QString selectionInfoText() const;
    // The folder "Open download folder..." opens; empty when none exists.
    std::string downloadFolder() const;

    // A message in the bold panel at the bottom for 1500 ms.
    void blink(const QString& text);
    QString blinkText() const;
    bool blinkVisible() const;

    // The dialogs and the shell, replaced in tests.
    std::function<void(const QString& text)> showInfo;
    std::function<void(const std::string& folder)> openFolder;

signals:
    // The list is the frame's; it is gone after the call.
    void downloadArticles(TFrame_Articles* frame, const std::string& server, bool now, bool start,
                          TDownloadList& list, const std::string& source, int frameType);
    void viewArticle(TFrame_Articles* frame, const std::string& server, const std::vector<std::string>& newsgroups,
                     const TDLFileInfo& file, const std::string& source, int frameType);
    void viewHeaders(TFrame_Articles* frame, const std::string& server, const std::vector<std::string>& newsgroups,
                     const TDLFileInfo& file, const std::string& source, int frameType);
    void createArticle(TFrame_Articles* frame, const std::string& server, const std::vector<std::string>& newsgroups);
    void openExtracted(TFrame_Articles* frame);
    void cancelAllJobs(TFrame_Articles* frame);
    void selectionChanged(TFrame_Articles* frame, bool canDownload, bool canView);

protected:
    // Where a frame puts its own controls, above the filter buttons' row.
    QVBoxLayout* topArea() const { return top_; }
    // The row of the filter buttons; frames may add to its right.
    QHBoxLayout* filterRow() const { return filterRow_; }
    // Status panel 0 when nothing is shown.
    virtual QString noSourceText() const { return "<no newsgroup selected>"; }
    // "Create new article..." recipients.
    virtual std::vector<std::string> articleNewsgroups() const;
    void setSortCode(int code) { sortCode_ = code; }
    void updateStatus();
    void updateCommands();

    TEngine& engine_;
    std::string server_;

private:
    void buildMenus();
    void buildFilters();

    FrameType type_;
    int sortCode_;
    TLVMessageHeaders* list_;
    TSBHighlight* status_;
    QLabel* blink_;
    QTimer* blinkTimer_;
    QVBoxLayout* top_;
    QHBoxLayout* filterRow_;
    QMenu* menu_;
    QMenu* viewMenu_;
    std::array<QAction*, CmdCount> actions_{};
    QAction *actHints_ = nullptr, *actRefresh_ = nullptr;
    std::array<QToolButton*, kFilterButtons> filters_{};
};

}  // namespace qor::ui
