/*
 * Drives the live answer socket service against a loopback WebSocket server and checks its
 * connection state, its retry timing and which messages reach the caller. The fixture starts the
 * server, then connect() opens a session whose callbacks collect delivered messages and status
 * lines in two lists for the tests to compare. Retry delays run on a virtual clock while the
 * socket traffic is real, so a test first advances the clock and then pumps the event loop until
 * the expected state appears. The server must be started before connect() runs, because the
 * address comes from it.
 */
#include "src/services/live_session_service.h"
#include "support/event_loop.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::await;
using testsupport::LoopbackBackend;
using testsupport::pumpFor;
using testsupport::pumpUntil;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

class LiveSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        backend.acceptWebSockets("/api/live/");
    }

    QCoro::Task<void> connect() {
        return live.connect(
            QUrl(backend.apiBase()), [this](const ValueMap &m) { messages.push_back(m); },
            [this](const QString &s) { statuses << s; }, "sess_1", "token-1");
    }

    // Adds refused opens to accepted sockets, so a try counts whichever way it ended. Sockets that
    // have closed still count, so tests compare with an earlier total.
    int attempts() const {
        return backend.refusedWebSocketCount() +
               static_cast<int>(backend.webSockets("/api/live/").size());
    }

    // The next open attempt happens exactly `seconds` from now.
    void expectAttemptAfter(int seconds) {
        // Both baselines are read before time moves, since an attempt changes them.
        const int before = attempts();
        const int reconnectsBefore = live.reconnects();
        // Stops one virtual second short of the wait. For 8 the clock moves 7 s, a brief real
        // pause lets an early attempt show itself, and then the eighth second passes. For 1 this
        // step is zero.
        clock.advance(std::chrono::seconds(seconds - 1));
        pumpFor(20ms);
        EXPECT_EQ(attempts(), before) << "attempt came before " << seconds << " s";
        clock.advance(1s);
        EXPECT_TRUE(pumpUntil([&] { return attempts() > before; }))
            << "no attempt after " << seconds << " s";
        // The refusal has scheduled the next attempt, or the handshake has
        // finished, before time moves on.
        EXPECT_TRUE(
            pumpUntil([&] { return live.isConnected() || live.reconnects() > reconnectsBefore; }));
    }

    // The service is given the clock's address, so the clock is declared first and outlives it.
    testsupport::VirtualClock clock;
    LoopbackBackend backend;
    LiveSessionService live{&clock};
    std::vector<ValueMap> messages;
    QStringList statuses;
};

// A text sequence keeps its quotes in the JSON: delta("A", "5") sends "5", while delta("A", 1)
// sends a bare 1.
QString delta(const QString &turn, const Value &sequence) {
    return QStringLiteral(
               R"({"type":"answer_delta","turnId":"%1","sequence":%2,"question":"q","answer":"a"})")
        .arg(turn, sequence.isString() ? u'"' + sequence.toString() + u'"' : sequence.describe());
}

}  // namespace

TEST_F(LiveSessionTest, ConnectsWithTheSessionAddressAndBearer) {
    await(connect());
    ASSERT_EQ(backend.webSockets().size(), 1);
    EXPECT_EQ(backend.webSockets()[0]->path(), "/api/live/sess_1");
    EXPECT_EQ(backend.webSockets()[0]->header("authorization"), "Bearer token-1");
    EXPECT_TRUE(live.isConnected());
    EXPECT_EQ(statuses, (QStringList{"Connecting live answers…", "Live answers connected"}));
    // The slash and the space of the id are percent-encoded, so "a/b c" stays one path segment
    // instead of adding a level.
    EXPECT_EQ(LiveSessionService::liveUri(QUrl("https://velquor.app/api/"), "a/b c")
                  .toString(QUrl::FullyEncoded),
              "wss://velquor.app/api/live/a%2Fb%20c");
}

TEST_F(LiveSessionTest, DropsOutOfOrderUpdatesPerTurn) {
    await(connect());
    auto *server = backend.webSockets()[0];
    const QStringList sent = {
        delta("A", 1),
        delta("A", 3),
        delta("A", 2),  // 2 is late
        delta("B", 1),
        delta("B", 2),  // another turn counts on its own
        delta("", 5),
        delta("C", 0),
        delta("C", 0),    // unordered: always delivered
        delta("A", 3.7),  // truncated to 3: a repeat
        R"({"type":"other","sequence":1})",
        delta("D", 1e30),  // no integer form: unordered, and it orders nothing
        delta("D", 1),
        delta("D", -1e30),
        delta("D", 1),  // a repeat
        delta("E", 1),
    };
    // Fifteen messages go out and twelve arrive: the late A2, the A 3.7 that repeats 3, and the
    // second D1 are dropped.
    for (const QString &m : sent) server->sendText(m);
    ASSERT_TRUE(pumpUntil([&] { return messages.size() >= 12; }));
    // The last message is a different turn: everything before it was handled.
    ASSERT_TRUE(pumpUntil([&] { return messages.back().value("turnId") == Value("E"); }));
    QStringList seen;
    // Each entry is the turn id followed by the sequence. The empty turn therefore shows as "5",
    // and the message without a turn id as "null1".
    for (const auto &m : messages)
        seen << m.value("turnId").describe() + m.value("sequence").describe();
    // D1 still arrives after 1e30, which shows that the huge value was not kept as the turn's last
    // sequence. The later D1 is dropped, so -1e30 did not reset the turn either.
    EXPECT_EQ(seen, (QStringList{"A1", "A3", "B1", "B2", "5", "C0", "C0", "null1",
                                 "D" + Value(1e30).describe(), "D1", "D" + Value(-1e30).describe(),
                                 "E1"}));
}

TEST_F(LiveSessionTest, UnreadableEventsReportAStatusAndKeepTheConnection) {
    await(connect());
    // Removes the lines written while connecting, so the exact comparison below sees only what
    // these four messages cause.
    statuses.clear();
    auto *server = backend.webSockets()[0];
    server->sendText(delta("A", "5"));
    server->sendText("{not json");
    server->sendText("[1]");
    server->sendText(delta("A", 1));
    ASSERT_TRUE(pumpUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(statuses, (QStringList{"Received an unreadable live event",
                                     "Received an unreadable live event"}));
    EXPECT_TRUE(live.isConnected());
}

TEST_F(LiveSessionTest, ReconnectsWithBackOffThatResetsAfterSuccess) {
    await(connect());
    backend.refuseNextWebSockets(6);
    backend.webSockets()[0]->close();
    ASSERT_TRUE(pumpUntil([&] { return !live.isConnected(); }));
    EXPECT_EQ(statuses.last(), "Live answers disconnected; final answers remain active");
    // Delays double up to a ceiling of 30 s, where 32 would follow 16. The first six attempts use
    // up the six refusals and the seventh, after the second 30, connects.
    for (int wait : {1, 2, 4, 8, 16, 30, 30}) expectAttemptAfter(wait);
    ASSERT_TRUE(pumpUntil([&] { return live.isConnected(); }));
    EXPECT_TRUE(statuses.contains("Reconnecting live answers…"));
    EXPECT_EQ(statuses.last(), "Live answers connected");
    EXPECT_EQ(live.reconnects(), 0);

    backend.webSockets().last()->close();
    ASSERT_TRUE(pumpUntil([&] { return !live.isConnected(); }));
    // Without the reset after a successful open, this attempt would still wait 30 s.
    expectAttemptAfter(1);
}

TEST_F(LiveSessionTest, FailedFirstOpenFailsConnectAndStillRetries) {
    backend.refuseNextWebSockets(1);
    EXPECT_THROW(await(connect()), AppError);
    // The caller gets the error, yet one retry is already scheduled, so a failed connect() leaves
    // the service working in the background.
    EXPECT_EQ(live.reconnects(), 1);
    expectAttemptAfter(1);
    ASSERT_TRUE(pumpUntil([&] { return live.isConnected(); }));
}

// The server says the session stopped running just before it closes the
// socket, whether the socket was open when the session stopped or was
// opened after: a new socket would be refused the same way, so the service
// stops reconnecting until it is connected again (a resumed session).
TEST_F(LiveSessionTest, ASessionThatStoppedEndsTheReconnects) {
    const QString stop = QStringLiteral(
        R"({"type":"session_stopped","status":"paused","reason":"The session was paused."})");
    // The message must go out before the close: a socket delivers in order, so the service knows
    // the reason by the time the connection ends.
    const auto stopAndClose = [&](testsupport::LoopbackWebSocket *socket) {
        socket->sendText(stop);
        socket->close(QWebSocketProtocol::CloseCodeNormal,
                      QStringLiteral("The session was paused."));
    };
    for (const bool onAReconnect : {false, true}) {
        SCOPED_TRACE(onAReconnect ? "refused on a reconnect" : "stopped while open");
        statuses.clear();
        messages.clear();
        await(connect());
        // Sockets of the previous round are in the total too, so this round counts from here.
        const int opened = attempts();
        if (onAReconnect) {
            // Set before the close, so that the next socket the server accepts is stopped at once.
            backend.onWebSocket = stopAndClose;
            backend.webSockets().last()->close();
            ASSERT_TRUE(pumpUntil([&] { return !live.isConnected(); }));
            clock.advance(1s);
            ASSERT_TRUE(pumpUntil([&] { return attempts() > opened; }));
        } else {
            stopAndClose(backend.webSockets().last());
        }
        ASSERT_TRUE(pumpUntil([&] {
            return !live.isConnected() && !statuses.isEmpty() &&
                   statuses.last() == "Live answers stopped: The session was paused.";
        }));
        EXPECT_EQ(live.stoppedReason(), QStringLiteral("The session was paused."));
        // The engine reads the message too (and ignores it).
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().value(QStringLiteral("type")), Value("session_stopped"));

        const int attemptsAtStop = attempts();
        // In the reconnect round the stopped socket is itself one attempt, and none may follow it.
        EXPECT_EQ(attemptsAtStop, opened + (onAReconnect ? 1 : 0));
        // Four times the longest retry delay, so a retry still scheduled would come due here.
        clock.advance(120s);
        pumpFor(50ms);
        EXPECT_EQ(attempts(), attemptsAtStop) << "no reconnect after the stop";
        EXPECT_EQ(statuses.last(), "Live answers stopped: The session was paused.");

        // Connecting again (the session was resumed) starts afresh.
        backend.onWebSocket = nullptr;
        await(live.disconnect());
        await(connect());
        EXPECT_TRUE(live.isConnected());
        EXPECT_FALSE(live.stoppedReason().has_value());
        await(live.disconnect());
    }
}

TEST_F(LiveSessionTest, NothingHappensAfterDisconnect) {
    await(connect());
    auto *server = backend.webSockets()[0];
    await(live.disconnect());
    EXPECT_FALSE(live.isConnected());
    // Cleared only after the disconnect, so that any line it wrote itself does not count.
    statuses.clear();
    server->sendText(delta("A", 1));
    server->close();
    clock.advance(120s);
    pumpFor(50ms);
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(messages.empty());
    // Still the first socket alone: two virtual minutes passed without a reconnect.
    EXPECT_EQ(backend.webSockets().size(), 1);
}
