#pragma once

#include "host/platform/linux/pulse_loop.h"
#include "host/platform/off_main_thread.h"
#include "host/platform/sound_server.h"

#include "toolkit/callback_awaiter.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>
#include <QThreadPool>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace host {

// One client connection to the sound server on its own loop thread
// (`PulseLoop`). Every query waits with a deadline, so an unreachable or stuck server
// turns into an error instead of a hang. Callbacks of the server run on the
// main loop's thread with the loop lock held.
class PulseConnection {
public:
    static constexpr auto kDeadline = std::chrono::milliseconds(3000);
    // The application id our own client carries; its streams are never offered.
    static constexpr const char *kOwnApplicationId = "app.velquor";

    struct Properties {
        QString applicationId;
        QString processBinary;
        QString applicationName;
        QString processId;
    };
    struct SinkInput {
        std::uint32_t index = PA_INVALID_INDEX;
        std::uint32_t client = PA_INVALID_INDEX;
        std::uint32_t sink = PA_INVALID_INDEX;
        Properties properties;
    };
    struct Client {
        std::uint32_t index = PA_INVALID_INDEX;
        Properties properties;
    };
    struct Source {
        QString name;
        pa_sample_spec sampleSpec{};
        std::uint32_t monitorOfSink = PA_INVALID_INDEX;
    };
    struct Sink {
        std::uint32_t index = PA_INVALID_INDEX;
        QString name;
        QString monitorSource;
    };
    struct Server {
        QString defaultSink;
        QString defaultSource;
    };

    // Throws PlatformError when the server cannot be reached in time.
    static std::shared_ptr<PulseConnection> open(const QString &clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    bool isReady();
    pa_mainloop_api *api() const { return loop_->api(); }
    PulseLoop &loop() const { return *loop_; }
    pa_context *context() const { return context_; }
    QString lastError();

    // Each throws PlatformError on failure or time-out. Not on the loop thread.
    Server server();
    std::vector<SinkInput> sinkInputs();
    std::vector<Client> clients();
    std::vector<Source> sources();
    std::optional<Source> source(const QString &name);
    std::optional<Sink> sink(std::uint32_t index);
    std::optional<Sink> sink(const QString &name);

    // Record streams say when they start and stop recording (loop lock
    // held): while any records, the loop takes the server's messages in
    // batches.
    void recordingStarted();
    void recordingStopped();

    // Sink-input, client and server (default device) changes, called on the
    // loop thread.
    using Subscriber = std::function<void(pa_subscription_event_type_t type, std::uint32_t index)>;
    int subscribe(Subscriber subscriber);
    void unsubscribe(int id);

    static Properties readProperties(const pa_proplist *list);
    // The identifier and display name that stand for an application.
    static QString identifierOf(const Properties &properties);
    static bool isOwn(const Properties &properties);

    class Lock {
    public:
        explicit Lock(const PulseConnection &connection) : loop_(connection.loop_.get()) {
            loop_->lock();
        }
        ~Lock() { loop_->unlock(); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        PulseLoop *loop_;
    };

private:
    PulseConnection() = default;
    template <typename Result>
    Result query(const char *what, const std::function<pa_operation *(void *userdata)> &start,
                 void *userdata, const std::function<bool()> &finished);
    static void onContextState(pa_context *context, void *self);
    static void onSubscription(pa_context *, pa_subscription_event_type_t type, std::uint32_t index,
                               void *self);

    std::unique_ptr<PulseLoop> loop_;
    pa_context *context_ = nullptr;
    std::atomic<pa_context_state_t> contextState_{PA_CONTEXT_UNCONNECTED};
    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    std::map<int, Subscriber> subscribers_;  // loop lock
    int recording_ = 0;                      // loop lock
    int nextSubscriber_ = 1;
};

// Shares one connection among the platform's parts and reconnects after the
// server went away.
class PulseClient {
public:
    explicit PulseClient(QString clientName) : clientName_(std::move(clientName)) {}
    // Throws PlatformError when the server is unreachable.
    std::shared_ptr<PulseConnection> connection();

private:
    QString clientName_;
    std::mutex mutex_;
    std::shared_ptr<PulseConnection> connection_;
};

// A record stream of float or integer frames from one source, optionally
// limited to one sink input's audio. Data and failure callbacks run on the loop
// thread; after close() returns neither is called again.
class PulseRecordStream {
public:
    using DataCallback = std::function<void(const void *data, std::size_t bytes)>;
    using FailureCallback = std::function<void(const QString &description)>;

    PulseRecordStream(std::shared_ptr<PulseConnection> connection, DataCallback onData,
                      FailureCallback onFailure);
    ~PulseRecordStream();

    // Call with the loop lock held; an empty source is the default input.
    // Throws PlatformError when the stream cannot be created or connected.
    void connectLocked(const QString &source, const pa_sample_spec &sampleSpec,
                       std::uint32_t fragmentBytes, std::optional<std::uint32_t> monitorSinkInput,
                       const char *name);
    // Waits for the stream to record; not on the loop thread. Throws PlatformError.
    void waitUntilReady(std::chrono::milliseconds deadline);
    // Call with the loop lock held.
    void closeLocked();
    void close();
    // Loop thread, lock held: hands what the stream holds to the owner now,
    // however little, as before its end: the last words of a stream that
    // ends are as much the speaker's as the first.
    void flushLocked();

private:
    static void onState(pa_stream *stream, void *self);
    static void onRead(pa_stream *stream, std::size_t bytes, void *self);
    // Takes what the server has sent; true when a whole fragment is gathered.
    bool take();
    // Loop thread, lock held: hands what was gathered to the owner.
    void deliver();

    std::shared_ptr<PulseConnection> connection_;
    DataCallback onData_;
    FailureCallback onFailure_;
    pa_stream *stream_ = nullptr;
    bool recording_ = false;  // loop lock
    // The server hands a monitor's audio over in the sink's own small blocks
    // whatever fragment size was asked for; they are gathered here, at least
    // a fragment's worth, and handed on when the loop is about to wait, so
    // the capture above wakes once per wake-up of the loop, not per block.
    std::vector<std::uint8_t> gathered_;
    std::size_t fragmentBytes_ = 0;
    // A whole fragment waits for the end of the loop's wake-up, so that the
    // streams' fragments of one wake-up reach the capture in one burst.
    bool deliveryQueued_ = false;  // loop lock
    bool ready_ = false;
    bool failed_ = false;
    QString failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace host
