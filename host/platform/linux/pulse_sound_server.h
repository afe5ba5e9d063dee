#pragma once

#include "host/platform/sound_server.h"
#include "pulse_connection.h"
#include "x11_window_applications.h"

namespace host {

// Meeting audio from the sound server: the monitor of each playback stream of
// the chosen applications, or, for every application, the monitor of the
// default output.
class PulseSoundServer : public SoundServer {
public:
    // windows: where applications with a window are listed, or nullptr.
    explicit PulseSoundServer(PulseClient &client, const X11WindowApplications *windows = nullptr)
        : client_(client), windows_(windows) {}

    QCoro::Task<ShareableContent> shareableContent() override;
    std::shared_ptr<MeetingAudioStream> createStream(const ContentFilter &filter,
                                                     const StreamConfiguration &configuration,
                                                     StreamDelegate delegate) override;
    // The applications the sound server knows, then those with a managed
    // window that it does not know, each once, without our own process.
    std::vector<RunningApplication> runningApplications() override;

    // Applications with a playback stream or a client, in the server's order,
    // once each, without our own. Throws PlatformError.
    static std::vector<ShareableApplication> applications(PulseConnection &connection);

private:
    static std::vector<ShareableApplication> applicationsOf(
        const std::vector<PulseConnection::Properties> &properties);

    PulseClient &client_;
    // A connection of its own that only watches for the chosen applications'
    // new streams: the shared one takes the server's messages in batches
    // while audio records, which held a new stream's announcement back long
    // enough for its first words to play before its capture began.
    PulseClient watchClient_{QStringLiteral("Velquor")};
    const X11WindowApplications *windows_;
};

}  // namespace host
