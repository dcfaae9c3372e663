#pragma once
// The article frame of the "Newsgroups" tab: the files of the group chosen
// in the category panel, with the search, size and date filters and the
// header commands that fill the group's database.

#include <QString>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jobs/Job_GetGroupHeaders.h"
#include "ui/FrameArticles.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qor::ui {

class TFrame_NGArticles : public TFrame_Articles {
    Q_OBJECT
public:
    explicit TFrame_NGArticles(TEngine& engine, QWidget* parent = nullptr);

    std::string sourceName() const override { return group_; }
    void requestSnapshot() override;

    // The category panel's choice: shows the group's database (creating it,
    // and fetching its new headers when asked to, on the first entry); an
    // empty group shows nothing.
    void selectGroup(const std::string& server, const std::string& group);
    const std::string& group() const { return group_; }
    // Queues a header job of the shown group; false when the queue refused it.
    bool downloadHeaders(TGroupHeadersMode mode);

    // The filter as the controls set it (today: local midnight).
    TSnapshotFilter filter() const;
    void setSearchText(const QString& text, bool search);
    // "Search this subject" and "Copy this subject", optionally with digits made "?".
    void useSelectedSubject(bool search, bool wildcardDigits);

    QMenu* headersMenu() const { return headersMenu_; }
    QAction* autoDownloadAction() const { return actAutoDownload_; }
    QAction* headerAction(TGroupHeadersMode mode) const;
    QLineEdit* searchBox() const { return search_; }
    QSpinBox* sizeFrom() const { return sizeFrom_; }
    QSpinBox* sizeTo() const { return sizeTo_; }
    QComboBox* dateFilter() const { return date_; }
    QAction* copySubjectAction() const { return actCopySubject_; }
    QAction* blacklistAction() const { return actBlacklist_; }

    // Date bounds of a date-list entry, from today's date-time value.
    static void dateBounds(int entry, double today, double& from, double& to);
    static QStringList dateEntries();
    // Delay of the search box before typing filters the list.
    static constexpr int kTypeAheadMs = 400;
    // While a header download of the shown group runs, the list is rebuilt
    // now and then so new files appear: a tick requests a snapshot when
    // the group's database holds another number of files than at the last
    // one, no snapshot or sort is running, and the selection is small
    // enough to be kept; the visible rows are repainted at every tick.
    static constexpr int kLiveRefreshMs = 2000;
    void headerDownloadStarted(const std::string& server, const std::string& group);
    void headerDownloadEnded(const std::string& server, const std::string& group);
    // Whether the shown group's headers are being downloaded.
    bool liveRefreshing() const;
    // What the timer runs; true when it requested a snapshot.
    bool liveRefreshTick();
    QTimer* liveRefreshTimer() const { return liveTimer_; }

    // The range a "Download a range..." asks for (tests answer it).
    std::function<bool(const TGroupHeadersRange& range, int64_t& first, int64_t& last)> askRange;
    std::function<bool(const QString& question)> askYesNo;

signals:
    void blacklistRequested(const std::vector<std::string>& senders);
    void headersAvailable(bool available);

protected:
    std::vector<std::string> articleNewsgroups() const override;

private:
    void buildControls();
    void buildHeaderMenu();
    void updateHeaderCommands();

    std::string group_;
    QLineEdit* search_ = nullptr;
    QSpinBox *sizeFrom_ = nullptr, *sizeTo_ = nullptr;
    QComboBox* date_ = nullptr;
    QTimer* typeAhead_ = nullptr;
    // What the list was last built with: typing re-filters only on change.
    QString appliedText_;
    int64_t appliedSizeMin_ = 0, appliedSizeMax_ = 0;
    QMenu* headersMenu_ = nullptr;
    QAction* actAutoDownload_ = nullptr;
    std::vector<std::pair<TGroupHeadersMode, QAction*>> headerActions_;
    // Server and group (lower case) of the header downloads running.
    std::multiset<std::pair<std::string, std::string>> downloading_;
    QTimer* liveTimer_ = nullptr;
    int64_t liveCount_ = -1;  // files at the last live snapshot
    QAction *actBlacklist_ = nullptr, *actCopySubject_ = nullptr;
};

}  // namespace qor::ui
