#include "speech_socket_api.h"

#include "api/session_api.h"
#include "http/api_error.h"
#include "session_sockets.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorServer)

namespace server {

namespace {

constexpr int kMaxIdLength = 128;

QByteArray errorMessage(const QString &description) {
    return QJsonDocument(QJsonObject{{"type", "Error"}, {"description", description}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace

// ---- worker ----

SpeechWorker::SpeechWorker(SpeechDecoder::Options options,
                           std::shared_ptr<std::atomic<int>> backlog,
                           std::shared_ptr<std::atomic<bool>> stopping)
    : options_(std::move(options)), backlog_(std::move(backlog)), stopping_(std::move(stopping)) {}

SpeechWorker::~SpeechWorker() = default;

bool SpeechWorker::ensureDecoder() {
    if (decoder_) return true;
    if (failed_) return false;
    try {
        decoder_ = std::make_unique<SpeechDecoder>(options_);
        return true;
    } catch (const std::exception &error) {
        failed_ = true;
        qCWarning(lcVelquorServer) << "speech decoder unavailable:" << error.what();
        Q_EMIT failed(QStringLiteral("Speech recognition is unavailable on this server."));
        return false;
    }
}

void SpeechWorker::feed(const QByteArray &frame) {
    backlog_->fetch_sub(1);
    // A closing stream skips its backlog so that the thread ends promptly.
    if (stopping_->load() || !ensureDecoder()) return;
    QList<QByteArray> out;
    for (const auto &message : decoder_->process(frame)) {
        out.append(QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
    if (!out.isEmpty()) Q_EMIT messages(out);
}

void SpeechWorker::finish() {
    if (!decoder_) return;
    decoder_->finish();
}

// ---- stream ----

SpeechStream::SpeechStream(QWebSocket *socket, bool englishModel, SpeechDecoder::Options options,
                           QObject *parent)
    : QObject(parent), socket_(socket) {
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxIncomingBytes));
    connect(socket, &QWebSocket::disconnected, this, &SpeechStream::closed);
    if (!englishModel) {
        // The audio of an unsupported language is ignored; the client hears
        // why once.
        sendError(
            QStringLiteral("Speech recognition supports English only (en-US, en-IN, en-GB, "
                           "en-AU); this stream's audio is ignored."));
        connect(socket, &QWebSocket::binaryMessageReceived, this, [](const QByteArray &) {});
        return;
    }
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("speech-decoder"));
    worker_ = new SpeechWorker(std::move(options), backlog_, stopping_);
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &SpeechWorker::messages, this, [this](const QList<QByteArray> &messages) {
        if (!socket_ || stopping_->load()) return;
        for (const auto &message : messages) socket_->sendTextMessage(QString::fromUtf8(message));
        if (socket_->bytesToWrite() > kMaxUnsentBytes) {
            close(QWebSocketProtocol::CloseCodePolicyViolated,
                  QStringLiteral("The client is not reading its results."));
        }
    });
    connect(worker_, &SpeechWorker::failed, this, &SpeechStream::sendError);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &SpeechStream::onBinary);
    thread_->start();
}

SpeechStream::~SpeechStream() {
    shutdown(5000);
}

void SpeechStream::shutdown(int deadlineMs) {
    if (!thread_) return;
    stopping_->store(true);
    QMetaObject::invokeMethod(worker_, &SpeechWorker::finish, Qt::QueuedConnection);
    thread_->quit();
    if (thread_->wait(QDeadlineTimer(deadlineMs))) {
        delete thread_;  // the worker went with the thread's finished signal
    } else {
        // A decoder stuck past its deadline: leave the thread to end on its
        // own rather than block the server.
        qCWarning(lcVelquorServer) << "speech decoder did not stop in time";
        connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    }
    thread_ = nullptr;
    worker_ = nullptr;
}

void SpeechStream::close(QWebSocketProtocol::CloseCode code, const QString &reason) {
    stopping_->store(true);
    if (socket_) socket_->close(code, reason);
}

void SpeechStream::onBinary(const QByteArray &frame) {
    if (frame.size() != kFrameBytes) {
        sendError(QStringLiteral("Audio frames must be %1 bytes of 16 kHz mono PCM; a frame of "
                                 "%2 bytes was ignored.")
                      .arg(kFrameBytes)
                      .arg(frame.size()));
        return;
    }
    if (backlog_->load() >= kMaxBacklogFrames) {
        if (!backlogReported_) {
            backlogReported_ = true;
            sendError(QStringLiteral("Speech recognition is falling behind; audio is dropped."));
        }
        return;
    }
    backlogReported_ = false;
    backlog_->fetch_add(1);
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, frame] { worker->feed(frame); }, Qt::QueuedConnection);
}

void SpeechStream::sendError(const QString &description) {
    if (socket_) socket_->sendTextMessage(QString::fromUtf8(errorMessage(description)));
}

// ---- API ----

SpeechSocketApi::SpeechSocketApi(ServerContext &context, ApiRouter &router,
                                 SpeechDecoder::Options options)
    : context_(context),
      router_(router),
      options_(std::move(options)),
      maxDecoders_(context.config.speechDecoders > 0 ? context.config.speechDecoders
                                                     : std::max(1, QThread::idealThreadCount())) {}

QString SpeechSocketApi::streamKey(const QString &sessionId, const QString &speaker) {
    return sessionId + u'\n' + speaker;
}

int SpeechSocketApi::decodingStreams() const {
    int count = 0;
    for (const auto &stream : streams_) {
        if (stream && stream->decodes()) ++count;
    }
    return count;
}

SpeechSocketApi::~SpeechSocketApi() {
    for (auto *stream : findChildren<SpeechStream *>(Qt::FindDirectChildrenOnly)) {
        stream->shutdown(5000);
    }
}

bool SpeechSocketApi::isEnglish(const QString &languageTag) {
    static const QStringList english{QStringLiteral("en-us"), QStringLiteral("en-in"),
                                     QStringLiteral("en-gb"), QStringLiteral("en-au")};
    return english.contains(languageTag.toLower());
}

SpeechSocketApi::Target SpeechSocketApi::check(const QUrl &url, const QByteArray &authorization) {
    const auto identity = router_.authenticateHeader(authorization);
    if (!identity) throw ApiError(401, QStringLiteral("Session authorization is required."));
    const QUrlQuery query(url);
    Target target;
    target.identity = *identity;
    const auto sessionId = query.queryItemValue(QStringLiteral("sessionId"), QUrl::FullyDecoded);
    if (sessionId.isEmpty() || sessionId.size() > kMaxIdLength) {
        throw ApiError(400, QStringLiteral("\"sessionId\" is required."));
    }
    target.speaker = query.queryItemValue(QStringLiteral("speaker"), QUrl::FullyDecoded);
    if (target.speaker != QStringLiteral("interviewer") &&
        target.speaker != QStringLiteral("candidate")) {
        throw ApiError(400,
                       QStringLiteral("\"speaker\" must be \"interviewer\" or \"candidate\"."));
    }
    target.language = query.queryItemValue(QStringLiteral("language"), QUrl::FullyDecoded);
    if (target.language.isEmpty()) target.language = QStringLiteral("en-US");
    target.session = ownedSession(context_, *identity, sessionId);
    context_.metering.settleUser(identity->userId);
    target.session = ownedSession(context_, *identity, sessionId);
    if (target.session.status != QStringLiteral("active")) {
        throw ApiError(409, QStringLiteral("This session is not running."));
    }
    // Decoding is bounded by the cores; a stream that replaces the same
    // speaker's earlier one takes that one's place.
    const auto earlier = streams_.value(streamKey(target.session.id, target.speaker));
    if (isEnglish(target.language) && !(earlier && earlier->decodes()) &&
        decodingStreams() >= maxDecoders_) {
        throw ApiError(503, QStringLiteral("Speech recognition is at capacity on this server. Try "
                                           "again in a moment."));
    }
    return target;
}

void SpeechSocketApi::registerRoutes() {
    router_.addWebSocket(QStringLiteral("/api/companion/stt"),
                         [this](const QHttpServerRequest &request, const QString &) {
                             check(request.url(), request.value("authorization"));
                         });
}

void SpeechSocketApi::accept(QWebSocket *socket) {
    Target target;
    try {
        target = check(socket->requestUrl(), socket->request().rawHeader("authorization"));
    } catch (const ApiError &error) {
        // The state changed between the handshake and now.
        socket->sendTextMessage(QString::fromUtf8(errorMessage(error.message())));
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, error.message());
        socket->deleteLater();
        return;
    }
    router_.noteActivity(target.identity);
    const auto sessionId = target.session.id;
    const auto key = streamKey(sessionId, target.speaker);
    if (const auto earlier = streams_.take(key)) {
        earlier->close(QWebSocketProtocol::CloseCodeNormal,
                       QStringLiteral("Replaced by a newer connection."));
        earlier->shutdown(5000);
    }
    if (context_.sockets) {
        context_.sockets->add(socket, sessionId, target.identity.userId, target.identity.familyId);
    }
    auto *stream = new SpeechStream(socket, isEnglish(target.language), options_, this);
    streams_.insert(key, stream);
    connect(stream, &SpeechStream::closed, this, [this, stream, key] {
        if (streams_.value(key) == stream) streams_.remove(key);
        stream->shutdown(5000);
        stream->deleteLater();
    });
}

}  // namespace server
