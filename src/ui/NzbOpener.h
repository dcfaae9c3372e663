#pragma once
// Opening an NZB file: reading and filing it into its database (and making
// its download list) runs on a thread of its own, so a large file never
// stops the window; the questions, the list of NZB files and the download
// job are the main thread's. One file at a time, in the order asked.

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "headers/MessageHeaders.h"
#include "headers/NZB.h"
#include "ui/NzbActions.h"

namespace qor {
class TEngine;
class TDownloadList;
}  // namespace qor

namespace qor::ui {

class TNzbOpener : public QObject {
    Q_OBJECT
public:
    explicit TNzbOpener(TEngine& engine, QObject* parent = nullptr);
    ~TNzbOpener() override;

    // Queues the file for the server (the job's server).
    void open(const std::string& path, const std::string& server);
    bool busy() const;
    // Before the engine shuts down: waits for a file being read and makes no
    // more jobs (the queues are about to go).
    void stop();

    // The list of NZB files the new entries go into (the thread reads a
    // copy); while it is null or listWritable says no, nothing is imported.
    TNZBList* list = nullptr;
    std::function<bool()> listWritable;
    // Asked on the main thread once the file is in its database and listed.
    // Unset: a download job, mode Normal, and the entry kept.
    std::function<TNzbAddDecision(const std::string& name, const TMH_Statistics& stats)> decide;

signals:
    // ok: the file was read (and handled as decided); otherwise message says why not.
    void opened(const QString& path, bool ok, const QString& message);
    // The file was imported before (same path and size): nothing was read.
    void alreadyListed(const std::string& name);
    // A new entry is in the list (before the questions), and when it is not
    // to be kept, it left again.
    void listed(const std::string& name);
    void unlisted(const std::string& name);
    // A download job of the file was queued.
    void jobAdded(const std::string& name);

private:
    struct Request {
        std::string path;
        std::string server;
    };
    struct Result {
        TNZBDef entry;
        bool alreadyImported = false;
        TMH_Statistics stats;
        std::unique_ptr<TDownloadList> list;
        std::string password;  // the NZB file's, kept with its job
        std::string error;
    };
    void startNext();
    static Result importFile(const std::string& home, const std::string& path, TNZBList list);
    void addJob(const Request& request, Result& result, int mode);
    void finish(const Request& request, Result result);

    TEngine& engine_;
    std::deque<Request> waiting_;
    bool running_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace qor::ui
