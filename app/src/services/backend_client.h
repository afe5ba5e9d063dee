#pragma once

#include "backend_endpoints.h"
#include "backend_response.h"
#include "toolkit/clock.h"
#include "toolkit/value.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

class QHttpPart;
class QNetworkAccessManager;
class QObject;

// A file the user picked: its name, its size when the picker knows it, and
// either a path to stream it from or its bytes in memory.
struct PickedFile {
    QString name;
    std::optional<qint64> size;
    std::optional<QString> path;
    std::optional<QByteArray> bytes;
};

// The application's client of the backend's REST interface. An immutable
// value: it holds the API base address and the (process-wide by default)
// clock and network access manager; the access token goes with every call.
// The endpoints (method, path, time-out, failure text) are the table in
// backend_endpoints.h; every operation takes one call path through it.
// Failures are AppError: Service with a user-readable message for error
// statuses, Timeout, Socket (refused, reset, unreachable), Network (other
// transport failures), Format and Type for bodies that are not a JSON object.
// A request to plain http on this machine whose port another user's program
// holds fails before it connects (UntrustedListenerError, a Service error).
class BackendClient {
public:
    using Query = QList<std::pair<QString, QString>>;

    // Null clock or network means the process-wide defaults. An injected
    // network access manager must outlive every request made with it.
    explicit BackendClient(QString baseUrl = defaultBaseUrl(), toolkit::Clock *clock = nullptr,
                           QNetworkAccessManager *network = nullptr);

    static QString defaultBaseUrl();
    static toolkit::Clock &defaultClock();
    // Created on first use; must first be used on the main thread.
    static QNetworkAccessManager &sharedNetwork();

    const QString &baseUrl() const { return baseUrl_; }
    toolkit::Clock &clock() const { return *clock_; }
    QNetworkAccessManager &network() const { return *network_; }

    // https anywhere, or plain http to this machine (localhost, 127.0.0.0/8, ::1).
    static bool isSecureOrigin(const QUrl &url);
    static bool isLoopbackHost(const QString &host);
    // A secure address whose scheme, host and port are the service's own,
    // without user information.
    bool isOnServiceOrigin(const QUrl &url) const;

    // --- Conventions shared by every endpoint ---

    QUrl _uri(const QString &path, const Query &query = {}) const;
    static QString _errorMessage(const HttpResponse &response, const QString &fallback);
    // Decodes a body that must be a JSON object (Format / Type errors otherwise).
    static toolkit::ValueMap _decodeObject(const HttpResponse &response);
    // The Service error of an endpoint's failure status, with its failure text.
    [[noreturn]] static void _fail(const BackendEndpoint &endpoint, const HttpResponse &response);

    // POST with one retry after 502/503/504, a time-out or a socket error.
    QCoro::Task<HttpResponse> _postJson(
        QString path, toolkit::ValueMap body, QString accessToken,
        toolkit::Milliseconds timeout = std::chrono::seconds(15)) const;
    // A single POST attempt (no retry); the bearer header only with a non-empty token.
    // The sign-in requests use it: a sign-in code must not be sent twice.
    QCoro::Task<HttpResponse> _postOnce(
        QString path, toolkit::ValueMap body, QString accessToken,
        toolkit::Milliseconds timeout = std::chrono::seconds(15)) const;
    // Single attempts; the bearer header is always sent, even with an empty token.
    QCoro::Task<HttpResponse> _get(QString path, Query query, QString accessToken,
                                   toolkit::Milliseconds timeout = std::chrono::seconds(15)) const;
    QCoro::Task<HttpResponse> _putJson(
        QString path, toolkit::ValueMap body, QString accessToken,
        toolkit::Milliseconds timeout = std::chrono::seconds(15)) const;
    QCoro::Task<HttpResponse> _deleteJson(
        QString path, toolkit::ValueMap body, QString accessToken,
        toolkit::Milliseconds timeout = std::chrono::seconds(15)) const;

    // --- Session endpoints ---

    QCoro::Task<toolkit::ValueMap> startSession(QString sessionId, QString accessToken) const;
    QCoro::Task<toolkit::ValueMap> pauseSession(QString sessionId, QString accessToken) const;
    QCoro::Task<void> endSession(QString sessionId, QString accessToken) const;
    QCoro::Task<void> deleteDraftSession(QString sessionId, QString accessToken) const;
    QCoro::Task<toolkit::ValueMap> updateSessionProfile(toolkit::ValueMap profile,
                                                        QString sessionId,
                                                        QString accessToken) const;
    QCoro::Task<toolkit::ValueMap> fetchSessionUsage(QString sessionId, QString accessToken) const;
    // `trigger` "answer_now" or "typed" asks for an answer whatever the
    // judge thinks; empty, the judge decides.
    QCoro::Task<toolkit::ValueMap> handleQuestion(QString sessionId, QString text,
                                                  QString accessToken,
                                                  std::optional<double> transcriptConfidence,
                                                  QString turnId, QString trigger = {}) const;
    // The candidate's "Not a question" on the answer to this turn.
    QCoro::Task<void> reportNotAQuestion(QString sessionId, QString turnId,
                                         QString accessToken) const;
    // The most recent session's review: {"session": null} or {"session":
    // {"id", "startedAt", "durationSeconds", "exchanges": [{"question",
    // "answer", "typed", "sources"}]}}.
    QCoro::Task<toolkit::ValueMap> fetchLatestSession(QString accessToken) const;
    QCoro::Task<void> recordCandidateSpeech(QString sessionId, QString text, QString accessToken,
                                            QString turnId) const;

    // --- Resume and reference-document upload ---

    static constexpr int kMaxReferenceDocuments = 5;
    static constexpr qint64 kMaxReferenceDocumentBytes = 25LL * 1024 * 1024;

    // Creates a draft session from the resume and up to five documents; the
    // decoded response object. Every failure is a Service error whose message
    // the user can act on.
    QCoro::Task<toolkit::ValueMap> uploadResume(QString accessToken, PickedFile resume,
                                                QList<PickedFile> documents,
                                                QString studentName) const;
    // One file part of the upload form. A part streamed from a path reads
    // through a file object parented to `owner`, which must outlive the upload.
    static QCoro::Task<QHttpPart> multipartFile(QString name, PickedFile file, QObject *owner);

    // --- Account, billing, privacy, referral and release endpoints ---

    QCoro::Task<toolkit::ValueMap> fetchWallet(QString accessToken) const;
    QCoro::Task<toolkit::ValueMap> createCheckoutSession(QString accessToken) const;
    QCoro::Task<toolkit::ValueMap> fetchPrivacyStatus(QString accessToken) const;
    QCoro::Task<void> acceptPolicies(QString accessToken) const;
    QCoro::Task<toolkit::ValueMap> exportPrivacyData(QString accessToken) const;
    QCoro::Task<void> deleteInterviewData(QString accessToken) const;
    QCoro::Task<void> deleteAccount(QString accessToken) const;
    QCoro::Task<toolkit::ValueMap> fetchReferralInfo(QString accessToken) const;
    QCoro::Task<toolkit::ValueMap> claimReferral(QString accessToken, QString code) const;
    QCoro::Task<void> reportAiAnswer(QString accessToken, QString answer, QString category,
                                     QString comment, QString question) const;
    // Sends no authorization; any error status gives one fixed message.
    QCoro::Task<toolkit::ValueMap> fetchDesktopRelease() const;

private:
    // What one request sends, whatever the endpoint.
    struct Request {
        QByteArray method;
        QUrl url;
        std::optional<toolkit::ValueMap> body;  // none: no body and no content type
        bool sendAuthorization = true;
        QString accessToken;
        toolkit::Milliseconds timeout;
    };
    // The bearer rule in one place: a POST sends the header only with a
    // token, every other method always, an anonymous request never.
    static Request _prepared(QByteArray method, QUrl url, std::optional<toolkit::ValueMap> body,
                             QString accessToken, toolkit::Milliseconds timeout,
                             bool anonymous = false);

    // The one call path of every endpoint and helper above: the request is
    // made once, or, with retry, as `_postJson` says. The status is not judged.
    // Static with the client by value: the caller's client object may be gone
    // before the reply arrives.
    static QCoro::Task<HttpResponse> _exchange(BackendClient self, Request request, bool retry);
    // One attempt with the body's JSON text; transport failures become AppError.
    QCoro::Task<HttpResponse> _send(Request request, std::optional<QByteArray> payload) const;

    // An endpoint of the table with its body (a JSON object) or query; the
    // status is not judged (the question request reads failure bodies too).
    QCoro::Task<HttpResponse> _request(const BackendEndpoint &endpoint, QString accessToken,
                                       std::optional<toolkit::ValueMap> body,
                                       Query query = {}) const;
    // The same, judged: the response of a status below 400, else the
    // endpoint's failure.
    QCoro::Task<HttpResponse> _call(const BackendEndpoint &endpoint, QString accessToken,
                                    std::optional<toolkit::ValueMap> body = std::nullopt,
                                    Query query = {}) const;

    QString baseUrl_;
    toolkit::Clock *clock_;
    QNetworkAccessManager *network_;
};
