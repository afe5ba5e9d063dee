// Capture against the real sound server of scripts/start-services.sh. Stand-in
// meeting applications are paplay processes with their own application name
// and binary, each looping a synthesised sentence into the null sink
// "velquor_meeting"; the microphone is the monitor of the null sink
// "velquor_microphone".
//
// Sources are told apart by content: each one-second stretch of a capture's
// 10 ms loudness envelope is matched against a sentence's envelope at every
// phase of its loop, and a sentence counts as heard when enough stretches
// follow it closely. A sentence nobody plays shows the chance level in the
// failure messages. Every test case plays sentences of its own, so cases that
// CTest runs side by side on the same sink do not disturb each other.
//
// A null sink renders in blocks of up to two seconds until a low-latency
// reader appears, so the first audio may arrive late: captures wait for an
// amount of audio under a generous deadline instead of for a fixed time.
#include "host/capture/desktop_audio_capture.h"
#include "host/platform/linux/linux_capture_platform.h"
#include "private_sound_server.h"
#include "protocol/desktop_audio_protocol.h"

#include "support/child_process.h"
#include "support/event_loop.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"
#include "toolkit/real_clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using host::DesktopAudioCapture;
using hosttest::PrivateSoundServer;
using hosttest::runTool;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

constexpr int kEnvelopeHop = 160;  // 10 ms at 16 kHz
constexpr auto kStartDeadline = std::chrono::seconds(20);
constexpr auto kAudioDeadline = std::chrono::seconds(30);
constexpr std::size_t kWantedSamples = 16000 * 7;  // seven seconds

// Shares of one-second stretches that follow a sentence: at least this much
// for a sentence that was captured (a loaded machine leaves gaps in the
// stand-in players' audio), at most this much for one that was not (chance
// matches at the strict correlation below stay rare).
constexpr double kHeardShare = 0.25;
constexpr double kNotHeardShare = 0.12;

const QStringList kSentences{
    QStringLiteral("Tell me about a project you led and the biggest challenge you faced."),
    QStringLiteral("Seven green turtles quietly swim across the wide northern lake tonight."),
    QStringLiteral("Why do you want to join our company, and where do you see yourself?"),
    QStringLiteral("Bright orange kites were flying high above the busy harbour all afternoon."),
    QStringLiteral("Describe a time when you disagreed with a colleague and how it ended."),
    QStringLiteral("Our quarterly numbers improved after the new warehouse opened in March."),
    QStringLiteral("Please walk me through the design of a system you are proud of."),
};

std::vector<double> envelope(const std::vector<std::int16_t> &samples) {
    std::vector<double> out;
    for (std::size_t i = 0; i + kEnvelopeHop <= samples.size(); i += kEnvelopeHop) {
        double sum = 0;
        for (std::size_t j = i; j < i + kEnvelopeHop; ++j) sum += double(samples[j]) * samples[j];
        out.push_back(std::sqrt(sum / kEnvelopeHop));
    }
    return out;
}

struct Match {
    double correlation = -1;
    std::size_t phase = 0;
};

// Best normalised correlation of the captured envelope against the looped
// reference, over every phase of the loop.
Match bestMatch(const std::vector<double> &captured, const std::vector<double> &period) {
    Match best;
    if (captured.empty() || period.empty()) return best;
    const std::size_t n = captured.size();
    double meanA = 0;
    for (double v : captured) meanA += v;
    meanA /= double(n);
    for (std::size_t phase = 0; phase < period.size(); ++phase) {
        double meanB = 0;
        for (std::size_t i = 0; i < n; ++i) meanB += period[(phase + i) % period.size()];
        meanB /= double(n);
        double num = 0, da = 0, db = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double a = captured[i] - meanA, b = period[(phase + i) % period.size()] - meanB;
            num += a * b, da += a * a, db += b * b;
        }
        if (da > 0 && db > 0 && num / std::sqrt(da * db) > best.correlation) {
            best = Match{num / std::sqrt(da * db), phase};
        }
    }
    return best;
}

// Share of the capture's one-second stretches whose loudness follows the
// sentence closely at some phase of its loop. Stretches rather than the
// whole capture: a stand-in player or the sound server starved of CPU on a
// loaded machine leaves gaps that shift the loop's phase, which spoils the
// stretches across a gap but none of the others.
double shareHeard(const std::vector<double> &captured, const std::vector<double> &period,
                  double closely = 0.95) {
    constexpr std::size_t window = 100, step = 50;
    int stretches = 0, heard = 0;
    for (std::size_t start = 0; start + window <= captured.size(); start += step) {
        const std::vector<double> stretch(captured.begin() + long(start),
                                          captured.begin() + long(start + window));
        ++stretches;
        if (bestMatch(stretch, period).correlation > closely) ++heard;
    }
    return stretches ? double(heard) / stretches : 0.0;
}

double similarity(const std::vector<double> &captured, const std::vector<double> &period,
                  double closely = 0.95) {
    return shareHeard(captured, period, closely);
}

std::vector<std::int16_t> samplesOf(const QByteArray &bytes) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(bytes.size() / 2));
    if (!out.empty()) std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

// Record streams our process holds on the server, counted from pactl's listing.
int ownRecordStreams() {
    testsupport::ChildProcess pactl(QStringLiteral("pactl"),
                                    {QStringLiteral("list"), QStringLiteral("source-outputs")},
                                    testsupport::ChildProcess::Output::Capture);
    if (!pactl.waitForFinished(std::chrono::seconds(10)) || pactl.exitCode() != 0) return -1;
    const QString listing = QString::fromUtf8(pactl.output());
    const QString pid = QString::number(QCoreApplication::applicationPid());
    int count = 0;
    for (const QString &block :
         listing.split(QRegularExpression(QStringLiteral("\n(?=Source Output #)")))) {
        if (block.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid))) ++count;
    }
    return count;
}

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            << "XDG_RUNTIME_DIR is not set: run eval \"$(bash scripts/start-services.sh)\" first";
        try {
            host::PulseConnection::open(QStringLiteral("Velquor test"));
        } catch (const host::PlatformError &e) {
            FAIL() << "The sound server of scripts/start-services.sh is not reachable ("
                   << e.description().toStdString()
                   << "); start it with eval \"$(bash scripts/start-services.sh)\"";
        }
        ASSERT_TRUE(dir.isValid());
        platform = std::make_unique<host::LinuxCapturePlatform>(
            QStringLiteral("velquor_microphone.monitor"));
        capture = std::make_unique<DesktopAudioCapture>(platform->platform(), clock);
        capture->attach(messengers.first.get());
        subscription = events.listen({[this](const Value &event) { onEvent(event); }, {}, {}});
        testsupport::drainEvents();
    }

    void TearDown() override {
        if (capture) capture->stopCapture();
        players.clear();
        subscription.reset();
        capture.reset();
        testsupport::drainEvents();
    }

    void onEvent(const Value &event) {
        if (event["type"].toString() == QLatin1String("audio")) {
            const auto chunk = samplesOf(event["data"].toBytes());
            auto &samples = audio[event["channel"].toString()];
            samples.insert(samples.end(), chunk.begin(), chunk.end());
            ++audioEventsSinceReset;
        } else {
            others.push_back(event);
        }
    }

    void resetEvents() {
        audio.clear();
        others.clear();
        audioEventsSinceReset = 0;
    }

    // Synthesises sentence i, optionally narrowed by a sox effect (a band);
    // returns its envelope and a long 48 kHz stereo loop of it.
    std::pair<std::vector<double>, QString> sentence(int i, const QStringList &band = {}) {
        const QString raw = dir.filePath(QStringLiteral("raw%1.wav").arg(i));
        const QString ref = dir.filePath(QStringLiteral("ref%1.wav").arg(i));
        const QString loop = dir.filePath(QStringLiteral("loop%1.wav").arg(i));
        if (!tool(QStringLiteral("flite"),
                  {QStringLiteral("-voice"), QStringLiteral("slt"), QStringLiteral("-t"),
                   kSentences[i], QStringLiteral("-o"), raw}) ||
            !tool(QStringLiteral("sox"),
                  QStringList{raw, QStringLiteral("-r"), QStringLiteral("16000"),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                              QStringLiteral("16"), ref} +
                      band) ||
            // Long enough to outlast every deadline of a test case.
            !tool(QStringLiteral("sox"),
                  {ref, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                   QStringLiteral("2"), loop, QStringLiteral("repeat"), QStringLiteral("24")})) {
            return {};
        }
        QFile file(ref);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return {envelope(samplesOf(file.readAll().mid(44))), loop};
    }

    // The envelope of captured 16 kHz audio after a sox effect (a band filter).
    std::vector<double> bandEnvelope(const std::vector<std::int16_t> &samples,
                                     const QStringList &band) {
        const QString in = dir.filePath(QStringLiteral("captured.raw"));
        const QString out = dir.filePath(QStringLiteral("band.raw"));
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * 2));
        file.close();
        const QStringList raw{QStringLiteral("-t"), QStringLiteral("raw"),
                              QStringLiteral("-r"), QStringLiteral("16000"),
                              QStringLiteral("-e"), QStringLiteral("signed-integer"),
                              QStringLiteral("-b"), QStringLiteral("16"),
                              QStringLiteral("-c"), QStringLiteral("1")};
        if (!tool(QStringLiteral("sox"), raw + QStringList{in} + raw + QStringList{out} + band))
            return {};
        QFile result(out);
        if (!result.open(QIODevice::ReadOnly)) return {};
        return envelope(samplesOf(result.readAll()));
    }

    static bool tool(const QString &program, const QStringList &arguments) {
        const QString failure = runTool(program, arguments);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return failure.isEmpty();
    }

    // Plays a loop as an application with its own name and binary, into sink.
    void play(const QString &loop, const QString &name, const QString &binary,
              const QString &sink = QStringLiteral("velquor_meeting")) {
        auto player = std::make_unique<testsupport::ChildProcess>(
            QStringLiteral("paplay"),
            QStringList{QStringLiteral("--latency-msec=4000"), QStringLiteral("--device=") + sink,
                        QStringLiteral("--property=application.name=") + name,
                        QStringLiteral("--property=application.process.binary=") + binary, loop});
        ASSERT_TRUE(player->startError().isEmpty()) << player->startError().toStdString();
        players.push_back(std::move(player));
    }

    // A binary name that only this test process uses.
    static QString binaryName(const char *role) {
        return QStringLiteral("velquor-test-%1-%2")
            .arg(QLatin1String(role))
            .arg(QCoreApplication::applicationPid());
    }

    void waitUntilListed(const QStringList &identifiers) {
        host::PulseClient client(QStringLiteral("Velquor test"));
        const bool listed = testsupport::pumpUntil(
            [&] {
                QStringList missing = identifiers;
                for (const auto &app : host::PulseSoundServer::applications(*client.connection())) {
                    missing.removeAll(app.bundleIdentifier);
                }
                return missing.isEmpty();
            },
            std::chrono::seconds(15));
        ASSERT_TRUE(listed) << "the stand-in applications never reached the sound server";
    }

    // Calls start; the returned flag and error fill in when the call completes.
    struct StartCall {
        bool done = false;
        std::optional<toolkit::PlatformException> error;
    };
    std::shared_ptr<StartCall> start(const ValueMap &arguments) {
        auto call = std::make_shared<StartCall>();
        auto task = [](toolkit::MethodChannel channel, ValueMap args,
                       std::shared_ptr<StartCall> out) -> QCoro::Task<void> {
            try {
                co_await channel.invokeMethod(QStringLiteral("start"), args);
            } catch (const toolkit::PlatformException &e) {
                out->error = e;
            }
            out->done = true;
        }(methods, arguments, call);
        Q_UNUSED(task);
        return call;
    }

    void startAndWait(const ValueMap &arguments) {
        resetEvents();
        const auto call = start(arguments);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return call->done; }, kStartDeadline))
            << "start did not answer in time";
        ASSERT_FALSE(call->error) << "start failed: " << call->error->code().toStdString() << ": "
                                  << call->error->message().toStdString();
    }

    // Waits for wanted samples of channel, then stops; the channel's audio.
    std::vector<std::int16_t> captureUntil(const QString &channel,
                                           std::size_t wanted = kWantedSamples) {
        const bool enough =
            testsupport::pumpUntil([&] { return audio[channel].size() >= wanted; }, kAudioDeadline);
        capture->stopCapture();
        testsupport::drainEvents();
        EXPECT_TRUE(enough) << "only " << audio[channel].size() << " samples of "
                            << channel.toStdString() << " audio arrived in time";
        return audio[channel];
    }

    std::vector<QString> statuses() const {
        std::vector<QString> out;
        for (const Value &event : others) {
            if (event["type"].toString() == QLatin1String("status"))
                out.push_back(event["message"].toString());
        }
        return out;
    }

    // The start status; detection statuses of either channel may come first.
    QString startStatus() const {
        for (const QString &status : statuses()) {
            if (status.startsWith(QLatin1String("Capturing audio from "))) return status;
        }
        return {};
    }

    // A meeting-audio level above the detection threshold arrived.
    bool heardMeetingLevel() const {
        return std::any_of(others.begin(), others.end(), [](const Value &event) {
            return event["type"].toString() == QLatin1String("level") &&
                   event["channel"].toString() == QLatin1String("interviewer") &&
                   event["value"].toDouble() > 0.002;
        });
    }

    bool hasStatus(const QString &message) const {
        const auto all = statuses();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> players;
    std::unique_ptr<host::LinuxCapturePlatform> platform;
    toolkit::RealClock clock;
    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        messengers = toolkit::BinaryMessenger::createPair();
    toolkit::MethodChannel methods{messengers.second.get(),
                                   QString::fromLatin1(protocol::desktop_audio::kMethodChannel)};
    toolkit::EventChannel events{messengers.second.get(),
                                 QString::fromLatin1(protocol::desktop_audio::kEventChannel)};
    std::unique_ptr<DesktopAudioCapture> capture;
    std::unique_ptr<toolkit::EventSubscription> subscription;
    std::map<QString, std::vector<std::int16_t>> audio;
    std::vector<Value> others;
    int audioEventsSinceReset = 0;
};

const QString kInterviewer = QStringLiteral("interviewer");
const QString kCandidate = QStringLiteral("candidate");

std::string verdict(double own, double other, double chance) {
    return "own " + std::to_string(own) + ", other " + std::to_string(other) + ", chance " +
           std::to_string(chance);
}

}  // namespace

TEST_F(PulseCaptureTest, CapturesOneApplicationAndNotTheOther) {
    const auto [first, firstLoop] = sentence(0);
    const auto [second, secondLoop] = sentence(1);
    const auto [control, unused] = sentence(2);
    ASSERT_FALSE(first.empty() || second.empty() || control.empty());
    const QString one = binaryName("one"), two = binaryName("two");
    play(firstLoop, QStringLiteral("Interview Room"), one);
    play(secondLoop, QStringLiteral("Other Player"), two);
    waitUntilListed({one, two});

    struct Case {
        QString identifier;
        const std::vector<double> *heard;
        const std::vector<double> *notHeard;
        QString status;
    };
    for (const Case &c :
         {Case{one, &first, &second,
               QStringLiteral("Capturing audio from Interview Room and microphone")},
          Case{two, &second, &first,
               QStringLiteral("Capturing audio from Other Player and microphone")}}) {
        SCOPED_TRACE(c.status.toStdString());
        startAndWait(ValueMap{{QStringLiteral("bundleIdentifier"), c.identifier}});
        const auto captured = envelope(captureUntil(kInterviewer));
        EXPECT_EQ(startStatus(), c.status);
        const double own = similarity(captured, *c.heard);
        const double other = similarity(captured, *c.notHeard);
        const double chance = similarity(captured, control);
        SCOPED_TRACE(verdict(own, other, chance));
        EXPECT_GE(own, kHeardShare) << "its own sentence";
        EXPECT_LE(other, kNotHeardShare) << "not the other application's sentence";
    }
}

// All application audio is what the default output plays. These cases change
// the default output, so they run on a sound server of their own.
class PulseAllApplicationsTest : public PulseCaptureTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.error.isEmpty()) << server.error.toStdString();
        PulseCaptureTest::SetUp();
    }

    PrivateSoundServer server{
        {QStringLiteral("velquor_speakers"), QStringLiteral("velquor_headphones")}};
};

TEST_F(PulseAllApplicationsTest, CapturesAllApplicationsWhenNoneOrNoMatchIsRequested) {
    // One sentence below 1 kHz, the other above 2.5 kHz: in the mix each band
    // carries one of them.
    const QStringList low{QStringLiteral("sinc"), QStringLiteral("-1000")};
    const QStringList high{QStringLiteral("sinc"), QStringLiteral("2500")};
    const auto [first, firstLoop] = sentence(3, low);
    const auto [second, secondLoop] = sentence(4, high);
    const auto [lowControl, unusedLow] = sentence(5, low);
    const auto [highControl, unusedHigh] = sentence(5, high);
    ASSERT_FALSE(first.empty() || second.empty() || lowControl.empty() || highControl.empty());
    ASSERT_TRUE(tool(QStringLiteral("pactl"),
                     {QStringLiteral("set-default-sink"), QStringLiteral("velquor_speakers")}));
    const QString one = binaryName("mix-one"), two = binaryName("mix-two");
    play(firstLoop, QStringLiteral("Mix One"), one, QStringLiteral("velquor_speakers"));
    play(secondLoop, QStringLiteral("Mix Two"), two, QStringLiteral("velquor_speakers"));
    waitUntilListed({one, two});

    for (const ValueMap &arguments :
         {ValueMap{}, ValueMap{{QStringLiteral("bundleIdentifier"), binaryName("nobody")}}}) {
        SCOPED_TRACE(arguments.isEmpty() ? "no application requested" : "no application matches");
        startAndWait(arguments);
        const auto captured = captureUntil(kInterviewer);
        EXPECT_EQ(startStatus(), "Capturing audio from all applications and microphone");
        const auto lowBand = bandEnvelope(captured, low), highBand = bandEnvelope(captured, high);
        // A filtered band follows its sentence less exactly than the full signal.
        constexpr double bandClosely = 0.85;
        const double a = similarity(lowBand, first, bandClosely),
                     lowChance = similarity(lowBand, lowControl, bandClosely);
        const double b = similarity(highBand, second, bandClosely),
                     highChance = similarity(highBand, highControl, bandClosely);
        SCOPED_TRACE("first " + std::to_string(a) + " (chance " + std::to_string(lowChance) +
                     "), second " + std::to_string(b) + " (chance " + std::to_string(highChance) +
                     ")");
        EXPECT_GE(a, kHeardShare) << "hears the first application";
        EXPECT_GE(b, kHeardShare) << "hears the second application";
    }
}

// A user who plugs in headphones during an interview goes on being heard: the
// capture follows the new default output instead of recording the old one.
TEST_F(PulseAllApplicationsTest, FollowsTheDefaultOutputWhenTheUserSwitchesOutputs) {
    const auto [speakers, speakersLoop] = sentence(0);
    const auto [headphones, headphonesLoop] = sentence(1);
    const auto [control, unused] = sentence(2);
    ASSERT_FALSE(speakers.empty() || headphones.empty() || control.empty());
    ASSERT_TRUE(tool(QStringLiteral("pactl"),
                     {QStringLiteral("set-default-sink"), QStringLiteral("velquor_speakers")}));
    const QString one = binaryName("speakers"), two = binaryName("headphones");
    play(speakersLoop, QStringLiteral("Speakers Player"), one, QStringLiteral("velquor_speakers"));
    play(headphonesLoop, QStringLiteral("Headphones Player"), two,
         QStringLiteral("velquor_headphones"));
    waitUntilListed({one, two});

    startAndWait(ValueMap{});
    const bool before = testsupport::pumpUntil(
        [&] { return audio[kInterviewer].size() >= 16000 * 2; }, kAudioDeadline);
    ASSERT_TRUE(before) << "no audio from the first output";
    const double beforeShare = similarity(envelope(audio[kInterviewer]), speakers);
    // The speakers' player ends as the user switches: the sound server would
    // otherwise move it along to the new default.
    players.front()->kill();
    players.front()->waitForFinished(std::chrono::seconds(5));
    ASSERT_TRUE(tool(QStringLiteral("pactl"),
                     {QStringLiteral("set-default-sink"), QStringLiteral("velquor_headphones")}));
    // What was under way at the switch may still come from the old output.
    const std::size_t switched = audio[kInterviewer].size() + 16000;
    const auto captured = captureUntil(kInterviewer, switched + kWantedSamples);
    ASSERT_GT(captured.size(), switched);
    const auto after =
        envelope(std::vector<std::int16_t>(captured.begin() + long(switched), captured.end()));
    const double own = similarity(after, headphones), chance = similarity(after, control);
    SCOPED_TRACE("before the switch " + std::to_string(beforeShare) + "; after it " +
                 std::to_string(own) + ", chance " + std::to_string(chance));
    EXPECT_GE(own, kHeardShare) << "the new default output";
    for (const Value &event : others) {
        EXPECT_NE(event["type"].toString(), QLatin1String("error"))
            << event["message"].toString().toStdString();
    }
}

TEST_F(PulseCaptureTest, StatusNamesTheApplicationAndStopEndsTheStreams) {
    const auto [reference, loop] = sentence(6);
    ASSERT_FALSE(reference.empty());
    const QString one = binaryName("status");
    play(loop, QStringLiteral("Interview Room"), one);
    waitUntilListed({one});

    startAndWait(ValueMap{{QStringLiteral("bundleIdentifier"), one}});
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heardMeetingLevel(); }, kAudioDeadline))
        << "no meeting audio was detected";
    EXPECT_EQ(startStatus(), "Capturing audio from Interview Room and microphone");
    EXPECT_EQ(ownRecordStreams(), 2) << "one meeting and one microphone stream";

    capture->stopCapture();
    EXPECT_FALSE(capture->captureIsActive());
    EXPECT_EQ(ownRecordStreams(), 0) << "stop ends every stream on the server";
    testsupport::drainEvents();
    ASSERT_TRUE(hasStatus(QStringLiteral("Audio capture stopped")));
    resetEvents();
    testsupport::pumpFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(audioEventsSinceReset, 0) << "no audio after stop";
}

TEST_F(PulseCaptureTest, MicrophoneCapturesItsSourceThroughOurConversion) {
    const auto [reference, loop] = sentence(0);
    const auto [control, unused] = sentence(2);
    ASSERT_FALSE(reference.empty() || control.empty());
    play(loop, QStringLiteral("Candidate Voice"), binaryName("voice"),
         QStringLiteral("velquor_microphone"));
    waitUntilListed({binaryName("voice")});

    startAndWait(ValueMap{});
    const auto captured = envelope(captureUntil(kCandidate));
    const double own = similarity(captured, reference), chance = similarity(captured, control);
    SCOPED_TRACE(verdict(own, own, chance));
    EXPECT_GE(own, kHeardShare);
    EXPECT_TRUE(hasStatus(QStringLiteral("Microphone audio detected")));
}

// Meeting applications that open a new playback stream for each thing they
// say, on a sound server of its own so that no other test's reader changes
// how finely the sink renders.
class PulseNewStreamTest : public PulseCaptureTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.error.isEmpty()) << server.error.toStdString();
        PulseCaptureTest::SetUp();
    }

    // A burst of tone at 16 kHz mono, a stand-in for one thing said.
    QString burst(const QString &name, int hertz, double seconds) {
        const QString path = dir.filePath(name + QStringLiteral(".wav"));
        if (!tool(QStringLiteral("sox"),
                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                   QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                   QStringLiteral("16"), path, QStringLiteral("synth"), QString::number(seconds),
                   QStringLiteral("sine"), QString::number(hertz), QStringLiteral("vol"),
                   QStringLiteral("0.5")}))
            return {};
        return path;
    }

    // One playback stream of its own, played to its end: a meeting app asks
    // for little latency, a music player takes the sound server's default.
    std::unique_ptr<testsupport::ChildProcess> playOnce(const QString &wav, const QString &name,
                                                        const QString &binary,
                                                        bool lowLatency = true) {
        QStringList arguments{QStringLiteral("--device=velquor_meeting"),
                              QStringLiteral("--property=application.name=") + name,
                              QStringLiteral("--property=application.process.binary=") + binary,
                              wav};
        if (lowLatency) arguments.prepend(QStringLiteral("--latency-msec=30"));
        auto player =
            std::make_unique<testsupport::ChildProcess>(QStringLiteral("paplay"), arguments);
        EXPECT_TRUE(player->startError().isEmpty()) << player->startError().toStdString();
        return player;
    }

    // Runs of loud samples in captured audio, as [first, last] in ms.
    static std::vector<std::pair<double, double>> loudRuns(const std::vector<std::int16_t> &s) {
        std::vector<std::pair<double, double>> runs;
        std::size_t quietSince = 0;
        bool inRun = false;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (std::abs(int(s[i])) > 4000) {
                if (!inRun) runs.emplace_back(double(i) / 16.0, double(i) / 16.0);
                inRun = true;
                runs.back().second = double(i) / 16.0;
                quietSince = i;
            } else if (inRun && i - quietSince > 160) {
                inRun = false;  // 10 ms without a loud sample: the tone ended
            }
        }
        return runs;
    }

    PrivateSoundServer server{{QStringLiteral("velquor_meeting")}};
};

// Each burst comes on a new stream after a quiet spell with no stream at all:
// each must be captured from its start, and the quiet between them must go
// on in the capture as silence (a recogniser waiting for the end of a
// sentence hears it end). The second starts together with another
// application's stream, which must neither be captured nor cost the burst.
TEST_F(PulseNewStreamTest, JoinsEachNewStreamOfTheApplicationFromItsFirstSample) {
    const QString joining = burst(QStringLiteral("joining"), 0, 1.0);
    const QString said = burst(QStringLiteral("said"), 1000, 0.8);
    const QString music = burst(QStringLiteral("music"), 2500, 0.8);
    ASSERT_FALSE(joining.isEmpty() || said.isEmpty() || music.isEmpty());
    const QString meeting = binaryName("new-streams"), other = binaryName("music");
    // The call being joined: silence on a first stream, so that the
    // application is listed to choose it.
    auto first = playOnce(joining, QStringLiteral("Meeting"), meeting);
    waitUntilListed({meeting});
    startAndWait(ValueMap{{QStringLiteral("bundleIdentifier"), meeting}});
    ASSERT_TRUE(
        testsupport::pumpUntil([&] { return first->waitForFinished(std::chrono::milliseconds(0)); },
                               std::chrono::seconds(20)));

    constexpr int kBursts = 3;
    constexpr auto kQuiet = std::chrono::milliseconds(1500);
    for (int i = 0; i < kBursts; ++i) {
        // The first follows the call's first stream at once, as the first
        // question follows the joining: the lead passes between streams.
        if (i > 0) testsupport::pumpFor(kQuiet);
        std::unique_ptr<testsupport::ChildProcess> alongside;
        if (i == 1) alongside = playOnce(music, QStringLiteral("Music Player"), other, false);
        auto player = playOnce(said, QStringLiteral("Meeting"), meeting);
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return player->waitForFinished(std::chrono::milliseconds(0)); },
            std::chrono::seconds(20)));
        if (alongside) alongside->waitForFinished(std::chrono::seconds(20));
    }
    const std::size_t played = audio[kInterviewer].size();
    // The quiet after the last burst must arrive too.
    const auto captured = captureUntil(kInterviewer, played + 16000);
    const auto runs = loudRuns(captured);
    std::string seen;
    for (const auto &[from, to] : runs)
        seen += "[" + std::to_string(int(from)) + ", " + std::to_string(int(to)) + "] ";
    SCOPED_TRACE("loud runs in ms: " + seen);
    ASSERT_EQ(runs.size(), std::size_t(kBursts)) << "one run per burst, none of the music";
    for (int i = 0; i < kBursts; ++i) {
        // The tone's first and last cycles are quieter than the threshold,
        // and a stream's start may miss a block of the sink (10 ms); a lost
        // first word is 80 ms or more.
        EXPECT_GE(runs[i].second - runs[i].first, 800 - 20) << "burst " << i + 1 << " cut";
        if (i > 0) {
            EXPECT_GE(runs[i].first - runs[i - 1].second, 0.8 * 1500)
                << "the quiet before burst " << i + 1 << " did not go on as silence";
        }
    }
}
