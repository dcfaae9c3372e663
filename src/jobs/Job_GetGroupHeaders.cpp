#include "jobs/Job_GetGroupHeaders.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/Dispatcher.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NGHeaders.h"
#include "headers/XoverImport.h"
#include "servers/UsenetServer.h"

namespace qor {

namespace {

// Article numbers in [first, last]; 0 for an empty range, saturating.
int64_t span(int64_t first, int64_t last) {
    if (last < first) return 0;
    int64_t diff = 0;
    if (__builtin_sub_overflow(last, first, &diff) || diff == INT64_MAX) return INT64_MAX;
    return diff + 1;
}

int64_t addSaturating(int64_t a, int64_t b) {
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

// The article number an overview line starts with; false when it has none
// (the filing skips such a line anyway).
bool leadingNumber(const std::string& line, int64_t& number) {
    const size_t tab = line.find('\t');
    const std::optional<int64_t> n = parseInt64(trimView(std::string_view(line).substr(0, tab)));
    if (!n) return false;
    number = *n;
    return true;
}

}  // namespace

const char* TJob_GetGroupHeaders::modeCommandText(TGroupHeadersMode mode) {
    switch (mode) {
        case TGroupHeadersMode::More: return "Download  3000 more headers";
        case TGroupHeadersMode::AllRemaining: return "Download all remaining headers";
        case TGroupHeadersMode::New: return "Download new headers";
        case TGroupHeadersMode::Reset: return "Reset newsgroup and download all headers";
        case TGroupHeadersMode::Range: return "Download a range...";
    }
    return "";
}

TJob_GetGroupHeaders::TJob_GetGroupHeaders(TUsenetServers& pool, TMessageHeaderManager& headerManager,
                                           const THomePath& home, Dispatcher& dispatcher, std::string server,
                                           std::string group, Clock& clock)
    : TBaseJob(TJobKind::GroupHeaders, server, group),
      pool_(pool),
      headerManager_(headerManager),
      home_(home),
      dispatcher_(dispatcher),
      clock_(clock),
      server_(std::move(server)),
      group_(std::move(group)) {}

TJob_GetGroupHeaders::~TJob_GetGroupHeaders() {
    try {
        closeDown();
    } catch (const std::exception&) {
        // Nobody is left to tell; the header manager closes the database at shutdown.
    }
}

std::string TJob_GetGroupHeaders::workKey() const {
    return "headers\x1f" + toLowerAscii(server_) + "\x1f" + toLowerAscii(group_);
}

void TJob_GetGroupHeaders::applySettings(const TSettings& settings) {
    packageSize = settings.headersPackageSize;
    setMaxConnections(settings.maxConnectionsPerHeadersJob);
}

void TJob_GetGroupHeaders::setMaxConnections(int32_t n) {
    maxConnections_ = std::max(n, 1);
    if (state() == TJobState::Running) sendRequests();
}

void TJob_GetGroupHeaders::startWork() {
    outstanding_ = 0;
    ascending_.clearPackages();
    descending_.clearPackages();
    articleCount_ = serverFirst_ = serverLast_ = rangeLow_ = rangeHigh_ = 0;
    toFetch_ = covered_ = unfiled_ = linesReceived_ = linesFiled_ = linesRefused_ = filesRemoved_ = 0;
    packageFolder_ = home_.headerPackageFolder(server_, group_);
    pruner_.reset();
    filer_.reset();
    heldReplies_.clear();
    linesHeld_ = 0;
    packageSize = std::max(packageSize, kMinPackageSize);
    db_ = headerManager_.openNG(server_, group_, false);
    removeStalePackageFiles();
    setState(TJobState::Running);
    auto r = std::make_unique<TRequest_GetGroupInfo>();
    r->job = this;
    r->priority = priority();
    r->group = group_;
    r->onDone = [this](TRequest& q) { groupInfoDone(q); };
    RequestPtr p = std::move(r);
    pool_.addRequest(server_, p);
}

// Files a crashed run left behind; a run of this job is the only user of
// the folder (the queue refuses a second job for the group).
void TJob_GetGroupHeaders::removeStalePackageFiles() {
    const auto names = listFolder(packageFolder_);
    if (!names) return;
    for (const std::string& name : *names) {
        // unlink() leaves folders alone and never follows a link.
        ::unlink(joinPath(packageFolder_, name).c_str());
    }
}

bool TJob_GetGroupHeaders::heldRange(int64_t& low, int64_t& high) {
    db_->getMinMax(low, high);
    return low >= 1 && high >= low;
}

void TJob_GetGroupHeaders::groupInfoDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    auto& r = static_cast<TRequest_GetGroupInfo&>(request);
    if (r.failed) {
        errors.insert(errors.end(), r.errors.begin(), r.errors.end());
        finish(TJobState::Error);
        return;
    }
    articleCount_ = r.count;
    serverFirst_ = r.first;
    serverLast_ = r.last;
    if (onGroupInfo) onGroupInfo(*this, articleCount_);
    if (state() != TJobState::Running) return;
    guarded([this] { plan(); });
}

void TJob_GetGroupHeaders::plan() {
    ascending_.clearPackages();
    descending_.clearPackages();
    toFetch_ = 0;
    const bool empty = articleCount_ <= 0 || serverLast_ < serverFirst_ || serverLast_ < 1;
    // Article numbers start at 1; a first of 0 with articles is read as 1.
    if (!empty && serverFirst_ < 1) serverFirst_ = 1;
    if (mode == TGroupHeadersMode::Reset) {
        db_->clearHeaders();
        db_->setNewsgroup(group_);
        if (!empty) {
            descending_.buildPackages(packageFolder_, serverFirst_, packageSize, serverLast_);
            toFetch_ = descending_.coveredNumbers();
        }
        fetch();
        return;
    }
    int64_t low = 0, high = 0;
    const bool held = heldRange(low, high);
    if (empty) {
        // One odd answer must not wipe what the user collected.
        if (held || db_->fileCount() > 0) {
            errors.push_back("The server says \"" + group_ + "\" holds no articles (count " +
                             formatCount(articleCount_) + ", " + formatCount(serverFirst_) + "-" +
                             formatCount(serverLast_) + "). The headers already downloaded are kept; \"" +
                             modeCommandText(TGroupHeadersMode::Reset) + "\" empties them.");
            finish(TJobState::Error);
            return;
        }
        db_->clearHeaders();
        db_->setNewsgroup(group_);
        fetch();
        return;
    }
    if (mode == TGroupHeadersMode::Range) {
        TGroupHeadersRange q;
        q.serverFirst = serverFirst_;
        q.serverLast = serverLast_;
        if (held && high >= serverFirst_ && low <= serverLast_) {
            q.heldLow = std::max(low, serverFirst_);
            q.heldHigh = std::min(high, serverLast_);
            q.rangeLow = q.heldLow;
            q.rangeHigh = q.heldHigh;
        } else {
            q.rangeLow = serverFirst_;
            q.rangeHigh = serverLast_;
        }
        if (onRange) onRange(*this, q);
        if (state() != TJobState::Running) return;
        rangeLow_ = q.rangeLow;
        rangeHigh_ = q.rangeHigh;
        if (serverFirst_ <= rangeLow_ && rangeLow_ <= rangeHigh_ && rangeHigh_ <= serverLast_)
            prune(rangeLow_, rangeHigh_);
        else
            fetch();
        return;
    }
    if (held && (serverLast_ < low || serverFirst_ > high)) {
        // Pruning to a range that shares nothing with what is held would
        // remove everything; that is the user's call, not one answer's.
        errors.push_back("The server's articles of \"" + group_ + "\" (" + formatCount(serverFirst_) + "-" +
                         formatCount(serverLast_) + ") share none with the headers downloaded (" +
                         formatCount(low) + "-" + formatCount(high) + "). Nothing was removed; \"" +
                         modeCommandText(TGroupHeadersMode::Reset) + "\" starts over.");
        finish(TJobState::Error);
        return;
    }
    prune(serverFirst_, serverLast_);
}

void TJob_GetGroupHeaders::prune(int64_t low, int64_t high) {
    pruner_ = std::make_unique<TDeleteOutsideThread>(*db_, dispatcher_, low, high, clock_);
    pruner_->onProgress = [this](TDeleteOutsideThread&, int64_t removed) {
        filesRemoved_ = removed;
        setProgress("Removing old articles... (" + formatCount(removed) + ")", 0);
    };
    pruner_->onEnd = [this](TDeleteOutsideThread&) { pruneEnded(); };
    pruner_->start();
}

void TJob_GetGroupHeaders::pruneEnded() {
    if (state() != TJobState::Running || !pruner_) return;
    // The thread's own call is still running: it goes at the next end, not now.
    retiredPruner_ = std::move(pruner_);
    filesRemoved_ = retiredPruner_->removed();
    if (retiredPruner_->failed()) {
        errors.push_back("DB-Error detected while deleting:");
        errors.push_back(retiredPruner_->errorText());
        finish(TJobState::Error);
        return;
    }
    guarded([this] { choose(); });
}

void TJob_GetGroupHeaders::choose() {
    int64_t low = 0, high = 0;
    const bool held = heldRange(low, high);
    const int64_t size = packageSize;
    auto up = [&](int64_t first, int64_t last) { ascending_.buildPackages(packageFolder_, first, size, last); };
    auto down = [&](int64_t first, int64_t last) { descending_.buildPackages(packageFolder_, first, size, last); };
    switch (mode) {
        case TGroupHeadersMode::AllRemaining:
        case TGroupHeadersMode::New:
            if (!held) {
                up(serverFirst_, serverLast_);
                break;
            }
            if (high < serverLast_) up(high + 1, serverLast_);
            if (mode == TGroupHeadersMode::AllRemaining && serverFirst_ < low) down(serverFirst_, low - 1);
            break;
        case TGroupHeadersMode::Range:
            if (!held) {
                down(rangeLow_, rangeHigh_);
                break;
            }
            if (high < rangeHigh_) up(high + 1, rangeHigh_);
            if (rangeLow_ < low) down(rangeLow_, low - 1);
            break;
        case TGroupHeadersMode::More: {
            const int64_t limit = std::max<int64_t>(moreLimit, 0);
            int64_t n = 0;
            if (!held) {
                n = std::min(limit, span(serverFirst_, serverLast_));
                if (n > 0) up(serverLast_ - n + 1, serverLast_);
            } else {
                n = high < serverLast_ ? std::min(limit, serverLast_ - high) : 0;
                if (n > 0) up(high + 1, high + n);
                if (n < limit && serverFirst_ < low) {
                    const int64_t m = std::min(limit - n, low - serverFirst_);
                    down(low - m, low - 1);
                }
            }
            break;
        }
        case TGroupHeadersMode::Reset:
            break;  // planned before any pruning
    }
    toFetch_ = addSaturating(ascending_.coveredNumbers(), descending_.coveredNumbers());
    fetch();
}

void TJob_GetGroupHeaders::fetch() {
    unfiled_ = 0;
    if (onStarted) onStarted(*this);
    if (state() != TJobState::Running) return;
    setProgress(formatCount(0) + " / " + formatCount(toFetch_), 0);
    if (ascending_.empty() && descending_.empty()) {
        finish(TJobState::Finished);
        return;
    }
    sendRequests();
}

// With replies held in memory, a request goes out only while its reply
// will fit beside those held and those on the way: the fetching waits for
// the filing instead of parking replies on disk, and memory stays bounded.
bool TJob_GetGroupHeaders::roomForReply() const {
    if (linesHeldInMemory <= 0 || (outstanding_ == 0 && linesHeld_ == 0)) return true;
    int64_t expected = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(outstanding_) + 1, packageSize, &expected)) return false;
    return addSaturating(expected, linesHeld_) <= linesHeldInMemory;
}

void TJob_GetGroupHeaders::sendRequests() {
    while (outstanding_ < maxConnections_ && roomForReply() && sendOne()) {
    }
}

bool TJob_GetGroupHeaders::sendOne() {
    int64_t first = 0, last = 0;
    if (!ascending_.nextToRequest(first, last) && !descending_.nextToRequest(first, last)) return false;
    auto r = std::make_unique<TRequest_GetGroupHeaders>();
    r->job = this;
    r->priority = priority();
    r->group = group_;
    r->first = first;
    r->last = last;
    r->onDone = [this](TRequest& q) { packageDone(q); };
    RequestPtr p = std::move(r);
    pool_.addRequest(server_, p);
    ++outstanding_;
    return true;
}

void TJob_GetGroupHeaders::packageDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    --outstanding_;
    auto& r = static_cast<TRequest_GetGroupHeaders&>(request);
    if (r.failed) {
        errors.insert(errors.end(), r.errors.begin(), r.errors.end());
        finish(TJobState::Error);
        return;
    }
    guarded([&] {
        covered_ = addSaturating(covered_, span(r.first, r.last));
        // A line for an article outside the package would move the range
        // the database claims to hold; it is not filed.
        std::vector<std::string> lines;
        lines.reserve(r.allLines.size());
        for (std::string& line : r.allLines) {
            int64_t number = 0;
            if (leadingNumber(line, number) && (number < r.first || number > r.last)) {
                ++linesRefused_;
                continue;
            }
            lines.push_back(std::move(line));
        }
        r.allLines.clear();
        linesReceived_ += static_cast<int64_t>(lines.size());
        unfiled_ += static_cast<int64_t>(lines.size());
        parkReply(r.first, r.last, std::move(lines));
        showFetchProgress();
        sendRequests();
        if (!filer_ && (ascending_.headReady() || descending_.headReady()))
            startFiling();
        else if (!filer_ && ascending_.empty() && descending_.empty())
            finish(TJobState::Finished);
    });
}

// A reply kept in memory skips writing and reading back its package file,
// which costs more than filing it; the list still learns of it from an
// empty file, so the order of filing stays the list's.
void TJob_GetGroupHeaders::parkReply(int64_t first, int64_t last, std::vector<std::string> lines) {
    const auto count = static_cast<int64_t>(lines.size());
    if (linesHeldInMemory <= 0 || (linesHeld_ > 0 && addSaturating(linesHeld_, count) > linesHeldInMemory)) {
        if (!ascending_.storeReply(first, last, lines)) descending_.storeReply(first, last, lines);
        return;
    }
    const std::vector<std::string> none;
    const bool up = ascending_.storeReply(first, last, none);
    if (!up && !descending_.storeReply(first, last, none)) return;
    // As a package file gives them back: a descending list's newest first.
    // The line reader leaves no CR or LF inside a line, so there is nothing
    // to clean.
    if (!up) std::reverse(lines.begin(), lines.end());
    linesHeld_ += count;
    heldReplies_[{first, last}] = std::move(lines);
}

void TJob_GetGroupHeaders::startFiling() {
    PackagePtr package = ascending_.headReady() ? ascending_.takeHead() : descending_.takeHead();
    if (!package) return;
    std::vector<std::string> lines;
    const auto held = heldReplies_.find({package->first, package->last});
    const bool fromMemory = held != heldReplies_.end();
    if (fromMemory) {
        lines = std::move(held->second);
        heldReplies_.erase(held);
        linesHeld_ -= static_cast<int64_t>(lines.size());
    } else {
        lines = readPackageFile(package->file);
    }
    package.reset();  // its file goes now
    filer_ = std::make_unique<TAddXOVERThread>(*db_, dispatcher_, std::move(lines));
    filer_->onEnd = [this](TAddXOVERThread&) { filingEnded(); };
    filer_->start();
    if (fromMemory) sendRequests();  // room was made
}

void TJob_GetGroupHeaders::filingEnded() {
    if (state() != TJobState::Running || !filer_) return;
    retiredFiler_ = std::move(filer_);
    if (retiredFiler_->failed()) {
        errors.push_back("DB-Error detected while inserting:");
        errors.push_back(retiredFiler_->errorText());
        finish(TJobState::Error);
        return;
    }
    unfiled_ -= static_cast<int64_t>(retiredFiler_->lineCount());
    linesFiled_ += static_cast<int64_t>(retiredFiler_->linesFiled());
    if (outstanding_ > 0)
        showFetchProgress();
    else
        setProgress(formatCount(unfiled_) + " headers to insert...", 100);
    guarded([this] {
        if (ascending_.headReady() || descending_.headReady())
            startFiling();
        else if (ascending_.empty() && descending_.empty())
            finish(TJobState::Finished);
    });
}

void TJob_GetGroupHeaders::showFetchProgress() {
    const int percent =
        toFetch_ > 0 ? static_cast<int>(std::llround(static_cast<double>(covered_) * 100.0 / static_cast<double>(toFetch_)))
                     : 0;
    setProgress(formatCount(covered_) + " / " + formatCount(toFetch_) + " - (" + formatCount(unfiled_) + ")",
                std::clamp(percent, 0, 100));
}

// A handler's failure (a package file that cannot be written or read, a
// server gone from the pool) ends the job instead of escaping the event loop.
void TJob_GetGroupHeaders::guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        if (isRunning()) fail(e.what());
    }
}

void TJob_GetGroupHeaders::withdrawWork() { closeDown(); }

// Requests withdrawn, both threads stopped, packages and their files gone,
// the database flushed and handed back.
void TJob_GetGroupHeaders::closeDown() {
    pool_.cancelJob(this);
    outstanding_ = 0;
    if (pruner_) pruner_->stop();
    if (filer_) filer_->stop();
    pruner_.reset();
    filer_.reset();
    retiredPruner_.reset();
    retiredFiler_.reset();
    ascending_.clearPackages();
    descending_.clearPackages();
    heldReplies_.clear();
    linesHeld_ = 0;
    headerManager_.flushAndRelease(db_);
}

void TJob_GetGroupHeaders::finished() {
    if (onFinished) onFinished(*this);
}

}  // namespace qor
