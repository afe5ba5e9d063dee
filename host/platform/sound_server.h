#pragma once

#include "sample_buffer.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace host {

// A failure of a platform operation; what() is the system's description.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString &description)
        : std::runtime_error(description.toStdString()), description_(description) {}
    const QString &description() const { return description_; }

private:
    QString description_;
};

// An application whose audio can be captured.
struct ShareableApplication {
    QString bundleIdentifier;
    QString applicationName;
};

// The output whose mix stands for "everything the user hears".
struct ShareableDisplay {
    QString identifier;
};

struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableApplication> applications;
};

// What a stream captures: the listed applications, or, with an empty list,
// every application on the display.
struct ContentFilter {
    ShareableDisplay display;
    std::vector<ShareableApplication> includedApplications;
};

struct StreamConfiguration {
    bool capturesAudio = true;
    bool excludesCurrentProcessAudio = true;
    int sampleRate = 16000;
    int channelCount = 1;
};

enum class ActivationPolicy { Regular, Accessory, Prohibited };

// An application as the desktop lists it for the audio-source menu.
struct RunningApplication {
    ActivationPolicy activationPolicy = ActivationPolicy::Regular;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
};

class MeetingAudioStream {
public:
    // Called on a capture thread for every delivered buffer.
    using SampleHandler = std::function<void(SampleBuffer buffer)>;

    virtual ~MeetingAudioStream() = default;
    // Throws PlatformError when the output cannot be attached.
    virtual void addAudioOutput(SampleHandler handler) = 0;
    // Completes on the main thread once audio flows; throws PlatformError.
    virtual QCoro::Task<void> startCapture() = 0;
    // Stops delivery; no handler or delegate call follows its return.
    virtual void stopCapture() = 0;
};

// Told, on a thread of the platform's choosing, that a stream stopped with an
// error while it was capturing.
using StreamDelegate = std::function<void(MeetingAudioStream *stream, const QString &description)>;

class SoundServer {
public:
    virtual ~SoundServer() = default;
    // Completes on the main thread; throws PlatformError.
    virtual QCoro::Task<ShareableContent> shareableContent() = 0;
    virtual std::shared_ptr<MeetingAudioStream> createStream(
        const ContentFilter &filter, const StreamConfiguration &configuration,
        StreamDelegate delegate) = 0;
    // Blocking; the plug-in calls it off the main thread.
    virtual std::vector<RunningApplication> runningApplications() = 0;
};

}  // namespace host
