/*
 * Takes one capture run at a time through its life on the main thread: start() makes the run and
 * launches a coroutine that starts the microphone, lists the audio sources, then creates, starts
 * and adopts the meeting stream. A stop or a newer start may come while it is suspended, so later
 * steps check again that this object lives and that the run is still current. A start whose run
 * was dropped meanwhile is answered as cancelled. Microphone engine calls share one serial queue,
 * so a stop takes effect after a start still under way.
 */
#include "capture_runner.h"

#include "host/capture/audio_source_catalogue.h"
#include "host/capture/capture_error.h"
#include "host/platform/off_main_thread.h"
#include "host/platform/platform_texts.h"

#include "protocol/desktop_audio_protocol.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <exception>

namespace host {

Q_LOGGING_CATEGORY(lcCapture, "velquor.host")

using toolkit::MethodResult;
using toolkit::Value;
namespace wire = protocol::desktop_audio;

namespace {

constexpr auto kWatchdogInterval = std::chrono::milliseconds(3000);

void answerCancelled(const MethodResult &result) {
    result.error(wire::name(wire::error::kCaptureCancelled),
                 description(CaptureError::captureCancelled));
}

}  // namespace

CaptureRunner::CaptureRunner(CapturePlatform platform, toolkit::Clock &clock,
                             std::shared_ptr<CaptureEventOutlet> events, QObject *parent)
    : QObject(parent),
      platform_(platform),
      clock_(clock),
      events_(std::move(events)),
      microphoneQueue_(
          std::make_shared<SerialExecutor>(QString::fromLatin1(kMicrophoneQueueLabel))) {}

CaptureRunner::~CaptureRunner() {
    // Streams and taps must be gone before the state they feed.
    if (run_) stop();
    // stop() has queued the tap's removal and the engine's stop here, so the shutdown has to
    // follow it.
    microphoneQueue_->shutdown();
}

bool CaptureRunner::isActive() {
    return run_ && run_->isRunning();
}

bool CaptureRunner::isCurrent(const std::shared_ptr<CaptureRun> &run) {
    return run_ == run && run->isRunning();
}

void CaptureRunner::drain() {
    // The microphone queue goes first because a start running there enters the state queue; the
    // other way round, the state queue could get new blocks after its wait.
    microphoneQueue_->sync([] {});
    if (run_) run_->drain();
}

void CaptureRunner::observeSleepWake() {
    if (observingSleepWake_ || !platform_.sleepWake) return;
    observingSleepWake_ = true;
    QPointer<CaptureRunner> self(this);
    platform_.sleepWake->observe(
        [self] {
            if (!self || !self->isActive()) return;
            self->emit(wire::errorEvent(platformText(platformTexts.stoppedForSleep)));
            self->stop();
        },
        [self] {
            if (!self) return;
            self->emit(wire::statusEvent(platformText(platformTexts.wokeFromSleep)));
        });
}

QString CaptureRunner::startStatus(const std::optional<ShareableApplication> &primary,
                                   std::size_t matching) {
    const QString name =
        primary ? primary->applicationName : platformText(platformTexts.allApplications);
    // Only two or more matches get a count: with a primary named Player, three give "Capturing
    // audio from Player (3 related audio processes) and microphone", and one gives no suffix.
    const QString suffix =
        matching >= 2 ? QStringLiteral(" (%1 related audio processes)").arg(matching) : QString();
    return QStringLiteral("Capturing audio from ") + name + suffix +
           QStringLiteral(" and microphone");
}

std::shared_ptr<CaptureRun> CaptureRunner::makeRun() {
    QPointer<CaptureRunner> self(this);
    // Told on a platform thread: the stop happens on the main thread.
    return std::make_shared<CaptureRun>(
        platform_, clock_, events_,
        [self](std::weak_ptr<CaptureRun> run, MeetingAudioStream *stream) {
            postTo(QCoreApplication::instance(), [self, run, stream] {
                if (self) self->streamLost(run, stream);
            });
        });
}

void CaptureRunner::start(const Value &arguments, MethodResult result) {
    // A start during an active run, even one still starting up, is answered with success at once;
    // its arguments are not read.
    if (isActive()) {
        result.success();
        return;
    }
    std::shared_ptr<CaptureRun> run = makeRun();
    // Set before the microphone starts, so isActive() is true and stop() has a run to end during
    // the whole start-up.
    run_ = run;
    std::optional<QString> requested = wire::StartArguments::decode(arguments).bundleIdentifier;
    // Dropping the task does not cancel it: a QCoro coroutine runs on without it.
    auto task = runStart(run, requested, std::move(result));
    Q_UNUSED(task);
}

toolkit::CallbackAwaiter<std::optional<QString>> CaptureRunner::startMicrophoneOffMain(
    std::shared_ptr<CaptureRun> run) {
    // The microphone starts on its own queue, which also runs every stop, so
    // the engine's calls never overlap and the main thread never waits for the
    // sound server.
    return toolkit::CallbackAwaiter<std::optional<QString>>(
        [this, run](std::function<void(std::optional<QString>)> done) {
            QPointer<CaptureRunner> self(this);
            MicrophoneEngine *engine = platform_.microphone;
            microphoneQueue_->async([run, engine, self, done] {
                std::optional<QString> failure;
                // An exception is turned into failure text, so it reaches the waiting coroutine
                // the same way as an ordinary error.
                try {
                    failure = run->startMicrophone(*engine);
                } catch (const std::exception &e) {
                    failure = QString::fromUtf8(e.what());
                }
                postTo(QCoreApplication::instance(), [self, done, failure] {
                    if (self) done(failure);
                });
            });
        });
}

QCoro::Task<void> CaptureRunner::runStart(std::shared_ptr<CaptureRun> run,
                                          std::optional<QString> requested, MethodResult result) {
    QPointer<CaptureRunner> self(this);
    auto microphoneStart = startMicrophoneOffMain(run);
    const std::optional<QString> failure = co_await microphoneStart;
    if (!self) co_return;
    if (failure) {
        // Ends the run without stop(), so no stopped status is sent for a capture that never
        // began. If a stop came first, run_ is empty or holds a newer run, which must be left
        // alone, and the caller gets the cancelled answer.
        if (run_ == run) {
            run->end();
            run_.reset();
            result.error(wire::name(wire::error::kMicrophoneStartFailed), *failure);
        } else {
            answerCancelled(result);
        }
        co_return;
    }
    co_await startSystemAudio(run, requested, result);
}

void CaptureRunner::failStartup(const std::shared_ptr<CaptureRun> &run, const QString &failure,
                                const MethodResult &result) {
    // A failure that surfaces after a stop (and perhaps a newer start) belongs
    // to a run that no longer exists: stopping now would end the newer run.
    if (!isCurrent(run)) {
        answerCancelled(result);
        return;
    }
    stop();
    result.error(wire::name(wire::error::kSystemAudioStartFailed), failure);
}

// The parameters are taken by value so that the coroutine's own frame keeps them alive across each
// co_await; references could dangle once the caller has returned.
QCoro::Task<void> CaptureRunner::startSystemAudio(std::shared_ptr<CaptureRun> run,
                                                  std::optional<QString> requested,
                                                  MethodResult result) {
    QPointer<CaptureRunner> self(this);
    try {
        ShareableContent content;
        try {
            content = co_await platform_.soundServer->shareableContent();
        } catch (const PlatformError &e) {
            if (self) failStartup(run, e.description(), result);
            co_return;
        }
        if (!self) co_return;
        if (!isCurrent(run)) {
            answerCancelled(result);
            co_return;
        }
        if (content.displays.empty()) {
            failStartup(run, description(CaptureError::noDisplay), result);
            co_return;
        }
        const std::vector<ShareableApplication> matchingApplications =
            AudioSourceCatalogue::matchApplications(content.applications, requested);
        const std::optional<ShareableApplication> primary =
            AudioSourceCatalogue::primaryApplication(matchingApplications, requested);

        std::shared_ptr<MeetingAudioStream> newStream;
        try {
            newStream =
                run->createStream(ContentFilter{content.displays.front(), matchingApplications});
        } catch (const PlatformError &e) {
            failStartup(run, e.description(), result);
            co_return;
        }

        try {
            co_await newStream->startCapture();
        } catch (const PlatformError &e) {
            if (!self) co_return;
            newStream->stopCapture();
            failStartup(run, e.description(), result);
            co_return;
        }
        if (!self) {
            newStream->stopCapture();
            co_return;
        }

        // A stop during startCapture() ended the run before it had this stream to hand back, so
        // nobody else would stop the stream; it is done here.
        if (!run->adoptStream(newStream)) {
            newStream->stopCapture();
            answerCancelled(result);
            co_return;
        }
        // Nothing suspends between the adoption and the answer, so stop() cannot come between them
        // on this thread and leave a timer running for an ended run.
        watchdog_ = clock_.periodic(kWatchdogInterval, [this] { watchdogFired(); });
        emit(wire::statusEvent(startStatus(primary, matchingApplications.size())));
        result.success();
    } catch (const std::exception &e) {
        qCWarning(lcCapture) << "Velquor capture: start-up failed unexpectedly:" << e.what();
        if (self) failStartup(run, QString::fromUtf8(e.what()), result);
    }
}

void CaptureRunner::stop() {
    CaptureRun::Ended ended;
    // Without a run, ended stays empty, yet the engine's stop is still queued and the status still
    // sent.
    if (run_) ended = run_->end();
    run_.reset();
    watchdog_.reset();
    if (ended.stream) ended.stream->stopCapture();
    // After any microphone start still under way, without waiting for it.
    MicrophoneEngine *microphone = platform_.microphone;
    // If end() came before startMicrophone() set its flag, this is false and that start gives up
    // before installing a tap. If it came after, the tap may not exist yet, but the block below
    // waits behind the start and removes it then.
    const bool tapInstalled = ended.microphoneTapInstalled;
    microphoneQueue_->async([microphone, tapInstalled] {
        if (tapInstalled) microphone->removeTap();
        microphone->stop();
    });
    emit(wire::statusEvent(QStringLiteral("Audio capture stopped")));
}

void CaptureRunner::streamLost(const std::weak_ptr<CaptureRun> &weakRun,
                               MeetingAudioStream *stream) {
    const std::shared_ptr<CaptureRun> run = weakRun.lock();
    // The notice was posted from another thread, so by now its run may have been stopped or
    // replaced; it must not end a newer one.
    if (!run || run_ != run || !run->hasStream(stream)) return;
    stop();
    emit(
        wire::errorEvent(QStringLiteral("Audio capture ended. Please start the session again after "
                                        "confirming permissions.")));
}

void CaptureRunner::watchdogFired() {
    if (!run_) return;
    const std::optional<CaptureRun::Health> health = run_->health(clock_.now());
    if (!health) return;
    emit(health->diagnostic);
    // Checked every 3 seconds, so the first error comes roughly 12 to 15 seconds after the last
    // buffer, and it repeats at each check while nothing arrives.
    if (health->meetingAudioSilent) {
        emit(wire::errorEvent(
            QStringLiteral("Meeting audio stopped arriving. Verify the selected meeting source "
                           "and restart capture.")));
    }
}

}  // namespace host
