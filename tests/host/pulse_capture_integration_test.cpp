// Capture against the real sound server that scripts/start-services.sh starts:
// two stand-in meeting applications (paplay with their own application name
// and binary) play different synthesised sentences into the null sink
// "velquor_meeting" at the same time.
#include "host/capture/desktop_audio_capture.h"
#include "host/platform/linux/linux_capture_platform.h"

#include "support/event_loop.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"
#include "toolkit/real_clock.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using host::DesktopAudioCapture;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

// 10 ms loudness envelope of 16 kHz samples.
std::vector<double> envelope(const std::vector<std::int16_t> &samples) {
    std::vector<double> out;
    for (std::size_t i = 0; i + 160 <= samples.size(); i += 160) {
        double sum = 0;
        for (std::size_t j = i; j < i + 160; ++j) sum += double(samples[j]) * samples[j];
        out.push_back(std::sqrt(sum / 160));
    }
    return out;
}

// Best normalised correlation of the reference envelope against the captured
// one over all alignments (the capture starts somewhere inside a repetition).
double similarity(const std::vector<double> &captured, const std::vector<double> &reference) {
    double best = -1;
    if (captured.size() < reference.size()) return best;
    const std::size_t n = reference.size();
    for (std::size_t lag = 0; lag + n <= captured.size(); ++lag) {
        double ma = 0, mb = 0;
        for (std::size_t i = 0; i < n; ++i) ma += captured[lag + i], mb += reference[i];
        ma /= n, mb /= n;
        double num = 0, da = 0, db = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double a = captured[lag + i] - ma, b = reference[i] - mb;
            num += a * b, da += a * a, db += b * b;
        }
        if (da > 0 && db > 0) best = std::max(best, num / std::sqrt(da * db));
    }
    return best;
}

std::vector<std::int16_t> samplesOf(const QByteArray &bytes) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

bool run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            << "XDG_RUNTIME_DIR is not set: run eval \"$(bash scripts/start-services.sh)\" first";
        try {
            host::PulseConnection::open(QStringLiteral("Velquor test"));
        } catch (const host::PlatformError &e) {
            FAIL() << "The PulseAudio daemon of scripts/start-services.sh is not reachable ("
                   << e.description().toStdString() << "); start it with eval \"$(bash scripts/start-services.sh)\"";
        }
        ASSERT_TRUE(dir.isValid());
        const QStringList sentences{
            QStringLiteral("Tell me about a project you led and the biggest challenge you faced."),
            QStringLiteral("Seven green turtles quietly swim across the wide northern lake tonight.")};
        for (int i = 0; i < 2; ++i) {
            const QString raw = dir.filePath(QStringLiteral("raw%1.wav").arg(i));
            const QString ref = dir.filePath(QStringLiteral("ref%1.wav").arg(i));
            const QString loop = dir.filePath(QStringLiteral("loop%1.wav").arg(i));
            ASSERT_TRUE(run(QStringLiteral("flite"), {QStringLiteral("-voice"), QStringLiteral("slt"),
                                                      QStringLiteral("-t"), sentences[i], QStringLiteral("-o"), raw}));
            ASSERT_TRUE(run(QStringLiteral("sox"), {raw, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                                    QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), ref}));
            ASSERT_TRUE(run(QStringLiteral("sox"), {ref, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                                    QStringLiteral("2"), loop, QStringLiteral("repeat"), QStringLiteral("4")}));
            QFile file(ref);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            auto reference = envelope(samplesOf(file.readAll().mid(44)));
            // Two seconds of the sentence are enough to recognise it in a capture.
            reference.resize(std::min<std::size_t>(reference.size(), 200));
            references.push_back(reference);
            loops.push_back(loop);
        }
        capture = std::make_unique<DesktopAudioCapture>(platform.platform(), clock);
        capture->attach(messengers.first.get());
        subscription = events.listen({[this](const Value &event) { received.push_back(event); }, {}, {}});
        testsupport::drainEvents();
    }

    void TearDown() override {
        if (capture) capture->stopCapture();
        for (auto &player : players) {
            player->kill();
            player->waitForFinished(5000);
        }
        subscription.reset();
        capture.reset();
        testsupport::drainEvents();
    }

    // Plays sentence i as an application with its own name and binary, into sink.
    void play(int i, const QString &name, const QString &binary, const QString &sink = QStringLiteral("velquor_meeting")) {
        auto player = std::make_unique<QProcess>();
        player->start(QStringLiteral("paplay"),
                      {QStringLiteral("--device=") + sink, QStringLiteral("--property=application.name=") + name,
                       QStringLiteral("--property=application.process.binary=") + binary, loops[i]});
        ASSERT_TRUE(player->waitForStarted(5000));
        players.push_back(std::move(player));
    }

    bool applicationListed(const QString &identifier) {
        host::PulseClient client(QStringLiteral("Velquor test"));
        for (const auto &app : host::PulseSoundServer::applications(*client.connection())) {
            if (app.bundleIdentifier == identifier) return true;
        }
        return false;
    }

    std::shared_ptr<std::optional<toolkit::PlatformException>> start(const ValueMap &arguments, bool *done) {
        auto error = std::make_shared<std::optional<toolkit::PlatformException>>();
        auto task = [](toolkit::MethodChannel channel, ValueMap args, bool *finished,
                       std::shared_ptr<std::optional<toolkit::PlatformException>> out) -> QCoro::Task<void> {
            try {
                co_await channel.invokeMethod(QStringLiteral("start"), args);
            } catch (const toolkit::PlatformException &e) {
                *out = e;
            }
            *finished = true;
        }(methods, arguments, done, error);
        Q_UNUSED(task);
        return error;
    }

    // Starts capture, records for a while, stops; returns the chunks of channel.
    std::vector<std::int16_t> record(const ValueMap &arguments, const QString &channel,
                                     std::chrono::milliseconds duration = std::chrono::milliseconds(4000)) {
        bool done = false;
        auto error = start(arguments, &done);
        EXPECT_TRUE(testsupport::pumpUntil([&] { return done; }, std::chrono::seconds(15))) << "start hung";
        EXPECT_FALSE(*error) << (error->has_value() ? (*error)->message().toStdString() : "");
        received.clear();
        testsupport::pumpFor(duration);
        capture->stopCapture();
        testsupport::pumpFor(std::chrono::milliseconds(200));
        std::vector<std::int16_t> samples;
        for (const Value &event : received) {
            if (event["type"].toString() == QLatin1String("audio") && event["channel"].toString() == channel) {
                const auto chunk = samplesOf(event["data"].toBytes());
                samples.insert(samples.end(), chunk.begin(), chunk.end());
            }
        }
        return samples;
    }

    QString statusStartingWith(const QString &prefix) const {
        for (const Value &event : allEvents) {
            if (event["message"].toString().startsWith(prefix)) return event["message"].toString();
        }
        return {};
    }

    QTemporaryDir dir;
    std::vector<std::vector<double>> references;
    QStringList loops;
    std::vector<std::unique_ptr<QProcess>> players;
    host::LinuxCapturePlatform platform{QStringLiteral("velquor_microphone.monitor")};
    toolkit::RealClock clock;
    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        messengers = toolkit::BinaryMessenger::createPair();
    toolkit::MethodChannel methods{messengers.second.get(), QStringLiteral("velquor/desktop_audio")};
    toolkit::EventChannel events{messengers.second.get(), QStringLiteral("velquor/desktop_audio/events")};
    std::unique_ptr<DesktopAudioCapture> capture;
    std::unique_ptr<toolkit::EventSubscription> subscription;
    std::vector<Value> received;
    std::vector<Value> allEvents;
};

}  // namespace

TEST_F(PulseCaptureTest, CapturesOneApplicationApartFromTheOtherAndAllTogether) {
    const QString one = QStringLiteral("velquor-test-one-%1").arg(QCoreApplication::applicationPid());
    const QString two = QStringLiteral("velquor-test-two-%1").arg(QCoreApplication::applicationPid());
    play(0, QStringLiteral("Interview Room"), one);
    play(1, QStringLiteral("Other Player"), two);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return applicationListed(one) && applicationListed(two); },
                                       std::chrono::seconds(10)));

    struct Case {
        QString identifier;
        int heard;
        int notHeard;
        QString status;
    };
    for (const Case &c : {Case{one, 0, 1, "Capturing audio from Interview Room and microphone"},
                          Case{two, 1, 0, "Capturing audio from Other Player and microphone"}}) {
        SCOPED_TRACE(c.identifier.toStdString());
        const auto before = received.size();
        Q_UNUSED(before);
        const auto samples = record(ValueMap{{"bundleIdentifier", c.identifier}}, QStringLiteral("interviewer"));
        ASSERT_GT(samples.size(), 16000u * 2) << "at least two seconds of meeting audio";
        const auto captured = envelope(samples);
        double peak = 0;
        for (double v : captured) peak = std::max(peak, v);
        SCOPED_TRACE(QStringLiteral("peak envelope %1 over %2 samples").arg(peak).arg(samples.size()).toStdString());
        const double own = similarity(captured, references[c.heard]);
        const double other = similarity(captured, references[c.notHeard]);
        EXPECT_GT(own, 0.8) << "its own sentence";
        EXPECT_LT(other, own - 0.2) << "not the other application's sentence";
    }

    const auto all = envelope(record(ValueMap{}, QStringLiteral("interviewer")));
    EXPECT_GT(similarity(all, references[0]), 0.4);
    EXPECT_GT(similarity(all, references[1]), 0.4);
}

TEST_F(PulseCaptureTest, StartStatusNamesTheApplicationAndStopEndsTheStreams) {
    const QString one = QStringLiteral("velquor-test-status-%1").arg(QCoreApplication::applicationPid());
    play(0, QStringLiteral("Interview Room"), one);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return applicationListed(one); }, std::chrono::seconds(10)));
    bool done = false;
    std::vector<QString> statuses;
    auto error = start(ValueMap{{"bundleIdentifier", one}}, &done);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return done; }, std::chrono::seconds(15)));
    ASSERT_FALSE(*error);
    ASSERT_TRUE(testsupport::pumpUntil([&] {
        for (const Value &e : received) {
            if (e["message"].toString() == QLatin1String("System audio detected — transcribing…")) return true;
        }
        return false;
    }, std::chrono::seconds(5)));
    for (const Value &e : received) {
        if (e["type"].toString() == QLatin1String("status")) statuses.push_back(e["message"].toString());
    }
    EXPECT_EQ(statuses.front(), "Capturing audio from Interview Room and microphone");

    capture->stopCapture();
    testsupport::pumpFor(std::chrono::milliseconds(300));
    received.clear();
    testsupport::pumpFor(std::chrono::milliseconds(700));
    for (const Value &e : received) EXPECT_NE(e["type"].toString(), "audio") << "no audio after stop";
}

TEST_F(PulseCaptureTest, MicrophoneCapturesTheSourceInItsOwnFormat) {
    const QString mic = QStringLiteral("velquor-test-voice-%1").arg(QCoreApplication::applicationPid());
    play(0, QStringLiteral("Candidate Voice"), mic, QStringLiteral("velquor_microphone"));
    testsupport::pumpFor(std::chrono::milliseconds(500));
    const auto samples = record(ValueMap{}, QStringLiteral("candidate"), std::chrono::milliseconds(4000));
    ASSERT_GT(samples.size(), 16000u * 2);
    EXPECT_GT(similarity(envelope(samples), references[0]), 0.8);
    bool detected = false;
    for (const Value &e : received) detected |= e["message"].toString() == QLatin1String("Microphone audio detected");
    EXPECT_TRUE(detected);
}
