#pragma once

#include "http/api_router.h"
#include "server_context.h"

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QPointer>

class QWebSocket;

namespace server {

class LiveAnswerRelay;

// GET /api/live/<sessionId> upgraded to a WebSocket: the answers of the
// session's questions as they grow ("answer_delta" messages).
class LiveAnswerApi : public QObject {
    Q_OBJECT
public:
    static constexpr auto kPathPrefix = "/api/live/";
    // The client only listens; what it may send is small.
    static constexpr qint64 kMaxIncomingBytes = 1024;
    // Answer updates the client has not taken yet; past this it is closed.
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;

    LiveAnswerApi(ServerContext &context, ApiRouter &router);
    ~LiveAnswerApi() override;

    void registerRoutes();
    void accept(QWebSocket *socket);

    // With several server processes on one database: updates also go to the
    // sockets that other processes hold, and theirs come to ours.
    void setRelay(LiveAnswerRelay *relay);

    // The session stopped running (paused, ended, out of time): its sockets
    // here are told so in a "session_stopped" message, before they are closed
    // with the same reason, so that the client knows a new socket would be
    // refused the same way and stops reconnecting.
    void sessionStopped(const QString &sessionId, SessionStatus status, const QString &reason);

    // Sends an answer update to every live socket of the session, wherever it is.
    // The last update of an answer may carry the document lines it drew on.
    void publishDelta(const QString &sessionId, const QString &turnId, int sequence,
                      const QString &question, const QString &answer,
                      const QJsonArray &sources = {});
    int listeners(const QString &sessionId) const;

private:
    struct Listener {
        Identity identity;
        SessionRecord session;
    };
    // Throws ApiError when the caller may not listen to the session.
    Listener check(const QString &sessionId, const QByteArray &authorization);
    // Refuses an upgraded socket of a session that is not running, with the
    // message and close its open sockets got when it stopped.
    void refuseStopped(QWebSocket *socket, const SessionRecord &session);
    void send(const QString &sessionId, const QString &turnId, int sequence,
              const QString &question, const QString &answer, const QJsonArray &sources = {});
    // A process announced an update: the turn's updates this process has not
    // sent yet go to its sockets of the session, in order.
    void relayed(const QString &sessionId, const QString &turnId, int sequence);

    ServerContext &context_;
    ApiRouter &router_;
    QMultiHash<QString, QPointer<QWebSocket>> sockets_;
    LiveAnswerRelay *relay_ = nullptr;
    // With a relay: the latest sequence sent to this process's sockets, by
    // session and turn, for the sessions that have one here.
    QHash<QString, QHash<QString, int>> sent_;
};

}  // namespace server
