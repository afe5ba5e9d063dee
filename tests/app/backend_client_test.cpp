/*
 * Checks the JSON codec and the backend HTTP client by talking to a loopback server, with
 * time-outs and retry pauses running on a virtual clock instead of real waiting. A test scripts
 * the server's replies, starts a client coroutine inside Running, waits until the request or the
 * retry pause is visible, advances the clock by hand, and then reads the result with get() or the
 * failure with error(). Replies must be scripted before the attempt that meets them, and the clock
 * must not move before the timer in question is pending. The session operations are described in
 * one table that drives four parameterized tests: request sent, failure message, time-out and
 * undecodable body.
 */
#include "src/services/backend_client.h"
#include "src/services/app_error.h"
#include "src/services/json.h"

#include "support/event_loop.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>

namespace {

using testsupport::LoopbackBackend;
using testsupport::pumpUntil;
using testsupport::ScriptedReply;
using testsupport::VirtualClock;
using toolkit::Milliseconds;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;
using namespace std::chrono_literals;

// A running task whose failure the test reads as AppError.
template <typename T>
class Running : public testsupport::Running<T> {
public:
    using testsupport::Running<T>::Running;

    // The task's failure as AppError; a test failure when it succeeded.
    AppError error() {
        // Only AppError is caught. An exception of another type passes through error() and fails
        // the test as an unexpected exception, so a wrong failure type cannot go unnoticed.
        try {
            this->get();
        } catch (const AppError &error) {
            return error;
        }
        ADD_FAILURE() << "expected the task to fail";
        // ADD_FAILURE does not stop the test, so a placeholder is still needed for the caller's
        // next checks. The test is already marked as failed by then.
        return AppError(AppError::Kind::State, QStringLiteral("no failure"));
    }
};

ValueMap errorBody(const QString &text) {
    return ValueMap{{"error", text}};
}

class BackendClientTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Passing the address of the fixture's clock puts the client's time-outs and pauses on virtual
    // time. Tests mostly use the returned client as a temporary, which is gone while its request
    // is still running.
    BackendClient client() { return BackendClient(server.apiBase(), &clock); }

    // True once the client sits in its pause between two attempts: the
    // attempt's time-out timer is gone and only the short wait is pending.
    bool waitForRetryPause() {
        // Both conditions are needed. A running attempt also has exactly one pending timer, its
        // time-out, so the count alone would match too early; the 250ms left on that timer is what
        // marks the pause.
        return pumpUntil(
            [&] { return clock.pendingTimers() == 1 && clock.untilNextTimer() == 250ms; });
    }

    // Advances by exactly the pause, so the second attempt starts and its own time-out begins from
    // zero. A failed assertion here returns from this helper only; the calling test goes on to its
    // next line.
    void finishRetryPause() {
        ASSERT_TRUE(waitForRetryPause());
        clock.advance(250ms);
    }

    // Declared before the server and therefore destroyed after it. Tasks are locals of the test
    // body and are gone before either, so a pending timer never refers to a dead clock.
    VirtualClock clock;
    LoopbackBackend server;
};

// --- Json ---

TEST(JsonTest, EncodesMembersInInsertionOrderAndKeepsNumberKinds) {
    // The keys are deliberately not alphabetical, so an encoder that sorts them would fail.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: sent through one it would come out
    // as 9007199254740992.
    const ValueMap body{{"zeta", 1},
                        {"alpha", 2.5},
                        {"big", Value(static_cast<long long>(9007199254740993LL))},
                        {"whole", 3.0},
                        {"text", QStringLiteral("a \"quote\" \\ é\n\x01")},
                        {"none", nullptr},
                        {"flags", ValueList{true, false}},
                        {"nested", ValueMap{{"b", 1}, {"a", ValueList{}}}}};
    const QByteArray json = Json::encode(body);
    EXPECT_TRUE(json == R"({"zeta":1,"alpha":2.5,"big":9007199254740993,"whole":3,)"
                        R"("text":"a \"quote\" \\ é\n\u0001","none":null,"flags":[true,false],)"
                        R"("nested":{"b":1,"a":[]}})" ||
                json == R"({"zeta":1,"alpha":2.5,"big":9007199254740993,"whole":3.0,)"
                        R"("text":"a \"quote\" \\ é\n\u0001","none":null,"flags":[true,false],)"
                        R"("nested":{"b":1,"a":[]}})")
        << json.toStdString();
    // Decoding the encoder's own output must give back the same quote, backslash, newline and
    // control character.
    EXPECT_EQ(Json::decode(json).toMap().value("text"), body.value("text"));
}

TEST(JsonTest, RefusesValuesJsonCannotCarry) {
    // JSON has no form for raw bytes, NaN or infinity. The last value hides the bytes inside a
    // list inside a map, so the check has to reach nested values and not just the outermost one.
    for (const Value &value : {Value(QByteArray("raw")), Value(std::nan("")), Value(INFINITY),
                               Value(ValueMap{{"deep", ValueList{QByteArray("x")}}})}) {
        try {
            Json::encode(value);
            ADD_FAILURE() << "encoded " << value.describe().toStdString();
        } catch (const AppError &error) {
            EXPECT_EQ(error.kind(), AppError::Kind::Type);
        }
    }
}

// Bare scalars count as complete documents, and white space around the value is allowed.
TEST(JsonTest, DecodesScalarsAndNumberKinds) {
    EXPECT_EQ(Json::decode("42"), Value(42));
    EXPECT_EQ(Json::decode(" \"x\" "), Value("x"));
    EXPECT_EQ(Json::decode("null"), Value());
    EXPECT_EQ(Json::decode("true"), Value(true));
    EXPECT_EQ(Json::decode("1.5"), Value(1.5));
    // This is 2^63 - 1, the largest 64-bit integer. It must stay an integer all the way, because
    // as a double it would round up to 2^63.
    EXPECT_EQ(Json::decode("9223372036854775807"),
              Value(static_cast<long long>(9223372036854775807LL)));
    // Beyond 64 bits a number can only be a double.
    EXPECT_TRUE(Json::decode("9223372036854775808").isDouble());
    EXPECT_EQ(Json::decode(R"({"a":[1,{"b":null}]})"),
              Value(ValueMap{{"a", ValueList{1, ValueMap{{"b", nullptr}}}}}));
}

// Converting a double that is out of range or NaN to an integer is undefined behaviour in C++, so
// the range has to be tested on the double first. Fractions are cut toward zero: 1234.99 gives
// 1234 and -1234.99 gives -1234. Strings, null and booleans give no integer, even "7" and true.
TEST(JsonTest, IntegerOfANumberIsCheckedBeforeConversion) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Value value;
        // An empty optional means the value has no 64-bit integer, which keeps that case apart
        // from a genuine 0 such as the one 0.5 yields.
        std::optional<qint64> expected;
    } cases[] = {
        {Value(nan), std::nullopt},
        {Value(inf), std::nullopt},
        {Value(-inf), std::nullopt},
        {Value(1e30), std::nullopt},
        {Value(-1e30), std::nullopt},
        // 2^63 is one past the largest 64-bit integer; -2^63 is the smallest.
        {Value(9223372036854775808.0), std::nullopt},
        {Value(-9223372036854775808.0), std::numeric_limits<qint64>::min()},
        {Value(9007199254740992.0), 9007199254740992LL},
        {Value(-9007199254740992.0), -9007199254740992LL},
        {Value(1234.99), 1234},
        {Value(-1234.99), -1234},
        {Value(0.5), 0},
        {Value(static_cast<long long>(9223372036854775807LL)), 9223372036854775807LL},
        {Value(7), 7},
        {Value("7"), std::nullopt},
        {Value(), std::nullopt},
        {Value(true), std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Json::integer(c.value), c.expected) << c.value.describe().toStdString();
    }
    // Through the decoder: a number too large for 64 bits arrives as a double.
    EXPECT_EQ(Json::integer(Json::decode("1e30")), std::nullopt);
    // Cutting toward zero gives -12; rounding down would give -13.
    EXPECT_EQ(Json::integer(Json::decode("-12.7")), -12);
}

TEST(JsonTest, RejectsTextThatIsNotExactlyOneJsonValue) {
    // Some entries target a decoder that wraps the text in brackets to accept scalars: "1,2" would
    // turn into the valid array [1,2], and "1],[2" into [1],[2]. Others have text after a complete
    // value, stop too early, or are blank.
    for (const char *text :
         {"", "  ", "<html>", "{\"a\":1", "1,2", "1],[2", "[1] x", "{} {}", "'a'"}) {
        try {
            Json::decode(text);
            ADD_FAILURE() << "decoded " << text;
        } catch (const AppError &error) {
            EXPECT_EQ(error.kind(), AppError::Kind::Format) << text;
        }
    }
}

// --- Conventions without the network ---

TEST(BackendClientUriTest, JoinsBaseAndPathAndEncodesQueryInOrder) {
    // The client is constructed with a clock, but only URLs are built here; no request is sent and
    // no timer is needed.
    testsupport::VirtualClock clock;
    struct Case {
        QString base;
        QString path;
        BackendClient::Query query;
        QString expected;
    };
    // The session id "s 1&x=2" must become s%201%26x%3D2, since a bare & or = would split it into
    // a second parameter. A plus sign is encoded as %2B because many servers read a bare one as a
    // space. Parameters keep the given order, b before a, and an empty value still leaves "a=".
    const QList<Case> cases{
        {"https://api.example.com/api",
         "/session/start",
         {},
         "https://api.example.com/api/session/start"},
        {"https://api.example.com/api/",
         "/session/start",
         {},
         "https://api.example.com/api/session/start"},
        // Only one trailing slash is removed.
        {"https://api.example.com/api//", "/x", {}, "https://api.example.com/api//x"},
        {"http://127.0.0.1:8787/api",
         "/billing/session",
         {{"sessionId", "s 1&x=2"}, {"b", "+é/"}, {"a", ""}},
         "http://127.0.0.1:8787/api/billing/session?sessionId=s%201%26x%3D2&b=%2B%C3%A9%2F&a="},
        // Given parameters replace a query already in the path.
        {"http://h/api", "/x?old=1", {{"new", "2"}}, "http://h/api/x?new=2"},
        // No parameters leave it alone.
        {"http://h/api", "/x?old=1", {}, "http://h/api/x?old=1"},
    };
    for (const Case &c : cases) {
        const BackendClient client(c.base, &clock);
        // Compared in fully encoded form, since QUrl's default text form decodes some percent
        // sequences and would hide a difference in encoding.
        EXPECT_EQ(client._uri(c.path, c.query).toString(QUrl::FullyEncoded), c.expected)
            << c.base.toStdString() << c.path.toStdString();
    }
}

TEST(BackendClientDefaultsTest, BaseIsTheServiceOriginWithApi) {
    // The origin macro is joined to "/api" as adjacent string literals at compile time, so it must
    // expand to a string literal without a trailing slash.
    EXPECT_EQ(BackendClient::defaultBaseUrl(), QStringLiteral(VELQUOR_SERVICE_ORIGIN "/api"));
    EXPECT_EQ(BackendClient().baseUrl(), BackendClient::defaultBaseUrl());
}

TEST(BackendClientErrorMessageTest, UsesTheErrorMemberOnlyWhenPresentAndNotNull) {
    const QString fallback = QStringLiteral("The fallback.");
    // A value that is not a string is still used, as text: 42 becomes "42" and false becomes
    // "false". Null, a missing member, a body that is not an object and a body that is not JSON
    // all lead to the fallback, so building a message never raises a second error.
    const QList<std::pair<QByteArray, QString>> cases{
        {R"({"error":"Session not found"})", "Session not found"},
        {R"({"ok":false,"error":"model overloaded","code":7})", "model overloaded"},
        {R"({"error":42})", "42"},
        {R"({"error":false})", "false"},
        {R"({"error":null})", fallback},
        {R"({"message":"nope"})", fallback},
        {R"(["error"])", fallback},
        {R"("error")", fallback},
        {"Session not found", fallback},
        {"<html><body>502 Bad Gateway</body></html>", fallback},
        {"", fallback},
    };
    for (const auto &[body, expected] : cases) {
        EXPECT_EQ(BackendClient::_errorMessage(HttpResponse{500, body}, fallback), expected)
            << body.toStdString();
    }
}

TEST(BackendClientDecodeTest, FormatErrorForNonJsonAndTypeErrorForNonObjects) {
    // The kinds separate two stages. Text that does not parse is a Format error; text that parses
    // to something other than an object is a Type error, and null belongs to the second group.
    const QList<std::pair<QByteArray, AppError::Kind>> cases{
        {"not json", AppError::Kind::Format}, {"", AppError::Kind::Format},
        {"[1,2]", AppError::Kind::Type},      {"\"text\"", AppError::Kind::Type},
        {"null", AppError::Kind::Type},
    };
    for (const auto &[body, kind] : cases) {
        try {
            BackendClient::_decodeObject(HttpResponse{200, body});
            ADD_FAILURE() << "decoded " << body.toStdString();
        } catch (const AppError &error) {
            EXPECT_EQ(error.kind(), kind) << body.toStdString();
        }
    }
    // The body has b first and the expected map has a first, so map equality does not depend on
    // member order. Tests that care about order compare the encoded text or look at entries().
    EXPECT_EQ(BackendClient::_decodeObject(HttpResponse{200, R"({"b":1,"a":2})"}),
              (ValueMap{{"a", 2}, {"b", 1}}));
}

// --- Headers and bodies on the wire ---

TEST_F(BackendClientTest, PostSendsBearerOnlyWithAToken) {
    server.setDefault("POST", "/api/echo", ScriptedReply::json(200, ValueMap{}));
    const ValueMap body{{"b", 1}, {"a", "x"}};

    // For a post, an empty token means that no authorization header is sent at all. The other
    // three verbs behave differently; their test comes next.
    Running<HttpResponse> anonymous(client()._postJson("/echo", body, ""));
    EXPECT_EQ(anonymous.get().statusCode, 200);
    auto request = server.lastRequest("/api/echo");
    EXPECT_FALSE(request.hasHeader("authorization"));
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Comparing the raw text also checks that the body keeps the order b, a in which it was built.
    EXPECT_EQ(request.body, R"({"b":1,"a":"x"})");

    Running<HttpResponse> signedIn(client()._postJson("/echo", body, "tok-1"));
    EXPECT_EQ(signedIn.get().statusCode, 200);
    EXPECT_EQ(server.lastRequest("/api/echo").header("authorization"), "Bearer tok-1");
}

TEST_F(BackendClientTest, GetPutAndDeleteAlwaysSendBearerAndOnlyBodiesHaveAContentType) {
    struct Case {
        QByteArray method;
        // Each entry adapts one verb to a common signature, because the get call takes query
        // parameters where the other two take a body.
        std::function<QCoro::Task<HttpResponse>(const BackendClient &, QString)> call;
        bool hasBody;
    };
    const QList<Case> cases{
        {"GET", [](const BackendClient &c, QString token) { return c._get("/r", {}, token); },
         false},
        {"PUT",
         [](const BackendClient &c, QString token) {
             return c._putJson("/r", {{"k", 1}}, token);
         },
         true},
        {"DELETE",
         [](const BackendClient &c, QString token) {
             return c._deleteJson("/r", {{"k", 1}}, token);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        server.setDefault(c.method, "/api/r", ScriptedReply::json(200, ValueMap{}));
        // The null string stands for a signed-out caller. The header must be present even then, in
        // contrast to posts.
        for (const QString &token : {QString(), QStringLiteral("tok-2")}) {
            Running<HttpResponse> running(c.call(client(), token));
            EXPECT_EQ(running.get().statusCode, 200);
            const auto request = server.lastRequest("/api/r", c.method);
            ASSERT_TRUE(request.hasHeader("authorization"));
            // An empty token goes out as "Bearer " and arrives trimmed.
            EXPECT_EQ(request.header("authorization").trimmed(),
                      ("Bearer " + token.toUtf8()).trimmed());
            // A get has no body and so must not announce a content type; put and delete both carry
            // JSON here.
            EXPECT_EQ(request.hasHeader("content-type"), c.hasBody);
            if (c.hasBody) {
                EXPECT_EQ(request.header("content-type"), "application/json");
                EXPECT_EQ(request.body, R"({"k":1})");
            } else {
                EXPECT_TRUE(request.body.isEmpty());
            }
        }
    }
}

TEST_F(BackendClientTest, SendsNoCookiesBack) {
    server.setDefault("GET", "/api/r",
                      ScriptedReply::respond(200, "{}", {{"set-cookie", "sid=secret; Path=/"}}));
    Running<HttpResponse> first(client()._get("/r", {}, "t"));
    first.get();
    // The cookie's Path=/ covers /api/r, so a cookie jar shared by the two requests would return
    // it with this second one.
    Running<HttpResponse> second(client()._get("/r", {}, "t"));
    second.get();
    EXPECT_FALSE(server.lastRequest("/api/r").hasHeader("cookie"));
}

// --- Retry of posts ---

TEST_F(BackendClientTest, PostRetriesGatewayStatusesOnceAfterAPause) {
    // These three statuses are the ones a post repeats. The first reply of each round is the
    // failure, the second the success that the caller must see.
    for (int status : {502, 503, 504}) {
        SCOPED_TRACE(status);
        // Requests are counted per status, so the record from the previous round has to go, or the
        // later count of 2 would be wrong.
        server.clearRequests();
        server.enqueue("POST", "/api/p", ScriptedReply::text(status, "busy"));
        server.enqueue("POST", "/api/p", ScriptedReply::json(200, ValueMap{{"ok", true}}));
        // The clock keeps running through the loop, so the elapsed time is measured from the start
        // of each round.
        const auto start = clock.now();
        Running<HttpResponse> running(client()._postJson("/p", {{"n", 1}}, "t"));
        finishRetryPause();
        const HttpResponse response = running.get();
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_EQ(server.requestCount("/api/p"), 2);
        // Virtual time moves only when the test advances it, so this difference shows that nothing
        // beyond the one pause was needed.
        EXPECT_EQ(clock.now() - start, 250ms);
        // Both attempts carry the same request.
        EXPECT_EQ(server.requests("/api/p")[1].body, server.requests("/api/p")[0].body);
        EXPECT_EQ(server.requests("/api/p")[1].header("authorization"), "Bearer t");
    }
}

TEST_F(BackendClientTest, OtherStatusesAreReturnedWithoutRetry) {
    // 500, 501 and 505 sit next to the repeated range 502 to 504, so a rule such as "500 and
    // above" would fail here. The 204 reply is given no body because HTTP does not allow one with
    // that status.
    for (int status : {200, 204, 400, 401, 404, 500, 501, 505}) {
        SCOPED_TRACE(status);
        server.clearRequests();
        server.enqueue("POST", "/api/p", ScriptedReply::text(status, status == 204 ? "" : "body"));
        Running<HttpResponse> running(client()._postJson("/p", {}, "t"));
        EXPECT_EQ(running.get().statusCode, status);
        EXPECT_EQ(server.requestCount("/api/p"), 1);
        // No timer may be left: neither a retry pause nor the time-out of the attempt that has
        // finished.
        EXPECT_EQ(clock.pendingTimers(), 0);
    }
}

TEST_F(BackendClientTest, SecondGatewayFailureIsReturnedAndTheOperationFailsWithIt) {
    // The two bodies differ so that the message shows which attempt was reported. It must be the
    // second one, "Backend warming up".
    server.enqueue("POST", "/api/session/start", ScriptedReply::json(503, errorBody("first")));
    server.enqueue("POST", "/api/session/start",
                   ScriptedReply::json(503, errorBody("Backend warming up")));
    Running<ValueMap> running(client().startSession("s1", "t"));
    finishRetryPause();
    const AppError error = running.error();
    EXPECT_EQ(error.kind(), AppError::Kind::Service);
    EXPECT_EQ(error.message(), "Backend warming up");
    EXPECT_EQ(server.requestCount("/api/session/start"), 2);
}

TEST_F(BackendClientTest, TimedOutFirstAttemptIsRepeated) {
    server.enqueue("POST", "/api/p", ScriptedReply::hold());
    server.enqueue("POST", "/api/p", ScriptedReply::json(200, ValueMap{{"second", true}}));
    Running<HttpResponse> running(client()._postJson("/p", {}, "t", 15s));
    // The request has to reach the server before time moves; otherwise the time-out could expire
    // while the connection is still being made.
    ASSERT_TRUE(server.waitForRequests(1));
    // Stops 1ms short of the limit, at 14.999s, to show that the attempt is still alive, then
    // takes the last millisecond to reach 15s exactly.
    clock.advance(15s - 1ms);
    EXPECT_FALSE(running.done());
    clock.advance(1ms);
    finishRetryPause();
    const HttpResponse response = running.get();
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(Json::decode(response.body), Value(ValueMap{{"second", true}}));
}

TEST_F(BackendClientTest, SecondTimeOutFailsWithTimeout) {
    server.setDefault("POST", "/api/p", ScriptedReply::hold());
    Running<HttpResponse> running(client()._postJson("/p", {}, "t", 35s));
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(35s);
    finishRetryPause();
    ASSERT_TRUE(server.waitForRequests(2));
    // The second attempt gets a full 35s of its own rather than a share of the first. The failure
    // therefore comes at 35s + 250ms + 35s = 70.25s of virtual time.
    clock.advance(35s);
    EXPECT_EQ(running.error().kind(), AppError::Kind::Timeout);
    EXPECT_EQ(server.requestCount("/api/p"), 2);
}

TEST_F(BackendClientTest, DroppedConnectionIsASocketErrorAndIsRepeated) {
    server.setDefault("POST", "/api/p", ScriptedReply::drop());
    Running<HttpResponse> running(client()._postJson("/p", {}, "t"));
    ASSERT_TRUE(waitForRetryPause());
    // The reply is switched during the pause, when no attempt is in progress, so the first attempt
    // can only have met the drop and the second can only meet the success.
    server.setDefault("POST", "/api/p", ScriptedReply::json(200, ValueMap{}));
    clock.advance(250ms);
    EXPECT_EQ(running.get().statusCode, 200);
}

TEST_F(BackendClientTest, SecondDroppedConnectionFailsWithSocketError) {
    server.setDefault("POST", "/api/p", ScriptedReply::drop());
    Running<HttpResponse> running(client()._postJson("/p", {}, "t"));
    finishRetryPause();
    // With both attempts dropped, the caller gets the failure of the last one; there is no third
    // attempt.
    EXPECT_EQ(running.error().kind(), AppError::Kind::Socket);
}

TEST_F(BackendClientTest, RefusedConnectionIsRepeated) {
    // A port bound to a socket that does not listen until the pause between
    // the attempts: connections are refused, and no other program can take
    // the port meanwhile.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(bound, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the system picks a free one; getsockname then reads back which
    // one it chose.
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    // Declared before the task so that it is destroyed after it. It starts listening only once the
    // first attempt has been refused.
    LoopbackBackend late;
    const BackendClient refused(QStringLiteral("http://127.0.0.1:%1/api").arg(port), &clock);
    Running<HttpResponse> running(refused._postJson("/p", {}, "t"));
    ASSERT_TRUE(waitForRetryPause());
    // Listening begins on the same bound socket, so the port that refused the first attempt
    // accepts the second.
    ASSERT_TRUE(late.startOnBoundSocket(bound));
    late.setDefault("POST", "/api/p", ScriptedReply::json(201, ValueMap{}));
    clock.advance(250ms);
    // 201 is the status scripted on the late server alone, so it proves which server answered.
    EXPECT_EQ(running.get().statusCode, 201);
}

TEST_F(BackendClientTest, ConnectionClosedMidResponseIsNotRepeated) {
    // The connection breaks inside the JSON string, after the response has begun. By then the
    // backend has already taken the post, and sending it again could apply it twice. The error
    // kind is Network, unlike the Socket kind of a connection dropped without a response, which is
    // repeated.
    server.enqueue("POST", "/api/p", ScriptedReply::truncate(200, R"({"answer":"Par)", 400));
    // A success stands ready for a second attempt, so an unwanted repeat would make the call
    // succeed and error() report it.
    server.enqueue("POST", "/api/p", ScriptedReply::json(200, ValueMap{}));
    Running<HttpResponse> running(client()._postJson("/p", {}, "t"));
    EXPECT_EQ(running.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(server.requestCount("/api/p"), 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(BackendClientTest, TlsFailureIsNotRepeated) {
    // A TLS client meeting a plain HTTP server: the handshake fails.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        // Takes every waiting connection, since more than one can be queued by the time the slot
        // runs; the loop ends when nextPendingConnection returns null.
        while (QTcpSocket *socket = plain.nextPendingConnection()) {
            // Using the socket as the context object ends this connection when the socket is
            // destroyed, so the lambda cannot run with a dead pointer.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    int connections = 0;
    // A second slot on the same signal counts connections. The fixture's server is not involved
    // here, so its request count could not show a repeat.
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&connections] { ++connections; });
    const BackendClient tls(QStringLiteral("https://127.0.0.1:%1/api").arg(plain.serverPort()),
                            &clock);
    Running<HttpResponse> running(tls._postJson("/p", {}, "t"));
    EXPECT_EQ(running.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(connections, 1);
}

TEST_F(BackendClientTest, SingleAttemptRequestsAreNotRepeated) {
    // A post would repeat a 503. Here nothing advances the clock, so the failure has to arrive
    // without any pause.
    server.setDefault("GET", "/api/billing/session", ScriptedReply::text(503, "down"));
    Running<ValueMap> running(client().fetchSessionUsage("s1", "t"));
    EXPECT_EQ(running.error().message(), "Session usage could not be loaded: down");
    EXPECT_EQ(server.requestCount(), 1);

    // A dropped connection is the other failure that a post repeats; a put must report it straight
    // away and leave no timer behind.
    server.setDefault("PUT", "/api/session/profile", ScriptedReply::drop());
    Running<ValueMap> dropped(client().updateSessionProfile({}, "s1", "t"));
    EXPECT_EQ(dropped.error().kind(), AppError::Kind::Socket);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(BackendClientTest, RequestOutlivesTheClientObjectThatStartedIt) {
    server.enqueue("POST", "/api/p", ScriptedReply::text(503, "busy"));
    server.enqueue("POST", "/api/p", ScriptedReply::json(200, ValueMap{{"status", "active"}}));
    // The task must outlive the inner block but can only be created inside it, where the client
    // exists; the optional bridges the two.
    std::optional<Running<HttpResponse>> running;
    {
        const BackendClient shortLived(server.apiBase(), &clock);
        // After this block the running request can no longer use the client object, so whatever
        // the second attempt needs must belong to the request itself.
        running.emplace(shortLived._postJson("/p", {}, "t"));
    }
    // The retry happens after the client object is gone.
    finishRetryPause();
    EXPECT_EQ(running->get().statusCode, 200);
}

// --- Session operations ---

struct OperationCase {
    // Also used as the GoogleTest name suffix, so it must be unique in the table and contain only
    // letters, digits and underscores.
    const char *name;
    std::function<QCoro::Task<void>(BackendClient)> call;
    QByteArray method;
    QString path;
    QByteArray body;  // exact JSON text; empty for no body
    QString query;    // raw query
    // The limit for one attempt, not for the whole operation. A repeated operation may take twice
    // this plus the pause.
    Milliseconds timeout;
    // True for the POST rows and false for GET, PUT and DELETE, matching the rule that only posts
    // are repeated.
    bool retried;
    // Expected failure messages for a 500 with {"error":"Session not found"}
    // and for a 500 with the plain text "upstream broke".
    QString jsonFailure;
    // When jsonFailure above is empty, the operation does not fail on a JSON object body but
    // returns it as its result, as the question rows do. textFailure is set in every row.
    QString textFailure;
    // False for operations whose task carries no value. These must succeed even when a 200 reply
    // holds something that is not JSON.
    bool returnsObject;
};

// Failures and the test listing name the operation, not the case's bytes.
void PrintTo(const OperationCase &c, std::ostream *out) {
    *out << c.name << " (" << c.method.constData() << ' ' << c.path.toStdString() << ')';
}

// Turns a task with a result into a task without one, so that operations of different result types
// fit one function type. The task is taken by value so that it lives in this coroutine until it
// finishes; a reference to a caller's temporary would dangle. A failure still passes through the
// co_await.
template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

// Built on the first call, so the table is ready whenever test registration asks for it. Two
// message styles appear: some operations use the body's error member or a fixed fallback, while
// others put a prefix before the raw body, so that the JSON text shows up unchanged in the
// message.
const QList<OperationCase> &operationCases() {
    static const QList<OperationCase> cases{
        {"startSession", [](BackendClient c) { return discard(c.startSession("s-1", "tok")); },
         "POST", "/api/session/start", R"({"sessionId":"s-1"})", "", 15s, true, "Session not found",
         "The interview session could not be started.", true},
        {"pauseSession", [](BackendClient c) { return discard(c.pauseSession("s-1", "tok")); },
         "POST", "/api/session/pause", R"({"sessionId":"s-1"})", "", 8s, true,
         R"(Session could not be paused: {"error":"Session not found"})",
         "Session could not be paused: upstream broke", true},
        {"endSession", [](BackendClient c) { return c.endSession("s-1", "tok"); }, "POST",
         "/api/session/end", R"({"sessionId":"s-1"})", "", 5s, true,
         R"(Session could not be ended: {"error":"Session not found"})",
         "Session could not be ended: upstream broke", false},
        {"deleteDraftSession", [](BackendClient c) { return c.deleteDraftSession("s-1", "tok"); },
         "DELETE", "/api/session/draft", R"({"sessionId":"s-1"})", "", 15s, false,
         "Session not found", "The draft session could not be removed.", false},
        {"updateSessionProfile",
         [](BackendClient c) {
             return discard(c.updateSessionProfile(
                 ValueMap{{"role", "Engineer"}, {"skills", ValueList{"C++", "Qt"}}}, "s-1", "tok"));
         },
         "PUT", "/api/session/profile",
         R"({"sessionId":"s-1","profile":{"role":"Engineer","skills":["C++","Qt"]}})", "", 15s,
         false, "Session not found", "The interview profile could not be updated.", true},
        {"fetchSessionUsage",
         [](BackendClient c) { return discard(c.fetchSessionUsage("s-1", "tok")); }, "GET",
         "/api/billing/session", "", "sessionId=s-1", 15s, false,
         R"(Session usage could not be loaded: {"error":"Session not found"})",
         "Session usage could not be loaded: upstream broke", true},
        {"recordCandidateSpeech",
         [](BackendClient c) {
             // The call takes the text before the token and the turn id, whereas the body has
             // turnId, speaker, text. The expected JSON pins that mapping.
             return c.recordCandidateSpeech("s-1", "I led it.", "tok", "turn-9");
         },
         "POST", "/api/session/turn",
         R"({"sessionId":"s-1","turnId":"turn-9","speaker":"candidate","text":"I led it."})", "",
         5s, true, R"(Candidate turn could not be saved: {"error":"Session not found"})",
         "Candidate turn could not be saved: upstream broke", false},
        {"handleQuestion",
         [](BackendClient c) {
             // With no confidence given, the member is left out of the body rather than sent as
             // null.
             return discard(c.handleQuestion("s-1", "Why Qt?", "tok", std::nullopt, "turn-3"));
         },
         "POST", "/api/question",
         R"({"sessionId":"s-1","turnId":"turn-3","text":"Why Qt?","speakerRole":"interviewer"})",
         "", 35s, true, "", "Question endpoint error: upstream broke", true},
        {"handleQuestionAnswerNow",
         [](BackendClient c) {
             // 0.5 is exact in binary, so its printed form is certain. The trigger goes before the
             // confidence, which stays last.
             return discard(
                 c.handleQuestion("s-1", "so you ran it", "tok", 0.5, "turn-4", "answer_now"));
         },
         "POST", "/api/question",
         R"({"sessionId":"s-1","turnId":"turn-4","text":"so you ran it","speakerRole":"interviewer","trigger":"answer_now","transcriptConfidence":0.5})",
         "", 35s, true, "", "Question endpoint error: upstream broke", true},
        // Typed words are the candidate's: no speaker role goes with them.
        {"handleQuestionTyped",
         [](BackendClient c) {
             return discard(c.handleQuestion("s-1", "How do I start?", "tok", std::nullopt,
                                             "turn-5", "typed"));
         },
         "POST", "/api/question",
         R"({"sessionId":"s-1","turnId":"turn-5","text":"How do I start?","trigger":"typed"})", "",
         35s, true, "", "Question endpoint error: upstream broke", true},
        {"reportNotAQuestion",
         [](BackendClient c) { return c.reportNotAQuestion("s-1", "turn-6", "tok"); }, "POST",
         "/api/question/not-a-question", R"({"sessionId":"s-1","turnId":"turn-6"})", "", 10s, true,
         "Session not found", "The answer could not be reported as not a question.", false},
        {"fetchLatestSession", [](BackendClient c) { return discard(c.fetchLatestSession("tok")); },
         "GET", "/api/session/latest", "", "", 15s, false, "Session not found",
         "The last interview could not be loaded.", true},
    };
    return cases;
}

class BackendOperationTest : public BackendClientTest,
                             public ::testing::WithParamInterface<OperationCase> {};

TEST_P(BackendOperationTest, SendsItsRequest) {
    const OperationCase &c = GetParam();
    // An object body satisfies operations that return it as well as those that ignore it, so one
    // reply serves the whole table.
    server.setDefault(c.method, c.path, ScriptedReply::json(200, ValueMap{{"status", "active"}}));
    Running<void> running(c.call(client()));
    running.get();
    const auto request = server.lastRequest(c.path);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.rawQuery, c.query);
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
    EXPECT_EQ(request.hasHeader("content-type"), !c.body.isEmpty());
}

TEST_P(BackendOperationTest, FailsWithItsMessage) {
    const OperationCase &c = GetParam();
    // Both replies are queued up front and used in order, one per call. That works because 500 is
    // not repeated; a repeated status would use up the second reply within the first call.
    server.enqueue(c.method, c.path, ScriptedReply::json(500, errorBody("Session not found")));
    server.enqueue(c.method, c.path, ScriptedReply::text(500, "upstream broke"));
    if (!c.jsonFailure.isEmpty()) {
        Running<void> withJson(c.call(client()));
        const AppError error = withJson.error();
        EXPECT_EQ(error.kind(), AppError::Kind::Service);
        EXPECT_EQ(error.message(), c.jsonFailure);
        EXPECT_EQ(error.toString(), "Exception: " + c.jsonFailure);
    } else {
        Running<void> withJson(c.call(client()));
        withJson.get();  // the question request returns the failure body instead
    }
    Running<void> withText(c.call(client()));
    const AppError error = withText.error();
    EXPECT_EQ(error.kind(), AppError::Kind::Service);
    EXPECT_EQ(error.message(), c.textFailure);
    // Two calls made two requests, so neither failure was repeated, not even for the posts.
    EXPECT_EQ(server.requestCount(c.path), 2);
}

TEST_P(BackendOperationTest, TimesOutAfterItsLimit) {
    const OperationCase &c = GetParam();
    server.setDefault(c.method, c.path, ScriptedReply::hold());
    Running<void> running(c.call(client()));
    ASSERT_TRUE(server.waitForRequests(1, 10s, c.path));
    clock.advance(c.timeout - 1ms);
    EXPECT_FALSE(running.done());
    clock.advance(1ms);
    // A repeated operation must run out of time twice. endSession, with its 5s limit, fails after
    // 5s + 250ms + 5s = 10.25s, while an operation that is not repeated fails at its limit.
    if (c.retried) {
        finishRetryPause();
        ASSERT_TRUE(server.waitForRequests(2, 10s, c.path));
        clock.advance(c.timeout);
    }
    EXPECT_EQ(running.error().kind(), AppError::Kind::Timeout);
    EXPECT_EQ(server.requestCount(c.path), c.retried ? 2 : 1);
}

TEST_P(BackendOperationTest, UndecodableSuccessBodies) {
    const OperationCase &c = GetParam();
    // The first reply does not parse and the second parses to an array, so an operation that
    // returns an object fails first with Format and then with Type.
    server.enqueue(c.method, c.path, ScriptedReply::text(200, "<html>ok</html>"));
    server.enqueue(c.method, c.path, ScriptedReply::json(200, ValueList{1, 2}));
    Running<void> notJson(c.call(client()));
    if (c.returnsObject) {
        EXPECT_EQ(notJson.error().kind(), AppError::Kind::Format);
    } else {
        notJson.get();  // operations without a result do not read the body
    }
    Running<void> notObject(c.call(client()));
    if (c.returnsObject) {
        EXPECT_EQ(notObject.error().kind(), AppError::Kind::Type);
    } else {
        notObject.get();
    }
}

INSTANTIATE_TEST_SUITE_P(Session, BackendOperationTest, ::testing::ValuesIn(operationCases()),
                         [](const ::testing::TestParamInfo<OperationCase> &info) {
                             // Produces listings such as
                             // Session/BackendOperationTest.SendsItsRequest/startSession, which
                             // can be used to filter for one operation.
                             return std::string(info.param.name);
                         });

TEST_F(BackendClientTest, UsageQueryEncodesTheSessionId) {
    server.setDefault("GET", "/api/billing/session", ScriptedReply::json(200, ValueMap{}));
    Running<ValueMap> running(client().fetchSessionUsage("a b&c=d", ""));
    running.get();
    const auto request = server.lastRequest("/api/billing/session");
    // The server must decode the id back in one piece. Without encoding, "a b&c=d" would arrive as
    // sessionId "a b" plus a separate parameter c.
    EXPECT_EQ(request.query.queryItemValue("sessionId", QUrl::FullyDecoded), "a b&c=d");
    EXPECT_EQ(request.header("authorization").trimmed(), "Bearer");
}

// --- The question request ---

TEST_F(BackendClientTest, QuestionSendsConfidenceLastAndOnlyWhenKnown) {
    server.setDefault("POST", "/api/question", ScriptedReply::json(200, ValueMap{{"ok", true}}));
    // 0.875 is 7/8 and exact in binary, so the body text can be compared without allowing for
    // rounding.
    Running<ValueMap> with(client().handleQuestion("s", "Why?", "t", 0.875, "turn-1"));
    EXPECT_EQ(with.get().value("ok"), Value(true));
    EXPECT_EQ(
        server.lastRequest("/api/question").body,
        R"({"sessionId":"s","turnId":"turn-1","text":"Why?","speakerRole":"interviewer","transcriptConfidence":0.875})");

    Running<ValueMap> without(client().handleQuestion("s", "Why?", "t", std::nullopt, "turn-2"));
    without.get();
    const auto body = server.lastRequest("/api/question").json();
    // The member must be missing altogether; a null value would still count as contained.
    EXPECT_FALSE(body.toMap().contains("transcriptConfidence"));
}

TEST_F(BackendClientTest, QuestionFailureStatusWithObjectBodyIsAResult) {
    struct Case {
        ValueMap body;
        ValueMap expected;
    };
    // The result starts as ok = false and the body's members are then laid over it. An error alone
    // gives {ok: false, error}. A body with its own ok = true replaces the value but not the
    // position, so ok stays first although the body lists error before it.
    const QList<Case> cases{
        {{{"error", "model overloaded"}}, {{"ok", false}, {"error", "model overloaded"}}},
        // "ok" in the body overrides, keeping its place at the front.
        {{{"error", "x"}, {"ok", true}, {"shouldAnswer", false}},
         {{"ok", true}, {"error", "x"}, {"shouldAnswer", false}}},
    };
    for (const Case &c : cases) {
        server.enqueue("POST", "/api/question", ScriptedReply::json(500, c.body));
        Running<ValueMap> running(client().handleQuestion("s", "Why?", "t", std::nullopt, "turn"));
        const ValueMap result = running.get();
        EXPECT_EQ(result, c.expected) << Value(result).describe().toStdString();
        // Map equality ignores order, so the leading place of ok needs a check of its own.
        EXPECT_EQ(result.entries().front().first, "ok");
    }
    // A JSON body that is not an object is no verdict.
    server.enqueue("POST", "/api/question", ScriptedReply::json(422, ValueList{"bad"}));
    Running<ValueMap> list(client().handleQuestion("s", "Why?", "t", std::nullopt, "turn"));
    EXPECT_EQ(list.error().message(), R"(Question endpoint error: ["bad"])");
}

// A number JSON cannot carry fails the call through its task, as every other
// failure does (a caller that starts the request before awaiting it, like the
// engine's pause, catches it where it awaits), and nothing is sent.
TEST_F(BackendClientTest, ConfidenceJsonCannotCarryFailsTheTaskAndSendsNothing) {
    std::optional<Running<ValueMap>> running;
    // Starting the call and reading its failure are separate steps here. If the body were encoded
    // before the task exists, the exception would escape at this point instead of from error().
    ASSERT_NO_THROW(running.emplace(client().handleQuestion(
        "s", "Why?", "t", std::numeric_limits<double>::quiet_NaN(), "turn")));
    EXPECT_EQ(running->error().kind(), AppError::Kind::Type);
    EXPECT_EQ(server.requestCount("/api/question"), 0);
}

TEST_F(BackendClientTest, QuestionIsRetriedAfterAGatewayFailure) {
    // The repeat happens before the status and body are judged, so the caller sees nothing of the
    // 502 and gets the second reply as its answer.
    server.enqueue("POST", "/api/question", ScriptedReply::text(502, "bad gateway"));
    server.enqueue("POST", "/api/question",
                   ScriptedReply::json(200, ValueMap{{"ok", true}, {"answer", "Because."}}));
    Running<ValueMap> running(client().handleQuestion("s", "Why?", "t", 0.5, "turn"));
    finishRetryPause();
    EXPECT_EQ(running.get().value("answer"), Value("Because."));
}

}  // namespace
