#pragma once

#include "audio_format.h"
#include "pcm_buffer.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <optional>

namespace host {

// One delivery of a meeting-audio stream: interleaved or planar PCM as the
// stream produced it, with its format.
struct SampleBuffer {
    bool valid = true;
    bool dataReady = true;
    std::optional<AudioFormat> format;
    int numSamples = 0;  // frames
    QByteArray data;

    // Copies frames [0, frames) into buffer, which must have this format and
    // room for them. Returns 0 on success, a negative status otherwise.
    int copyPcmData(PcmBuffer &buffer, int frames) const {
        if (!format || !(buffer.format() == *format) || frames < 0 ||
            frames > buffer.frameCapacity() || frames > numSamples) {
            return -1;
        }
        const std::size_t bps = format->bytesPerSample();
        const std::size_t channels = format->channelCount;
        if (static_cast<std::size_t>(data.size()) < numSamples * channels * bps) return -2;
        const auto *source = reinterpret_cast<const std::uint8_t *>(data.constData());
        if (format->interleaved || channels == 1) {
            if (frames > 0) std::memcpy(buffer.data(), source, frames * channels * bps);
        } else {
            for (std::size_t c = 0; c < channels; ++c) {
                std::memcpy(buffer.data() + c * buffer.frameCapacity() * bps,
                            source + c * numSamples * bps, frames * bps);
            }
        }
        buffer.setFrameLength(frames);
        return 0;
    }
};

}  // namespace host
