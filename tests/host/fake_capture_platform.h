/*
 * Implements the capture platform interfaces in memory, so tests can drive capture without sound
 * devices, permission prompts or a real suspend. Tests set public fields to choose results, and
 * the fakes keep counters and lists of the calls they received. Starting a stream, listing content
 * and asking for the microphone complete through a Gate, so a running event loop is needed unless
 * the test releases a held one itself. Audio flows the other way: deliver() passes a buffer to the
 * callback that the code under test registered. Sample rate and format conversion is the
 * exception, as it uses the real converter.
 */
#pragma once

#include "host/platform/capture_platform.h"
#include "host/platform/linux/soxr_audio_conversion.h"

#include "toolkit/callback_awaiter.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hosttest {

using host::AudioFormat;
using host::CommonFormat;
using host::PcmBuffer;
using host::SampleBuffer;

// Completes an awaited platform call later: at once (in a later turn) unless
// held, in which case the test releases it.
class Gate {
public:
    using Done = std::function<void(std::optional<QString>)>;
    // Must be set before the awaited call begins; clearing it later does not complete a call that
    // is already held.
    bool hold = false;
    // Used only for calls that are not held. A held call gets the outcome passed to release()
    // instead.
    std::optional<QString> error;

    // The awaited result is an error text, or nullopt for success. The callback captures this
    // gate, so the gate must still exist when the wait begins.
    toolkit::CallbackAwaiter<std::optional<QString>> wait() {
        return toolkit::CallbackAwaiter<std::optional<QString>>([this](Done done) {
            if (hold) {
                // There is room for one held call, so a test should release it before another one
                // waits on the same gate.
                pending_ = std::move(done);
                return;
            }
            // The zero timer defers completion to the event loop, so the caller really suspends.
            // The error is copied into the lambda, which therefore no longer needs the gate.
            QTimer::singleShot(0, [done, error = error] { done(error); });
        });
    }
    bool isPending() const { return static_cast<bool>(pending_); }
    void release(std::optional<QString> failure = std::nullopt) {
        // The slot is emptied before the callback runs, because the resumed code may wait on this
        // gate again and store a new callback. Releasing when nothing is held does nothing.
        auto done = std::move(pending_);
        pending_ = nullptr;
        if (done) done(failure);
    }

private:
    Done pending_;
};

class FakeStream : public host::MeetingAudioStream {
public:
    host::ContentFilter filter;
    host::StreamDelegate delegate;
    SampleHandler handler;
    Gate startGate;
    bool failAddOutput = false;
    int stopCount = 0;

    void addAudioOutput(SampleHandler h) override {
        // Thrown before the handler is stored, so a later deliver() on this stream has no effect.
        if (failAddOutput) throw host::PlatformError(QStringLiteral("output refused"));
        handler = std::move(h);
    }
    QCoro::Task<void> startCapture() override {
        const std::optional<QString> error = co_await startGate.wait();
        if (error) throw host::PlatformError(*error);
    }
    // Only counts. The handler stays in place, so a test can still deliver a buffer that arrives
    // after the stop.
    void stopCapture() override { ++stopCount; }

    void deliver(SampleBuffer buffer) {
        if (handler) handler(std::move(buffer));
    }
    // Unlike deliver(), this does not check the callback first; createStream() is what sets it.
    void fail(const QString &description) { delegate(this, description); }
};

class FakeSoundServer : public host::SoundServer {
public:
    host::ShareableContent content{{host::ShareableDisplay{QStringLiteral("default")}}, {}};
    Gate contentGate;
    std::vector<host::RunningApplication> running;
    // Configures the next stream before it is handed out.
    std::function<void(FakeStream &)> prepareStream;
    std::vector<std::shared_ptr<FakeStream>> streams;

    QCoro::Task<host::ShareableContent> shareableContent() override {
        const std::optional<QString> error = co_await contentGate.wait();
        if (error) throw host::PlatformError(*error);
        // QCoro 0.8 moves from an lvalue handed to co_return; return a copy.
        host::ShareableContent copy = content;
        co_return copy;
    }
    std::shared_ptr<host::MeetingAudioStream> createStream(const host::ContentFilter &filter,
                                                           const host::StreamConfiguration &,
                                                           host::StreamDelegate delegate) override {
        auto stream = std::make_shared<FakeStream>();
        stream->filter = filter;
        stream->delegate = std::move(delegate);
        // Runs before the stream is added to the list, so the hook must use its argument and not
        // lastStream(). This is the place to set failAddOutput or hold startGate.
        if (prepareStream) prepareStream(*stream);
        // The shared pointer kept here lets a test inspect a stream after the code under test has
        // let go of it.
        streams.push_back(stream);
        return stream;
    }
    std::vector<host::RunningApplication> runningApplications() override { return running; }
    // Valid only once createStream() has been called, since back() on an empty vector is
    // undefined.
    FakeStream &lastStream() { return *streams.back(); }
};

class FakeMicrophone : public host::MicrophoneEngine {
public:
    AudioFormat format{CommonFormat::Float32, 48000.0, 1, true};
    std::optional<QString> startError;
    // Runs inside start(), e.g. to stop capture while the microphone starts.
    std::function<void()> duringStart;
    int installCount = 0;
    int removeCount = 0;
    int stopCount = 0;
    TapBlock tap;

    void stop() override { ++stopCount; }
    void reset() override {}
    AudioFormat inputFormat() override { return format; }
    void installTap(int, const AudioFormat &, TapBlock block) override {
        ++installCount;
        tap = std::move(block);
    }
    void removeTap() override {
        ++removeCount;
        // Buffers delivered after this are dropped, because deliver() checks for a tap.
        tap = nullptr;
    }
    void prepare() override {}
    std::optional<QString> start() override {
        // Runs before startError is read, so the hook can also decide whether this start fails.
        if (duringStart) duringStart();
        return startError;
    }
    void deliver(PcmBuffer buffer) {
        if (tap) tap(std::move(buffer));
    }
};

// The real converter, counted, and able to refuse.
class CountingConversion : public host::AudioConversion {
public:
    int made = 0;
    bool refuse = false;
    std::unique_ptr<host::AudioConverter> makeConverter(const AudioFormat &from,
                                                        const AudioFormat &to) override {
        // Counted before the refusal check, so refused requests are included.
        ++made;
        if (refuse) return {};
        return real_.makeConverter(from, to);
    }

private:
    host::SoxrAudioConversion real_;
};

class FakePermissions : public host::PermissionProvider {
public:
    int status = 0;
    bool preflight = false;
    bool grantOnRequest = true;
    bool grantScreenOnRequest = false;
    int microphoneRequests = 0;
    int screenRequests = 0;
    std::optional<QString> identifier;

    int microphoneAuthorizationStatus() override { return status; }
    QCoro::Task<bool> requestMicrophoneAccess() override {
        ++microphoneRequests;
        // This local gate is never held, so the answer arrives in a later turn and status keeps
        // its old value until then.
        Gate later;
        co_await later.wait();
        status = grantOnRequest ? 3 : 2;
        co_return grantOnRequest;
    }
    bool preflightScreenCaptureAccess() override { return preflight; }
    void requestScreenCaptureAccess() override {
        ++screenRequests;
        // The request itself returns nothing; a grant shows only in the next
        // preflightScreenCaptureAccess() call.
        if (grantScreenOnRequest) preflight = true;
    }
    std::optional<QString> bundleIdentifier() override { return identifier; }
    QString bundlePath() override { return QStringLiteral("/opt/velquor"); }
};

class FakeOpener : public host::SystemOpener {
public:
    bool settingsOpen = true;
    bool urlOpens = true;
    bool urlFails = false;
    std::vector<QUrl> settings;
    std::vector<QUrl> urls;
    std::optional<QUrl> privacySettingsUrl(const QString &anchor) override {
        if (urlFails) return std::nullopt;
        // For example, "Privacy_Microphone" gives "settings:privacy?Privacy_Microphone".
        return QUrl(QStringLiteral("settings:privacy?") + anchor);
    }
    bool openSettings(const QUrl &url) override {
        // Recorded even when settingsOpen is false, so tests can check failed attempts too.
        settings.push_back(url);
        return settingsOpen;
    }
    bool openUrl(const QUrl &url) override {
        urls.push_back(url);
        return urlOpens;
    }
};

class FakeSleepWake : public host::SleepWakeMonitor {
public:
    std::function<void()> willSleep;
    std::function<void()> didWake;
    int observeCount = 0;
    // Both callbacks are empty until this is called, and a second call replaces them. Tests invoke
    // them directly to imitate sleep and wake.
    void observe(std::function<void()> sleep, std::function<void()> wake) override {
        ++observeCount;
        willSleep = std::move(sleep);
        didWake = std::move(wake);
    }
};

inline PcmBuffer floatBuffer(const AudioFormat &format, int frames, float value) {
    PcmBuffer buffer = *PcmBuffer::create(format, frames);
    float *samples = buffer.floatChannelData();
    // Channels share one block of samples: 480 frames of two channels fill 960 values. The format
    // must be a float one that PcmBuffer::create() accepts.
    for (int i = 0; i < frames * format.channelCount; ++i) samples[i] = value;
    buffer.setFrameLength(frames);
    return buffer;
}

inline SampleBuffer sampleBuffer(const AudioFormat &format, int frames, float value) {
    SampleBuffer buffer;
    buffer.format = format;
    buffer.numSamples = frames;
    const PcmBuffer pcm = floatBuffer(format, frames, value);
    // This QByteArray constructor copies the bytes, so the result stays valid after the local pcm
    // is destroyed.
    buffer.data = QByteArray(reinterpret_cast<const char *>(pcm.data()),
                             static_cast<qsizetype>(pcm.byteLength()));
    return buffer;
}

// All the fakes at once, for tests that need the plug-in but not its devices.
struct FakeCapturePlatform {
    FakeSoundServer sound;
    FakeMicrophone microphone;
    CountingConversion conversion;
    FakePermissions permissions;
    FakeOpener opener;
    FakeSleepWake sleepWake;

    // The result holds plain pointers to the members, so this object must outlive whatever uses
    // it.
    host::CapturePlatform platform() {
        return {&sound, &microphone, &conversion, &permissions, &opener, &sleepWake};
    }
};

}  // namespace hosttest
