#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace server {

struct RemoteTranscriberSettings {
    QUrl url;  // the transcriptions address, or a base such as http://host/v1
    QString model = QStringLiteral("whisper-1");
    QByteArray apiKey;  // empty: no authorization header
    // The decoder's own final result goes out when the service has not
    // answered by then.
    int timeoutMs = 3000;
};

// Sends one utterance at a time to an OpenAI-compatible transcription
// endpoint (multipart form, 16 kHz mono WAV) and hands back its text. The
// audio exists only in memory, in the request body, which is freed with the
// request when it ends in any way. Lives on the thread that calls it; every
// request ends in one call of its callback unless the transcriber is
// destroyed first (then in none).
class RemoteTranscriber : public QObject {
    Q_OBJECT
public:
    using Settings = RemoteTranscriberSettings;
    // Text or, on any failure, time-out or empty answer, nothing.
    using Done = std::function<void(std::optional<QString>)>;

    // Largest reply read; a transcript of an utterance is far shorter.
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;

    explicit RemoteTranscriber(Settings settings, QObject *parent = nullptr);
    ~RemoteTranscriber() override;

    // pcm: 16 kHz mono signed 16-bit little-endian samples.
    void transcribe(const QByteArray &pcm, Done done);
    // Ends every request without calling its callback.
    void cancelAll();

    // Bytes of audio held in request bodies not yet freed.
    qint64 heldAudioBytes() const { return heldAudioBytes_; }

    // The address to post to: a base such as http://host/v1 gets
    // "/audio/transcriptions" appended.
    static QUrl transcriptionsUrl(const QUrl &given);
    static QByteArray wav(const QByteArray &pcm);

private:
    Settings settings_;
    QNetworkAccessManager network_;
    qint64 heldAudioBytes_ = 0;
};

}  // namespace server
