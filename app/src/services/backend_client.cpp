#include "backend_client.h"

#include "src/services/service_origin.h"

#include "app_error.h"
#include "json.h"
#include "loopback_listener_guard.h"

#include "src/platform/build_info.h"
#include "toolkit/real_clock.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <memory>

using toolkit::Milliseconds;
using toolkit::Value;
using toolkit::ValueMap;
using namespace std::chrono_literals;

namespace {

constexpr Milliseconds kDefaultTimeout = 15s;
constexpr Milliseconds kRetryDelay = 250ms;

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

bool isRetryableStatus(int status) {
    return status == 502 || status == 503 || status == 504;
}

// Qt reports HTTP error statuses as reply errors too; those replies are still
// complete responses.
bool isStatusError(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError;
}

// Failures to reach the peer at all, which a second attempt may get past.
bool isSocketError(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
    }
}

QByteArray percentEncoded(const QString &text) {
    // Only the unreserved characters stay as they are, so "&", "=", "+" and
    // spaces inside a value can never change how the query splits.
    return QUrl::toPercentEncoding(text);
}

QString secondsText(Milliseconds timeout) {
    return QString::number(static_cast<double>(timeout.count()) / 1000.0);
}

// The settings every request to the service shares.
void prepareRequest(QNetworkRequest &request) {
    // The client keeps no cookies even though the shared manager has a jar.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // A redirect never carries the bearer token or a body to another origin:
    // one that leaves the service's scheme, host and port fails the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
}

int effectivePort(const QUrl &url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

[[noreturn]] void failWithPrefix(const QString &prefix, const HttpResponse &response) {
    throw AppError::service(prefix + QString::fromUtf8(response.body));
}

}  // namespace

BackendClient::BackendClient(QString baseUrl, toolkit::Clock *clock, QNetworkAccessManager *network)
    : baseUrl_(std::move(baseUrl)),
      clock_(clock ? clock : &defaultClock()),
      network_(network ? network : &sharedNetwork()) {}

QString BackendClient::defaultBaseUrl() {
    return ServiceOrigin::active() + QStringLiteral("/api");
}

toolkit::Clock &BackendClient::defaultClock() {
    static toolkit::RealClock clock;
    return clock;
}

QNetworkAccessManager &BackendClient::sharedNetwork() {
    // Deliberately never destroyed: a static QObject would be torn down after
    // the application object, and replies may still be in flight at exit.
    static QNetworkAccessManager *const network = [] {
        Q_ASSERT(QCoreApplication::instance() == nullptr ||
                 QThread::currentThread() == QCoreApplication::instance()->thread());
        return new QNetworkAccessManager;
    }();
    return *network;
}

QUrl BackendClient::_uri(const QString &path, const Query &query) const {
    QString base = baseUrl_;
    if (base.endsWith(QLatin1Char('/'))) base.chop(1);
    QUrl url(base + path);
    if (!query.isEmpty()) {
        QByteArray encoded;
        for (const auto &[key, value] : query) {
            if (!encoded.isEmpty()) encoded += '&';
            encoded += percentEncoded(key) + '=' + percentEncoded(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

bool BackendClient::isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool BackendClient::isSecureOrigin(const QUrl &url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    // Plain http never leaves the machine.
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

bool BackendClient::isOnServiceOrigin(const QUrl &url) const {
    const QUrl service(baseUrl_);
    return isSecureOrigin(url) && url.userInfo().isEmpty() && url.scheme() == service.scheme() &&
           url.host() == service.host() && effectivePort(url) == effectivePort(service);
}

QString BackendClient::_errorMessage(const HttpResponse &response, const QString &fallback) {
    return backend_response::errorMessage(response, fallback);
}

ValueMap BackendClient::_decodeObject(const HttpResponse &response) {
    return backend_response::decodeObject(response);
}

QCoro::Task<HttpResponse> BackendClient::_send(QByteArray method, QUrl url,
                                               std::optional<QByteArray> body,
                                               bool sendAuthorization, QString accessToken,
                                               Milliseconds timeout) const {
    // Taken before the first suspension: the caller's client may be gone by
    // the time the reply arrives.
    toolkit::Clock &clock = *clock_;
    QNetworkAccessManager &network = *network_;

    // Every request to the service may carry a secret: a bearer token, or a
    // refresh token or sign-in code in its body.
    LoopbackListenerGuard::system().check(url);
    QNetworkRequest request(url);
    prepareRequest(request);
    if (body) request.setRawHeader("content-type", "application/json");
    if (sendAuthorization) request.setRawHeader("authorization", "Bearer " + accessToken.toUtf8());

    QNetworkReply *reply = body ? network.sendCustomRequest(request, method, *body)
                                : network.sendCustomRequest(request, method);
    const std::unique_ptr<QNetworkReply, DeleteLater> owner(reply);

    bool timedOut = false;
    const QPointer<QNetworkReply> guard(reply);
    auto timer = clock.singleShot(timeout, [&timedOut, guard] {
        timedOut = true;
        if (guard) guard->abort();
    });
    co_await reply;
    timer.reset();

    const QNetworkReply::NetworkError error = reply->error();
    if (timedOut || error == QNetworkReply::TimeoutError) {
        throw AppError(AppError::Kind::Timeout,
                       QStringLiteral("The request to %1 timed out after %2 s")
                           .arg(url.path(), secondsText(timeout)));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        // A status with a transport error means the connection ended before
        // the whole body arrived.
        if (!isStatusError(error)) throw AppError(AppError::Kind::Network, reply->errorString());
        co_return HttpResponse{status.toInt(), reply->readAll()};
    }
    if (isSocketError(error)) throw AppError(AppError::Kind::Socket, reply->errorString());
    throw AppError(AppError::Kind::Network, reply->errorString());
}

QCoro::Task<HttpResponse> BackendClient::_postJson(QString path, ValueMap body, QString accessToken,
                                                   Milliseconds timeout) const {
    const BackendClient self = *this;
    const QByteArray method("POST");
    const QUrl url = self._uri(path);
    const std::optional<QByteArray> payload = Json::encode(Value(std::move(body)));
    const bool sendAuthorization = !accessToken.isEmpty();
    try {
        auto first =
            co_await self._send(method, url, payload, sendAuthorization, accessToken, timeout);
        if (!isRetryableStatus(first.statusCode)) co_return first;
    } catch (const AppError &error) {
        if (error.kind() != AppError::Kind::Timeout && error.kind() != AppError::Kind::Socket)
            throw;
    }
    const Milliseconds delay = kRetryDelay;
    co_await self.clock().sleep(delay);
    auto second =
        co_await self._send(method, url, payload, sendAuthorization, accessToken, timeout);
    co_return second;
}

QCoro::Task<HttpResponse> BackendClient::_postOnce(QString path, ValueMap body, QString accessToken,
                                                   Milliseconds timeout) const {
    const BackendClient self = *this;
    const QByteArray method("POST");
    const QUrl url = self._uri(path);
    const std::optional<QByteArray> payload = Json::encode(Value(std::move(body)));
    const bool sendAuthorization = !accessToken.isEmpty();
    auto response =
        co_await self._send(method, url, payload, sendAuthorization, accessToken, timeout);
    co_return response;
}

QCoro::Task<HttpResponse> BackendClient::_get(QString path, Query query, QString accessToken,
                                              Milliseconds timeout) const {
    const BackendClient self = *this;
    const QByteArray method("GET");
    const QUrl url = self._uri(path, query);
    const std::optional<QByteArray> noBody;
    auto response = co_await self._send(method, url, noBody, true, accessToken, timeout);
    co_return response;
}

QCoro::Task<HttpResponse> BackendClient::_putJson(QString path, ValueMap body, QString accessToken,
                                                  Milliseconds timeout) const {
    const BackendClient self = *this;
    const QByteArray method("PUT");
    const QUrl url = self._uri(path);
    const std::optional<QByteArray> payload = Json::encode(Value(std::move(body)));
    auto response = co_await self._send(method, url, payload, true, accessToken, timeout);
    co_return response;
}

QCoro::Task<HttpResponse> BackendClient::_deleteJson(QString path, ValueMap body,
                                                     QString accessToken,
                                                     Milliseconds timeout) const {
    const BackendClient self = *this;
    const QByteArray method("DELETE");
    const QUrl url = self._uri(path);
    const std::optional<QByteArray> payload = Json::encode(Value(std::move(body)));
    auto response = co_await self._send(method, url, payload, true, accessToken, timeout);
    co_return response;
}

QCoro::Task<ValueMap> BackendClient::startSession(QString sessionId, QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/session/start");
    const ValueMap body{{QStringLiteral("sessionId"), sessionId}};
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400) {
        throw AppError::service(
            _errorMessage(response, QStringLiteral("The interview session could not be started.")));
    }
    co_return _decodeObject(response);
}

QCoro::Task<ValueMap> BackendClient::pauseSession(QString sessionId, QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/session/pause");
    const ValueMap body{{QStringLiteral("sessionId"), sessionId}};
    const Milliseconds timeout = 8s;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400) {
        failWithPrefix(QStringLiteral("Session could not be paused: "), response);
    }
    co_return _decodeObject(response);
}

QCoro::Task<void> BackendClient::endSession(QString sessionId, QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/session/end");
    const ValueMap body{{QStringLiteral("sessionId"), sessionId}};
    const Milliseconds timeout = 5s;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400) {
        failWithPrefix(QStringLiteral("Session could not be ended: "), response);
    }
}

QCoro::Task<void> BackendClient::deleteDraftSession(QString sessionId, QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/session/draft");
    const ValueMap body{{QStringLiteral("sessionId"), sessionId}};
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._deleteJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400) {
        throw AppError::service(
            _errorMessage(response, QStringLiteral("The draft session could not be removed.")));
    }
}

QCoro::Task<ValueMap> BackendClient::updateSessionProfile(ValueMap profile, QString sessionId,
                                                          QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/session/profile");
    const ValueMap body{{QStringLiteral("sessionId"), sessionId},
                        {QStringLiteral("profile"), std::move(profile)}};
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._putJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400) {
        throw AppError::service(
            _errorMessage(response, QStringLiteral("The interview profile could not be updated.")));
    }
    co_return _decodeObject(response);
}

QCoro::Task<ValueMap> BackendClient::fetchSessionUsage(QString sessionId,
                                                       QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/billing/session");
    const Query query{{QStringLiteral("sessionId"), sessionId}};
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._get(path, query, accessToken, timeout);
    if (response.statusCode >= 400) {
        failWithPrefix(QStringLiteral("Session usage could not be loaded: "), response);
    }
    co_return _decodeObject(response);
}

QCoro::Task<ValueMap> BackendClient::handleQuestion(QString sessionId, QString text,
                                                    QString accessToken,
                                                    std::optional<double> transcriptConfidence,
                                                    QString turnId) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/question");
    ValueMap body{{QStringLiteral("sessionId"), sessionId},
                  {QStringLiteral("turnId"), turnId},
                  {QStringLiteral("text"), text},
                  {QStringLiteral("speakerRole"), QStringLiteral("interviewer")}};
    if (transcriptConfidence)
        body.insert(QStringLiteral("transcriptConfidence"), *transcriptConfidence);
    const Milliseconds timeout = 35s;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode < 400) co_return _decodeObject(response);

    // A failed question still carries the backend's verdict and "error" text
    // when its body is an object; the caller shows that instead of failing.
    std::optional<ValueMap> failureBody;
    try {
        failureBody = _decodeObject(response);
    } catch (const AppError &) {
    }
    if (!failureBody) failWithPrefix(QStringLiteral("Question endpoint error: "), response);
    ValueMap result{{QStringLiteral("ok"), false}};
    for (const auto &[key, value] : *failureBody) result.insert(key, value);
    co_return result;
}

QCoro::Task<void> BackendClient::recordCandidateSpeech(QString sessionId, QString text,
                                                       QString accessToken, QString turnId) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/session/turn");
    const ValueMap body{{QStringLiteral("sessionId"), sessionId},
                        {QStringLiteral("turnId"), turnId},
                        {QStringLiteral("speaker"), QStringLiteral("candidate")},
                        {QStringLiteral("text"), text}};
    const Milliseconds timeout = 5s;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400) {
        failWithPrefix(QStringLiteral("Candidate turn could not be saved: "), response);
    }
}

// --- Resume and reference-document upload ---

namespace {

constexpr Milliseconds kUploadTimeout = 120s;

// The response arrived but cannot be used; translated like the other upload
// failures.
struct InvalidUploadResponse {};

// The connection could not be made at all (as opposed to one that ended early).
bool isConnectError(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
    }
}

QString unavailableMessage(const QString &partName) {
    return partName == QLatin1String("resume") ? QStringLiteral("Resume file data unavailable.")
                                               : QStringLiteral("Reference file data unavailable.");
}

// A quoted-string parameter of Content-Disposition: a file name must not be
// able to end the quotes or the header line.
QByteArray quotedParameter(const QString &value) {
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\r' || c == '\n') continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void setDisposition(QHttpPart &part, const QString &name, const std::optional<QString> &fileName) {
    QByteArray value = "form-data; name=\"" + quotedParameter(name) + '"';
    if (fileName) value += "; filename=\"" + quotedParameter(*fileName) + '"';
    part.setRawHeader("content-disposition", value);
}

}  // namespace

QCoro::Task<QHttpPart> BackendClient::multipartFile(QString name, PickedFile file, QObject *owner) {
    QHttpPart part;
    setDisposition(part, name, file.name);
    part.setRawHeader("content-type", "application/octet-stream");
    if (file.path) {
        // Streamed from disk so that a large resume never sits in memory; the
        // multipart device takes the length from the file itself.
        auto *device = new QFile(*file.path, owner);
        if (!device->open(QIODevice::ReadOnly)) {
            delete device;
            throw AppError::service(unavailableMessage(name));
        }
        part.setBodyDevice(device);
        co_return part;
    }
    if (file.bytes && !file.bytes->isEmpty()) {
        part.setBody(*file.bytes);
        co_return part;
    }
    throw AppError::service(unavailableMessage(name));
}

QCoro::Task<ValueMap> BackendClient::uploadResume(QString accessToken, PickedFile resume,
                                                  QList<PickedFile> documents,
                                                  QString studentName) const {
    const BackendClient self = *this;
    if (documents.size() > kMaxReferenceDocuments)
        throw AppError::service(QStringLiteral("You can add up to 5 reference documents."));
    qint64 total = 0;
    for (const PickedFile &document : documents) {
        std::optional<qint64> size = document.size;
        if (!size && document.path) {
            const QFileInfo info(*document.path);
            if (info.isFile()) size = info.size();
        }
        if (!size && document.bytes) size = document.bytes->size();
        if (!size)
            throw AppError::service(
                QStringLiteral("Could not determine a reference document size."));
        total += *size;
    }
    if (total > kMaxReferenceDocumentBytes)
        throw AppError::service(QStringLiteral("Reference documents must total 25 MB or less."));

    toolkit::Clock &clock = self.clock();
    const std::unique_ptr<QHttpMultiPart, DeleteLater> form(
        new QHttpMultiPart(QHttpMultiPart::FormDataType));  // random boundary
    QHttpPart nameField;
    setDisposition(nameField, QStringLiteral("studentName"), std::nullopt);
    nameField.setBody(studentName.toUtf8());
    form->append(nameField);
    const QString resumeName = QStringLiteral("resume");
    const QString documentName = QStringLiteral("referenceDocuments");
    QHttpPart resumePart = co_await multipartFile(resumeName, resume, form.get());
    form->append(resumePart);
    for (const PickedFile &document : documents) {
        QHttpPart documentPart = co_await multipartFile(documentName, document, form.get());
        form->append(documentPart);
    }

    // A connection of its own: its manager goes away with the upload, which
    // closes the connection whatever the outcome.
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> network(new QNetworkAccessManager);
    QNetworkRequest request(self._uri(QStringLiteral("/resume")));
    LoopbackListenerGuard::system().check(request.url());
    prepareRequest(request);
    request.setRawHeader("authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("connection", "close");

    try {
        QNetworkReply *reply = network->post(request, form.get());
        const std::unique_ptr<QNetworkReply, DeleteLater> owner(reply);
        bool timedOut = false;
        const QPointer<QNetworkReply> guard(reply);
        auto timer = clock.singleShot(kUploadTimeout, [&timedOut, guard] {
            timedOut = true;
            if (guard) guard->abort();
        });
        co_await reply;
        timer.reset();

        const QNetworkReply::NetworkError error = reply->error();
        if (timedOut || error == QNetworkReply::TimeoutError)
            throw AppError(AppError::Kind::Timeout, QStringLiteral("The upload timed out"));
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || !isStatusError(error)) {
            throw AppError(isConnectError(error) ? AppError::Kind::Socket : AppError::Kind::Network,
                           reply->errorString());
        }
        const HttpResponse response{status.toInt(), reply->readAll()};
        if (response.statusCode > 399) {
            throw AppError::service(
                _errorMessage(response, QStringLiteral("Resume upload failed. Please retry.")));
        }
        Value decoded;
        try {
            decoded = Json::decode(response.body);
        } catch (const AppError &) {
            throw InvalidUploadResponse{};
        }
        const Value &ok = decoded["ok"];
        if (!decoded.isMap() || (ok.isBool() && !ok.toBool())) throw InvalidUploadResponse{};
        co_return std::move(*decoded.mapPtr());
    } catch (const InvalidUploadResponse &) {
        throw AppError::service(
            QStringLiteral("The server returned an invalid response. Please retry."));
    } catch (const AppError &error) {
        switch (error.kind()) {
            case AppError::Kind::Timeout:
                throw AppError::service(
                    QStringLiteral("Resume processing took too long. Please retry."));
            case AppError::Kind::Socket:
                throw AppError::service(
                    QStringLiteral("Could not connect. Check your internet connection and retry."));
            case AppError::Kind::Network:
                throw AppError::service(
                    QStringLiteral("The connection was interrupted. Please retry."));
            default:
                throw;
        }
    }
}

// --- Account, billing, privacy, referral and release endpoints ---
//
// As everywhere in this file, the arguments of awaited calls are named
// first: GCC 12 miscompiles string literals and brace lists inside a
// co_await expression.

namespace {

[[noreturn]] void failWithMessage(const HttpResponse &response, const QString &fallback) {
    throw AppError::service(BackendClient::_errorMessage(response, fallback));
}

}  // namespace

QCoro::Task<ValueMap> BackendClient::fetchWallet(QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/billing/wallet");
    const Query noQuery;
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._get(path, noQuery, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response,
                        QStringLiteral("Your interview-minute balance could not be loaded."));
    co_return _decodeObject(response);
}

QCoro::Task<ValueMap> BackendClient::createCheckoutSession(QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/billing/checkout-session");
    const ValueMap body{{QStringLiteral("minutes"), 30}};
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response, QStringLiteral("Secure checkout could not be opened."));
    co_return _decodeObject(response);
}

QCoro::Task<ValueMap> BackendClient::fetchPrivacyStatus(QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/privacy/status");
    const Query noQuery;
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._get(path, noQuery, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response, QStringLiteral("Privacy status could not be loaded."));
    co_return _decodeObject(response);
}

QCoro::Task<void> BackendClient::acceptPolicies(QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/privacy/consent");
    const ValueMap body{{QStringLiteral("policyVersion"), QStringLiteral("2026-08-27")},
                        {QStringLiteral("termsAccepted"), true},
                        {QStringLiteral("privacyAccepted"), true},
                        {QStringLiteral("aiAccepted"), true},
                        {QStringLiteral("voiceAccepted"), true}};
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response, QStringLiteral("Consent could not be saved."));
}

QCoro::Task<ValueMap> BackendClient::exportPrivacyData(QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/privacy/export");
    const Query noQuery;
    const Milliseconds timeout = 30s;
    auto response = co_await self._get(path, noQuery, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response, QStringLiteral("Your data could not be exported."));
    co_return _decodeObject(response);
}

QCoro::Task<void> BackendClient::deleteInterviewData(QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/privacy/delete-interview-data");
    const ValueMap body{{QStringLiteral("confirmation"), QStringLiteral("CLEAR")}};
    const Milliseconds timeout = 30s;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response, QStringLiteral("Interview data could not be cleared."));
}

QCoro::Task<void> BackendClient::deleteAccount(QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/account");
    const ValueMap body{{QStringLiteral("confirmation"), QStringLiteral("DELETE")}};
    const Milliseconds timeout = 45s;
    auto response = co_await self._deleteJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response, QStringLiteral("The account could not be deleted."));
}

QCoro::Task<ValueMap> BackendClient::fetchReferralInfo(QString accessToken) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/referrals/me");
    const Query noQuery;
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._get(path, noQuery, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response, QStringLiteral("Referral information could not be loaded."));
    co_return _decodeObject(response);
}

QCoro::Task<ValueMap> BackendClient::claimReferral(QString accessToken, QString code) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/referrals/claim");
    const ValueMap body{{QStringLiteral("code"), code}};
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response, QStringLiteral("Referral code could not be applied."));
    co_return _decodeObject(response);
}

QCoro::Task<void> BackendClient::reportAiAnswer(QString accessToken, QString answer,
                                                QString category, QString comment,
                                                QString question) const {
    const BackendClient self = *this;
    const QString path = QStringLiteral("/feedback/ai");
    const ValueMap body{{QStringLiteral("sessionId"), nullptr},
                        {QStringLiteral("category"), category},
                        {QStringLiteral("comment"), comment},
                        {QStringLiteral("question"), question},
                        {QStringLiteral("answer"), answer}};
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._postJson(path, body, accessToken, timeout);
    if (response.statusCode >= 400)
        failWithMessage(response, QStringLiteral("The report could not be submitted."));
}

QCoro::Task<ValueMap> BackendClient::fetchDesktopRelease() const {
    const BackendClient self = *this;
    const QByteArray method("GET");
    const QUrl url = self._uri(QStringLiteral("/desktop/release"),
                               {{QStringLiteral("platform"), buildinfo::platform()}});
    const std::optional<QByteArray> noBody;
    const QString noToken;
    const Milliseconds timeout = kDefaultTimeout;
    auto response = co_await self._send(method, url, noBody, false, noToken, timeout);
    if (response.statusCode >= 400)
        throw AppError::service(QStringLiteral("Update information is unavailable."));
    co_return _decodeObject(response);
}
