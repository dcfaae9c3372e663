/*
 * Imports NZB files one at a time. open() queues a request, and startNext() runs importFile on a
 * worker thread with a copy of the NZB list. The result is posted back to finish() on the main
 * thread, which lists the entry, asks decide, queues the download job, keeps or drops the entry,
 * emits opened and starts the next request. running_ covers both the thread and the questions, and
 * stopped_ makes a pending finish return without acting.
 */
#include "ui/NzbOpener.h"

#include "articles/DownloadList.h"
#include "common/Errors.h"
#include "download/Job_DownloadArticles.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NZB.h"
#include "headers/NZBHeaders.h"
#include "shell/Engine.h"

namespace qor::ui {

TNzbOpener::TNzbOpener(TEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

TNzbOpener::~TNzbOpener() {
    // The worker captures this, so it must end before the object is gone.
    if (thread_.joinable()) thread_.join();
}

// Busy while a file is being read or asked about, or while requests are waiting.
bool TNzbOpener::busy() const { return running_ || !waiting_.empty(); }

void TNzbOpener::stop() {
    stopped_ = true;
    // Waiting requests are dropped. A result already posted reaches finish(), which only clears
    // running_ once stopped_ is set.
    waiting_.clear();
    if (thread_.joinable()) thread_.join();
}

void TNzbOpener::open(const std::string& path, const std::string& server) {
    if (stopped_) return;
    waiting_.push_back({path, server});
    // While one file is in progress the request just waits; finish() calls startNext() when it is
    // done.
    if (!running_) startNext();
}

void TNzbOpener::startNext() {
    if (running_ || waiting_.empty()) return;
    if (thread_.joinable()) thread_.join();  // the last one has posted its result already
    running_ = true;
    Request request = waiting_.front();
    waiting_.pop_front();
    // Only the path string crosses to the thread, which builds its own THomePath.
    const std::string home = engine_.home().path();
    // Without a usable list no thread starts. The error is still posted as a queued call, so
    // finish() runs later, in order, and never from inside open().
    if (!list || (listWritable && !listWritable())) {
        auto result = std::make_shared<Result>();
        result->error = "The list of NZB files (" + engine_.home().nzbListFile() + ") is damaged; it is kept as it is";
        QMetaObject::invokeMethod(
            this, [this, request, result] { finish(request, std::move(*result)); }, Qt::QueuedConnection);
        return;
    }
    // The thread gets its own copy of the list, so the main thread may go on changing *list while
    // it runs.
    thread_ = std::thread([this, request, home, copy = *list]() mutable {
        // Result holds a unique_ptr and cannot be copied, so it travels in a shared_ptr to keep
        // the posted lambda copyable.
        auto result = std::make_shared<Result>(importFile(home, request.path, std::move(copy)));
        QMetaObject::invokeMethod(
            this, [this, request, result] { finish(request, std::move(*result)); }, Qt::QueuedConnection);
    });
}

TNzbOpener::Result TNzbOpener::importFile(const std::string& homePath, const std::string& path, TNZBList list) {
    Result r;
    try {
        // A manager of this thread's own: the file's database is new and
        // nobody else has it open until it is listed.
        const THomePath home(homePath);
        TMessageHeaderManager manager(&home);
        TNZBImportResult imported = importNZBFile(path, list, manager);
        r.entry = list.item(imported.index);
        r.alreadyImported = imported.alreadyImported;
        // An already-imported file returns with only its entry; no stats or download list are
        // made.
        if (r.alreadyImported) return r;
        r.password = imported.password;
        r.stats = imported.stats;
        // With zero files the new database is cleared before the error is raised.
        if (imported.stats.files == 0) {
            if (TNZBHeaders* db = manager.openNZB(imported.name, true)) {
                db->clear();
                manager.release(db);
            }
            throw EQorError("The NZB file lists nothing to download: " + path);
        }
        TNZBHeaders* db = manager.openNZB(imported.name, true);
        if (!db) throw EQorError("The NZB database of \"" + imported.name + "\" is missing");
        try {
            r.list = nzbDownloadList(*db);
        } catch (...) {
            // The database is released before the exception goes on to the outer catch, which
            // records its message.
            manager.release(db);
            throw;
        }
        manager.release(db);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

void TNzbOpener::addJob(const Request& request, Result& result, int mode) {
    auto job = TJob_DownloadArticles::create(
        *result.list, engine_.settings(), engine_.home(), &engine_.pool(), &engine_.headerManager(),
        &engine_.extractQueue(), request.server, TSourceKind::Nzb, result.entry.name, engine_.includeList().items(),
        engine_.excludeList().items());
    if (!job) throw EQorError("The NZB file lists nothing to download");
    job->setPassword(result.password);
    std::unique_ptr<TBaseJob> base = std::move(job);
    // Normal: queued to run; Now: started at once; Later: waits to be activated.
    if (!engine_.jobQueue().addJob(base, mode != 2, mode == 1)) {
        base->beforeRemove();
        throw EQorError("A job for this NZB file is in the queue already");
    }
    emit jobAdded(result.entry.name);
}

void TNzbOpener::finish(const Request& request, Result result) {
    // running_ stays set while the questions are open, so a file opened
    // meanwhile waits its turn.
    if (stopped_) {
        running_ = false;
        return;
    }
    const QString path = QString::fromStdString(request.path);
    QString message;
    bool ok = false;
    try {
        // A thread error is rethrown so that one catch produces the message for every failure.
        if (!result.error.empty()) throw EQorError(result.error);
        if (result.alreadyImported) {
            emit alreadyListed(result.entry.name);
        } else {
            list->append(result.entry);
            emit listed(result.entry.name);
            // This default is used when decide is unset: download, mode Normal, keep the entry.
            TNzbAddDecision d{true, 0, true};
            if (decide) d = decide(result.entry.name, result.stats);
            if (stopped_) {  // the window closed while it asked
                running_ = false;
                return;
            }
            std::string jobError;
            // A failure to queue the job is held back until the list has been saved or the entry
            // removed.
            if (d.download) {
                try {
                    addJob(request, result, d.mode);
                } catch (const std::exception& e) {
                    jobError = e.what();
                }
            }
            // The index is looked up by name after the questions, because the list may have
            // changed while they were open.
            const int index = list->indexOfName(result.entry.name);
            if (d.addToList) {
                list->saveToFile(engine_.home().nzbListFile());
            } else if (index >= 0) {
                // Its database stays: a job may be reading it.
                list->remove(static_cast<size_t>(index));
                emit unlisted(result.entry.name);
            }
            if (!jobError.empty()) throw EQorError(jobError);
        }
        ok = true;
    } catch (const std::exception& e) {
        message = QString::fromStdString(e.what());
    }
    // running_ is cleared before opened is emitted, so the startNext() call after it can begin the
    // next request.
    running_ = false;
    emit opened(path, ok, message);
    startNext();
}

}  // namespace qor::ui
