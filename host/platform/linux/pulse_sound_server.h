#pragma once

#include "host/platform/sound_server.h"
#include "pulse_connection.h"

namespace host {

// Meeting audio from the sound server: the monitor of each playback stream of
// the chosen applications, or, for every application, the monitor of the
// default output.
class PulseSoundServer : public SoundServer {
public:
    explicit PulseSoundServer(PulseClient &client) : client_(client) {}

    QCoro::Task<ShareableContent> shareableContent() override;
    std::shared_ptr<MeetingAudioStream> createStream(const ContentFilter &filter,
                                                     const StreamConfiguration &configuration,
                                                     StreamDelegate delegate) override;
    std::vector<RunningApplication> runningApplications() override;

    // Applications with a playback stream or a client, in the server's order,
    // once each, without our own. Throws PlatformError.
    static std::vector<ShareableApplication> applications(PulseConnection &connection);

private:
    PulseClient &client_;
};

}  // namespace host
