#pragma once
// "Choose newsgroups": picks the recipient newsgroups of an article from
// the server's list (by default its favourites only), searched like the
// newsgroup manager's list.

#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/Newsgroups.h"
#include "ui/FormTitle.h"
#include "ui/LVNewsgroups.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qor {

class THomePath;

namespace ui {

class TFormChooseNewsgroups : public TFormTitle {
    Q_OBJECT
public:
    explicit TFormChooseNewsgroups(QWidget* parent = nullptr);

    // What the caller fills in before showing the window.
    void setNewsgroups(const TNewsgroupList& list);
    void setFavourites(std::vector<std::string> favourites);
    void setRecipients(std::vector<std::string> recipients);
    // The recipients in the order they were chosen.
    const std::vector<std::string>& recipients() const { return recipients_; }
    // As the composer's newsgroups field holds them.
    std::string recipientsText() const;

    void addRecipient(const std::string& group);
    void removeRecipient(const std::string& group);
    void applyFilter();
    bool filtering() const { return filter_->running() || searchTimer_.isActive(); }
    QString statusText() const;

    TLVNewsgroups* listRecipients;
    TLVNewsgroups* listAvailable;
    QLineEdit* editSearch;
    QCheckBox* checkFavouritesOnly;
    QPushButton* buttonOK;
    QPushButton* buttonCancel;

private:
    void showRecipients();
    bool isFavourite(const std::string& group) const;

    std::shared_ptr<TNewsgroupList> list_;
    std::vector<std::string> favourites_;  // sorted, case ignored, each once
    std::vector<std::string> recipients_;
    TNewsgroupFilter* filter_;
    QTimer searchTimer_;
    QLabel* status_;
};

// The chooser on the server's files ("Newsgroups.dat", "Favourites.dat"):
// true on "OK", recipients then holding the choice.
bool chooseNewsgroups(QWidget* parent, const THomePath& home, const std::string& server,
                      std::vector<std::string>& recipients);

}  // namespace ui
}  // namespace qor
