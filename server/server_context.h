#pragma once

#include "metering.h"
#include "storage/store.h"

#include "toolkit/clock.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace server {

class SessionService;
class SessionSockets;

struct ServerConfig {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8787;
    QString dataDir;
    // Empty: the SQLite database in dataDir. Otherwise a postgresql:// URL of
    // a database that several server processes share.
    QString databaseUrl;
    // Empty: "http://" + the listen address and the port actually bound.
    QString publicOrigin;
    int freeMinutes = 60;
    // Empty: the built-in manifest naming this build as the latest release.
    QString releaseManifestPath;
    // Empty: answers come from the built-in composer. Otherwise an
    // OpenAI-compatible chat-completions endpoint, with the composer as the
    // fallback.
    QUrl llmUrl;
    QString llmModel;
    QByteArray llmKey;  // from the environment, never from the command line
    // Empty: PocketSphinx's final results stand. Otherwise an OpenAI-compatible
    // transcription endpoint that gives each utterance's final text, with
    // PocketSphinx as the fallback after sttTimeoutMs or any failure.
    QUrl sttUrl;
    QString sttModel = QStringLiteral("whisper-1");
    QByteArray sttKey;  // from the environment, never from the command line
    int sttTimeoutMs = 3000;
    // Serve the development stand-ins for the identity and payment providers:
    // a sign-in page that trusts any email address and a checkout whose Pay
    // button credits minutes without taking money. Loopback addresses only.
    bool devStandIns = false;
    // Speech streams decoded at once across the server; 0: one per core.
    int speechDecoders = 0;
    // Per-peer and per-user request rates (RateLimiter's classes). Only
    // test fixtures that replay hundreds of requests at one instant turn
    // them off.
    bool rateLimits = true;
    // Extracted text of uploaded documents (resumes and references) kept per
    // account, in UTF-8 bytes, over all its sessions.
    qint64 documentQuotaBytes = 100LL * 1024 * 1024;
};

// What the API modules share. One instance per running server.
struct ServerContext {
    ServerConfig config;
    QString publicOrigin;  // resolved, without a trailing "/"
    Store &store;
    Metering &metering;
    toolkit::Clock &clock;
    // The rules of sessions and consent, for every route and socket.
    SessionService &sessions;
    // The open speech and live sockets; set once the server is built.
    SessionSockets *sockets = nullptr;

    qint64 nowMs() const { return clock.nowMs(); }
};

inline QString isoTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

inline QJsonValue isoTimeOrNull(const std::optional<qint64> &ms) {
    return ms ? QJsonValue(isoTime(*ms)) : QJsonValue(QJsonValue::Null);
}

}  // namespace server
