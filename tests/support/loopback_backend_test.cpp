/*
 * Tests the loopback backend over real sockets: HTTP goes through BackendClient and upgrades
 * through a plain QWebSocket. Client and server share the test's thread, so neither makes progress
 * unless the test pumps the event loop, which is why checks on asynchronous results follow a wait.
 * Scripts are set before the request that uses them. The client holds a virtual clock that no test
 * here advances, while pauses and deadlines run in real time.
 */
#include "src/services/app_error.h"
#include "src/services/backend_client.h"

#include "support/event_loop.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace {

using testsupport::LoopbackBackend;
using testsupport::LoopbackWebSocket;
using testsupport::pumpFor;
using testsupport::pumpUntil;
using testsupport::ScriptedReply;
using toolkit::Value;
using toolkit::ValueMap;
using namespace std::chrono_literals;

// Lets a test carry on while a request is pending, which get() cannot. The client and path are
// taken by value, so they live in the coroutine frame across the co_await. The targets of out and
// done must outlive the request, and done is set last so that a test seeing it true can read the
// response.
QCoro::Task<void> fetchInto(BackendClient client, QString path, HttpResponse *out, bool *done) {
    const BackendClient::Query query;
    const QString token = QStringLiteral("t");
    auto response = co_await client._get(path, query, token);
    *out = response;
    *done = true;
}

class LoopbackBackendTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // The base already ends in "/api", so get("/r") arrives at the server as "/api/r"; scripts and
    // record lookups need the full path.
    HttpResponse get(const QString &path) {
        return testsupport::await(BackendClient(server.apiBase(), &clock)._get(path, {}, "t"));
    }

    // Opens a client WebSocket and waits until it is connected or has failed.
    std::unique_ptr<QWebSocket> openSocket(const QString &path, bool *connected) {
        auto socket = std::make_unique<QWebSocket>();
        QUrl url = server.origin();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/api") + path);
        url.setQuery(QStringLiteral("sessionId=s1&speaker=interviewer"));
        QNetworkRequest request(url);
        request.setRawHeader("authorization", "Bearer tok");
        bool finished = false;
        *connected = false;
        QObject::connect(socket.get(), &QWebSocket::connected,
                         [&] { finished = *connected = true; });
        // A refused upgrade ends here without connected ever firing, so finished becomes true
        // while *connected stays false.
        QObject::connect(socket.get(), &QWebSocket::disconnected, [&] { finished = true; });
        socket->open(request);
        EXPECT_TRUE(pumpUntil([&] { return finished; }));
        // This is QObject::disconnect(), which removes the signal handlers and leaves the
        // connection open. The handlers capture the local finished by reference and must not run
        // after this method returns.
        socket->disconnect();
        return socket;
    }

    testsupport::VirtualClock clock;
    LoopbackBackend server;
};

TEST_F(LoopbackBackendTest, UnscriptedRequestsGetNotFound) {
    const HttpResponse response = get("/nothing");
    EXPECT_EQ(response.statusCode, 404);
    // The body is compared as text, so the key order matters: "error" comes before "ok".
    EXPECT_EQ(response.body, R"({"error":"Not found","ok":false})");
    EXPECT_EQ(server.lastRequest("/api/nothing").method, "GET");
}

TEST_F(LoopbackBackendTest, QueuedRepliesComeBeforeTheDefaultInOrder) {
    server.enqueue("GET", "/api/r", ScriptedReply::text(201, "one"));
    server.enqueue("GET", "/api/r", ScriptedReply::text(202, "two"));
    server.setDefault("GET", "/api/r", ScriptedReply::text(200, "default"));
    EXPECT_EQ(get("/r").body, "one");
    EXPECT_EQ(get("/r").body, "two");
    EXPECT_EQ(get("/r").body, "default");
    // The fourth request shows that, unlike the two queued replies, the default is not used up.
    EXPECT_EQ(get("/r").body, "default");
}

TEST_F(LoopbackBackendTest, DynamicRepliesSeeTheRequest) {
    server.setDefault("GET", "/api/echo", ScriptedReply::dynamic([](const auto &request) {
                          return ScriptedReply::text(200, request.header("authorization"));
                      }));
    EXPECT_EQ(get("/echo").body, "Bearer t");
}

TEST_F(LoopbackBackendTest, HeldRequestsAnswerWhenReleased) {
    server.setDefault("GET", "/api/held", ScriptedReply::hold());
    bool done = false;
    HttpResponse response;
    auto task = fetchInto(BackendClient(server.apiBase(), &clock), "/held", &response, &done);
    // The request reaches the server only while events are pumped, and releaseHeld() returns false
    // if nothing is held yet.
    ASSERT_TRUE(pumpUntil([&] { return server.heldCount() == 1; }));
    // Gives a reply sent too early time to arrive; without this pause, done would be false
    // whatever the server did.
    pumpFor(50ms);
    EXPECT_FALSE(done);
    EXPECT_TRUE(server.releaseHeld(ScriptedReply::text(200, "late")));
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(response.body, "late");
}

TEST_F(LoopbackBackendTest, DelayedRepliesWaitRealTime) {
    server.setDefault("GET", "/api/slow", ScriptedReply::text(200, "slow").after(150ms));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(get("/slow").body, "slow");
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(elapsed.elapsed(), 150);
}

TEST_F(LoopbackBackendTest, AcceptedWebSocketCarriesUrlHeadersAndMessagesBothWays) {
    server.acceptWebSockets("/api/companion/stt");
    LoopbackWebSocket *announced = nullptr;
    server.onWebSocket = [&](LoopbackWebSocket *socket) { announced = socket; };
    bool connected = false;
    auto client = openSocket("/companion/stt", &connected);
    ASSERT_TRUE(connected);
    // The client can learn of the connection before the server has created its own object for it,
    // so first() needs this wait.
    ASSERT_TRUE(server.waitForWebSockets(1));
    LoopbackWebSocket *peer = server.webSockets().first();
    EXPECT_EQ(announced, peer);
    EXPECT_EQ(peer->path(), "/api/companion/stt");
    EXPECT_EQ(peer->query().queryItemValue("speaker"), "interviewer");
    EXPECT_EQ(peer->header("Authorization"), "Bearer tok");

    // The mix of kinds checks both views: messages() keeps all three in order, while the filtered
    // lists hold one text and two binary messages. At 3200 bytes, the first is also too long for
    // the 7-bit frame length, which ends at 125.
    client->sendBinaryMessage(QByteArray(3200, '\x01'));
    client->sendTextMessage("hello");
    client->sendBinaryMessage("\x02\x03");
    ASSERT_TRUE(pumpUntil([&] { return peer->messages().size() == 3; }));
    EXPECT_TRUE(peer->messages()[0].binary);
    EXPECT_EQ(peer->textMessages(), QStringList{"hello"});
    EXPECT_EQ(peer->binaryMessages().last(), "\x02\x03");

    QStringList received;
    // Connected before the peer sends, since a signal emitted earlier would be lost.
    QObject::connect(client.get(), &QWebSocket::textMessageReceived,
                     [&](const QString &text) { received << text; });
    peer->sendText(R"({"type":"Results"})");
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 1; }));

    bool closed = false;
    QObject::connect(client.get(), &QWebSocket::disconnected, [&] { closed = true; });
    peer->close(QWebSocketProtocol::CloseCodePolicyViolated, "bye");
    ASSERT_TRUE(pumpUntil([&] { return closed; }));
    EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(client->closeReason(), "bye");
}

TEST_F(LoopbackBackendTest, RefusesUpgradesOnRequestAndOnUnknownPaths) {
    server.acceptWebSockets("/api/live/");
    server.refuseNextWebSockets(1, 503);
    // Starts as true so that the false expected below must have been written by openSocket().
    bool connected = true;
    auto refused = openSocket("/live/s1", &connected);
    EXPECT_FALSE(connected);
    EXPECT_EQ(server.refusedWebSocketCount(), 1);

    // The same path now succeeds because the single refusal has been used up.
    auto accepted = openSocket("/live/s1", &connected);
    EXPECT_TRUE(connected);

    auto unknown = openSocket("/elsewhere", &connected);
    EXPECT_FALSE(connected);
    EXPECT_EQ(server.webSockets("/api/live/").size(), 1);
    // None of the three upgrades, accepted or refused, counts as a recorded HTTP request.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(LoopbackBackendTest, StalledWebSocketLeavesPingsUnanswered) {
    server.acceptWebSockets("/api/live/");
    bool connected = false;
    auto lively = openSocket("/live/a", &connected);
    ASSERT_TRUE(connected);
    // Affects only connections made from here on, so the first socket still answers and serves as
    // the control.
    server.setStallWebSockets(true);
    auto stalled = openSocket("/live/b", &connected);
    ASSERT_TRUE(connected);

    int livelyPongs = 0;
    int stalledPongs = 0;
    QObject::connect(lively.get(), &QWebSocket::pong, [&] { ++livelyPongs; });
    QObject::connect(stalled.get(), &QWebSocket::pong, [&] { ++stalledPongs; });
    lively->ping();
    stalled->ping();
    ASSERT_TRUE(pumpUntil([&] { return livelyPongs == 1; }));
    // The control's pong shows that pings work; the extra time lets a wrong pong from the stalled
    // peer show up.
    pumpFor(200ms);
    EXPECT_EQ(stalledPongs, 0);
}

TEST_F(LoopbackBackendTest, AbortEndsTheClientsConnection) {
    server.acceptWebSockets("/api/live/");
    bool connected = false;
    auto client = openSocket("/live/a", &connected);
    ASSERT_TRUE(server.waitForWebSockets(1));
    bool ended = false;
    QObject::connect(client.get(), &QWebSocket::disconnected, [&] { ended = true; });
    server.webSockets().first()->abort();
    EXPECT_TRUE(pumpUntil([&] { return ended; }));
    // The server side notices the end separately from the client, and the ended connection stays
    // in webSockets().
    EXPECT_TRUE(pumpUntil([&] { return !server.webSockets().first()->isConnected(); }));
}

}  // namespace
