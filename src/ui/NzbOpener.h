#pragma once
// Opening an NZB file for download: reading and filing it into its
// database (and making its download list) runs on a thread of its own, so
// a large file never stops the window; the download job is made on the main
// thread. One file at a time, in the order asked.

#include <QObject>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

signals:
    // ok: a job was added; otherwise message says why not.
    void opened(const QString& path, bool ok, const QString& message);

private:
    struct Request {
        std::string path;
        std::string server;
    };
    struct Result {
        std::string name;
        std::unique_ptr<TDownloadList> list;
        std::string error;
    };
    void startNext();
    static Result importFile(const std::string& home, const std::string& path);
    void finish(const Request& request, Result result);

    TEngine& engine_;
    std::deque<Request> waiting_;
    bool running_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace qor::ui
