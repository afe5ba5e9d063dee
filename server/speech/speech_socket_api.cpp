#include "speech_socket_api.h"

#include "domain/session_service.h"
#include "http/api_error.h"
#include "search_level.h"
#include "session_sockets.h"
#include "session_vocabulary.h"

#include "toolkit/queued_call.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <ctime>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorServer)
// When results leave against how much audio had come in: with the wall-clock
// time of each line, how far recognition runs behind the speaker. Never text.
Q_LOGGING_CATEGORY(lcSpeechTiming, "velquor.server.speech", QtInfoMsg)

namespace server {

namespace {

constexpr int kMaxIdLength = 128;

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One frame is 100 ms of audio; the load follows about the last 10 s.
constexpr qint64 kFrameAudioNs = 100'000'000;
constexpr int kLoadWindowFrames = 100;
constexpr int kFirstMeasureFrames = 10;

QByteArray errorMessage(const QString &description) {
    return QJsonDocument(QJsonObject{{"type", "Error"}, {"description", description}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace

// ---- worker ----

SpeechWorker::SpeechWorker(SpeechDecoder::Options options,
                           std::shared_ptr<std::atomic<int>> backlog,
                           std::shared_ptr<std::atomic<bool>> stopping,
                           std::shared_ptr<std::atomic<int>> loadPermille,
                           std::optional<RemoteTranscriberSettings> transcription)
    : options_(std::move(options)),
      transcription_(std::move(transcription)),
      backlog_(std::move(backlog)),
      stopping_(std::move(stopping)),
      loadPermille_(std::move(loadPermille)) {
    options_.keepUtteranceAudio = transcription_.has_value();
}

SpeechWorker::~SpeechWorker() = default;

bool SpeechWorker::ensureDecoder() {
    if (decoder_) return true;
    if (failed_) return false;
    try {
        decoder_ = std::make_unique<SpeechDecoder>(options_);
        // Made here, on the decoding thread, where its replies arrive.
        if (transcription_) transcriber_ = std::make_unique<RemoteTranscriber>(*transcription_);
        return true;
    } catch (const std::exception &error) {
        failed_ = true;
        qCWarning(lcVelquorServer) << "speech decoder unavailable:" << error.what();
        toolkit::emitQueued([this] {
            Q_EMIT failed(QStringLiteral("Speech recognition is unavailable on this server."));
        });
        return false;
    }
}

void SpeechWorker::feed(const QByteArray &frame) {
    backlog_->fetch_sub(1);
    // A closing stream skips its backlog so that the thread ends promptly.
    if (stopping_->load() || !ensureDecoder()) return;
    const qint64 startedNs = threadCpuNs();
    // A decoder behind the speaker narrows its search (one frame is 100 ms).
    if (!sinceFirstFrame_.isValid()) sinceFirstFrame_.start();
    decoder_->setLagMs(int(search_level::lagMs(qint64(backlog_->load()) * 100,
                                               sinceFirstFrame_.elapsed(), decoder_->audioMs())));
    const auto messages = decoder_->process(frame);
    if (decoder_->searchLevel() != searchLevel_) {
        searchLevel_ = decoder_->searchLevel();
        qCInfo(lcSpeechTiming) << "search level" << searchLevel_ << "from"
                               << decoder_->audioMs() << "ms of audio, frames waiting:"
                               << backlog_->load();
    }
    for (const auto &message : messages) {
        if (message.value(QStringLiteral("is_final")).toBool()) {
            qCDebug(lcSpeechTiming) << "final result at" << decoder_->audioMs()
                                    << "ms of audio, frames waiting:" << backlog_->load();
        }
        queue(message);
    }
    if (framesMeasured_ == 0) qCDebug(lcSpeechTiming) << "first audio frame decoded";
    // Processor time rather than elapsed time: what this stream costs,
    // whatever else the machine is doing.
    const double frameLoad = double(threadCpuNs() - startedNs) / double(kFrameAudioNs);
    ++framesMeasured_;
    load_ += (frameLoad - load_) / double(std::min(framesMeasured_, kLoadWindowFrames));
    if (framesMeasured_ >= kFirstMeasureFrames) loadPermille_->store(int(load_ * 1000));
    flush();
}

void SpeechWorker::queue(const QJsonObject &message) {
    if (!transcriber_ || !message.value(QStringLiteral("is_final")).toBool()) {
        outgoing_.push_back({message, 0});
        return;
    }
    const QByteArray audio = decoder_->takeUtteranceAudio();
    if (audio.isEmpty()) {
        outgoing_.push_back({message, 0});
        return;
    }
    const quint64 request = nextRequest_++;
    outgoing_.push_back({message, request});
    transcriber_->transcribe(
        audio, [this, request](const std::optional<QString> &text) { resolve(request, text); });
}

void SpeechWorker::resolve(quint64 request, const std::optional<QString> &text) {
    const auto it =
        std::find_if(outgoing_.begin(), outgoing_.end(),
                     [request](const Outgoing &item) { return item.request == request; });
    if (it == outgoing_.end()) return;
    it->request = 0;
    if (text) {
        // The decoder's confidence described its own words, not these.
        it->message.insert(
            QStringLiteral("channel"),
            QJsonObject{{"alternatives", QJsonArray{QJsonObject{{"transcript", *text}}}}});
    }
    flush();
}

void SpeechWorker::flush() {
    QList<QByteArray> out;
    while (!outgoing_.empty() && outgoing_.front().request == 0) {
        out.append(QJsonDocument(outgoing_.front().message).toJson(QJsonDocument::Compact));
        outgoing_.pop_front();
    }
    if (!out.isEmpty() && !stopping_->load()) toolkit::emitQueued([&] { Q_EMIT messages(out); });
}

void SpeechWorker::finish() {
    // The stream is gone: nothing more is sent, and no audio stays behind in
    // a request.
    if (transcriber_) transcriber_->cancelAll();
    outgoing_.clear();
    if (!decoder_) return;
    decoder_->finish();
}

// ---- stream ----

SpeechStream::SpeechStream(QWebSocket *socket, bool englishModel, SpeechDecoder::Options options,
                           std::optional<RemoteTranscriberSettings> transcription, QObject *parent)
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
    worker_ = new SpeechWorker(std::move(options), backlog_, stopping_, loadPermille_,
                               std::move(transcription));
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &SpeechWorker::messages, this, [this](const QList<QByteArray> &messages) {
        toolkit::takeQueued();
        if (!socket_ || stopping_->load()) return;
        for (const auto &message : messages) socket_->sendTextMessage(QString::fromUtf8(message));
        if (socket_->bytesToWrite() > kMaxUnsentBytes) {
            close(QWebSocketProtocol::CloseCodePolicyViolated,
                  QStringLiteral("The client is not reading its results."));
        }
    });
    connect(worker_, &SpeechWorker::failed, this, [this](const QString &description) {
        toolkit::takeQueued();
        sendError(description);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, &SpeechStream::onBinary);
    thread_->start();
}

SpeechStream::~SpeechStream() {
    shutdown(5000);
}

void SpeechStream::shutdown(int deadlineMs) {
    if (!thread_) return;
    stopping_->store(true);
    toolkit::postTo(worker_, [worker = worker_] { worker->finish(); });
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
    // Through the hand-over that ThreadSanitizer sees, like every queued
    // call that carries data between threads.
    toolkit::postTo(worker_, [worker = worker_, frame] { worker->feed(frame); });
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
      cores_(std::max(1, QThread::idealThreadCount())) {
    if (!context.config.sttUrl.isEmpty()) {
        transcription_ =
            RemoteTranscriberSettings{context.config.sttUrl, context.config.sttModel,
                                      context.config.sttKey, context.config.sttTimeoutMs};
    }
    maxDecoders_ = context.config.speechDecoders > 0
                       ? context.config.speechDecoders
                       : cores_ * kUsablePermillePerCore / kAssumedLoadPermille;
}

QString SpeechSocketApi::streamKey(const QString &sessionId, Speaker speaker) {
    // Only told apart, never shown: the enum's number will do.
    return sessionId + u'\n' + QString::number(static_cast<int>(speaker));
}

QString SpeechSocketApi::capacityRefusal(const QString &replacingKey) const {
    // Admission by what the decoders really cost on this machine: the
    // measured load of the running streams (an estimate for the ones not
    // measured yet) plus an estimate for the new one must fit the usable share
    // of the cores, and none may be falling behind. Beyond that every stream
    // would be late, so the newcomer is refused instead of degrading everyone.
    int count = 0;
    int permille = kAssumedLoadPermille;
    bool behind = false;
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
        const auto &stream = it.value();
        if (!stream || !stream->decodes() || it.key() == replacingKey) continue;
        ++count;
        const int load = stream->loadPermille();
        permille += load < 0 ? kAssumedLoadPermille : load;
        behind = behind || stream->backlogFrames() > kBehindFrames;
    }
    if (count >= maxDecoders_ || permille > cores_ * kUsablePermillePerCore || behind) {
        return QStringLiteral(
            "Speech recognition is at capacity on this server. Try again in a moment.");
    }
    return {};
}

SpeechSocketApi::~SpeechSocketApi() {
    for (auto *stream : findChildren<SpeechStream *>(Qt::FindDirectChildrenOnly)) {
        stream->shutdown(5000);
    }
}

const QStringList &SpeechSocketApi::recognizedLanguages() {
    // The one model installed (pocketsphinx-en-us) is American English; it
    // serves the other English variants well enough, and nothing else.
    static const QStringList tags{QStringLiteral("en-US"), QStringLiteral("en-IN"),
                                  QStringLiteral("en-GB"), QStringLiteral("en-AU")};
    return tags;
}

bool SpeechSocketApi::isEnglish(const QString &languageTag) {
    return recognizedLanguages().contains(languageTag, Qt::CaseInsensitive);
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
    const auto speaker =
        speakerFromText(query.queryItemValue(QStringLiteral("speaker"), QUrl::FullyDecoded));
    if (!speaker) {
        throw ApiError(400,
                       QStringLiteral("\"speaker\" must be \"interviewer\" or \"candidate\"."));
    }
    target.speaker = *speaker;
    target.language = query.queryItemValue(QStringLiteral("language"), QUrl::FullyDecoded);
    if (target.language.isEmpty()) target.language = QStringLiteral("en-US");
    target.session = context_.sessions.running(identity->userId, sessionId);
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
    } catch (const std::exception &error) {
        // The state changed between the handshake and now.
        const auto refusal = router_.refusalOf(error);
        socket->sendTextMessage(QString::fromUtf8(errorMessage(refusal.message())));
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal.message());
        socket->deleteLater();
        return;
    }
    const auto sessionId = target.session.id;
    const auto key = streamKey(sessionId, target.speaker);
    // Capacity is judged here, on the open socket, so that the client reads
    // the reason (an "Error" message and the close reason) rather than a bare
    // failed upgrade. A stream that replaces the same speaker's earlier one
    // takes that one's place.
    if (isEnglish(target.language)) {
        if (const auto refusal = capacityRefusal(key); !refusal.isEmpty()) {
            qCInfo(lcVelquorServer) << "speech stream refused: decoders at capacity";
            SessionSockets::refuse(socket, this, QString::fromUtf8(errorMessage(refusal)),
                                   kAtCapacity, refusal);
            return;
        }
    }
    router_.noteActivity(target.identity);
    if (const auto earlier = streams_.take(key)) {
        earlier->close(QWebSocketProtocol::CloseCodeNormal,
                       QStringLiteral("Replaced by a newer connection."));
        earlier->shutdown(5000);
    }
    if (context_.sockets) {
        context_.sockets->add(socket, sessionId, target.identity.userId, target.identity.familyId);
    }
    // The words of the session's resume and reference documents join this
    // stream's dictionary and language model.
    auto options = options_;
    QStringList texts;
    for (const auto &document : context_.store.documentsOfSession(sessionId)) {
        texts << document.text;
    }
    options.sessionTerms = session_vocabulary::termsOf(texts);
    auto *stream =
        new SpeechStream(socket, isEnglish(target.language), options, transcription_, this);
    streams_.insert(key, stream);
    connect(stream, &SpeechStream::closed, this, [this, stream, key] {
        if (streams_.value(key) == stream) streams_.remove(key);
        stream->shutdown(5000);
        stream->deleteLater();
    });
}

}  // namespace server
