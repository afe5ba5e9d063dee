#pragma once

#include "host/platform/audio_format.h"
#include "host/platform/pcm_buffer.h"

#include <QByteArray>

#include <optional>

// The steps both capture paths share on the way to 16 kHz mono 16-bit PCM.
namespace host::pcm16_conversion {

// Little-endian 16-bit samples of the buffer's first channel; none for a
// sample format other than 16-bit integer or 32-bit float.
std::optional<QByteArray> pcm16(const PcmBuffer &buffer);
// Root mean square of 16-bit samples, 0 to 1.
double audioLevel(const QByteArray &bytes);
// Frames a converter may write for frames at sampleRate, with room for its rounding.
int outputFrameCapacity(int frames, double sampleRate);
// Already 16 kHz mono in a format pcm16() reads: no converter needed.
bool isPassThroughFormat(const AudioFormat &format);

}  // namespace host::pcm16_conversion
