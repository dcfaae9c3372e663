#pragma once
// "Extract from EML-/NWS-files": article files on disk in the order of
// their parts and the folder for what is decoded from them; the owner makes
// the manual extraction job from them.

#include <QStringList>
#include <functional>

#include "ui/FormTitle.h"

class QAction;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace qor::ui {

class TFormEditExtractEML : public TFormTitle {
    Q_OBJECT
public:
    explicit TFormEditExtractEML(const QString& folder, QWidget* parent = nullptr);

    QStringList files() const { return files_; }
    QString folder() const;

    // "Add...": the chosen files sorted by path (letter case ignored, each
    // once) and appended; the last one selected.
    void addFiles();
    void appendFiles(QStringList chosen);
    void removeSelected();
    void moveSelected(int delta);
    // "Start": true when the dialog ends with OK.
    bool start();
    void selectRow(int row);

    std::function<QStringList(QWidget*, const QString& folder)> askFiles;
    std::function<QString(QWidget*, const QString& folder)> askFolder;
    std::function<void(const QString&)> onError;

    // --- what tests look at ---
    QTreeWidget* list() const { return list_; }
    QLineEdit* folderEdit() const { return folder_; }
    QString statusText() const;
    QAction* action(const QString& text) const;

private:
    void refresh(int select);
    void updateCommands();
    std::vector<int> selectedRows() const;

    QStringList files_;
    QTreeWidget* list_;
    QLineEdit* folder_;
    QLabel* status_;
    QAction *start_, *remove_, *up_, *down_;
    QList<QAction*> actions_;
};

}  // namespace qor::ui
