/*
 * Keeps one PulseAudio context on a loop thread, turns its asynchronous queries into blocking
 * calls and records audio from it. A query is issued under the loop lock, its callback fills a
 * shared Query on the loop thread, and the caller sleeps until the answer or a deadline. Recorded
 * bytes go from the read callback into a gathering buffer and reach the owner in pieces of at
 * least one fragment, or sooner on a flush. Blocking calls must stay off the loop thread, because
 * the callbacks they wait for run there. Failures surface as PlatformError.
 */
#include "pulse_connection.h"

#include <QLoggingCategory>

#include <unistd.h>

namespace host {

Q_LOGGING_CATEGORY(lcPulse, "velquor.host.pulse")

namespace {

// At most 5 wake-ups a second for what the server sends; both streams' audio
// of that time travels on together, so the capture queue and the main thread
// wake once for it, not once per stream and piece. Each wake-up of the three
// threads cost about as much as the audio work itself on a virtual machine;
// at 100 ms the live session took 1.1-1.4 % of a core there, at 200 ms
// 0.8-0.9 %. The price is latency: the end of a question reaches the speech
// service 50 ms later on average, 100 ms at most, against the half second
// the answer may take beyond its prescribed waits (0.3 s measured).
constexpr auto kBatch = std::chrono::milliseconds(200);

// Completion shared by a waiting thread and the loop thread's callback.
template <typename Item>
struct Query {
    // Guards all the fields below. The object sits on the waiting caller's stack, so wait() may
    // only return once the reply is complete or the operation is cancelled.
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool failed = false;
    std::vector<Item> items;

    void add(Item item) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
    }
    // Sets the outcome together with done, so the waiter cannot see a finished query with a stale
    // failed flag.
    void finish(bool failure) {
        std::lock_guard lock(mutex);
        done = true;
        failed = failure;
        changed.notify_all();
    }
};

// A string the server leaves out arrives as null and becomes an empty QString.
QString text(const char *value) {
    return value ? QString::fromUtf8(value) : QString();
}

QString property(const pa_proplist *list, const char *key) {
    return list ? text(pa_proplist_gets(list, key)) : QString();
}

// Takes over the caller's reference to operation and throws when the query was refused, timed out
// or failed. Call it without the loop lock, which the loop thread needs to run the callback.
template <typename Item>
void wait(PulseConnection &connection, Query<Item> &query, pa_operation *operation,
          const char *what) {
    // A null operation means the request never went out, so no callback will come and waiting
    // would only use up the deadline.
    if (!operation) {
        throw PlatformError(QStringLiteral("The sound server refused the %1 query: %2")
                                .arg(QLatin1String(what), connection.lastError()));
    }
    bool finished = false;
    {
        PulseLoop::Waiting waiting(connection.loop());
        std::unique_lock lock(query.mutex);
        // The predicate covers a reply that came in before this wait began, and spurious wake-ups.
        finished =
            query.changed.wait_for(lock, PulseConnection::kDeadline, [&] { return query.done; });
    }
    {
        // The query's mutex is released before this lock is taken. Callbacks take the two in the
        // other order, loop lock first, so holding both here could deadlock.
        PulseConnection::Lock loopLock(connection);
        // After the cancel (under the loop lock) no callback touches the query.
        if (!finished) pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    // Uses the result of the wait, not query.done: a reply that slips in between the timeout and
    // the cancel still counts as a timeout.
    if (!finished) {
        throw PlatformError(QStringLiteral("The sound server did not answer the %1 query in time.")
                                .arg(QLatin1String(what)));
    }
    if (query.failed) {
        throw PlatformError(QStringLiteral("The sound server could not answer the %1 query: %2")
                                .arg(QLatin1String(what), connection.lastError()));
    }
}

// Copies everything out, because info is valid only during the callback.
PulseConnection::Source toSource(const pa_source_info *info) {
    PulseConnection::Source source;
    source.name = text(info->name);
    source.sampleSpec = info->sample_spec;
    source.monitorOfSink = info->monitor_of_sink;
    return source;
}

PulseConnection::Sink toSink(const pa_sink_info *info) {
    return PulseConnection::Sink{info->index, text(info->name), text(info->monitor_source_name)};
}

// Runs once per source with eol at 0, then a last time with a nonzero eol and no source. A
// negative eol means an error, but it fails the query only when nothing was collected: one source
// followed by -1 still returns that source.
void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata) {
    auto *query = static_cast<Query<PulseConnection::Source> *>(userdata);
    if (eol) {
        query->finish(eol < 0 && query->items.empty());
        return;
    }
    query->add(toSource(info));
}

void onSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
    auto *query = static_cast<Query<PulseConnection::Sink> *>(userdata);
    if (eol) {
        query->finish(eol < 0 && query->items.empty());
        return;
    }
    query->add(toSink(info));
}

// One item looked up by name or index: none when the server has no such
// entity, the query's error otherwise. start() issues the operation under the
// loop lock.
template <typename Item, typename Start>
std::optional<Item> lookupOne(PulseConnection &connection, const char *what, Start start) {
    Query<Item> query;
    pa_operation *operation = nullptr;
    {
        PulseConnection::Lock lock(connection);
        operation = start(&query);
    }
    try {
        // An unknown name or index ends the reply with an error and no items, so wait() throws
        // here. The context's error code then tells "does not exist" apart from a real failure.
        wait(connection, query, operation, what);
    } catch (const PlatformError &) {
        if (pa_context_errno(connection.context()) == PA_ERR_NOENTITY) return std::nullopt;
        throw;
    }
    if (query.items.empty()) return std::nullopt;
    return query.items.front();
}

}  // namespace

// Returns a connection that is ready for queries, or throws. On a throw the shared pointer
// destroys the half-built object, so the destructor has to cope with each stage reached here.
std::shared_ptr<PulseConnection> PulseConnection::open(const QString &clientName) {
    std::shared_ptr<PulseConnection> connection(new PulseConnection());
    connection->loop_ = std::make_unique<PulseLoop>();
    pa_proplist *properties = pa_proplist_new();
    // Marks this client with the id that isOwn() looks for.
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, kOwnApplicationId);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, clientName.toUtf8().constData());
    connection->context_ = pa_context_new_with_proplist(
        connection->loop_->api(), clientName.toUtf8().constData(), properties);
    pa_proplist_free(properties);
    if (!connection->context_)
        throw PlatformError(QStringLiteral("The sound server client could not be created."));
    // Both callbacks are set before the connect, so no state change is missed. The loop starts
    // only after that, which is why these calls take no loop lock.
    pa_context_set_state_callback(connection->context_, &PulseConnection::onContextState,
                                  connection.get());
    pa_context_set_subscribe_callback(connection->context_, &PulseConnection::onSubscription,
                                      connection.get());
    // A null server name picks the default server. With no autospawn, an absent server is reported
    // as an error instead of being launched.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw PlatformError(QStringLiteral("The sound server is not reachable: %1")
                                .arg(text(pa_strerror(pa_context_errno(connection->context_)))));
    }
    if (!connection->loop_->start()) {
        throw PlatformError(QStringLiteral("The sound server loop could not start."));
    }
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    {
        std::unique_lock lock(connection->stateMutex_);
        // The loop thread publishes the state; taking the loop lock here, under
        // stateMutex_, would invert the order its callback uses.
        connection->stateChanged_.wait_for(lock, kDeadline, [&] {
            // Intermediate states such as authorizing keep the wait going; ready, failed or
            // terminated ends it.
            state = connection->contextState_.load();
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
    }
    if (state != PA_CONTEXT_READY) {
        // After a timeout the context is still in a good state and has no error of its own to
        // quote, hence the fixed text.
        const QString reason = PA_CONTEXT_IS_GOOD(state) ? QStringLiteral("no answer in time")
                                                         : connection->lastError();
        throw PlatformError(QStringLiteral("The sound server is not reachable: %1").arg(reason));
    }
    {
        Lock lock(*connection);
        // Asks for events on playing streams, clients and server settings; they arrive in
        // onSubscription(). The reply is not awaited, and a refused subscription still leaves a
        // connection that can answer queries.
        pa_operation *operation = pa_context_subscribe(
            connection->context_,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                PA_SUBSCRIPTION_MASK_CLIENT |
                                                PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr);
        if (operation) pa_operation_unref(operation);
    }
    return connection;
}

// Stops the loop first so that no callback runs during the teardown. The callbacks are cleared
// before the disconnect because disconnecting changes the state and would otherwise call back into
// this object. The context goes before loop_, whose API it uses.
PulseConnection::~PulseConnection() {
    if (loop_) loop_->stop();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
}

void PulseConnection::onContextState(pa_context *, void *self) {
    auto *connection = static_cast<PulseConnection *>(self);
    connection->contextState_ = pa_context_get_state(connection->context_);
    // The state is stored before the mutex is taken. Without the mutex, the notification could
    // fall between the waiter's check and its sleep and be lost, leaving open() to wait out its
    // deadline.
    std::lock_guard lock(connection->stateMutex_);
    connection->stateChanged_.notify_all();
}

void PulseConnection::onSubscription(pa_context *, pa_subscription_event_type_t type,
                                     std::uint32_t index, void *self) {
    auto *connection = static_cast<PulseConnection *>(self);
    // Copy first: a subscriber may unsubscribe itself.
    const auto subscribers = connection->subscribers_;
    for (const auto &[id, subscriber] : subscribers) subscriber(type, index);
}

// Counts the recording streams so that only the first and last switch batching. With two streams
// the count goes 0, 1, 2, 1, 0: the batch is set to 200 ms at the first step and back to 0 at the
// last.
void PulseConnection::recordingStarted() {
    if (recording_++ == 0) loop_->setBatch(kBatch);
}

void PulseConnection::recordingStopped() {
    if (--recording_ == 0) loop_->setBatch(std::chrono::milliseconds(0));
}

// Only a snapshot: the server can go away right after it, so callers still have to handle failing
// queries.
bool PulseConnection::isReady() {
    return contextState_.load() == PA_CONTEXT_READY;
}

QString PulseConnection::lastError() {
    return text(pa_strerror(pa_context_errno(context_)));
}

// Ids count upwards and are not reused, so an old id cannot remove a later subscriber. The lock
// keeps the map still while the loop thread copies it.
int PulseConnection::subscribe(Subscriber subscriber) {
    Lock lock(*this);
    const int id = nextSubscriber_++;
    subscribers_[id] = std::move(subscriber);
    return id;
}

void PulseConnection::unsubscribe(int id) {
    Lock lock(*this);
    subscribers_.erase(id);
}

// A property the client did not set comes back as an empty string.
PulseConnection::Properties PulseConnection::readProperties(const pa_proplist *list) {
    return Properties{
        property(list, PA_PROP_APPLICATION_ID), property(list, PA_PROP_APPLICATION_PROCESS_BINARY),
        property(list, PA_PROP_APPLICATION_NAME), property(list, PA_PROP_APPLICATION_PROCESS_ID)};
}

// Falls back to the program's binary name, since many clients set no application id. The result is
// empty when both are missing.
QString PulseConnection::identifierOf(const Properties &properties) {
    return properties.applicationId.isEmpty() ? properties.processBinary : properties.applicationId;
}

// Either match is enough: a stream opened by another library in this process lacks our application
// id but can still carry our process id. The id is compared as text because properties are
// strings.
bool PulseConnection::isOwn(const Properties &properties) {
    return properties.applicationId == QLatin1String(kOwnApplicationId) ||
           properties.processId == QString::number(::getpid());
}

PulseConnection::Server PulseConnection::server() {
    Query<Server> query;
    pa_operation *operation = nullptr;
    {
        Lock lock(*this);
        operation = pa_context_get_server_info(
            context_,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *q = static_cast<Query<Server> *>(userdata);
                // This query has one reply and no end marker, so a null info is the failure signal
                // and finish() follows the item directly.
                if (info)
                    q->add(Server{text(info->default_sink_name), text(info->default_source_name)});
                q->finish(!info);
            },
            &query);
    }
    wait(*this, query, operation, "server");
    return query.items.empty() ? Server{} : query.items.front();
}

// Unlike the source and sink callbacks, an error here fails the query even after some entries, so
// the caller gets the whole list or an exception. An empty list means nothing is playing.
std::vector<PulseConnection::SinkInput> PulseConnection::sinkInputs() {
    Query<SinkInput> query;
    pa_operation *operation = nullptr;
    {
        Lock lock(*this);
        operation = pa_context_get_sink_input_info_list(
            context_,
            [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query<SinkInput> *>(userdata);
                if (eol) {
                    q->finish(eol < 0);
                    return;
                }
                // Keeps the client index next to the stream's own properties, so a stream can be
                // matched with an entry from clients().
                q->add(SinkInput{info->index, info->client, info->sink,
                                 readProperties(info->proplist)});
            },
            &query);
    }
    wait(*this, query, operation, "stream");
    return query.items;
}

std::vector<PulseConnection::Client> PulseConnection::clients() {
    Query<Client> query;
    pa_operation *operation = nullptr;
    {
        Lock lock(*this);
        operation = pa_context_get_client_info_list(
            context_,
            [](pa_context *, const pa_client_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query<Client> *>(userdata);
                if (eol) {
                    // As for streams, an error discards a partial list.
                    q->finish(eol < 0);
                    return;
                }
                q->add(Client{info->index, readProperties(info->proplist)});
            },
            &query);
    }
    wait(*this, query, operation, "client");
    return query.items;
}

std::vector<PulseConnection::Source> PulseConnection::sources() {
    Query<Source> query;
    pa_operation *operation = nullptr;
    {
        Lock lock(*this);
        // Shares onSourceInfo with the lookup by name, so an error after the first source yields
        // the sources received so far.
        operation = pa_context_get_source_info_list(context_, &onSourceInfo, &query);
    }
    wait(*this, query, operation, "source");
    return query.items;
}

std::optional<PulseConnection::Source> PulseConnection::source(const QString &name) {
    // The lambda runs at once, inside lookupOne() and under its loop lock, so capturing the name
    // by reference is fine.
    return lookupOne<Source>(*this, "source", [&](Query<Source> *query) {
        return pa_context_get_source_info_by_name(context_, name.toUtf8().constData(),
                                                  &onSourceInfo, query);
    });
}

std::optional<PulseConnection::Sink> PulseConnection::sink(std::uint32_t index) {
    return lookupOne<Sink>(*this, "output", [&](Query<Sink> *query) {
        return pa_context_get_sink_info_by_index(context_, index, &onSinkInfo, query);
    });
}

std::optional<PulseConnection::Sink> PulseConnection::sink(const QString &name) {
    return lookupOne<Sink>(*this, "output", [&](Query<Sink> *query) {
        return pa_context_get_sink_info_by_name(context_, name.toUtf8().constData(), &onSinkInfo,
                                                query);
    });
}

// Opens the connection on first use and replaces it once it is no longer ready. The mutex is held
// during the opening, so simultaneous callers share one connection, and the later ones may wait as
// long as open() takes.
std::shared_ptr<PulseConnection> PulseClient::connection() {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->isReady()) return connection_;
    // Drops the old connection before opening anew; streams that still hold it keep it alive. If
    // open() throws, the pointer stays empty and the next call tries again.
    connection_.reset();
    connection_ = PulseConnection::open(clientName_);
    return connection_;
}

// ---- Record streams ----

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection,
                                     DataCallback onData, FailureCallback onFailure)
    : connection_(std::move(connection)),
      onData_(std::move(onData)),
      onFailure_(std::move(onFailure)) {}

// The stream's callbacks hold a raw pointer to this object, so they must be detached before it
// goes.
PulseRecordStream::~PulseRecordStream() {
    close();
}

// The caller holds the loop lock. A throw after the stream was created leaves stream_ set; close()
// or the destructor frees it, and since recording_ is still false the recording count stays right.
void PulseRecordStream::connectLocked(const QString &source, const pa_sample_spec &sampleSpec,
                                      std::uint32_t fragmentBytes,
                                      std::optional<std::uint32_t> monitorSinkInput,
                                      const char *name) {
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, PulseConnection::kOwnApplicationId);
    stream_ =
        pa_stream_new_with_proplist(connection_->context(), name, &sampleSpec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream_) {
        throw PlatformError(QStringLiteral("The audio stream could not be created: %1")
                                .arg(connection_->lastError()));
    }
    pa_stream_set_state_callback(stream_, &PulseRecordStream::onState, this);
    pa_stream_set_read_callback(stream_, &PulseRecordStream::onRead, this);
    // Narrows a monitor source to the audio of one playing stream. This has to be set before the
    // stream connects.
    if (monitorSinkInput && pa_stream_set_monitor_stream(stream_, *monitorSinkInput) < 0) {
        throw PlatformError(QStringLiteral("The application's audio could not be selected: %1")
                                .arg(connection_->lastError()));
    }
    pa_buffer_attr attributes;
    // All bits set lets the server choose the value. For a recording the fragment size is the one
    // that matters here; tlength, prebuf and minreq concern playback.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = fragmentBytes;
    fragmentBytes_ = fragmentBytes;
    gathered_.clear();
    // Leaves room for bytes beyond one fragment, since a delivery starts only once a fragment is
    // full and more may have arrived by then.
    gathered_.reserve(fragmentBytes * 2);
    // A stream on a named source stays there; one on the default input (no
    // source named) has no preferred device, so the sound server moves it
    // whenever the user picks another default, a headset plugged in say.
    const bool followsDefault = source.isEmpty();
    // The latency flag asks the server to adjust the device's latency to the requested fragment
    // size.
    const auto flags = static_cast<pa_stream_flags_t>((followsDefault ? 0 : PA_STREAM_DONT_MOVE) |
                                                      PA_STREAM_ADJUST_LATENCY);
    const QByteArray device = source.toUtf8();
    if (pa_stream_connect_record(stream_, followsDefault ? nullptr : device.constData(),
                                 &attributes, flags) < 0) {
        throw PlatformError(QStringLiteral("The audio stream could not be connected: %1")
                                .arg(connection_->lastError()));
    }
    // recording_ notes that this stream has been counted, so closeLocked() gives back exactly one
    // count.
    if (!recording_) connection_->recordingStarted();
    recording_ = true;
}

// Returns at once if the stream is already ready. Call it without the loop lock, as onState() has
// to run for the wait to end. A timeout throws but leaves the stream open for the caller to close.
void PulseRecordStream::waitUntilReady(std::chrono::milliseconds deadline) {
    PulseLoop::Waiting waiting(connection_->loop());
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, deadline, [&] { return ready_ || failed_; })) {
        throw PlatformError(
            QStringLiteral("The sound server did not start the audio stream in time."));
    }
    // Checked after the wait because both flags can be set: a stream that became ready and then
    // failed counts as failed.
    if (failed_) throw PlatformError(failure_);
}

// The caller holds the loop lock; a second call does nothing. Audio gathered but not yet delivered
// is not handed on, so call flushLocked() first to keep it.
void PulseRecordStream::closeLocked() {
    if (!stream_) return;
    // Callbacks first, so nothing reaches the owner once this returns.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    // A queued delivery holds a pointer to this object and must not run after the close.
    connection_->loop().withdraw(this);
    deliveryQueued_ = false;
    // A stream that failed, ended or never connected has nothing to disconnect; its reference is
    // still released below.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    if (recording_) connection_->recordingStopped();
    recording_ = false;
}

void PulseRecordStream::close() {
    if (!stream_) return;
    PulseConnection::Lock lock(*connection_);
    closeLocked();
}

// Records the state for waitUntilReady() and reports the first failure to the owner. Later failure
// states update the text but do not call the owner again.
void PulseRecordStream::onState(pa_stream *stream, void *self) {
    auto *record = static_cast<PulseRecordStream *>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    bool failedNow = false;
    QString description;
    {
        std::lock_guard lock(record->mutex_);
        if (state == PA_STREAM_READY) record->ready_ = true;
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            failedNow = !record->failed_;
            record->failed_ = true;
            record->failure_ =
                state == PA_STREAM_FAILED
                    ? QStringLiteral("The sound server ended the audio stream: %1")
                          .arg(record->connection_->lastError())
                    : QStringLiteral("The audio stream was closed by the sound server.");
            description = record->failure_;
        }
        record->changed_.notify_all();
    }
    // Called after mutex_ is released, with a copy of the text, so the owner's callback can use
    // methods that take the mutex.
    if (failedNow && record->onFailure_) record->onFailure_(description);
}

// Queues at most one delivery at a time. With a fragment of 4000 bytes, a first piece of 2500 only
// gathers; a second makes 5000 and queues the delivery, and whatever arrives before it runs goes
// along in the same call.
void PulseRecordStream::onRead(pa_stream *, std::size_t, void *self) {
    auto *record = static_cast<PulseRecordStream *>(self);
    if (record->take() && !record->deliveryQueued_) {
        record->deliveryQueued_ = true;
        record->connection_->loop().beforeSleep(record, [record] { record->deliver(); });
    }
}

// Moves all readable audio into gathered_ and tells whether at least one fragment is there. Bytes
// short of a fragment stay for the next call.
bool PulseRecordStream::take() {
    while (stream_ && pa_stream_readable_size(stream_) > 0) {
        const void *data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0) break;
        // Zero bytes means the buffer is empty, and there is nothing to drop. A hole differs: it
        // has a length but no data.
        if (bytes == 0) break;
        if (data) {
            const auto *first = static_cast<const std::uint8_t *>(data);
            gathered_.insert(gathered_.end(), first, first + bytes);
        } else {
            // A hole: the server had nothing for this span; pass silence on.
            gathered_.insert(gathered_.end(), bytes, 0);
        }
        // Needed for holes as well: peek returns the same piece until it is dropped, so the loop
        // would not end. The copy comes first because dropping invalidates data.
        pa_stream_drop(stream_);
    }
    return gathered_.size() >= fragmentBytes_;
}

// Delivers what has arrived so far without waiting for a full fragment, on the calling thread and
// with the loop lock held by the caller.
void PulseRecordStream::flushLocked() {
    if (!stream_) return;
    // A stream that has failed can no longer be read, but the bytes gathered earlier are still
    // delivered.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) take();
    // The audio goes out right here, so the queued delivery is no longer needed.
    connection_->loop().withdraw(this);
    deliveryQueued_ = false;
    deliver();
}

void PulseRecordStream::deliver() {
    // Reset before the empty check, so that later audio can queue a delivery again.
    deliveryQueued_ = false;
    if (gathered_.empty()) return;
    // The pointer is good only during this call: the buffer is cleared right after and its memory
    // reused for the next pieces, so a receiver that keeps the audio must copy it.
    onData_(gathered_.data(), gathered_.size());
    gathered_.clear();
}

}  // namespace host
