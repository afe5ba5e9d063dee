#pragma once

#include "host/platform/instance_channel.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace host {

// A Unix socket named "app.velquor.showExistingInstance" in the user's runtime
// folder ($XDG_RUNTIME_DIR, which only the user can enter). The socket itself
// is owner-only and both ends check the other's user id, so no other user can
// reach a running instance, nor answer for one, even where the folder is
// shared. Without a private runtime folder there is no channel: every launch
// starts on its own. Messages are one line of at most kMaxMessage bytes.
class LocalSocketInstanceChannel : public QObject, public InstanceChannel {
public:
    static constexpr const char *kName = "app.velquor.showExistingInstance";
    static constexpr auto kDeadline = std::chrono::milliseconds(2000);
    static constexpr qint64 kMaxMessage = 4096;

    // folder: where the socket lives; empty for the user's runtime folder.
    explicit LocalSocketInstanceChannel(QString folder = {}, QObject *parent = nullptr);

    // $XDG_RUNTIME_DIR when it is an absolute folder of this user that no one
    // else may enter; none otherwise.
    static std::optional<QString> privateRuntimeFolder();
    // Empty without a channel.
    QString socketPath() const { return path_; }

    bool sendToRunningInstance(const QByteArray &message) override;
    bool listen(std::function<void(const QByteArray &message)> received) override;
    void stopListening() override;

private:
    void accept();

    QString path_;
    QLocalServer server_;
    std::function<void(const QByteArray &)> received_;
};

}  // namespace host
