#pragma once

#include "audio_format.h"
#include "pcm_buffer.h"

#include <QString>

#include <memory>
#include <optional>

namespace host {

// A streaming converter between two formats. It keeps its filter state from
// one call to the next, so consecutive buffers of one stream convert without
// clicks at their joins; output not yet ready stays inside until a later call.
class AudioConverter {
public:
    virtual ~AudioConverter() = default;
    virtual const AudioFormat &inputFormat() const = 0;
    virtual const AudioFormat &outputFormat() const = 0;
    // Converts all of input's frames into output (in the output format),
    // setting output's frame length to the frames produced (at most its
    // capacity). Returns an error description on failure.
    virtual std::optional<QString> convert(const PcmBuffer &input, PcmBuffer &output) = 0;
};

class AudioConversion {
public:
    virtual ~AudioConversion() = default;
    // nullptr when no converter exists between the two formats.
    virtual std::unique_ptr<AudioConverter> makeConverter(const AudioFormat &from,
                                                          const AudioFormat &to) = 0;
};

}  // namespace host
