#pragma once

#include "http/api_router.h"
#include "server_context.h"
#include "speech_decoder.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

class QThread;
class QWebSocket;

namespace server {

// Runs one stream's decoder on its own thread. Frames arrive as queued calls;
// messages go back through a queued signal.
class SpeechWorker : public QObject {
    Q_OBJECT
public:
    SpeechWorker(SpeechDecoder::Options options, std::shared_ptr<std::atomic<int>> backlog,
                 std::shared_ptr<std::atomic<bool>> stopping);
    ~SpeechWorker() override;

    void feed(const QByteArray &frame);
    void finish();

Q_SIGNALS:
    void messages(const QList<QByteArray> &json);
    void failed(const QString &description);

private:
    bool ensureDecoder();

    SpeechDecoder::Options options_;
    std::shared_ptr<std::atomic<int>> backlog_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::unique_ptr<SpeechDecoder> decoder_;
    bool failed_ = false;
};

// One speech socket: checks frames, hands them to its worker thread and sends
// the recognition messages back.
class SpeechStream : public QObject {
    Q_OBJECT
public:
    // Frames waiting for the decoder beyond this (30 s of audio) are refused.
    static constexpr int kMaxBacklogFrames = 300;
    static constexpr int kFrameBytes = 3200;

    SpeechStream(QWebSocket *socket, bool englishModel, SpeechDecoder::Options options,
                 QObject *parent);
    ~SpeechStream() override;

    // Ends the worker thread, waiting at most deadlineMs for it.
    void shutdown(int deadlineMs);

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
    bool backlogReported_ = false;
};

// GET /api/companion/stt?sessionId=&speaker=&language= upgraded to a
// WebSocket: audio frames in, recognition messages out.
class SpeechSocketApi : public QObject {
    Q_OBJECT
public:
    SpeechSocketApi(ServerContext &context, ApiRouter &router, SpeechDecoder::Options options = {});
    ~SpeechSocketApi() override;

    void registerRoutes();
    // Takes an upgraded connection whose path is the speech path.
    void accept(QWebSocket *socket);

    static bool isEnglish(const QString &languageTag);

private:
    struct Target {
        Identity identity;
        SessionRecord session;
        QString speaker;
        QString language;
    };
    // Throws ApiError when the upgrade must be refused.
    Target check(const QUrl &url, const QByteArray &authorization);

    ServerContext &context_;
    ApiRouter &router_;
    SpeechDecoder::Options options_;
};

}  // namespace server
