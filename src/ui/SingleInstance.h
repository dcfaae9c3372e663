#pragma once
// One running qor per user and data folder: the first start listens on a
// local socket in the user's runtime folder; a second start hands its NZB
// argument over that socket and ends. A socket left by a crashed run is
// noticed (nobody answers on it) and replaced.

#include <QObject>
#include <QString>

class QLocalServer;

namespace qor::ui {

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // What one hand-over may carry: a path, never more.
    static constexpr int kMaxMessageBytes = 64 * 1024;

    // The socket for the data folder (its own per folder, so two data
    // folders can run side by side).
    static QString defaultSocketPath(const QString& dataFolder);

    explicit TSingleInstance(QString socketPath, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Becomes the running instance; false when another one answers.
    bool listen();
    // Hands the argument (may be empty) to the running instance; false when
    // none took it.
    static bool sendToRunning(const QString& socketPath, const QString& argument, int timeoutMs = 3000);
    const QString& socketPath() const { return path_; }
    // The data folder moved: a later start finds the new folder through the
    // locator file and asks at that folder's socket, so this instance listens
    // there too (in place of an earlier move's). False when another instance
    // answers there.
    bool follow(const QString& dataFolder);

signals:
    // A second start's argument (empty: it only wants the window shown).
    void received(const QString& argument);

private:
    void accept();
    QString path_;
    QLocalServer* server_ = nullptr;
    TSingleInstance* followed_ = nullptr;  // a child: the moved folder's socket
};

}  // namespace qor::ui
