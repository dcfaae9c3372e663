#include "download/Job_DownloadArticles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "cache/ArticleCache.h"
#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "config/Settings.h"
#include "extract/ExtractQueue.h"
#include "extract/ExtractRequest.h"
#include "headers/MHError.h"
#include "headers/MessageHeaderManager.h"
#include "jobs/JobRegistry.h"
#include "servers/UsenetServer.h"
#include "transport/NNTPParsers.h"

namespace qor {


namespace {

}  // namespace

TJob_DownloadArticles::TJob_DownloadArticles(THomePath home, TUsenetServers* servers,
                                             TMessageHeaderManager* headerManager, TExtractQueue* extractQueue,
                                             std::string serverName, std::string description,
                                             std::string firstSubject, std::string sourceName)
    : TBaseJob(TJobKind::DownloadArticles, serverName, sourceName, std::move(firstSubject), std::move(description)),
      Servers(servers),
      HeaderManager(headerManager),
      ExtractQueue(extractQueue),
      ServerName(std::move(serverName)),
      SourceName(std::move(sourceName)),
      files_(std::move(home)) {}

void TJob_DownloadArticles::registerKind(TJobRegistry& registry) {
    registry.add(kStoredKind, "download", [](const TJobContext& c) {
        auto job = std::make_unique<TJob_DownloadArticles>(c.home ? *c.home : THomePath(), c.servers,
                                                           c.headerManager, c.extractQueue);
        if (c.onFileState) {
            auto notify = c.onFileState;
            job->OnFileState = [notify](TJob_DownloadArticles& j, int32_t fileId, TDownloadFileState s) {
                notify(j, fileId, static_cast<int>(s));
            };
        }
        return job;
    });
}

TJob_DownloadArticles::~TJob_DownloadArticles() {
    if (cache_) cache_->releaseAll(this);
    try {
        releaseDatabase();
    } catch (...) {
    }
}

std::string TJob_DownloadArticles::describe(const TDownloadList& list) {
    const TDownloadTotals t = list.getTotals();
    std::string d = formatCount(static_cast<int64_t>(t.files)) + " articles - " +
                    formatCount(static_cast<int64_t>(t.parts)) + " parts";
    if (t.bytes != 0) d += " - " + sizeText(t.bytes);
    return d;
}

std::unique_ptr<TJob_DownloadArticles> TJob_DownloadArticles::create(
    const TDownloadList& list, const TSettings& settings, const THomePath& home, TUsenetServers* servers,
    TMessageHeaderManager* headerManager, TExtractQueue* extractQueue, const std::string& serverName,
    TSourceKind kind, const std::string& sourceName, std::vector<std::string> includeMasks,
    std::vector<std::string> excludeMasks) {
    if (list.count() == 0) return nullptr;
    auto job = std::make_unique<TJob_DownloadArticles>(home, servers, headerManager, extractQueue, serverName,
                                                       describe(list), displaySubject(list.item(0).Subject),
                                                       sourceName);
    job->SourceKind = kind;
    job->setMaxConnections(settings.MaxConnectionsPerArticleJob);
    job->DownloadFromOtherServers = settings.DownloadFromOtherServers;
    job->SearchWithXPAT = settings.SearchWithXPAT;
    job->SearchWithXPATOtherServers = settings.SearchWithXPATOtherServers;
    job->Extraction.ExtractIncomplete = settings.ExtractIncomplete;
    job->Extraction.AddIncompleteExt = settings.AddIncompleteExt;
    job->Extraction.DestFolder = settings.AttDestPath;
    if (settings.AttDestSubFolder || kind == TSourceKind::Nzb)
        job->Extraction.DestFolder = joinPath(settings.AttDestPath, fileNameFromText(sourceName, "download"));
    job->Extraction.IncludeMasks = std::move(includeMasks);
    job->Extraction.ExcludeMasks = std::move(excludeMasks);
    job->setup(list);
    return job;
}

void TJob_DownloadArticles::setMaxConnections(int32_t value) {
    value = std::max<int32_t>(value, 1);
    if (value == maxConnections_) return;
    maxConnections_ = value;
    if (state() == TJobState::Running) schedule();
}

void TJob_DownloadArticles::applySettings(const TSettings& settings) {
    setMaxConnections(settings.MaxConnectionsPerArticleJob);
}

std::vector<std::string> TJob_DownloadArticles::outputFiles() const { return outcomes_.outputFiles(); }

bool TJob_DownloadArticles::matches(const std::string& serverName, int32_t kindFlag, int64_t number,
                                    const std::string& groupName) const {
    if (state() > TJobState::Error || kindFlag != static_cast<int32_t>(SourceKind) || !iequals(groupName, SourceName))
        return false;
    if (SourceKind != TSourceKind::Nzb && !iequals(serverName, ServerName)) return false;
    if (number < INT32_MIN || number > INT32_MAX) return false;
    const TRememberItem* it = remember_.findItem(static_cast<int32_t>(number));
    return it && !it->Done;
}

// --- working files -------------------------------------------------------------

void TJob_DownloadArticles::setup(const TDownloadList& list) {
    if (isRunning()) throw EQorError("Job already running");
    outcomes_.clear();
    remember_.clear();
    list_.clear();
    setFileCount(0);
    setProgress("", 0);
    files_.create(list, remember_);
}

void TJob_DownloadArticles::loadWorkingFiles() {
    if (!files_.named()) throw EQorError("The download job has no working files");
    if (files_.loadRemember(remember_))
        Messages.push_back("The job's progress file was damaged: every file is looked at again");
    files_.loadOutcomes(outcomes_);
}

void TJob_DownloadArticles::beforeRemove() {
    if (cache_) cache_->releaseAll(this);
    files_.remove();
    list_.clear();
    remember_.clear();
    outcomes_.clear();
}

void TJob_DownloadArticles::saveToFile(TBufferedWriteFile& out) const {
    saveHeader(out);
    out.writeString(ServerName);
    out.writeInteger(static_cast<int32_t>(SourceKind));
    out.writeString(SourceName);
    out.writeInteger(maxConnections_);
    out.writeByte(DownloadFromOtherServers);
    out.writeByte(SearchWithXPAT);
    out.writeByte(SearchWithXPATOtherServers);
    out.writeString(Extraction.DestFolder);
    out.writeStrings(Extraction.IncludeMasks);
    out.writeStrings(Extraction.ExcludeMasks);
    out.writeByte(Extraction.ExtractIncomplete);
    out.writeByte(Extraction.AddIncompleteExt);
    out.writeString(files_.ListFileName);
    out.writeString(files_.RememberFileName);
    out.writeString(files_.ExtractedFileName);
}

void TJob_DownloadArticles::loadFromFile(TBufferedReadFile& in) {
    loadHeader(in);
    ServerName = in.readString();
    const int32_t kind = in.readInteger();
    if (kind < 0 || kind > 2) throw EQorError("Source kind " + std::to_string(kind) + " is not valid");
    SourceKind = static_cast<TSourceKind>(kind);
    SourceName = in.readString();
    maxConnections_ = std::max<int32_t>(in.readInteger(), 1);
    DownloadFromOtherServers = in.readByte() != 0;
    SearchWithXPAT = in.readByte() != 0;
    SearchWithXPATOtherServers = in.readByte() != 0;
    Extraction.DestFolder = in.readString();
    in.readStrings(Extraction.IncludeMasks);
    in.readStrings(Extraction.ExcludeMasks);
    Extraction.ExtractIncomplete = in.readByte() != 0;
    Extraction.AddIncompleteExt = in.readByte() != 0;
    files_.ListFileName = in.readString();
    files_.RememberFileName = in.readString();
    files_.ExtractedFileName = in.readString();
    files_.checkNames();
}

void TJob_DownloadArticles::afterLoad() {
    loadWorkingFiles();
    setFileCount(static_cast<int32_t>(outputFiles().size()));
    currentFile_ = 0;
    nextPart_ = 1;
    activeRequests_ = 0;
    search_.clear();
}

// --- start and end --------------------------------------------------------------

void TJob_DownloadArticles::openDatabase() {
    releaseDatabase();
    if (!HeaderManager) return;
    switch (SourceKind) {
        case TSourceKind::NewsgroupHeaders:
            database_ = HeaderManager->openNG(ServerName, SourceName, true);
            break;
        case TSourceKind::XpatResult: {
            const size_t cut = SourceName.find('\\');
            database_ = HeaderManager->openXPAT(ServerName, SourceName.substr(0, cut), true,
                                                cut == std::string::npos ? std::string() : SourceName.substr(cut + 1));
            break;
        }
        case TSourceKind::Nzb:
            database_ = HeaderManager->openNZB(SourceName, true);
            break;
    }
}

void TJob_DownloadArticles::releaseDatabase() {
    if (database_ && HeaderManager) HeaderManager->release(database_);
    database_ = nullptr;
}

void TJob_DownloadArticles::startWork() {
    if (!Servers || !ExtractQueue) throw EQorError("The download job is not connected to a server pool");
    if (Extraction.DestFolder.empty()) throw EQorError("The download job has no download folder");
    cache_ = ExtractQueue->articleCache();
    files_.loadList(list_);
    firstIndex_.clear();
    for (size_t i = 0; i < list_.count(); ++i) firstIndex_.emplace(list_.item(i).FileId, static_cast<int32_t>(i));
    loadWorkingFiles();
    remember_.resetParts();
    setFileCount(static_cast<int32_t>(outputFiles().size()));
    currentFile_ = 0;
    nextPart_ = 1;
    visitedParts_ = 0;
    totalParts_ = remember_.totalParts();
    filesDone_ = remember_.doneCount();
    activeRequests_ = 0;
    hadErrors_ = false;
    bytesFetched_ = 0;
    bytesToFetch_ = 0;
    partsFoundElsewhere_ = 0;
    for (size_t i = 0; i < list_.count(); ++i) {
        const TDLFileInfo& f = list_.item(i);
        const TRememberItem* it = remember_.findItem(f.FileId);
        if (!it || it->Done || fileIndexOf(f.FileId) != static_cast<int32_t>(i)) continue;
        for (size_t p = 0; p < f.Parts.count(); ++p) bytesToFetch_ += partBytes(static_cast<int32_t>(i), int32_t(p + 1));
    }
    search_.setUp(*Servers, ServerName, DownloadFromOtherServers, SearchWithXPAT, SearchWithXPATOtherServers);
    openDatabase();
    setState(TJobState::Running);
    schedule();
}

void TJob_DownloadArticles::withdrawWork() {
    std::exception_ptr first;
    auto step = [&](auto&& f) {
        try {
            f();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    step([&] {
        if (ExtractQueue) ExtractQueue->cancelJob(this);
    });
    step([&] {
        if (Servers) Servers->cancelJob(this);
    });
    search_.clear();
    list_.clear();
    firstIndex_.clear();
    remember_.clearParts();
    activeRequests_ = 0;
    if (cache_) cache_->releaseAll(this);
    step([&] { releaseDatabase(); });
    if (first) std::rethrow_exception(first);
}

std::string TJob_DownloadArticles::finalProgressText(TJobState) const {
    const int32_t done = remember_.doneCount();
    if (done <= 0) return {};
    std::string t = formatCount(done) + "/" + formatCount(static_cast<int64_t>(remember_.count())) +
                    " articles processed";
    if (const int32_t bad = remember_.incompleteCount(); bad > 0) t += " - " + formatCount(bad) + " incomplete";
    return t;
}

// Every listed file must have come through whole for the job to have
// succeeded; anything else ends it in the error state with the reason.
void TJob_DownloadArticles::endIfDone() {
    if (state() != TJobState::Running && state() != TJobState::Processing) return;
    const TDownloadSummary s = summary();
    const std::string of = " of " + formatCount(s.total) + (s.total == 1 ? " file " : " files ");
    auto say = [&](int32_t n, const char* one, const char* many) {
        if (n > 0) Errors.push_back(formatCount(n) + of + (n == 1 ? one : many));
    };
    say(s.unfinished, "not finished", "not finished");
    say(s.incomplete, "is incomplete", "are incomplete");
    say(s.damaged, "is damaged", "are damaged");
    say(s.skipped, "was skipped by the attachment filter", "were skipped by the attachment filter");
    finish(hadErrors_ || s.complete < s.total ? TJobState::Error : TJobState::Finished);
}

// --- scheduling ------------------------------------------------------------------

void TJob_DownloadArticles::schedule() {
    if (state() != TJobState::Running) return;
    if (scheduling_) {
        scheduleAgain_ = true;
        return;
    }
    scheduling_ = true;
    try {
        do {
            scheduleAgain_ = false;
            while (state() == TJobState::Running && activeRequests_ < maxConnections_) {
                if (startMsgIdSearch() || startXpatSearch() || startNextPart()) continue;
                break;
            }
        } while (scheduleAgain_ && state() == TJobState::Running);
    } catch (...) {
        scheduling_ = false;
        throw;
    }
    scheduling_ = false;
    if (state() != TJobState::Running || activeRequests_ > 0) return;
    if (ExtractQueue->hasJob(this))
        setState(TJobState::Processing);
    else
        endIfDone();
}

bool TJob_DownloadArticles::startMsgIdSearch() {
    TSearchEntryMSGID e;
    if (!search_.nextById(e)) return false;
    startMsgIdRequest(e, 0);
    return true;
}

bool TJob_DownloadArticles::startXpatSearch() {
    TSearchEntryXPAT e;
    std::vector<std::string> groups;
    if (!search_.nextByXpat(remember_, e, groups)) return false;
    startXpatRequest(e, groups, 0);
    return true;
}

int32_t TJob_DownloadArticles::fileIndexOf(int32_t fileId) const {
    const auto it = firstIndex_.find(fileId);
    return it == firstIndex_.end() ? -1 : it->second;
}

int64_t TJob_DownloadArticles::partBytes(int32_t fileIndex, int32_t part) const {
    const TDLFileInfo& f = list_.item(static_cast<size_t>(fileIndex));
    if (part < 1 || static_cast<size_t>(part) > f.Parts.count()) return 0;
    for (const TDLPartInfo& s : f.Parts.item(static_cast<size_t>(part - 1)).items())
        if (s.Bytes > 0) return s.Bytes;
    return f.Parts.count() > 0 ? f.Size / static_cast<int64_t>(f.Parts.count()) : 0;
}

std::string TJob_DownloadArticles::displaySubjectOf(int32_t fileIndex) const {
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= list_.count()) return {};
    return displaySubject(list_.item(static_cast<size_t>(fileIndex)).Subject);
}

std::vector<std::string> TJob_DownloadArticles::cachePaths(int32_t fileIndex, int32_t part) const {
    return cachePathsOf(list_, fileIndex, part);
}

std::vector<std::string> TJob_DownloadArticles::cachePathsOf(const TDownloadList& list, int32_t fileIndex,
                                                             int32_t part) const {
    std::vector<std::string> paths;
    const TDLFileInfo& f = list.item(static_cast<size_t>(fileIndex));
    for (const TDLPartInfo& s : f.Parts.item(static_cast<size_t>(part - 1)).items()) {
        // Only a message-id names the file the worker will store; without
        // one the worker learns it from the server first.
        if (s.MessageId.empty()) continue;
        std::string p = articleCacheFileName(home().cacheFolder(), ServerName, SourceName, s.ArticleNumber, s.MessageId);
        if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(std::move(p));
    }
    return paths;
}

std::vector<std::string> TJob_DownloadArticles::articlesStillNeeded() const {
    if (!files_.named()) return {};
    TDownloadList list;
    TRememberList remember;
    files_.loadList(list);
    remember.loadFromFile(files_.path(files_.RememberFileName));
    std::vector<std::string> paths;
    for (size_t i = 0; i < list.count(); ++i) {
        const TDLFileInfo& f = list.item(i);
        const TRememberItem* it = remember.findItem(f.FileId);
        if (!it || it->Done) continue;
        for (size_t p = 0; p < f.Parts.count(); ++p)
            for (std::string& path : cachePathsOf(list, static_cast<int32_t>(i), static_cast<int32_t>(p + 1)))
                paths.push_back(std::move(path));
    }
    return paths;
}

void TJob_DownloadArticles::useArticle(const std::string& path) {
    if (cache_ && !path.empty()) cache_->acquire(path, this);
}

void TJob_DownloadArticles::dropArticle(const std::string& path) {
    if (cache_ && !path.empty()) cache_->release(path, this);
}

bool TJob_DownloadArticles::startNextPart() {
    while (currentFile_ >= 0 && static_cast<size_t>(currentFile_) < list_.count()) {
        const int32_t fileIndex = currentFile_;
        const TDLFileInfo& f = list_.item(static_cast<size_t>(fileIndex));
        const int32_t partCount = static_cast<int32_t>(f.Parts.count());
        if (nextPart_ > partCount) {
            ++currentFile_;
            nextPart_ = 1;
            continue;
        }
        const int32_t part = nextPart_;
        if (part >= partCount) {
            ++currentFile_;
            nextPart_ = 1;
        } else {
            ++nextPart_;
        }
        ++visitedParts_;
        TRememberItem* item = remember_.findItem(f.FileId);
        // A file listed twice is fetched once, under its first position.
        if (!item || item->Done || fileIndexOf(f.FileId) != fileIndex) continue;
        if (static_cast<size_t>(part) > item->PartFiles.size() || !item->PartFiles[static_cast<size_t>(part - 1)].empty())
            continue;

        if (list_.count() == 1)
            setProgress("Part " + std::to_string(part) + "/" + std::to_string(partCount),
                        totalParts_ > 0 ? static_cast<int32_t>((visitedParts_ - 1) * 100 / totalParts_) : 0);
        else
            setProgress("Article " + std::to_string(fileIndex + 1) + "/" + std::to_string(list_.count()) + " - Part " +
                            std::to_string(part) + "/" + std::to_string(partCount),
                        totalParts_ > 0 ? static_cast<int32_t>((visitedParts_ - 1) * 100 / totalParts_) : 0);

        // An article already in the cache (an earlier run, another job) is
        // taken as it is, without a request.
        const std::vector<std::string> paths = cachePaths(fileIndex, part);
        for (const std::string& p : paths) {
            if (!TArticleCache::stored(p)) continue;
            useArticle(p);
            if (TArticleCache::stored(p)) {  // still there now that it is held
                partArrived(*item, fileIndex, part, p);
                return true;
            }
            dropArticle(p);
        }

        const TDLPartInfos& sources = f.Parts.item(static_cast<size_t>(part - 1));
        bool fetchable = false;
        for (const TDLPartInfo& s : sources.items()) fetchable = fetchable || s.fetchable(list_.Newsgroups.size());
        if (!fetchable) {
            // Nothing to ask any server for.
            if (search_.byXpat())
                search_.lookByXpat(fileIndex, f.FileId, part);
            else
                partMissing(*item, fileIndex, part);
            return true;
        }

        auto r = std::make_unique<TRequest_DownloadPart>();
        r->Job = this;
        r->Priority = priority();
        r->OnDone = [this](TRequest& q) { partDone(q); };
        r->CacheFolder = home().cacheFolder();
        r->FileGroup = SourceName;
        r->FileIndex = fileIndex;
        r->FileId = f.FileId;
        r->Subject = f.Subject;
        r->PartCount = partCount;
        r->PartNumber = part;
        r->Alternatives = sources.items();
        r->Groups = list_.Newsgroups;
        r->FileCount = static_cast<int32_t>(list_.count());
        // Held before the worker looks for them: no other job's clean-up
        // may delete one in between.
        for (const std::string& p : paths) useArticle(p);
        RequestPtr request = std::move(r);
        try {
            Servers->addRequest(ServerName, request);
        } catch (...) {
            for (const std::string& p : paths) dropArticle(p);
            throw;
        }
        ++activeRequests_;
        return true;
    }
    return false;
}

void TJob_DownloadArticles::startMsgIdRequest(const TSearchEntryMSGID& e, size_t serverIndex) {
    auto r = std::make_unique<TRequest_GetMsgExt>();
    r->Job = this;
    r->Priority = priority();
    r->OnDone = [this](TRequest& q) { msgIdDone(q); };
    r->CacheFolder = home().cacheFolder();
    r->Subject = e.FileIndex >= 0 && static_cast<size_t>(e.FileIndex) < list_.count()
                     ? list_.item(static_cast<size_t>(e.FileIndex)).Subject
                     : std::string();
    r->FileGroup = SourceName;
    r->MessageId = e.MessageId;
    r->Size = e.Bytes;
    r->ServerIndex = static_cast<int32_t>(serverIndex);
    r->RememberKey = e.FileId;
    r->FileIndex = e.FileIndex;
    r->PartIndex = e.PartNumber;
    const std::string& server = search_.idServers()[serverIndex];
    const std::string path = articleCacheFileName(r->CacheFolder, server, SourceName, 0, e.MessageId);
    useArticle(path);
    RequestPtr request = std::move(r);
    try {
        Servers->addRequest(server, request);
    } catch (...) {
        dropArticle(path);
        throw;
    }
    ++activeRequests_;
}

void TJob_DownloadArticles::startXpatRequest(const TSearchEntryXPAT& e, const std::vector<std::string>& groups,
                                             size_t serverIndex) {
    const TDLFileInfo& f = list_.item(static_cast<size_t>(e.FileIndex));
    auto r = std::make_unique<TRequest_SearchPart>();
    r->Job = this;
    r->Priority = priority();
    r->OnDone = [this](TRequest& q) { xpatDone(q); };
    r->CacheFolder = home().cacheFolder();
    r->FileGroup = SourceName;
    r->Key = e.FileId;
    r->Subject = f.Subject;
    r->PartCount = static_cast<int32_t>(f.Parts.count());
    r->Sender = f.Sender;
    r->PartNumber = e.PartNumber;
    r->FileIndex = e.FileIndex;
    r->FileCount = static_cast<int32_t>(list_.count());
    r->Groups = groups;
    r->ServerIndex = static_cast<int32_t>(serverIndex);
    RequestPtr request = std::move(r);
    Servers->addRequest(search_.xpatServers()[serverIndex], request);
    ++activeRequests_;
}

// --- completions -------------------------------------------------------------------

// A failure inside a completion must not unwind into the pool or the
// extraction queue: it ends the job.
template <class F>
void TJob_DownloadArticles::guarded(F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        if (isRunning()) fail(e.what());
    }
}

void TJob_DownloadArticles::logError(int32_t fileIndex, int32_t part, bool timedOut,
                                     const std::vector<std::string>& errors) {
    Errors.push_back("Article " + displaySubjectOf(fileIndex) + " - Part " + std::to_string(part));
    Errors.insert(Errors.end(), errors.begin(), errors.end());
    if (timedOut) hadErrors_ = true;
}

void TJob_DownloadArticles::partDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    guarded([&] {
        auto& r = static_cast<TRequest_DownloadPart&>(request);
        --activeRequests_;
        const std::vector<std::string> paths =
            static_cast<size_t>(r.FileIndex) < list_.count() ? cachePaths(r.FileIndex, r.PartNumber)
                                                             : std::vector<std::string>();
        TRememberItem* item = remember_.findItem(r.FileId);
        if (item && !item->Done) {
            if (!r.Failed && !r.FileName.empty()) useArticle(r.FileName);
            for (const std::string& p : paths) dropArticle(p);
            // What a server refused without failing (an article refused as damaged).
            if (!r.Failed) Messages.insert(Messages.end(), r.Errors.begin(), r.Errors.end());
            if (r.Failed) {
                logError(r.FileIndex, r.PartNumber, r.TimedOut, r.Errors);
                if (!r.TimedOut) {
                    // The own server refused or failed for good: the job ends now.
                    finish(TJobState::Error);
                    return;
                }
            } else if (!r.FileName.empty()) {
                partArrived(*item, r.FileIndex, r.PartNumber, r.FileName);
            } else {
                const TDLPartInfo* withId = nullptr;
                for (const TDLPartInfo& s : r.Alternatives)
                    if (!s.MessageId.empty()) {
                        withId = &s;
                        break;
                    }
                if (withId && search_.byMessageId())
                    search_.lookById(r.FileIndex, r.FileId, withId->Bytes, withId->MessageId, r.PartNumber);
                else if (!search_.byXpat())
                    partMissing(*item, r.FileIndex, r.PartNumber);
                else
                    search_.lookByXpat(r.FileIndex, r.FileId, r.PartNumber);
            }
        } else {
            for (const std::string& p : paths) dropArticle(p);
        }
        schedule();
    });
}

void TJob_DownloadArticles::msgIdDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    guarded([&] {
        auto& r = static_cast<TRequest_GetMsgExt&>(request);
        --activeRequests_;
        const std::string asked = articleCacheFileName(r.CacheFolder, "", SourceName, 0, r.MessageId);
        TRememberItem* item = remember_.findItem(r.RememberKey);
        if (item && !item->Done) {
            if (!r.Failed && !r.FileName.empty()) useArticle(r.FileName);
            dropArticle(asked);
            if (!r.Failed) Messages.insert(Messages.end(), r.Errors.begin(), r.Errors.end());
            if (r.Failed) logError(r.FileIndex, r.PartIndex, r.TimedOut, r.Errors);
            if (!r.Failed && !r.FileName.empty()) {
                ++partsFoundElsewhere_;
                partArrived(*item, r.FileIndex, r.PartIndex, r.FileName);
            } else if (static_cast<size_t>(r.ServerIndex) + 1 < search_.idServers().size()) {
                startMsgIdRequest({r.FileIndex, r.RememberKey, r.PartIndex, r.MessageId, r.Size},
                                  static_cast<size_t>(r.ServerIndex) + 1);
            } else {
                partMissing(*item, r.FileIndex, r.PartIndex);
            }
        } else {
            dropArticle(asked);
        }
        schedule();
    });
}

void TJob_DownloadArticles::xpatDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    guarded([&] {
        auto& r = static_cast<TRequest_SearchPart&>(request);
        --activeRequests_;
        TRememberItem* item = remember_.findItem(r.Key);
        if (item && !item->Done) {
            if (r.Failed) logError(r.FileIndex, r.PartNumber, r.TimedOut, r.Errors);
            if (!r.Failed && !r.FileName.empty()) {
                useArticle(r.FileName);
                ++partsFoundElsewhere_;
                partArrived(*item, r.FileIndex, r.PartNumber, r.FileName);
            } else if (static_cast<size_t>(r.ServerIndex) + 1 < search_.xpatServers().size()) {
                startXpatRequest({r.FileIndex, r.Key, r.PartNumber}, r.Groups, static_cast<size_t>(r.ServerIndex) + 1);
            } else {
                partMissing(*item, r.FileIndex, r.PartNumber);
            }
        }
        schedule();
    });
}

// --- parts and files ------------------------------------------------------------------

void TJob_DownloadArticles::partArrived(TRememberItem& item, int32_t fileIndex, int32_t part,
                                        const std::string& path) {
    std::string& entry = item.PartFiles.at(static_cast<size_t>(part - 1));
    if (!entry.empty()) {  // known already (a search answered twice): one use is enough
        dropArticle(path);
        return;
    }
    entry = path;
    bytesFetched_ += partBytes(fileIndex, part);
    if (!item.allPartsKnown()) return;
    search_.forget(item.FileId);
    queueExtraction(item, fileIndex);
}

void TJob_DownloadArticles::partMissing(TRememberItem& item, int32_t fileIndex, int32_t part) {
    Messages.push_back("Article " + displaySubjectOf(fileIndex));
    Messages.push_back("   Part " + std::to_string(part) + " missing");
    std::string& entry = item.PartFiles.at(static_cast<size_t>(part - 1));
    if (!entry.empty() && !isMissingPartMarker(entry)) dropArticle(entry);
    entry = kMissingPartMarker;
    bytesFetched_ += partBytes(fileIndex, part);
    if (!Extraction.ExtractIncomplete) {
        giveUp(item, fileIndex);
        return;
    }
    if (!item.allPartsKnown()) return;
    search_.forget(item.FileId);
    if (item.allPartsMissing()) {
        Messages.push_back("Article " + displaySubjectOf(fileIndex));
        Messages.push_back("   All parts missing");
        item.setDone(true, true);
        recordUnwritten(fileIndex, item.FileId, TExtractStatus::Incomplete, "all parts missing");
        saveRemember();
        ++filesDone_;
        fileState(item.FileId, TDownloadFileState::GivenUp);
    } else {
        queueExtraction(item, fileIndex);
    }
}

void TJob_DownloadArticles::giveUp(TRememberItem& item, int32_t fileIndex) {
    search_.forget(item.FileId);
    // Its stored articles stay in the cache; this job no longer holds them.
    for (size_t i = 0; i < item.PartFiles.size(); ++i) {
        const std::string& p = item.PartFiles[i];
        if (p.empty())
            bytesFetched_ += partBytes(fileIndex, static_cast<int32_t>(i + 1));  // no longer to fetch
        else if (!isMissingPartMarker(p))
            dropArticle(p);
    }
    const int32_t fileId = item.FileId;
    item.setDone(true, true);
    recordUnwritten(fileIndex, fileId, TExtractStatus::Incomplete,
                    "parts missing; not extracted (incomplete files are not kept)");
    saveRemember();
    ++filesDone_;
    if (fileIndex == currentFile_) {
        const int32_t partCount = static_cast<int32_t>(list_.item(static_cast<size_t>(fileIndex)).Parts.count());
        if (nextPart_ <= partCount) visitedParts_ += partCount - nextPart_ + 1;
        ++currentFile_;
        nextPart_ = 1;
    }
    activeRequests_ -= static_cast<int32_t>(Servers->cancelDownloadFile(this, fileIndex));
    fileState(fileId, TDownloadFileState::GivenUp);
}

void TJob_DownloadArticles::queueExtraction(TRememberItem& item, int32_t fileIndex) {
    auto x = std::make_unique<TExtractRequest>();
    x->Job = this;
    x->Owner = this;
    x->FileId = item.FileId;
    x->FileIndex = fileIndex;
    x->Files = item.PartFiles;
    for (std::string& f : x->Files)
        if (isMissingPartMarker(f)) f.clear();
    x->Options = Extraction;
    x->DeleteArticles = true;
    x->OnProgress = [this](TExtractRequest& q, int) { extractionProgress(q); };
    x->OnFinished = [this](TExtractRequest& q) { extractionDone(q); };
    ExtractQueue->add(std::move(x));
}

void TJob_DownloadArticles::extractionProgress(TExtractRequest&) {
    if (state() != TJobState::Processing) return;
    const size_t files = remember_.count();
    setProgress(std::to_string(ExtractQueue->countForJob(this)) + " articles to extract",
                files > 0 ? static_cast<int32_t>(std::llround(filesDone_ * 100.0 / static_cast<double>(files))) : 0);
}

void TJob_DownloadArticles::extractionDone(TExtractRequest& r) {
    if (state() != TJobState::Running && state() != TJobState::Processing) return;
    guarded([&] {
        TRememberItem* item = remember_.findItem(r.FileId);
        std::vector<TExtractedFile> outcome = r.Results;
        outcome.insert(outcome.end(), r.Unsaved.begin(), r.Unsaved.end());
        // Articles that hold no file at all (a removal notice, text, garbage
        // after the reply code) did not deliver what was asked for.
        if (!r.Failed && outcome.empty() && item && !item->Done)
            outcome.push_back({{}, TExtractStatus::Damaged, 0, {"no file found in its articles"},
                               trim(displaySubjectOf(r.FileIndex)), 0});
        if (!outcome.empty()) {
            recordOutcome(r.FileId, std::move(outcome));
            saveExtracted();
        }
        if (r.Failed) {
            Errors.push_back("Article " + displaySubjectOf(r.FileIndex));
            std::string text = "Extract-Error: ";
            for (size_t i = 0; i < r.Errors.size(); ++i) text += (i ? "\r\n" : "") + r.Errors[i];
            Errors.push_back(text);
            hadErrors_ = true;
        } else if (item && !item->Done) {
            // Anything passed over or missing keeps the file from being whole.
            bool incomplete = r.Results.empty() || !r.Unsaved.empty();
            for (const std::string& f : r.Files) incomplete = incomplete || f.empty();
            for (const TExtractedFile& f : r.Results) incomplete = incomplete || f.Status != TExtractStatus::Complete;
            item->setDone(true, incomplete);
            saveRemember();
            ++filesDone_;
            fileState(item->FileId, r.Results.empty() ? TDownloadFileState::NoOutput : TDownloadFileState::Extracted);
        }
        if (state() == TJobState::Processing) {
            if (!ExtractQueue->hasJob(this)) endIfDone();
        } else {
            schedule();
        }
    });
}

void TJob_DownloadArticles::recordOutcome(int32_t fileId, std::vector<TExtractedFile> outcome) {
    outcomes_.record(fileId, std::move(outcome));
    setFileCount(static_cast<int32_t>(outputFiles().size()));
}

void TJob_DownloadArticles::recordUnwritten(int32_t fileIndex, int32_t fileId, TExtractStatus status,
                                            const std::string& why) {
    recordOutcome(fileId, {{{}, status, 0, {why}, trim(displaySubjectOf(fileIndex)), 0}});
    saveExtracted();
}

void TJob_DownloadArticles::fileState(int32_t fileId, TDownloadFileState s) {
    if (database_) database_->setState(fileId, static_cast<uint8_t>(s));
    if (OnFileState) OnFileState(*this, fileId, s);
}

}  // namespace qor
