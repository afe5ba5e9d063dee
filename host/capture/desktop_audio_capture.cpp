#include "desktop_audio_capture.h"

#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace host {

Q_LOGGING_CATEGORY(lcCapture, "velquor.host")

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

namespace {

constexpr auto kWatchdogInterval = std::chrono::milliseconds(3000);
constexpr double kWatchdogSilenceSeconds = 12.0;
constexpr auto kLevelThrottle = std::chrono::microseconds(250'000);
constexpr double kFloatScale = 32767.0;

const QString kInterviewer = QStringLiteral("interviewer");
const QString kCandidate = QStringLiteral("candidate");

QString microphoneAuthorizationName(int status) {
    switch (status) {
        case 0:
            return QStringLiteral("notDetermined");
        case 1:
            return QStringLiteral("restricted");
        case 2:
            return QStringLiteral("denied");
        case 3:
            return QStringLiteral("authorized");
        default:
            return QStringLiteral("unknown");
    }
}

double secondsBetween(toolkit::WallTime from, toolkit::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// Case-sensitive order by code point after canonical composition, so that
// names that differ only in how an accent is encoded sort together.
bool nameLess(const QString &a, const QString &b) {
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

}  // namespace

DesktopAudioCapture::DesktopAudioCapture(CapturePlatform platform, toolkit::Clock &clock,
                                         OverlayWindowSide *windowSide, QObject *parent)
    : QObject(parent),
      platform_(platform),
      clock_(clock),
      windowSide_(windowSide ? windowSide : &defaultWindowSide_),
      captureStateQueue(std::make_shared<SerialExecutor>(
          QString::fromLatin1(kCaptureStateQueueLabel), [this] { sendEmittedEvents(); })),
      microphoneQueue(
          std::make_shared<SerialExecutor>(QString::fromLatin1(kMicrophoneQueueLabel))) {}

DesktopAudioCapture::~DesktopAudioCapture() {
    // Streams and taps must be gone before the state they feed.
    bool active = false;
    captureStateQueue->sync([&] { active = running || stream || microphoneTapInstalled; });
    if (active) stopCapture();
    microphoneQueue->shutdown();
    captureStateQueue->shutdown();
}

void DesktopAudioCapture::attach(toolkit::BinaryMessenger *messenger) {
    QPointer<DesktopAudioCapture> self(this);
    toolkit::EventChannel events(messenger, QString::fromLatin1(kEventChannel));
    toolkit::EventChannel::StreamHandler handler;
    handler.onListen =
        [self](const Value &,
               toolkit::EventSink eventSink) -> std::optional<toolkit::PlatformException> {
        // The sink changes hands in a later turn of the main queue, like every
        // other main-thread state change caused by a channel message.
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, eventSink] {
                    if (self) self->sink = eventSink;
                },
                Qt::QueuedConnection);
        }
        return std::nullopt;
    };
    handler.onCancel = [self](const Value &) -> std::optional<toolkit::PlatformException> {
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) self->sink.reset();
                },
                Qt::QueuedConnection);
        }
        return std::nullopt;
    };
    events.setStreamHandler(std::move(handler));

    toolkit::MethodChannel methods(messenger, QString::fromLatin1(kMethodChannel));
    methods.setMethodCallHandler(
        [self](const QString &method, const Value &arguments, MethodResult result) {
            if (!self) return;
            self->handleMethodCall(method, arguments, std::move(result));
        });

    windowSide_->setUp();
    setupLifecycleObservers();
}

void DesktopAudioCapture::handleMethodCall(const QString &method, const Value &arguments,
                                           MethodResult result) {
    if (method == QLatin1String("checkPermissions")) {
        checkPermissions(result);
    } else if (method == QLatin1String("requestPermissions")) {
        requestPermissions(result);
    } else if (method == QLatin1String("openPermissionSettings")) {
        openPermissionSettings(arguments, result);
    } else if (method == QLatin1String("openExternalUrl")) {
        openExternalUrl(arguments, result);
    } else if (method == QLatin1String("listAudioSources")) {
        listAudioSources(result);
    } else if (method == QLatin1String("start")) {
        start(arguments, result);
    } else if (method == QLatin1String("stop")) {
        stopCapture();
        result.success();
    } else if (method == QLatin1String("showOverlay") || method == QLatin1String("hideOverlay")) {
        QPointer<DesktopAudioCapture> self(this);
        const bool show = method == QLatin1String("showOverlay");
        QMetaObject::invokeMethod(
            this,
            [self, show, result] {
                if (!self) return;
                if (show) {
                    self->windowSide_->showOverlay(result);
                } else {
                    self->windowSide_->hideOverlay(result);
                }
            },
            Qt::QueuedConnection);
    } else if (method == QLatin1String("setClickThrough")) {
        windowSide_->setClickThrough(arguments, result);
    } else if (method == QLatin1String("resizeOverlay")) {
        windowSide_->resizeOverlay(arguments, result);
    } else {
        result.notImplemented();
    }
}

void DesktopAudioCapture::emit(ValueMap event) {
    {
        std::lock_guard lock(emittedMutex_);
        emitted_.push_back(std::move(event));
    }
    // A run's audio pieces and levels come in bursts (the sound server hands
    // both streams over together): one trip to the main thread carries a
    // burst instead of one trip, and one wake-up, per event. On the state
    // queue the trip waits for the end of the burst, when the queue runs dry;
    // each trip sets off a chain of turns of the main loop (the channel, the
    // streams, the speech sockets), and the microphone's piece used to follow
    // the meeting's a moment too late for its trip.
    if (!captureStateQueue->isCurrent()) sendEmittedEvents();
}

void DesktopAudioCapture::sendEmittedEvents() {
    {
        std::lock_guard lock(emittedMutex_);
        if (emitted_.empty() || emittedOnTheirWay_) return;
        emittedOnTheirWay_ = true;
    }
    postTo(this, [this] { deliverEmittedEvents(); });
}

void DesktopAudioCapture::deliverEmittedEvents() {
    std::vector<ValueMap> events;
    {
        std::lock_guard lock(emittedMutex_);
        events.swap(emitted_);
        emittedOnTheirWay_ = false;
    }
    for (const ValueMap &event : events) {
        if (sink) sink->success(Value(event));
    }
}

void DesktopAudioCapture::emitStatus(const QString &message) {
    emit(ValueMap{{QStringLiteral("type"), QStringLiteral("status")},
                  {QStringLiteral("message"), message}});
}

void DesktopAudioCapture::emitError(const QString &message) {
    emit(ValueMap{{QStringLiteral("type"), QStringLiteral("error")},
                  {QStringLiteral("message"), message}});
}

bool DesktopAudioCapture::captureIsActive(std::optional<std::uint64_t> generation) {
    bool active = false;
    captureStateQueue->sync(
        [&] { active = running && (!generation || *generation == captureGeneration); });
    return active;
}

void DesktopAudioCapture::drainCaptureState() {
    microphoneQueue->sync([] {});
    captureStateQueue->sync([] {});
}

// ---- Permissions, settings, links, sources ----

ValueMap DesktopAudioCapture::permissionReport(int microphoneStatus, bool microphone, bool access) {
    return ValueMap{
        {QStringLiteral("microphone"), microphone},
        {QStringLiteral("screenAudio"), access},
        {QStringLiteral("microphoneAuthorization"), microphoneAuthorizationName(microphoneStatus)},
        {QStringLiteral("screenCapturePreflight"), access},
        {QStringLiteral("bundleIdentifier"),
         platform_.permissions->bundleIdentifier().value_or(QString())},
        {QStringLiteral("bundlePath"), platform_.permissions->bundlePath()},
    };
}

// The permission queries ask the sound server, which may take up to its
// deadline to answer: they run off the main thread.
toolkit::CallbackAwaiter<OffMainOutcome<int>> DesktopAudioCapture::microphoneStatusOffMain() {
    PermissionProvider *permissions = platform_.permissions;
    return offMainThread<int>(
        [permissions] { return permissions->microphoneAuthorizationStatus(); });
}

toolkit::CallbackAwaiter<OffMainOutcome<bool>> DesktopAudioCapture::preflightOffMain() {
    PermissionProvider *permissions = platform_.permissions;
    return offMainThread<bool>(
        [permissions] { return permissions->preflightScreenCaptureAccess(); });
}

void DesktopAudioCapture::checkPermissions(MethodResult result) {
    auto task = runCheckPermissions(std::move(result));
    Q_UNUSED(task);
}

QCoro::Task<void> DesktopAudioCapture::runCheckPermissions(MethodResult result) {
    QPointer<DesktopAudioCapture> self(this);
    // Permission queries report no errors: a failed query counts as not granted.
    // Awaiters are named: GCC 12 may destroy a temporary in co_await twice.
    auto statusQuery = microphoneStatusOffMain();
    auto status = co_await statusQuery;
    if (!self) co_return;
    auto preflightQuery = preflightOffMain();
    auto preflight = co_await preflightQuery;
    if (!self) co_return;
    const int microphone = status.value.value_or(static_cast<int>(MicrophoneAuthorization::Denied));
    result.success(permissionReport(
        microphone, microphone == static_cast<int>(MicrophoneAuthorization::Authorized),
        preflight.value.value_or(false)));
}

void DesktopAudioCapture::requestPermissions(MethodResult result) {
    // The prompt may take a while; the task continues on the main thread.
    auto task = runRequestPermissions(std::move(result));
    Q_UNUSED(task);
}

QCoro::Task<void> DesktopAudioCapture::runRequestPermissions(MethodResult result) {
    QPointer<DesktopAudioCapture> self(this);
    constexpr int kDenied = static_cast<int>(MicrophoneAuthorization::Denied);
    try {
        PermissionProvider *permissions = platform_.permissions;
        auto beforeQuery = microphoneStatusOffMain();
        auto before = co_await beforeQuery;
        if (!self) co_return;
        const int status = before.value.value_or(kDenied);
        bool microphone = false;
        if (status == static_cast<int>(MicrophoneAuthorization::NotDetermined)) {
            microphone = co_await permissions->requestMicrophoneAccess();
            if (!self) co_return;
        } else {
            microphone = status == static_cast<int>(MicrophoneAuthorization::Authorized);
        }
        auto preflightQuery = preflightOffMain();
        auto preflight = co_await preflightQuery;
        if (!self) co_return;
        bool access = preflight.value.value_or(false);
        if (!access) {
            permissions->requestScreenCaptureAccess();
            auto againQuery = preflightOffMain();
            auto again = co_await againQuery;
            if (!self) co_return;
            access = again.value.value_or(false);
        }
        auto afterQuery = microphoneStatusOffMain();
        auto after = co_await afterQuery;
        if (!self) co_return;
        result.success(permissionReport(after.value.value_or(kDenied), microphone, access));
    } catch (const std::exception &e) {
        // Permission queries report no errors; an unexpected failure still
        // answers the call so the application is never left waiting.
        qCWarning(lcCapture) << "Velquor permissions: request failed:" << e.what();
        if (self) result.success(permissionReport(kDenied, false, false));
    }
}

void DesktopAudioCapture::openPermissionSettings(const Value &arguments, MethodResult result) {
    const QString kind =
        arguments.isString() ? arguments.toString() : QStringLiteral("screenAudio");
    const QString anchor = kind == QLatin1String("microphone")
                               ? QStringLiteral("Privacy_Microphone")
                               : QStringLiteral("Privacy_ScreenCapture");
    const std::optional<QUrl> url = platform_.opener->privacySettingsUrl(anchor);
    if (!url || !url->isValid()) {
        result.error(QStringLiteral("SETTINGS_URL_FAILED"),
                     platformText(platformTexts.settingsUnavailable));
        return;
    }
    if (platform_.opener->openSettings(*url)) {
        result.success();
    } else {
        result.error(QStringLiteral("SETTINGS_OPEN_FAILED"),
                     platformText(platformTexts.settingsPaneFailed), kind);
    }
}

bool DesktopAudioCapture::isSecureExternalUrl(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return false;
    // The scheme must be spelled exactly; QUrl folds its case, the text does not.
    const QString scheme = text.section(QLatin1Char(':'), 0, 0);
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme != QLatin1String("http")) return false;
    // Plain http only to this machine, which browsers treat as a secure context.
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void DesktopAudioCapture::openExternalUrl(const Value &arguments, MethodResult result) {
    if (arguments.isString() && isSecureExternalUrl(arguments.toString())) {
        const bool opened = platform_.opener->openUrl(QUrl(arguments.toString(), QUrl::StrictMode));
        if (!opened) qCInfo(lcCapture) << "Velquor links: the desktop did not open the link";
        result.success();
        return;
    }
    result.error(QStringLiteral("INVALID_EXTERNAL_URL"),
                 QStringLiteral("Only secure HTTPS links can be opened."));
}

void DesktopAudioCapture::listAudioSources(MethodResult result) {
    auto task = runListAudioSources(std::move(result));
    Q_UNUSED(task);
}

QCoro::Task<void> DesktopAudioCapture::runListAudioSources(MethodResult result) {
    QPointer<DesktopAudioCapture> self(this);
    SoundServer *soundServer = platform_.soundServer;
    // The listing asks the sound server and the window system: off the main thread.
    std::function<std::vector<RunningApplication>()> work = [soundServer] {
        return soundServer->runningApplications();
    };
    auto listing = offMainThread<std::vector<RunningApplication>>(std::move(work));
    auto outcome = co_await listing;
    if (!self) co_return;
    if (!outcome.value) {
        qCWarning(lcCapture) << "Velquor audio sources: listing failed:" << outcome.error;
    }
    struct Entry {
        QString name;
        QString bundleIdentifier;
    };
    std::vector<Entry> entries;
    for (const RunningApplication &application :
         outcome.value.value_or(std::vector<RunningApplication>{})) {
        if (application.activationPolicy != ActivationPolicy::Regular) continue;
        if (!application.bundleIdentifier || application.bundleIdentifier->isEmpty()) continue;
        entries.push_back({application.localizedName.value_or(*application.bundleIdentifier),
                           *application.bundleIdentifier});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return nameLess(a.name, b.name); });
    ValueList list;
    list.reserve(entries.size());
    for (const Entry &entry : entries) {
        list.emplace_back(ValueMap{{QStringLiteral("name"), entry.name},
                                   {QStringLiteral("bundleIdentifier"), entry.bundleIdentifier}});
    }
    result.success(std::move(list));
}

void DesktopAudioCapture::setupLifecycleObservers() {
    if (lifecycleObservers || !platform_.sleepWake) return;
    lifecycleObservers = true;
    QPointer<DesktopAudioCapture> self(this);
    platform_.sleepWake->observe(
        [self] {
            if (!self || !self->captureIsActive()) return;
            self->emitError(platformText(platformTexts.stoppedForSleep));
            self->stopCapture();
        },
        [self] {
            if (!self) return;
            self->emitStatus(platformText(platformTexts.wokeFromSleep));
        });
}

// ---- Capture runs ----

std::vector<ShareableApplication> DesktopAudioCapture::matchApplications(
    const std::vector<ShareableApplication> &applications,
    const std::optional<QString> &requested) {
    std::vector<ShareableApplication> matching;
    if (!requested) return matching;
    const QString &r = *requested;
    const bool safari = r == QLatin1String("com.apple.Safari");
    for (const ShareableApplication &application : applications) {
        const QString &a = application.bundleIdentifier;
        if (a == r || a.startsWith(r + QLatin1Char('.')) ||
            (safari && a.startsWith(QLatin1String("com.apple.WebKit")))) {
            matching.push_back(application);
        }
    }
    return matching;
}

std::optional<ShareableApplication> DesktopAudioCapture::primaryApplication(
    const std::vector<ShareableApplication> &matching, const std::optional<QString> &requested) {
    for (const ShareableApplication &application : matching) {
        if (requested && application.bundleIdentifier == *requested) return application;
    }
    if (!matching.empty()) return matching.front();
    return std::nullopt;
}

QString DesktopAudioCapture::startStatus(const std::optional<ShareableApplication> &primary,
                                         std::size_t matching) {
    const QString name =
        primary ? primary->applicationName : platformText(platformTexts.allApplications);
    const QString suffix =
        matching >= 2 ? QStringLiteral(" (%1 related audio processes)").arg(matching) : QString();
    return QStringLiteral("Capturing audio from ") + name + suffix +
           QStringLiteral(" and microphone");
}

void DesktopAudioCapture::start(const Value &arguments, MethodResult result) {
    bool alreadyRunning = false;
    std::uint64_t generation = 0;
    captureStateQueue->sync([&] {
        if (running) {
            alreadyRunning = true;
            return;
        }
        running = true;
        ++captureGeneration;
        generation = captureGeneration;
    });
    if (alreadyRunning) {
        result.success();
        return;
    }

    std::optional<QString> requested;
    const Value &identifier = arguments[QStringLiteral("bundleIdentifier")];
    if (identifier.isString() && !identifier.toString().isEmpty())
        requested = identifier.toString();
    auto task = runStart(generation, requested, std::move(result));
    Q_UNUSED(task);
}

toolkit::CallbackAwaiter<std::optional<QString>> DesktopAudioCapture::startMicrophoneOffMain(
    std::uint64_t generation) {
    // The microphone starts on its own queue, which also runs every stop, so
    // the engine's calls never overlap and the main thread never waits for the
    // sound server.
    return toolkit::CallbackAwaiter<std::optional<QString>>(
        [this, generation](std::function<void(std::optional<QString>)> done) {
            QPointer<DesktopAudioCapture> self(this);
            microphoneQueue->async([this, self, generation, done] {
                std::optional<QString> failure;
                try {
                    failure = startMicrophone(generation);
                } catch (const std::exception &e) {
                    failure = QString::fromUtf8(e.what());
                }
                postTo(QCoreApplication::instance(), [self, done, failure] {
                    if (self) done(failure);
                });
            });
        });
}

QCoro::Task<void> DesktopAudioCapture::runStart(std::uint64_t generation,
                                                std::optional<QString> requested,
                                                MethodResult result) {
    QPointer<DesktopAudioCapture> self(this);
    auto microphoneStart = startMicrophoneOffMain(generation);
    const std::optional<QString> failure = co_await microphoneStart;
    if (!self) co_return;
    if (failure) {
        bool current = false;
        captureStateQueue->sync([&] {
            current = captureGeneration == generation;
            if (current) running = false;
        });
        if (current) {
            result.error(QStringLiteral("MICROPHONE_START_FAILED"), *failure);
        } else {
            result.error(QStringLiteral("CAPTURE_CANCELLED"),
                         description(CaptureError::captureCancelled));
        }
        co_return;
    }
    co_await startSystemAudio(generation, requested, result);
}

void DesktopAudioCapture::failStartup(std::uint64_t generation, const QString &failure,
                                      const MethodResult &result) {
    // A failure that surfaces after a stop (and perhaps a newer start) belongs
    // to a run that no longer exists: stopping now would end the newer run.
    if (!captureIsActive(generation)) {
        result.error(QStringLiteral("CAPTURE_CANCELLED"),
                     description(CaptureError::captureCancelled));
        return;
    }
    stopCapture();
    result.error(QStringLiteral("SYSTEM_AUDIO_START_FAILED"), failure);
}

QCoro::Task<void> DesktopAudioCapture::startSystemAudio(std::uint64_t generation,
                                                        std::optional<QString> requested,
                                                        MethodResult result) {
    QPointer<DesktopAudioCapture> self(this);
    try {
        ShareableContent content;
        try {
            content = co_await platform_.soundServer->shareableContent();
        } catch (const PlatformError &e) {
            if (self) failStartup(generation, e.description(), result);
            co_return;
        }
        if (!self) co_return;
        if (!captureIsActive(generation)) {
            result.error(QStringLiteral("CAPTURE_CANCELLED"),
                         description(CaptureError::captureCancelled));
            co_return;
        }
        if (content.displays.empty()) {
            failStartup(generation, description(CaptureError::noDisplay), result);
            co_return;
        }
        const ShareableDisplay display = content.displays.front();
        const std::vector<ShareableApplication> matchingApplications =
            matchApplications(content.applications, requested);
        const std::optional<ShareableApplication> primary =
            primaryApplication(matchingApplications, requested);

        const std::weak_ptr<SerialExecutor> queue = captureStateQueue;
        std::shared_ptr<MeetingAudioStream> newStream;
        try {
            newStream = platform_.soundServer->createStream(
                ContentFilter{display, matchingApplications}, StreamConfiguration{},
                [this, queue](MeetingAudioStream *stopped, const QString &error) {
                    // Held while it is used: the plug-in may be going away meanwhile.
                    if (const auto held = queue.lock()) streamDidStop(stopped, error);
                });
            if (!newStream)
                throw PlatformError(QStringLiteral("The audio stream could not be created."));
            newStream->addAudioOutput([this, queue](SampleBuffer buffer) {
                if (const auto held = queue.lock()) streamOutput(*held, std::move(buffer));
            });
        } catch (const PlatformError &e) {
            failStartup(generation, e.description(), result);
            co_return;
        }

        try {
            co_await newStream->startCapture();
        } catch (const PlatformError &e) {
            if (!self) co_return;
            newStream->stopCapture();
            failStartup(generation, e.description(), result);
            co_return;
        }
        if (!self) {
            newStream->stopCapture();
            co_return;
        }

        bool stored = false;
        captureStateQueue->sync([&] {
            if (running && captureGeneration == generation) {
                stream = newStream;
                stored = true;
            }
        });
        if (!stored) {
            newStream->stopCapture();
            result.error(QStringLiteral("CAPTURE_CANCELLED"),
                         description(CaptureError::captureCancelled));
            co_return;
        }
        startCaptureWatchdog();
        emitStatus(startStatus(primary, matchingApplications.size()));
        result.success();
    } catch (const std::exception &e) {
        qCWarning(lcCapture) << "Velquor capture: start-up failed unexpectedly:" << e.what();
        if (self) failStartup(generation, QString::fromUtf8(e.what()), result);
    }
}

void DesktopAudioCapture::stopCapture() {
    std::shared_ptr<MeetingAudioStream> takenStream;
    bool tapInstalled = false;
    captureStateQueue->sync([&] {
        running = false;
        ++captureGeneration;
        takenStream = std::move(stream);
        stream.reset();
        tapInstalled = microphoneTapInstalled;
        microphoneTapInstalled = false;
        microphoneConverter.reset();
        systemAudioConverter.reset();
        systemAudioFormat.reset();
        reportedSystemAudio = false;
        reportedSystemAudioFormat = false;
        reportedMicrophoneAudio = false;
        lastLevelAt.clear();
        lastSystemAudioAt.reset();
        lastMicrophoneAudioAt.reset();
        lastCaptureError.reset();
    });
    captureWatchdog.reset();
    if (takenStream) takenStream->stopCapture();
    // After any microphone start still under way, without waiting for it.
    MicrophoneEngine *microphone = platform_.microphone;
    microphoneQueue->async([microphone, tapInstalled] {
        if (tapInstalled) microphone->removeTap();
        microphone->stop();
    });
    emitStatus(QStringLiteral("Audio capture stopped"));
}

// ---- Meeting audio ----

void DesktopAudioCapture::streamOutput(SerialExecutor &queue, SampleBuffer buffer) {
    // Capture thread: hand over and return.
    queue.async([this, buffer = std::move(buffer)] { handleSystemAudioBuffer(buffer); });
}

void DesktopAudioCapture::handleSystemAudioBuffer(const SampleBuffer &buffer) {
    if (!running) return;
    const std::optional<QByteArray> bytes = convertSystemAudio(buffer);
    if (!bytes || bytes->isEmpty()) return;
    const double level = audioLevel(*bytes);
    lastSystemAudioAt = clock_.now();
    // The first audible buffer of the run is noted for the watchdog's
    // diagnostic only: the application announces detected meeting audio once
    // per session, and a second announcement from here doubled it.
    if (level > kDetectionThreshold) reportedSystemAudio = true;
    emitLevel(kInterviewer, level);
    emit(ValueMap{{QStringLiteral("type"), QStringLiteral("audio")},
                  {QStringLiteral("channel"), kInterviewer},
                  {QStringLiteral("data"), *bytes}});
}

std::optional<QByteArray> DesktopAudioCapture::convertSystemAudio(const SampleBuffer &buffer) {
    if (!buffer.valid || !buffer.dataReady || !buffer.format) return std::nullopt;
    const AudioFormat &format = *buffer.format;
    const int frames = buffer.numSamples;
    if (!reportedSystemAudioFormat) {
        reportedSystemAudioFormat = true;
        emit(ValueMap{{QStringLiteral("type"), QStringLiteral("diagnostic")},
                      {QStringLiteral("channel"), kInterviewer},
                      {QStringLiteral("sampleRate"), format.sampleRate},
                      {QStringLiteral("channels"), format.channelCount},
                      {QStringLiteral("commonFormat"), static_cast<int>(format.commonFormat)},
                      {QStringLiteral("interleaved"), format.interleaved},
                      {QStringLiteral("frameCount"), frames}});
    }
    if (frames <= 0) return std::nullopt;
    std::optional<PcmBuffer> input = PcmBuffer::create(format, frames);
    if (!input) return std::nullopt;
    input->setFrameLength(frames);
    if (buffer.copyPcmData(*input, frames) != 0) return std::nullopt;

    if (isPassThroughFormat(format)) return pcm16(*input);

    if (!systemAudioConverter || systemAudioFormat != format) {
        systemAudioConverter = platform_.conversion->makeConverter(format, AudioFormat::target());
        systemAudioFormat = format;
    }
    if (!systemAudioConverter) {
        // Forget the format so the next buffer tries again.
        systemAudioFormat.reset();
        return std::nullopt;
    }
    std::optional<PcmBuffer> output =
        PcmBuffer::create(AudioFormat::target(), outputFrameCapacity(frames, format.sampleRate));
    if (!output) return std::nullopt;
    if (const std::optional<QString> error = systemAudioConverter->convert(*input, *output)) {
        emitError(QStringLiteral("System audio conversion failed: ") + *error);
        return std::nullopt;
    }
    return pcm16(*output);
}

void DesktopAudioCapture::streamDidStop(MeetingAudioStream *stoppedStream, const QString &error) {
    bool current = false;
    captureStateQueue->sync([&] {
        if (stream && stream.get() == stoppedStream && running) {
            lastCaptureError = error;
            current = true;
        }
    });
    if (!current) return;
    emitError(QStringLiteral("System-audio capture stopped: ") + error);
    QPointer<DesktopAudioCapture> self(this);
    // The delegate may run on a platform thread: the stop happens on the main thread.
    postTo(this, [self, stoppedStream] {
        if (!self) return;
        bool stillCurrent = false;
        self->captureStateQueue->sync([&] {
            stillCurrent = self->stream && self->stream.get() == stoppedStream && self->running;
        });
        if (!stillCurrent) return;
        self->stopCapture();
        self->emitError(
            QStringLiteral("Audio capture ended. Please start the session again after "
                           "confirming permissions."));
    });
}

void DesktopAudioCapture::startCaptureWatchdog() {
    captureWatchdog.reset();
    captureWatchdog = clock_.periodic(kWatchdogInterval, [this] { captureWatchdogFired(); });
}

void DesktopAudioCapture::captureWatchdogFired() {
    const toolkit::WallTime now = clock_.now();
    bool isRunning = false;
    std::optional<double> systemSeconds;
    std::optional<double> microphoneSeconds;
    bool systemDetected = false;
    bool microphoneDetected = false;
    QString captureError;
    captureStateQueue->sync([&] {
        isRunning = running;
        if (!running) return;
        if (lastSystemAudioAt) systemSeconds = secondsBetween(*lastSystemAudioAt, now);
        if (lastMicrophoneAudioAt) microphoneSeconds = secondsBetween(*lastMicrophoneAudioAt, now);
        systemDetected = reportedSystemAudio;
        microphoneDetected = reportedMicrophoneAudio;
        captureError = lastCaptureError.value_or(QString());
    });
    if (!isRunning) return;
    emit(ValueMap{{QStringLiteral("type"), QStringLiteral("diagnostic")},
                  {QStringLiteral("captureRunning"), true},
                  {QStringLiteral("systemAudioSecondsSinceFrame"), systemSeconds.value_or(-1.0)},
                  {QStringLiteral("microphoneSecondsSinceFrame"), microphoneSeconds.value_or(-1.0)},
                  {QStringLiteral("systemAudioDetected"), systemDetected},
                  {QStringLiteral("microphoneDetected"), microphoneDetected},
                  {QStringLiteral("lastCaptureError"), captureError}});
    if (systemSeconds && *systemSeconds > kWatchdogSilenceSeconds) {
        emitError(
            QStringLiteral("Meeting audio stopped arriving. Verify the selected meeting source and "
                           "restart capture."));
    }
}

// ---- Microphone ----

std::optional<QString> DesktopAudioCapture::startMicrophone(std::uint64_t generation) {
    MicrophoneEngine *engine = platform_.microphone;
    engine->stop();
    engine->reset();
    const AudioFormat inputFormat = engine->inputFormat();
    if (inputFormat.channelCount == 0 || !(inputFormat.sampleRate > 0)) {
        return description(CaptureError::microphoneUnavailable);
    }
    const AudioFormat targetFormat = AudioFormat::target();
    std::shared_ptr<AudioConverter> converter =
        platform_.conversion->makeConverter(inputFormat, targetFormat);
    if (!converter) return description(CaptureError::audioFormatUnavailable);

    bool current = false;
    captureStateQueue->sync([&] {
        if (captureGeneration == generation && running) {
            microphoneConverter = converter;
            microphoneTapInstalled = true;
            current = true;
        }
    });
    if (!current) return description(CaptureError::captureCancelled);

    const std::weak_ptr<SerialExecutor> queue = captureStateQueue;
    engine->installTap(kMicrophoneTapFrames, inputFormat,
                       [this, queue, generation, inputFormat](PcmBuffer buffer) {
                           // Engine thread: no conversion here, only the hand-over.
                           const auto executor = queue.lock();
                           if (!executor) return;
                           auto shared = std::make_shared<const PcmBuffer>(std::move(buffer));
                           executor->async([this, generation, inputFormat, shared] {
                               handleMicrophoneBuffer(generation, inputFormat, *shared);
                           });
                       });
    engine->prepare();
    if (std::optional<QString> error = engine->start()) {
        engine->removeTap();
        captureStateQueue->sync([&] {
            if (captureGeneration == generation) {
                microphoneTapInstalled = false;
                microphoneConverter.reset();
            }
        });
        return error;
    }
    return std::nullopt;
}

void DesktopAudioCapture::handleMicrophoneBuffer(std::uint64_t generation,
                                                 const AudioFormat &inputFormat,
                                                 const PcmBuffer &buffer) {
    if (!running || captureGeneration != generation || !microphoneConverter) return;
    std::optional<PcmBuffer> output = PcmBuffer::create(
        AudioFormat::target(), outputFrameCapacity(buffer.frameLength(), inputFormat.sampleRate));
    if (!output) return;
    if (microphoneConverter->convert(buffer, *output)) return;
    const std::optional<QByteArray> bytes = pcm16(*output);
    if (!bytes) return;
    if (!running || captureGeneration != generation) return;
    const double level = audioLevel(*bytes);
    lastMicrophoneAudioAt = clock_.now();
    if (!reportedMicrophoneAudio && level > kDetectionThreshold) {
        reportedMicrophoneAudio = true;
        emitLevel(kCandidate, level);
        emitStatus(QStringLiteral("Microphone audio detected"));
    } else {
        emitLevel(kCandidate, level);
    }
    emit(ValueMap{{QStringLiteral("type"), QStringLiteral("audio")},
                  {QStringLiteral("channel"), kCandidate},
                  {QStringLiteral("data"), *bytes}});
}

// ---- Conversion helpers ----

std::optional<QByteArray> DesktopAudioCapture::pcm16(const PcmBuffer &buffer) {
    const int frames = buffer.frameLength();
    const int stride = buffer.channelStride();
    QByteArray bytes(static_cast<qsizetype>(frames) * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(bytes.data());
    const auto put = [&](int index, std::int16_t sample) {
        const auto value = static_cast<std::uint16_t>(sample);
        out[2 * index] = static_cast<unsigned char>(value & 0xff);
        out[2 * index + 1] = static_cast<unsigned char>(value >> 8);
    };
    if (buffer.format().commonFormat == CommonFormat::Int16) {
        const std::int16_t *samples = buffer.int16ChannelData();
        for (int i = 0; i < frames; ++i) put(i, samples[static_cast<std::size_t>(i) * stride]);
        return bytes;
    }
    if (buffer.format().commonFormat == CommonFormat::Float32) {
        const float *samples = buffer.floatChannelData();
        for (int i = 0; i < frames; ++i) {
            const float x = samples[static_cast<std::size_t>(i) * stride];
            const double y = (x >= 1.0f || std::isnan(x)) ? kFloatScale
                                                          : std::max<double>(x, -1.0) * kFloatScale;
            put(i, static_cast<std::int16_t>(y));  // truncation toward zero
        }
        return bytes;
    }
    return std::nullopt;
}

double DesktopAudioCapture::audioLevel(const QByteArray &bytes) {
    const qsizetype n = bytes.size() / 2;
    if (n == 0) return 0.0;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    double sum = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto sample = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        const double normalised = sample / kFloatScale;
        sum += normalised * normalised;
    }
    return std::min(1.0, std::sqrt(sum / static_cast<double>(n)));
}

int DesktopAudioCapture::outputFrameCapacity(int frames, double sampleRate) {
    return static_cast<int>(std::floor(frames * 16000.0 / std::max(1.0, sampleRate))) + 2;
}

bool DesktopAudioCapture::isPassThroughFormat(const AudioFormat &format) {
    return std::abs(format.sampleRate - 16000.0) < 0.5 && format.channelCount == 1 &&
           (format.commonFormat == CommonFormat::Int16 ||
            format.commonFormat == CommonFormat::Float32);
}

void DesktopAudioCapture::emitLevel(const QString &channel, double level) {
    const toolkit::WallTime now = clock_.now();
    const auto last = lastLevelAt.find(channel);
    if (last != lastLevelAt.end() && now - last->second < kLevelThrottle) return;
    lastLevelAt[channel] = now;
    emit(ValueMap{{QStringLiteral("type"), QStringLiteral("level")},
                  {QStringLiteral("channel"), channel},
                  {QStringLiteral("value"), level}});
}

}  // namespace host
