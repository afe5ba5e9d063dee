#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace servertest {

// Speech made with flite (voice "slt") and resampled with sox to 16 kHz mono
// signed 16-bit little-endian PCM, the format of the speech socket. Empty
// when flite or sox is missing or fails (the callers skip then).
QByteArray synthesizeSpeech(const QString &text);

// Silence of the given length in the same format.
QByteArray silencePcm(int milliseconds);

// The first alternative's transcript of a recognition message ("" if none).
QString transcriptOf(const QJsonObject &message);

}  // namespace servertest
