/*
 * Owns one block of sample memory, sized at creation, of which the first frameLength_ frames count
 * as filled. create() checks the values that the constructor multiplies untested, and the typed
 * accessors give out the block only as the sample type its format names.
 */
#include "pcm_buffer.h"

#include <algorithm>

namespace host {

std::optional<PcmBuffer> PcmBuffer::create(const AudioFormat &format, int frameCapacity) {
    // A capacity of 0 is allowed; a negative one would turn into a huge size in the constructor's
    // cast.
    if (format.bytesPerSample() == 0 || format.channelCount <= 0 || frameCapacity < 0) {
        return std::nullopt;
    }
    return PcmBuffer(format, frameCapacity);
}

PcmBuffer::PcmBuffer(const AudioFormat &format, int frameCapacity)
    : format_(format),
      frameCapacity_(frameCapacity),
      bytes_(static_cast<std::size_t>(frameCapacity) * format.channelCount *
             format.bytesPerSample()) {}

void PcmBuffer::setFrameLength(int frames) {
    frameLength_ = std::clamp(frames, 0, frameCapacity_);
}

std::size_t PcmBuffer::byteLength() const {
    // Counts filled frames, not capacity: 480 frames of 2 channels at 2 bytes are 1920 bytes.
    return static_cast<std::size_t>(frameLength_) * format_.channelCount * format_.bytesPerSample();
}

const std::int16_t *PcmBuffer::int16ChannelData() const {
    if (format_.commonFormat != CommonFormat::Int16) return nullptr;
    return reinterpret_cast<const std::int16_t *>(bytes_.data());
}

std::int16_t *PcmBuffer::int16ChannelData() {
    if (format_.commonFormat != CommonFormat::Int16) return nullptr;
    return reinterpret_cast<std::int16_t *>(bytes_.data());
}

const float *PcmBuffer::floatChannelData() const {
    if (format_.commonFormat != CommonFormat::Float32) return nullptr;
    return reinterpret_cast<const float *>(bytes_.data());
}

float *PcmBuffer::floatChannelData() {
    if (format_.commonFormat != CommonFormat::Float32) return nullptr;
    return reinterpret_cast<float *>(bytes_.data());
}

}  // namespace host
