#include "plain_text.h"

#include <QRegularExpression>

namespace server::plain_text {

QString withoutMarkup(const QString &text) {
    // Hand-written rather than an HTML parser: the aim is only that nothing
    // tag-shaped survives, and a parser would also decode and reflow the
    // text, which has to stay as the model or the document wrote it.
    static const QRegularExpression tag(QStringLiteral("<[/!?]?[A-Za-z!?][^<>]*(?:>|$)"));
    if (!text.contains(u'<')) return text;
    QString out = text;
    out.remove(tag);
    return out;
}

}  // namespace server::plain_text
