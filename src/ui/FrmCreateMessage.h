#pragma once
// The compose window: a new article or a reply, with server, sender,
// newsgroups, subject, text and attachment files; "Post" checks them and
// hands them to the owner, which makes the post job. Not modal; frees
// itself when closed. The sender is edited in TFormEditSender.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "ui/FormTitle.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QStackedWidget;
class QTreeWidget;

namespace qor::ui {

// "Sender": name and address, checked on OK.
class TFormEditSender : public TFormTitle {
    Q_OBJECT
public:
    static constexpr const char* kSampleAddress = "john.doe@example.com";
    TFormEditSender(const QString& name, const QString& address, QWidget* parent = nullptr);
    // Trims both fields and checks them; on a failure the field gets the
    // focus, the message goes to onError and the dialog stays open.
    void accept() override;
    QString name() const;
    QString address() const;
    QLineEdit* nameEdit() const { return name_; }
    QLineEdit* addressEdit() const { return address_; }
    std::function<void(const QString&)> onError;

private:
    QLineEdit* name_;
    QLineEdit* address_;
};

class TFormCreateMessage : public QWidget {
    Q_OBJECT
public:
    enum SendMode { Normal = 0, Sofort = 1, Spaeter = 2 };
    enum AttachmentView { Icons = 0, List = 1, Report = 2 };

    explicit TFormCreateMessage(QWidget* parent = nullptr);

    // --- set before showFor, read back in onPost ---
    std::vector<std::string> serverNames;
    std::string server;
    std::string senderName, senderAddress;
    std::vector<std::string> newsgroups;
    std::string subject;
    std::vector<std::string> references;  // not shown, kept as they are
    std::vector<std::string> body;
    std::vector<std::string> attachments;
    int sendMode = Normal;
    std::function<void(TFormCreateMessage&)> onPost;

    // Fills the controls and shows the window.
    void showFor(bool reply);
    // "Post": the checks, then onPost and close. False when it stopped.
    bool post();
    void addFiles(const QStringList& paths);
    void removeSelectedFiles();
    void editSenderNow();
    void chooseNewsgroupsNow();
    void setAttachmentView(int style);
    int attachmentView() const { return attachmentView_; }

    // "name" <address>, or whichever is there.
    static QString senderText(const std::string& name, const std::string& address);

    // --- seams; tests replace them ---
    // Edits name and address in place; false: cancelled.
    std::function<bool(QWidget*, std::string& name, std::string& address)> editSender;
    // Picks the newsgroups of the server (the owner's chooser); false: cancelled.
    std::function<bool(QWidget*, const std::string& server, std::vector<std::string>& groups)> chooseNewsgroups;
    std::function<QStringList(QWidget*)> askFiles;
    std::function<void(const QString&)> onError;
    std::function<void()> onHelp;

    // --- what tests look at ---
    QComboBox* serverBox() const { return serverBox_; }
    QLineEdit* fromEdit() const { return from_; }
    QLineEdit* toEdit() const { return to_; }
    QLineEdit* subjectEdit() const { return subject_; }
    QComboBox* modeBox() const { return mode_; }
    QPlainTextEdit* bodyEdit() const { return body_; }
    QTreeWidget* attachmentList() const { return files_; }
    QString statusText() const;
    QString title() const { return title_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refreshSender();
    void refreshNewsgroups();
    void refreshStatus();
    void fail(QWidget* focus, const QString& text);

    QString title_;
    QLabel* band_;
    QComboBox* serverBox_;
    QLineEdit* from_;
    QLineEdit* to_;
    QLineEdit* subject_;
    QComboBox* mode_;
    QPlainTextEdit* body_;
    QTreeWidget* files_;
    QListView* filesList_;
    QStackedWidget* filesStack_;
    int attachmentView_ = Icons;
    QLabel* status_;
};

}  // namespace qor::ui
