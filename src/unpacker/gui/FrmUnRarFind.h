#pragma once
// "Next RAR-file required": the next volume of a set was not found; the
// user enters or browses for its path, or cancels.

#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

namespace qor {

class TFormUnRarFind : public QDialog {
    Q_OBJECT
public:
    explicit TFormUnRarFind(const QString& expectedPath, QWidget* parent = nullptr);
    QString fileName() const;  // the trimmed text

    QLineEdit* editFileName;
    QPushButton* buttonBrowse;
    QPushButton* buttonOK;
    QPushButton* buttonCancel;

    // Replaceable for tests: the message box, and the file dialog (start
    // folder, file name; empty answer when cancelled).
    std::function<void(const QString&)> showMessage;
    std::function<QString(const QString& folder, const QString& fileName)> chooseFile;

private:
    void okClicked();
    void browseClicked();
};

}  // namespace qor
