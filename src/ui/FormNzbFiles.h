#pragma once
// "Imported NZB-files": every entry of the list of NZB files with the
// folder it came from; view one, open its download folder, remove some.
// The owner runs the commands and calls fill() after a change.

#include <string>
#include <vector>

#include "ui/FormTitle.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace qor {
class TNZBList;
}

namespace qor::ui {

class TFormNZBFiles : public TFormTitle {
    Q_OBJECT
public:
    explicit TFormNZBFiles(const TNZBList& list, QWidget* parent = nullptr);

    // Shows the list anew, keeping the selection of names still there.
    void fill();
    std::vector<std::string> selectedNames() const;
    void selectNames(const std::vector<std::string>& names);
    QString statusText() const;

    void viewSelected();
    void openDownloadFolder();
    void removeSelected();

    QTreeWidget* listFiles;
    QLabel* labelStatus;
    QPushButton* buttonView;
    QPushButton* buttonFolder;
    QPushButton* buttonRemove;
    QPushButton* buttonSelectAll;
    QPushButton* buttonSelectNone;
    QPushButton* buttonClose;

signals:
    void viewRequested(const std::string& name);
    void openFolderRequested(const std::string& name);
    // In the list's order; the owner removes them and calls fill().
    void removeRequested(const std::vector<std::string>& names);

private:
    void updateButtons();
    const TNZBList& list_;
};

}  // namespace qor::ui
