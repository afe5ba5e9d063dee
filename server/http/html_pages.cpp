/*
 * Builds the HTML for the browser steps as complete strings, with no template files or stored
 * state. Each page goes through page(), which wraps a body fragment in the shared skeleton and
 * inlines the one style sheet; message() is the short route for a title with a single paragraph.
 * Escaping is split: page() escapes the title, while whoever builds the fragment escapes the
 * values in it. contentSecurityPolicy() hashes the same style text that page() inlines, so the
 * header and the pages have to come from the same build.
 */
#include "html_pages.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace server::html_pages {

namespace {

// Goes into the style element byte for byte and is also the input of the policy hash. Edit it
// freely here, but add no whitespace or text around it in page(), or the browser's hash differs
// and the page shows unstyled.
const QString kStyle = QStringLiteral(
    "body{font-family:system-ui,sans-serif;background:#0b1530;color:#e8eefc;"
    "display:flex;justify-content:center;padding:48px 16px}"
    "main{max-width:420px;width:100%;background:#13224a;border-radius:16px;"
    "padding:28px;border:1px solid #3a5aa8}"
    "label{display:block;margin:14px 0 4px}input{width:100%;padding:8px;"
    "box-sizing:border-box;border-radius:8px;border:1px solid #3a5aa8}"
    "button{margin-top:18px;padding:10px 18px;border:0;border-radius:10px;"
    "background:#4f8cff;color:#fff;font-size:1em}.error{color:#ffb4ab}");

}  // namespace

// The title is plain text and is escaped here, so a caller that escaped it first would show
// entities such as &amp;amp; to the reader. bodyHtml goes in as markup, unescaped, so callers must
// escape any value they put in it.
QString page(const QString &title, const QString &bodyHtml) {
    // The three-argument arg() fills all markers in one pass. Chained calls would scan the
    // inserted text again, and a title or body holding "%3" would then be replaced by the style
    // sheet.
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>%1 · Velquor</title><style>%3</style></head><body><main><h1>%1</h1>%2"
               "</main></body></html>\n")
        .arg(title.toHtmlEscaped(), bodyHtml, kStyle);
}

// Built on the first call and kept, since the style never changes while the process runs. An
// inline style attribute or a second style element in a page would be blocked, as just the hash of
// kStyle is listed.
QByteArray contentSecurityPolicy() {
    // No script at all; the one style sheet is allowed by its hash, and
    // forms post only back to this server.
    static const QByteArray policy =
        "default-src 'none'; style-src 'sha256-" +
        QCryptographicHash::hash(kStyle.toUtf8(), QCryptographicHash::Sha256).toBase64() +
        "'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
    return policy;
}

QString message(const QString &title, const QString &text) {
    return page(title, QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()));
}

QString signInForm(const QString &platform, qint64 startedAtMs, const QString &error) {
    // An empty error leaves out the paragraph altogether, which is the case for the first showing
    // of the form.
    const QString errorHtml =
        error.isEmpty() ? QString()
                        : QStringLiteral("<p class=\"error\">%1</p>").arg(error.toHtmlEscaped());
    // Just these two identifiers get a display name; another value is shown as it came, which is
    // why the result is still escaped below.
    const QString platformName = platform == QStringLiteral("macos")   ? QStringLiteral("macOS")
                                 : platform == QStringLiteral("linux") ? QStringLiteral("Linux")
                                                                       : platform;
    // Formatted in UTC with the zone written out, as the server doesn't know the reader's time
    // zone. The quotes make UTC literal text in the format; a start of 0 gives "1970-01-01 00:00
    // UTC".
    const auto started = QDateTime::fromMSecsSinceEpoch(startedAtMs, Qt::UTC)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
    const auto origin = QStringLiteral(
                            "<p>The Velquor app on %1 asked to sign in at %2. Continue only if you "
                            "started this sign-in yourself.</p>")
                            .arg(platformName.toHtmlEscaped(), started.toHtmlEscaped());
    // The form has no action, so it posts back to the address it was loaded from, which
    // form-action 'self' permits. The browser alone applies required and maxlength, so they don't
    // bind a client that posts without the form.
    return page(
        QStringLiteral("Sign in to Velquor"),
        errorHtml + origin +
            QStringLiteral(
                "<p>Continue to the Velquor desktop application.</p>"
                "<form method=\"post\">"
                "<label for=\"email\">Email</label>"
                "<input id=\"email\" name=\"email\" type=\"email\" required maxlength=\"254\">"
                "<label for=\"displayName\">Name</label>"
                "<input id=\"displayName\" name=\"displayName\" required maxlength=\"80\">"
                "<button type=\"submit\">Continue</button></form>"));
}

QString noIdentityProvider() {
    return message(QStringLiteral("No identity provider configured"),
                   QStringLiteral("This server has no identity provider configured, so it cannot "
                                  "sign anyone in. Ask the person who runs it."));
}

QString noPaymentProvider() {
    return message(QStringLiteral("No payment provider configured"),
                   QStringLiteral("This server has no payment provider configured, so it cannot "
                                  "take payments. Ask the person who runs it."));
}

QString checkoutForm(int minutes) {
    // The number is for display: the form has no fields, so the post doesn't carry the minutes
    // back.
    return page(QStringLiteral("Secure checkout"),
                QStringLiteral("<p>Interview minutes pack: <strong>%1 minutes</strong></p>"
                               "<form method=\"post\"><button type=\"submit\">Pay</button></form>")
                    .arg(minutes));
}

}  // namespace server::html_pages
