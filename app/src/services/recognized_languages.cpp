#include "recognized_languages.h"

using toolkit::Value;
using toolkit::ValueMap;

RecognizedLanguages RecognizedLanguages::fromReply(const ValueMap &reply) {
    RecognizedLanguages languages;
    const Value *member = reply.find(QStringLiteral("recognizedLanguages"));
    if (!member || !member->isList()) return languages;
    QStringList tags;
    for (const Value &entry : member->toList()) {
        if (entry.isString() && !entry.toString().trimmed().isEmpty())
            tags << entry.toString().trimmed();
    }
    languages._tags = tags;
    return languages;
}

bool RecognizedLanguages::covers(const QString &code) const {
    if (!_tags) return true;
    for (const QString &tag : *_tags) {
        // Language-range matching as in RFC 4647's basic filtering.
        if (code.compare(tag, Qt::CaseInsensitive) == 0) return true;
        if (code.size() > tag.size() && code.at(tag.size()) == u'-' &&
            code.startsWith(tag, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
