#include "html_pages.h"

namespace server::html_pages {

QString page(const QString &title, const QString &bodyHtml) {
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>%1 · Velquor</title><style>"
               "body{font-family:system-ui,sans-serif;background:#0b1530;color:#e8eefc;"
               "display:flex;justify-content:center;padding:48px 16px}"
               "main{max-width:420px;width:100%;background:#13224a;border-radius:16px;"
               "padding:28px;border:1px solid #3a5aa8}"
               "label{display:block;margin:14px 0 4px}input{width:100%;padding:8px;"
               "box-sizing:border-box;border-radius:8px;border:1px solid #3a5aa8}"
               "button{margin-top:18px;padding:10px 18px;border:0;border-radius:10px;"
               "background:#4f8cff;color:#fff;font-size:1em}.error{color:#ffb4ab}"
               "</style></head><body><main><h1>%1</h1>%2</main></body></html>\n")
        .arg(title.toHtmlEscaped(), bodyHtml);
}

QString message(const QString &title, const QString &text) {
    return page(title, QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()));
}

QString signInForm(const QString &error) {
    const QString errorHtml =
        error.isEmpty() ? QString()
                        : QStringLiteral("<p class=\"error\">%1</p>").arg(error.toHtmlEscaped());
    return page(
        QStringLiteral("Sign in to Velquor"),
        errorHtml +
            QStringLiteral(
                "<p>Continue to the Velquor desktop application.</p>"
                "<form method=\"post\">"
                "<label for=\"email\">Email</label>"
                "<input id=\"email\" name=\"email\" type=\"email\" required maxlength=\"254\">"
                "<label for=\"displayName\">Name</label>"
                "<input id=\"displayName\" name=\"displayName\" required maxlength=\"80\">"
                "<button type=\"submit\">Continue</button></form>"));
}

QString checkoutForm(int minutes) {
    return page(QStringLiteral("Secure checkout"),
                QStringLiteral("<p>Interview minutes pack: <strong>%1 minutes</strong></p>"
                               "<form method=\"post\"><button type=\"submit\">Pay</button></form>")
                    .arg(minutes));
}

}  // namespace server::html_pages
