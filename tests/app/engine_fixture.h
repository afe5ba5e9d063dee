#pragma once

#include "src/services/app_error.h"
#include "src/services/desktop_interview_service.h"
#include "support/event_loop.h"
#include "support/fake_capture_host.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QtEndian>

#include <gtest/gtest.h>

// Reaches the engine's private audio path and turn state for tests and
// benchmarks.
class DesktopInterviewServiceProbe {
public:
    static qint64 pendingBytes(const DesktopInterviewService &e, const QString &speaker) {
        return e._path(speaker).pendingAudioBytes;
    }
    static size_t pendingFrames(const DesktopInterviewService &e, const QString &speaker) {
        return e._path(speaker).pendingAudio.size();
    }
    // A speaker's turn holds text that no utterance end has finished yet.
    static bool turnInProgress(const DesktopInterviewService &e, const QString &speaker) {
        return !e._path(speaker).assembler.text().isEmpty();
    }
    // Audible meeting audio is waiting for the speech service to answer.
    static bool speechAwaited(const DesktopInterviewService &e) {
        return e._speechWatchdogSince.has_value();
    }
};

// A running engine's world: the fake capture host behind a real messenger, the
// loopback backend with its speech and live answer sockets, and a virtual clock.
namespace enginetest {

using namespace std::chrono_literals;
using testsupport::await;
using testsupport::FakeCaptureHost;
using testsupport::LoopbackBackend;
using testsupport::LoopbackWebSocket;
using testsupport::pumpFor;
using testsupport::pumpUntil;
using testsupport::ScriptedReply;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

// A block of 16-bit samples of one value: 0 is silence, 1000 is clearly audible.
inline QByteArray pcm(int bytes, qint16 value) {
    QByteArray out(bytes, '\0');
    for (int i = 0; i + 1 < bytes; i += 2) qToLittleEndian<qint16>(value, out.data() + i);
    return out;
}

inline QByteArray numberedFrame(int n) {
    QByteArray frame = pcm(3200, 1000);
    qToLittleEndian<qint32>(n, frame.data());
    return frame;
}

inline int frameNumber(const QByteArray &frame) {
    return qFromLittleEndian<qint32>(frame.constData());
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        backend.acceptWebSockets("/api/companion/stt");
        backend.acceptWebSockets("/api/live/");
        backend.setDefault("POST", "/api/session/start",
                           ScriptedReply::json(200, ValueMap{{"ok", true}, {"status", "active"}}));
        backend.setDefault("POST", "/api/session/pause",
                           ScriptedReply::json(
                               200, ValueMap{{"ok", true},
                                             {"usage", ValueMap{{"status", "paused"},
                                                                {"balanceSeconds", 300},
                                                                {"sessionConsumedSeconds", 60}}}}));
        backend.setDefault("POST", "/api/session/end",
                           ScriptedReply::json(200, ValueMap{{"ok", true}}));

        engine = std::make_unique<DesktopInterviewService>(
            &capture, BackendClient(backend.apiBase(), &clock), &clock);
        engine->onStatus = [this](const QString &s) { statuses << s; };
        engine->onError = [this](const std::exception_ptr &e) { errors << AppError::describe(e); };
        engine->onDiagnostics = [this](const ValueMap &m) { diagnostics.push_back(m); };
        engine->onInterviewerText = [this](const QString &t) { interviewerTexts << t; };
        engine->onCandidateText = [this](const QString &t) { candidateTexts << t; };
        engine->onAnswer = [this](const QString &q, const QString &a) {
            answers << q + " => " + a;
        };
        engine->onAnswerDelta = [this](const QString &q, const QString &a) {
            deltas << q + " => " + a;
        };
    }

    // The speech service finishes one utterance of a speaker: a final result,
    // then the utterance end. Returns once the engine has taken the turn.
    void say(const QString &speaker, const QString &text) {
        const auto before = statuses.size();
        const auto candidateBefore = candidateTexts.size();
        auto *socket = speechSocket(speaker);
        ASSERT_NE(socket, nullptr);
        socket->sendText(
            QStringLiteral(
                R"({"channel":{"alternatives":[{"transcript":"%1","confidence":0.9}]},"is_final":true,"speech_final":true})")
                .arg(text));
        socket->sendText(QStringLiteral(R"({"type":"UtteranceEnd"})"));
        if (speaker == QLatin1String("interviewer")) {
            ASSERT_TRUE(pumpUntil([&] { return statuses.size() > before; }));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return candidateTexts.size() > candidateBefore; }));
        }
        // The utterance end follows its result on the same socket and ends the turn.
        ASSERT_TRUE(pumpUntil(
            [&] { return !DesktopInterviewServiceProbe::turnInProgress(*engine, speaker); }));
    }

    // Every question is answered with reply(the request's body).
    void answerQuestionsWith(std::function<ValueMap(const ValueMap &body)> reply) {
        backend.setDefault("POST", "/api/question",
                           ScriptedReply::dynamic([reply](const testsupport::RecordedRequest &r) {
                               return ScriptedReply::json(200, reply(r.json().toMap()));
                           }));
    }

    void TearDown() override {
        if (engine) {
            try {
                await(engine->stop(false));
            } catch (...) {
            }
        }
        engine.reset();
        // A request still in flight (a recorded turn, an answer nobody waits
        // for) holds its time-out timer on the clock; it must end while the
        // clock and the backend exist, not in the next test. Virtual time
        // moves only to let a retry pause pass.
        for (int round = 0; round < 60 && clock.pendingTimers() > 0; ++round) {
            if (!pumpUntil([&] { return clock.pendingTimers() == 0; }, 1s)) clock.advance(1s);
        }
        EXPECT_EQ(clock.pendingTimers(), 0) << "a request outlived its test";
    }

    void startEngine(const QString &bundle = {}) {
        await(engine->start(bundle, "sess_1", "token-1", "en-US"));
    }

    QList<LoopbackWebSocket *> speechSockets(const QString &speaker) const {
        QList<LoopbackWebSocket *> matching;
        for (auto *socket : backend.webSockets("/api/companion/stt")) {
            if (socket->query().queryItemValue("speaker") == speaker) matching << socket;
        }
        return matching;
    }
    LoopbackWebSocket *speechSocket(const QString &speaker) const {
        const auto sockets = speechSockets(speaker);
        return sockets.isEmpty() ? nullptr : sockets.last();
    }
    int speechAttempts(const QString &speaker) const {
        return backend.refusedWebSocketCount() + static_cast<int>(speechSockets(speaker).size());
    }

    // Audio from the host, delivered through the capture service to the engine.
    void meetingAudio(const QByteArray &block) {
        host.emitAudio("interviewer", block);
        testsupport::drainEvents();
    }

    // Time passes, and the events it queued in this process are handled. Work
    // that crosses the network is waited for by its state (pumpUntil): on a
    // loaded machine a loopback round trip has no upper bound.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        testsupport::drainEvents();
    }

    int countOf(const QString &status) const { return static_cast<int>(statuses.count(status)); }

    testsupport::VirtualClock clock;
    LoopbackBackend backend;
    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        link = toolkit::BinaryMessenger::createPair();
    FakeCaptureHost host{link.first.get()};
    DesktopAudioCaptureService capture{link.second.get()};
    std::unique_ptr<DesktopInterviewService> engine;
    QStringList statuses;
    QStringList errors;
    std::vector<ValueMap> diagnostics;
    QStringList interviewerTexts;
    QStringList candidateTexts;
    QStringList answers;
    QStringList deltas;
};

inline QString stateErrorOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const AppError &e) {
        return e.toString();
    }
    return QStringLiteral("<no error>");
}

}  // namespace enginetest
