/*
 * Pushes growing answers to the WebSocket clients of a session. The caller is checked at the
 * upgrade and again in accept(), which registers the socket in sockets_. publishDelta() sends to
 * the sockets here and then, if a relay is set, publishes the update; announcements come back
 * through relayed(), which reads the missing updates from the store. sent_ links the two paths: it
 * holds how far each turn got, so that an update sent directly is not sent again.
 */
#include "live_answer_api.h"

#include "domain/session_service.h"
#include "http/api_error.h"
#include "live_answer_relay.h"
#include "session_sockets.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrl>
#include <QWebSocket>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorServer)

namespace server {

LiveAnswerApi::LiveAnswerApi(ServerContext &context, ApiRouter &router)
    : context_(context), router_(router) {}

// The sockets are children of this object and are deleted after its members are gone. Their
// disconnected handler uses sockets_ and sent_, so it must be cut off first.
LiveAnswerApi::~LiveAnswerApi() {
    for (const auto &socket : std::as_const(sockets_)) {
        if (socket) socket->disconnect(this);
    }
}

namespace {

// Built in one place so that a connected client and a late one get the same message.
QString stoppedMessage(SessionStatus status, const QString &reason) {
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "session_stopped"},
                                                       {"status", toText(status)},
                                                       {"reason", reason}})
                                 .toJson(QJsonDocument::Compact));
}

}  // namespace

LiveAnswerApi::Listener LiveAnswerApi::check(const QString &sessionId,
                                             const QByteArray &authorization) {
    const auto identity = router_.authenticateHeader(authorization);
    if (!identity) throw ApiError(401, QStringLiteral("Session authorization is required."));
    // An id outside 1 to 128 characters is answered as not found, without a lookup.
    if (sessionId.isEmpty() || sessionId.size() > 128) {
        throw ApiError(404, QStringLiteral("Session not found."));
    }
    return {*identity, context_.sessions.owned(identity->userId, sessionId)};
}

void LiveAnswerApi::refuseStopped(QWebSocket *socket, const SessionRecord &session) {
    const auto reason = SessionSockets::stoppedReason(session.status);
    SessionSockets::refuse(socket, this, stoppedMessage(session.status, reason),
                           SessionSockets::kSessionStopped, reason);
}

// This only sends the message; closing the sockets is left to the caller and has to come
// afterwards. The loop stops at the first other key because equal keys lie next to each other in a
// QMultiHash.
void LiveAnswerApi::sessionStopped(const QString &sessionId, SessionStatus status,
                                   const QString &reason) {
    const auto text = stoppedMessage(status, reason);
    for (auto it = sockets_.constFind(sessionId); it != sockets_.cend() && it.key() == sessionId;
         ++it) {
        if (*it) (*it)->sendTextMessage(text);
    }
}

void LiveAnswerApi::registerRoutes() {
    router_.addWebSocket(QStringLiteral("/api/live/<arg>"),
                         [this](const QHttpServerRequest &request, const QString &argument) {
                             check(QUrl::fromPercentEncoding(argument.toUtf8()),
                                   request.value("authorization"));
                         });
}

void LiveAnswerApi::accept(QWebSocket *socket) {
    // The prefix is cut from the encoded path and the rest decoded once, as at the upgrade:
    // "/api/live/a%20b" loses its first 10 characters and gives "a b".
    const auto encoded = socket->requestUrl()
                             .path(QUrl::FullyEncoded)
                             .mid(qsizetype(std::char_traits<char>::length(kPathPrefix)));
    const auto sessionId = QUrl::fromPercentEncoding(encoded.toUtf8());
    Listener listener;
    try {
        listener = check(sessionId, socket->request().rawHeader("authorization"));
        // As for the speech socket: time that ran out or a quiet period that
        // passed is counted first, so the status read next is the present one.
        listener.session = context_.sessions.ownedSettled(listener.identity.userId, sessionId);
    } catch (const std::exception &error) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      router_.refusalOf(error).message());
        // The socket has no parent yet, so it has to be deleted here.
        socket->deleteLater();
        return;
    }
    const SessionRecord &session = listener.session;
    // Refused on the open socket rather than at the upgrade: a failed
    // upgrade reaches a WebSocket client without its body, and the client
    // must read why, or it would retry a stopped session for ever.
    if (session.status != SessionStatus::Active) {
        refuseStopped(socket, session);
        return;
    }
    socket->setParent(this);
    // Both limits are needed: a message can be made of many small frames.
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxIncomingBytes));
    // One listener per session: a reconnecting client replaces its old socket.
    for (const auto &earlier : sockets_.values(session.id)) {
        // values() returns a copy, so the loop stays valid even if closing a socket removes its
        // entry.
        if (earlier) {
            earlier->close(QWebSocketProtocol::CloseCodeNormal,
                           QStringLiteral("Replaced by a newer connection."));
        }
    }
    sockets_.insert(session.id, socket);
    if (context_.sockets) {
        context_.sockets->add(socket, session.id, listener.identity.userId,
                              listener.identity.familyId);
    }
    // The client sends nothing; anything it does send is ignored.
    connect(socket, &QWebSocket::disconnected, this, [this, socket, id = session.id] {
        // Removes just this pair, as a newer socket may already be stored under the same id.
        sockets_.remove(id, QPointer<QWebSocket>(socket));
        // Progress is dropped with the last socket, so the next listener here is relayed a turn
        // from its first stored update.
        if (!sockets_.contains(id)) sent_.remove(id);
        socket->deleteLater();
    });
}

void LiveAnswerApi::setRelay(LiveAnswerRelay *relay) {
    // The relay is not owned. Its callback captures this object, so it must not fire after the
    // object is destroyed.
    relay_ = relay;
    if (relay_) {
        relay_->onPublished = [this](const QString &sessionId, const QString &turnId,
                                     int sequence) { relayed(sessionId, turnId, sequence); };
    }
}

void LiveAnswerApi::publishDelta(const QString &sessionId, const QString &turnId, int sequence,
                                 const QString &question, const QString &answer,
                                 const QJsonArray &sources) {
    send(sessionId, turnId, sequence, question, answer, sources);
    if (!relay_) return;
    // Sent here already: the announcement that comes back needs no read.
    if (sockets_.contains(sessionId)) {
        auto &latest = sent_[sessionId][turnId];
        latest = std::max(latest, sequence);
    }
    relay_->publish({sessionId, turnId, sequence, question, answer, context_.nowMs()});
}

void LiveAnswerApi::relayed(const QString &sessionId, const QString &turnId, int sequence) {
    if (!sockets_.contains(sessionId)) return;
    // The mark is the last sequence sent, or 0 for a new turn. With 3 sent, an announcement of 5
    // reads what follows 3 from the store and moves the mark to 5; a late announcement of 4 then
    // returns here.
    const int latest = sent_.value(sessionId).value(turnId);
    if (latest >= sequence) return;
    QList<LiveDeltaRecord> deltas;
    try {
        deltas = context_.store.liveDeltasAfter(sessionId, turnId, latest);
    } catch (const std::exception &error) {
        // The next announcement of the turn reads again from the same point.
        qCWarning(lcVelquorServer) << "reading answer updates failed:" << error.what();
        return;
    }
    for (const auto &delta : deltas) {
        send(sessionId, turnId, delta.sequence, delta.question, delta.answer);
        sent_[sessionId][turnId] = delta.sequence;
    }
}

void LiveAnswerApi::send(const QString &sessionId, const QString &turnId, int sequence,
                         const QString &question, const QString &answer,
                         const QJsonArray &sources) {
    QJsonObject message{{"type", "answer_delta"},
                        {"turnId", turnId},
                        {"sequence", sequence},
                        {"question", question},
                        {"answer", answer}};
    if (!sources.isEmpty()) message.insert(QStringLiteral("sources"), sources);
    const auto text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    for (auto it = sockets_.constFind(sessionId); it != sockets_.cend() && it.key() == sessionId;
         ++it) {
        if (!*it) continue;
        (*it)->sendTextMessage(text);
        // Checked after queuing, so the message just sent counts: 262144 unsent bytes are still
        // accepted, and one more closes the socket, which keeps a slow reader from making the
        // buffer grow without end.
        if ((*it)->bytesToWrite() > kMaxUnsentBytes) {
            (*it)->close(QWebSocketProtocol::CloseCodePolicyViolated,
                         QStringLiteral("The client is not reading its answers."));
        }
    }
}

// A replaced socket is counted until its disconnected signal arrives.
int LiveAnswerApi::listeners(const QString &sessionId) const {
    return int(sockets_.count(sessionId));
}

}  // namespace server
