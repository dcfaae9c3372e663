#pragma once
// "Server-Manager": the server definitions on a copy of the list, with the
// current server (the one the main window uses). execServerManager() runs
// the whole command: it cancels the running jobs (after asking), shows the
// manager, hands an edited list to the engine and resumes the queue.

#include <functional>
#include <string>

#include "servers/ServerDefs.h"
#include "ui/FormTitle.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace qor {

class TEngine;

class TFormServerManager : public TFormTitle {
    Q_OBJECT
public:
    TFormServerManager(const TServerDefs& defs, const std::string& currentServer, QWidget* parent = nullptr);

    const TServerDefs& defs() const { return defs_; }
    bool defsChanged() const { return defsChanged_; }
    // Empty when there is none (also after the current one was deleted).
    const std::string& currentServer() const { return current_; }
    // The current server was edited, deleted or another one chosen.
    bool currentServerChanged() const { return currentChanged_; }
    // "Use !" closed the window.
    bool useChosen() const { return useChosen_; }
    // The selected definition's name, empty without a selection.
    std::string selectedName() const;
    int selectedIndex() const;
    void selectIndex(int index);

    // The commands of the buttons.
    void add();
    void editSelected();
    void deleteSelected();
    void useSelected();

    // Opens the editor on def (adding: a new definition) and answers whether
    // it was accepted, def then holding its fields. Tests drive the editor
    // through here.
    std::function<bool(TServerDef& def, const TServerDefs& existing, bool adding)> editDefinition;

    QTreeWidget* listServers;
    QLabel* labelStatus;
    QPushButton* buttonAdd;
    QPushButton* buttonEdit;
    QPushButton* buttonDelete;
    QPushButton* buttonUse;
    QPushButton* buttonClose;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillList(const std::string& select);
    void updateButtons();

    TServerDefs defs_;
    std::string current_;
    bool defsChanged_ = false;
    bool currentChanged_ = false;
    bool useChosen_ = false;
    bool shownOnce_ = false;
};

struct TServerManagerOutcome {
    bool shown = false;            // false: the user chose not to cancel the running jobs
    bool defsChanged = false;      // the engine has the edited list (and saved it, unless saveError says otherwise)
    std::string saveError;
    size_t removedJobs = 0;        // queued jobs of servers no longer defined
    std::string currentServer;     // the server to use from now on (empty: none)
    bool currentServerChanged = false;
    bool useChosen = false;        // "Use !": select currentServer now
};

// The manager on a copy of the engine's definitions; an edited list goes
// back through TEngine::replaceServerDefs (saved, pushed into the pool, the
// queued jobs of deleted servers removed), a failure shown in a box. prepare,
// when given, sees the window before it is shown (tests drive it from there).
TServerManagerOutcome showServerManager(QWidget* parent, TEngine& engine, const std::string& currentServer,
                                        const std::function<void(TFormServerManager&)>& prepare = {});

// The whole "Server-Manager..." command: with jobs running it asks "Cancel
// all running jobs?" (no: nothing happens), cancels them, shows the manager
// as above and lets the queue run again when it ran before. The caller then
// rebuilds its server list and selects outcome.currentServer when
// useChosen or currentServerChanged says so.
TServerManagerOutcome execServerManager(QWidget* parent, TEngine& engine, const std::string& currentServer,
                                        const std::function<void(TFormServerManager&)>& prepare = {});

}  // namespace qor
