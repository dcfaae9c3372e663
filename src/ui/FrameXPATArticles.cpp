/*
 * The XPAT frame's search row feeds subject searches into the job queue, and their hits are shown
 * from the search's own database. selectSearch must run first: it opens the database for a
 * category or a single group and fills groups_, and the search overloads refuse while either is
 * missing. A queued job clears the list when it starts and refreshes the snapshot when it
 * finishes. It does this only if the frame still shows the same server and source name, so a
 * search that ends after the user picked another one leaves the new list alone.
 */
#include "ui/FrameXPATArticles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/StrTools.h"
#include "jobs/Job_SearchXPAT.h"
#include "shell/Engine.h"
#include "ui/FrmXPATSearch.h"
#include "ui/UiText.h"

namespace qor::ui {

TFrame_XPATArticles::TFrame_XPATArticles(TEngine& engine, QWidget* parent)
    : TFrame_Articles(engine, TypeXPAT, parent) {
    setObjectName("Frame_XPATArticles");
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    topArea()->addLayout(row);
    row->addWidget(new QLabel("Search:", this));
    search_ = new QLineEdit(this);
    search_->setObjectName("XPATSearchText");
    search_->setClearButtonEnabled(true);
    row->addWidget(search_, 1);
    go_ = new QPushButton("Go", this);
    row->addWidget(go_);
    advanced_ = new QPushButton("Advanced...", this);
    row->addWidget(advanced_);
    askParams = &TFormXPATSearch::ask;
    auto run = [this] { search(search_->text()); };
    connect(go_, &QPushButton::clicked, this, run);
    connect(advanced_, &QPushButton::clicked, this, [this] { advancedSearch(); });
    connect(search_, &QLineEdit::returnPressed, this, run);
    connect(&list(), &TLVMessageHeaders::typeAhead, this, [this](const QString& text) {
        search_->setFocus();
        search_->insert(text);
    });
    go_->setEnabled(false);
    advanced_->setEnabled(false);
}

std::string TFrame_XPATArticles::sourceName() const {
    if (searchName_.empty()) return {};
    // For example, search name "Pics" with sub-name "alt.x" gives "Pics\alt.x"; with no sub-name
    // it is just "Pics".
    return subName_.empty() ? searchName_ : searchName_ + "\\" + subName_;
}

void TFrame_XPATArticles::requestSnapshot() {
    if (!database()) return;
    list().startCategorySnapshot(categories(), includeHidden(), sortCode());
}

void TFrame_XPATArticles::selectSearch(const std::string& server, const std::string& category,
                                       const std::string& group, const std::vector<std::string>& groups) {
    // The previous database is let go and every name field is cleared first, so an empty server or
    // category leaves no search selected and both buttons disabled.
    releaseDatabase();
    server_ = server;
    searchName_.clear();
    subName_.clear();
    groups_.clear();
    if (!server.empty() && !category.empty()) {
        searchName_ = category;
        subName_ = group;
        // Choosing a group narrows the search to that one group; a category searches all the
        // groups passed in.
        groups_ = group.empty() ? groups : std::vector<std::string>{group};
        TXPATHeaders* db = engine_.headerManager().openXPAT(server, searchName_, false, subName_);
        showDatabase(db, server);
        requestSnapshot();
    }
    go_->setEnabled(database() && !groups_.empty());
    advanced_->setEnabled(go_->isEnabled());
    updateStatus();
}

bool TFrame_XPATArticles::search(const QString& line) {
    const std::string text = engineText(line.trimmed());
    if (text.empty()) return false;
    return search(TXPATParams::quickSearch(text));
}

bool TFrame_XPATArticles::advancedSearch() {
    if (!database() || groups_.empty()) return false;
    // The first "Advanced..." starts from a quick search of the box's text. Later ones reopen the
    // last parameters confirmed with OK; a cancelled dialog changes nothing.
    TXPATParams params = advancedUsed_ ? lastAdvanced_ : TXPATParams::quickSearch(engineText(search_->text().trimmed()));
    if (!askParams || !askParams(this, params)) return false;
    lastAdvanced_ = params;
    advancedUsed_ = true;
    return search(params);
}

bool TFrame_XPATArticles::search(const TXPATParams& params) {
    // Search text made only of spaces counts as empty and queues nothing.
    if (!database() || groups_.empty() || trim(params.searchText).empty()) return false;
    auto job = engine_.newXPATSearch(server_, searchName_, subName_, groups_, params);
    const QString name = QString("(%1 - %2)").arg(screenText(server_), screenText(sourceName()));
    // The frame may be destroyed while the job runs, so the callbacks hold a guarded pointer. They
    // compare the captured server and source, ignoring case, with what is shown now.
    QPointer<TFrame_XPATArticles> self(this);
    const std::string server = server_, source = sourceName();
    auto shown = [self, server, source] {
        return self && iequals(self->server_, server) && iequals(self->sourceName(), source);
    };
    job->onStarted = [self, name, shown](TJob_SearchXPAT&) {
        if (!self) return;
        self->blink(name + " - XPAT-search started");
        // The search starts from an empty database.
        if (shown()) self->list().clear();
    };
    job->onFinished = [self, name, shown](TJob_SearchXPAT&) {
        if (!self) return;
        self->blink(name + " - XPAT-search finished");
        if (shown()) self->requestSnapshot();
    };
    std::unique_ptr<TBaseJob> base = std::move(job);
    // When the queue refuses the job, beforeRemove is still called on it, and false tells the
    // caller nothing was queued.
    if (!engine_.jobQueue().addJob(base, true, false)) {
        base->beforeRemove();
        blink("XPAT-search already running on this category/newsgroup");
        return false;
    }
    blink(name + " - XPAT-search added to queue");
    return true;
}

}  // namespace qor::ui
