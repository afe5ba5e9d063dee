/*
 * Exercises the server's HTTP edge: which request heads, hosts, methods, body sizes, connections
 * and request rates it accepts, and the exact refusal it gives otherwise. Most tests write
 * hand-built bytes through a RawConnection, run the event loop until enough complete responses
 * have been collected, and then check status, headers and JSON body with small parsing helpers.
 * One test stands apart and calls the JSON integer reader directly, with no server. The rate tests
 * restart the server with limits switched on and take their request counts from the limiter's own
 * constants. Time limits and refills are reached by calling advance() rather than by sleeping, so
 * the order of sending, waiting and advancing matters throughout.
 */
#include "server_fixture.h"

#include "http/api_error.h"
#include "http/body_limit_guard.h"
#include "http/rate_limiter.h"
#include "http/request_body.h"
#include "support/event_loop.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QTcpSocket>
#include <QUrl>

#include <limits>
#include <optional>

namespace servertest {
namespace {

using namespace std::chrono_literals;

// One raw connection to the server, for what a well-behaved client would
// never send.
class RawConnection {
public:
    // Runs the event loop until the socket is connected or five seconds have passed. A time-out
    // does not throw; it only leaves connected() false, so a test that depends on the connection
    // has to check it.
    explicit RawConnection(quint16 port) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        connected_ = testsupport::pumpUntil(
            [&] { return socket_.state() == QAbstractSocket::ConnectedState; }, 5s);
    }

    bool connected() const { return connected_; }
    // QTcpSocket buffers what it is given and may send it only when the event loop runs, so a
    // write needs one of the waiting calls after it before the server can be expected to react.
    void write(const QByteArray &bytes) { socket_.write(bytes); }

    // The complete responses received so far, each head and body.
    QList<QByteArray> responses() {
        // Bytes are appended and never removed, and parsing restarts from the first byte on each
        // call. The result therefore counts from the start of the connection: after a second
        // request, wait for 2 responses, not for 1 more.
        received_ += socket_.readAll();
        QList<QByteArray> complete;
        qsizetype at = 0;
        for (;;) {
            const auto end = received_.indexOf("\r\n\r\n", at);
            if (end < 0) break;
            // Lower-casing this copy lets the length be found however the server spells the
            // header, while the response handed back keeps its original case.
            const auto head = received_.mid(at, end - at).toLower();
            qint64 length = 0;
            if (const auto i = head.indexOf("content-length:"); i >= 0) {
                // 15 is the length of "content-length:", so the slice starts just behind the colon
                // and runs to the end of that header line. A response without the header keeps
                // length 0 and ends at its blank line.
                length = head.mid(i + 15, head.indexOf('\r', i) - i - 15).trimmed().toLongLong();
            }
            // The 4 is the blank line's "\r\n\r\n". With the head ending at offset 100 and a
            // length of 20, the response is complete at 124 bytes; with 123 it is left for a later
            // call, so callers never see a truncated body.
            if (received_.size() < end + 4 + length) break;
            complete.append(received_.mid(at, end + 4 + length - at));
            at = end + 4 + length;
        }
        return complete;
    }

    // Waits until n responses arrived; returns them (fewer on time-out).
    QList<QByteArray> waitForResponses(int n, std::chrono::milliseconds deadline = 10s) {
        QList<QByteArray> got;
        // The predicate stores each parse in got, so after a time-out the caller still receives
        // what did arrive. The list can also hold more than n entries, which is why tests compare
        // its size exactly.
        testsupport::pumpUntil(
            [&] {
                got = responses();
                return got.size() >= n;
            },
            deadline);
        return got;
    }

    bool waitForClose(std::chrono::milliseconds deadline = 10s) {
        return testsupport::pumpUntil(
            [&] {
                // Reading while waiting keeps a last response that arrives together with the close
                // available to a later responses() call.
                received_ += socket_.readAll();
                return socket_.state() == QAbstractSocket::UnconnectedState;
            },
            deadline);
    }

private:
    QTcpSocket socket_;
    QByteArray received_;
    bool connected_ = false;
};

// "HTTP/1.1 " takes 9 characters, so the code sits at offsets 9 to 11. An empty response gives 0,
// which matches no expected status and so fails an equality check, but passes a "not 429" check.
int statusOf(const QByteArray &response) {
    return response.mid(9, 3).toInt();
}

// The value of a response's header (name in lower case), empty when absent.
QByteArray headerOf(const QByteArray &response, const QByteArray &name) {
    // Cutting at the blank line keeps a body line that looks like a header from being matched.
    // Splitting on '\n' leaves a '\r' on the lines, which trimmed() removes, and the first
    // matching header wins.
    const auto head = response.left(response.indexOf("\r\n\r\n"));
    for (const auto &line : head.split('\n')) {
        const auto colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// A body that is not a JSON object gives an empty object instead of an error. Looking up a key
// then gives an undefined value, which differs from false and from any expected non-empty string.
QJsonObject jsonOf(const QByteArray &response) {
    return QJsonDocument::fromJson(response.mid(response.indexOf("\r\n\r\n") + 4)).object();
}

// The Host line of a request addressed to this server as its clients name it.
QByteArray hostLine(quint16 port) {
    return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
}

class ProtocolTest : public ServerTest {
protected:
    // Reads port_ on each call, so a head built after a server restart names the port in use at
    // that moment.
    QByteArray host() const { return hostLine(port_); }

    // The first response to a request sent on a connection of its own;
    // empty when none came.
    QByteArray responseTo(const QByteArray &request) {
        // The check on the connection is an EXPECT because ASSERT macros can only be used in
        // functions returning void. value(0) turns an empty list into an empty QByteArray where
        // plain indexing would be out of range.
        RawConnection connection(port_);
        EXPECT_TRUE(connection.connected());
        connection.write(request);
        return connection.waitForResponses(1).value(0);
    }
};

// Heads that the guard and the HTTP parser could read differently are
// refused before either acts on them, and the connection is closed.
// Whole numbers of a JSON body at the edges of the 64-bit range: a double
// that has no 64-bit form (2^63 and beyond, found by fuzzing) is refused, not
// cast.
TEST(RequestBodyTest, WholeNumbersOutsideTheirRangeOrWithoutA64BitFormAreRefused) {
    constexpr auto lowest = std::numeric_limits<qint64>::min();
    // The highest qint64, 2^63 - 1, has no exact double and rounds up to 2^63. A range check done
    // purely in doubles would thus let 9223372036854775808 through, which is why that number is
    // among the cases.
    constexpr auto highest = std::numeric_limits<qint64>::max();
    struct Case {
        const char *json;
        qint64 min, max;
        // Empty means the value must be refused. The lowest qint64 is expected to be read because
        // -2^63 is exactly a double, and so is 4611686018427387904, which is 2^62; 10.5 and the
        // string "30" are refused for their form, not their size.
        std::optional<qint64> read;
    };
    const Case cases[] = {
        {R"({"n":30})", 10, 600, 30},
        {R"({"n":9})", 10, 600, std::nullopt},
        {R"({"n":601})", 10, 600, std::nullopt},
        {R"({"n":10.5})", 10, 600, std::nullopt},
        {R"({"n":"30"})", 10, 600, std::nullopt},
        {R"({"n":9223372036854775808})", lowest, highest, std::nullopt},
        {R"({"n":1e300})", lowest, highest, std::nullopt},
        {R"({"n":-1e300})", lowest, highest, std::nullopt},
        {R"({"n":-9223372036854775808})", lowest, highest, lowest},
        {R"({"n":4611686018427387904})", lowest, highest, 4611686018427387904LL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const auto body = QJsonDocument::fromJson(c.json).object();
        std::optional<qint64> read;
        // read stays empty when an ApiError is thrown, so refusals and results go through the one
        // comparison below. An exception of another type is not caught here and fails the test.
        try {
            read = server::request_body::requireInteger(body, QStringLiteral("n"), c.min, c.max);
        } catch (const server::ApiError &) {
        }
        EXPECT_EQ(read, c.read);
    }
}

TEST_F(ProtocolTest, AmbiguousRequestHeadsAreRefused) {
    const auto user = signIn(QStringLiteral("raw@example.com"));
    // Only the duplicate-length request carries this token. It is otherwise a well-formed call by
    // a real user, so handling it by mistake could show in the balance compared at the end.
    const auto bearer = "Authorization: Bearer " + user.accessToken.toUtf8() + "\r\n";
    // The two length rows show that repeating the header is enough for a refusal, even when both
    // values agree. With 2 and 9999999, one reader would end the body after "{}" while another
    // waits for millions of bytes. The chunked row expects 411 instead of 400 because it announces
    // no length at all.
    const struct {
        const char *what;
        QByteArray request;
        int status;
    } cases[] = {
        {"duplicate Content-Length",
         "POST /api/session/turn HTTP/1.1\r\n" + host() + bearer +
             "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
         400},
        {"differing Content-Length",
         "POST /api/session/turn HTTP/1.1\r\n" + host() +
             "Content-Length: 2\r\nContent-Length: "
             "9999999\r\n\r\n{}",
         400},
        {"bare LF head", "GET /api/desktop/release?platform=linux HTTP/1.1\nHost: x\n\n", 400},
        {"bare LF after the request line",
         "GET /api/desktop/release?platform=linux HTTP/1.1\r\nHost: x\n\r\n", 400},
        {"space before the colon",
         "POST /api/session/turn HTTP/1.1\r\n" + host() + "Content-Length : 2\r\n\r\n{}", 400},
        {"folded header", "GET /api/desktop/release HTTP/1.1\r\n" + host() + "  folded\r\n\r\n",
         400},
        {"signed length", "POST /api/session/turn HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}", 400},
        {"upgrade on a plain route",
         "POST /api/session/turn HTTP/1.1\r\n" + host() +
             "Connection: Upgrade\r\nUpgrade: "
             "websocket\r\nContent-Length: 2\r\n\r\n{}",
         400},
        {"upgrade to another protocol",
         "GET /api/companion/stt HTTP/1.1\r\n" + host() +
             "Connection: Upgrade\r\nUpgrade: "
             "h2c\r\n\r\n",
         400},
        {"chunked body", "POST /api/session/turn HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         411},
    };
    // Each case gets its own connection because the refusal must also close it; on a shared one,
    // the second case could not be sent.
    for (const auto &c : cases) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.connected());
        connection.write(c.request);
        const auto responses = connection.waitForResponses(1);
        // Exactly one response is required: if the bytes behind the refused head were taken for
        // another request, a second answer could turn up here.
        ASSERT_EQ(responses.size(), 1) << c.what;
        EXPECT_EQ(statusOf(responses[0]), c.status) << c.what << "\n" << responses[0].constData();
        EXPECT_TRUE(connection.waitForClose()) << c.what;
    }
    // None of them reached a handler.
    EXPECT_EQ(balance(user), 3600);
}

TEST_F(ProtocolTest, EveryRequestOfAKeptAliveConnectionIsInspected) {
    const auto user = signIn(QStringLiteral("keepalive@example.com"));
    RawConnection connection(port_);
    ASSERT_TRUE(connection.connected());
    const auto wallet = "GET /api/billing/wallet HTTP/1.1\r\n" + host() + "Authorization: Bearer " +
                        user.accessToken.toUtf8() + "\r\n\r\n";
    // The second request is written only after the first was answered, so these are separate
    // requests on a reused connection and not pipelined ones.
    connection.write(wallet);
    ASSERT_EQ(connection.waitForResponses(1).size(), 1);
    connection.write(wallet);
    ASSERT_EQ(connection.waitForResponses(2).size(), 2);
    // The third request on the same connection announces a body far over
    // its route's limit: refused from its head alone.
    connection.write("POST /api/session/turn HTTP/1.1\r\n" + host() +
                     "Content-Length: 60000\r\n\r\n{");
    // Only 1 of the announced 60000 body bytes was sent, so a server waiting for the whole body
    // would produce no third response before the time-out. The 3 counts the two wallet answers as
    // well.
    const auto responses = connection.waitForResponses(3);
    ASSERT_EQ(responses.size(), 3);
    EXPECT_EQ(statusOf(responses[1]), 200) << responses[1].constData();
    EXPECT_EQ(statusOf(responses[2]), 413) << responses[2].constData();
    EXPECT_TRUE(connection.waitForClose());
}

TEST_F(ProtocolTest, LargeBodiesNeedASignedInUserBeforeAByteIsRead) {
    // 100 MB announced without a token: refused from the head, at once.
    RawConnection anonymous(port_);
    ASSERT_TRUE(anonymous.connected());
    anonymous.write("POST /api/resume HTTP/1.1\r\n" + host() +
                    "Content-Type: multipart/form-data; "
                    "boundary=b\r\nContent-Length: 100000000\r\n\r\n--b\r\n");
    // The body stops after its first boundary line, so an answer can arrive only if the server
    // decides without waiting for the announced 100000000 bytes.
    auto responses = anonymous.waitForResponses(1);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(statusOf(responses[0]), 401) << responses[0].constData();

    // A forged token is no better.
    RawConnection forged(port_);
    ASSERT_TRUE(forged.connected());
    forged.write("POST /api/resume HTTP/1.1\r\n" + host() +
                 "Authorization: Bearer forged\r\nContent-Length: "
                 "100000\r\n\r\n");
    responses = forged.waitForResponses(1);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(statusOf(responses[0]), 401);

    // Small bodies stay open to everyone (sign-in start is anonymous).
    const auto pkce = makePkce();
    EXPECT_EQ(post(QStringLiteral("/api/auth/desktop/start"),
                   {{"codeChallenge", pkce.challenge}, {"platform", "linux"}})
                  .status,
              200);
}

TEST_F(ProtocolTest, AtMostTwoUploadsOfAUserAreInFlight) {
    const auto user = signIn(QStringLiteral("uploads@example.com"));
    const auto other = signIn(QStringLiteral("other@example.com"));
    // Announces 200000 body bytes but sends just the 5 of "--b\r\n", which holds the upload open
    // for as long as the test needs it.
    const auto head = [this](const SignedIn &who) {
        return "POST /api/resume HTTP/1.1\r\n" + host() +
               "Content-Type: multipart/form-data; "
               "boundary=b\r\nAuthorization: Bearer " +
               who.accessToken.toUtf8() + "\r\nContent-Length: 200000\r\n\r\n--b\r\n";
    };
    // Two uploads whose bodies are still arriving.
    RawConnection first(port_), second(port_);
    first.write(head(user));
    second.write(head(user));
    // Both uploads must be counted before the third is sent. The three sockets are independent, so
    // otherwise the third could reach the guard early and one of the first two would be refused
    // instead.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return server().guard().uploadsInFlight(user.userId) == 2; }, 10s));

    RawConnection third(port_);
    third.write(head(user));
    const auto refused = third.waitForResponses(1);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(statusOf(refused[0]), 429) << refused[0].constData();

    // Another user is not held up.
    RawConnection theirs(port_);
    theirs.write(head(other));
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return server().guard().uploadsInFlight(other.userId) == 1; }, 10s));

    // A slot frees when its upload is answered.
    first.write(QByteArray(200000 - 5, 'x'));
    ASSERT_EQ(first.waitForResponses(1).size(), 1);
    // The count is polled because the answer can reach the client before the guard has released
    // the slot. The second upload is still open, so the count falls to 1, and the fourth upload
    // brings it back to 2.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return server().guard().uploadsInFlight(user.userId) == 1; }, 10s));
    RawConnection fourth(port_);
    fourth.write(head(user));
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return server().guard().uploadsInFlight(user.userId) == 2; }, 10s));
}

TEST_F(ProtocolTest, ASlowHeadTimesOutAndAnIdleConnectionCloses) {
    // Half a head, never finished: answered 408 once its deadline passes.
    RawConnection slow(port_);
    ASSERT_TRUE(slow.connected());
    // The request line and Host are complete, but the blank line that ends a head is left out, so
    // the server keeps waiting for more.
    slow.write("GET /api/desktop/release?platform=linux HTTP/1.1\r\n" + host());
    QList<QByteArray> responses;
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            // Time moves in steps of one second per poll, which gives the event loop turns in
            // between to notice the deadline and deliver the answer. The 20 seconds below bound
            // the real waiting.
            advance(1s);
            responses = slow.responses();
            return !responses.isEmpty();
        },
        20s));
    EXPECT_EQ(statusOf(responses[0]), 408) << responses[0].constData();
    EXPECT_TRUE(slow.waitForClose());

    // A kept-alive connection that goes quiet after its answer is closed.
    RawConnection idle(port_);
    idle.write("GET /api/desktop/release?platform=linux HTTP/1.1\r\n" + host() + "\r\n");
    ASSERT_EQ(idle.waitForResponses(1).size(), 1);
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            advance(5s);
            // A zero deadline makes this a brief look at the socket instead of a wait, so the
            // outer loop can go on advancing time between looks.
            return idle.waitForClose(0ms);
        },
        20s));
}

TEST_F(ProtocolTest, ConnectionsOfOnePeerAreCapped) {
    // Must come before the connections are opened. The cap under test is the 2; three connections
    // stay far below the 100, so that limit cannot be what refuses the third.
    server().guard().setConnectionLimits(2, 100);
    // Declarators are initialised left to right and each constructor waits for its connection, so
    // third is the one over the cap. It never writes anything: the 503 answers the connection
    // itself, not a request.
    RawConnection first(port_), second(port_), third(port_);
    const auto refused = third.waitForResponses(1);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(statusOf(refused[0]), 503) << refused[0].constData();
    EXPECT_TRUE(third.waitForClose());
    // The admitted ones are served as usual.
    first.write("GET /api/desktop/release?platform=linux HTTP/1.1\r\n" + host() + "\r\n");
    const auto served = first.waitForResponses(1);
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(statusOf(served[0]), 200);
}

TEST_F(ProtocolTest, AWrongMethodOnAKnownPathIs405WithItsMethods) {
    // The allow column is the complete expected header value, including the order of the methods,
    // so "GET, POST" does not match "POST, GET".
    const struct {
        QByteArray method;
        const char *path;
        const char *allow;
    } cases[] = {
        {"GET", "/api/session/start", "POST"},
        {"POST", "/api/billing/wallet", "GET"},
        {"PATCH", "/signin/anything", "GET, POST"},
        {"DELETE", "/api/companion/stt", "GET"},
    };
    for (const auto &c : cases) {
        RawConnection connection(port_);
        connection.write(c.method + ' ' + c.path + " HTTP/1.1\r\n" + host() +
                         "Content-Length: 0\r\n\r\n");
        const auto responses = connection.waitForResponses(1);
        ASSERT_EQ(responses.size(), 1) << c.path;
        EXPECT_EQ(statusOf(responses[0]), 405) << c.path;
        // The line breaks on both sides tie the match to a whole header line, so an expected "GET"
        // is not satisfied by "GET, POST". Both spellings of the name are accepted because header
        // names ignore case.
        EXPECT_TRUE(responses[0].contains(QByteArray("\r\nallow: ") + c.allow + "\r\n") ||
                    responses[0].contains(QByteArray("\r\nAllow: ") + c.allow + "\r\n"))
            << responses[0].constData();
    }
    // The counterpart to the 405 cases: a path that has no route under any method must not be
    // reported as a wrong method.
    EXPECT_EQ(get(QStringLiteral("/api/no/such/thing")).status, 404);
}

// A page that reaches this server through DNS rebinding runs under its own
// name, which its browser sends in Host: only the public origin's name and
// the loopback names with this server's port are served, whatever the route
// (JSON, a stand-in page, a socket upgrade).
TEST_F(ProtocolTest, OnlyThePublicOriginAndLoopbackNamesAreServed) {
    const auto port = QByteArray::number(port_);
    const auto release = QByteArray("/api/desktop/release?platform=linux");
    const auto pkce = makePkce();
    const auto started = post(QStringLiteral("/api/auth/desktop/start"),
                              {{"codeChallenge", pkce.challenge}, {"platform", "linux"}});
    // Only the path of the returned address is kept, because the request goes to the test's own
    // port and each case sets Host itself.
    const auto signInPage =
        QUrl(started.json.value(QStringLiteral("browserUrl")).toString()).path().toUtf8();
    const QByteArray start =
        R"({"codeChallenge":")" + pkce.challenge.toUtf8() + R"(","platform":"linux"})";
    const auto postStart = [&](const QByteArray &hostName) {
        return "POST /api/auth/desktop/start HTTP/1.1\r\nHost: " + hostName +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(start.size()) + "\r\n\r\n" + start;
    };
    const auto getPath = [](const QByteArray &target, const QByteArray &hostName) {
        return "GET " + target + " HTTP/1.1\r\nHost: " + hostName + "\r\n\r\n";
    };
    // For an absolute target, the name in the target decides and not the one in Host: a foreign
    // target with a loopback Host gets 421, while a loopback target with a foreign Host gets 200.
    // A loopback name is served with another numeric port or none, but not with "http" as its
    // port. A missing, empty or repeated Host is a malformed request, hence 400 and not 421.
    const struct {
        const char *what;
        QByteArray request;
        int status;
    } cases[] = {
        {"IPv4 loopback", getPath(release, "127.0.0.1:" + port), 200},
        {"IPv6 loopback", getPath(release, "[::1]:" + port), 200},
        {"localhost, any case", getPath(release, "LocalHost:" + port), 200},
        {"sign-in start", postStart("127.0.0.1:" + port), 200},
        {"stand-in page", getPath(signInPage, "127.0.0.1:" + port), 200},
        {"foreign name", getPath(release, "rebind.example:" + port), 421},
        {"foreign name, sign-in start", postStart("rebind.example:" + port), 421},
        {"foreign name, stand-in page", getPath(signInPage, "rebind.example:" + port), 421},
        {"foreign name, socket upgrade",
         "GET /api/live/sess_x HTTP/1.1\r\nHost: rebind.example:" + port +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         421},
        {"loopback look-alike", getPath(release, "127.0.0.1.rebind.example:" + port), 421},
        // Through a port forwarded or proxied on this machine.
        {"loopback on another port", getPath(release, "127.0.0.1:1"), 200},
        {"loopback without the port", getPath(release, "127.0.0.1"), 200},
        {"loopback with a bad port", getPath(release, "127.0.0.1:http"), 421},
        {"absolute target elsewhere",
         getPath("http://rebind.example:" + port + release, "127.0.0.1:" + port), 421},
        {"absolute target here", getPath("http://127.0.0.1:" + port + release, "rebind.example"),
         200},
        {"no Host", "GET " + release + " HTTP/1.1\r\n\r\n", 400},
        {"empty Host", "GET " + release + " HTTP/1.1\r\nHost: \r\n\r\n", 400},
        {"two Hosts",
         "GET " + release + " HTTP/1.1\r\n" + host() + "Host: rebind.example:" + port + "\r\n\r\n",
         400},
    };
    for (const auto &c : cases) {
        const auto response = responseTo(c.request);
        EXPECT_EQ(statusOf(response), c.status) << c.what << "\n" << response.constData();
        // Refusals must have a JSON body with ok set to false whatever was asked for, including
        // the page and the socket upgrade.
        if (c.status != 200) {
            EXPECT_EQ(jsonOf(response).value(QStringLiteral("ok")), QJsonValue(false)) << c.what;
        }
    }

    // Behind a proxy, the public origin's name is served, with its port or
    // the scheme's default.
    restartServer([](server::ServerConfig &config) {
        config.publicOrigin = QStringLiteral("https://velquor.example");
    });
    // The origin is https, whose default port is 443, so the bare name and ":443" mean the same
    // place while ":8443" is another one. The loopback row reads port_ afresh, so it does not
    // depend on the port staying the same across the restart.
    const struct {
        QByteArray host;
        int status;
    } proxied[] = {
        {"velquor.example", 200},
        {"velquor.example:443", 200},
        {"velquor.example:8443", 421},
        {"127.0.0.1:" + QByteArray::number(port_), 200},
    };
    for (const auto &c : proxied)
        EXPECT_EQ(statusOf(responseTo(getPath(release, c.host))), c.status) << c.host.constData();
}

// Browser pages cannot be framed, sniffed into another type or run script.
TEST_F(ProtocolTest, PagesCarryTheirSecurityHeaders) {
    const auto pkce = makePkce();
    const auto started = post(QStringLiteral("/api/auth/desktop/start"),
                              {{"codeChallenge", pkce.challenge}, {"platform", "linux"}});
    const auto url = QUrl(started.json.value(QStringLiteral("browserUrl")).toString());
    RawConnection connection(port_);
    connection.write("GET " + url.path().toUtf8() + " HTTP/1.1\r\n" + host() + "\r\n");
    const auto responses = connection.waitForResponses(1);
    ASSERT_EQ(responses.size(), 1);
    // Lower-casing covers names and values alike, so the expected texts below must be written in
    // lower case.
    const auto head = responses[0].left(responses[0].indexOf("\r\n\r\n")).toLower();
    EXPECT_EQ(statusOf(responses[0]), 200);
    EXPECT_TRUE(head.contains("\r\nx-frame-options: deny")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nx-content-type-options: nosniff")) << head.constData();
    const auto csp = head.indexOf("\r\ncontent-security-policy: ");
    ASSERT_GE(csp, 0) << head.constData();
    // csp points at the line break before the header, so the search for its end starts 2
    // characters later; from csp itself it would find that same break and give an empty policy.
    const auto policy = head.mid(csp, head.indexOf("\r\n", csp + 2) - csp);
    EXPECT_TRUE(policy.contains("default-src 'none'")) << policy.constData();
    EXPECT_TRUE(policy.contains("frame-ancestors 'none'")) << policy.constData();
    EXPECT_FALSE(policy.contains("unsafe-inline")) << policy.constData();
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

// A request of a rate-limited kind, as a raw kept-alive request.
struct RatedRoute {
    const char *name;
    // Refers to the limiter's own constant, so the number of requests a test sends follows any
    // change to the limits.
    const server::RateLimiter::Class &rate;
    QByteArray path;
    QByteArray contentType;
    QByteArray body;
};

// The length is taken from the body, so the server finds the next request on the connection where
// it expects it. An empty token leaves the Authorization header out and makes the request
// anonymous.
QByteArray rawRequest(const RatedRoute &route, quint16 port, const QString &token) {
    QByteArray request = "POST " + route.path + " HTTP/1.1\r\n" + hostLine(port) +
                         "Content-Type: " + route.contentType +
                         "\r\nContent-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    if (!token.isEmpty()) request += "Authorization: Bearer " + token.toUtf8() + "\r\n";
    return request + "\r\n" + route.body;
}

class RateTest : public ServerTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since it provides the server being restarted. Doing
        // the restart here means users are signed in on the limited server, after the switch.
        ServerTest::SetUp();
        restartServer([](server::ServerConfig &config) { config.rateLimits = true; });
    }

    // Sends the request n times one after another on one connection; the
    // statuses, and the last response.
    std::pair<QList<int>, QByteArray> sendTimes(const RatedRoute &route, int n,
                                                const QString &token = {}) {
        RawConnection connection(port_);
        EXPECT_TRUE(connection.connected());
        QList<int> statuses;
        QByteArray last;
        for (int i = 0; i < n; ++i) {
            connection.write(rawRequest(route, port_, token));
            // Waiting for answer i + 1 before sending again keeps the statuses in request order,
            // so the refusal can be expected last.
            const auto responses = connection.waitForResponses(i + 1, 30s);
            if (responses.size() != i + 1) {
                // Records the failure without leaving the function, as a value must be returned.
                // The short list then trips the callers' size checks, and where only one request
                // is sent, the test has already failed even though an empty answer passes for "not
                // 429".
                ADD_FAILURE() << route.name << ": no response to request " << i + 1;
                break;
            }
            last = responses.back();
            statuses.append(statusOf(last));
        }
        return {statuses, last};
    }

    // The response is a refusal that says how long to wait; that wait.
    static std::chrono::seconds expectRefusal(const char *name, const QByteArray &response) {
        EXPECT_EQ(statusOf(response), 429) << name << ": " << response.constData();
        EXPECT_EQ(jsonOf(response).value(QStringLiteral("code")).toString(),
                  QStringLiteral("rate_limited"))
            << name;
        // A missing or non-numeric header reads as 0 and fails the check below. The number is
        // returned so that callers can advance by exactly the wait the server promised.
        const auto seconds = headerOf(response, "retry-after").toInt();
        EXPECT_GE(seconds, 1) << name << ": " << response.constData();
        return std::chrono::seconds(seconds);
    }
};

const QByteArray kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// A script at one address runs out of sign-in starts and code exchanges,
// and gets them back as time passes.
TEST_F(RateTest, AnonymousRoutesAreLimitedPerPeer) {
    const RatedRoute routes[] = {
        {"sign-in start", server::RateLimiter::kSignInStart, "/api/auth/desktop/start",
         "application/json", R"({"codeChallenge":")" + kChallenge + R"(","platform":"linux"})"},
        {"exchange", server::RateLimiter::kExchange, "/api/auth/desktop/exchange",
         "application/json", R"({"requestId":"nothing","codeVerifier":"x"})"},
    };
    for (const auto &route : routes) {
        // One request beyond the burst is sent: a burst of 5 would mean 6 requests, the first 5
        // let through and the sixth refused. A single 429 in the list, together with the last
        // response being that refusal, proves the position.
        const int burst = route.rate.perPeer.burst;
        const auto [statuses, last] = sendTimes(route, burst + 1);
        ASSERT_EQ(statuses.size(), burst + 1) << route.name;
        EXPECT_EQ(statuses.count(429), 1) << route.name;
        const auto wait = expectRefusal(route.name, last);
        advance(wait);
        // Any status except 429 passes, because the limiter is what is tested; the exchange names
        // a request that was never started and need not succeed.
        const auto [after, answer] = sendTimes(route, 1);
        EXPECT_NE(statusOf(answer), 429) << route.name << ": " << answer.constData();
    }
}

// One account runs out of uploads, questions and checkouts while another
// account at the same address goes on.
TEST_F(RateTest, SignedInRoutesAreLimitedPerUser) {
    const auto user = signIn(QStringLiteral("busy@example.com"));
    const auto other = signIn(QStringLiteral("calm@example.com"));
    const RatedRoute routes[] = {
        {"upload", server::RateLimiter::kUpload, "/api/resume", "multipart/form-data; boundary=b",
         "--b--\r\n"},
        {"question", server::RateLimiter::kQuestion, "/api/question", "application/json",
         R"({"sessionId":"none","text":"Why this role?","turnId":"t"})"},
        {"checkout", server::RateLimiter::kCheckout, "/api/billing/checkout-session",
         "application/json", "{}"},
    };
    for (const auto &route : routes) {
        const int burst = route.rate.perUser.burst;
        // Up to the wait, this address sends burst + 1 requests as one user and 1 as the other.
        // Keeping burst + 2 below the address's own burst ensures that a 429 comes from the user's
        // limit: with 3 per user that is 5 requests, so the address must allow at least 6, which
        // also leaves room for the final one.
        ASSERT_LT(burst + 2, route.rate.perPeer.burst) << route.name;
        const auto [statuses, last] = sendTimes(route, burst + 1, user.accessToken);
        ASSERT_EQ(statuses.size(), burst + 1) << route.name;
        EXPECT_EQ(statuses.count(429), 1) << route.name;
        const auto wait = expectRefusal(route.name, last);

        // Sent before time is advanced, so its success shows that the two accounts are counted
        // separately and not that a refill took place.
        const auto [theirs, theirAnswer] = sendTimes(route, 1, other.accessToken);
        EXPECT_NE(statusOf(theirAnswer), 429) << route.name << ": " << theirAnswer.constData();

        advance(wait);
        const auto [later, answer] = sendTimes(route, 1, user.accessToken);
        EXPECT_NE(statusOf(answer), 429) << route.name << ": " << answer.constData();
    }
}

}  // namespace
}  // namespace servertest
