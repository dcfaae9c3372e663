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
    if (thread_.joinable()) thread_.join();
}

bool TNzbOpener::busy() const { return running_ || !waiting_.empty(); }

void TNzbOpener::stop() {
    stopped_ = true;
    waiting_.clear();
    if (thread_.joinable()) thread_.join();
}

void TNzbOpener::open(const std::string& path, const std::string& server) {
    if (stopped_) return;
    waiting_.push_back({path, server});
    if (!running_) startNext();
}

void TNzbOpener::startNext() {
    if (waiting_.empty()) return;
    if (thread_.joinable()) thread_.join();  // the last one has posted its result already
    running_ = true;
    Request request = waiting_.front();
    waiting_.pop_front();
    const std::string home = engine_.home().path();
    thread_ = std::thread([this, request, home] {
        auto result = std::make_shared<Result>(importFile(home, request.path));
        QMetaObject::invokeMethod(
            this, [this, request, result] { finish(request, std::move(*result)); }, Qt::QueuedConnection);
    });
}

TNzbOpener::Result TNzbOpener::importFile(const std::string& homePath, const std::string& path) {
    Result r;
    try {
        // A manager of this thread's own: the file's database is new and
        // nobody else has it open until the job is made.
        const THomePath home(homePath);
        TMessageHeaderManager manager(&home);
        TNZBList list;
        const LoadResult loaded = list.loadFromFile(home.nzbListFile());
        if (loaded.status == LoadStatus::Unreadable)
            throw EQorError("The list of NZB files (" + home.nzbListFile() + ") is damaged; it is kept as it is");
        TNZBImportResult imported = importNZBFile(path, list, manager);
        r.name = imported.name;
        if (!imported.alreadyImported) {
            if (imported.stats.files == 0) {
                list.remove(imported.index);
                if (TNZBHeaders* db = manager.openNZB(imported.name, true)) {
                    db->clear();
                    manager.release(db);
                }
                throw EQorError("The NZB file lists nothing to download: " + path);
            }
            list.saveToFile(home.nzbListFile());
        }
        TNZBHeaders* db = manager.openNZB(imported.name, true);
        if (!db) throw EQorError("The NZB database of \"" + imported.name + "\" is missing");
        try {
            r.list = nzbDownloadList(*db);
        } catch (...) {
            manager.release(db);
            throw;
        }
        manager.release(db);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

void TNzbOpener::finish(const Request& request, Result result) {
    running_ = false;
    if (stopped_) return;
    const QString path = QString::fromStdString(request.path);
    QString message;
    bool ok = false;
    try {
        if (!result.error.empty()) throw EQorError(result.error);
        auto job = TJob_DownloadArticles::create(
            *result.list, engine_.settings(), engine_.home(), &engine_.pool(), &engine_.headerManager(),
            &engine_.extractQueue(), request.server, TSourceKind::Nzb, result.name, engine_.includeList().items(),
            engine_.excludeList().items());
        if (!job) throw EQorError("The NZB file lists nothing to download");
        std::unique_ptr<TBaseJob> base = std::move(job);
        if (!engine_.jobQueue().addJob(base, true, false)) {
            base->beforeRemove();
            throw EQorError("A job for this NZB file is in the queue already");
        }
        ok = true;
    } catch (const std::exception& e) {
        message = QString::fromStdString(e.what());
    }
    emit opened(path, ok, message);
    startNext();
}

}  // namespace qor::ui
