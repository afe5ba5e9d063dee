// Cost of the engine's interviewer audio handler per 3200-byte block: counting,
// one RMS pass, framing and the binary send to a connected speech socket.
#include "src/services/desktop_interview_service.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QApplication>
#include <QtEndian>

#include <benchmark/benchmark.h>

class DesktopInterviewServiceProbe {
public:
    // Puts the engine in the state of a running session whose interviewer
    // socket is connected, without a backend session.
    static void connect(DesktopInterviewService &engine, std::unique_ptr<WebSocketConnection> socket) {
        engine._active = true;
        engine._interviewerSocket = std::move(socket);
        engine._speechConnected.insert(QStringLiteral("interviewer"), true);
    }
    static void audio(DesktopInterviewService &engine, const QByteArray &block) {
        engine._onInterviewerAudio(block);
    }
    static qint64 sent(const DesktopInterviewService &engine) { return engine._meetingFramesSent; }
};

namespace {

void BM_InterviewerAudioHandler(benchmark::State &state) {
    testsupport::VirtualClock clock;
    testsupport::LoopbackBackend backend;
    backend.start();
    backend.acceptWebSockets(QStringLiteral("/api/companion/stt"));
    std::unique_ptr<WebSocketConnection> socket;
    bool done = false;
    [](testsupport::LoopbackBackend &b, toolkit::Clock *c, std::unique_ptr<WebSocketConnection> &out,
       bool &finished) -> QCoro::Task<void> {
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

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
