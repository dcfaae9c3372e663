#pragma once
// The article frame of the "XPAT" tab: the hits of a subject search over
// the groups of the category (or the one group) chosen in the tab's
// category panel, kept in the search's own database.

#include <functional>
#include <string>
#include <vector>

#include "jobs/XPATParams.h"
#include "ui/FrameArticles.h"

class QLineEdit;
class QPushButton;

namespace qor::ui {

class TFrame_XPATArticles : public TFrame_Articles {
    Q_OBJECT
public:
    explicit TFrame_XPATArticles(TEngine& engine, QWidget* parent = nullptr);

    // "search name\sub-name", or the search name alone.
    std::string sourceName() const override;
    void requestSnapshot() override;

    // The category panel's choice: a category searches its groups, a group
    // itself (sub-name). Opens the search's database, creating it.
    void selectSearch(const std::string& server, const std::string& category, const std::string& group,
                      const std::vector<std::string>& groups);
    // Queues a search of the chosen groups for the line (first word the
    // text, further words phrases); false when nothing was queued.
    bool search(const QString& line);
    // The same with every parameter given.
    bool search(const TXPATParams& params);
    // "Advanced...": the parameter dialog on the last advanced search's
    // parameters (the search box's at first); OK searches as "Go" does.
    bool advancedSearch();
    // Shows the parameter dialog; tests script it.
    std::function<bool(QWidget*, TXPATParams&)> askParams;

    QLineEdit* searchBox() const { return search_; }
    QPushButton* goButton() const { return go_; }
    QPushButton* advancedButton() const { return advanced_; }
    const std::vector<std::string>& groups() const { return groups_; }

private:
    std::string searchName_, subName_;
    std::vector<std::string> groups_;
    QLineEdit* search_ = nullptr;
    QPushButton* go_ = nullptr;
    QPushButton* advanced_ = nullptr;
    TXPATParams lastAdvanced_;
    bool advancedUsed_ = false;
};

}  // namespace qor::ui
