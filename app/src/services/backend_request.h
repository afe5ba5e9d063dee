#pragma once

#include "toolkit/clock.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

// What every request of BackendClient shares, the JSON calls and the
// multipart upload alike. Header-only, so that each of the client's sources
// stands alone wherever it is compiled.
namespace backend_request {

// Replies and forms are deleted from the event loop, never while Qt may
// still be inside one of their signals.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// The settings every request to the service shares.
inline void prepareRequest(QNetworkRequest &request) {
    // The client keeps no cookies even though the shared manager has a jar.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // A redirect never carries the bearer token or a body to another origin:
    // one that leaves the service's scheme, host and port fails the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
}

// Qt reports HTTP error statuses as reply errors too; those replies are still
// complete responses.
inline bool isStatusError(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError;
}

// Failures to reach the peer at all, which a second attempt may get past.
inline bool isSocketError(QNetworkReply::NetworkError error) {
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

// Waits for the reply for at most `timeout`, aborting it then; whether it
// timed out. The reply must outlive the wait.
inline QCoro::Task<bool> finishedWithin(QNetworkReply *reply, toolkit::Clock &clock,
                                        toolkit::Milliseconds timeout) {
    bool timedOut = false;
    const QPointer<QNetworkReply> guard(reply);
    auto timer = clock.singleShot(timeout, [&timedOut, guard] {
        timedOut = true;
        if (guard) guard->abort();
    });
    co_await reply;
    timer.reset();
    co_return timedOut;
}

}  // namespace backend_request
