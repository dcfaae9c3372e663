#pragma once
// The dispatcher of the desktop program: calls from the worker threads run
// as queued events of the Qt main loop.

#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/Dispatcher.h"

namespace qor::ui {

class TQtDispatcher : public QObject, public Dispatcher {
    Q_OBJECT
public:
    // The constructing thread is the main thread (the one running the Qt loop).
    TQtDispatcher();
    ~TQtDispatcher() override;

    void post(std::function<void()> fn) override;
    bool callSync(std::function<void()> fn, const CancelSignal* abandon = nullptr) override;
    void close() override;
    bool isClosed() const override;
    bool isMainThread() const override;

private:
    struct Waiter {
        bool running = false;
        bool done = false;
        bool refused = false;
    };
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::shared_ptr<Waiter>> waiters_;
    bool closed_ = false;
};

}  // namespace qor::ui
