/*
 * Posts an utterance as a WAV form upload and reports the outcome through a callback, as text or
 * nothing. Time-out, redirect, oversized reply and completion all lead to one shared closure, and
 * the first to reach it settles the request. The reply owns both the form and the timer, so
 * deleting the reply also frees the audio.
 */
#include "remote_transcriber.h"

#include "service_url.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorServer)

namespace server {

namespace {

constexpr int kSampleRate = 16000;

void appendLe32(QByteArray &out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLe16(QByteArray &out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

}  // namespace

RemoteTranscriber::RemoteTranscriber(Settings settings, QObject *parent)
    : QObject(parent), settings_(std::move(settings)) {
    // Completed once here, so that posting and the origin check use the same address.
    settings_.url = transcriptionsUrl(settings_.url);
}

RemoteTranscriber::~RemoteTranscriber() {
    // Replies are deleted while the members still exist: freeing a form changes heldAudioBytes_.
    cancelAll();
}

QUrl RemoteTranscriber::transcriptionsUrl(const QUrl &given) {
    return withEndpointPath(given, QStringLiteral("/audio/transcriptions"));
}

// The canonical 44-byte header of PCM WAV; small enough that a library for it
// would be more code than the header.
QByteArray RemoteTranscriber::wav(const QByteArray &pcm) {
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36. One second of audio is
    // 32000 bytes, giving 32036 here and 32000 in the data chunk.
    appendLe32(out, quint32(36 + pcm.size()));
    out.append("WAVEfmt ", 8);
    appendLe32(out, 16);  // format chunk size
    appendLe16(out, 1);   // PCM
    appendLe16(out, 1);   // mono
    appendLe32(out, kSampleRate);
    appendLe32(out, kSampleRate * 2);  // bytes per second
    appendLe16(out, 2);                // bytes per frame
    appendLe16(out, 16);               // bits per sample
    out.append("data", 4);
    appendLe32(out, quint32(pcm.size()));
    out.append(pcm);
    return out;
}

void RemoteTranscriber::transcribe(const QByteArray &pcm, Done done) {
    // The form lives in memory only (setBody, never setBodyDevice with a
    // file) and is freed with the reply.
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArrayLiteral("form-data; name=\"file\"; filename=\"utterance.wav\""));
    file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("audio/wav"));
    file.setBody(wav(pcm));
    form->append(file);
    const auto field = [form](const QByteArray &name, const QByteArray &value) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=\"" + name + "\""));
        part.setBody(value);
        form->append(part);
    };
    field("model", settings_.model.toUtf8());
    field("language", "en");
    field("response_format", "json");
    const qint64 held = pcm.size();
    heldAudioBytes_ += held;
    // Tied to the form's destruction rather than to the end of the request, so the count covers
    // audio still in memory after the callback has run. Only the samples are counted, not the
    // header or the other fields.
    connect(form, &QObject::destroyed, this, [this, held] { heldAudioBytes_ -= held; });

    QNetworkRequest http(settings_.url);
    if (!settings_.apiKey.isEmpty())
        http.setRawHeader("authorization", "Bearer " + settings_.apiKey);
    // Qt would follow a redirect anywhere with the key and the audio; only
    // the endpoint's own origin may answer it.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply *reply = network_.post(http, form);
    // The request reads its body from the form, so the form must live as long as the reply.
    form->setParent(reply);

    // Each handler holds its own copy of end; sharing the callback lets all of them see that it
    // has been used.
    auto callback = std::make_shared<Done>(std::move(done));
    QPointer<QNetworkReply> guard(reply);
    const auto end = [guard, callback](std::optional<QString> text, const char *why) {
        if (!guard || !*callback) return;
        // Taken out and cleared before anything else, so that a second call to end returns at
        // once.
        const Done call = std::move(*callback);
        *callback = nullptr;
        if (why) qCInfo(lcVelquorServer) << "transcription service not used:" << why;
        // abort() can emit finished, so the handlers are cut off first. The form's destroyed
        // signal is a separate connection and still lowers the byte count.
        QObject::disconnect(guard, nullptr, nullptr, nullptr);
        guard->abort();
        guard->deleteLater();
        call(std::move(text));
    };
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [end] { end(std::nullopt, "no answer in time"); });
    // One limit for the whole exchange, redirects included; it is not restarted when data arrives.
    timer->start(settings_.timeoutMs);
    const QUrl endpoint = settings_.url;
    connect(reply, &QNetworkReply::redirected, reply, [guard, endpoint, end](const QUrl &target) {
        // A relative target is resolved against the configured endpoint, and each hop is compared
        // with that endpoint, not with the hop before. Under this policy Qt follows the redirect
        // only once redirectAllowed is emitted.
        if (sameOrigin(endpoint, endpoint.resolved(target))) {
            Q_EMIT guard->redirectAllowed();
        } else {
            end(std::nullopt, "redirected to another origin");
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [guard, end] {
        // Nothing is read before the reply finishes, so the bytes available are all those received
        // so far.
        if (guard->bytesAvailable() > kMaxReplyBytes) end(std::nullopt, "reply too large");
    });
    connect(reply, &QNetworkReply::finished, reply, [guard, end] {
        const int status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (guard->error() != QNetworkReply::NoError || status >= 400) {
            end(std::nullopt, "request failed");
            return;
        }
        // Malformed JSON, a missing "text" or one that is not a string all yield an empty string
        // here, as does text of spaces only, and so count as no answer.
        const auto text = QJsonDocument::fromJson(guard->read(kMaxReplyBytes))
                              .object()
                              .value(QStringLiteral("text"))
                              .toString()
                              .simplified();
        if (text.isEmpty()) {
            end(std::nullopt, "empty transcript");
        } else {
            end(text, nullptr);
        }
    });
}

void RemoteTranscriber::cancelAll() {
    // findChildren returns a separate list, so replies can be deleted while looping. It also finds
    // replies that have ended but still await deleteLater.
    for (auto *reply : network_.findChildren<QNetworkReply *>()) {
        // Must come before abort(), whose finished signal would otherwise run the callback.
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        // At once rather than later: a transcriber going away takes the
        // audio with it.
        delete reply;
    }
}

}  // namespace server
