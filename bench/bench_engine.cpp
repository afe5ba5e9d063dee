// Client-side costs of the interview engine's hot paths:
// - the interviewer audio handler per 3200-byte block (counting, one RMS pass,
//   framing and the binary send to a connected speech socket);
// - a finished question, from the last recognition message to the question
//   request leaving the client, without the engine's own waiting timers;
// - the owner check before each request to plain http on this machine, over
//   this machine's socket tables, by its socket diagnostics, and over tables
//   of `range` sockets.
#include "src/platform/proc_net_listener_ownership.h"
#include "src/platform/sock_diag_listener_ownership.h"
#include "src/services/desktop_interview_service.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

class DesktopInterviewServiceProbe {
public:
    // Puts the engine in the state of a running session whose interviewer
    // socket is connected, without a backend session.
    static void connect(DesktopInterviewService &engine,
                        std::unique_ptr<WebSocketConnection> socket) {
        engine._active = true;
        engine._interviewer.socket = std::move(socket);
        engine._interviewer.connected = true;
    }
    static void audio(DesktopInterviewService &engine, const QByteArray &block) {
        engine._onInterviewerAudio(block);
    }
    static qint64 sent(const DesktopInterviewService &engine) { return engine._meetingFramesSent; }
    static void session(DesktopInterviewService &engine) {
        engine._active = true;
        engine._sessionId = QStringLiteral("sess_bench");
        engine._accessToken = QStringLiteral("token");
    }
    static void speech(DesktopInterviewService &engine, const QByteArray &message) {
        engine._handleSpeech(QStringLiteral("interviewer"), message, false);
    }
    // What the 1400 ms question timer does when it fires.
    static void flushQuestion(DesktopInterviewService &engine) {
        engine._flushBufferedInterviewerQuestion();
    }
    static bool answering(const DesktopInterviewService &engine) {
        return engine._answers.isAnswering();
    }
};

namespace {

void BM_InterviewerAudioHandler(benchmark::State &state) {
    testsupport::VirtualClock clock;
    testsupport::LoopbackBackend backend;
    backend.start();
    backend.acceptWebSockets(QStringLiteral("/api/companion/stt"));
    std::unique_ptr<WebSocketConnection> socket;
    bool done = false;
    [](testsupport::LoopbackBackend &b, toolkit::Clock *c,
       std::unique_ptr<WebSocketConnection> &out, bool &finished) -> QCoro::Task<void> {
        QUrl url(b.origin());
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/api/companion/stt"));
        out = co_await WebSocketConnection::open(url, {}, c, WebSocketConnection::Options{});
        finished = true;
    }(backend, &clock, socket, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    auto link = toolkit::BinaryMessenger::createPair();
    DesktopAudioCaptureService capture(link.second.get());
    DesktopInterviewService engine(&capture, BackendClient(backend.apiBase(), &clock), &clock);
    DesktopInterviewServiceProbe::connect(engine, std::move(socket));

    QByteArray block(3200, '\0');
    for (int i = 0; i + 1 < block.size(); i += 2) {
        qToLittleEndian<qint16>(static_cast<qint16>((i * 37) % 4000 - 2000), block.data() + i);
    }
    int sinceFlush = 0;
    for (auto _ : state) {
        DesktopInterviewServiceProbe::audio(engine, block);
        // Let the socket write out now and then so its buffer stays small.
        if (++sinceFlush == 64) {
            state.PauseTiming();
            QCoreApplication::processEvents();
            sinceFlush = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * block.size());
    state.counters["framesSent"] = static_cast<double>(DesktopInterviewServiceProbe::sent(engine));
}
BENCHMARK(BM_InterviewerAudioHandler);

void BM_LastRecognitionMessageToQuestionRequest(benchmark::State &state) {
    testsupport::VirtualClock clock;
    testsupport::LoopbackBackend backend;
    backend.start();
    backend.setDefault(
        "POST", QStringLiteral("/api/question"),
        testsupport::ScriptedReply::json(
            200, toolkit::ValueMap{{QStringLiteral("ok"), true},
                                   {QStringLiteral("answer"), QStringLiteral("ok")}}));
    auto link = toolkit::BinaryMessenger::createPair();
    DesktopAudioCaptureService capture(link.second.get());
    DesktopInterviewService engine(&capture, BackendClient(backend.apiBase(), &clock), &clock);
    DesktopInterviewServiceProbe::session(engine);

    const QByteArray utteranceEnd = R"({"type":"UtteranceEnd"})";
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A different question each time, well outside the repeat window.
        clock.advance(std::chrono::seconds(20));
        const QByteArray finalResult =
            QStringLiteral(
                R"({"channel":{"alternatives":[{"transcript":"How would you design service number %1 for scale","confidence":0.93}]},"is_final":true,"speech_final":true})")
                .arg(++n)
                .toUtf8();
        DesktopInterviewServiceProbe::speech(engine, finalResult);
        state.ResumeTiming();

        DesktopInterviewServiceProbe::speech(engine, utteranceEnd);
        DesktopInterviewServiceProbe::flushQuestion(engine);

        state.PauseTiming();
        // Let the request complete so the next question is asked at once.
        while (DesktopInterviewServiceProbe::answering(engine)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.ResumeTiming();
    }
    state.counters["questions"] = backend.requestCount(QStringLiteral("/api/question"));
}
BENCHMARK(BM_LastRecognitionMessageToQuestionRequest)->Iterations(2000);

void BM_LoopbackListenerOwnerOnThisMachine(benchmark::State &state) {
    ProcNetListenerOwnership ownership;
    state.SetLabel("/proc tables");
    for (auto _ : state) benchmark::DoNotOptimize(ownership.ownerOf(QHostAddress::LocalHost, 8787));
}
BENCHMARK(BM_LoopbackListenerOwnerOnThisMachine);

void BM_LoopbackListenerOwnerBySocketDiagnostics(benchmark::State &state) {
    SockDiagListenerOwnership ownership;
    for (auto _ : state) benchmark::DoNotOptimize(ownership.ownerOf(QHostAddress::LocalHost, 8787));
}
BENCHMARK(BM_LoopbackListenerOwnerBySocketDiagnostics);

// A busy machine: `range` connections in each table, the listener last.
void BM_LoopbackListenerOwnerOfManySockets(benchmark::State &state) {
    QTemporaryDir tables;
    for (const char *name : {"tcp", "tcp6"}) {
        const bool v6 = QByteArray(name) == "tcp6";
        const QByteArray address = v6 ? QByteArray(32, '0') : QByteArray("0100007F");
        QByteArray text =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
            "retrnsmt   uid  timeout inode\n";
        for (int n = 0; n <= state.range(0); ++n) {
            const bool listener = n == state.range(0) && !v6;
            text += "   " + QByteArray::number(n) + ": " + address + ":" +
                    (listener ? QByteArray("2253") : QByteArray::number(0x8000 + n % 0x7000, 16)) +
                    " " + address + ":2253 " + (listener ? "0A" : "01") +
                    " 00000000:00000000 00:00000000 00000000  1000        0 4242 1 "
                    "0000000000000000 100 0 0 10 0\n";
        }
        QFile file(tables.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            state.SkipWithError("cannot write the tables");
            return;
        }
    }
    ProcNetListenerOwnership ownership(tables.path(), 1000);
    for (auto _ : state) benchmark::DoNotOptimize(ownership.ownerOf(QHostAddress::LocalHost, 8787));
}
BENCHMARK(BM_LoopbackListenerOwnerOfManySockets)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
