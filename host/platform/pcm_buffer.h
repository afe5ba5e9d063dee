#pragma once

#include "audio_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace host {

// A block of PCM frames in one format. Interleaved buffers hold the frames
// back to back; non-interleaved ones hold one plane per channel, each
// frameCapacity samples long.
class PcmBuffer {
public:
    // Fails for an unknown encoding, no channels or a negative capacity.
    static std::optional<PcmBuffer> create(const AudioFormat &format, int frameCapacity);

    const AudioFormat &format() const { return format_; }
    int frameCapacity() const { return frameCapacity_; }
    int frameLength() const { return frameLength_; }
    // Clamped to 0..frameCapacity.
    void setFrameLength(int frames);

    std::uint8_t *data() { return bytes_.data(); }
    const std::uint8_t *data() const { return bytes_.data(); }
    std::size_t byteCapacity() const { return bytes_.size(); }
    // Bytes of frameLength frames across all channels.
    std::size_t byteLength() const;

    // The first channel's samples when the buffer holds that encoding, else
    // nullptr; consecutive samples of the channel are channelStride() apart.
    const std::int16_t *int16ChannelData() const;
    std::int16_t *int16ChannelData();
    const float *floatChannelData() const;
    float *floatChannelData();
    int channelStride() const { return format_.interleaved ? format_.channelCount : 1; }

private:
    PcmBuffer(const AudioFormat &format, int frameCapacity);

    AudioFormat format_;
    int frameCapacity_ = 0;
    int frameLength_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace host
