#include "secure_random.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace server::secure_random {

namespace {

QString fromAlphabet(int count, QLatin1StringView alphabet) {
    // Rejection sampling keeps every character equally likely whatever the
    // alphabet's size.
    const quint32 size = quint32(alphabet.size());
    const quint32 limit = (256 / size) * size;
    QString result;
    result.reserve(count);
    auto *random = QRandomGenerator::system();
    while (result.size() < count) {
        const quint32 value = random->generate() & 0xffu;
        if (value < limit) result.append(QChar(alphabet.at(qsizetype(value % size))));
    }
    return result;
}

}  // namespace

QString urlSafe(int count) {
    return fromAlphabet(
        count,
        QLatin1StringView("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
}

QString token256() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 8);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString readableCode(int count) {
    return fromAlphabet(count, QLatin1StringView("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"));
}

QByteArray sha256(const QString &text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

QString pkceChallenge(const QString &verifier) {
    return QString::fromLatin1(
        sha256(verifier).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace server::secure_random
