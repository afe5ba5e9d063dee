#pragma once

#include "audio_format.h"
#include "pcm_buffer.h"

#include <QString>

#include <functional>
#include <optional>

namespace host {

// The microphone input: one input bus whose buffers reach a tap. The plug-in
// makes every call from one serial queue, never from the main thread, since
// the calls may block on the sound server.
class MicrophoneEngine {
public:
    // Called on the engine's capture thread for every captured buffer.
    using TapBlock = std::function<void(PcmBuffer buffer)>;

    virtual ~MicrophoneEngine() = default;
    virtual void stop() = 0;
    virtual void reset() = 0;
    // The input's own format; channelCount 0 or sampleRate 0 when there is no
    // usable input.
    virtual AudioFormat inputFormat() = 0;
    // bufferSize is the size asked for; an engine may hand over larger buffers.
    virtual void installTap(int bufferSize, const AudioFormat &format, TapBlock block) = 0;
    // No tap call follows its return.
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    // Returns the error description when the engine cannot start.
    virtual std::optional<QString> start() = 0;
};

}  // namespace host
