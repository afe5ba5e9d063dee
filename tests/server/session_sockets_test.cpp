// Speech and live-answer sockets end with what they belong to, and a socket
// that stops answering stops keeping its session billed.

#include "session_sockets.h"
#include "api/live_answer_api.h"
#include "http/body_limit_guard.h"
#include "server_fixture.h"
#include "support/event_loop.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace servertest {
namespace {

using namespace std::chrono_literals;
using server::SessionSockets;

// A client socket on one of the two socket addresses.
struct SocketClient {
    QWebSocket socket;
    bool connected = false;
    bool disconnected = false;
    QList<QJsonObject> messages;

    bool open(const QUrl &url, const QString &token) {
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QNetworkRequest request(url);
        request.setRawHeader("authorization", "Bearer " + token.toUtf8());
        socket.open(request);
        return testsupport::pumpUntil([this] { return connected || disconnected; }, 10s) &&
               connected;
    }
    bool waitForClose() {
        return testsupport::pumpUntil([this] { return disconnected; }, 10s);
    }
    // The "session_stopped" messages received, as status and reason.
    QStringList stops() const {
        QStringList out;
        for (const auto &m : messages) {
            if (m.value(QStringLiteral("type")).toString() == QStringLiteral("session_stopped")) {
                out << m.value(QStringLiteral("status")).toString() + QStringLiteral(": ") +
                           m.value(QStringLiteral("reason")).toString();
            }
        }
        return out;
    }
};

class SessionSocketsTest : public ServerTest {
protected:
    QUrl liveUrl(const QString &sessionId) const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live/%2").arg(port_).arg(sessionId));
    }
    // A language without a decoder: the socket is held without decoding.
    QUrl speechUrl(const QString &sessionId) const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/api/companion/stt?sessionId=%2&speaker="
                                   "interviewer&language=fr-FR")
                        .arg(port_)
                        .arg(sessionId));
    }
    // Both kinds of socket on the session, registered on the server.
    void openBoth(const SignedIn &user, const QString &sessionId, SocketClient &live,
                  SocketClient &speech) {
        // These assertions leave only this helper, not the calling test.
        ASSERT_TRUE(live.open(liveUrl(sessionId), user.accessToken));
        ASSERT_TRUE(speech.open(speechUrl(sessionId), user.accessToken));
        // The client can see its handshake complete before the server has registered the socket.
        // Waiting for the count keeps an event from firing while a socket is still unknown to the
        // server. The session must have no other sockets, as the count has to be exactly 2.
        ASSERT_TRUE(
            testsupport::pumpUntil([&] { return server().sockets().count(sessionId) == 2; }, 10s));
    }
};

// Events on the server that concern a session's sockets; their steps reach
// the server through the fixture's helpers.
class SocketEventTable;

struct SocketEvent {
    const char *name;
    std::function<void(SocketEventTable &, const SignedIn &, const QString &sessionId)> happen;
    QWebSocketProtocol::CloseCode code;
    const char *reason;
    // The session's new status when the event stops it, else null.
    const char *stoppedStatus = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SocketEvent. Without it a failing row would be printed as raw bytes.
void PrintTo(const SocketEvent &event, std::ostream *out) {
    *out << event.name;
}

class SocketEventTable : public SessionSocketsTest,
                         public ::testing::WithParamInterface<SocketEvent> {
public:
    using ServerTest::advance;
    using ServerTest::post;
    using ServerTest::send;
    using ServerTest::server;
};

class SocketEventTest : public SocketEventTable {};

TEST_P(SocketEventTest, ClosesTheSocketsItConcernsAndNoOthers) {
    const auto &event = GetParam();
    const auto user = signIn(QStringLiteral("closing@example.com"));
    const auto bystander = signIn(QStringLiteral("bystander@example.com"));
    const auto id = startSession(user);
    const auto otherId = startSession(bystander);
    SocketClient live, speech, otherLive, otherSpeech;
    openBoth(user, id, live, speech);
    openBoth(bystander, otherId, otherLive, otherSpeech);

    event.happen(*this, user, id);

    for (auto *client : {&live, &speech}) {
        ASSERT_TRUE(client->waitForClose()) << event.name;
        EXPECT_EQ(client->socket.closeCode(), event.code) << event.name;
        EXPECT_EQ(client->socket.closeReason(), QString::fromUtf8(event.reason)) << event.name;
    }
    // The live client reads, before the close, that the session stopped (so
    // it stops reconnecting); a sign-in that ended says nothing of the session.
    const QStringList expectedStops =
        event.stoppedStatus ? QStringList{QString::fromUtf8(event.stoppedStatus) +
                                          QStringLiteral(": ") + QString::fromUtf8(event.reason)}
                            : QStringList{};
    EXPECT_EQ(live.stops(), expectedStops) << event.name;
    EXPECT_TRUE(speech.stops().isEmpty()) << event.name;
    EXPECT_TRUE(testsupport::pumpUntil([&] { return server().sockets().count(id) == 0; }, 10s));
    testsupport::drainEvents();
    EXPECT_FALSE(otherLive.disconnected) << event.name;
    EXPECT_FALSE(otherSpeech.disconnected) << event.name;
    EXPECT_EQ(server().sockets().count(otherId), 2);
}

const SocketEvent kEvents[] = {
    {"Pause",
     [](SocketEventTable &t, const SignedIn &user, const QString &id) {
         ASSERT_EQ(
             t.post(QStringLiteral("/api/session/pause"), {{"sessionId", id}}, user.accessToken)
                 .status,
             200);
     },
     SessionSockets::kSessionStopped, "The session was paused.", "paused"},
    {"End",
     [](SocketEventTable &t, const SignedIn &user, const QString &id) {
         ASSERT_EQ(t.post(QStringLiteral("/api/session/end"), {{"sessionId", id}}, user.accessToken)
                       .status,
                   200);
     },
     SessionSockets::kSessionStopped, "The session has ended.", "ended"},
    {"BalanceRunsOut",
     [](SocketEventTable &t, const SignedIn &user, const QString &) {
         const auto left = t.server().store().userById(user.userId)->balanceSeconds;
         // adjustBalance takes a difference, not a new total. With 600 seconds left it gets 3 -
         // 600 = -597, which leaves 3 for the sweep that follows to find used up.
         t.server().store().adjustBalance(user.userId, 3 - left);
         t.advance(server::VelquorServer::kSweepInterval);
     },
     SessionSockets::kSessionStopped, "No interview time remains.", "exhausted"},
    {"SignOut",
     [](SocketEventTable &t, const SignedIn &user, const QString &) {
         // Names no session: the user's sockets are expected to close because of whose they are,
         // not which session they serve.
         ASSERT_EQ(t.post(QStringLiteral("/api/auth/logout"), {}, user.accessToken).status, 200);
     },
     SessionSockets::kSignedOut, "You signed out."},
    {"AccountDeleted",
     [](SocketEventTable &t, const SignedIn &user, const QString &) {
         // del is not among the helpers SocketEventTest makes public, so the request goes through
         // send with its JSON written out.
         ASSERT_EQ(t.send("DELETE", QStringLiteral("/api/account"),
                          QByteArray(R"({"confirmation":"DELETE"})"), user.accessToken)
                       .status,
                   200);
     },
     SessionSockets::kSignedOut, "The account was deleted."},
};

// The names become part of the test names, as in
// Table/SocketEventTest.ClosesTheSocketsItConcernsAndNoOthers/Pause, so they must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, SocketEventTest, ::testing::ValuesIn(kEvents),
                         [](const auto &info) { return std::string(info.param.name); });

// A refresh token is good for one rotation: the rotation leaves the open
// sockets alone, but the old token coming back means two parties hold the
// sign-in, and everything opened with it closes. The rotated sign-in is of
// the same family and opens no new socket either.
TEST_F(SessionSocketsTest, ARefreshTokenUsedTwiceClosesTheSignInsSockets) {
    const auto user = signIn(QStringLiteral("reused@example.com"));
    const auto id = startSession(user);
    SocketClient live, speech;
    openBoth(user, id, live, speech);

    const auto rotated =
        post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", user.refreshToken}});
    ASSERT_EQ(rotated.status, 200);
    const auto rotatedToken = rotated.json.value(QStringLiteral("accessToken")).toString();
    ASSERT_FALSE(rotatedToken.isEmpty());
    testsupport::drainEvents();
    EXPECT_FALSE(live.disconnected);
    EXPECT_FALSE(speech.disconnected);
    EXPECT_EQ(server().sockets().count(id), 2);

    EXPECT_EQ(
        post(QStringLiteral("/api/auth/refresh"), {{"refreshToken", user.refreshToken}}).status,
        401);
    for (auto *client : {&live, &speech}) {
        ASSERT_TRUE(client->waitForClose());
        EXPECT_EQ(client->socket.closeCode(), SessionSockets::kSignedOut);
        EXPECT_EQ(client->socket.closeReason(), QStringLiteral("This sign-in was revoked."));
    }
    EXPECT_TRUE(testsupport::pumpUntil([&] { return server().sockets().count(id) == 0; }, 10s));
    SocketClient again;
    EXPECT_FALSE(again.open(liveUrl(id), rotatedToken));
}

// A socket opened for a session that does not run is refused on the open
// connection, with the message and the close that its sockets got when it
// stopped: a client cannot read the body of a refused upgrade, and would
// retry for ever. Nothing of it counts as the session's activity.
class LiveUpgradeOfStoppedSessionTest : public SocketEventTable {
protected:
    void expectRefused(const SignedIn &user, const QString &id, const QString &status,
                       const QString &reason) {
        ASSERT_EQ(server::toText(server().store().sessionById(id)->status), status);
        const auto balanceBefore = balance(user);
        SocketClient live;
        live.open(liveUrl(id), user.accessToken);
        ASSERT_TRUE(live.waitForClose());
        EXPECT_EQ(live.stops(), QStringList{status + QStringLiteral(": ") + reason});
        EXPECT_EQ(live.socket.closeCode(), SessionSockets::kSessionStopped);
        EXPECT_EQ(live.socket.closeReason(), reason);
        EXPECT_EQ(server().sockets().count(id), 0);
        EXPECT_EQ(server().live().listeners(id), 0);
        EXPECT_EQ(server::toText(server().store().sessionById(id)->status), status)
            << "the refusal changed nothing";
        EXPECT_EQ(balance(user), balanceBefore);
    }
};

TEST_P(LiveUpgradeOfStoppedSessionTest, IsRefusedWithTheReason) {
    const auto &event = GetParam();
    const auto user = signIn(QStringLiteral("stopped@example.com"));
    const auto id = startSession(user);
    event.happen(*this, user, id);
    expectRefused(user, id, QString::fromUtf8(event.stoppedStatus),
                  QString::fromUtf8(event.reason));
}

TEST_F(LiveUpgradeOfStoppedSessionTest, ADraftIsRefusedLikeAStoppedSession) {
    const auto user = signIn(QStringLiteral("draft@example.com"));
    expectRefused(user, createDraft(user), QStringLiteral("draft"),
                  QStringLiteral("This session is not running."));
}

std::vector<SocketEvent> stoppingEvents() {
    std::vector<SocketEvent> out;
    std::copy_if(std::begin(kEvents), std::end(kEvents), std::back_inserter(out),
                 [](const SocketEvent &event) { return event.stoppedStatus != nullptr; });
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, LiveUpgradeOfStoppedSessionTest,
                         ::testing::ValuesIn(stoppingEvents()),
                         [](const auto &info) { return std::string(info.param.name); });

// A peer that completed the handshake and then went away without closing
// (a sleeping laptop, a dropped network) never answers a ping. It is cut
// off within the ping deadline and its session is billed no further than
// the quiet rule allows from its last sign of life. A client that answers
// stays connected meanwhile.
TEST_F(SessionSocketsTest, AHalfOpenPeerIsDroppedAndBillingStops) {
    const auto user = signIn(QStringLiteral("gone@example.com"));
    const auto steady = signIn(QStringLiteral("steady@example.com"));
    const auto id = startSession(user);
    const auto steadyId = startSession(steady);
    SocketClient answering;
    ASSERT_TRUE(answering.open(liveUrl(steadyId), steady.accessToken));

    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port_);
    ASSERT_TRUE(
        testsupport::pumpUntil([&] { return raw.state() == QAbstractSocket::ConnectedState; }, 5s));
    raw.write("GET /api/live/" + id.toUtf8() +
              " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
              "Authorization: Bearer " +
              user.accessToken.toUtf8() + "\r\n\r\n");
    QByteArray handshake;
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            handshake += raw.readAll();
            return handshake.contains("\r\n\r\n");
        },
        10s));
    ASSERT_TRUE(handshake.startsWith("HTTP/1.1 101")) << handshake.constData();
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            return server().sockets().count(id) == 1 && server().sockets().count(steadyId) == 1;
        },
        10s));
    const auto balanceAtOpen = balance(user);
    const auto openedAt = clock_.nowMs();

    // From here on the raw peer reads and answers nothing.
    qint64 droppedAt = -1;
    for (int step = 0; step < 10 && droppedAt < 0; ++step) {
        advance(SessionSockets::kPingInterval);
        // The answering client's pong for this round arrives in real time.
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return server().sockets().lastSignOfLife(steadyId) == clock_.nowMs(); }, 10s))
            << "step " << step;
        if (server().sockets().count(id) == 0) droppedAt = clock_.nowMs();
    }
    ASSERT_GE(droppedAt, 0) << "the silent socket was never dropped";
    EXPECT_LE(droppedAt - openedAt,
              (SessionSockets::kMissedPings + 1) * SessionSockets::kPingInterval.count());
    EXPECT_FALSE(answering.disconnected);

    // Long after, the session went quiet at the last sign of life and the
    // bill stopped a quiet period later.
    jump(30min);
    EXPECT_EQ(server().store().sessionById(id)->status, server::SessionStatus::Paused);
    const auto charged = balanceAtOpen - balance(user);
    EXPECT_LE(charged * 1000, droppedAt - openedAt + server::Metering::kQuietMs) << charged;
}

// Every session opens three sockets and a user starts many sessions in a
// day; a socket that has closed must give its connection slot back, or the
// peer is refused ("Too many connections") after a handful of sessions.
TEST_F(SessionSocketsTest, ClosedSocketsGiveTheirConnectionSlotsBack) {
    constexpr int kSlots = 8;
    server().guard().setConnectionLimits(kSlots, 100);
    const auto user = signIn(QStringLiteral("many-sessions@example.com"));
    for (int round = 0; round < 3 * kSlots; ++round) {
        const auto id = startSession(user);
        SocketClient live, speech;
        openBoth(user, id, live, speech);
        live.socket.close();
        speech.socket.close();
        ASSERT_TRUE(live.waitForClose() && speech.waitForClose()) << "round " << round;
        ASSERT_TRUE(testsupport::pumpUntil([&] { return server().sockets().count(id) == 0; }, 10s))
            << "round " << round;
        ASSERT_EQ(
            post(QStringLiteral("/api/session/end"), {{"sessionId", id}}, user.accessToken).status,
            200)
            << "round " << round;
    }
}

}  // namespace
}  // namespace servertest
