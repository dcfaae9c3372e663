/*
 * Downloads the parts of a list of Usenet articles through a server pool, sends each file whose
 * parts are all accounted for to the extraction queue, and can then check, repair and unpack the
 * result. startWork loads the working files and the list, and schedule keeps requests in flight up
 * to requestLimit. It starts message-id searches first, then XPAT searches, then the next part at
 * the cursor (currentFile_, nextPart_). The completions partDone, msgIdDone and xpatDone settle
 * each part through partArrived or partMissing, which queue an extraction; extractionDone records
 * the outcome and ends the job through endIfDone once nothing is pending. With post-processing,
 * par2 recovery volumes are held back until a check asks for them, the check and the repair run on
 * a thread that posts its results back through the dispatcher, and a RAR set may start unpacking
 * on its own thread while later volumes still download.
 */
#include "download/Job_DownloadArticles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "articles/YEncArrival.h"
#include "cache/ArticleCache.h"
#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Dispatcher.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/RenameNoReplace.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "config/Settings.h"
#include "extract/ExtractQueue.h"
#include "extract/ExtractRequest.h"
#include "headers/MHError.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NZB.h"
#include "headers/NZBParser.h"
#include "jobs/JobRegistry.h"
#include "par2/Par2Volumes.h"
#include "servers/ServerRequest.h"
#include "servers/UsenetServer.h"
#include "transport/NNTPParsers.h"

namespace qor {

namespace {

// The file name a subject gives: the quoted one, else the word that holds ".par2".
std::string subjectFileName(const std::string& subject) {
    // A quoted name wins: for `abc "x.rar" yEnc` the result is `x.rar`. An opening quote with no
    // closing one falls through to the ".par2" search below.
    const size_t open = subject.find('"');
    if (open != std::string::npos) {
        const size_t close = subject.find('"', open + 1);
        if (close != std::string::npos) return subject.substr(open + 1, close - open - 1);
    }
    std::string lower = subject;
    // Lower-casing byte by byte keeps the length, so a position found in `lower` is valid in
    // `subject` and ".PAR2" matches too.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t at = lower.find(".par2");
    if (at == std::string::npos) return {};
    // Searches backwards from the match for the last separator. For `[1/5] - set.vol00+01.par2
    // (1/3)` it finds the space before `set`, so the word starts there.
    const size_t start = subject.find_last_of(" \t/[(", at);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    // `at + 5` ends just after ".par2", giving `set.vol00+01.par2` in the example; anything after
    // the extension is dropped.
    return subject.substr(from, at + 5 - from);
}

}  // namespace

// Shared by the job and its post-processing thread: the thread's calls reach
// the job through the dispatcher only while it has not let go of them.
struct TJob_DownloadArticles::PostProcessRun {
    // Cleared by stopPostProcessThread, so a result or progress call posted after the stop finds
    // null and does nothing.
    TJob_DownloadArticles* job = nullptr;  // main thread only
    // The thread reaches the main thread only through posts to this dispatcher; it never calls the
    // job directly.
    Dispatcher* dispatcher = nullptr;
    // Passed to the post-processing options as `o.cancel`; stopPostProcessThread sets it before
    // joining.
    std::atomic<bool> cancel{false};
    // A copy of ppState_ taken at start. The thread changes it through `o.state`, and it is handed
    // back whole to postProcessChecked or postProcessEnded.
    TPostProcessState state;  // the thread's
};

// A RAR set's unpack started as soon as its first volume is whole, so that it
// runs while the later volumes still download: it waits for each volume
// until the job says it came whole, or that it will not. Members land only
// once the archive's own checksums passed. Taken as the set's unpack only
// when the check then finds every set whole; otherwise the unpack runs again
// after the repair (and finds what is there already, comparing it).
struct TJob_DownloadArticles::EarlyUnpack {
    // Guards every field below; `cv` is notified after each change so the waiting unpack thread
    // and the finishing thread look again.
    std::mutex m;
    std::condition_variable cv;
    // `first` is the volume the unpack opens, joined with the download folder; `base` is what
    // belongsToRarSet compares later volume names with.
    std::string first, base;
    // Seeded with `first` and with volumes of the set that the extraction had already finished
    // whole.
    std::set<std::string> arrived;  // volumes whole on disk, by name
    // Set when a volume of the set came broken, or by stopEarlyUnpack; after that a wait for a
    // volume not yet arrived returns at once.
    bool over = false;              // no more volumes will come
    bool stopped = false;           // the job stops: not even those that came are read
    // Set with `outcome` under the lock when the unpack returns; the finishing thread waits on it.
    bool done = false;
    TUnpackOutcome outcome;
};

// The base class takes copies of `serverName` and `sourceName` before the members below move them:
// the base is constructed first, so the moves cannot empty what it receives.
TJob_DownloadArticles::TJob_DownloadArticles(THomePath home, TUsenetServers* servers,
                                             TMessageHeaderManager* headerManager, TExtractQueue* extractQueue,
                                             std::string serverName, std::string description,
                                             std::string firstSubject, std::string sourceName)
    : TBaseJob(TJobKind::DownloadArticles, serverName, sourceName, std::move(firstSubject), std::move(description)),
      servers(servers),
      headerManager(headerManager),
      extractQueue(extractQueue),
      sourceName(std::move(sourceName)),
      serverName_(std::move(serverName)),
      files_(std::move(home)) {}

// The factory makes a job holding only the context's pointers and a few settings. Its names,
// source and options are not set here; loadFromFile reads them.
void TJob_DownloadArticles::registerKind(TJobRegistry& registry) {
    registry.add(kStoredKind, "download", [](const TJobContext& c) {
        // With no home path in the context, a default-constructed one is used.
        auto job = std::make_unique<TJob_DownloadArticles>(c.home ? *c.home : THomePath(), c.servers,
                                                           c.headerManager, c.extractQueue);
        if (c.settings) {
            job->postProcess = c.settings->postProcess;
            job->postProcessRemoveFiles = c.settings->postProcessRemoveFiles;
            job->decodeOnArrival = c.settings->decodeOnArrival;
        }
        if (c.onFileState) {
            auto notify = c.onFileState;
            // Copies the context's callback into the lambda so it outlives `c`, and converts the
            // typed state to the int the callback takes.
            job->onFileState = [notify](TJob_DownloadArticles& j, int32_t fileId, TDownloadFileState s) {
                notify(j, fileId, static_cast<int>(s));
            };
        }
        return job;
    });
}

// The post-processing thread is joined first. Then the early unpack is stopped and joined (wait =
// true), then the arrival sync, then this job's cache holds are released. releaseDatabase may
// throw, and a destructor must not let that escape.
TJob_DownloadArticles::~TJob_DownloadArticles() {
    stopPostProcessThread();
    stopEarlyUnpack(true);
    if (arrivalSync_) arrivalSync_->stop();
    if (cache_) cache_->releaseAll(this);
    try {
        releaseDatabase();
    } catch (...) {
    }
}

// For 3 files and 120 parts with no byte total the text is "3 articles - 120 parts"; the size is
// appended only when the total is nonzero.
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
    // An empty list gives no job (nullptr), not an empty one.
    if (list.count() == 0) return nullptr;
    auto job = std::make_unique<TJob_DownloadArticles>(home, servers, headerManager, extractQueue, serverName,
                                                       describe(list), displaySubject(list.item(0).subject),
                                                       sourceName);
    job->sourceKind = kind;
    job->setMaxConnections(settings.maxConnectionsPerArticleJob);
    job->downloadFromOtherServers = settings.downloadFromOtherServers;
    job->searchWithXPAT = settings.searchWithXPAT;
    job->searchWithXPATOtherServers = settings.searchWithXPATOtherServers;
    job->extraction.extractIncomplete = settings.extractIncomplete;
    job->extraction.addIncompleteExt = settings.addIncompleteExt;
    job->postProcess = settings.postProcess;
    job->postProcessRemoveFiles = settings.postProcessRemoveFiles;
    job->decodeOnArrival = settings.decodeOnArrival;
    job->extraction.destFolder = settings.attDestPath;
    // An NZB source always gets its own subfolder, named from `sourceName` ("download" is the
    // fallback for fileNameFromText); other sources get one only when the setting asks for it.
    if (settings.attDestSubFolder || kind == TSourceKind::Nzb)
        job->extraction.destFolder = joinPath(settings.attDestPath, fileNameFromText(sourceName, "download"));
    job->extraction.includeMasks = std::move(includeMasks);
    job->extraction.excludeMasks = std::move(excludeMasks);
    // Comes after the options are set; setup throws if the job is running and writes the working
    // files from the list.
    job->setup(list);
    return job;
}

void TJob_DownloadArticles::setMaxConnections(int32_t value) {
    // The value is raised to at least 1. An unchanged value returns early, and a change while
    // running reschedules so that a higher limit starts requests at once.
    value = std::max<int32_t>(value, 1);
    if (value == maxConnections_) return;
    maxConnections_ = value;
    if (state() == TJobState::Running) schedule();
}

void TJob_DownloadArticles::applySettings(const TSettings& settings) {
    // Only these two settings are taken while the job exists; the others are fixed when create
    // builds it.
    setMaxConnections(settings.maxConnectionsPerArticleJob);
    decodeOnArrival = settings.decodeOnArrival;
}

std::vector<std::string> TJob_DownloadArticles::outputFiles() const { return outcomes_.outputFiles(); }

TDownloadSummary TJob_DownloadArticles::summary() const {
    // Recovery volumes still held are moved from "unfinished" and "total" to "held". With 10
    // files, 2 of them held and neither done, the result is total 8 and held 2, so held volumes do
    // not read as missing work.
    TDownloadSummary s = outcomes_.summary(remember_);
    for (const auto& held : heldFiles_) {
        const TRememberItem* it = remember_.findItem(held.first);
        if (!it || it->done) continue;
        --s.unfinished;
        --s.total;
        ++s.held;
    }
    return s;
}

bool TJob_DownloadArticles::matches(const std::string& serverName, int32_t kindFlag, int64_t number,
                                    const std::string& groupName) const {
    // Job states are compared by order, so any state after Error never matches. The kind flag must
    // equal the source kind, and the group must equal `sourceName` ignoring case.
    if (state() > TJobState::Error || kindFlag != static_cast<int32_t>(sourceKind) || !iequals(groupName, sourceName))
        return false;
    // An NZB job matches whatever the server name; other kinds also need the server to match.
    if (sourceKind != TSourceKind::Nzb && !iequals(serverName, serverName_)) return false;
    // Checked before the narrowing cast, so a 64-bit number outside int32 range cannot wrap onto
    // an existing file id.
    if (number < INT32_MIN || number > INT32_MAX) return false;
    const TRememberItem* it = remember_.findItem(static_cast<int32_t>(number));
    // Matches only a file this job still has to finish.
    return it && !it->done;
}

// --- working files -------------------------------------------------------------

void TJob_DownloadArticles::setup(const TDownloadList& list) {
    // Resets every list and the stored post-processing state. files_.create writes the working
    // files from `list` and fills `remember_`.
    if (isRunning()) throw EQorError("Job already running");
    outcomes_.clear();
    remember_.clear();
    list_.clear();
    setFileCount(0);
    setProgress("", 0);
    files_.create(list, remember_);
    ppState_ = {};
}

std::string TJob_DownloadArticles::passwordFromNzbList() const {
    // Only an NZB job looks its password up. The NZB list file is searched by `sourceName`, and a
    // missing entry (-1) gives an empty password.
    if (sourceKind != TSourceKind::Nzb) return {};
    TNZBList nzbs;
    nzbs.loadFromFile(home().nzbListFile());
    const int at = nzbs.indexOfName(sourceName);
    return at >= 0 ? nzbPassword(nzbs.item(static_cast<size_t>(at)).file) : std::string();
}

void TJob_DownloadArticles::setPassword(std::string password) {
    // Refused while the post-processing thread runs, because the thread works on its own copy of
    // the state and would not see the change. The state is saved only when the working files are
    // named.
    if (ppRun_) throw EQorError("Post-processing is running");
    ppState_.password = std::move(password);
    if (files_.named()) files_.saveState(ppState_);
}

void TJob_DownloadArticles::loadWorkingFiles() {
    if (!files_.named()) throw EQorError("The download job has no working files");
    // A true return means the progress file could not be read whole. The job then goes on, with
    // every file looked at again.
    if (files_.loadRemember(remember_))
        messages.push_back("The job's progress file was damaged: every file is looked at again");
    files_.loadOutcomes(outcomes_);
    ppState_ = files_.loadState();
}

void TJob_DownloadArticles::beforeRemove() {
    // Cache holds and the arrival sync end first, so no record of a piece is written after the
    // working files are gone.
    if (cache_) cache_->releaseAll(this);
    stopArrivalSync();
    // Pieces decoded on arrival for files never finished.
    if (files_.named() && !extraction.destFolder.empty())
        for (size_t i = 0; i < remember_.count(); ++i)
            if (!remember_.item(i).done) ::unlink(arrivalPath(remember_.item(i).fileId).c_str());
    arrivals_.clear();
    arrivedFiles_.clear();
    files_.remove();
    list_.clear();
    remember_.clear();
    outcomes_.clear();
}

void TJob_DownloadArticles::saveToFile(TBufferedWriteFile& out) const {
    // The field order here must match loadFromFile exactly; there is no tag per field.
    saveHeader(out);
    out.writeString(serverName_);
    out.writeInteger(static_cast<int32_t>(sourceKind));
    out.writeString(sourceName);
    out.writeInteger(maxConnections_);
    out.writeByte(downloadFromOtherServers);
    out.writeByte(searchWithXPAT);
    out.writeByte(searchWithXPATOtherServers);
    out.writeString(extraction.destFolder);
    out.writeStrings(extraction.includeMasks);
    out.writeStrings(extraction.excludeMasks);
    out.writeByte(extraction.extractIncomplete);
    out.writeByte(extraction.addIncompleteExt);
    out.writeString(files_.listFileName);
    out.writeString(files_.rememberFileName);
    out.writeString(files_.extractedFileName);
}

void TJob_DownloadArticles::loadFromFile(TBufferedReadFile& in) {
    loadHeader(in);
    serverName_ = in.readString();
    const int32_t kind = in.readInteger();
    // Only the values 0 to 2 are taken, one for each source kind handled in openDatabase.
    if (kind < 0 || kind > 2) throw EQorError("Source kind " + std::to_string(kind) + " is not valid");
    sourceKind = static_cast<TSourceKind>(kind);
    sourceName = in.readString();
    // A stored value below 1 is raised to 1, as in setMaxConnections.
    maxConnections_ = std::max<int32_t>(in.readInteger(), 1);
    downloadFromOtherServers = in.readByte() != 0;
    searchWithXPAT = in.readByte() != 0;
    searchWithXPATOtherServers = in.readByte() != 0;
    extraction.destFolder = in.readString();
    in.readStrings(extraction.includeMasks);
    in.readStrings(extraction.excludeMasks);
    extraction.extractIncomplete = in.readByte() != 0;
    extraction.addIncompleteExt = in.readByte() != 0;
    files_.listFileName = in.readString();
    files_.rememberFileName = in.readString();
    files_.extractedFileName = in.readString();
    // checkNames validates the three working-file names just read.
    files_.checkNames();
}

// Brings back the recorded outcomes and resets the run counters. The download list itself is not
// loaded until startWork.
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
    // Any database held before is released first, so a second call does not leak a handle.
    releaseDatabase();
    if (!headerManager) return;
    switch (sourceKind) {
        case TSourceKind::NewsgroupHeaders:
            database_ = headerManager->openNG(serverName_, sourceName, true);
            break;
        case TSourceKind::XpatResult: {
            // An XPAT source name is "group\pattern": `alt.bin\*.rar` opens group `alt.bin` with
            // the text `*.rar`. With no backslash the whole name is the group and the text is
            // empty.
            const size_t cut = sourceName.find('\\');
            database_ = headerManager->openXPAT(serverName_, sourceName.substr(0, cut), true,
                                                cut == std::string::npos ? std::string() : sourceName.substr(cut + 1));
            break;
        }
        case TSourceKind::Nzb:
            // An NZB database is opened by source name alone, without the server.
            database_ = headerManager->openNZB(sourceName, true);
            break;
    }
}

void TJob_DownloadArticles::releaseDatabase() {
    // Released only when both the handle and the manager exist; the handle is always cleared.
    if (database_ && headerManager) headerManager->release(database_);
    database_ = nullptr;
}

void TJob_DownloadArticles::startWork() {
    // Both the pool and the extraction queue are required; without them nothing could be fetched
    // or extracted.
    if (!servers || !extractQueue) throw EQorError("The download job is not connected to a server pool");
    if (extraction.destFolder.empty()) throw EQorError("The download job has no download folder");
    cache_ = extractQueue->articleCache();
    files_.loadList(list_);
    firstIndex_.clear();
    // emplace never overwrites, so a file id listed twice keeps its first position. fileIndexOf
    // uses this to fetch such a file once.
    for (size_t i = 0; i < list_.count(); ++i) firstIndex_.emplace(list_.item(i).fileId, static_cast<int32_t>(i));
    loadWorkingFiles();
    // Part entries are reset from the loaded progress; restoreArrived then marks the parts already
    // decoded on arrival.
    remember_.resetParts();
    restoreArrived();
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
    // Joins any early unpack left over from an earlier run before the post-processing state is
    // reset.
    stopEarlyUnpack(true);
    ppStage_ = PPStage::None;
    ppResult_.reset();
    ppCheck_ = {};
    ppIncomplete_.clear();
    volumesFetched_ = 0;
    // Needs `list_` and `ppState_` loaded, because it reads the subjects and the volumes released
    // in an earlier run.
    holdRecoveryVolumes();
    // bytesToFetch_ sums partBytes over the parts with empty entries, for files not done, not held
    // and at their first position. These are the same filters startNextPart applies.
    for (size_t i = 0; i < list_.count(); ++i) {
        const TDLFileInfo& f = list_.item(i);
        const TRememberItem* it = remember_.findItem(f.fileId);
        if (!it || it->done || fileIndexOf(f.fileId) != static_cast<int32_t>(i) || heldFiles_.count(f.fileId)) continue;
        for (size_t p = 0; p < f.parts.count(); ++p)
            if (p >= it->partFiles.size() || it->partFiles[p].empty())
                bytesToFetch_ += partBytes(static_cast<int32_t>(i), int32_t(p + 1));
    }
    search_.setUp(*servers, serverName_, downloadFromOtherServers, searchWithXPAT, searchWithXPATOtherServers);
    openDatabase();
    // The sync also starts when decoding on arrival is now off but restored pieces exist, so that
    // what they add is still recorded.
    if (decodeOnArrival || !arrivedFiles_.empty())
        arrivalSync_ = std::make_unique<TArrivalSync>(
            extractQueue->dispatcher(), [this](std::vector<TArrivalRecord> r) { piecesSynced(std::move(r)); });
    // Running is set before the loop below, because queueExtraction's callbacks and schedule check
    // the state.
    setState(TJobState::Running);
    // A file whose every part came before the stop goes to the extraction now.
    for (size_t i = 0; i < remember_.count() && state() == TJobState::Running; ++i) {
        TRememberItem& it = remember_.item(i);
        const int32_t index = fileIndexOf(it.fileId);
        // Only files with pieces decoded on arrival whose every part is already accounted for; the
        // rest wait for schedule.
        if (it.done || it.arrived.empty() || index < 0 || !it.allPartsKnown()) continue;
        queueExtraction(it, index);
    }
    schedule();
}

void TJob_DownloadArticles::withdrawWork() {
    std::exception_ptr first;
    // Every cleanup step runs even if an earlier one throws; the first exception is kept and
    // rethrown at the end.
    auto step = [&](auto&& f) {
        try {
            f();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    step([&] {
        if (extractQueue) extractQueue->cancelJob(this);
    });
    step([&] {
        if (servers) servers->cancelJob(this);
    });
    // Captured before the thread is stopped. In these two stages a thread worked on its own copy
    // of the state and saved it, so ppState_ is older than that copy.
    const bool threadHadState = ppStage_ == PPStage::Checking || ppStage_ == PPStage::Finishing;
    stopPostProcessThread();
    stopEarlyUnpack(true);
    // Only when post-processing had begun and not ended. Files renamed for the check get their
    // ".incomplete" mark back.
    if (ppStage_ != PPStage::None && ppStage_ != PPStage::Done) step([&] { remarkIncomplete(); });
    // The thread's copy is the newer one while it ran; it saved what it recorded.
    if (!threadHadState) step([&] { files_.saveState(ppState_, Durability::NoSync); });
    step([&] { stopArrivalSync(); });
    arrivals_.clear();
    arrivedFiles_.clear();
    search_.clear();
    list_.clear();
    firstIndex_.clear();
    remember_.clearParts();
    activeRequests_ = 0;
    // Releases every cache hold this job still has, whatever completions were never delivered.
    if (cache_) cache_->releaseAll(this);
    step([&] { releaseDatabase(); });
    // Rethrown only after all steps ran, so the job is fully withdrawn even when one step failed.
    if (first) std::rethrow_exception(first);
}

std::string TJob_DownloadArticles::finalProgressText(TJobState) const {
    // What became of the set is the news ("unpacked", "failed: ..."): held
    // recovery volumes would make the article count look short.
    if (ppResult_ && ppResult_->outcome != TPostProcessOutcome::NothingToDo) return ppResult_->line();
    const int32_t done = remember_.doneCount();
    // A job that finished no file shows no final text.
    if (done <= 0) return {};
    std::string t = formatCount(done) + "/" + formatCount(static_cast<int64_t>(filesTotal())) + " articles processed";
    // With 7 of 10 done and 2 incomplete the text is "7/10 articles processed - 2 incomplete"
    // (numbers as formatCount writes them).
    if (const int32_t bad = remember_.incompleteCount(); bad > 0) t += " - " + formatCount(bad) + " incomplete";
    return t;
}

// Every listed file must have come through whole for the job to have
// succeeded; anything else ends it in the error state with the reason.
// With post-processing, the set's check decides instead.
void TJob_DownloadArticles::endIfDone() {
    // Ignored in any other state, so a late call after finish does nothing.
    if (state() != TJobState::Running && state() != TJobState::Processing) return;
    if (postProcessing()) {
        switch (ppStage_) {
            case PPStage::None:
                // wait = false only tells the early unpack that no more volumes will come; it is
                // not joined. The check thread then starts.
                stopEarlyUnpack(false);
                startPostProcessThread(true);
                return;
            // The volumes fetched are counted in a fresh check; one that came damaged may call for more.
            case PPStage::FetchingVolumes: startPostProcessThread(true); return;
            case PPStage::Checking:
            case PPStage::Finishing: return;
            case PPStage::Done: break;
        }
        // A post-processing run that had nothing to do falls through to the plain download verdict
        // below.
        if (ppResult_ && ppResult_->outcome != TPostProcessOutcome::NothingToDo) {
            if (ppResult_->ok()) {
                // Starts with the files the post-processing could not vouch for.
                std::vector<std::string> broken = ppResult_->unvouched;
                // Files that wrote nothing: whole now only if a repair made them under their names.
                for (const TExtractedFile& f : outcomes_.entries()) {
                    // Only entries that wrote no file and are incomplete or damaged are
                    // considered; every other entry is skipped.
                    if (!f.path.empty() || (f.status != TExtractStatus::Incomplete && f.status != TExtractStatus::Damaged))
                        continue;
                    const std::string name = subjectFileName(f.name);
                    // A broken par2 file is not needed once the set is whole, so it is never
                    // counted.
                    if (iequals(extractFileExt(name), ".par2")) continue;
                    // A name that cannot be used as a single path component, or no file of that
                    // name in the folder, counts as still broken.
                    if (name.empty() || !isSafePathComponent(name) || !fileExists(joinPath(extraction.destFolder, name)))
                        broken.push_back(name.empty() ? f.name : name);
                }
                if (broken.empty()) {
                    finish(TJobState::Finished);
                    return;
                }
                std::string text = formatCount(static_cast<int64_t>(broken.size())) +
                                   (broken.size() == 1 ? " file came incomplete and no par2 set made it whole: "
                                                       : " files came incomplete and no par2 set made them whole: ");
                // The names are joined with ", " after the count, e.g. "2 files came incomplete
                // and no par2 set made them whole: a.rar, b.rar".
                for (size_t i = 0; i < broken.size(); ++i) text += (i ? ", " : "") + broken[i];
                errors.push_back(text);
                finish(TJobState::Error);
            } else {
                // After a failed post-processing, endDownload still adds the per-file counts and
                // picks the final state.
                errors.push_back("Post-processing failed: " + ppResult_->reason);
                endDownload();
            }
            return;
        }
    }
    endDownload();
}

void TJob_DownloadArticles::endDownload() {
    const TDownloadSummary s = summary();
    // For 5 files of which 2 are incomplete the line reads "2 of 5 files are incomplete"; counts
    // of 0 add nothing.
    const std::string of = " of " + formatCount(s.total) + (s.total == 1 ? " file " : " files ");
    auto say = [&](int32_t n, const char* one, const char* many) {
        if (n > 0) errors.push_back(formatCount(n) + of + (n == 1 ? one : many));
    };
    say(s.unfinished, "not finished", "not finished");
    say(s.incomplete, "is incomplete", "are incomplete");
    say(s.damaged, "is damaged", "are damaged");
    say(s.skipped, "was skipped by the attachment filter", "were skipped by the attachment filter");
    // Finished only without a timed-out or failed extraction and with every counted file complete.
    finish(hadErrors_ || s.complete < s.total ? TJobState::Error : TJobState::Finished);
}

// --- scheduling ------------------------------------------------------------------

void TJob_DownloadArticles::schedule() {
    if (state() != TJobState::Running) return;
    // A call made while scheduling only asks the running loop to go round once more, so schedule
    // never runs inside itself.
    if (scheduling_) {
        scheduleAgain_ = true;
        return;
    }
    scheduling_ = true;
    try {
        do {
            scheduleAgain_ = false;
            const int32_t limit = requestLimit();
            while (state() == TJobState::Running && activeRequests_ < limit) {
                // Message-id searches first, then XPAT searches, then new parts. Each returns true
                // when it did something, even when that settled a part without a request (from the
                // cache, or as missing). The loop then goes on without the request count changing.
                if (startMsgIdSearch() || startXpatSearch() || startNextPart()) continue;
                break;
            }
        } while (scheduleAgain_ && state() == TJobState::Running);
    } catch (...) {
        scheduling_ = false;
        throw;
    }
    scheduling_ = false;
    // Nothing in flight while running: the job waits in Processing while the extraction queue
    // still holds its requests, else it may end now.
    if (state() != TJobState::Running || activeRequests_ > 0) return;
    if (extractQueue->hasJob(this))
        setState(TJobState::Processing);
    else
        endIfDone();
}

// A connection that asks for its next articles before the current one has
// come needs more than one request to keep it busy. Only where the job may
// use every connection of the server: requests beyond the job's limit
// could otherwise start more connections than it is allowed.
int32_t TJob_DownloadArticles::requestLimit() {
    const TUsenetServer* s = servers ? servers->findServer(serverName_) : nullptr;
    // A job limited below the server's connection count gets exactly its limit.
    if (!s || maxConnections_ < s->def().maxConnections) return maxConnections_;
    const int32_t depth = std::clamp(s->def().pipelineDepth, 1, TServerDef::kMaxPipelineDepth);
    // With 4 connections on a 4-connection server and a pipeline depth of 3, up to 12 requests
    // run. The depth is clamped to 1..kMaxPipelineDepth, and the result is never below the job's
    // own limit.
    return std::max(maxConnections_, s->def().maxConnections * depth);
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
    // -1 for a file id not in the list.
    return it == firstIndex_.end() ? -1 : it->second;
}

int64_t TJob_DownloadArticles::partBytes(int32_t fileIndex, int32_t part) const {
    const TDLFileInfo& f = list_.item(static_cast<size_t>(fileIndex));
    // Parts are numbered from 1; a number outside 1..count gives 0 bytes.
    if (part < 1 || static_cast<size_t>(part) > f.parts.count()) return 0;
    for (const TDLPartInfo& s : f.parts.item(static_cast<size_t>(part - 1)).items())
        if (s.bytes > 0) return s.bytes;
    // With no alternative giving a size, each part gets an even share: 1,000,000 bytes over 3
    // parts gives 333,333 per part.
    return f.parts.count() > 0 ? f.size / static_cast<int64_t>(f.parts.count()) : 0;
}

std::string TJob_DownloadArticles::displaySubjectOf(int32_t fileIndex) const {
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= list_.count()) return {};
    return displaySubject(list_.item(static_cast<size_t>(fileIndex)).subject);
}

std::vector<std::string> TJob_DownloadArticles::cachePaths(int32_t fileIndex, int32_t part) const {
    return cachePathsOf(list_, fileIndex, part);
}

std::vector<std::string> TJob_DownloadArticles::cachePathsOf(const TDownloadList& list, int32_t fileIndex,
                                                             int32_t part) const {
    std::vector<std::string> paths;
    const TDLFileInfo& f = list.item(static_cast<size_t>(fileIndex));
    // `part` is 1-based and not range-checked here; callers pass valid values.
    for (const TDLPartInfo& s : f.parts.item(static_cast<size_t>(part - 1)).items()) {
        // Only a message-id names the file the worker will store; without
        // one the worker learns it from the server first.
        if (s.messageId.empty()) continue;
        std::string p = articleCacheFileName(home().cacheFolder(), serverName_, sourceName, s.articleNumber, s.messageId);
        // The same cache name from two alternatives is listed once, so it is held and released
        // once.
        if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(std::move(p));
    }
    return paths;
}

// Reads the list and the progress from the working files on disk, not from `list_` and
// `remember_`, so it works whether or not the job is running. It names the cache files of every
// part of every file not done.
std::vector<std::string> TJob_DownloadArticles::articlesStillNeeded() const {
    if (!files_.named()) return {};
    TDownloadList list;
    TRememberList remember;
    files_.loadList(list);
    remember.loadFromFile(files_.path(files_.rememberFileName));
    std::vector<std::string> paths;
    for (size_t i = 0; i < list.count(); ++i) {
        const TDLFileInfo& f = list.item(i);
        const TRememberItem* it = remember.findItem(f.fileId);
        if (!it || it->done) continue;
        for (size_t p = 0; p < f.parts.count(); ++p)
            for (std::string& path : cachePathsOf(list, static_cast<int32_t>(i), static_cast<int32_t>(p + 1)))
                paths.push_back(std::move(path));
    }
    return paths;
}

void TJob_DownloadArticles::useArticle(const std::string& path) {
    // Only stored-part paths are held; markers and empty entries are passed over.
    if (cache_ && isStoredPart(path)) cache_->acquire(path, this);
}

void TJob_DownloadArticles::dropArticle(const std::string& path) {
    if (cache_ && isStoredPart(path)) cache_->release(path, this);
}

// --- decoding on arrival -------------------------------------------------------------

std::string TJob_DownloadArticles::arrivalPath(int32_t fileId) const {
    // A hidden name in the destination folder, built from this job's progress-file name and the
    // file id. Different progress-file names give different paths.
    return joinPath(extraction.destFolder, ".qor-arrival-" + files_.rememberFileName + "-" + std::to_string(fileId));
}

std::shared_ptr<TArrivalFile> TJob_DownloadArticles::arrivalFor(int32_t fileId) {
    // The reference is to the map slot, so the file created on first use stays in `arrivals_` and
    // later calls return the same one.
    std::shared_ptr<TArrivalFile>& f = arrivals_[fileId];
    if (!f) f = std::make_shared<TArrivalFile>(arrivalPath(fileId), extraction.includeMasks, extraction.excludeMasks);
    return f;
}

void TJob_DownloadArticles::restoreArrived() {
    arrivals_.clear();
    arrivedFiles_.clear();
    for (size_t i = 0; i < remember_.count(); ++i) {
        TRememberItem& it = remember_.item(i);
        if (it.done) continue;
        const std::string path = arrivalPath(it.fileId);
        int64_t reach = 0;
        // `reach` is the furthest end offset of the recorded pieces. Pieces ending at 500,000 and
        // 1,000,000 give 1,000,000, and a working file shorter than that is discarded.
        for (const TArrivedPart& a : it.arrived) reach = std::max(reach, a.piece.offsetEnd());
        // Without its working output (removed, or taken by an extraction
        // that was not recorded) the parts are fetched again.
        if (it.arrived.empty() || fileSize(path) < reach) {
            it.clearArrived();
            ::unlink(path.c_str());
            continue;
        }
        auto file = arrivalFor(it.fileId);
        TArrivedFile& a = arrivedFiles_[it.fileId];
        a.workingPath = path;
        a.name = it.arrivedName;
        a.ySize = it.arrivedSize;
        a.fileCrc = it.arrivedFileCrc;
        for (const TArrivedPart& p : it.arrived) {
            // A recorded part number beyond the file's part count is skipped, not written out of
            // range.
            if (static_cast<size_t>(p.part) > it.partFiles.size()) continue;
            // Each piece is re-registered at its start offset, which is its end minus its size.
            file->restore(it.arrivedName, it.arrivedSize, p.piece.offsetEnd() - p.piece.size, p.piece.size);
            a.pieces.push_back(p.piece);
            // The marker keeps startNextPart from fetching this part again.
            it.partFiles[static_cast<size_t>(p.part - 1)] = kArrivedPartMarker;
        }
    }
}

void TJob_DownloadArticles::pieceArrived(TRememberItem& item, int32_t fileIndex, int32_t part,
                                         const TArticleArrival& arrival) {
    std::string& entry = item.partFiles.at(static_cast<size_t>(part - 1));
    // The part is settled already (a second answer for it); this piece is not taken.
    if (!entry.empty()) return;
    const auto found = arrivals_.find(item.fileId);
    // No arrival file means decoding on arrival was not set up for this file, so the piece is not
    // used.
    if (found == arrivals_.end()) return;
    TArrivedFile& a = arrivedFiles_[item.fileId];
    // The first piece fixes the working path, name and size that the extraction will get.
    if (a.workingPath.empty()) {
        a.workingPath = found->second->path();
        a.name = found->second->name();
        a.ySize = found->second->ySize();
    }
    if (arrival.fileCrc) a.fileCrc = arrival.fileCrc;
    a.pieces.push_back(arrival.piece);
    if (item.newsgroups.empty()) item.newsgroups = TRememberList::newsgroupsOfHeaders(arrival.headers);
    // The piece is recorded in the progress file later, through the sync; piecesSynced writes it.
    if (arrivalSync_) arrivalSync_->add({item.fileId, {part, arrival.piece}, found->second});
    // The marker is not a stored part, so queueExtraction turns it into an empty entry;
    // extractionDone counts such entries against the arrived pieces.
    partArrived(item, fileIndex, part, kArrivedPartMarker);
}

void TJob_DownloadArticles::piecesSynced(std::vector<TArrivalRecord> records) {
    bool changed = false;
    for (TArrivalRecord& r : records) {
        TRememberItem* it = remember_.findItem(r.fileId);
        // A file finished meanwhile needs no record of its pieces.
        if (!it || it->done) continue;
        const auto a = arrivedFiles_.find(r.fileId);
        // A record for a working file that was dropped, or whose path no longer matches, is
        // ignored.
        if (a == arrivedFiles_.end() || a->second.workingPath != r.file->path()) continue;
        bool known = false;
        // A part already recorded is not added twice.
        for (const TArrivedPart& p : it->arrived) known = known || p.part == r.part.part;
        if (known) continue;
        it->arrivedName = a->second.name;
        it->arrivedSize = a->second.ySize;
        it->arrivedFileCrc = a->second.fileCrc;
        it->arrived.push_back(r.part);
        changed = true;
    }
    // One save for the whole batch, and none if nothing changed.
    if (changed) saveRemember();
}

void TJob_DownloadArticles::dropArrived(int32_t fileId) {
    // Pending records for the file are forgotten first, so piecesSynced does not record pieces of
    // a file about to be deleted.
    if (arrivalSync_) arrivalSync_->forget(fileId);
    const auto f = arrivals_.find(fileId);
    if (f != arrivals_.end()) {
        f->second->close();
        arrivals_.erase(f);
    }
    arrivedFiles_.erase(fileId);
    if (!extraction.destFolder.empty() && files_.named()) ::unlink(arrivalPath(fileId).c_str());
}

void TJob_DownloadArticles::stopArrivalSync() {
    if (!arrivalSync_) return;
    // What came before the stop is recorded: a restart takes it as it is.
    try {
        arrivalSync_->flush();
    } catch (...) {
        arrivalSync_->stop();
        arrivalSync_.reset();
        throw;
    }
    arrivalSync_->stop();
    arrivalSync_.reset();
}

bool TJob_DownloadArticles::startNextPart() {
    // The cursor walks the list file by file and part by part; each call starts at most one piece
    // of work.
    while (currentFile_ >= 0 && static_cast<size_t>(currentFile_) < list_.count()) {
        const int32_t fileIndex = currentFile_;
        const TDLFileInfo& f = list_.item(static_cast<size_t>(fileIndex));
        const int32_t partCount = static_cast<int32_t>(f.parts.count());
        if (nextPart_ > partCount) {
            ++currentFile_;
            nextPart_ = 1;
            continue;
        }
        const int32_t part = nextPart_;
        // The cursor moves on before the part is looked at, so a part that is skipped below is not
        // visited again. With 3 parts and `nextPart_` at 3, part 3 is taken and the cursor moves
        // to part 1 of the next file.
        if (part >= partCount) {
            ++currentFile_;
            nextPart_ = 1;
        } else {
            ++nextPart_;
        }
        ++visitedParts_;
        TRememberItem* item = remember_.findItem(f.fileId);
        // A file listed twice is fetched once, under its first position.
        if (!item || item->done || fileIndexOf(f.fileId) != fileIndex || heldFiles_.count(f.fileId)) continue;
        // Only a part whose entry is still empty is fetched; a stored path, an arrival marker or a
        // missing marker means it is settled.
        if (static_cast<size_t>(part) > item->partFiles.size() || !item->partFiles[static_cast<size_t>(part - 1)].empty())
            continue;

        // The percent is based on parts visited before this one: the 50th of 200 gives 24.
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
        // Checked again after the hold is taken, because another job's clean-up could delete the
        // file between the first check and the hold.
        for (const std::string& p : paths) {
            if (!TArticleCache::stored(p)) continue;
            useArticle(p);
            if (TArticleCache::stored(p)) {  // still there now that it is held
                partArrived(*item, fileIndex, part, p);
                return true;
            }
            // Released again if it vanished meanwhile; the next path or a request is tried.
            dropArticle(p);
        }

        const TDLPartInfos& sources = f.parts.item(static_cast<size_t>(part - 1));
        bool fetchable = false;
        // A part is fetchable if any alternative can be asked for with the list's newsgroups.
        for (const TDLPartInfo& s : sources.items()) fetchable = fetchable || s.fetchable(list_.newsgroups.size());
        if (!fetchable) {
            // Nothing to ask any server for.
            if (search_.byXpat())
                search_.lookByXpat(fileIndex, f.fileId, part);
            else
                partMissing(*item, fileIndex, part);
            return true;
        }

        auto r = std::make_unique<TRequest_DownloadPart>();
        r->job = this;
        r->priority = priority();
        r->onDone = [this](TRequest& q) { partDone(q); };
        r->cacheFolder = home().cacheFolder();
        r->fileGroup = sourceName;
        r->fileIndex = fileIndex;
        r->fileId = f.fileId;
        r->subject = f.subject;
        r->partCount = partCount;
        r->partNumber = part;
        r->alternatives = sources.items();
        r->groups = list_.newsgroups;
        r->fileCount = static_cast<int32_t>(list_.count());
        // With decoding on arrival the worker writes the piece into the file's working output
        // instead of the cache.
        if (decodeOnArrival) {
            r->arrival.file = arrivalFor(f.fileId);
            r->arrival.partNumber = part;
            r->arrival.partCount = partCount;
        }
        // Held before the worker looks for them: no other job's clean-up
        // may delete one in between.
        for (const std::string& p : paths) useArticle(p);
        RequestPtr request = std::move(r);
        try {
            servers->addRequest(serverName_, request);
        } catch (...) {
            // If the request cannot be queued, the holds taken for it are given back before the
            // error goes on.
            for (const std::string& p : paths) dropArticle(p);
            throw;
        }
        // Counted only after the request was queued.
        ++activeRequests_;
        return true;
    }
    return false;
}

void TJob_DownloadArticles::startMsgIdRequest(const TSearchEntryMSGID& e, size_t serverIndex) {
    auto r = std::make_unique<TRequest_GetMsgExt>();
    r->job = this;
    r->priority = priority();
    r->onDone = [this](TRequest& q) { msgIdDone(q); };
    r->cacheFolder = home().cacheFolder();
    r->subject = e.fileIndex >= 0 && static_cast<size_t>(e.fileIndex) < list_.count()
                     ? list_.item(static_cast<size_t>(e.fileIndex)).subject
                     : std::string();
    r->fileGroup = sourceName;
    r->messageId = e.messageId;
    r->size = e.bytes;
    r->serverIndex = static_cast<int32_t>(serverIndex);
    r->rememberKey = e.fileId;
    r->fileIndex = e.fileIndex;
    r->partIndex = e.partNumber;
    // `serverIndex` walks search_.idServers(); msgIdDone moves to the next server when one does
    // not have the article.
    const std::string& server = search_.idServers()[serverIndex];
    // The cache name for a message-id fetch uses article number 0 and is held until the request
    // ends.
    const std::string path = articleCacheFileName(r->cacheFolder, server, sourceName, 0, e.messageId);
    useArticle(path);
    RequestPtr request = std::move(r);
    try {
        servers->addRequest(server, request);
    } catch (...) {
        dropArticle(path);
        throw;
    }
    ++activeRequests_;
}

void TJob_DownloadArticles::startXpatRequest(const TSearchEntryXPAT& e, const std::vector<std::string>& groups,
                                             size_t serverIndex) {
    const TDLFileInfo& f = list_.item(static_cast<size_t>(e.fileIndex));
    auto r = std::make_unique<TRequest_SearchPart>();
    r->job = this;
    r->priority = priority();
    r->onDone = [this](TRequest& q) { xpatDone(q); };
    r->cacheFolder = home().cacheFolder();
    r->fileGroup = sourceName;
    r->key = e.fileId;
    r->subject = f.subject;
    r->partCount = static_cast<int32_t>(f.parts.count());
    r->sender = f.sender;
    r->partNumber = e.partNumber;
    r->fileIndex = e.fileIndex;
    r->fileCount = static_cast<int32_t>(list_.count());
    r->groups = groups;
    r->serverIndex = static_cast<int32_t>(serverIndex);
    RequestPtr request = std::move(r);
    // No cache file is held for an XPAT search; what it finds is taken in xpatDone.
    servers->addRequest(search_.xpatServers()[serverIndex], request);
    ++activeRequests_;
}

// --- completions -------------------------------------------------------------------

// A failure inside a completion must not unwind into the pool or the
// extraction queue: it ends the job.
template <class F>
void TJob_DownloadArticles::guarded(F&& body) {
    try {
        // Only std::exception is caught; the job fails only while it still runs.
        body();
    } catch (const std::exception& e) {
        if (isRunning()) fail(e.what());
    }
}

void TJob_DownloadArticles::logError(int32_t fileIndex, int32_t part, bool timedOut,
                                     const std::vector<std::string>& requestErrors) {
    errors.push_back("Article " + displaySubjectOf(fileIndex) + " - Part " + std::to_string(part));
    errors.insert(errors.end(), requestErrors.begin(), requestErrors.end());
    // Only a timed-out request marks the job as having had errors; other failures are handled by
    // the caller.
    if (timedOut) hadErrors_ = true;
}

void TJob_DownloadArticles::partDone(TRequest& request) {
    // Completions arriving after the job left Running are ignored.
    if (state() != TJobState::Running) return;
    guarded([&] {
        auto& r = static_cast<TRequest_DownloadPart&>(request);
        --activeRequests_;
        const std::vector<std::string> paths =
            static_cast<size_t>(r.fileIndex) < list_.count() ? cachePaths(r.fileIndex, r.partNumber)
                                                             : std::vector<std::string>();
        TRememberItem* item = remember_.findItem(r.fileId);
        if (item && !item->done) {
            // The result file is held before the pre-held paths are dropped, so a result that is
            // one of those paths keeps at least one hold.
            if (!r.failed && !r.fileName.empty()) useArticle(r.fileName);
            for (const std::string& p : paths) dropArticle(p);
            // What a server refused without failing (an article refused as damaged).
            if (!r.failed) messages.insert(messages.end(), r.errors.begin(), r.errors.end());
            if (r.failed) {
                logError(r.fileIndex, r.partNumber, r.timedOut, r.errors);
                // A timed-out part is logged and its entry stays empty; any other failure ends the
                // job.
                if (!r.timedOut) {
                    // The own server refused or failed for good: the job ends now.
                    finish(TJobState::Error);
                    return;
                }
            } else if (!r.fileName.empty()) {
                partArrived(*item, r.fileIndex, r.partNumber, r.fileName);
            } else if (r.arrival.clean) {
                pieceArrived(*item, r.fileIndex, r.partNumber, r.arrival);
            } else {
                const TDLPartInfo* withId = nullptr;
                for (const TDLPartInfo& s : r.alternatives)
                    if (!s.messageId.empty()) {
                        withId = &s;
                        break;
                    }
                // Searched by message id when an alternative has one and that search is enabled.
                // Without that, the part is missing unless an XPAT search is available.
                if (withId && search_.byMessageId())
                    search_.lookById(r.fileIndex, r.fileId, withId->bytes, withId->messageId, r.partNumber);
                else if (!search_.byXpat())
                    partMissing(*item, r.fileIndex, r.partNumber);
                else
                    search_.lookByXpat(r.fileIndex, r.fileId, r.partNumber);
            }
        } else {
            // A file finished or given up meanwhile: only the holds are given back.
            for (const std::string& p : paths) dropArticle(p);
        }
        // Each completion frees a request slot, so scheduling runs again.
        schedule();
    });
}

void TJob_DownloadArticles::msgIdDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    guarded([&] {
        auto& r = static_cast<TRequest_GetMsgExt&>(request);
        --activeRequests_;
        // The released name is built with an empty server name and article number 0.
        const std::string asked = articleCacheFileName(r.cacheFolder, "", sourceName, 0, r.messageId);
        TRememberItem* item = remember_.findItem(r.rememberKey);
        if (item && !item->done) {
            if (!r.failed && !r.fileName.empty()) useArticle(r.fileName);
            dropArticle(asked);
            if (!r.failed) messages.insert(messages.end(), r.errors.begin(), r.errors.end());
            if (r.failed) logError(r.fileIndex, r.partIndex, r.timedOut, r.errors);
            if (!r.failed && !r.fileName.empty()) {
                ++partsFoundElsewhere_;
                partArrived(*item, r.fileIndex, r.partIndex, r.fileName);
            } else if (static_cast<size_t>(r.serverIndex) + 1 < search_.idServers().size()) {
                startMsgIdRequest({r.fileIndex, r.rememberKey, r.partIndex, r.messageId, r.size},
                                  static_cast<size_t>(r.serverIndex) + 1);
            } else {
                partMissing(*item, r.fileIndex, r.partIndex);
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
        TRememberItem* item = remember_.findItem(r.key);
        if (item && !item->done) {
            if (r.failed) logError(r.fileIndex, r.partNumber, r.timedOut, r.errors);
            if (!r.failed && !r.fileName.empty()) {
                useArticle(r.fileName);
                ++partsFoundElsewhere_;
                partArrived(*item, r.fileIndex, r.partNumber, r.fileName);
            } else if (static_cast<size_t>(r.serverIndex) + 1 < search_.xpatServers().size()) {
                // Same walk as msgIdDone, over the XPAT servers.
                startXpatRequest({r.fileIndex, r.key, r.partNumber}, r.groups, static_cast<size_t>(r.serverIndex) + 1);
            } else {
                partMissing(*item, r.fileIndex, r.partNumber);
            }
        }
        schedule();
    });
}

// --- parts and files ------------------------------------------------------------------

void TJob_DownloadArticles::partArrived(TRememberItem& item, int32_t fileIndex, int32_t part,
                                        const std::string& path) {
    std::string& entry = item.partFiles.at(static_cast<size_t>(part - 1));
    // The path is released at once, so the job keeps no hold it will never use.
    if (!entry.empty()) {  // known already (a search answered twice): one use is enough
        dropArticle(path);
        return;
    }
    entry = path;
    // Counted as done for the byte progress; partMissing and giveUp count their parts the same
    // way.
    bytesFetched_ += partBytes(fileIndex, part);
    // Extraction starts only when every part is settled, found or missing.
    if (!item.allPartsKnown()) return;
    search_.forget(item.fileId);
    queueExtraction(item, fileIndex);
}

void TJob_DownloadArticles::partMissing(TRememberItem& item, int32_t fileIndex, int32_t part) {
    messages.push_back("Article " + displaySubjectOf(fileIndex));
    messages.push_back("   Part " + std::to_string(part) + " missing");
    std::string& entry = item.partFiles.at(static_cast<size_t>(part - 1));
    // Releases anything recorded for the part before marking it missing.
    dropArticle(entry);
    entry = kMissingPartMarker;
    bytesFetched_ += partBytes(fileIndex, part);
    // A repair needs what did come: with a par2 set to repair from, incomplete files are kept.
    if (!extraction.extractIncomplete && !(postProcessing() && hasPar2_)) {
        giveUp(item, fileIndex);
        return;
    }
    if (!item.allPartsKnown()) return;
    search_.forget(item.fileId);
    if (item.allPartsMissing()) {
        // All parts missing: there is nothing to extract, so the file is closed here as done and
        // incomplete.
        messages.push_back("Article " + displaySubjectOf(fileIndex));
        messages.push_back("   All parts missing");
        item.setDone(true, true);
        dropArrived(item.fileId);
        recordUnwritten(fileIndex, item.fileId, TExtractStatus::Incomplete, "all parts missing");
        saveRemember();
        ++filesDone_;
        fileState(item.fileId, TDownloadFileState::GivenUp);
    } else {
        queueExtraction(item, fileIndex);
    }
}

void TJob_DownloadArticles::giveUp(TRememberItem& item, int32_t fileIndex) {
    // Pending searches for the file are forgotten so no answer revives it.
    search_.forget(item.fileId);
    // Its stored articles stay in the cache; this job no longer holds them.
    for (size_t i = 0; i < item.partFiles.size(); ++i) {
        const std::string& p = item.partFiles[i];
        // Parts never settled no longer need fetching, so their bytes count as fetched.
        if (p.empty())
            bytesFetched_ += partBytes(fileIndex, static_cast<int32_t>(i + 1));  // no longer to fetch
        else if (!isMissingPartMarker(p))
            dropArticle(p);
    }
    const int32_t fileId = item.fileId;
    item.setDone(true, true);
    dropArrived(fileId);
    recordUnwritten(fileIndex, fileId, TExtractStatus::Incomplete,
                    "parts missing; not extracted (incomplete files are not kept)");
    saveRemember();
    ++filesDone_;
    // Moves the cursor past a file given up while it is the current one. With 10 parts and
    // `nextPart_` at 4, parts 4 to 10 (7 parts) count as visited.
    if (fileIndex == currentFile_) {
        const int32_t partCount = static_cast<int32_t>(list_.item(static_cast<size_t>(fileIndex)).parts.count());
        if (nextPart_ <= partCount) visitedParts_ += partCount - nextPart_ + 1;
        ++currentFile_;
        nextPart_ = 1;
    }
    // Requests still queued for the file are cancelled; the number cancelled is taken off the
    // in-flight count.
    activeRequests_ -= static_cast<int32_t>(servers->cancelDownloadFile(this, fileIndex));
    fileState(fileId, TDownloadFileState::GivenUp);
}

void TJob_DownloadArticles::queueExtraction(TRememberItem& item, int32_t fileIndex) {
    auto x = std::make_unique<TExtractRequest>();
    x->job = this;
    x->owner = this;
    x->fileId = item.fileId;
    x->fileIndex = fileIndex;
    // A copy of the entries, with every non-stored entry (arrival or missing marker) cleared, so
    // the extraction sees only cache files.
    x->files = item.partFiles;
    for (std::string& f : x->files)
        if (!isStoredPart(f)) f.clear();
    if (const auto a = arrivedFiles_.find(item.fileId); a != arrivedFiles_.end()) {
        x->arrived = a->second;
        // Its last piece is in: nothing more is decoded into it.
        if (const auto f = arrivals_.find(item.fileId); f != arrivals_.end()) f->second->close();
    }
    x->options = extraction;
    // The extraction removes the articles it used.
    x->deleteArticles = true;
    x->onProgress = [this](TExtractRequest& q, int) { extractionProgress(q); };
    x->onFinished = [this](TExtractRequest& q) { extractionDone(q); };
    extractQueue->add(std::move(x));
}

void TJob_DownloadArticles::extractionProgress(TExtractRequest&) {
    if (state() != TJobState::Processing) return;
    const size_t files = remember_.count();
    setProgress(std::to_string(extractQueue->countForJob(this)) + " articles to extract",
                files > 0 ? static_cast<int32_t>(std::llround(filesDone_ * 100.0 / static_cast<double>(files))) : 0);
}

void TJob_DownloadArticles::extractionDone(TExtractRequest& r) {
    // Extractions also end while the job is Processing, so both states are accepted.
    if (state() != TJobState::Running && state() != TJobState::Processing) return;
    guarded([&] {
        TRememberItem* item = remember_.findItem(r.fileId);
        std::vector<TExtractedFile> outcome = r.results;
        // Files the filter passed over are part of the outcome too.
        outcome.insert(outcome.end(), r.unsaved.begin(), r.unsaved.end());
        // Articles that hold no file at all (a removal notice, text, garbage
        // after the reply code) did not deliver what was asked for.
        if (!r.failed && outcome.empty() && item && !item->done)
            outcome.push_back({{}, TExtractStatus::Damaged, 0, {"no file found in its articles"},
                               trim(displaySubjectOf(r.fileIndex)), 0});
        // Runs before the outcome is recorded, so a whole RAR volume can start or feed the early
        // unpack at once.
        volumesArrived(r);
        // Saved when post-processing starts or the job stops; lost to a crash, they only cost a second read.
        for (const auto& [path, crc] : r.verifiedCrcs)
            if (postProcessing() && extractFileDir(path) == extractFileDir(joinPath(extraction.destFolder, "x")))
                ppState_.addVouched(extraction.destFolder, extractFileName(path), crc);
        if (!outcome.empty()) {
            recordOutcome(r.fileId, std::move(outcome));
            saveExtracted();
        }
        if (r.failed) {
            errors.push_back("Article " + displaySubjectOf(r.fileIndex));
            std::string text = "Extract-Error: ";
            for (size_t i = 0; i < r.errors.size(); ++i) text += (i ? "\r\n" : "") + r.errors[i];
            errors.push_back(text);
            hadErrors_ = true;
        } else if (item && !item->done) {
            // Anything passed over or missing keeps the file from being whole.
            bool incomplete = r.results.empty() || !r.unsaved.empty();
            // Empty entries: parts that never came, or came decoded on arrival.
            const auto empty = std::count(r.files.begin(), r.files.end(), std::string());
            // Empty entries beyond the pieces decoded on arrival are parts that never came. With
            // 10 entries, 3 empty and 2 arrived pieces, the file is incomplete.
            incomplete = incomplete || static_cast<size_t>(empty) > r.arrived.pieces.size();
            for (const TExtractedFile& f : r.results) incomplete = incomplete || f.status != TExtractStatus::Complete;
            item->setDone(true, incomplete);
            // What the extraction did not take into place is of no more use.
            dropArrived(item->fileId);
            saveRemember();
            ++filesDone_;
            fileState(item->fileId, r.results.empty() ? TDownloadFileState::NoOutput : TDownloadFileState::Extracted);
        }
        // While Processing, the last extraction to finish ends the job. While Running, scheduling
        // goes on.
        if (state() == TJobState::Processing) {
            if (!extractQueue->hasJob(this)) endIfDone();
        } else {
            schedule();
        }
    });
}

void TJob_DownloadArticles::recordOutcome(int32_t fileId, std::vector<TExtractedFile> outcome) {
    outcomes_.record(fileId, std::move(outcome));
    // The file count shown follows the output files recorded so far.
    setFileCount(static_cast<int32_t>(outputFiles().size()));
}

void TJob_DownloadArticles::recordUnwritten(int32_t fileIndex, int32_t fileId, TExtractStatus status,
                                            const std::string& why) {
    // An entry with no path records a file that wrote nothing, with the reason and its subject.
    recordOutcome(fileId, {{{}, status, 0, {why}, trim(displaySubjectOf(fileIndex)), 0}});
    saveExtracted();
}

void TJob_DownloadArticles::fileState(int32_t fileId, TDownloadFileState s) {
    // Reported to the header database and to the callback, either of which may be absent.
    if (database_) database_->setState(fileId, static_cast<uint8_t>(s));
    if (onFileState) onFileState(*this, fileId, s);
}

// --- post-processing -------------------------------------------------------------------

void TJob_DownloadArticles::holdRecoveryVolumes() {
    // Recomputed on every start, from the list and from the volumes released in earlier rounds.
    heldFiles_.clear();
    hasPar2_ = false;
    if (!postProcessing()) return;
    for (size_t i = 0; i < list_.count(); ++i) {
        const TDLFileInfo& f = list_.item(i);
        const std::string name = subjectFileName(displaySubject(f.subject));
        // hasPar2_ is true if any listed file is a par2 file, even one already done; partMissing
        // uses it to keep incomplete files for a repair.
        hasPar2_ = hasPar2_ || iequals(extractFileExt(name), ".par2");
        const TRememberItem* it = remember_.findItem(f.fileId);
        if (!it || it->done || ppState_.volumesReleased.count(f.fileId)) continue;
        // Only names that parse as par2 recovery volumes are held back; the index file is
        // downloaded as usual.
        if (parsePar2VolumeName(name)) heldFiles_.emplace(f.fileId, name);
    }
}

void TJob_DownloadArticles::startPostProcessThread(bool checkOnly) {
    if (!extractQueue) return;
    // Any earlier thread is joined first; ppThread_ must not be assigned while it is still
    // joinable.
    stopPostProcessThread();
    ppStage_ = checkOnly ? PPStage::Checking : PPStage::Finishing;
    setState(TJobState::Processing);
    setProgress(checkOnly ? "Verifying" : "Repairing", 0);
    auto run = std::make_shared<PostProcessRun>();
    run->job = this;
    run->dispatcher = &extractQueue->dispatcher();
    run->state = ppState_;
    // Saved before the thread starts, so a stop that does not save finds this state on disk.
    files_.saveState(ppState_, Durability::NoSync);
    ppRun_ = run;

    TPostProcessOptions o;
    o.folder = extraction.destFolder;
    o.removeFiles = postProcessRemoveFiles;
    o.par2Program = par2Program;
    o.cancel = &run->cancel;
    o.known = ppState_.knownFiles(o.folder);
    o.state = &run->state;
    // Captures a copy of files_, so the thread does not read the job's members.
    o.saveState = [files = files_](const TPostProcessState& st) { files.saveState(st); };
    o.password = ppState_.password;
    // A job made before passwords were stored with it: the NZB file may still be where it was imported from.
    if (o.password.empty()) o.password = passwordFromNzbList();
    // Progress goes through the dispatcher; `run->job` is null once the thread is stopped.
    o.onProgress = [run](const std::string& text, int percent) {
        run->dispatcher->post([run, text, percent] {
            if (run->job) run->job->setProgress(text, percent);
        });
    };
    if (checkOnly) {
        ppIncomplete_.clear();
        for (const TExtractedFile& f : outcomes_.entries())
            if (!f.path.empty() && f.status != TExtractStatus::Complete) ppIncomplete_.push_back(f.path);
    }
    // Everything the thread uses is captured by value, and the early unpack only for the finishing
    // run. The shared pointers keep `run` and `early` alive as long as the thread needs them.
    ppThread_ = std::thread([run, o, checkOnly, check = ppCheck_, incomplete = ppIncomplete_,
                             early = checkOnly ? nullptr : early_]() mutable {
        if (checkOnly) {
            try {
                check = postProcessCheck(o, incomplete);
            } catch (const std::exception& e) {
                // An exception from the check is reported in its result, not thrown out of the
                // thread.
                check.error = e.what();
            }
            run->dispatcher->post([run, check = std::move(check)]() mutable {
                if (run->job) run->job->postProcessChecked(std::move(check), run->state);
            });
            return;
        }
        TPostProcessResult result;
        try {
            if (early) {
                std::unique_lock lock(early->m);
                early->cv.wait(lock, [&] { return early->done; });  // told the download is over: it ends
                // The early unpack is taken as the set's unpack only if it succeeded, the check
                // found every set whole, and that set is not recorded as unpacked already.
                if (early->outcome.ok && check.allOk() && !o.state->unpackedSet(early->first)) {
                    o.state->unpacked.push_back({early->first, early->outcome.files, early->outcome.names});
                    o.saveState(*o.state);
                }
            }
            result = postProcessFinish(o, check, incomplete);
        } catch (const std::exception& e) {
            // A failure ends the run as Failed with its reason; the job learns of it in
            // postProcessEnded.
            result.outcome = TPostProcessOutcome::Failed;
            result.reason = e.what();
        }
        run->dispatcher->post([run, result = std::move(result)]() mutable {
            if (run->job) run->job->postProcessEnded(std::move(result), run->state);
        });
    });
}

void TJob_DownloadArticles::startEarlyUnpack(const std::string& first, const std::string& base) {
    const TRarUnpacker unpack = rarUnpacker();
    // With no unpacker available, no early unpack starts and the set is unpacked after the check.
    if (!unpack) return;
    auto e = std::make_shared<EarlyUnpack>();
    e->first = first;
    e->base = base;
    e->arrived.insert(first);
    // Volumes the extraction finished before this one.
    for (const TExtractedFile& f : outcomes_.entries()) {
        // An entry with a path is named by its file; one without is named from its subject.
        const std::string name = f.path.empty() ? subjectFileName(f.name) : extractFileName(f.path);
        if (!belongsToRarSet(name, base)) continue;
        // A volume of the set already whole counts as arrived; one that failed means no more
        // volumes can come.
        if (!f.path.empty() && f.status == TExtractStatus::Complete)
            e->arrived.insert(name);
        else
            e->over = true;
    }
    early_ = e;
    earlyThread_ = std::thread([e, unpack, folder = extraction.destFolder, password = ppState_.password] {
        auto wait = [e](const std::string& volume) {
            std::unique_lock lock(e->m);
            const std::string name = extractFileName(volume);
            // Wakes when the run stops, when no more volumes will come, or when this volume
            // arrives.
            e->cv.wait(lock, [&] { return e->stopped || e->over || e->arrived.count(name) > 0; });
            // There now, or the run stops: asking again for a name that is not there would never end.
            return !e->stopped && e->arrived.count(name) > 0 && fileExists(volume);
        };
        TUnpackOutcome u;
        try {
            u = unpack(joinPath(folder, e->first), folder, password, wait);
        } catch (const std::exception& x) {
            u.ok = false;
            u.error = x.what();
        }
        // The outcome is stored and `done` set under the lock, so the finishing thread sees both
        // together.
        const std::lock_guard lock(e->m);
        e->outcome = std::move(u);
        e->done = true;
        e->cv.notify_all();
    });
}

// The files of a finished extraction: the first whole volume of a RAR set
// starts its unpack; later volumes let it go on, a broken one stops it.
void TJob_DownloadArticles::volumesArrived(const TExtractRequest& r) {
    // Only while post-processing is on, a par2 set is listed and the check has not started.
    if (!postProcessing() || !hasPar2_ || ppStage_ != PPStage::None) return;
    const std::string folder = extractFileDir(joinPath(extraction.destFolder, "x"));
    for (const TExtractedFile& f : r.results) {
        if (f.path.empty() || extractFileDir(f.path) != folder) continue;
        const std::string name = extractFileName(f.path);
        std::string base;
        // rarPartNumber also yields the set's base name, used to match the later volumes.
        const long part = rarPartNumber(name, &base);
        const bool whole = f.status == TExtractStatus::Complete && !r.failed;
        if (!early_) {
            // An unpack starts only from a whole volume numbered 0 or 1, of a set not recorded as
            // unpacked.
            if (part < 0 || part > 1 || !whole || ppState_.unpackedSet(name)) continue;
            startEarlyUnpack(name, base);
            continue;
        }
        // Each later volume of the set is passed on under the lock and the waiting thread is
        // woken.
        const std::lock_guard lock(early_->m);
        if (!belongsToRarSet(name, early_->base)) continue;
        if (whole)
            early_->arrived.insert(name);
        else
            early_->over = true;
        early_->cv.notify_all();
    }
}

// wait: the job stops, and the unpack with it at its next volume; else only no more volumes will come.
void TJob_DownloadArticles::stopEarlyUnpack(bool wait) {
    if (early_) {
        const std::lock_guard lock(early_->m);
        early_->over = true;
        // A stop once asked for stays: a later call without wait does not clear `stopped`.
        early_->stopped = early_->stopped || wait;
        early_->cv.notify_all();
    }
    if (!wait) return;
    // With wait, the thread is joined; it ends at its next wait, since `stopped` is set.
    if (earlyThread_.joinable()) earlyThread_.join();
    early_.reset();
}

void TJob_DownloadArticles::stopPostProcessThread() {
    if (ppRun_) {
        ppRun_->cancel = true;
        // The job is unlinked before the join, so anything the thread posts afterwards does
        // nothing.
        ppRun_->job = nullptr;
        ppRun_.reset();
    }
    if (ppThread_.joinable()) ppThread_.join();
}

// A stop while post-processing runs: files put under their own names for the
// check get their mark back unless a set was found whole with them since, so
// nothing broken carries a clean name. The next run puts them back again.
void TJob_DownloadArticles::remarkIncomplete() {
    const std::string folder = extraction.destFolder;
    std::set<std::string> whole;
    // Names of files belonging to stored sets whose files are unchanged on disk.
    for (const auto& s : files_.loadState().sets)
        if (unchanged(folder, s.files))
            for (const TFileStamp& f : s.files) whole.insert(f.name);
    constexpr std::string_view kMark = ".incomplete";
    for (const std::string& path : ppIncomplete_) {
        if (path.size() <= kMark.size() || path.compare(path.size() - kMark.size(), kMark.size(), kMark) != 0) continue;
        // "dir/a.rar.incomplete" gives "dir/a.rar".
        const std::string now = path.substr(0, path.size() - kMark.size());
        // Skipped when the file belongs to a whole set, when the marked name still exists, or when
        // the unmarked file is not there.
        if (whole.count(extractFileName(now)) || fileExists(path) || !fileStamp(extractFileDir(now), extractFileName(now)))
            continue;
        // A rename that never replaces an existing file.
        renameNoReplace(now, path);
    }
}

void TJob_DownloadArticles::postProcessChecked(TPostProcessCheck check, TPostProcessState st) {
    // The thread posted this just before returning, so the join is short and frees ppThread_ for
    // the next round.
    if (ppThread_.joinable()) ppThread_.join();
    ppRun_.reset();
    // A result arriving after a stop or a stage change is dropped.
    if (state() != TJobState::Processing || ppStage_ != PPStage::Checking) return;
    guarded([&] {
        ppState_ = std::move(st);
        std::vector<std::string> notes = std::move(ppCheck_.notes);  // of an earlier round
        ppCheck_ = std::move(check);
        // Notes of an earlier round stay ahead of this round's notes.
        ppCheck_.notes.insert(ppCheck_.notes.begin(), notes.begin(), notes.end());
        // Per set short of blocks: the smallest of its held volumes that cover the need. A volume
        // fetched in an earlier round may have come damaged: then this is the next round.
        std::vector<int32_t> fetch;
        for (TPar2SetCheck& s : ppCheck_.sets) {
            const uint64_t need = s.blocksShort();
            if (need == 0) continue;
            const std::string base = par2BaseName(s.index);
            // Released volumes of this set that came done but incomplete are reported as damaged.
            for (const int32_t id : ppState_.volumesReleased) {
                const TRememberItem* it = remember_.findItem(id);
                const int32_t index = fileIndexOf(id);
                if (!it || !it->done || !it->incomplete || index < 0) continue;
                const std::string name = subjectFileName(displaySubjectOf(index));
                if (iequals(par2BaseName(name), base)) s.damagedVolumes.push_back(name);
            }
            std::vector<int32_t> ids;
            std::vector<uint64_t> blocks;
            for (const auto& [id, name] : heldFiles_) {
                if (!iequals(par2BaseName(name), base)) continue;
                ids.push_back(id);
                blocks.push_back(parsePar2VolumeName(name)->blocks);
            }
            // Picks held volumes whose blocks cover the shortfall. If even all of them would not,
            // their blocks are only reported as not fetched.
            const auto chosen = chooseRecoveryVolumes(blocks, need);
            if (!chosen) {
                for (uint64_t b : blocks) s.recoveryNotFetched += b;
                continue;
            }  // not enough: the repair step says so, nothing fetched in vain
            for (size_t i : *chosen) fetch.push_back(ids[i]);
        }
        // No volume to fetch: the repair or finishing step starts now.
        if (fetch.empty()) {
            startPostProcessThread(false);
            return;
        }
        for (int32_t id : fetch) {
            messages.push_back("Fetching recovery volume " + heldFiles_[id]);
            heldFiles_.erase(id);
            // Released volumes are no longer held, and the release is saved, so a restart does not
            // hold them again.
            ppState_.volumesReleased.insert(id);
            const int32_t index = fileIndexOf(id);
            if (index < 0) continue;
            const TDLFileInfo& f = list_.item(static_cast<size_t>(index));
            for (size_t p = 0; p < f.parts.count(); ++p) bytesToFetch_ += partBytes(index, static_cast<int32_t>(p + 1));
            ++volumesFetched_;
        }
        files_.saveState(ppState_);
        ppStage_ = PPStage::FetchingVolumes;
        // The cursor starts over; startNextPart now reaches the released volumes, and the other
        // files are already done.
        currentFile_ = 0;
        nextPart_ = 1;
        // When these fetches end, endIfDone sees FetchingVolumes and starts a fresh check.
        setState(TJobState::Running);
        schedule();
    });
}

void TJob_DownloadArticles::postProcessEnded(TPostProcessResult result, TPostProcessState st) {
    // Joined as in postProcessChecked; the thread has already posted its result.
    if (ppThread_.joinable()) ppThread_.join();
    ppRun_.reset();
    // Only a result for the finishing stage counts; anything later is ignored.
    if (state() != TJobState::Processing || ppStage_ != PPStage::Finishing) return;
    guarded([&] {
        ppState_ = std::move(st);
        ppStage_ = PPStage::Done;
        for (const std::string& n : result.notes) messages.push_back(n);
        if (result.outcome != TPostProcessOutcome::NothingToDo) messages.push_back("Post-processing: " + result.line());
        ppResult_ = std::move(result);
        // With the stage Done, endIfDone turns the result into the job's final state.
        endIfDone();
    });
}

}  // namespace qor
