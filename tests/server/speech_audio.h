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

// Steady background noise of a call: white (hiss), pink (a room, a fan) or
// brown (a rumble).
enum class NoiseColour { White, Pink, Brown };

// pcm (same format) with noise added throughout, at snrDb below the level of
// `reference` (the speech alone, so that pauses do not lower it). The same
// seed gives the same noise.
QByteArray withNoise(const QByteArray &pcm, const QByteArray &reference, NoiseColour colour,
                     double snrDb, unsigned seed = 1);

// pcm (same format) as a call carries it: at 48 kHz through Opus at 16 kbit/s
// and back. Empty when sox, opusenc or opusdec is missing or fails.
QByteArray throughCall(const QByteArray &pcm);

// The first alternative's transcript of a recognition message ("" if none).
QString transcriptOf(const QJsonObject &message);

}  // namespace servertest
