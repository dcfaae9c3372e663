#pragma once
// "Message": one article the user fetched, with its header lines, its text
// and the files extracted from it (or only its header lines); saving the
// raw article, opening it in a viewer, replying to it.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "articles/ArticleHeaders.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;

namespace qor::ui {

class TFrame_Attachments;
class TLayout;

// What "Reply..." hands on: the server and the reply's fields.
struct TReplyRequest {
    std::string server;
    TReplyDraft draft;
};

class TFormMessage : public QWidget {
    Q_OBJECT
public:
    explicit TFormMessage(QWidget* parent = nullptr);

    void showArticle(const std::string& server, const std::string& articleFile,
                     const std::vector<std::string>& attachments, const std::vector<std::string>& textLines,
                     const std::vector<std::string>& headerLines);
    void showHeaders(const std::string& server, const std::vector<std::string>& headerLines);

    // "Reply...": builds the reply of the article shown and raises onReply.
    void reply();
    std::function<void(const TReplyRequest&)> onReply;

    // "Save as...": asks for the name (seam: askSaveName), then saves.
    void saveAs();
    // Copies the article to name (trimmed; filter 1..3 adds ".nws", ".eml"
    // or ".txt" unless there); answers the path written. Throws EQorError.
    QString saveArticleTo(const QString& name, int filter);
    // The name proposed for "Save as...": the subject made a file name.
    QString proposedName() const;
    // (parent, folder, proposed name, chosen filter 1..4 out) -> the chosen name, empty: cancelled.
    std::function<QString(QWidget*, const QString&, const QString&, int&)> askSaveName;
    void openExternal();
    std::function<bool(const QString&)> openPath;
    std::function<void(const QString& text)> onError;

    // --- what tests and the main window look at ---
    TFrame_Attachments& attachments() { return *files_; }
    QTabWidget* tabs() const { return tabs_; }
    QString field(int i) const;  // From, Date, Subject, Newsgroups
    QString headerText() const;
    QString messageText() const;
    bool wrapping() const;
    void setWrapping(bool on);
    QAction* saveAction() const { return actSave_; }
    QAction* viewerAction() const { return actViewer_; }
    const std::string& articleFile() const { return articleFile_; }
    const QString& lastSaveFolder() const { return saveFolder_; }

    void saveLayout(TLayout& layout);
    void loadLayout(const TLayout& layout);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void clear();
    void fillHeaders(const std::vector<std::string>& headerLines);
    void fail(const QString& text);

    std::string server_;
    std::string articleFile_;
    std::vector<std::string> headerLines_, textLines_;
    QString saveFolder_;
    QAction *actReply_, *actSave_, *actViewer_;
    QTabWidget* tabs_;
    QWidget *headersPage_, *messagePage_;
    QLineEdit* fields_[4];
    QPlainTextEdit* headerBox_;
    QPlainTextEdit* textBox_;
    QCheckBox* wrap_;
    TFrame_Attachments* files_;
};

}  // namespace qor::ui
