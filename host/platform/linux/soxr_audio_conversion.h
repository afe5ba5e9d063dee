#pragma once

#include "host/platform/audio_converter.h"

namespace host {

// Conversion through libsoxr: channels are mixed down to mono, then one
// streaming resampler per converter takes the signal to the output rate and
// 16-bit integers, keeping its filter state between buffers.
class SoxrAudioConversion : public AudioConversion {
public:
    std::unique_ptr<AudioConverter> makeConverter(const AudioFormat &from,
                                                  const AudioFormat &to) override;
};

}  // namespace host
