#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace server::html_pages {

// Small self-contained pages for the browser steps that stand in for the
// identity and payment providers. Every inserted text is escaped.
QString page(const QString &title, const QString &bodyHtml);
// The Content-Security-Policy that every page is served with.
QByteArray contentSecurityPolicy();
QString message(const QString &title, const QString &text);
// The stand-in sign-in form. It names the platform and the time at which
// the app started this request, so that a user who did not start one
// recognises a link someone else sent them.
QString signInForm(const QString &platform, qint64 startedAtMs, const QString &error = QString());
// Served instead of the stand-ins when the server runs without them.
QString noIdentityProvider();
QString noPaymentProvider();
QString checkoutForm(int minutes);

}  // namespace server::html_pages
