#pragma once

#include <QString>

namespace server::html_pages {

// Small self-contained pages for the browser steps that stand in for the
// identity and payment providers. Every inserted text is escaped.
QString page(const QString &title, const QString &bodyHtml);
QString message(const QString &title, const QString &text);
QString signInForm(const QString &error = QString());
QString checkoutForm(int minutes);

}  // namespace server::html_pages
