#pragma once

#include "http/api_router.h"
#include "remote_transcriber.h"
#include "server_context.h"
#include "speech_decoder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWebSocketProtocol>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

class QThread;
class QWebSocket;

namespace server {

// Runs one stream's decoder on its own thread. Frames arrive as queued calls;
// messages go back through a queued signal. With a transcription service,
// each final result waits (up to the service's time-out) for the service's
// text of its utterance, and the messages after it wait behind it, so that
// the client reads them in the order they were heard.
class SpeechWorker : public QObject {
    Q_OBJECT
public:
    SpeechWorker(SpeechDecoder::Options options, std::shared_ptr<std::atomic<int>> backlog,
                 std::shared_ptr<std::atomic<bool>> stopping,
                 std::shared_ptr<std::atomic<int>> loadPermille,
                 std::optional<RemoteTranscriberSettings> transcription = std::nullopt);
    ~SpeechWorker() override;

    void feed(const QByteArray &frame);
    void finish();

Q_SIGNALS:
    void messages(const QList<QByteArray> &json);
    void failed(const QString &description);

private:
    bool ensureDecoder();
    void queue(const QJsonObject &message);
    void resolve(quint64 request, const std::optional<QString> &text);
    void flush();

    // A message on its way to the client; a final result may wait for the
    // service's text (request is then non-zero).
    struct Outgoing {
        QJsonObject message;
        quint64 request = 0;
    };

    SpeechDecoder::Options options_;
    std::optional<RemoteTranscriberSettings> transcription_;
    std::unique_ptr<RemoteTranscriber> transcriber_;
    std::deque<Outgoing> outgoing_;
    quint64 nextRequest_ = 1;
    std::shared_ptr<std::atomic<int>> backlog_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    // Processor time per unit of audio time on this thread, in thousandths of
    // a core, averaged over the last ten seconds or so of audio; -1 until the
    // first second has been measured.
    std::shared_ptr<std::atomic<int>> loadPermille_;
    double load_ = 0;
    int framesMeasured_ = 0;
    std::unique_ptr<SpeechDecoder> decoder_;
    bool failed_ = false;
    QElapsedTimer sinceFirstFrame_;  // from the first frame decoded
    int searchLevel_ = 0;            // as last logged
};

// One speech socket: checks frames, hands them to its worker thread and sends
// the recognition messages back.
class SpeechStream : public QObject {
    Q_OBJECT
public:
    // Frames waiting for the decoder beyond this (30 s of audio) are refused.
    static constexpr int kMaxBacklogFrames = 300;
    static constexpr int kFrameBytes = 3200;
    // Largest message or frame read from the client: one audio frame and
    // some room; anything larger closes the socket.
    static constexpr qint64 kMaxIncomingBytes = 4096;
    // Recognition messages the client has not taken yet; a client this far
    // behind is gone or not reading, and its socket is closed.
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;

    SpeechStream(QWebSocket *socket, bool englishModel, SpeechDecoder::Options options,
                 std::optional<RemoteTranscriberSettings> transcription, QObject *parent);
    ~SpeechStream() override;

    // Ends the worker thread, waiting at most deadlineMs for it.
    void shutdown(int deadlineMs);
    // Closes the client's socket (closed() follows).
    void close(QWebSocketProtocol::CloseCode code, const QString &reason);
    bool decodes() const { return thread_ != nullptr; }
    // Measured decoding load in thousandths of a core; -1 before the first
    // second of audio.
    int loadPermille() const { return loadPermille_->load(); }
    // Frames handed to the decoder and not decoded yet.
    int backlogFrames() const { return backlog_->load(); }

Q_SIGNALS:
    void closed();

private:
    void onBinary(const QByteArray &frame);
    void sendError(const QString &description);

    QPointer<QWebSocket> socket_;
    QThread *thread_ = nullptr;
    SpeechWorker *worker_ = nullptr;
    std::shared_ptr<std::atomic<int>> backlog_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> loadPermille_ = std::make_shared<std::atomic<int>>(-1);
    bool backlogReported_ = false;
};

// GET /api/companion/stt?sessionId=&speaker=&language= upgraded to a
// WebSocket: audio frames in, recognition messages out.
class SpeechSocketApi : public QObject {
    Q_OBJECT
public:
    // A stream refused for want of decoding capacity is closed with this
    // code and the reason, after an "Error" message with the same text. The
    // registered "Try Again Later" (1013) is refused as invalid by Qt's own
    // client, the desktop app's, and the private range is outside Qt's
    // close-code type, so the generic refusal of the protocol is used.
    static constexpr auto kAtCapacity = QWebSocketProtocol::CloseCodePolicyViolated;
    // Decoding load assumed for a stream not measured yet (a speaking stream
    // with this model takes about a sixth of a core; the margin covers the
    // model's start).
    static constexpr int kAssumedLoadPermille = 250;
    // Share of the cores that admitted streams may fill by measurement,
    // leaving room for the event loop, the answers and speech peaks.
    static constexpr int kUsablePermillePerCore = 800;
    // A stream this far behind real time means the decoders are not keeping
    // up: no new stream is admitted until it catches up.
    static constexpr int kBehindFrames = 10;

    SpeechSocketApi(ServerContext &context, ApiRouter &router, SpeechDecoder::Options options = {});
    ~SpeechSocketApi() override;

    void registerRoutes();
    // Takes an upgraded connection whose path is the speech path.
    void accept(QWebSocket *socket);

    static bool isEnglish(const QString &languageTag);
    // The language tags this server's decoder recognises, as the wallet
    // reply states them to the client.
    static const QStringList &recognizedLanguages();

private:
    struct Target {
        Identity identity;
        SessionRecord session;
        Speaker speaker = Speaker::Interviewer;
        QString language;
    };
    // Throws ApiError when the upgrade must be refused.
    Target check(const QUrl &url, const QByteArray &authorization);
    static QString streamKey(const QString &sessionId, Speaker speaker);
    // Empty when one more stream can be decoded in real time, else why not.
    QString capacityRefusal(const QString &replacingKey) const;

    ServerContext &context_;
    ApiRouter &router_;
    SpeechDecoder::Options options_;
    // The outside recogniser for final results, when one is configured.
    std::optional<RemoteTranscriberSettings> transcription_;
    // A fixed number of streams (when configured), on top of the measured load.
    int maxDecoders_;
    int cores_;
    // One stream per session and speaker; a reconnecting client's new
    // socket replaces its old one.
    QHash<QString, QPointer<SpeechStream>> streams_;
};

}  // namespace server
