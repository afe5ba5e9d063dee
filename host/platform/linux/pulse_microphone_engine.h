#pragma once

#include "host/platform/microphone_engine.h"
#include "pulse_connection.h"

#include <memory>
#include <mutex>

namespace host {

// The microphone as a record stream on a source of the sound server (the
// default source unless one is named), taken in the source's own sample format
// so that our conversion, not the server's, produces the 16 kHz signal.
class PulseMicrophoneEngine : public MicrophoneEngine {
public:
    // An empty source name means the server's default source.
    PulseMicrophoneEngine(PulseClient &client, QString sourceName = {});
    ~PulseMicrophoneEngine() override;

    void stop() override;
    void reset() override;
    AudioFormat inputFormat() override;
    void installTap(int bufferSize, const AudioFormat &format, TapBlock block) override;
    void removeTap() override;
    void prepare() override;
    std::optional<QString> start() override;

private:
    void deliver(const void *data, std::size_t bytes);

    PulseClient &client_;
    QString sourceName_;
    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseRecordStream> stream_;
    // Read by the loop thread under tapMutex_.
    std::mutex tapMutex_;
    TapBlock tap_;
    AudioFormat tapFormat_;
    int tapFrames_ = 0;
    std::optional<pa_sample_spec> sampleSpec_;
};

}  // namespace host
