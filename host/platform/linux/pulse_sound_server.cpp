#include "pulse_sound_server.h"

#include <QLoggingCategory>
#include <QSet>

#include <pulse/rtclock.h>

#include <algorithm>
#include <deque>
#include <map>

namespace host {

Q_LOGGING_CATEGORY(lcMeeting, "velquor.host.meeting")

namespace {

// 100 ms at 16 kHz: the speech service takes the audio in frames of that
// length anyway, and each piece handed up costs a trip through the capture
// thread and the channel to the App (a fifth of the listening session's
// processor time went to 15 ms pieces).
constexpr std::uint32_t kFragmentFrames = 1600;
// How much audio of a secondary stream may wait for the primary one; beyond
// that the streams have drifted apart and the oldest audio goes.
constexpr std::size_t kMaxPendingFrames = 16000;
// The capture keeps time: when none of the application's streams sends
// anything, silence goes up in its place, so that whoever listens hears a
// sentence end when the application closes its stream after it (many players
// open a new stream for each thing they say) instead of hearing the next
// sentence run on from the last. With no stream at all the silence goes up on
// each tick; a stream that exists but sends nothing (paused, or its output
// suspended) is waited for this long first, so that a late burst from a busy
// sound server is not taken for a gap.
constexpr pa_usec_t kClockTickUsec = 100'000;
constexpr pa_usec_t kStalledStreamUsec = 500'000;
// A stream the server said went is captured this much longer, for its audio
// still on its way (taking the capture's lock from the watch wakes the
// capture's loop at once to take it); PipeWire, which does not end such a
// capture itself, may meanwhile move it onto the whole output.
constexpr pa_usec_t kEndedStreamUsec = 150'000;
// After a longer stall (the machine slept) only this much silence goes up.
constexpr pa_usec_t kMaxSilenceUsec = 5'000'000;

// One capture of meeting audio. All mutable state is touched on the loop
// thread or under the loop lock.
class PulseMeetingStream : public MeetingAudioStream,
                           public std::enable_shared_from_this<PulseMeetingStream> {
public:
    PulseMeetingStream(PulseClient &client, PulseClient &watchClient, ContentFilter filter,
                       StreamConfiguration configuration, StreamDelegate delegate)
        : client_(client),
          watchClient_(watchClient),
          filter_(std::move(filter)),
          configuration_(configuration),
          delegate_(std::move(delegate)) {
        for (const ShareableApplication &application : filter_.includedApplications) {
            identifiers_.insert(application.bundleIdentifier);
        }
    }

    ~PulseMeetingStream() override { stopCapture(); }

    void addAudioOutput(SampleHandler handler) override {
        if (!handler) throw PlatformError(QStringLiteral("No audio output was given."));
        handler_ = std::move(handler);
    }

    QCoro::Task<void> startCapture() override {
        std::function<bool()> work = [self = shared_from_this()] {
            self->startBlocking();
            return true;
        };
        auto outcome = co_await offMainThread<bool>(std::move(work));
        outcome.take();
    }

    void stopCapture() override {
        if (!connection_) return;
        if (watch_) {
            // Its callbacks take the capture's lock inside the watch's, so
            // the watch ends first and apart.
            PulseConnection::Lock lock(*watch_);
            if (watchSubscription_) watch_->unsubscribe(watchSubscription_);
            watchSubscription_ = 0;
        }
        PulseConnection::Lock lock(*connection_);
        stopLocked();
    }

private:
    struct Capture {
        std::unique_ptr<PulseRecordStream> record;
        std::uint32_t sink = PA_INVALID_INDEX;
        std::deque<float> pending;
        pa_usec_t lastDataAt = 0;
        // When the server said the application's stream went.
        std::optional<pa_usec_t> endingSince;
    };

    pa_sample_spec sampleSpec() const {
        pa_sample_spec format;
        format.format = PA_SAMPLE_FLOAT32LE;
        format.rate = static_cast<std::uint32_t>(configuration_.sampleRate);
        format.channels = static_cast<std::uint8_t>(configuration_.channelCount);
        return format;
    }

    void startBlocking() {
        connection_ = client_.connection();
        // Changes from now on come through the subscription: streams of the
        // chosen applications (on the watch connection, which answers at
        // once), or the default output for all of them.
        if (wholeOutput()) {
            subscription_ = connection_->subscribe(
                [weak = weak_from_this()](pa_subscription_event_type_t type, std::uint32_t index) {
                    if (auto self = weak.lock()) self->onServerEvent(type, index);
                });
        } else {
            watch_ = watchClient_.connection();
            PulseConnection::Lock lock(*watch_);
            watchSubscription_ = watch_->subscribe(
                [weak = weak_from_this()](pa_subscription_event_type_t type, std::uint32_t index) {
                    if (auto self = weak.lock()) self->onWatchEvent(type, index);
                });
        }
        std::vector<PulseRecordStream *> started;
        if (wholeOutput()) {
            const std::optional<PulseConnection::Sink> sink =
                connection_->sink(filter_.display.identifier);
            if (!sink) {
                throw PlatformError(QStringLiteral("The sound output %1 is no longer available.")
                                        .arg(filter_.display.identifier));
            }
            PulseConnection::Lock lock(*connection_);
            started.push_back(addCaptureLocked(kWholeOutput, sink->index, sink->monitorSource));
            followedOutput_ = sink->name;
            // The default may have changed since the content was listed.
            followDefaultOutput(std::nullopt);
        } else {
            // The streams already playing; later ones come as events.
            for (const PulseConnection::SinkInput &input : connection_->sinkInputs()) {
                if (!admits(input.properties)) continue;
                const std::optional<PulseConnection::Sink> sink = connection_->sink(input.sink);
                if (!sink) continue;
                PulseConnection::Lock lock(*connection_);
                monitorOfSink_[sink->index] = sink->monitorSource;
                if (captures_.count(input.index)) continue;
                started.push_back(addCaptureLocked(input.index, sink->index, sink->monitorSource));
            }
        }
        for (PulseRecordStream *record : started)
            record->waitUntilReady(PulseConnection::kDeadline);
        // Read by the loop thread when a stream ends: written under its lock.
        PulseConnection::Lock lock(*connection_);
        capturing_ = !stopped_;
        if (capturing_) {
            heardUntil_ = pa_rtclock_now();
            clockTick_ = pa_context_rttime_new(connection_->context(), heardUntil_ + kClockTickUsec,
                                               &PulseMeetingStream::onClockTick, this);
        }
    }

    bool wholeOutput() const { return identifiers_.isEmpty(); }

    bool admits(const PulseConnection::Properties &properties) const {
        return !PulseConnection::isOwn(properties) &&
               identifiers_.contains(PulseConnection::identifierOf(properties));
    }

    static constexpr std::uint32_t kWholeOutput = PA_INVALID_INDEX;

    PulseRecordStream *addCaptureLocked(std::uint32_t sinkInput, std::uint32_t sink,
                                        const QString &monitorSource) {
        Capture capture;
        capture.sink = sink;
        const std::uint32_t key = sinkInput;
        capture.record = std::make_unique<PulseRecordStream>(
            connection_,
            [this, key](const void *data, std::size_t bytes) { onData(key, data, bytes); },
            [this, key](const QString &description) { onStreamEnded(key, description); });
        const pa_sample_spec wanted = sampleSpec();
        capture.record->connectLocked(
            monitorSource, wanted,
            kFragmentFrames * static_cast<std::uint32_t>(pa_frame_size(&wanted)),
            sinkInput == kWholeOutput ? std::nullopt : std::optional<std::uint32_t>(sinkInput),
            "Velquor meeting audio");
        PulseRecordStream *record = capture.record.get();
        captures_[key] = std::move(capture);
        return record;
    }

    void stopLocked() {
        capturing_ = false;
        stopped_ = true;
        if (clockTick_) {
            connection_->api()->time_free(clockTick_);
            clockTick_ = nullptr;
        }
        for (auto &[key, capture] : captures_) capture.record->closeLocked();
        captures_.clear();
        if (subscription_) {
            // The loop lock is recursive, so unsubscribing under it is safe.
            connection_->unsubscribe(subscription_);
            subscription_ = 0;
        }
    }

    // Loop thread: the default output changes.
    void onServerEvent(pa_subscription_event_type_t type, std::uint32_t) {
        if (stopped_) return;
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
            followDefaultOutput(std::nullopt);
    }

    // The watch's loop thread: sink inputs of admitted applications come,
    // move and go. Captures change under the capture's lock, taken inside
    // the watch's.
    void onWatchEvent(pa_subscription_event_type_t type, std::uint32_t index) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
            return;
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
            // The announcement overtakes audio of the stream still on its way
            // on the capture's connection: the capture ends once that has
            // come (or by itself, as PulseAudio ends it after its last audio).
            PulseConnection::Lock lock(*connection_);
            const auto found = captures_.find(index);
            if (!stopped_ && found != captures_.end() && !found->second.endingSince)
                found->second.endingSince = pa_rtclock_now();
            return;
        }
        pa_operation *operation = pa_context_get_sink_input_info(
            watch_->context(), index,
            [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
                auto *weak = static_cast<std::weak_ptr<PulseMeetingStream> *>(userdata);
                if (eol) {
                    delete weak;
                    return;
                }
                if (auto self = weak->lock()) self->onSinkInput(*info);
            },
            new std::weak_ptr<PulseMeetingStream>(weak_from_this()));
        if (operation) pa_operation_unref(operation);
    }

    // The watch's loop thread.
    void onSinkInput(const pa_sink_input_info &info) {
        if (!admits(PulseConnection::readProperties(info.proplist))) return;
        {
            PulseConnection::Lock lock(*connection_);
            if (stopped_) return;
            const auto existing = captures_.find(info.index);
            if (existing != captures_.end() && existing->second.sink == info.sink) return;
            // New, or moved to another output: follow it onto that output's monitor.
            dropCapture(info.index);
            const auto known = monitorOfSink_.find(info.sink);
            if (known != monitorOfSink_.end()) {
                // An output seen before: no second question to the server,
                // so a new stream is joined before its first fragment plays.
                joinLocked(info.index, info.sink, known->second);
                return;
            }
        }
        pa_operation *operation = pa_context_get_sink_info_by_index(
            watch_->context(), info.sink,
            [](pa_context *, const pa_sink_info *sink, int eol, void *userdata) {
                auto *request =
                    static_cast<std::pair<std::weak_ptr<PulseMeetingStream>, std::uint32_t> *>(
                        userdata);
                if (eol) {
                    delete request;
                    return;
                }
                auto self = request->first.lock();
                if (!self) return;
                PulseConnection::Lock lock(*self->connection_);
                if (self->stopped_ || self->captures_.count(request->second)) return;
                const QString monitor = QString::fromUtf8(sink->monitor_source_name);
                self->monitorOfSink_[sink->index] = monitor;
                self->joinLocked(request->second, sink->index, monitor);
            },
            new std::pair<std::weak_ptr<PulseMeetingStream>, std::uint32_t>(weak_from_this(),
                                                                            info.index));
        if (operation) pa_operation_unref(operation);
    }

    void joinLocked(std::uint32_t sinkInput, std::uint32_t sink, const QString &monitor) {
        try {
            addCaptureLocked(sinkInput, sink, monitor);
        } catch (const PlatformError &e) {
            qCWarning(lcMeeting) << "Velquor meeting audio: stream not followed:"
                                 << e.description();
        }
    }

    void dropCapture(std::uint32_t key) {
        const auto found = captures_.find(key);
        if (found == captures_.end()) return;
        // What the ended stream still held goes up with the next buffer.
        found->second.record->flushLocked();
        std::deque<float> &pending = found->second.pending;
        orphaned_.insert(orphaned_.end(), pending.begin(), pending.end());
        trim(orphaned_);
        found->second.record->closeLocked();
        captures_.erase(found);
        if (leader_ == key) leader_.reset();
    }

    std::size_t samplesOf(pa_usec_t usec) const {
        return static_cast<std::size_t>(usec * static_cast<pa_usec_t>(configuration_.sampleRate) /
                                        PA_USEC_PER_SEC) *
               static_cast<std::size_t>(configuration_.channelCount);
    }

    void trim(std::deque<float> &pending) const {
        while (pending.size() > kMaxPendingFrames * configuration_.channelCount)
            pending.pop_front();
    }

    // Loop thread. One capture, the leader, paces delivery; the others are
    // mixed into its buffers as their audio arrives. A leader that sends
    // nothing for a while (paused, ended without notice) hands the lead to
    // the capture that does, which goes on from the audio it kept meanwhile.
    void onData(std::uint32_t key, const void *data, std::size_t bytes) {
        if (stopped_ || !handler_) return;
        const auto found = captures_.find(key);
        if (found == captures_.end()) return;
        const auto *samples = static_cast<const float *>(data);
        const std::size_t count =
            bytes / sizeof(float) / configuration_.channelCount * configuration_.channelCount;
        const pa_usec_t now = pa_rtclock_now();
        found->second.lastDataAt = now;
        const auto leader = leader_ ? captures_.find(*leader_) : captures_.end();
        if (leader == captures_.end() ||
            (*leader_ != key &&
             (leader->second.endingSince || now - leaderHeardAt_ > kStalledStreamUsec))) {
            leader_ = key;
        }
        std::deque<float> &pending = found->second.pending;
        pending.insert(pending.end(), samples, samples + count);
        if (*leader_ != key) {
            trim(pending);
            return;
        }
        leaderHeardAt_ = now;
        std::vector<float> out(pending.begin(), pending.end());
        pending.clear();
        deliver(std::move(out), now);
    }

    // Loop thread: out, with the audio the other captures and ended streams
    // have kept mixed in, to the handler; the audio now accounts up to `now`.
    void deliver(std::vector<float> out, pa_usec_t now) {
        const auto mixIn = [&out](std::deque<float> &pending) {
            const std::size_t take = std::min(out.size(), pending.size());
            for (std::size_t i = 0; i < take; ++i) out[i] += pending[i];
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(take));
        };
        mixIn(orphaned_);
        for (auto &[key, capture] : captures_) {
            if (!leader_ || key != *leader_) mixIn(capture.pending);
        }
        heardUntil_ = now;
        const std::size_t frames = out.size() / configuration_.channelCount;
        if (frames == 0) return;
        QByteArray mixed(static_cast<qsizetype>(out.size() * sizeof(float)), Qt::Uninitialized);
        std::copy(out.begin(), out.end(), reinterpret_cast<float *>(mixed.data()));
        SampleBuffer buffer;
        buffer.format =
            AudioFormat{CommonFormat::Float32, static_cast<double>(configuration_.sampleRate),
                        configuration_.channelCount, true};
        buffer.numSamples = static_cast<int>(frames);
        buffer.data = std::move(mixed);
        handler_(std::move(buffer));
    }

    static void onClockTick(pa_mainloop_api *, pa_time_event *, const struct timeval *,
                            void *userdata) {
        static_cast<PulseMeetingStream *>(userdata)->keepTime();
    }

    // Loop thread: silence for the time no stream sent anything, with
    // whatever the streams kept mixed in.
    void keepTime() {
        if (stopped_ || !clockTick_) return;
        const pa_usec_t now = pa_rtclock_now();
        pa_context_rttime_restart(connection_->context(), clockTick_, now + kClockTickUsec);
        std::vector<std::uint32_t> ended;
        for (const auto &[key, capture] : captures_) {
            if (capture.endingSince && now - *capture.endingSince >= kEndedStreamUsec)
                ended.push_back(key);
        }
        for (const std::uint32_t key : ended) dropCapture(key);
        if (!handler_ || now <= heardUntil_) return;
        const pa_usec_t quiet = now - heardUntil_;
        if (quiet < (captures_.empty() ? kClockTickUsec : kStalledStreamUsec)) return;
        std::size_t length = samplesOf(std::min(quiet, kMaxSilenceUsec));
        length = std::max(length, orphaned_.size());
        for (const auto &[key, capture] : captures_)
            length = std::max(length, capture.pending.size());
        leader_.reset();
        deliver(std::vector<float>(length, 0.0f), now);
    }

    void onStreamEnded(std::uint32_t key, const QString &description) {
        if (stopped_) return;
        if (!connection_->isReady()) {
            // The sound server itself went away (it crashed or was restarted):
            // every stream and the subscription went with it, so nothing can
            // be followed on this connection. The run ends once, whatever was
            // captured, and its owner starts capture again on a new connection.
            if (capturing_ && delegate_) delegate_(this, description);
            capturing_ = false;
            return;
        }
        if (key != kWholeOutput) {
            // The application's stream ended or its output went away; the
            // capture goes on with the application's other streams.
            dropCaptureLater(key);
            return;
        }
        // The output went away (unplugged, its module unloaded): the sound
        // server names another default, which the capture follows; only when
        // there is none does the capture end.
        followDefaultOutput(description);
    }

    // One look-up of the default output on the loop thread. ended: the failure
    // of the followed output's stream, to report when no other output takes
    // its place.
    struct FollowRequest {
        std::weak_ptr<PulseMeetingStream> stream;
        std::optional<QString> ended;
        bool found = false;
    };

    // Loop thread. All applications' audio is what the default output plays:
    // when the user switches outputs, the capture moves to the new default's
    // monitor instead of recording an output nobody plays to any more.
    void followDefaultOutput(std::optional<QString> ended) {
        auto request = std::make_unique<FollowRequest>(FollowRequest{weak_from_this(), ended});
        pa_operation *operation = pa_context_get_server_info(
            connection_->context(),
            [](pa_context *, const pa_server_info *info, void *userdata) {
                std::unique_ptr<FollowRequest> request(static_cast<FollowRequest *>(userdata));
                const QString name = info && info->default_sink_name
                                         ? QString::fromUtf8(info->default_sink_name)
                                         : QString();
                if (auto self = request->stream.lock())
                    self->onDefaultOutput(name, std::move(request));
            },
            request.get());
        handOver(operation, std::move(request));
    }

    void onDefaultOutput(const QString &name, std::unique_ptr<FollowRequest> request) {
        if (stopped_) return;
        if (name == followedOutput_ || name.isEmpty()) {
            // Unchanged: nothing to do, unless the followed output has ended.
            endFollowing(*request);
            return;
        }
        pa_operation *operation = pa_context_get_sink_info_by_name(
            connection_->context(), name.toUtf8().constData(),
            [](pa_context *, const pa_sink_info *sink, int eol, void *userdata) {
                auto *request = static_cast<FollowRequest *>(userdata);
                auto self = request->stream.lock();
                if (eol) {
                    if (self && !request->found) self->endFollowing(*request);
                    delete request;
                    return;
                }
                request->found = true;
                if (self) self->switchWholeOutput(*sink, *request);
            },
            request.get());
        handOver(operation, std::move(request));
    }

    // The request now belongs to the operation's callback; without an
    // operation the look-up failed at once.
    void handOver(pa_operation *operation, std::unique_ptr<FollowRequest> request) {
        if (!operation) {
            endFollowing(*request);
            return;
        }
        request.release();
        pa_operation_unref(operation);
    }

    void switchWholeOutput(const pa_sink_info &sink, const FollowRequest &request) {
        const QString name = QString::fromUtf8(sink.name);
        if (stopped_ || name == followedOutput_) return;
        dropCapture(kWholeOutput);
        try {
            addCaptureLocked(kWholeOutput, sink.index, QString::fromUtf8(sink.monitor_source_name));
            followedOutput_ = name;
            qCInfo(lcMeeting) << "Velquor meeting audio: following the default output" << name;
        } catch (const PlatformError &e) {
            endFollowing(FollowRequest{{}, request.ended.value_or(e.description())});
        }
    }

    // The followed output ended and none takes its place: the run ends, as
    // its owner decides when told.
    void endFollowing(const FollowRequest &request) {
        if (stopped_ || !request.ended) return;
        if (capturing_ && delegate_) delegate_(this, *request.ended);
    }

    void dropCaptureLater(std::uint32_t key) {
        // Not from inside the stream's own callback: defer to the next loop turn.
        pa_mainloop_api *api = connection_->api();
        auto *request =
            new std::pair<std::weak_ptr<PulseMeetingStream>, std::uint32_t>(weak_from_this(), key);
        pa_mainloop_api_once(
            api,
            [](pa_mainloop_api *, void *userdata) {
                auto *r =
                    static_cast<std::pair<std::weak_ptr<PulseMeetingStream>, std::uint32_t> *>(
                        userdata);
                if (auto self = r->first.lock()) self->dropCapture(r->second);
                delete r;
            },
            request);
    }

    PulseClient &client_;
    PulseClient &watchClient_;
    ContentFilter filter_;
    StreamConfiguration configuration_;
    StreamDelegate delegate_;
    QSet<QString> identifiers_;
    SampleHandler handler_;
    std::shared_ptr<PulseConnection> connection_;
    std::map<std::uint32_t, Capture> captures_;
    // The output whose monitor an all-applications capture records.
    QString followedOutput_;
    // Outputs' monitors by output, learnt as they are met.
    std::map<std::uint32_t, QString> monitorOfSink_;
    std::optional<std::uint32_t> leader_;
    pa_usec_t leaderHeardAt_ = 0;
    // The time up to which the audio handed up accounts.
    pa_usec_t heardUntil_ = 0;
    pa_time_event *clockTick_ = nullptr;
    // Audio of streams that ended before it was mixed into a buffer.
    std::deque<float> orphaned_;
    int subscription_ = 0;
    // Per application: the connection that watches for its streams.
    std::shared_ptr<PulseConnection> watch_;
    int watchSubscription_ = 0;
    bool capturing_ = false;
    bool stopped_ = false;
};

}  // namespace

namespace {

std::vector<PulseConnection::Properties> propertiesOf(PulseConnection &connection) {
    std::vector<PulseConnection::Properties> all;
    for (const PulseConnection::SinkInput &input : connection.sinkInputs())
        all.push_back(input.properties);
    for (const PulseConnection::Client &client : connection.clients())
        all.push_back(client.properties);
    return all;
}

}  // namespace

std::vector<ShareableApplication> PulseSoundServer::applicationsOf(
    const std::vector<PulseConnection::Properties> &all) {
    std::vector<ShareableApplication> applications;
    QSet<QString> seen;
    for (const PulseConnection::Properties &properties : all) {
        const QString identifier = PulseConnection::identifierOf(properties);
        if (identifier.isEmpty() || PulseConnection::isOwn(properties) || seen.contains(identifier))
            continue;
        seen.insert(identifier);
        applications.push_back(ShareableApplication{identifier, properties.applicationName.isEmpty()
                                                                    ? identifier
                                                                    : properties.applicationName});
    }
    return applications;
}

std::vector<ShareableApplication> PulseSoundServer::applications(PulseConnection &connection) {
    return applicationsOf(propertiesOf(connection));
}

QCoro::Task<ShareableContent> PulseSoundServer::shareableContent() {
    PulseClient *client = &client_;
    std::function<ShareableContent()> work = [client] {
        std::shared_ptr<PulseConnection> connection = client->connection();
        ShareableContent content;
        const PulseConnection::Server server = connection->server();
        if (!server.defaultSink.isEmpty() && connection->sink(server.defaultSink)) {
            content.displays.push_back(ShareableDisplay{server.defaultSink});
        }
        content.applications = applications(*connection);
        return content;
    };
    auto outcome = co_await offMainThread<ShareableContent>(std::move(work));
    ShareableContent content = outcome.take();
    co_return content;
}

std::shared_ptr<MeetingAudioStream> PulseSoundServer::createStream(
    const ContentFilter &filter, const StreamConfiguration &configuration,
    StreamDelegate delegate) {
    return std::make_shared<PulseMeetingStream>(client_, watchClient_, filter, configuration,
                                                std::move(delegate));
}

std::vector<RunningApplication> PulseSoundServer::runningApplications() {
    std::vector<RunningApplication> running;
    QSet<QString> listed;
    // A window's process that the sound server knows goes by the server's
    // identifier, so that choosing it captures that process's streams.
    std::map<qint64, QString> identifierOfProcess;
    try {
        std::shared_ptr<PulseConnection> connection = client_.connection();
        const std::vector<PulseConnection::Properties> all = propertiesOf(*connection);
        for (const ShareableApplication &application : applicationsOf(all)) {
            listed.insert(application.bundleIdentifier);
            running.push_back(RunningApplication{ActivationPolicy::Regular,
                                                 application.bundleIdentifier,
                                                 application.applicationName});
        }
        for (const PulseConnection::Properties &properties : all) {
            bool numeric = false;
            const qint64 pid = properties.processId.toLongLong(&numeric);
            const QString identifier = PulseConnection::identifierOf(properties);
            if (numeric && !identifier.isEmpty() && !PulseConnection::isOwn(properties)) {
                identifierOfProcess.emplace(pid, identifier);
            }
        }
    } catch (const PlatformError &e) {
        qCWarning(lcMeeting) << "Velquor audio sources:" << e.description();
    }
    if (windows_) {
        for (const WindowApplication &window : windows_->list()) {
            const auto known = identifierOfProcess.find(window.processId);
            const QString identifier =
                known != identifierOfProcess.end() ? known->second : window.processBinary;
            if (identifier.isEmpty() || listed.contains(identifier)) continue;
            listed.insert(identifier);
            running.push_back(
                RunningApplication{ActivationPolicy::Regular, identifier, window.className});
        }
    }
    return running;
}

}  // namespace host
