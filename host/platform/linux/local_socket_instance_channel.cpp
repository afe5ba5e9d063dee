#include "local_socket_instance_channel.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

Q_LOGGING_CATEGORY(lcInstance, "velquor.host")

namespace {

// SO_PEERCRED names the effective user of the peer when it connected or
// started listening.
bool peerIsThisUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

}  // namespace

std::optional<QString> LocalSocketInstanceChannel::privateRuntimeFolder() {
    // Qt's runtime location falls back to a folder under /tmp that another
    // user may have made first, and to /tmp itself when that fails; so the
    // folder is checked here and nothing else is taken in its place.
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return std::nullopt;
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0) return std::nullopt;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return std::nullopt;
    return folder;
}

LocalSocketInstanceChannel::LocalSocketInstanceChannel(QString folder, QObject *parent)
    : QObject(parent) {
    if (folder.isEmpty()) {
        if (const auto runtime = privateRuntimeFolder()) {
            folder = *runtime;
        } else {
            qCWarning(lcInstance) << "Velquor single instance: no private runtime folder "
                                     "(XDG_RUNTIME_DIR); starting without the channel";
        }
    }
    if (!folder.isEmpty()) path_ = QDir(folder).filePath(QString::fromLatin1(kName));
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.setMaxPendingConnections(4);
    connect(&server_, &QLocalServer::newConnection, this, &LocalSocketInstanceChannel::accept);
}

bool LocalSocketInstanceChannel::sendToRunningInstance(const QByteArray &message) {
    // Start-up runs this before any window exists, so the bounded waits block
    // nothing the user sees.
    if (path_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path_);
    const int deadline = static_cast<int>(kDeadline.count());
    if (!socket.waitForConnected(deadline)) return false;
    // Only an instance of this user may keep this launch from starting.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        qCWarning(lcInstance) << "Velquor single instance: a program of another user answered; "
                                 "starting on its own";
        socket.abort();
        return false;
    }
    socket.write(message.left(kMaxMessage - 1) + '\n');
    const bool written = socket.waitForBytesWritten(deadline);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(deadline);
    return written;
}

bool LocalSocketInstanceChannel::listen(std::function<void(const QByteArray &)> received) {
    received_ = std::move(received);
    if (path_.isEmpty()) return false;
    if (server_.isListening()) return true;
    if (server_.listen(path_)) return true;
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        // A socket nobody answers on is left over from an instance that
        // crashed; a live one would have taken the message before we got here.
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (!probe.waitForConnected(static_cast<int>(kDeadline.count()))) {
            QLocalServer::removeServer(path_);
            if (server_.listen(path_)) return true;
        }
    }
    qCWarning(lcInstance) << "Velquor single instance: cannot listen:" << server_.errorString();
    return false;
}

void LocalSocketInstanceChannel::stopListening() {
    received_ = nullptr;
    // Closing removes the socket file.
    server_.close();
}

void LocalSocketInstanceChannel::accept() {
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        if (!peerIsThisUser(socket->socketDescriptor())) {
            qCWarning(lcInstance) << "Velquor single instance: refused a peer of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guarded(socket);
        auto buffer = std::make_shared<QByteArray>();
        auto finish = [this, guarded, buffer] {
            if (!guarded || guarded->property("done").toBool()) return;
            guarded->setProperty("done", true);
            const qsizetype end = buffer->indexOf('\n');
            const QByteArray message = end >= 0 ? buffer->left(end) : *buffer;
            guarded->abort();
            guarded->deleteLater();
            if (!message.isEmpty() && received_) received_(message);
        };
        connect(socket, &QLocalSocket::readyRead, this, [guarded, buffer, finish] {
            if (!guarded) return;
            buffer->append(guarded->readAll());
            if (buffer->size() >= kMaxMessage) {
                guarded->setProperty("done", true);
                guarded->abort();
                guarded->deleteLater();
                return;
            }
            if (buffer->contains('\n')) finish();
        });
        connect(socket, &QLocalSocket::disconnected, this, finish);
        // A peer that connects and says nothing is not kept waiting for.
        QTimer::singleShot(kDeadline, socket, [guarded] {
            if (guarded) {
                guarded->setProperty("done", true);
                guarded->abort();
                guarded->deleteLater();
            }
        });
    }
}

}  // namespace host
