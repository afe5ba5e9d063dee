#include "backend_client.h"

#include "src/services/service_origin.h"

#include "app_error.h"
#include "backend_request.h"
#include "json.h"
#include "loopback_listener_guard.h"
#include "protocol/consent_policy.h"

#include "src/platform/build_info.h"
#include "toolkit/real_clock.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <memory>

using toolkit::Milliseconds;
using toolkit::Value;
using toolkit::ValueMap;
using namespace std::chrono_literals;

using backend_request::DeleteLater;
using backend_request::isSocketError;
using backend_request::isStatusError;
using backend_request::prepareRequest;

namespace {

constexpr Milliseconds kRetryDelay = 250ms;

// Only gateway and availability statuses count as passing trouble. A 500 is treated as the
// service's real answer and is returned without a retry.
bool isRetryableStatus(int status) {
    return status == 502 || status == 503 || status == 504;
}

QByteArray percentEncoded(const QString &text) {
    // Only the unreserved characters stay as they are, so "&", "=", "+" and
    // spaces inside a value can never change how the query splits.
    return QUrl::toPercentEncoding(text);
}

// Formats whole seconds without decimals and keeps fractions: 15000 ms gives "15" and 250 ms gives
// "0.25".
QString secondsText(Milliseconds timeout) {
    return QString::number(static_cast<double>(timeout.count()) / 1000.0);
}

int effectivePort(const QUrl &url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

}  // namespace

// A null clock or manager selects the process-wide one. Injected objects must stay alive until the
// requests begun with them have finished, since a retry uses both again after its pause.
BackendClient::BackendClient(QString baseUrl, toolkit::Clock *clock, QNetworkAccessManager *network)
    : baseUrl_(std::move(baseUrl)),
      clock_(clock ? clock : &defaultClock()),
      network_(network ? network : &sharedNetwork()) {}

QString BackendClient::defaultBaseUrl() {
    return ServiceOrigin::active() + QStringLiteral("/api");
}

// Built on first use and shared by the clients that were given no clock.
toolkit::Clock &BackendClient::defaultClock() {
    static toolkit::RealClock clock;
    return clock;
}

QNetworkAccessManager &BackendClient::sharedNetwork() {
    // Deliberately never destroyed: a static QObject would be torn down after
    // the application object, and replies may still be in flight at exit.
    static QNetworkAccessManager *const network = [] {
        // A network manager belongs to the thread that creates it, so the first call has to come
        // from the application's main thread. The lambda runs once, so later calls are not
        // checked. With no application object yet there is no thread to compare against, and the
        // check passes.
        Q_ASSERT(QCoreApplication::instance() == nullptr ||
                 QThread::currentThread() == QCoreApplication::instance()->thread());
        return new QNetworkAccessManager;
    }();
    return *network;
}

QUrl BackendClient::_uri(const QString &path, const Query &query) const {
    QString base = baseUrl_;
    // Removes one trailing slash at most, which avoids a double slash before the path.
    if (base.endsWith(QLatin1Char('/'))) base.chop(1);
    QUrl url(base + path);
    // With no parameters the query is left unset, so the URL does not end in a bare "?".
    if (!query.isEmpty()) {
        QByteArray encoded;
        for (const auto &[key, value] : query) {
            if (!encoded.isEmpty()) encoded += '&';
            // Keys and values are encoded before they are joined, so the only raw "&" and "=" are
            // the separators added here. A value "a&b c" becomes "a%26b%20c".
            encoded += percentEncoded(key) + '=' + percentEncoded(value);
        }
        // The text is already encoded and pure ASCII, so the Latin-1 conversion loses nothing.
        // Strict mode takes it as encoded; decoded mode would escape each "%" a second time.
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

bool BackendClient::isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Accepts https to any host, and http only to this machine. Invalid, relative and hostless URLs
// are refused before the scheme is looked at.
bool BackendClient::isSecureOrigin(const QUrl &url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    // Plain http never leaves the machine.
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

// Compares scheme, host and effective port, and leaves the path out. A URL with a user name or
// password is refused even when its host matches. Because the URL must also pass isSecureOrigin, a
// client set up with plain http on a remote host matches nothing, not even its own base URL.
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

QCoro::Task<HttpResponse> BackendClient::_send(Request request,
                                               std::optional<QByteArray> payload) const {
    // Taken before the first suspension: the caller's client may be gone by
    // the time the reply arrives.
    toolkit::Clock &clock = *clock_;
    QNetworkAccessManager &network = *network_;
    const QUrl &url = request.url;

    // Every request to the service may carry a secret: a bearer token, or a
    // refresh token or sign-in code in its body.
    LoopbackListenerGuard::system().check(url);
    QNetworkRequest networkRequest(url);
    prepareRequest(networkRequest);
    if (payload) networkRequest.setRawHeader("content-type", "application/json");
    if (request.sendAuthorization)
        networkRequest.setRawHeader("authorization", "Bearer " + request.accessToken.toUtf8());

    QNetworkReply *reply = payload
                               ? network.sendCustomRequest(networkRequest, request.method, *payload)
                               : network.sendCustomRequest(networkRequest, request.method);
    const std::unique_ptr<QNetworkReply, DeleteLater> owner(reply);

    const bool timedOut = co_await backend_request::finishedWithin(reply, clock, request.timeout);

    const QNetworkReply::NetworkError error = reply->error();
    if (timedOut || error == QNetworkReply::TimeoutError) {
        throw AppError(AppError::Kind::Timeout,
                       QStringLiteral("The request to %1 timed out after %2 s")
                           .arg(url.path(), secondsText(request.timeout)));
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

BackendClient::Request BackendClient::_prepared(QByteArray method, QUrl url,
                                                std::optional<ValueMap> body, QString accessToken,
                                                Milliseconds timeout, bool anonymous) {
    // A post names its token only when it has one; the other methods always do.
    const bool sendAuthorization = !anonymous && (method != "POST" || !accessToken.isEmpty());
    return Request{std::move(method), std::move(url),         std::move(body),
                   sendAuthorization, std::move(accessToken), timeout};
}

QCoro::Task<HttpResponse> BackendClient::_exchange(BackendClient self, Request request,
                                                   bool retry) {
    // Encoded here rather than by the caller, so that a body JSON cannot
    // carry fails the task like every other failure.
    std::optional<QByteArray> payload;
    if (request.body) payload = Json::encode(Value(*request.body));
    if (!retry) {
        auto response = co_await self._send(request, payload);
        co_return response;
    }
    try {
        auto first = co_await self._send(request, payload);
        if (!isRetryableStatus(first.statusCode)) co_return first;
    } catch (const AppError &error) {
        if (error.kind() != AppError::Kind::Timeout && error.kind() != AppError::Kind::Socket)
            throw;
    }
    const Milliseconds delay = kRetryDelay;
    co_await self.clock().sleep(delay);
    auto second = co_await self._send(request, payload);
    co_return second;
}

QCoro::Task<HttpResponse> BackendClient::_postJson(QString path, ValueMap body, QString accessToken,
                                                   Milliseconds timeout) const {
    return _exchange(*this, _prepared("POST", _uri(path), std::move(body), accessToken, timeout),
                     true);
}

QCoro::Task<HttpResponse> BackendClient::_postOnce(QString path, ValueMap body, QString accessToken,
                                                   Milliseconds timeout) const {
    return _exchange(*this, _prepared("POST", _uri(path), std::move(body), accessToken, timeout),
                     false);
}

QCoro::Task<HttpResponse> BackendClient::_get(QString path, Query query, QString accessToken,
                                              Milliseconds timeout) const {
    return _exchange(*this, _prepared("GET", _uri(path, query), std::nullopt, accessToken, timeout),
                     false);
}

QCoro::Task<HttpResponse> BackendClient::_putJson(QString path, ValueMap body, QString accessToken,
                                                  Milliseconds timeout) const {
    return _exchange(*this, _prepared("PUT", _uri(path), std::move(body), accessToken, timeout),
                     false);
}

QCoro::Task<HttpResponse> BackendClient::_deleteJson(QString path, ValueMap body,
                                                     QString accessToken,
                                                     Milliseconds timeout) const {
    return _exchange(*this, _prepared("DELETE", _uri(path), std::move(body), accessToken, timeout),
                     false);
}

// --- Endpoints of the table ---

QCoro::Task<HttpResponse> BackendClient::_request(const BackendEndpoint &endpoint,
                                                  QString accessToken, std::optional<ValueMap> body,
                                                  Query query) const {
    const QByteArray method(endpoint.method);
    const bool anonymous = endpoint.authorization == BackendEndpoint::Authorization::Anonymous;
    return _exchange(
        *this,
        _prepared(method, _uri(QString::fromUtf8(endpoint.path), query), std::move(body),
                  std::move(accessToken), endpoint.timeout, anonymous),
        method == "POST");
}

void BackendClient::_fail(const BackendEndpoint &endpoint, const HttpResponse &response) {
    const QString text = QString::fromUtf8(endpoint.failureText);
    switch (endpoint.failure) {
        case BackendEndpoint::Failure::ErrorOrFallback:
            throw AppError::service(_errorMessage(response, text));
        case BackendEndpoint::Failure::PrefixedBody:
            throw AppError::service(text + QString::fromUtf8(response.body));
        case BackendEndpoint::Failure::Fixed:
            break;
    }
    throw AppError::service(text);
}

namespace {

// The status of an endpoint's response judged; the endpoint is a copy, as
// the coroutine may outlive the caller's reference.
QCoro::Task<HttpResponse> judged(QCoro::Task<HttpResponse> exchange, BackendEndpoint endpoint) {
    HttpResponse response = co_await std::move(exchange);
    if (response.statusCode >= 400) BackendClient::_fail(endpoint, response);
    co_return response;
}

QCoro::Task<ValueMap> decodedObject(QCoro::Task<HttpResponse> call) {
    const HttpResponse response = co_await std::move(call);
    co_return BackendClient::_decodeObject(response);
}

QCoro::Task<void> withoutResult(QCoro::Task<HttpResponse> call) {
    co_await std::move(call);
}

ValueMap sessionBody(const QString &sessionId) {
    return ValueMap{{QStringLiteral("sessionId"), sessionId}};
}

}  // namespace

QCoro::Task<HttpResponse> BackendClient::_call(const BackendEndpoint &endpoint, QString accessToken,
                                               std::optional<ValueMap> body, Query query) const {
    return judged(_request(endpoint, std::move(accessToken), std::move(body), std::move(query)),
                  endpoint);
}

// --- Session endpoints ---

using namespace backend_endpoints;

QCoro::Task<ValueMap> BackendClient::startSession(QString sessionId, QString accessToken) const {
    return decodedObject(_call(kStartSession, accessToken, sessionBody(sessionId)));
}

QCoro::Task<ValueMap> BackendClient::pauseSession(QString sessionId, QString accessToken) const {
    return decodedObject(_call(kPauseSession, accessToken, sessionBody(sessionId)));
}

QCoro::Task<void> BackendClient::endSession(QString sessionId, QString accessToken) const {
    return withoutResult(_call(kEndSession, accessToken, sessionBody(sessionId)));
}

QCoro::Task<void> BackendClient::deleteDraftSession(QString sessionId, QString accessToken) const {
    return withoutResult(_call(kDeleteDraftSession, accessToken, sessionBody(sessionId)));
}

QCoro::Task<ValueMap> BackendClient::updateSessionProfile(ValueMap profile, QString sessionId,
                                                          QString accessToken) const {
    ValueMap body{{QStringLiteral("sessionId"), sessionId},
                  {QStringLiteral("profile"), std::move(profile)}};
    return decodedObject(_call(kUpdateSessionProfile, accessToken, std::move(body)));
}

QCoro::Task<ValueMap> BackendClient::fetchSessionUsage(QString sessionId,
                                                       QString accessToken) const {
    Query query{{QStringLiteral("sessionId"), sessionId}};
    return decodedObject(_call(kSessionUsage, accessToken, std::nullopt, std::move(query)));
}

namespace {

// A failed question still carries the backend's verdict and "error" text
// when its body is an object; the caller shows that instead of failing.
QCoro::Task<ValueMap> questionResult(QCoro::Task<HttpResponse> exchange) {
    const HttpResponse response = co_await std::move(exchange);
    if (response.statusCode < 400) co_return BackendClient::_decodeObject(response);
    std::optional<ValueMap> failureBody;
    try {
        failureBody = BackendClient::_decodeObject(response);
    } catch (const AppError &) {
    }
    if (!failureBody) BackendClient::_fail(kQuestion, response);
    ValueMap result{{QStringLiteral("ok"), false}};
    for (const auto &[key, value] : *failureBody) result.insert(key, value);
    co_return result;
}

}  // namespace

QCoro::Task<ValueMap> BackendClient::handleQuestion(QString sessionId, QString text,
                                                    QString accessToken,
                                                    std::optional<double> transcriptConfidence,
                                                    QString turnId, QString trigger) const {
    ValueMap body{{QStringLiteral("sessionId"), sessionId},
                  {QStringLiteral("turnId"), turnId},
                  {QStringLiteral("text"), text}};
    // Typed words are the candidate's own, not the interviewer's.
    if (trigger != QLatin1String("typed"))
        body.insert(QStringLiteral("speakerRole"), QStringLiteral("interviewer"));
    if (!trigger.isEmpty()) body.insert(QStringLiteral("trigger"), trigger);
    if (transcriptConfidence)
        body.insert(QStringLiteral("transcriptConfidence"), *transcriptConfidence);
    return questionResult(_request(kQuestion, accessToken, std::move(body)));
}

QCoro::Task<void> BackendClient::reportNotAQuestion(QString sessionId, QString turnId,
                                                    QString accessToken) const {
    ValueMap body{{QStringLiteral("sessionId"), sessionId}, {QStringLiteral("turnId"), turnId}};
    return withoutResult(_call(kNotAQuestion, accessToken, std::move(body)));
}

QCoro::Task<ValueMap> BackendClient::fetchLatestSession(QString accessToken) const {
    return decodedObject(_call(kLatestSession, accessToken));
}

QCoro::Task<void> BackendClient::recordCandidateSpeech(QString sessionId, QString text,
                                                       QString accessToken, QString turnId) const {
    ValueMap body{{QStringLiteral("sessionId"), sessionId},
                  {QStringLiteral("turnId"), turnId},
                  {QStringLiteral("speaker"), QStringLiteral("candidate")},
                  {QStringLiteral("text"), text}};
    return withoutResult(_call(kCandidateTurn, accessToken, std::move(body)));
}

// --- Account, billing, privacy, referral and release endpoints ---

QCoro::Task<ValueMap> BackendClient::fetchWallet(QString accessToken) const {
    return decodedObject(_call(kWallet, accessToken));
}

QCoro::Task<ValueMap> BackendClient::createCheckoutSession(QString accessToken) const {
    ValueMap body{{QStringLiteral("minutes"), 30}};
    return decodedObject(_call(kCheckoutSession, accessToken, std::move(body)));
}

QCoro::Task<ValueMap> BackendClient::fetchPrivacyStatus(QString accessToken) const {
    return decodedObject(_call(kPrivacyStatus, accessToken));
}

QCoro::Task<void> BackendClient::acceptPolicies(QString accessToken) const {
    ValueMap body{
        {QStringLiteral("policyVersion"), QString::fromLatin1(protocol::kConsentPolicyVersion)},
        {QStringLiteral("termsAccepted"), true},
        {QStringLiteral("privacyAccepted"), true},
        {QStringLiteral("aiAccepted"), true},
        {QStringLiteral("voiceAccepted"), true}};
    return withoutResult(_call(kConsent, accessToken, std::move(body)));
}

QCoro::Task<ValueMap> BackendClient::exportPrivacyData(QString accessToken) const {
    return decodedObject(_call(kPrivacyExport, accessToken));
}

QCoro::Task<void> BackendClient::deleteInterviewData(QString accessToken) const {
    ValueMap body{{QStringLiteral("confirmation"), QStringLiteral("CLEAR")}};
    return withoutResult(_call(kDeleteInterviewData, accessToken, std::move(body)));
}

QCoro::Task<void> BackendClient::deleteAccount(QString accessToken) const {
    ValueMap body{{QStringLiteral("confirmation"), QStringLiteral("DELETE")}};
    return withoutResult(_call(kDeleteAccount, accessToken, std::move(body)));
}

QCoro::Task<ValueMap> BackendClient::fetchReferralInfo(QString accessToken) const {
    return decodedObject(_call(kReferralInfo, accessToken));
}

QCoro::Task<ValueMap> BackendClient::claimReferral(QString accessToken, QString code) const {
    ValueMap body{{QStringLiteral("code"), code}};
    return decodedObject(_call(kClaimReferral, accessToken, std::move(body)));
}

QCoro::Task<void> BackendClient::reportAiAnswer(QString accessToken, QString answer,
                                                QString category, QString comment,
                                                QString question) const {
    ValueMap body{{QStringLiteral("sessionId"), nullptr},
                  {QStringLiteral("category"), category},
                  {QStringLiteral("comment"), comment},
                  {QStringLiteral("question"), question},
                  {QStringLiteral("answer"), answer}};
    return withoutResult(_call(kReportAiAnswer, accessToken, std::move(body)));
}

QCoro::Task<ValueMap> BackendClient::fetchDesktopRelease() const {
    Query query{{QStringLiteral("platform"), buildinfo::platform()}};
    return decodedObject(_call(kDesktopRelease, QString(), std::nullopt, std::move(query)));
}
