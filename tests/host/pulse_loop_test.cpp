// The sound server client's loop lets the server's messages gather while audio
// records; nothing a thread waits for may wait for that. These cases set a
// batch far longer than any deadline, so only the loop's promptness for
// waiting threads lets them pass. Against the test command's sound server.
#include "host/platform/linux/pulse_loop.h"
#include "host/platform/linux/pulse_connection.h"
#include "host/platform/sound_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using host::PulseConnection;
using host::PulseRecordStream;
using namespace std::chrono_literals;

constexpr auto kLongBatch = std::chrono::milliseconds(std::chrono::hours(1));

TEST(PulseLoopTest, QueriesStreamStartsAndStopDoNotWaitForTheBatch) {
    std::shared_ptr<PulseConnection> connection = PulseConnection::open("Velquor loop test");
    connection->loop().setBatch(kLongBatch);

    // Each query throws when its answer is not read within its deadline.
    EXPECT_NO_THROW(connection->server());
    EXPECT_NO_THROW(connection->sources());

    {
        PulseRecordStream stream(
            connection, [](const void *, std::size_t) {}, [](const QString &) {});
        const pa_sample_spec pcm16Mono{PA_SAMPLE_S16LE, 16000, 1};
        {
            PulseConnection::Lock lock(*connection);
            stream.connectLocked(QString(), pcm16Mono, 3200, std::nullopt, "Velquor loop test");
            // Recording sets the connection's own batch; make it the long one.
            connection->loop().setBatch(kLongBatch);
        }
        EXPECT_NO_THROW(stream.waitUntilReady(PulseConnection::kDeadline));
    }

    // The loop thread ends when the connection goes, batch or not.
    connection->loop().setBatch(kLongBatch);
    auto ended = std::async(std::launch::async, [&connection] { connection.reset(); });
    EXPECT_EQ(ended.wait_for(PulseConnection::kDeadline), std::future_status::ready)
        << "the loop thread waited for its batch before it stopped";
    ended.wait();
}

// Work queued for the end of a wake-up runs on the loop thread, in order, once
// the loop is about to wait; withdrawn work never runs. What a stream gathers
// reaches its owner that way, so a stream closed meanwhile must be able to
// take its delivery back.
TEST(PulseLoopTest, WorkBeforeSleepRunsInOrderUnlessWithdrawn) {
    host::PulseLoop loop;
    ASSERT_TRUE(loop.start());
    struct Context {
        host::PulseLoop *loop;
        std::vector<std::string> ran;
        std::promise<void> done;
        int first = 0, withdrawn = 0, last = 0;
    } context{&loop, {}, {}};
    auto done = context.done.get_future();
    {
        std::lock_guard lock(loop);
        // A deferred event runs on the loop thread, as a stream's callbacks do.
        loop.api()->defer_new(
            loop.api(),
            [](pa_mainloop_api *api, pa_defer_event *event, void *data) {
                api->defer_free(event);
                auto *c = static_cast<Context *>(data);
                c->loop->beforeSleep(&c->first, [c] { c->ran.push_back("first"); });
                c->loop->beforeSleep(&c->withdrawn, [c] { c->ran.push_back("withdrawn"); });
                c->loop->beforeSleep(&c->last, [c] {
                    c->ran.push_back("last");
                    c->done.set_value();
                });
                c->loop->withdraw(&c->withdrawn);
            },
            &context);
    }
    ASSERT_EQ(done.wait_for(PulseConnection::kDeadline), std::future_status::ready);
    loop.stop();
    EXPECT_EQ(context.ran, (std::vector<std::string>{"first", "last"}));
}

}  // namespace
