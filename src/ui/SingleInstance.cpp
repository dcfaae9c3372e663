/*
 * Keeps one running instance per socket path. listen probes the path, returns false if someone
 * answers, and otherwise becomes the server. A second start calls sendToRunning, which writes the
 * UTF-8 argument ending in a NUL byte and waits for "ok". accept buffers each client's bytes until
 * the NUL, answers, and emits received. follow adds a child instance listening at a moved data
 * folder's socket and forwards its received signal.
 */
#include "ui/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace qor::ui {

QString TSingleInstance::defaultSocketPath(const QString& dataFolder) {
    // Falls back to the temporary folder when the platform has no runtime folder.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    // The first 16 hex characters of the SHA-256 of the cleaned path, so "/a/b/" and "/a/b" share
    // one socket.
    const QByteArray key =
        QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return runtime + "/qor-" + QString::fromLatin1(key) + ".sock";
}

TSingleInstance::TSingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {}

TSingleInstance::~TSingleInstance() {
    if (server_) server_->close();  // removes the socket file
}

bool TSingleInstance::listen() {
    if (server_) return true;
    // Someone answering there is a running instance; silence is a socket a
    // crash left behind, which listen() replaces.
    {
        QLocalSocket probe;
        probe.connectToServer(path_);
        // One second for the probe; a connection means another instance is running.
        if (probe.waitForConnected(1000)) {
            probe.abort();
            return false;
        }
    }
    auto* server = new QLocalServer(this);
    // Restricts the socket to the current user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path_)) {
        // A failed listen is retried once after removing the leftover socket file.
        QLocalServer::removeServer(path_);
        if (!server->listen(path_)) {
            delete server;
            return false;
        }
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::accept);
    return true;
}

bool TSingleInstance::follow(const QString& dataFolder) {
    const QString path = defaultSocketPath(dataFolder);
    // Following the same path again changes nothing; any other path first drops the earlier
    // follower.
    if (followed_ && followed_->socketPath() == path) return true;
    delete followed_;
    followed_ = nullptr;
    // When the moved folder maps to this instance's own socket, no child is needed.
    if (path == path_) return true;
    auto* next = new TSingleInstance(path, this);
    if (!next->listen()) {
        delete next;
        return false;
    }
    connect(next, &TSingleInstance::received, this, &TSingleInstance::received);
    followed_ = next;
    return true;
}

void TSingleInstance::accept() {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        auto* buffer = new QByteArray;
        // Each connection's buffer is freed together with its socket.
        connect(s, &QObject::destroyed, this, [buffer] { delete buffer; });
        connect(s, &QLocalSocket::readyRead, this, [this, s, buffer] {
            buffer->append(s->readAll());
            // The limit is checked before searching for the NUL, so a client sending more than 64
            // KiB without one is cut off.
            if (buffer->size() > kMaxMessageBytes) {
                s->abort();
                return;
            }
            const qsizetype end = buffer->indexOf('\0');
            if (end < 0) return;
            const QString argument = QString::fromUtf8(buffer->left(end));
            // Three bytes, "ok" with its terminating NUL, which is what sendToRunning waits for.
            s->write("ok", 3);
            s->flush();
            s->disconnectFromServer();
            emit received(argument);
        });
        // A client that never finishes its message is dropped.
        QTimer::singleShot(5000, s, [s] { s->abort(); });
    }
}

bool TSingleInstance::sendToRunning(const QString& socketPath, const QString& argument, int timeoutMs) {
    QLocalSocket s;
    s.connectToServer(socketPath);
    if (!s.waitForConnected(timeoutMs)) return false;
    QByteArray message = argument.toUtf8();
    // Rejected at 65536 bytes, so the message with its NUL is at most 65536 bytes, which the
    // receiver accepts because it aborts only above the limit.
    if (message.size() >= kMaxMessageBytes) return false;
    message.append('\0');
    s.write(message);
    if (!s.waitForBytesWritten(timeoutMs)) return false;
    // The answer says the running instance read the whole argument.
    QByteArray answer;
    while (answer.size() < 3 && s.waitForReadyRead(timeoutMs)) answer += s.readAll();
    return answer.startsWith("ok");
}

}  // namespace qor::ui
