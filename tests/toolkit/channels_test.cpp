/*
 * Exercises the channel layers from the raw messenger pair up to method and event channels, with
 * both ends living in one process. A test registers a handler on the host end, calls from the app
 * end, and then turns the event loop with drainEvents() or await(), since neither messages nor
 * replies travel inside the call that sends them. Handlers record what they see in locals captured
 * by reference, so those locals have to outlive the last turn that can still deliver something.
 */
#include "support/event_loop.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/missing_plugin_exception.h"
#include "toolkit/platform_exception.h"
#include "toolkit/standard_codec.h"

#include <gtest/gtest.h>

using namespace toolkit;
using testsupport::await;
using testsupport::drainEvents;

namespace {

class ChannelsTest : public ::testing::Test {
protected:
    // Owns both ends. It has to stay declared above host and app, because members are initialized
    // in declaration order and those two borrow their pointers from it.
    std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> pair =
        BinaryMessenger::createPair();
    BinaryMessenger *host = pair.first.get();
    BinaryMessenger *app = pair.second.get();
};

}  // namespace

TEST_F(ChannelsTest, ReplyArrivesInALaterTurnExactlyOnce) {
    host->setMessageHandler("echo", [](const QByteArray &message, BinaryReply reply) {
        reply.send(message);
        // The first send() has already set the shared sent flag, so this one returns before it
        // reaches the sender's callback.
        reply.send("second answer is ignored");
    });
    int calls = 0;
    QByteArray received;
    app->send("echo", "ping", [&](const QByteArray &reply) {
        ++calls;
        received = reply;
    });
    EXPECT_EQ(calls, 0) << "replies never arrive inside send()";
    drainEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received, QByteArray("ping"));
}

TEST_F(ChannelsTest, UnansweredAndUnhandledCallsGetTheEmptyReply) {
    // The handler lets its BinaryReply go out of scope unanswered, and the destructor of the
    // shared state then sends the empty reply.
    host->setMessageHandler("forgetful", [](const QByteArray &, BinaryReply) {});
    std::vector<QByteArray> replies;
    app->send("forgetful", "x", [&](const QByteArray &r) { replies.push_back(r); });
    // With no handler registered, dispatch() drops the reply object, so this call ends on the same
    // path as the forgetful one.
    app->send("nobody", "x", [&](const QByteArray &r) { replies.push_back(r); });
    drainEvents();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(replies[0].isEmpty());
    EXPECT_TRUE(replies[1].isEmpty());
}

TEST_F(ChannelsTest, MessagesKeepTheirOrder) {
    QByteArrayList seen;
    host->setMessageHandler("order", [&](const QByteArray &m, BinaryReply r) {
        seen << m;
        r.send("ok");
    });
    // The whole batch is queued before the event loop gets a turn, so the order seen by the
    // handler is the order of the queue. No callback is passed, and the "ok" answers are discarded
    // on the sending side.
    for (int i = 0; i < 20; ++i) app->send("order", QByteArray::number(i));
    drainEvents();
    // A fatal assertion, because the loop below indexes up to 19 and must not run on a shorter
    // list.
    ASSERT_EQ(seen.size(), 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], QByteArray::number(i));
}

TEST_F(ChannelsTest, MethodChannelCarriesResultsErrorsAndNotImplemented) {
    MethodChannel hostSide(host, "velquor/test");
    hostSide.setMethodCallHandler(
        [](const QString &method, const Value &args, MethodResult result) {
            if (method == "double") {
                // For the call below the argument 21 gives 42, which crosses back as an integer
                // value.
                result.success(args.toInt() * 2);
            } else if (method == "fail") {
                // The three parts travel separately and come out of the exception as code(),
                // message() and details().
                result.error("SYSTEM_AUDIO_START_FAILED", "No display is available.", "details");
            } else if (method == "later") {
                // Answered from a later turn, as capture start-up is.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [result] { result.success("late"); },
                    Qt::QueuedConnection);
            } else {
                result.notImplemented();
            }
        });
    MethodChannel appSide(app, "velquor/test");

    EXPECT_EQ(await(appSide.invokeMethod("double", 21)), Value(42));
    // The handler has returned by the time this answer is given. The copy of result held by the
    // queued lambda keeps the call open until then; without it the caller would be told that the
    // method is missing.
    EXPECT_EQ(await(appSide.invokeMethod("later")), Value("late"));
    // A plain try block instead of EXPECT_THROW, because the fields of the exception are checked
    // as well.
    try {
        await(appSide.invokeMethod("fail"));
        ADD_FAILURE() << "an error reply must throw";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code(), "SYSTEM_AUDIO_START_FAILED");
        EXPECT_EQ(e.message(), "No display is available.");
        EXPECT_EQ(e.details(), Value("details"));
        EXPECT_TRUE(e.toString().contains("SYSTEM_AUDIO_START_FAILED"));
    }
    EXPECT_THROW(await(appSide.invokeMethod("unknown")), MissingPluginException);
    // Here nothing is registered on the host, whereas "unknown" reached a handler that declined
    // it; the caller gets the same exception for both. The temporary channel lives until the end
    // of the full expression, so it outlasts the await.
    EXPECT_THROW(await(MethodChannel(app, "no/handler").invokeMethod("x")), MissingPluginException);
}

TEST_F(ChannelsTest, MalformedCallGetsAnErrorReply) {
    MethodChannel hostSide(host, "velquor/test");
    bool handled = false;
    hostSide.setMethodCallHandler([&](const QString &, const Value &, MethodResult r) {
        handled = true;
        r.success();
    });
    QByteArray reply;
    // Sent through the messenger directly, as invokeMethod() would encode a proper call. The bytes
    // announce a string of one byte and end before it.
    app->send("velquor/test", QByteArray("\x05\x01", 2), [&](const QByteArray &r) { reply = r; });
    drainEvents();
    EXPECT_FALSE(handled);
    // The caller receives a readable error envelope and not the empty reply, so a garbled call can
    // be told from a missing handler.
    const auto envelope = StandardCodec::decodeEnvelope(reply);
    EXPECT_FALSE(envelope.success);
    EXPECT_EQ(envelope.errorCode, "MALFORMED_CALL");
}

TEST_F(ChannelsTest, EventChannelHandshakeDeliversOnlyWhileListening) {
    EventChannel hostSide(host, "velquor/events");
    std::optional<EventSink> sink;
    int listens = 0, cancels = 0;
    hostSide.setStreamHandler({
        [&](const Value &, EventSink s) -> std::optional<PlatformException> {
            ++listens;
            // The sink is copied out so that the test can emit events after the listen handler has
            // returned.
            sink = s;
            return std::nullopt;
        },
        [&](const Value &) -> std::optional<PlatformException> {
            ++cancels;
            return std::nullopt;
        },
    });
    EventChannel appSide(app, "velquor/events");
    std::vector<Value> events;
    std::vector<QString> errors;
    auto subscription = appSide.listen({
        [&](const Value &e) { events.push_back(e); },
        [&](const PlatformException &e) { errors.push_back(e.code()); },
        {},
    });
    drainEvents();
    ASSERT_EQ(listens, 1);
    ASSERT_TRUE(sink && sink->isActive());

    sink->success(ValueMap{{"type", "status"}, {"message", "one"}});
    // An error does not end the stream: the 2 sent after it still arrives, and the error goes to
    // its own callback, which leaves two entries in events.
    sink->error("BROKEN", "bad");
    sink->success(2);
    drainEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["message"], Value("one"));
    EXPECT_EQ(events[1], Value(2));
    EXPECT_EQ(errors, std::vector<QString>{"BROKEN"});

    // Waiting for the cancel to complete gives the host's cancel handler its turn, so the count
    // can be checked right after.
    await(subscription->cancel());
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(sink->isActive());
    sink->success(3);
    drainEvents();
    EXPECT_EQ(events.size(), 2u) << "events after cancel are dropped";
}

TEST_F(ChannelsTest, NewListenReplacesTheOldOne) {
    EventChannel hostSide(host, "velquor/events");
    std::vector<EventSink> sinks;
    int cancels = 0;
    hostSide.setStreamHandler({
        [&](const Value &, EventSink s) -> std::optional<PlatformException> {
            sinks.push_back(s);
            return std::nullopt;
        },
        [&](const Value &) -> std::optional<PlatformException> {
            ++cancels;
            return std::nullopt;
        },
    });
    EventChannel appSide(app, "velquor/events");
    int firstCount = 0, secondCount = 0;
    auto first = appSide.listen({[&](const Value &) { ++firstCount; }, {}, {}});
    drainEvents();
    auto second = appSide.listen({[&](const Value &) { ++secondCount; }, {}, {}});
    drainEvents();
    ASSERT_EQ(sinks.size(), 2u);
    EXPECT_EQ(cancels, 1) << "a listen over a live one cancels it first";
    EXPECT_FALSE(sinks[0].isActive());
    sinks[1].success(1);
    drainEvents();
    // Both subscriptions still exist at this point, yet the event reaches just the newer one.
    EXPECT_EQ(firstCount, 0);
    EXPECT_EQ(secondCount, 1);

    // Dropping the stale subscription must not remove the newer handler.
    first.reset();
    drainEvents();
    sinks[1].success(2);
    drainEvents();
    EXPECT_EQ(secondCount, 2) << "the stale subscription ended the newer stream";
    // Still the one cancel caused by the second listen; releasing the stale subscription did not
    // reach the host's cancel handler.
    EXPECT_EQ(cancels, 1);
}
